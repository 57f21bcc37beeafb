/*
 * Checks the in-memory cache's rules: which entry goes first, how the entry and cost bounds
 * combine, and when the eviction callback runs. Most tests record callbacks in a list and compare
 * it with the expected order. Values double as costs there, so totals can be read off the numbers
 * stored.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/core/lru_cache.h"

using namespace cartoweave;

namespace {
using Evictions = std::vector<std::pair<std::string, int>>;

// The callback keeps a reference to `out`, so the list must be declared before the cache and
// outlive it. Leaving out maxCost leaves only the entry bound.
LruCache<std::string, int>::Options recording(Evictions& out, std::optional<std::int64_t> maxCost = std::nullopt) {
    return {maxCost, [](const int& v) -> std::int64_t { return v; },
            [&out](const std::string& k, const int& v) { out.emplace_back(k, v); }};
}
}  // namespace

TEST(LruCache, EvictsLeastRecentlyUsed) {
    Evictions evicted;
    LruCache<std::string, int> cache(2, recording(evicted));
    cache.put("a", 1);
    cache.put("b", 2);
    // This read makes "a" the newest, so storing "c" pushes out "b" although "b" was stored later.
    EXPECT_EQ(cache.get("a"), 1);
    cache.put("c", 3);
    EXPECT_EQ(evicted, (Evictions{{"b", 2}}));
    EXPECT_TRUE(cache.containsKey("a"));
    EXPECT_TRUE(cache.containsKey("c"));
    EXPECT_FALSE(cache.get("b"));
    // containsKey does not refresh: "a" is now oldest after "c" was touched.
    cache.get("c");
    EXPECT_TRUE(cache.containsKey("a"));
    cache.put("d", 4);
    EXPECT_EQ(evicted.back(), (std::pair<std::string, int>{"a", 1}));
}

TEST(LruCache, CostBoundKeepsAtLeastTheNewestEntry) {
    Evictions evicted;
    LruCache<std::string, int> cache(10, recording(evicted, 10));
    cache.put("a", 6);
    // 6 + 6 = 12 exceeds 10, so "a" goes and 6 remains. "huge" then pushes out "b" but stays
    // itself at 25, over the bound, because the newest entry is spared.
    cache.put("b", 6);
    EXPECT_EQ(evicted, (Evictions{{"a", 6}}));
    cache.put("huge", 25);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.containsKey("huge"));
    EXPECT_EQ(cache.totalCost(), 25);

    cache.clear();
    // clear reports what it drops, so the record is emptied after it and not before.
    evicted.clear();
    cache.put("x", 3);
    cache.put("y", 3);
    cache.put("z", 3);
    // Lowering the bound evicts at once: 9 drops to 6 without "x", still over 5, then to 3 without
    // "y".
    cache.setMaxCost(5);
    EXPECT_EQ(evicted, (Evictions{{"x", 3}, {"y", 3}}));
    EXPECT_EQ(cache.totalCost(), 3);
}

TEST(LruCache, ReplacingCallsOnEvictOnlyForAnotherObject) {
    std::vector<std::shared_ptr<int>> evicted;
    LruCache<int, std::shared_ptr<int>> cache(
        4, {std::nullopt, [](const std::shared_ptr<int>& v) -> std::int64_t { return *v; },
            [&](const int&, const std::shared_ptr<int>& v) { evicted.push_back(v); }});
    auto first = std::make_shared<int>(5);
    cache.put(1, first);
    // Storing the same pointer again must not call back: a callback that releases the object would
    // destroy one still in the cache.
    cache.put(1, first);
    EXPECT_TRUE(evicted.empty());
    cache.put(1, std::make_shared<int>(7));
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0], first);
    EXPECT_EQ(cache.totalCost(), 7);
}

TEST(LruCache, RemoveIsSilentRemoveWhereAndClearAreNot) {
    Evictions evicted;
    LruCache<std::string, int> cache(10, recording(evicted));
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    cache.put("d", 4);
    // The removed value goes back to the caller instead of to the callback; a second removal finds
    // nothing.
    EXPECT_EQ(cache.remove("a"), 1);
    EXPECT_FALSE(cache.remove("a"));
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(cache.totalCost(), 9);

    cache.removeWhere([](const std::string&, const int& v) { return v % 2 == 0; });
    EXPECT_EQ(evicted, (Evictions{{"b", 2}, {"d", 4}}));
    EXPECT_EQ(cache.totalCost(), 3);

    evicted.clear();
    cache.put("e", 5);
    // 99 cannot be a real size here, so the 0 checked at the end must have been written by the
    // callback.
    std::size_t sizeDuringCallbacks = 99;
    // The callback captures this pointer by reference, so it can be aimed at `observed` once that
    // cache exists.
    LruCache<std::string, int>* self = &cache;
    cache.clear();
    EXPECT_EQ(evicted, (Evictions{{"c", 3}, {"e", 5}}));
    EXPECT_EQ(cache.totalCost(), 0);

    // During clear's callbacks the cache is already empty.
    LruCache<std::string, int> observed(
        4, {std::nullopt, {}, [&](const std::string&, const int&) { sizeDuringCallbacks = self->size(); }});
    self = &observed;
    observed.put("k", 1);
    observed.clear();
    EXPECT_EQ(sizeDuringCallbacks, 0u);
}

TEST(LruCache, ZeroEntriesEvictsWhatWasJustStored) {
    Evictions evicted;
    LruCache<std::string, int> cache(0, recording(evicted));
    // Even with no room, the value passes through the callback, so whatever cleanup hangs on
    // eviction still happens.
    cache.put("a", 1);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(evicted, (Evictions{{"a", 1}}));
}

TEST(LruCache, FailingCallbackLeavesEntryOut) {
    LruCache<std::string, int> cache(
        1, {std::nullopt, {}, [](const std::string&, const int&) { throw std::runtime_error("evict"); }});
    cache.put("a", 1);
    // The exception leaves put, but by then "a" is out and "b" is in, so the cache stays usable
    // and within its bound.
    EXPECT_THROW(cache.put("b", 2), std::runtime_error);
    EXPECT_FALSE(cache.containsKey("a"));
    EXPECT_TRUE(cache.containsKey("b"));
}
