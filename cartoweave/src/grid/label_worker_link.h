#pragma once
// The label worker's link: a worker thread named "cartoweave labels" that
// keeps its own copy of the theme and of the tiles' label candidates, and its
// client on the interface thread, which decides what goes across. A list the
// worker already holds is named by its id; a list made only of instances of
// one held list goes across as indices into it; anything else is copied
// whole. The worker holds at most 256 lists, the least recently used going
// first. Messages are moved across, never shared; a spent copy is moved back
// to be filled again, so that the interface thread neither allocates a copy
// nor waits for the worker to free one.
//
// Failure is final: a worker that cannot start or ends (a fatal error in it)
// fails the client, which then drops everything sent; labels never wait for
// the worker, so nothing else changes.
//
// What the worker rebuilds from a copy is the caller's: `Adopt` runs on the
// worker thread. The client's side runs on the thread that made it, which
// must run an event loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartoweave/src/core/worker.h"

namespace cartoweave {

// Thrown on the worker thread to end the worker as a fatal error would (tests
// inject deaths with it). Any other error drops the message alone.
class LabelWorkerFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename Theme, typename Mirror>
struct LabelWorkerMessage {
    enum class Kind : std::uint8_t { install, mirror, subset, drop };
    Kind kind = Kind::drop;
    // An install's generation, else the mirror id.
    std::int64_t id = 0;
    // A subset's base mirror and the indices it takes from it, in order.
    std::int64_t base = 0;
    std::vector<std::int32_t> indices;
    // An install's theme: the worker's own copy, held by nobody else.
    std::shared_ptr<const Theme> theme;
    std::optional<Mirror> mirror;
};

// The worker's side: its theme, generation and the lists it holds. Lives on
// the worker thread only.
template <typename Theme, typename Mirror, typename Instance>
class LabelWorkerState {
public:
    using Message = LabelWorkerMessage<Theme, Mirror>;
    // One slot per instance of the copy; empty where the instance's layer is
    // not a label layer of this theme.
    using Slots = std::vector<std::optional<Instance>>;
    using Adopt = std::function<Slots(const Mirror&, const Theme&)>;

    explicit LabelWorkerState(Adopt adopt) : _adopt(std::move(adopt)) {}

    // Messages of the wrong shape, a mirror before any install and a subset
    // of a list not held change nothing. A mirror's copy is left in the
    // message.
    void handle(Message& message) {
        using Kind = typename Message::Kind;
        switch (message.kind) {
        case Kind::install:
            if (!message.theme) return;
            _generation = message.id;
            _theme = std::move(message.theme);
            _mirrors.clear();
            return;
        case Kind::mirror:
            if (!message.mirror || !_theme) return;
            _mirrors[message.id] = _adopt(*message.mirror, *_theme);
            return;
        case Kind::subset: {
            auto base = _mirrors.find(message.base);
            if (base == _mirrors.end()) return;
            Slots taken;
            taken.reserve(message.indices.size());
            for (std::int32_t index : message.indices) {
                if (index < 0 || static_cast<std::size_t>(index) >= base->second.size()) return;
                taken.push_back(base->second[static_cast<std::size_t>(index)]);
            }
            _mirrors[message.id] = std::move(taken);
            return;
        }
        case Kind::drop:
            _mirrors.erase(message.id);
            return;
        }
    }

    std::int64_t generation() const { return _generation; }
    const std::shared_ptr<const Theme>& theme() const { return _theme; }
    const std::map<std::int64_t, Slots>& mirrors() const { return _mirrors; }

private:
    Adopt _adopt;
    std::int64_t _generation = 0;
    std::shared_ptr<const Theme> _theme;
    std::map<std::int64_t, Slots> _mirrors;
};

template <typename Theme, typename Mirror, typename Instance>
class LabelWorkerClient {
public:
    static constexpr const char* kThreadName = "cartoweave labels";
    static constexpr std::size_t kMaxMirrors = 256;

    using Message = LabelWorkerMessage<Theme, Mirror>;
    using State = LabelWorkerState<Theme, Mirror, Instance>;

