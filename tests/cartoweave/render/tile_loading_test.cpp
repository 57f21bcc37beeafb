/*
 * Drives TileLoading with fake sources and a manual clock, so that answers and elapsed time come
 * exactly when a test asks for them. Layer acts as both grid host and job sink: showTile starts a
 * load, the fake stores record the requests, and the finished load comes back as a recorded job.
 * The tests follow that path through provisional draws, retries, late answers, cached results and
 * elevation neighbours. Data tiles are not display tiles: vector data is read one zoom lower,
 * within the source's zoom range.
 */
#include "cartoweave/src/render/tile_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cartoweave/render/fake_sources.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace cartoweave {
namespace {

using testing::FakeRasterSource;
using testing::FakeVectorSource;
using testing::imageOf;
using testing::preparedAt;

using namespace std::chrono_literals;

// Stands for the render queue: records the jobs and owns their images.
class Layer : public DisplayGridHost, public RenderJobSink {
public:
    // The store is registered in the constructor body, after the members are initialised, because
    // loading must exist by then.
    explicit Layer(testing::ManualEngineClock& clock) : clock(clock) { loading->stores.emplace_back("roads", roads); }
    // Recorded requests own image handles, and no real queue is there to use them up, so they are
    // given back here.
    ~Layer() override {
        for (auto& job : jobs) job.request.dispose();
    }

    void loadTile(const DisplayTilePtr& tile, std::int64_t priority) override { loading->loadTile(tile, priority); }
    void releaseTile(DisplayTile&, bool) override {}
    void labelCandidatesChanged() override {}
    void clearingTiles() override {}
    void tilesCleared() override {}

    // Taking the request by value and moving it into the list passes its images to this class,
    // which the destructor relies on.
    void enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) override {
        jobs.push_back({tile, std::move(request)});
    }
    void enqueueCachedSymbols(const DisplayTilePtr& tile, std::int64_t, std::shared_ptr<const SymbolList>,
                              bool) override {
        cachedSymbols.push_back(tile);
    }
    // The symbols are applied at once, so a test sees them on the tile without running a queue.
    void setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                        bool provisional) override {
        tile->setSymbols(std::move(symbols), nullptr, provisional);
    }
    void repaint() override { ++repaints; }

    // One tile, loaded as the grid loads its new tiles.
    DisplayTilePtr showTile(const TileKey& key) {
        // The tile bypasses the grid and goes straight to the loader with priority 7, which the
        // first test expects to find on the job. The list keeps the tile alive for as long as the
        // layer.
        auto tile = std::make_shared<DisplayTile>(key);
        tiles.push_back(tile);
        loading->loadTile(tile, 7);
        return tile;
    }

    struct Job {
        DisplayTilePtr tile;
        RasterJobRequest request;
    };
    // Members are initialised in declaration order, and loading takes the grid and the clock, so
    // it has to stay below both.
    testing::ManualEngineClock& clock;
    std::shared_ptr<FakeVectorSource> roads = std::make_shared<FakeVectorSource>(2, 14);
    DisplayGrid grid{*this, clock};
    std::shared_ptr<TileLoading> loading = std::make_shared<TileLoading>(grid, *this, clock, clock);
    std::vector<Job> jobs;
    std::vector<DisplayTilePtr> cachedSymbols;
    std::vector<DisplayTilePtr> tiles;
    int repaints = 0;
};

class TileLoadingTest : public ::testing::Test {
protected:
    // The clock is declared before the layer that refers to it, so it is built first and destroyed
    // last.
    testing::ManualEngineClock clock;
    Layer layer{clock};
};

TEST_F(TileLoadingTest, ATileWhoseSourcesAreInMemoryIsQueuedOnceFinalAndComplete) {
    layer.roads->memory[TileKey(9, 10, 20)] = preparedAt(TileKey(9, 10, 20));
    auto tile = layer.showTile(TileKey(10, 20, 40));
    // No answer was given and no time has passed, so data in memory must lead to a job within the
    // loadTile call itself.
    ASSERT_EQ(layer.jobs.size(), 1U);
    const RasterJobRequest& job = layer.jobs[0].request;
    EXPECT_FALSE(job.provisional);
    EXPECT_TRUE(job.complete);
    EXPECT_EQ(job.priority, 7);
    // Display tile 10/20/40 reads data tile 9/10/20: one zoom lower, with 20 and 40 halved.
    EXPECT_EQ(job.sources.at("roads")->key, TileKey(9, 10, 20));
    EXPECT_EQ(tile->drawnFrom, (std::set<std::string>{"roads"}));
    EXPECT_TRUE(layer.roads->requests.empty());
}

