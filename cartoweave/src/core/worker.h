#pragma once
// The engine's one worker primitive: a thread with its own memory, linked to
// the thread that started it (its owner, which runs an event loop) by
// messages only. Tile preparation, the heat-map worker and the label worker
// all run on it.
//
// - Handshake: the new thread announces itself on the owner's port; the owner
//   learns that its worker runs. What the owner sends before then waits and
//   arrives afterwards, in order.
// - Messages: both directions keep sending order. They are moved across,
//   never copied or shared: a buffer sent keeps its storage, and the sender
//   is left without it (sending takes an rvalue, so a copy must be written
//   out by the caller).
// - Offer: one slot beside the inbox for the message the worker should take
//   next once it has handled everything sent, so that it never waits for a
//   busy owner to hand it its next piece of work. The owner may take an offer
//   back until the worker takes it; an offer whose token is cancelled by the
//   time the worker would take it comes back to the owner instead.
// - Exit notice: when the thread ends by itself (its entry returned, or threw
//   as a fatal error would end it), after its last reply.
// - Stop: cooperative, never a kill. The worker finishes the message in hand,
//   receives nothing more and ends; the owner hears nothing more of it.
// - Mailbox: the worker's inbox as any thread may hold it, so that what the
//   worker made can be handed back to it later.
//
// The owner's side (the Worker handle, ports' listeners) lives on the owner's
// thread; only Context and Mailbox are used from other threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cartoweave/src/core/cancellation.h"

namespace cartoweave {

// The event loop of an owner thread. post may be called from any thread; the
// tasks run on the loop's thread in posting order.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void post(std::function<void()> task) = 0;
};

namespace detail {

// Messages waiting for a port's listener. One task on the loop drains them,
// so a burst of replies costs one wake-up of the owner.
template <typename T>
class PortQueue : public std::enable_shared_from_this<PortQueue<T>> {
public:
    PortQueue(std::shared_ptr<EventLoop> loop, std::function<void(T)> listener)
        : _loop(std::move(loop)), _listener(std::move(listener)) {}

    bool send(T&& message) {
        {
            std::lock_guard lock(_mutex);
            if (_closed) return false;
            _messages.push_back(std::move(message));
            if (_scheduled) return true;
            _scheduled = true;
        }
        _loop->post([self = this->shared_from_this()] { self->drain(); });
        return true;
    }

    // On the loop's thread: messages still on their way are dropped.
    void close() {
        std::deque<T> dropped;
        std::lock_guard lock(_mutex);
        _closed = true;
        dropped.swap(_messages);
    }

    bool closed() const {
        std::lock_guard lock(_mutex);
        return _closed;
    }

private:
    void drain() {
        for (;;) {
            std::optional<T> message;
            {
                std::lock_guard lock(_mutex);
                if (_closed || _messages.empty()) {
                    _scheduled = false;
                    return;
                }
                message.emplace(std::move(_messages.front()));
                _messages.pop_front();
            }
            _listener(std::move(*message));
        }
    }

    std::shared_ptr<EventLoop> _loop;
    std::function<void(T)> _listener;
    mutable std::mutex _mutex;
    std::deque<T> _messages;
    bool _scheduled = false;
    bool _closed = false;
};

}  // namespace detail

// The sending end of a port; copies send to the same port, from any thread.
template <typename T>
class SendPort {
public:
    SendPort() = default;
    // False when the port is closed (or this end is empty): the message is
    // dropped.
    bool send(T&& message) const { return _queue && _queue->send(std::move(message)); }

private:
    template <typename>
    friend class Port;
    explicit SendPort(std::shared_ptr<detail::PortQueue<T>> queue) : _queue(std::move(queue)) {}
    std::shared_ptr<detail::PortQueue<T>> _queue;
};

// The receiving end of a port on an owner thread: hands each message to the
// listener on the loop's thread, in sending order, until the port closes.
template <typename T>
class Port {
public:
    Port(std::shared_ptr<EventLoop> loop, std::function<void(T)> listener)
        : _queue(std::make_shared<detail::PortQueue<T>>(std::move(loop), std::move(listener))) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { close(); }