    // Seams for tests; every field is optional.
    struct Hooks {
        // Asked before the thread starts: true makes the start fail.
        std::function<bool()> failSpawn;
        // On the worker thread after each message it handled.
        std::function<void(const State&)> handled;
    };

    // Starts the worker. `adopt` is moved to the worker thread and must share
    // nothing with this one.
    LabelWorkerClient(std::shared_ptr<EventLoop> loop, typename State::Adopt adopt, Hooks hooks = {}) {
        if (hooks.failSpawn && hooks.failSpawn()) {
            fail();
            return;
        }
        auto handled = std::move(hooks.handled);
        auto entry = [adopt = std::move(adopt), handled = std::move(handled)](typename Link::Context& context) {
            State state(adopt);
            while (std::optional<Message> message = context.receive()) {
                try {
                    state.handle(*message);
                } catch (const LabelWorkerFatal&) {
                    throw;
                } catch (...) {
                    // Not fatal to the worker: the message is dropped.
                }
                if (handled) handled(state);
                if (message->mirror) context.reply(std::move(*message->mirror));
            }
        };
        typename Link::Listener listener;
        listener.ready = [this] { _ready = true; };
        listener.message = [this](Mirror spent) {
            if (_spares.size() < kMaxSpares) _spares.push_back(std::move(spent));
        };
        listener.exited = [this] { fail(); };
        _link = Link::start(std::move(loop), kThreadName, std::move(entry), std::move(listener));
        if (!_link) fail();
    }
    ~LabelWorkerClient() { dispose(); }
    LabelWorkerClient(const LabelWorkerClient&) = delete;
    LabelWorkerClient& operator=(const LabelWorkerClient&) = delete;

    // Replaces the worker's theme with `ownCopy` (which nobody else may hold)
    // and has it forget every list, dropped oldest first.
    void install(std::shared_ptr<const Theme> ownCopy) {
        if (_failed || _disposed) return;
        ++_generation;
        _installed = true;
        while (!_order.empty()) {
            const std::int64_t id = _order.front();
            _order.pop_front();
            _used.erase(id);
            sendDrop(id);
        }
        Message message;
        message.kind = Message::Kind::install;
        message.id = _generation;
        message.theme = std::move(ownCopy);
        send(std::move(message));
    }

    // The id under which the worker holds `list`, whose instances are the
    // objects at `instances`; `build` fills the copy when it must go across,
    // given a spent one back from the worker or a new one. The list object
    // must stay alive while the worker may be asked about it.
    std::int64_t mirror(const std::shared_ptr<const void>& list, const std::vector<const void*>& instances,
                        const std::function<void(Mirror&)>& build) {
        pruneExpired();
        if (auto known = _idOfList.find(list.get()); known != _idOfList.end()) {
            if (known->second.owner.lock() == list && _used.contains(known->second.id)) {
                touch(known->second.id);
                return known->second.id;
            }
        }
        const std::int64_t id = ++_lastMirrorId;
        _idOfList[list.get()] = ListEntry{list, id};
        if (std::optional<std::pair<std::int64_t, std::vector<std::int32_t>>> subset = subsetOf(instances)) {
            Message message;
            message.kind = Message::Kind::subset;
            message.id = id;
            message.base = subset->first;
            message.indices = std::move(subset->second);
            send(std::move(message));
        } else {
            Message message;
            message.kind = Message::Kind::mirror;
            message.id = id;
            if (_spares.empty()) {
                message.mirror.emplace();
            } else {
                message.mirror.emplace(std::move(_spares.back()));
                _spares.pop_back();
            }
            build(*message.mirror);
            send(std::move(message));
            for (std::size_t i = 0; i < instances.size(); ++i) {
                _slotOfInstance[instances[i]] = Slot{list, id, static_cast<std::int32_t>(i)};
            }
        }
        _order.push_back(id);
        _used[id] = std::prev(_order.end());
        if (_order.size() > kMaxMirrors) {
            const std::int64_t evicted = _order.front();
            _order.pop_front();
            _used.erase(evicted);
            sendDrop(evicted);
        }
        return id;
    }

