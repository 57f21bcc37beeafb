/*
 * Drives the display grid with made-up cameras and a host that merely records what it is asked to
 * do, so no tile is really loaded. A test calls update() with a camera, plays the loader by
 * setting images on the tiles itself, then changes the camera and looks at which tiles are
 * current, retained or disposed. Time moves only when a test advances the manual clock. The last
 * tests take a single tile without a grid and check its state, fading and disposal.
 */
#include "cartoweave/src/render/display_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/cartoweave/render/fake_sources.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace cartoweave {
namespace {

using namespace std::chrono_literals;

using testing::imageOf;

// Symbols stay opaque to the grid (the label code lays them out): a non-null
// handle that is never read stands for a tile's labels.
std::shared_ptr<const SymbolList> someSymbols() {
    // The shared pointer is built around an empty owner: it compares as non-null but owns nothing
    // and deletes nothing. The static variable merely lends an address that stays valid.
    static const int anchor = 0;
    return {std::shared_ptr<const void>(), reinterpret_cast<const SymbolList*>(&anchor)};
}

struct RecordingHost final : DisplayGridHost {
    struct Load {
        DisplayTilePtr tile;
        std::int64_t priority;
    };
    // Holds shared pointers, so tiles stay inspectable after the grid lets go of them. The list
    // grows over a whole test, which is why tests compare its size before and after an update.
    std::vector<Load> loads;
    std::vector<std::string> events;