TEST_F(TileLoadingTest, AMissingTileDrawsProvisionallyFromCachedDataThenFinally) {
    struct Case {
        const char* name;
        std::vector<TileKey> cached;
        bool expectAncestor;
        std::size_t expectDescendants;
    };
    // The data tile wanted is 9/10/20. Its ancestor 7/2/5 is two zooms up, where 10 and 20 shifted
    // right by two give 2 and 5. Of its four children 10/21/41 is missing, and one child of that,
    // 11/42/82, is cached, which makes 3 + 1 = 4 descendants.
    const Case cases[] = {
        {"ancestor", {TileKey(7, 2, 5)}, true, 0},
        {"descendants, a missing child replaced by its children",
         {TileKey(10, 20, 40), TileKey(10, 21, 40), TileKey(10, 20, 41), TileKey(11, 42, 82)},
         false,
         4},
        {"nothing cached", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer fresh(clock);
        for (const TileKey& k : c.cached) fresh.roads->memory[k] = preparedAt(k);
        auto tile = fresh.showTile(TileKey(10, 20, 40));
        const bool provisional = c.expectAncestor || c.expectDescendants > 0;
        ASSERT_EQ(fresh.jobs.size(), provisional ? 1U : 0U);
        if (provisional) {
            const RasterJobRequest& job = fresh.jobs[0].request;
            EXPECT_TRUE(job.provisional);
            EXPECT_FALSE(job.complete);
            EXPECT_EQ(job.sources.contains("roads"), c.expectAncestor);
            // A source without descendants may have no entry at all, so a missing entry counts as
            // zero.
            const auto finer = job.descendantSources.find("roads");
            EXPECT_EQ(finer == job.descendantSources.end() ? 0U : finer->second.size(), c.expectDescendants);
        }
        // A provisional draw does not replace the real load: the exact tile is requested once in
        // each case, even with nothing cached.
        ASSERT_EQ(fresh.roads->requests.size(), 1U);
        EXPECT_EQ(fresh.roads->requests[0].key, TileKey(9, 10, 20));
        fresh.roads->answer(TileKey(9, 10, 20), true);
        ASSERT_FALSE(fresh.jobs.empty());
        // The last job is checked because the cases with cached data already queued a provisional
        // one, while the uncached case gets its first job here.
        EXPECT_FALSE(fresh.jobs.back().request.provisional);
        EXPECT_TRUE(fresh.jobs.back().request.complete);
    }
}

TEST_F(TileLoadingTest, FailedLoadsRetryEvery16SecondsAtMostFourTimesWithoutProgress) {
    auto tile = layer.showTile(TileKey(10, 20, 40));
    layer.roads->answer(TileKey(9, 10, 20), false);
    // The first attempt draws what it has (nothing), incomplete.
    ASSERT_EQ(layer.jobs.size(), 1U);
    EXPECT_FALSE(layer.jobs[0].request.complete);
    EXPECT_EQ(tile->drawnFrom, std::set<std::string>{});

    // The first load made one request, so before retry n there are n requests and after it n + 1.
    // Advancing by 15 s and then 1 s pins the delay from both sides.
    for (int retry = 1; retry <= 4; ++retry) {
        clock.advance(15s);
        EXPECT_EQ(layer.roads->requests.size(), static_cast<std::size_t>(retry)) << "not before 16 s";
        clock.advance(1s);
        ASSERT_EQ(layer.roads->requests.size(), static_cast<std::size_t>(retry + 1));
        layer.roads->answer(TileKey(9, 10, 20), false);
    }
    // A minute would fit three more intervals of 16 s, so a fifth retry would show up. One load
    // and four retries make five requests.
    clock.advance(60s);
    EXPECT_EQ(layer.roads->requests.size(), 5U);
    // Nothing new came, so nothing more was queued.
    EXPECT_EQ(layer.jobs.size(), 1U);
    EXPECT_EQ(tile->retries, 4);

    // A refresh that brings the data queues it and resets the count.
    tile->drawnFrom.reset();
    // A refresh raises the generation, which makes answers to earlier loads stale, and it clears
    // drawnFrom so that the tile counts as not yet drawn.
    ++tile->generation;
    layer.loading->loadTile(tile, 7);
    layer.roads->answer(TileKey(9, 10, 20), true);
    EXPECT_EQ(layer.jobs.size(), 2U);
    EXPECT_TRUE(layer.jobs.back().request.complete);
    EXPECT_EQ(tile->retries, 0);
}

TEST_F(TileLoadingTest, ZoomRangesOfASourceDecideItsDataKey) {
    // Below the minimum zoom: skipped, not incomplete, so no retry.
    auto shallow = layer.showTile(TileKey(1, 1, 1));
    ASSERT_EQ(layer.jobs.size(), 1U);
    EXPECT_TRUE(layer.jobs[0].request.complete);
    EXPECT_TRUE(layer.roads->requests.empty());
    // Twenty seconds is past the 16 s retry delay, so a skipped source wrongly treated as failed
    // would have sent a request by now.
    clock.advance(20s);
    EXPECT_TRUE(layer.roads->requests.empty());

    // Beyond the maximum zoom every display tile shares the deepest data tile.
    layer.showTile(TileKey(17, 1000, 1000));
    layer.showTile(TileKey(17, 1001, 1001));
    // From zoom 17 to 14 the coordinates shift right by three, so 1000 and 1001 both become 125.
    // The loader does not merge the two loads: each display tile asks the store itself.
    ASSERT_EQ(layer.roads->requests.size(), 2U);
    EXPECT_EQ(layer.roads->requests[0].key, TileKey(14, 125, 125));
    EXPECT_EQ(layer.roads->requests[1].key, TileKey(14, 125, 125));
}

TEST_F(TileLoadingTest, ResultsThatArriveTooLateAreDroppedAndTheirImagesGivenBack) {
    struct Case {
        const char* name;
        std::function<void(Layer&, DisplayTile&)> interrupt;
    };
    // Each case makes the load stale in a different way after it has started: through the tile's
    // own state, its generation, the generation of the stores, or the loader as a whole.
    const Case cases[] = {
        {"tile disposed", [](Layer&, DisplayTile& t) { t.dispose(); }},
        {"tile refreshed", [](Layer&, DisplayTile& t) { ++t.generation; }},
        {"stores rebuilt", [](Layer& l, DisplayTile&) { l.loading->newStoresGeneration(); }},
        {"layer detached", [](Layer& l, DisplayTile&) { l.loading->detach(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer fresh(clock);
        auto relief = std::make_shared<FakeRasterSource>();
        fresh.loading->rasterStores.emplace_back("relief", relief);
        auto tile = fresh.showTile(TileKey(10, 20, 40));
        c.interrupt(fresh, *tile);
        DecodedImage image = imageOf(4);
        ASSERT_EQ(relief->requests.size(), 1U);
        // The loader gets a clone, so the local image remains as a handle for counting. The raster
        // key equals the display key, unlike the vector key one zoom lower.
        relief->requests[0].answer.setValue(RasterTile{TileKey(10, 20, 40), image.clone()});
        // Both sources are answered, so without the interruption the load would finish and queue a
        // job. That makes the empty job list meaningful.
        fresh.roads->answer(TileKey(9, 10, 20), true);
        EXPECT_TRUE(fresh.jobs.empty());
        relief->requests.clear();  // the request's own copy of its result
        // The request list has to be cleared first, because its stored answer holds a handle too.
        // One remaining handle is the test's own; a second would be a leaked late image.
        EXPECT_EQ(image.handleCount(), 1) << "the late image was not disposed";
        clock.advance(20s);
        EXPECT_EQ(fresh.roads->requests.size(), 1U);
    }
}

TEST_F(TileLoadingTest, ALoaderDestroyedWithLoadsInFlightIgnoresTheirResults) {
    auto tile = layer.showTile(TileKey(10, 20, 40));
    std::vector<FakeVectorSource::Request> open = layer.roads->requests;
    // This drops the layer's reference while answers are pending, so their callbacks must cope
    // with a loader that is gone. Nothing may be shown through this layer afterwards, since
    // showTile dereferences the pointer.
    layer.loading.reset();
    for (auto& r : open) r.answer.setValue(preparedAt(r.key));
    EXPECT_TRUE(layer.jobs.empty());
}

TEST_F(TileLoadingTest, AbsentRasterTilesDoNotMakeALoadIncomplete) {
    auto relief = std::make_shared<FakeRasterSource>();
    relief->absent.insert(TileKey(10, 20, 40));
    layer.loading->rasterStores.emplace_back("relief", relief);
    layer.roads->memory[TileKey(9, 10, 20)] = preparedAt(TileKey(9, 10, 20));
    auto tile = layer.showTile(TileKey(10, 20, 40));
    ASSERT_EQ(relief->requests.size(), 1U);
    // An empty answer can mean absent or failed. The key is listed in the store's absent set, so
    // the load counts as complete here; in the hill shade test an unlisted key gives the opposite
    // result.
    relief->requests[0].answer.setValue(std::nullopt);
    ASSERT_EQ(layer.jobs.size(), 2U);
    EXPECT_TRUE(layer.jobs.back().request.complete);
    // An absent tile contributes nothing, so relief must not appear among the sources drawn from.
    EXPECT_EQ(tile->drawnFrom, (std::set<std::string>{"roads"}));
}

TEST_F(TileLoadingTest, CachedResultsAreReusedAndTheirRevalidationsBounded) {
    auto result = std::make_shared<TileResult>();
    result->image = imageOf(4);
    result->contentKeys = {"roads"};
    layer.loading->cachedResult = [&](const TileKey&) { return result; };

    std::vector<DisplayTilePtr> shown;
    shown.reserve(40);
    // Stepping x by two gives every display tile its own data tile: 100, 102 and 104 halve to 50,
    // 51 and 52. With 40 different tiles there are more revalidations than may run at once.
    for (int i = 0; i < 40; ++i) shown.push_back(layer.showTile(TileKey(12, 100 + 2 * i, 200)));
    EXPECT_TRUE(layer.jobs.empty());
    EXPECT_EQ(shown[0]->state, TileState::ready);
    // The tile may hold its own handle to the cached image, so the pixels are compared rather than
    // the handles.
    EXPECT_TRUE(shown[0]->image.samePixels(result->image));
    EXPECT_EQ(shown[0]->drawnFrom, result->contentKeys);
    // The sources map exists as soon as the result is adopted, before any data has arrived; the
    // store's answer fills it at the end of this test.
    ASSERT_TRUE(shown[0]->sources);
    // Adoption asks the store far behind every display tile.
    EXPECT_EQ(layer.roads->requests[0].priority, TileLoading::kAdoptPriority);

    EXPECT_EQ(layer.roads->revalidations.size(), TileLoading::kMaxRevalidationsInFlight);
    EXPECT_EQ(layer.loading->revalidationsInFlight(), TileLoading::kMaxRevalidationsInFlight);
    // Finishing one revalidation must start exactly one that was waiting, so the total grows by
    // one while the number in flight stays capped.
    layer.roads->revalidations[0].done.setDone();
    EXPECT_EQ(layer.roads->revalidations.size(), TileLoading::kMaxRevalidationsInFlight + 1);

    // Adoption fills the tile's map when the store answers.
    layer.roads->answer(layer.roads->requests[0].key, true);
    EXPECT_TRUE(shown[0]->sources->contains("roads"));
}

TEST(DemNeighbourKeysTest, FollowTheEdgesTheDisplayTileTouches) {
    struct Case {
        const char* name;
        TileKey display;
        TileKey data;
        std::vector<TileKey> expected;
    };
    // A neighbour matters only where the display tile touches that edge of the data tile. Tile
    // 4/8/8 is the top-left child of 3/4/4, so it needs the tiles above, to the left and at that
    // corner. Tile 5/17/17 sits in column 1 and row 1 of the four by four grandchildren and
    // touches no edge. At x 0 the column to the left wraps to 7, but there is no row above y 0.
    const Case cases[] = {
        {"same zoom: all eight",
         TileKey(3, 4, 4),
         TileKey(3, 4, 4),
         {{3, 3, 3}, {3, 4, 3}, {3, 5, 3}, {3, 3, 4}, {3, 5, 4}, {3, 3, 5}, {3, 4, 5}, {3, 5, 5}}},
        {"top row stops at the pole, columns wrap",
         TileKey(3, 0, 0),
         TileKey(3, 0, 0),
         {{3, 7, 0}, {3, 1, 0}, {3, 7, 1}, {3, 0, 1}, {3, 1, 1}}},
        {"coarser data: the top-left child touches two edges",
         TileKey(4, 8, 8),
         TileKey(3, 4, 4),
         {{3, 4, 3}, {3, 3, 3}, {3, 3, 4}}},
        {"coarser data: an inner grandchild touches none", TileKey(5, 17, 17), TileKey(3, 4, 4), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = TileLoading::demNeighbourKeys(c.display, c.data);
        auto expected = c.expected;
        // Both lists are sorted the same way, so the order in which the keys are returned is not
        // part of what is checked.
        auto order = [](const TileKey& a, const TileKey& b) {
            return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
        };
        std::sort(keys.begin(), keys.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(keys, expected);
    }
}

TEST_F(TileLoadingTest, HillShadedTilesBringTheirElevationNeighbours) {
    auto dem = std::make_shared<FakeRasterSource>();
    dem->dem = true;
    layer.loading->rasterStores.emplace_back("relief", dem);
    layer.loading->hillshadeZooms["relief"] = {{0, 24}};
    layer.roads->memory[TileKey(9, 10, 20)] = preparedAt(TileKey(9, 10, 20));
    const TileKey display(10, 20, 40);
    dem->memory[display] = imageOf(2);
    const auto neighbours = TileLoading::demNeighbourKeys(display, display);
    // Of the eight neighbours, the first five are in memory, the sixth is known to be absent, and
    // the last two have to be requested.
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
        if (i < 5) dem->memory[neighbours[i]] = imageOf(2);
    }
    dem->absent.insert(neighbours[5]);

    auto tile = layer.showTile(display);
    // Two neighbours are requested; the one known absent is not.
    ASSERT_EQ(dem->requests.size(), 2U);
    dem->requests[0].answer.setValue(RasterTile{dem->requests[0].key, imageOf(2)});
    // This key is not in the absent set, so the empty answer counts as a failure.
    dem->requests[1].answer.setValue(std::nullopt);
    ASSERT_EQ(layer.jobs.size(), 1U);
    const RasterJobRequest& job = layer.jobs[0].request;
    // Five neighbours from memory and the one that was answered make six; the absent one and the
    // failed one are left out.
    EXPECT_EQ(job.neighbourRasters.at("relief").size(), 6U);
    EXPECT_FALSE(job.complete) << "a neighbour that failed makes the load incomplete";
    EXPECT_TRUE(tile->drawnFrom->contains("raster:relief"));
    EXPECT_TRUE(tile->drawnFrom->contains("raster:relief:" + neighbours[0].toString()));
    // The entries are roads, the elevation tile itself and one for each of the six neighbours,
    // eight in all. Naming the neighbours one by one lets a later load tell that a new one has
    // arrived.
    EXPECT_EQ(tile->drawnFrom->size(), 1U + 1U + 6U);
}

TEST_F(TileLoadingTest, ElevationIsNotLoadedWhereNoHillShadeLayerDraws) {
    auto dem = std::make_shared<FakeRasterSource>();
    dem->dem = true;
    layer.loading->rasterStores.emplace_back("relief", dem);
    // The display zoom of 10 lies outside this range, so the elevation source is skipped. Skipping
    // must not count as missing data, or the job would be incomplete.
    layer.loading->hillshadeZooms["relief"] = {{0, 8}};
    layer.roads->memory[TileKey(9, 10, 20)] = preparedAt(TileKey(9, 10, 20));
    layer.showTile(TileKey(10, 20, 40));
    EXPECT_TRUE(dem->requests.empty());
    ASSERT_EQ(layer.jobs.size(), 1U);
    EXPECT_TRUE(layer.jobs[0].request.complete);
}

}  // namespace
}  // namespace cartoweave