    // Stops the worker; idempotent.
    void dispose() {
        if (_disposed) return;
        _disposed = true;
        if (_link) _link->stop();
        _link.reset();
    }

    bool ready() const { return _ready; }
    bool failed() const { return _failed; }
    bool disposed() const { return _disposed; }
    bool installed() const { return _installed; }
    std::int64_t generation() const { return _generation; }
    // The lists the worker holds, least recently used first.
    std::vector<std::int64_t> heldMirrors() const { return {_order.begin(), _order.end()}; }
    // Messages handed to the worker so far, for tests.
    std::int64_t sent() const { return _sent; }
    // Spent copies waiting to be filled again.
    std::size_t spares() const { return _spares.size(); }

private:
    // Replies are the spent copies.
    using Link = Worker<Message, Mirror>;
    // Enough for a burst of tiles; the rest are freed.
    static constexpr std::size_t kMaxSpares = 2;
    struct ListEntry {
        std::weak_ptr<const void> owner;
        std::int64_t id;
    };
    // Where an instance was last copied whole.
    struct Slot {
        std::weak_ptr<const void> owner;
        std::int64_t id;
        std::int32_t index;
    };

    // The link is kept until disposal: this may run inside its own exit
    // notice.
    void fail() {
        _failed = true;
        if (_link) _link->stop();
    }

    void send(Message&& message) {
        if (_failed || _disposed || !_link) return;
        ++_sent;
        _link->send(std::move(message));
    }

    void sendDrop(std::int64_t id) {
        Message message;
        message.kind = Message::Kind::drop;
        message.id = id;
        send(std::move(message));
    }

    void touch(std::int64_t id) {
        auto at = _used.find(id);
        _order.splice(_order.end(), _order, at->second);
    }

    std::optional<std::pair<std::int64_t, std::vector<std::int32_t>>> subsetOf(
        const std::vector<const void*>& instances) const {
        if (instances.empty()) return std::nullopt;
        const Slot* first = liveSlot(instances.front());
        if (first == nullptr || !_used.contains(first->id)) return std::nullopt;
        std::vector<std::int32_t> indices;
        indices.reserve(instances.size());
        for (const void* instance : instances) {
            const Slot* slot = liveSlot(instance);
            if (slot == nullptr || slot->id != first->id) return std::nullopt;
            indices.push_back(slot->index);
        }
        return std::make_pair(first->id, std::move(indices));
    }

    const Slot* liveSlot(const void* instance) const {
        auto it = _slotOfInstance.find(instance);
        if (it == _slotOfInstance.end() || it->second.owner.expired()) return nullptr;
        return &it->second;
    }

    // The tables are keyed by address, so entries of lists that are gone
    // are swept before an address can come back; amortised over the sends.
    void pruneExpired() {
        if (_idOfList.size() + _slotOfInstance.size() < _pruneAt) return;
        std::erase_if(_idOfList, [](const auto& entry) { return entry.second.owner.expired(); });
        std::erase_if(_slotOfInstance, [](const auto& entry) { return entry.second.owner.expired(); });
        _pruneAt = 2 * (_idOfList.size() + _slotOfInstance.size()) + 1024;
    }

    std::unique_ptr<Link> _link;
    std::vector<Mirror> _spares;
    bool _ready = false;
    bool _failed = false;
    bool _disposed = false;
    bool _installed = false;
    std::int64_t _generation = 0;
    std::int64_t _lastMirrorId = 0;
    std::int64_t _sent = 0;
    std::unordered_map<const void*, ListEntry> _idOfList;
    std::unordered_map<const void*, Slot> _slotOfInstance;
    std::size_t _pruneAt = 1024;
    // Held mirror ids, least recently used first.
    std::list<std::int64_t> _order;
    std::unordered_map<std::int64_t, std::list<std::int64_t>::iterator> _used;
};

}  // namespace cartoweave