    void loadTile(const DisplayTilePtr& tile, std::int64_t priority) override { loads.push_back({tile, priority}); }
    void releaseTile(DisplayTile& tile, bool parkLabels) override {
        // The prefix records the flag, so that a test can tell a release that parks labels from a
        // plain removal.
        events.push_back((parkLabels ? "drop " : "remove ") + tile.key.toString());
    }
    void labelCandidatesChanged() override { events.emplace_back("labels"); }
    void clearingTiles() override { events.emplace_back("clearing"); }
    void tilesCleared() override { events.emplace_back("cleared"); }
};

ViewCamera cameraAt(double zoom, double lat = 48.0, double lon = 11.0, double width = 800, double height = 600) {
    return ViewCamera{GridCamera{zoom, lat, lon, width, height}, 0};
}

void finish(DisplayTile& tile, testing::ManualEngineClock& clock) {
    // A final image without a fade and with no symbols pending, which makes the tile ready.
    tile.setImage(false, imageOf(4), false, false, clock.now());
}

class DisplayGridTest : public ::testing::Test {
protected:
    testing::ManualEngineClock clock;
    RecordingHost host;
    // Given both the host and the clock, and declared last so that it is built after them and
    // destroyed before them.
    DisplayGrid grid{host, clock};
};

TEST_F(DisplayGridTest, CreatesTheRangeNearestFirstAndKeepsItWhileTheLayoutHolds) {
    const ViewCamera camera = cameraAt(10.3);
    grid.update(camera);
    // The expected keys and priorities come from a layout computed separately for the same camera.
    // Comparing index by index checks the order of the load calls, not just their set.
    const GridLayout layout = GridLayout::forCamera(camera.grid);
    const auto keys = layout.keysByDistance();
    ASSERT_EQ(host.loads.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(host.loads[i].tile->key, keys[i]);
        EXPECT_EQ(host.loads[i].priority, layout.priorityOf(keys[i]));
        EXPECT_EQ(host.loads[i].tile->state, TileState::loading);
    }
    EXPECT_TRUE(std::is_sorted(host.loads.begin(), host.loads.end(),
                               [](const auto& a, const auto& b) { return a.priority < b.priority; }));

    // Rotating and nudging the camera within the same range recreates nothing.
    ViewCamera turned = camera;
    turned.rotationDegrees = 30;
    turned.grid.longitude += 1e-6;
    grid.update(turned);
    EXPECT_EQ(host.loads.size(), keys.size());
}

TEST_F(DisplayGridTest, PanningRemovesTilesThatLeftAndLoadsOnlyTheNewOnes) {
    grid.update(cameraAt(10.0, 48.0, 11.0));
    const std::size_t first = host.loads.size();
    // Holding the pointer keeps the tile alive, so isDisposed() can still be asked if the grid
    // drops it. Whether this first tile leaves depends on the layout, hence the condition further
    // down.
    const DisplayTilePtr leaving = grid.tiles().begin()->second;
    // A column at zoom 10 is 360 / 1024, about 0.35 degrees wide, so one degree moves the view by
    // nearly three columns.
    grid.update(cameraAt(10.0, 48.0, 12.0));
    const GridLayout layout = GridLayout::forCamera(cameraAt(10.0, 48.0, 12.0).grid);
    for (const auto& [key, tile] : grid.tiles()) {
        EXPECT_GE(key.x, layout.minColumn);
        EXPECT_LE(key.x, layout.maxColumn);
    }
    EXPECT_EQ(grid.tiles().size(), layout.keysByDistance().size());
    // Fewer loads than tiles means that some tiles were carried over from the first view.
    EXPECT_LT(host.loads.size() - first, grid.tiles().size());
    if (!grid.tiles().contains(leaving->key)) {
        EXPECT_TRUE(leaving->isDisposed());
        EXPECT_NE(std::find(host.events.begin(), host.events.end(), "remove " + leaving->key.toString()),
                  host.events.end());
    }
    // Tiles are retained for a change of level; a pan within one level leaves none behind.
    EXPECT_TRUE(grid.retained().empty());
}

TEST_F(DisplayGridTest, ZoomingInRetainsTheOldLevelUntilTheNewOneIsReady) {
    grid.update(cameraAt(10.5));
    // Without images the old tiles would be dropped at the zoom change, leaving nothing to retain.
    for (const auto& [key, tile] : grid.tiles()) finish(*tile, clock);
    const std::size_t oldCount = grid.tiles().size();

    grid.update(cameraAt(11.5));
    EXPECT_EQ(grid.gridZoom(), 11);
    for (const auto& [key, tile] : grid.tiles()) EXPECT_EQ(key.z, 11);
    EXPECT_FALSE(grid.currentLevelReady());

    // The old level's margin lies outside the deeper view and goes at once;
    // the rest waits for the new level.
    const std::size_t stillRetained = grid.retained().size();
    EXPECT_GT(stillRetained, 0U);
    EXPECT_LT(stillRetained, oldCount);
    // Updating again with the same camera must not drop more: what is left covers ground that is
    // still in view.
    grid.update(cameraAt(11.5));
    EXPECT_EQ(grid.retained().size(), stillRetained);

    std::vector<DisplayTilePtr> retained;
    for (const auto& [key, tile] : grid.retained()) retained.push_back(tile);
    auto it = grid.tiles().begin();
    // Stops one short and leaves `it` at the last tile. With a single tile unfinished the level is
    // not ready, and the release call must keep everything.
    for (std::size_t i = 0; i + 1 < grid.tiles().size(); ++i, ++it) finish(*it->second, clock);
    grid.releaseRetainedIfReady();
    EXPECT_EQ(grid.retained().size(), stillRetained);
    finish(*it->second, clock);
    grid.releaseRetainedIfReady();
    EXPECT_TRUE(grid.retained().empty());
    for (const auto& tile : retained) EXPECT_TRUE(tile->isDisposed());
}

TEST_F(DisplayGridTest, RetainedTilesWithoutAnImageAreDroppedAtOnce) {
    grid.update(cameraAt(10.5));
    grid.update(cameraAt(11.5));
    EXPECT_TRUE(grid.retained().empty());
}

TEST_F(DisplayGridTest, ZoomingBackReplacesRetainedTilesOnlyAtTheNextZoomChange) {
    grid.update(cameraAt(10.5));
    for (const auto& [key, tile] : grid.tiles()) finish(*tile, clock);
    // Loads start with the nearest tile, so the first one lies near the view's centre and still
    // overlaps the deeper view.
    const TileKey centre = host.loads.front().tile->key;
    const DisplayTilePtr firstAt10 = grid.tiles().at(centre);

    grid.update(cameraAt(11.5));
    ASSERT_TRUE(grid.retained().contains(centre));
    grid.update(cameraAt(10.5));
    ASSERT_TRUE(grid.tiles().contains(centre));
    const DisplayTilePtr secondAt10 = grid.tiles().at(centre);
    // Two tiles now share one key, the new one in tiles() and the old one in retained(). So
    // isRetainedTile has to go by the tile itself and not by its key.
    EXPECT_NE(secondAt10, firstAt10);
    EXPECT_EQ(grid.retained().at(centre), firstAt10);
    EXPECT_TRUE(grid.isRetainedTile(*firstAt10));
    EXPECT_FALSE(grid.isRetainedTile(*secondAt10));
    EXPECT_FALSE(firstAt10->isDisposed());

    // The new tile needs an image of its own, or the next zoom change would drop it instead of
    // letting it take the older one's place.
    finish(*secondAt10, clock);
    grid.update(cameraAt(11.5));
    EXPECT_TRUE(firstAt10->isDisposed());
    EXPECT_EQ(grid.retained().at(centre), secondAt10);
}

TEST_F(DisplayGridTest, RowsStopAtThePolesAndColumnsRunPastTheAntimeridian) {
    // Zoom 2 has rows and columns 0 to 3. Latitude 84 puts the view against the top edge, where
    // rows must stop at 0; longitude 179.9 puts it against the east edge, where columns continue
    // as 4 and up.
    grid.update(cameraAt(2.2, 84.0, 179.9, 1200, 600));
    bool pastEast = false;
    for (const auto& [key, tile] : grid.tiles()) {
        EXPECT_GE(key.y, 0);
        EXPECT_LE(key.y, 3);
        pastEast = pastEast || key.x > 3;
    }
    EXPECT_TRUE(pastEast);
}

TEST_F(DisplayGridTest, CoverageByRetainedTilesFollowsAncestryBothWays) {
    grid.update(cameraAt(10.5));
    for (const auto& [key, tile] : grid.tiles()) finish(*tile, clock);
    const TileKey parent = host.loads.front().tile->key;
    grid.update(cameraAt(11.5));
    EXPECT_TRUE(grid.coveredByRetained(parent));
    // A child has twice its parent's column and row, plus 0 or 1; halving goes back up. With
    // parent.x 543, the child tested has column 1087 and the ancestor 271. The last key, 50
    // columns away on the same level, is related to no retained tile.
    EXPECT_TRUE(grid.coveredByRetained(TileKey(11, parent.x * 2 + 1, parent.y * 2)));
    EXPECT_TRUE(grid.coveredByRetained(TileKey(9, parent.x / 2, parent.y / 2)));
    EXPECT_FALSE(grid.coveredByRetained(TileKey(10, parent.x + 50, parent.y)));
}

TEST_F(DisplayGridTest, RetainedSymbolsStayWhileTheTileOverTheirGroundLoadsWithoutLabels) {
    grid.update(cameraAt(10.5));
    auto symbols = someSymbols();
    for (const auto& [key, tile] : grid.tiles()) {
        finish(*tile, clock);
        tile->setSymbols(symbols, nullptr, false);
    }
    const TileKey parent = host.loads.front().tile->key;
    grid.update(cameraAt(11.5));
    // The new tiles have no labels yet, so the old tile's symbols still stand for that ground.
    EXPECT_TRUE(grid.retainedKeysWithSymbols().contains(parent));
    for (const auto& [key, tile] : grid.tiles()) {
        finish(*tile, clock);
        tile->setSymbols(symbols, nullptr, false);
    }
    // No grid call comes between the two questions, so the answer has to follow the tiles' state
    // as it is now.
    EXPECT_FALSE(grid.retainedKeysWithSymbols().contains(parent));
}

TEST_F(DisplayGridTest, ClearingDisposesEveryTileBetweenTheHostsHooks) {
    grid.update(cameraAt(10.5));
    for (const auto& [key, tile] : grid.tiles()) finish(*tile, clock);
    grid.update(cameraAt(11.5));
    std::vector<DisplayTilePtr> all;
    for (const auto& [k, t] : grid.tiles()) all.push_back(t);
    for (const auto& [k, t] : grid.retained()) all.push_back(t);
    // The updates above may have recorded events too; only those of clear() are to be compared.
    host.events.clear();

    grid.clear();
    // The exact list also shows that clear() does not report its tiles one by one through
    // releaseTile.
    EXPECT_EQ(host.events, (std::vector<std::string>{"clearing", "labels", "cleared"}));
    for (const auto& tile : all) EXPECT_TRUE(tile->isDisposed());
    EXPECT_FALSE(grid.layout().has_value());
    EXPECT_FALSE(grid.gridZoom().has_value());
    const std::size_t loads = host.loads.size();
    // The same camera as before: it loads again because clearing forgot the layout, which would
    // otherwise still hold.
    grid.update(cameraAt(11.5));
    EXPECT_GT(host.loads.size(), loads);
}

TEST(DisplayGridLimits, AContinuousZoomKeepsRetainedTilesWithinTheCaps) {
    testing::ManualEngineClock clock;
    RecordingHost host, unboundedHost;
    constexpr std::int64_t kImageBytes = 16 * 16 * 4;
    // Ten tiles or the bytes of eight 16 × 16 images. With images of 1024 bytes each, the byte
    // limit of 8192 is reached first.
    DisplayGrid grid(host, clock, Duration::zero(), RetentionLimits{10, 8 * kImageBytes});
    // A control with limits too large to matter. That it ends with more than 10 retained tiles
    // shows that the limits, and not the camera path, keep the other grid small.
    DisplayGrid unbounded(unboundedHost, clock, Duration::zero(), RetentionLimits{100000, 1LL << 40});
    // Tiles only ever get a provisional image, so no level becomes ready.
    auto zoomTo = [&](DisplayGrid& g, double zoom) {
        g.update(cameraAt(zoom, 48.0, 11.0, 1600, 1200));
        for (const auto& [key, tile] : g.tiles()) {
            // The third argument marks the image as provisional. The tile then has something to
            // show and can be retained, but stays in the loading state.
            if (!tile->image) tile->setImage(false, imageOf(16), true, false, clock.now());
        }
    };
    // Steps of 0.5 are exact in binary, so the loop ends at 12.5. The last level is then 12 and
    // the one just left is 11, as checked at the end.
    for (double zoom = 8.5; zoom < 13; zoom += 0.5) {
        zoomTo(grid, zoom);
        zoomTo(unbounded, zoom);
        std::int64_t bytes = 0;
        for (const auto& [key, tile] : grid.retained()) bytes += tile->imageBytes();
        EXPECT_LE(grid.retained().size(), 10U);
        EXPECT_LE(bytes, 8 * kImageBytes);
    }
    ASSERT_GT(unbounded.retained().size(), 10U);
    // What stays is the level just left.
    ASSERT_FALSE(grid.retained().empty());
    for (const auto& [key, tile] : grid.retained()) EXPECT_EQ(key.z, 11);
}

TEST(DisplayTileTest, SetImageSettlesTheState) {
    testing::ManualEngineClock clock;
    struct Case {
        bool provisional;
        bool withImage;
        bool symbolsPending;
        bool withSymbols;
        TileState expected;
    };
    // A provisional image keeps a tile loading even when it has symbols. After a final render an
    // image or symbols make it ready; with neither, it is loading while symbols are pending and
    // empty otherwise.
    const Case cases[] = {
        {true, true, false, false, TileState::loading},  {false, true, false, false, TileState::ready},
        {false, false, true, false, TileState::loading}, {false, false, false, false, TileState::empty},
        {false, false, false, true, TileState::ready},   {true, false, false, true, TileState::loading},
    };
    for (const Case& c : cases) {
        DisplayTile tile(TileKey(3, 1, 1));
        // Symbols go in first because setImage is the call that settles the state from what the
        // tile holds.
        if (c.withSymbols) tile.setSymbols(someSymbols(), nullptr, false);
        tile.setImage(false, c.withImage ? imageOf(2) : DecodedImage(), c.provisional, c.symbolsPending, clock.now());
        EXPECT_EQ(tile.state, c.expected) << toString(c.expected);
    }
    EXPECT_EQ(toString(TileState::empty), "_TileState.empty");
}

TEST(DisplayTileTest, AFadeKeepsTheOldImageOnlyForAFinalRenderOverAnImage) {
    testing::ManualEngineClock clock;
    DisplayTile tile(TileKey(3, 1, 1));
    DecodedImage first = imageOf(2);
    // A fade is asked for, but there is no earlier image to fade from. The clone leaves this test
    // with a handle of its own, so the counts below can show when the tile has let go.
    tile.setImage(true, first.clone(), false, false, clock.now());
    EXPECT_TRUE(tile.previousImage.isNull());
    DecodedImage second = imageOf(2);
    tile.setImage(true, second.clone(), false, false, clock.now());
    EXPECT_TRUE(tile.previousImage.samePixels(first));
    EXPECT_EQ(tile.fadeProgress(clock.now(), 200ms), 0.0);
    clock.advance(100ms);
    EXPECT_DOUBLE_EQ(tile.fadeProgress(clock.now(), 200ms), 0.5);
    // A fade of zero length counts as finished, where elapsed time over duration would divide zero
    // by zero.
    EXPECT_EQ(tile.fadeProgress(clock.now(), Duration::zero()), 1.0);

    // A provisional render drops the fading image and replaces the current one. Both handle counts
    // fall to 1, the test's own, so the tile keeps neither alive.
    tile.setImage(true, imageOf(2), true, false, clock.now());
    EXPECT_TRUE(tile.previousImage.isNull());
    EXPECT_EQ(first.handleCount(), 1);
    EXPECT_EQ(second.handleCount(), 1);
}

TEST(DisplayTileTest, DisposalCancelsTheTokenAndThePendingRetry) {
    testing::ManualEngineClock clock;
    DisplayTile tile(TileKey(3, 1, 1));
    int runs = 0;
    tile.scheduleRetry(clock, 16s, [&] { ++runs; });
    // The second call replaces the first, so one run follows and not two.
    tile.scheduleRetry(clock, 16s, [&] { ++runs; });
    clock.advance(16s);
    EXPECT_EQ(runs, 1);
    tile.scheduleRetry(clock, 16s, [&] { ++runs; });
    DecodedImage image = imageOf(2);
    tile.setImage(false, image.clone(), false, false, clock.now());
    tile.dispose();
    // Well past the 16 seconds of the third retry, which would have run by now had dispose() not
    // cancelled it.
    clock.advance(20s);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(tile.cancel->isCancelled());
    EXPECT_EQ(image.handleCount(), 1);
    EXPECT_EQ(tile.labelIds, DisplayTile::noIds());
}

}  // namespace
}  // namespace cartoweave
