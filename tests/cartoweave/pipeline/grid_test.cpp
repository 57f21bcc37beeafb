// Grid layout, render job queue, rendered-result cache and retention rules.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>

#include "cartoweave/src/grid/grid_layout.h"
#include "cartoweave/src/grid/render_job_queue.h"
#include "cartoweave/src/grid/tile_result_cache.h"
#include "cartoweave/src/grid/tile_retention.h"
#include "cartoweave/src/qt/qt_images.h"

namespace cartoweave {
namespace {

// Flooring comes before the clamp to 0..30: 14.7 gives 14, -0.5 floors to -1 and is raised to 0,
// and 31.2 floors to 31 and is lowered to 30.
TEST(GridLayout, ZoomIsFlooredAndClamped) {
    EXPECT_EQ(GridLayout::forCamera({14.7, 48.85, 2.35, 800, 600}).zoom, 14);
    EXPECT_EQ(GridLayout::forCamera({-0.5, 0, 0, 800, 600}).zoom, 0);
    EXPECT_EQ(GridLayout::forCamera({31.2, 0, 0, 800, 600}).zoom, 30);
}

TEST(GridLayout, RangeCoversTheViewportWithAMargin) {
    // At zoom 3 the world is 256 * 8 = 2048 px wide, so the camera sits at 1024. Columns start at
    // floor((1024 - 512) / 256) - 1 = 1 and end at ceil((1024 + 512) / 256) = 6. Rows use half the
    // height, 384: 2.5 floors to 2 and loses 1, and 5.5 rises to 6.
    const GridLayout g = GridLayout::forCamera({3, 0, 0, 1024, 768});
    EXPECT_EQ(g, GridLayout(3, 1, 6, 1, 6));
    // Magnified by 2^0.5: the half extents shrink accordingly.
    const GridLayout h = GridLayout::forCamera({3.5, 0, 0, 1024, 768});
    // The layout stays in zoom 3 pixels, so the screen halves are divided by the magnification:
    // 512 becomes about 362, and the left edge falls at 2.59 tiles, giving column 1.
    const double hw = 512 / std::sqrt(2.0), hh = 384 / std::sqrt(2.0);
    EXPECT_EQ(h.minColumn, static_cast<std::int64_t>(std::floor((1024 - hw) / 256)) - 1);
    EXPECT_EQ(h.maxColumn, static_cast<std::int64_t>(std::ceil((1024 + hw) / 256)));
    EXPECT_EQ(h.minRow, static_cast<std::int64_t>(std::floor((1024 - hh) / 256)) - 1);
    // At zoom 0 the row range is the one row while the columns run past the
    // world's edges.
    const GridLayout z0 = GridLayout::forCamera({0, 10, 170, 1600, 900});
    // Rows are clamped to the world, which is one tile high at zoom 0. Columns are not clamped, so
    // the 1600 px viewport reaches several copies of the 256 px world on either side.
    EXPECT_EQ(z0.minRow, 0);
    EXPECT_EQ(z0.maxRow, 0);
    EXPECT_LE(z0.minColumn, -1);
    EXPECT_GE(z0.maxColumn, 1);
    // A pole does not give an infinite row.
    const GridLayout pole = GridLayout::forCamera({5, 90, 0, 800, 600});
    // Mercator y is unbounded at latitude 90, so the latitude or the row has to be limited before
    // the conversion to an integer. Zoom 5 has rows 0 to 31.
    EXPECT_EQ(pole.minRow, 0);
    EXPECT_LE(pole.maxRow, 31);
}

TEST(GridLayout, PrioritiesAndOrderByDistanceFromTheCentre) {
    // Arguments are zoom, first and last column, first and last row, which puts the centre at
    // column 4, row 4. The priority is four times the squared distance in tiles: (2, 3) is 2 and 1
    // away, so 4 * (4 + 1) = 20. Lower values are more urgent.
    const GridLayout g(5, 2, 6, 3, 5);
    EXPECT_EQ(g.priorityOf({5, 4, 4}), 0);
    EXPECT_EQ(g.priorityOf({5, 2, 3}), 20);
    EXPECT_EQ(g.priorityOf({5, 3, 4}), 4);
    const GridLayout even(5, 0, 1, 0, 0);  // centre on a half column
    // The centre is column 0.5, and 4 * 0.25 = 1. The factor of four keeps half-tile distances
    // whole, so the priority can stay an integer.
    EXPECT_EQ(even.priorityOf({5, 0, 0}), 1);
    const auto keys = g.keysByDistance();
    ASSERT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys.front(), TileKey(5, 4, 4));
    // Neighbours may be equal, since tiles at the same distance share a priority. The four corners
    // all have 20, so only the value of the last key is checked, not which corner it is.
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(g.priorityOf(keys[i - 1]), g.priorityOf(keys[i]));
    EXPECT_EQ(g.priorityOf(keys.back()), 20);
}

TEST(GridLayout, DisplayTileRect) {
    const TileRect r = displayTileRect({3, 2, 5}, 4.5);
    // A tile of zoom 3 shown at 4.5 is magnified by 2^(4.5 - 3), about 2.83, so its side is about
    // 724 px. The edges are the tile's column and row times that side, measured from the world's
    // origin.
    const double side = 256 * std::exp2(1.5);
    EXPECT_DOUBLE_EQ(r.left, 2 * side);
    EXPECT_DOUBLE_EQ(r.top, 5 * side);
    EXPECT_DOUBLE_EQ(r.right, 3 * side);
    EXPECT_DOUBLE_EQ(r.bottom, 6 * side);
}

struct Queue {
    std::vector<std::string> dropped;
    // The callback captures this, so a Queue must stay where it was constructed. The vector is
    // declared first and is therefore destroyed after the queue that writes to it.
    RenderJobQueue<int, std::string> queue{[this](std::string& job) { dropped.push_back(job); }};
};

TEST(RenderJobQueue, ReplacingRemovingAndClearingDropJobs) {
    Queue q;
    q.queue.enqueueSymbols(1, 0, "s1");
    q.queue.enqueueRaster(1, 0, "r1");
    // A new raster job also discards the symbols job pending for the same tile. The reverse does
    // not hold, as the s1b step shows.
    EXPECT_EQ(q.dropped, std::vector<std::string>{"s1"});
    q.queue.enqueueSymbols(1, 0, "s1b");
    EXPECT_EQ(*q.queue.pendingRaster(1), "r1");  // the raster job stays
    q.queue.enqueueRaster(1, 0, "r1b");
    // Replacing r1 drops it first and then the tile's symbols job s1b, so the callback sees raster
    // before symbols.
    EXPECT_EQ(q.dropped, (std::vector<std::string>{"s1", "r1", "s1b"}));
    q.queue.enqueueSymbols(2, 0, "s2");
    q.queue.enqueueRaster(3, 0, "r3");
    q.queue.remove(2);
    EXPECT_EQ(q.dropped.back(), "s2");
    EXPECT_EQ(q.queue.pendingSymbols(2), nullptr);
    q.queue.enqueueSymbols(3, 0, "s3");
    q.dropped.clear();
    q.queue.clear();
    EXPECT_TRUE(q.queue.isEmpty());
    // Clearing reports the raster jobs of all tiles before the symbols jobs, so s3 comes after r3
    // although both belong to tile 3.
    EXPECT_EQ(q.dropped, (std::vector<std::string>{"r1b", "r3", "s3"}));
}

TEST(RenderJobQueue, PopOrder) {
    Queue q;
    q.queue.enqueueRaster(1, 50, "raster50");
    q.queue.enqueueSymbols(2, 0, "symbols0");
    // With false, a raster job goes first even when a symbols job is more urgent, here 50 against
    // 0.
    EXPECT_EQ(q.queue.pop(false)->job, "raster50");
    q.queue.enqueueRaster(1, 50, "raster50");
    auto popped = q.queue.pop(true);
    EXPECT_EQ(popped->job, "symbols0");
    EXPECT_EQ(popped->tile, 2);
    EXPECT_EQ(popped->phase, RenderPhase::symbols);
    // With true the two kinds compete by priority, and a raster job is still returned when no
    // symbols job is left.
    EXPECT_EQ(q.queue.pop(true)->job, "raster50");
    q.queue.enqueueSymbols(2, 5, "symbols5");
    q.queue.enqueueRaster(1, 5, "raster5");
    EXPECT_EQ(q.queue.pop(true)->job, "symbols5");  // a tie goes to symbols
    q.queue.enqueueSymbols(2, 9, "symbols9");
    EXPECT_EQ(q.queue.pop(true)->job, "raster5");  // strictly more urgent raster
    // False only puts rasters first. Once none is pending, symbols are handed out too, and an
    // empty queue gives an empty optional.
    EXPECT_EQ(q.queue.pop(false)->job, "symbols9");
    EXPECT_FALSE(q.queue.pop(false).has_value());

    q.queue.enqueueRaster(1, 3, "fresh");
    // The last argument puts the job ahead of waiting jobs of equal priority. It does not outrank
    // a lower number, so the job with priority 1 still comes first. Other ties keep the order of
    // arrival.
    q.queue.enqueueRaster(2, 3, "resumed", true);
    q.queue.enqueueRaster(3, 3, "later");
    q.queue.enqueueRaster(4, 1, "urgent");
    EXPECT_EQ(q.queue.pop(false)->job, "urgent");
    EXPECT_EQ(q.queue.pop(false)->job, "resumed");
    EXPECT_EQ(q.queue.pop(false)->job, "fresh");
    EXPECT_EQ(q.queue.pop(false)->job, "later");
    // A popped job belongs to the caller and is not reported as dropped.
    EXPECT_TRUE(q.dropped.empty());
}

// The pixels are left uninitialised, which is fine because the tests look only at sizes and handle
// counts.
DecodedImage imageOf(int w, int h) { return fromQImage(QImage(w, h, QImage::Format_RGBA8888)); }

TEST(TileResultCache, CostsPutGetAndRemoval) {
    auto cache = TileResultCache::forSignature("results-a", 1 << 20);
    // Caches are shared by signature for the whole process, so the test starts by emptying the one
    // it was given.
    cache->clear();
    HeatmapPoints points;
    points.coordinates = {1, 2, 3, 4};
    points.weights = std::vector<float>{1, 1};
    points.weightFeatures = std::vector<const PreparedFeature*>{nullptr, nullptr};
    // A fixed 64 bytes, four coordinates of 4 bytes, two weights of 4 bytes and two pointers of 8
    // bytes make 104. The pointer part assumes a 64-bit build.
    EXPECT_EQ(points.byteSize(), 64 + 16 + 8 + 16);
    const DecodedImage image = imageOf(16, 8);
    cache->put({3, 1, 1}, {points}, image.clone(), nullptr, {"roads"}, nullptr);
    // The image costs 16 * 8 * 4 = 512 bytes, the entry itself 64 and the points 104, together
    // 680.
    EXPECT_EQ(cache->totalCost(), 16 * 8 * 4 + 64 + 104);
    EXPECT_EQ(image.handleCount(), 2);
    auto result = cache->get({3, 1, 1});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->contentKeys, std::set<std::string>{"roads"});
    EXPECT_EQ(cache->get({3, 0, 0}), nullptr);
    // A holder keeps its result's image whatever the cache drops.
    cache->put({3, 1, 1}, {}, DecodedImage(), nullptr, {}, nullptr);
    EXPECT_EQ(result->image.width(), 16);
    // The two handles are the local image and the one inside result. The cache's own entry now
    // holds an empty image.
    EXPECT_EQ(image.handleCount(), 2);
    result.reset();