    SendPort<T> sender() const { return SendPort<T>(_queue); }
    // No listener call after this, not even for messages already sent.
    void close() { _queue->close(); }
    bool closed() const { return _queue->closed(); }

private:
    std::shared_ptr<detail::PortQueue<T>> _queue;
};

namespace detail {

// Starts a thread with a name (cut to what the platform keeps); false when
// the platform cannot start one.
bool startNamedThread(std::thread& thread, const std::string& name, std::function<void()> body);

// The worker's inbox and offer slot; the one place both threads touch, under
// its lock.
template <typename In>
class Inbox {
public:
    void push(In&& message) {
        {
            std::lock_guard lock(_mutex);
            if (_stopped) return;
            _sent.push_back(std::move(message));
        }
        _changed.notify_one();
    }

    bool offer(In&& message, CancellationTokenPtr token) {
        {
            std::lock_guard lock(_mutex);
            if (_stopped || _offer) return false;
            _offer.emplace(std::move(message));
            _offerToken = std::move(token);
        }
        _changed.notify_one();
        return true;
    }

    std::optional<In> withdraw() {
        std::lock_guard lock(_mutex);
        std::optional<In> taken = std::move(_offer);
        _offer.reset();
        _offerToken.reset();
        return taken;
    }

    bool hasOffer() const {
        std::lock_guard lock(_mutex);
        return _offer.has_value();
    }

    // Nothing more is received; an offer stays for the owner to withdraw.
    void stop() {
        std::deque<In> sent;
        {
            std::lock_guard lock(_mutex);
            _stopped = true;
            sent.swap(_sent);
        }
        _changed.notify_all();
    }

    // Waits for the next message: sent ones first, then the offer. An offer
    // whose token is cancelled goes to `refused` instead. Nothing once stopped.
    template <typename Refused>
    std::optional<In> take(Refused&& refused) {
        for (;;) {
            std::optional<In> message;
            bool cancelled = false;
            {
                std::unique_lock lock(_mutex);
                _changed.wait(lock, [this] { return _stopped || !_sent.empty() || _offer; });
                if (_stopped) return std::nullopt;
                if (!_sent.empty()) {
                    message.emplace(std::move(_sent.front()));
                    _sent.pop_front();
                    return message;
                }
                message = std::move(_offer);
                _offer.reset();
                cancelled = _offerToken && _offerToken->isCancelled();
                _offerToken.reset();
            }
            if (!cancelled) return message;
            refused(std::move(*message));
        }
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<In> _sent;
    std::optional<In> _offer;
    CancellationTokenPtr _offerToken;
    bool _stopped = false;
};

}  // namespace detail

// A worker's inbox as any thread may hold it, to send the worker a message
// later (such as something the worker made, handed back to be released where
// it was allocated). A message to a worker that has ended is dropped on the
// sender's thread.
template <typename In>
class Mailbox {
public:
    void send(In&& message) const { _inbox->push(std::move(message)); }

private:
    template <typename, typename>
    friend class Worker;
    explicit Mailbox(std::shared_ptr<detail::Inbox<In>> inbox) : _inbox(std::move(inbox)) {}
    std::shared_ptr<detail::Inbox<In>> _inbox;
};

template <typename In, typename Out>
class Worker {
    // What reaches the owner, in one ordered stream: the handshake, replies,
    // refused offers, the exit notice.
    struct Event {
        enum class Kind : std::uint8_t { handshake, reply, refused, exited };
        Kind kind;
        std::optional<Out> reply;
        std::optional<In> refused;
    };
    static Event signal(typename Event::Kind kind) { return Event{kind, std::nullopt, std::nullopt}; }

public:
    // The worker thread's side of the link.
    class Context {
    public:
        // The next message: every sent one in order, then the offer. Nothing
        // once the worker is stopped; the entry should then return.
        std::optional<In> receive() {
            return _inbox->take([this](In&& refused) {
                _owner.send(Event{Event::Kind::refused, std::nullopt, std::move(refused)});
            });
        }
        // To the owner; dropped when the owner no longer listens.
        void reply(Out&& message) { _owner.send(Event{Event::Kind::reply, std::move(message), std::nullopt}); }
        // This worker's own inbox, for whoever should send to it later.
        Mailbox<In> mailbox() const { return Mailbox<In>(_inbox); }

