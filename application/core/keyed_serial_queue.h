#pragma once
// One chain of operations per key: an operation on a key starts once every
// operation asked for earlier on that key has completed, whether it succeeded
// or failed; operations on different keys run independently. The caller gets
// its own operation's result or failure, and a failure never breaks the
// chain. A key is forgotten once its chain has run empty.
//
// Used on the interface thread only.
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace korvelan {

class KeyedSerialQueue {
public:
    KeyedSerialQueue() = default;
    KeyedSerialQueue(const KeyedSerialQueue&) = delete;
    KeyedSerialQueue& operator=(const KeyedSerialQueue&) = delete;

    template <typename T>
    QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> operation) {
        co_await Turn(*this, key);
        const Release release(*this, key);
        co_return co_await operation();
    }

    // Keys whose chain is running or waiting.
    std::size_t pendingKeys() const { return static_cast<std::size_t>(_chains.size()); }

private:
    struct Chain {
        std::deque<std::coroutine_handle<>> waiting;
    };

    class Turn {
    public:
        Turn(KeyedSerialQueue& queue, QString key) : _queue(queue), _key(std::move(key)) {}
        bool await_ready() {
            if (_queue._chains.contains(_key)) return false;
            _queue._chains.insert(_key, Chain{});
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { _queue._chains[_key].waiting.push_back(handle); }
        void await_resume() const noexcept {}

    private:
        KeyedSerialQueue& _queue;
        QString _key;
    };

    class Release {
    public:
        Release(KeyedSerialQueue& queue, QString key) : _queue(queue), _key(std::move(key)) {}
        ~Release() { _queue.handOn(_key); }
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        KeyedSerialQueue& _queue;
        QString _key;
    };

    // The finished operation passes the key's turn to the next waiting one,
    // resumed from the event loop rather than inside the finishing frame.
    void handOn(const QString& key);

    QHash<QString, Chain> _chains;
};

}  // namespace korvelan