    cache->put({3, 1, 1}, {}, DecodedImage(), nullptr, {}, nullptr);  // replacing disposes the old image
    EXPECT_EQ(image.handleCount(), 1);
    cache->put({3, 2, 1}, {}, image.clone(), nullptr, {}, nullptr);
    cache->removeWhere([](const TileKey& k) { return k.x == 2; });
    EXPECT_EQ(image.handleCount(), 1);
    EXPECT_EQ(cache->size(), 1u);
    cache->put({3, 2, 1}, {}, image.clone(), nullptr, {}, nullptr);
    TileResultCache::releaseSignature("results-a");
    // Releasing a signature empties the cache object itself, so a holder of the pointer sees it
    // cleared and the cloned image is freed.
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_EQ(image.handleCount(), 1);
}

TEST(TileResultCache, RegistryDropsTheOldestBeyondTwoSignatures) {
    TileResultCache::clearAll();
    // The cost of one entry without points: 16384 bytes of pixels plus 64 make 16448, so the
    // limits below can be written in tiles.
    const std::int64_t tile = 64 * 64 * 4 + 64;
    auto a = TileResultCache::forSignature("trim-a", 10 * tile);
    auto b = TileResultCache::forSignature("trim-b", 10 * tile);
    const DecodedImage image = imageOf(64, 64);
    for (int i = 0; i < 3; ++i) {
        a->put({5, i, 0}, {}, image.clone(), nullptr, {}, nullptr);
        b->put({5, i, 0}, {}, image.clone(), nullptr, {}, nullptr);
    }
    // Only two registered besides older ones from other tests: re-requesting
    // with a small budget never drops one of the two most recent.
    auto again = TileResultCache::forSignature("trim-b", 2 * tile);
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->size(), 2u);  // its own limit shrinks it
    // The two caches hold five tiles against a budget of two, yet a is untouched, because the two
    // most recent signatures are exempt from being dropped.
    EXPECT_EQ(a->size(), 3u);
    auto c = TileResultCache::forSignature("trim-c", 4 * tile);
    // a (3 tiles) + b (2 tiles) exceed the new budget of 4: a is dropped and
    // cleared, b stays as one of the two most recent.
    EXPECT_EQ(a->size(), 0u);
    EXPECT_EQ(b->size(), 2u);
    const auto names = TileResultCache::registeredSignatures();
    EXPECT_EQ(std::count(names.begin(), names.end(), "trim-a"), 0);
    EXPECT_EQ(names.back(), "trim-c");
    // The test still holds the old a, so the new cache cannot reuse its address and the pointers
    // are bound to differ.
    EXPECT_NE(TileResultCache::forSignature("trim-a", 4 * tile), a);  // a new, empty one
    TileResultCache::clearAll();
    EXPECT_EQ(b->size(), 0u);
    EXPECT_EQ(image.handleCount(), 1);
    EXPECT_EQ(c->size(), 0u);
}