    private:
        friend class Worker;
        Context(std::shared_ptr<detail::Inbox<In>> inbox, SendPort<Event> owner)
            : _inbox(std::move(inbox)), _owner(std::move(owner)) {}
        std::shared_ptr<detail::Inbox<In>> _inbox;
        SendPort<Event> _owner;
    };
    using Entry = std::function<void(Context&)>;

    // Told on the owner's thread; every field is optional.
    struct Listener {
        std::function<void()> ready;  // the handshake
        std::function<void(Out)> message;
        // An offer the worker did not take because its token was cancelled;
        // in order with the replies.
        std::function<void(In)> refused;
        // The thread ended by itself, after its last reply.
        std::function<void()> exited;
    };

    // Starts a thread named `name` that runs `entry`; null when the platform
    // cannot start one. The entry must touch only what it was given and what
    // it receives.
    static std::unique_ptr<Worker> start(std::shared_ptr<EventLoop> loop, const std::string& name, Entry entry,
                                         Listener listener) {
        std::unique_ptr<Worker> worker(new Worker());
        Worker* self = worker.get();
        worker->_events = std::make_unique<Port<Event>>(
            std::move(loop), [self, listener = std::move(listener)](Event event) { self->dispatch(listener, event); });
        // The inbox exists from the start, so that a stop reaches a worker
        // that is still starting; the worker reads it after its handshake.
        auto inbox = worker->_inbox;
        auto owner = worker->_events->sender();
        auto finished = worker->_finished;
        const bool started =
            detail::startNamedThread(worker->_thread, name, [inbox, owner, finished, entry = std::move(entry)] {
                Context context(inbox, owner);
                owner.send(signal(Event::Kind::handshake));
                try {
                    entry(context);
                } catch (...) {
                    // Ends the thread as a fatal error would.
                }
                inbox->stop();
                finished->store(true);
                owner.send(signal(Event::Kind::exited));
            });
        if (!started) {
            worker->_events->close();
            return nullptr;
        }
        return worker;
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops the worker, then waits for it to finish the message in hand.
    ~Worker() {
        stop();
        if (_thread.joinable()) _thread.join();
    }

    bool ready() const { return _ready; }
    // The thread has ended (by itself or after a stop).
    bool finished() const { return _finished->load(); }

    void send(In&& message) {
        if (!_stopped) _inbox->push(std::move(message));
    }
    // False, leaving the message with the caller, while another offer waits
    // or after a stop. With a token, the worker refuses the offer when the
    // token is cancelled by the time it would take it.
    bool offer(In&& message, CancellationTokenPtr token = nullptr) {
        return !_stopped && _inbox->offer(std::move(message), std::move(token));
    }
    // The offer back, unless the worker has taken it (also after the worker
    // ended, which leaves an untaken offer in place).
    std::optional<In> withdraw() { return _inbox->withdraw(); }
    bool hasOffer() const { return _inbox->hasOffer(); }

    void stop() {
        if (_stopped) return;
        _stopped = true;
        _events->close();
        _inbox->stop();
    }
    // Stops the worker and lets its thread end by itself, so that the owner
    // never waits for the message in hand: the thread holds only its own
    // copies and shares, and the owner hears nothing more of it.
    void detach() {
        stop();
        if (_thread.joinable()) _thread.detach();
    }

private:
    Worker() = default;

    void dispatch(const Listener& listener, Event& event) {
        switch (event.kind) {
        case Event::Kind::handshake:
            _ready = true;
            if (listener.ready) listener.ready();
            break;
        case Event::Kind::reply:
            if (listener.message) listener.message(std::move(*event.reply));
            break;
        case Event::Kind::refused:
            if (listener.refused) listener.refused(std::move(*event.refused));
            break;
        case Event::Kind::exited:
            if (listener.exited) listener.exited();
            break;
        }
    }

    std::shared_ptr<detail::Inbox<In>> _inbox = std::make_shared<detail::Inbox<In>>();
    std::shared_ptr<std::atomic<bool>> _finished = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Port<Event>> _events;
    std::thread _thread;
    bool _ready = false;
    bool _stopped = false;
};

}  // namespace cartoweave
