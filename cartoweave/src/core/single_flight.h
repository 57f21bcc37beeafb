#pragma once
// Lets several callers share one load per key: the first caller starts it,
// later callers of the same key wait on the same result, and the load sees a
// joined token that counts as cancelled only once every caller gave up.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

template <typename K, typename V, typename Hash = std::hash<K>>
class SingleFlight {
public:
    // Starts the work given the joined token of all waiting callers.
    using Loader = std::function<Task<V>(CancellationTokenPtr)>;

    Task<V> run(const K& key, const Loader& loader, CancellationTokenPtr cancellation = nullptr) {
        if (!cancellation) cancellation = CancellationToken::none();
        if (auto it = _table->find(key); it != _table->end()) {
            it->second->token->add(std::move(cancellation));
            return it->second->result;
        }
        auto flight = std::make_shared<Flight>();
        flight->token = std::make_shared<JoinedCancellationToken>();
        flight->token->add(std::move(cancellation));
        _table->insert_or_assign(key, flight);
        Task<V> work;
        try {
            work = loader(flight->token);
        } catch (...) {
            work = Task<V>::fromException(std::current_exception());
        }
        flight->result = settle(std::move(work), _table, key, flight);
        return flight->result;
    }

    // Forgets every flight; loads already running finish on their own.
    void clear() { _table->clear(); }
    std::size_t size() const { return _table->size(); }
    bool contains(const K& key) const { return _table->count(key) > 0; }

private:
    struct Flight {
        Task<V> result;
        std::shared_ptr<JoinedCancellationToken> token;
    };
    using Table = std::unordered_map<K, std::shared_ptr<Flight>, Hash>;

    // Removes the entry once the load ends, unless a newer flight replaced it.
    static Task<V> settle(Task<V> work, std::weak_ptr<Table> table, K key, std::weak_ptr<Flight> flight) {
        std::optional<V> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(work));
        } catch (...) {
            error = std::current_exception();
        }
        if (auto t = table.lock()) {
            auto it = t->find(key);
            if (it != t->end() && it->second == flight.lock()) t->erase(it);
        }
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }

    std::shared_ptr<Table> _table = std::make_shared<Table>();
};

}  // namespace cartoweave