TEST(TileRetention, CurrentLevelAndRetainedLabels) {
    // An empty level counts as ready. Otherwise each tile needs its first two flags set and the
    // third clear, and a single failing tile is enough to make the level not ready.
    EXPECT_TRUE(currentLevelReady({}));
    EXPECT_TRUE(currentLevelReady({{true, true, false, {3, 0, 0}}}));
    EXPECT_FALSE(currentLevelReady({{true, true, false, {3, 0, 0}}, {true, true, true, {3, 1, 0}}}));
    EXPECT_FALSE(currentLevelReady({{true, false, false, {3, 0, 0}}}));

    const TileKey retained{13, 100, 200};
    // Halving 201 and 401 gives 100 and 200, so this tile lies inside the retained one a zoom
    // level above it.
    const TileStatus loadingInside{false, false, true, {14, 201, 401}};
    const TileStatus elsewhere{false, false, true, {14, 5, 5}};
    EXPECT_TRUE(retainedSymbolsNeeded({loadingInside, elsewhere}, true, retained));
    EXPECT_FALSE(retainedSymbolsNeeded({loadingInside}, false, retained));
    // Either of the first two flags on a tile overlapping the retained one ends the need for the
    // old labels, whatever the third flag says.
    EXPECT_FALSE(retainedSymbolsNeeded({{true, false, true, {14, 201, 401}}}, true, retained));
    EXPECT_FALSE(retainedSymbolsNeeded({{false, true, false, {14, 201, 401}}}, true, retained));
    // A tile that does not overlap the retained one does not replace its labels, so they are still
    // needed.
    EXPECT_TRUE(retainedSymbolsNeeded({elsewhere}, true, retained));
    // A current tile at a shallower zoom covering the retained one.
    EXPECT_TRUE(retainedSymbolsNeeded({{false, false, true, {12, 50, 100}}}, true, retained));
    EXPECT_FALSE(retainedSymbolsNeeded({{true, false, false, {13, 100, 200}}}, true, retained));
}

}  // namespace
}  // namespace cartoweave
