#pragma once
// The engine's one in-memory cache: bounded by a number of entries and,
// optionally, by a total cost; drops its least recently used entries and
// tells its owner through onEvict so that what a value holds can be released.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cartoweave {

namespace detail {
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// "The very same object": identity for pointers, equality for plain values.
template <typename V>
bool sameObject(const V& a, const V& b) {
    if constexpr (IsSharedPtr<V>::value || std::is_pointer_v<V>) {
        return a == b;
    } else if constexpr (requires { a == b; }) {
        return static_cast<bool>(a == b);
    } else {
        return &a == &b;
    }
}
}  // namespace detail

template <typename K, typename V, typename Hash = std::hash<K>>
class LruCache {
public:
    using CostOf = std::function<std::int64_t(const V&)>;
    using OnEvict = std::function<void(const K&, const V&)>;

    struct Options {
        std::optional<std::int64_t> maxCost;
        CostOf costOf;
        OnEvict onEvict;
    };

    explicit LruCache(std::int64_t maxEntries, Options options = {})
        : _maxEntries(maxEntries),
          _maxCost(options.maxCost),
          _costOf(std::move(options.costOf)),
          _onEvict(std::move(options.onEvict)) {}

    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;

    // The value, made the most recently used; nothing when absent.
    std::optional<V> get(const K& key) {
        auto it = _index.find(key);
        if (it == _index.end()) return std::nullopt;
        _order.splice(_order.end(), _order, it->second.node);
        return it->second.node->second;
    }

    // The value without changing the order of use; nothing when absent.
    std::optional<V> peek(const K& key) const {
        auto it = _index.find(key);
        if (it == _index.end()) return std::nullopt;
        return it->second.node->second;
    }

    bool containsKey(const K& key) const { return _index.count(key) > 0; }

    void put(const K& key, V value) {
        if (auto it = _index.find(key); it != _index.end()) {
            auto node = it->second.node;
            const std::int64_t oldCost = it->second.cost;
            V old = std::move(node->second);
            _order.erase(node);
            _index.erase(it);
            _totalCost -= oldCost;
            if (_onEvict && !detail::sameObject(old, value)) _onEvict(key, old);
        }
        const std::int64_t cost = costOf(value);
        _order.emplace_back(key, std::move(value));
        _index.emplace(key, Slot{std::prev(_order.end()), cost});
        _totalCost += cost;
        shrink();
    }

    // Removes without calling onEvict.
    std::optional<V> remove(const K& key) {
        auto it = _index.find(key);
        if (it == _index.end()) return std::nullopt;
        V value = std::move(it->second.node->second);
        _totalCost -= it->second.cost;
        _order.erase(it->second.node);
        _index.erase(it);
        return value;
    }

    // Removes every matching entry, least recently used first, calling
    // onEvict for each. The test must not change the cache.
    template <typename Test>
    void removeWhere(Test&& test) {
        std::vector<K> matching;
        for (const auto& [k, v] : _order) {
            if (test(k, v)) matching.push_back(k);
        }
        for (const K& k : matching) {
            auto it = _index.find(k);
            if (it == _index.end()) continue;
            auto node = it->second.node;
            _totalCost -= it->second.cost;
            std::pair<K, V> entry = std::move(*node);
            _order.erase(node);
            _index.erase(it);
            if (_onEvict) _onEvict(entry.first, entry.second);
        }
    }

    // Empties the cache first, then calls onEvict for every former entry,
    // least recently used first.
    void clear() {
        std::list<std::pair<K, V>> former;
        former.swap(_order);
        _index.clear();
        _totalCost = 0;
        if (_onEvict) {
            for (const auto& [k, v] : former) _onEvict(k, v);
        }
    }

    void setMaxCost(std::optional<std::int64_t> maxCost) {
        _maxCost = maxCost;
        shrink();
    }

    std::size_t size() const { return _index.size(); }
    std::int64_t totalCost() const { return _totalCost; }
    std::optional<std::int64_t> maxCost() const { return _maxCost; }
    std::int64_t maxEntries() const { return _maxEntries; }

    // Keys from least to most recently used.
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(_order.size());
        for (const auto& entry : _order) out.push_back(entry.first);
        return out;
    }

private:
    struct Slot {
        typename std::list<std::pair<K, V>>::iterator node;
        std::int64_t cost;
    };

    std::int64_t costOf(const V& value) const { return _costOf ? _costOf(value) : 0; }

    // The entry bound holds without exception; the cost bound keeps at least
    // the newest entry, however costly.
    void shrink() {
        while (static_cast<std::int64_t>(_index.size()) > _maxEntries ||
               (_maxCost && _totalCost > *_maxCost && _index.size() >= 2)) {
            auto node = _order.begin();
            auto it = _index.find(node->first);
            _totalCost -= it->second.cost;
            std::pair<K, V> entry = std::move(*node);
            _index.erase(it);
            _order.erase(node);
            if (_onEvict) _onEvict(entry.first, entry.second);
        }
    }

    std::int64_t _maxEntries;
    std::optional<std::int64_t> _maxCost;
    CostOf _costOf;
    OnEvict _onEvict;
    std::list<std::pair<K, V>> _order;
    std::unordered_map<K, Slot, Hash> _index;
    std::int64_t _totalCost = 0;
};

}  // namespace cartoweave
