/*
 * Checks the tile arithmetic and the searches over neighbouring zooms, then the cancellation
 * tokens and the sharing of loads. Parents and children come from halving or doubling column and
 * row per zoom level, and the search tests record or count the keys they are asked for, which
 * fixes the order and the limits of each search. SingleFlight hands its loader a joined token that
 * collects the callers' own tokens, so the rules checked for JoinedCancellationToken decide when a
 * shared load may stop.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/single_flight.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/core/tile_zoom.h"

using namespace cartoweave;

TEST(TileKey, WrapsColumnsButNotRows) {
    struct Case {
        TileKey in;
        TileKey out;
    };
    // Zoom 2 has 4 columns, so -1 becomes 3 and 5 becomes 1, while row -1 stays as it is. Zoom 0
    // has a single column, so -7 becomes 0.
    const Case cases[] = {
        {{2, -1, 1}, {2, 3, 1}},
        {{2, 5, 1}, {2, 1, 1}},
        {{2, 1, -1}, {2, 1, -1}},
        {{0, -7, 0}, {0, 0, 0}},
        {{30, -1, 0}, {30, (std::int64_t{1} << 30) - 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(TileKey::wrapped(c.in.z, c.in.x, c.in.y), c.out) << c.in.toString();
    // The column count is 2 to the power of the zoom, which a 64-bit integer cannot hold at zoom
    // 64.
    EXPECT_THROW(TileKey::wrapped(64, 1, 1), std::invalid_argument);
    EXPECT_THROW(TileKey::wrapped(-1, 1, 1), std::invalid_argument);
}

TEST(TileKey, AncestorsShiftTowardsMinusInfinity) {
    // Two levels up: 5 >> 2 is 1 and 6 >> 2 is 1.
    EXPECT_EQ(TileKey(3, 5, 6).ancestorAt(1), TileKey(1, 1, 1));
    // Halving -1 has to give -1 and not 0, or a column west of the world would land in the wrong
    // parent.
    EXPECT_EQ(TileKey(3, -1, 0).ancestorAt(2), TileKey(2, -1, 0));
    EXPECT_EQ(TileKey(3, 5, 6).ancestorAt(3), TileKey(3, 5, 6));
    // A shift by 70 is undefined for a 64-bit integer, so it needs its own handling: negative
    // columns end at -1, others at 0.
    EXPECT_EQ(TileKey(70, -5, 5).ancestorAt(0), TileKey(0, -1, 0));  // shift above 63
    EXPECT_THROW(TileKey(3, 5, 6).ancestorAt(4), std::invalid_argument);
}

TEST(TileKey, FractionOfAncestor) {
    // Two levels apart, the ancestor is 4 tiles wide and starts at 4/4. Column 5 is 1 tile in,
    // giving 0.25, and row 6 is 2 tiles in, giving 0.5.
    const TileFraction f = TileKey(3, 5, 6).fractionOf(TileKey(1, 1, 1));
    EXPECT_DOUBLE_EQ(f.xOffset, 0.25);
    EXPECT_DOUBLE_EQ(f.yOffset, 0.5);
    EXPECT_DOUBLE_EQ(f.size, 0.25);
    const TileFraction same = TileKey(4, 3, 2).fractionOf(TileKey(4, 3, 2));
    EXPECT_DOUBLE_EQ(same.xOffset, 0);
    EXPECT_DOUBLE_EQ(same.yOffset, 0);
    EXPECT_DOUBLE_EQ(same.size, 1);
    // A column one world to the west wraps back inside the ancestor.
    const TileFraction wrapped = TileKey(2, -3, 1).fractionOf(TileKey(1, 0, 0));
    // Column -3 wraps to 1 of 4, and the ancestor covers columns 0 and 1, so the tile starts
    // halfway.
    EXPECT_DOUBLE_EQ(wrapped.xOffset, 0.5);
}

TEST(TileKey, EqualityHashAndText) {
    // The repeated key collapses, while the one with column and row swapped stays distinct.
    std::unordered_set<TileKey> keys{{1, 2, 3}, {1, 2, 3}, {1, 3, 2}, {2, 1, 3}};
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(TileKey(3, -1, 7).toString(), "TileKey(3/-1/7)");
}

TEST(TileZoom, FindWithAncestorsStopsAtMinimumZoomAndAfterSixLookups) {
    std::vector<TileKey> asked;
    auto miss = [&](const TileKey& k) -> std::optional<int> {
        asked.push_back(k);
        return std::nullopt;
    };
    EXPECT_FALSE(findWithAncestors(TileKey(10, 500, 300), 10, miss));
    // The minimum zoom is the key's own, so only the key itself is looked up.
    EXPECT_EQ(asked.size(), 1u);

    asked.clear();
    EXPECT_FALSE(findWithAncestors(TileKey(10, 500, 300), 0, miss));
    ASSERT_EQ(asked.size(), 6u);
    // The sixth lookup is five levels up: 500 >> 5 is 15 and 300 >> 5 is 9.
    EXPECT_EQ(asked.back(), TileKey(5, 15, 9));

    asked.clear();
    EXPECT_FALSE(findWithAncestors(TileKey(2, 1, 1), 0, miss));
    EXPECT_EQ(asked.size(), 3u);  // zooms 2, 1, 0

    auto hitAt8 = [](const TileKey& k) -> std::optional<TileKey> {
        return k.z == 8 ? std::optional<TileKey>(k) : std::nullopt;
    };
    EXPECT_EQ(findWithAncestors(TileKey(10, 500, 300), 0, hitAt8), TileKey(8, 125, 75));
}

TEST(TileZoom, FindDescendantsVisitsTwoLevelsDepthFirst) {
    int lookups = 0;
    auto all = [&](const TileKey& k) -> std::optional<TileKey> {
        ++lookups;
        return k;
    };
    auto found = findDescendants(TileKey(3, 1, 2), 10, all);
    // A child that is found is not searched further, so four hits need four lookups.
    EXPECT_EQ(lookups, 4);
    ASSERT_EQ(found.size(), 4u);
    // Children start at twice the parent's column and row, and the column changes before the row.
    EXPECT_EQ(*found[0], TileKey(4, 2, 4));
    EXPECT_EQ(*found[1], TileKey(4, 3, 4));
    EXPECT_EQ(*found[2], TileKey(4, 2, 5));
    EXPECT_EQ(*found[3], TileKey(4, 3, 5));

    lookups = 0;
    auto none = [&](const TileKey&) -> std::optional<TileKey> {
        ++lookups;
        return std::nullopt;
    };
    EXPECT_TRUE(findDescendants(TileKey(3, 1, 2), 5, none).empty());
    // Four missing children lead to 16 grandchildren. Zoom 5 is both the maximum and the second
    // level down.
    EXPECT_EQ(lookups, 4 + 16);

    lookups = 0;
    EXPECT_TRUE(findDescendants(TileKey(3, 1, 2), 3, none).empty());
    EXPECT_EQ(lookups, 0);

    // Only the second child is missing: its four children follow it in order.
    auto secondMissing = [](const TileKey& k) -> std::optional<TileKey> {
        if (k == TileKey(4, 3, 4)) return std::nullopt;
        return k;
    };
    auto mixed = findDescendants(TileKey(3, 1, 2), 10, secondMissing);
    // Three children found, plus the four grandchildren that stand in for the missing one at
    // places 1 to 4.
    ASSERT_EQ(mixed.size(), 7u);
    EXPECT_EQ(*mixed[0], TileKey(4, 2, 4));
    EXPECT_EQ(*mixed[1], TileKey(5, 6, 8));
    EXPECT_EQ(*mixed[4], TileKey(5, 7, 9));
    EXPECT_EQ(*mixed[5], TileKey(4, 2, 5));
}

TEST(TileZoom, DataKeyForDisplay) {
    const TileKey display(5, 10, 12);
    // The offset of -1 gives data zoom 4, so column and row are halved once. The next case asks
    // for at least zoom 6 and gets nothing.
    EXPECT_EQ(dataKeyForDisplay(display, -1, 14, 0), TileKey(4, 5, 6));
    EXPECT_EQ(dataKeyForDisplay(display, -1, 14, 6), std::nullopt);
    // An offset of 1 asks for zoom 6, deeper than the display tile. The last argument decides
    // whether the display key is used instead or nothing is.
    EXPECT_EQ(dataKeyForDisplay(display, 1, 14, 0, true), display);
    EXPECT_EQ(dataKeyForDisplay(display, 1, 14, 0, false), std::nullopt);
    // The maximum zoom of 3 caps the data zoom: 10 >> 2 is 2 and 12 >> 2 is 3.
    EXPECT_EQ(dataKeyForDisplay(display, 0, 3, 0), TileKey(3, 2, 3));
    EXPECT_EQ(dataKeyForDisplay(TileKey(2, -1, 1), 0, 14, 0), TileKey(2, 3, 1));
    // An inverted zoom range serves nothing.
    EXPECT_EQ(dataKeyForDisplay(display, 0, 3, 8), std::nullopt);
}

TEST(Cancellation, JoinedTokensCountAsCancelledOnlyWhenEveryMemberIs) {
    JoinedCancellationToken empty;
    // Having no members must not count as all members being cancelled.
    EXPECT_FALSE(empty.isCancelled());

    JoinedCancellationToken withNone;
    withNone.add(CancellationToken::none());
    EXPECT_FALSE(withNone.isCancelled());

    auto a = std::make_shared<CancellationToken>();
    auto b = std::make_shared<CancellationToken>();
    // A joined token can be a member itself, so b reaches the outer token only through inner.
    auto inner = std::make_shared<JoinedCancellationToken>();
    inner->add(b);
    JoinedCancellationToken joined;
    joined.add(a);
    joined.add(inner);
    a->cancel();
    EXPECT_FALSE(joined.isCancelled());
    b->cancel();
    // Cancelling twice must have the same effect as cancelling once.
    b->cancel();
    EXPECT_TRUE(joined.isCancelled());

    JoinedCancellationToken direct;
    direct.add(CancellationToken::none());
    // Cancelling the joined token itself takes effect whatever its members say.
    direct.cancel();
    EXPECT_TRUE(direct.isCancelled());

    // Nobody can cancel the shared "never" token.
    std::const_pointer_cast<CancellationToken>(CancellationToken::none())->cancel();
    EXPECT_FALSE(CancellationToken::none()->isCancelled());
}

TEST(SingleFlight, SharesOneLoadUntilItCompletes) {
    SingleFlight<std::string, int> flights;
    int calls = 0;
    Promise<int> pending;
    CancellationTokenPtr seen;
    auto loader = [&](CancellationTokenPtr token) {
        ++calls;
        seen = token;
        return pending.task();
    };
    Task<int> first = flights.run("a", loader);
    Task<int> second = flights.run("a", loader);
    // The second caller joined the running load, so its loader was not called.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(first.isReady());
    pending.setValue(7);
    ASSERT_TRUE(first.isReady() && second.isReady());
    EXPECT_EQ(first.result(), 7);
    EXPECT_EQ(second.result(), 7);
    EXPECT_EQ(flights.size(), 0u);

    // A promise takes one result only, so the next load needs a new one.
    pending = Promise<int>();
    Task<int> third = flights.run("a", loader);
    EXPECT_EQ(calls, 2);
    pending.setValue(8);
    EXPECT_EQ(third.result(), 8);
}

TEST(SingleFlight, LoadStopsOnlyWhenEveryCallerCancelled) {
    SingleFlight<int, int> flights;
    Promise<int> pending;
    CancellationTokenPtr joined;
    auto loader = [&](CancellationTokenPtr token) {
        joined = token;
        return pending.task();
    };
    auto a = std::make_shared<CancellationToken>();
    auto b = std::make_shared<CancellationToken>();
    // Only the first call runs the loader. The second adds b to the token that the loader already
    // holds.
    flights.run(1, loader, a);
    flights.run(1, loader, b);
    a->cancel();
    EXPECT_FALSE(joined->isCancelled());
    b->cancel();
    EXPECT_TRUE(joined->isCancelled());

    // A caller without a token keeps the load alive.
    SingleFlight<int, int> other;
    flights.clear();
    auto c = std::make_shared<CancellationToken>();
    // This call runs the loader again, so joined now refers to the token of this flight and not to
    // the cancelled one above.
    other.run(1, loader, c);
    other.run(1, loader);
    c->cancel();
    EXPECT_FALSE(joined->isCancelled());
}

TEST(SingleFlight, ErrorsReachEveryCallerAndClearLeavesNewerFlightsAlone) {
    SingleFlight<int, int> flights;
    Promise<int> failing;
    auto loader = [&](CancellationTokenPtr) { return failing.task(); };
    Task<int> a = flights.run(1, loader);
    Task<int> b = flights.run(1, loader);
    failing.setException(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_THROW(a.result(), std::runtime_error);
    EXPECT_THROW(b.result(), std::runtime_error);
    EXPECT_FALSE(flights.contains(1));

    // A flight forgotten by clear() must not remove its successor when it ends.
    Promise<int> old;
    Promise<int> newer;
    flights.run(2, [&](CancellationTokenPtr) { return old.task(); });
    flights.clear();
    flights.run(2, [&](CancellationTokenPtr) { return newer.task(); });
    // The old load ends while key 2 belongs to the newer flight, so removal has to check which
    // flight is stored and not just the key.
    old.setValue(1);
    EXPECT_TRUE(flights.contains(2));
    newer.setValue(2);
    EXPECT_FALSE(flights.contains(2));

    // A loader that raises at once is a failed flight, not a crash.
    Task<int> raising = flights.run(3, [](CancellationTokenPtr) -> Task<int> { throw std::logic_error("sync"); });
    // The exception comes from the loader before any task exists; run() still returns a task, and
    // that task carries it.
    EXPECT_THROW(raising.result(), std::logic_error);
    EXPECT_FALSE(flights.contains(3));
}
