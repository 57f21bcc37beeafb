/*
 * Drives a render pump frame by frame on hand-moved clocks, with fakes for the painter, the
 * symbols and the stores, and checks which queued jobs run, in what order and what they leave on
 * the display tiles. Tests either enqueue requests for single tiles by hand or let the layer's
 * build queue the work for its grid. Then frames.frame() runs one frame, while runFrames carries
 * the queue on over several. The fakes have set costs, so running out of budget can be predicted
 * to the layer. The result cache and the suspension state are shared by the whole process and are
 * reset before each test.
 */
#include "cartoweave/src/render/render_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/grid/tile_result_cache.h"
#include "tests/cartoweave/render/pump_fixture.h"

namespace cartoweave {
namespace {

using namespace std::chrono_literals;
using testing::FakeStores;
using testing::FakeSymbols;
using testing::FlatTilePainter;
using testing::PumpedLayer;
using testing::runFrames;

// The pumped layers are built over these members. They are locals of the test bodies, so they are
// destroyed before the clocks, fakes and stores they work with.
class RenderPumpTest : public ::testing::Test {
protected:
    // Without the two resets a test could start suspended after one that paused the app, or find
    // its tiles in the result cache and never call the painter. The fakes are given the same frame
    // clock that drives the pump.
    void SetUp() override {
        VectorTileLayerState::resetSuspensionForTests();
        TileResultCache::clearAll();
        painter.frames = &frames;
        symbols.frames = &frames;
    }

    // Without arguments the theme has three fill layers, and the tests count on that: one tile
    // costs three recorded layers. Two calls with equal layers build separate Theme objects that
    // still share one result cache signature.
    VectorTileLayer config(std::vector<std::shared_ptr<const ThemeLayer>> layers = {}) {
        if (layers.empty()) {
            layers = {testing::fillLayer("water", {0, 0, 1, 1}), testing::fillLayer("land", {0, 1, 0, 1}),
                      testing::fillLayer("parks", {1, 0, 0, 1})};
        }
        VectorTileLayer c;
        c.theme = std::make_shared<Theme>("t", std::move(layers));
        // The source name must agree with the one used in request() and in stores.memory, as jobs
        // find their data by it.
        c.tileProviders = std::make_shared<TileProviders>(
            std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
                {"base", std::make_shared<testing::NoProvider>("https://tiles/{z}/{x}/{y}")}},
            std::vector<std::pair<std::string, PromoteId>>{});
        c.controller = controller;
        return c;
    }

    // The layer is already inserted when it is returned. Layers made in one test share the
    // painter, the symbols and the stores, so the counters of those fakes add up over all of them.
    // Symbols are connected only on request.
    std::unique_ptr<PumpedLayer> make(VectorTileLayer c, bool withSymbols = false) {
        auto made = std::make_unique<PumpedLayer>(clock, frames, painter, stores, std::move(c),
                                                  withSymbols ? &symbols : nullptr);
        made->layer.insert(std::nullopt);
        return made;
    }

    // A tile of the layer's grid zoom outside the grid, driven by hand.
    static DisplayTilePtr tileAt(std::int64_t x) { return std::make_shared<DisplayTile>(TileKey(10, x, 300)); }

    // By default this is a final, complete job with one source tile. A lower priority value runs
    // earlier. Without sources a tile has nothing to take labels from, so no symbols job follows.
    static RasterJobRequest request(std::int64_t priority, bool provisional = false, bool complete = true,
                                    bool withSources = true) {
        RasterJobRequest r;
        if (withSources) r.sources["base"] = testing::preparedAt(TileKey(9, 0, 0));
        r.priority = priority;
        r.provisional = provisional;
        r.complete = complete;
        return r;
    }

    // The data tiles (one zoom above the display tiles) around cameraAt(10.5).
    void fillDataAroundTheCamera() {
        stores.memory["base"] = {};
        // The ranges include (271, 177), the data tile under the centre of cameraAt(10.5), which a
        // later test looks up.
        for (std::int64_t x = 260; x < 285; ++x) {
            for (std::int64_t y = 170; y < 186; ++y) {
                stores.memory["base"].push_back({TileKey(9, x, y), testing::preparedAt({9, x, y})});
            }
        }
    }

    testing::ManualEngineClock clock;
    ManualFrameClock frames;
    FlatTilePainter painter;
    FakeSymbols symbols;
    FakeStores stores;
    std::shared_ptr<VectorTileLayerController> controller = std::make_shared<VectorTileLayerController>();
};

TEST_F(RenderPumpTest, BudgetIsTwelveMillisecondsWhenStillAndFourWhileMoving) {
    auto l = make(config());
    EXPECT_EQ(l->pump.budget(), 12ms) << "no camera change yet";
    l->layer.cameraMoved();
    EXPECT_EQ(l->pump.budget(), 4ms);
    // The short budget lasts 150 ms from the last camera move: at 149 ms it still holds, and at
    // exactly 150 ms the long one is back.
    clock.advance(149ms);
    EXPECT_EQ(l->pump.budget(), 4ms);
    clock.advance(1ms);
    EXPECT_EQ(l->pump.budget(), 12ms);
}

TEST_F(RenderPumpTest, RasterJobsRunWithinTheBudgetAndResumeBetweenStyleLayers) {
    auto l = make(config());
    painter.costPerLayer = 5ms;  // three layers: 15 ms, more than the still budget
    const auto tile = tileAt(1);
    l->pump.enqueueRaster(tile, request(0));
    ASSERT_TRUE(l->pump.tickerRunning());

    frames.frame();
    // 5 ms, 10 ms: still under 12 ms; 15 ms: over, stop between layers.
    EXPECT_EQ(painter.layersRecorded, 3);
    // Time is checked between layers, so the third one starts at 10 ms and may overrun. As it was
    // the last, the tile gets its image in this same frame.
    EXPECT_FALSE(tile->image.isNull());

    const auto second = tileAt(2);
    l->layer.cameraMoved();
    l->pump.enqueueRaster(second, request(0));
    // The job stops after its first layer and goes back into the queue with its position, so the
    // total is 3 + 1 = 4 here and 3 + 3 = 6 at the end.
    frames.frame();
    EXPECT_EQ(painter.layersRecorded, 4) << "moving: 5 ms is over the 4 ms budget after one layer";
    EXPECT_TRUE(second->image.isNull());
    EXPECT_TRUE(l->pump.tickerRunning());
    runFrames(frames);
    EXPECT_EQ(painter.layersRecorded, 6) << "each layer recorded once";
    EXPECT_FALSE(second->image.isNull());
    EXPECT_FALSE(l->pump.tickerRunning()) << "an empty queue stops the ticker";
}

TEST_F(RenderPumpTest, FirstJobOfAFrameAlwaysRunsAndStaleJobsDoNotCountAsIt) {
    auto l = make(config());
    // One layer alone exceeds even the 12 ms budget, so a frame gets through a single layer of a
    // single job.
    painter.costPerLayer = 20ms;
    const auto stale = tileAt(1);
    const auto fresh = tileAt(2);
    const auto later = tileAt(3);
    l->pump.enqueueRaster(stale, request(0));
    l->pump.enqueueRaster(fresh, request(1));
    l->pump.enqueueRaster(later, request(2));
    // A queued job belongs to the generation its tile had when it was enqueued. Raising the number
    // makes the job stale, and it is dropped when its turn comes.
    ++stale->generation;   // refreshed while queued
    frames.advance(50ms);  // the frame starts late: nothing changes
    frames.frame();
    ASSERT_EQ(painter.recorded.size(), 1U);
    EXPECT_EQ(painter.recorded[0].key, fresh->key) << "the stale job was dropped without counting";
    EXPECT_EQ(l->pump.jobsRunLastFrame(), 1U);
    runFrames(frames);
    // The dropped job is not retried later either, so this tile stays without an image.
    EXPECT_TRUE(stale->image.isNull());
}

TEST_F(RenderPumpTest, RasterJobsGoBeforeSymbolsAndResumedJobsWinTies) {
    auto c = config();
    auto layers = c.theme->layers();
    layers.push_back(testing::symbolLayer("labels"));
    // The label layer makes four layers in all, which is why each tile logs four raster entries
    // below.
    c.theme = std::make_shared<Theme>("t", layers);
    auto l = make(c, true);

    // A symbols job of priority 1 waits behind a raster job of priority 9.
    std::vector<std::string> log;
    painter.log = &log;
    symbols.log = &log;
    const auto a = tileAt(1);
    const auto b = tileAt(2);
    l->pump.enqueueRaster(a, request(1));
    l->pump.enqueueRaster(b, request(9));
    // Enqueuing the raster job already marks the labels as pending, before any frame has run.
    EXPECT_TRUE(a->symbolsPending);
    runFrames(frames);
    EXPECT_EQ(log, (std::vector<std::string>{"raster 1", "raster 1", "raster 1", "raster 1", "raster 2", "raster 2",
                                             "raster 2", "raster 2", "symbols 1", "symbols 2"}));
    EXPECT_TRUE(a->hasSymbols());
    EXPECT_FALSE(a->symbolsPending);
    EXPECT_EQ(a->labelIds->size(), 2U);
    EXPECT_EQ(symbols.mirrored, 2);
    // The log is declared after the pumped layer and is destroyed before it, while the fakes live
    // on in the fixture. They must not keep its address.
    painter.log = nullptr;
    symbols.log = nullptr;

    // Equal priorities: the resumed job runs first.
    painter.recorded.clear();
    // 13 ms is just over the 12 ms budget, so each frame records one layer and then stops.
    painter.costPerLayer = 13ms;
    const auto c1 = tileAt(3);
    const auto c2 = tileAt(4);
    l->pump.enqueueRaster(c1, request(5));
    l->pump.enqueueRaster(c2, request(5));
    frames.frame();  // c1: one layer, out of time, queued again resumed
    l->pump.enqueueRaster(tileAt(5), request(5));
    frames.frame();
    ASSERT_EQ(painter.recorded.size(), 2U);
    EXPECT_EQ(painter.recorded[1].key, c1->key);
    // The second frame goes on with layer 1 of the first tile, although two untouched jobs of the
    // same priority are waiting.
    EXPECT_EQ(painter.recorded[1].layer, 1U);
}

TEST_F(RenderPumpTest, ProvisionalJobsNeverReplaceFinalWork) {
    auto l = make(config());
    struct Case {
        const char* name;
        bool finalQueued;
        bool showsFinalImage;
        bool showsInterimImage;
        bool accepted;
    };
    const Case cases[] = {
        {"nothing yet", false, false, false, true},
        {"final job queued", true, false, false, false},
        {"final image shown", false, true, false, false},
        {"interim image shown", false, false, true, true},
    };
    std::int64_t x = 10;
    // Each case takes a new tile key, so no job or image of an earlier case can influence it.
    for (const Case& c : cases) {
        const auto tile = tileAt(x++);
        if (c.finalQueued) l->pump.enqueueRaster(tile, request(0));
        if (c.showsFinalImage || c.showsInterimImage) {
            tile->setImage(false, testing::imageOf(4), c.showsInterimImage, false, clock.now());
        }
        auto provisional = request(0, true);
        provisional.rasters["sat"] = RasterTile{TileKey(9, 0, 0), testing::imageOf(4)};
        // This second handle to the raster's image makes ownership visible: once the request is
        // moved away, the count stays above 1 only if the queue kept the job.
        const DecodedImage raster = provisional.rasters["sat"].image;
        l->pump.enqueueRaster(tile, std::move(provisional));
        // Has to be checked before the frames run, since a finished job no longer needs its
        // images.
        EXPECT_EQ(raster.handleCount() > 1, c.accepted) << c.name << ": a refused job gives back its images";
        runFrames(frames);
        // With a final job queued, that job draws the tile, so the image ends up final. An interim
        // image is replaced by another interim one.
        EXPECT_EQ(tile->imageProvisional, c.accepted) << c.name;
    }
}

TEST_F(RenderPumpTest, FinalJobDropsQueuedSymbolsAndParkedJobs) {
    auto c = config({testing::fillLayer("land", {0, 1, 0, 1}), testing::symbolLayer("labels")});
    auto l = make(c, true);
    // An engaged, unfinished wait makes the symbols job park after its layout instead of
    // completing.
    symbols.glyphWait.emplace();
    const auto tile = tileAt(1);
    l->pump.enqueueRaster(tile, request(0));
    frames.frame();
    frames.frame();
    ASSERT_TRUE(l->pump.hasParkedJob(tile)) << "waiting for glyphs";

    // A new final job: the parked job goes, and its wait ending does nothing.
    l->pump.enqueueRaster(tile, request(0));
    EXPECT_FALSE(l->pump.hasParkedJob(tile));
    // Ending the old wait must not bring the removed job back, so the layout count stays at 1.
    symbols.glyphWait->setDone();
    EXPECT_EQ(symbols.laidOut.size(), 1U);
    // Clearing the wait lets the new symbols job go through; it lays the tile out afresh, which
    // makes the second layout.
    symbols.glyphWait.reset();
    runFrames(frames);
    EXPECT_EQ(symbols.laidOut.size(), 2U);
    EXPECT_TRUE(tile->hasSymbols());
}

TEST_F(RenderPumpTest, GlyphWaitResumesAfterFiveSecondsAndLateGlyphsRepaintOnce) {
    auto c = config({testing::fillLayer("land", {0, 1, 0, 1}), testing::symbolLayer("labels")});
    auto l = make(c, true);
    int repaints = 0;
    l->pump.onRepaint = [&] { ++repaints; };
    symbols.glyphWait.emplace();
    const auto tile = tileAt(1);
    l->pump.enqueueRaster(tile, request(0));
    runFrames(frames);
    ASSERT_TRUE(l->pump.hasParkedJob(tile));
    // A parked job does not keep the ticker going, so waiting for glyphs costs no frames.
    EXPECT_FALSE(l->pump.tickerRunning());

    clock.advance(4999ms);
    EXPECT_TRUE(l->pump.hasParkedJob(tile));
    // The wait ends at exactly 5000 ms. The job returns to the queue and the ticker starts again,
    // although the glyphs have not arrived.
    clock.advance(1ms);
    EXPECT_FALSE(l->pump.hasParkedJob(tile));
    EXPECT_TRUE(l->pump.tickerRunning());
    runFrames(frames);
    EXPECT_TRUE(tile->hasSymbols()) << "labels go ahead with what is loaded";
    EXPECT_EQ(symbols.glyphChecks, 1) << "the resumed job does not wait again";

    // Earlier steps may have asked for repaints too, so only the increase caused by the late
    // glyphs is compared.
    const int before = repaints;
    symbols.glyphWait->setDone();
    EXPECT_EQ(repaints, before + 1);
}

TEST_F(RenderPumpTest, PrewarmingOutOfTimeResumesAtTheSameSymbolWithoutLayingOutAgain) {
    auto c = config({testing::fillLayer("land", {0, 1, 0, 1}), testing::symbolLayer("labels")});
    auto l = make(c, true);
    symbols.symbolsPerTile = 5;
    // Five symbols at 5 ms each need 25 ms, more than two budgets of 12 ms allow without overrun,
    // so the work is spread over frames. The indices 0 to 4 each appearing once show that it
    // resumes where it stopped.
    symbols.costPerSymbol = 5ms;
    const auto tile = tileAt(1);
    l->pump.enqueueRaster(tile, request(0));
    runFrames(frames);
    EXPECT_EQ(symbols.laidOut.size(), 1U);
    EXPECT_EQ(symbols.prewarmed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(tile->hasSymbols());
}

TEST_F(RenderPumpTest, TilesWithoutSymbolWorkGetEmptySymbolsAtOnceAndAreCached) {
    auto c = config({testing::fillLayer("land", {0, 1, 0, 1}), testing::symbolLayer("labels")});
    auto l = make(c, true);
    const auto noSources = tileAt(1);
    l->pump.enqueueRaster(noSources, request(0, false, true, false));
    EXPECT_FALSE(noSources->symbolsPending);
    runFrames(frames);
    EXPECT_TRUE(symbols.laidOut.empty());
    EXPECT_EQ(noSources->state, TileState::ready);
    ASSERT_TRUE(l->pump.currentCache());
    EXPECT_TRUE(l->pump.currentCache()->get(noSources->key)) << "complete, final: cached";

    // This job is final but not complete, and that alone keeps its result out of the cache.
    const auto incomplete = tileAt(2);
    l->pump.enqueueRaster(incomplete, request(0, false, false, false));
    runFrames(frames);
    EXPECT_FALSE(l->pump.currentCache()->get(incomplete->key));
}

TEST_F(RenderPumpTest, ResultCachesNoLivePumpUsesAreReleased) {
    TileResultCache::clearAll();
    // Two maps of two styles.
    VectorTileLayer other = config();
    other.theme = std::make_shared<Theme>(
        "other", std::vector<std::shared_ptr<const ThemeLayer>>{testing::fillLayer("water", {0, 0, 1, 1})});
    auto kept = make(config());
    auto gone = make(other);
    // Both pumps draw the same tile key, so only the signature of the style keeps their cached
    // results apart.
    for (auto* l : {kept.get(), gone.get()}) {
        l->pump.enqueueRaster(tileAt(1), request(0));
        runFrames(frames);
        ASSERT_TRUE(l->pump.currentCache()->get(TileKey(10, 1, 300)));
    }
    const std::string keptSignature = *kept->pump.results().lastSignature();
    const std::string goneSignature = *gone->pump.results().lastSignature();
    ASSERT_NE(keptSignature, goneSignature);
    const auto registered = [](const std::string& signature) {
        const auto names = TileResultCache::registeredSignatures();
        return std::find(names.begin(), names.end(), signature) != names.end();
    };

    // With both pumps alive nothing goes; once one is gone, its tiles go too.
    EXPECT_EQ(RenderPump::releaseUnusedResultCaches(), 0);
    gone.reset();
    // Destroying the pump does not touch the cache; its tiles stay registered until unused caches
    // are released explicitly.
    EXPECT_TRUE(registered(goneSignature));
    EXPECT_EQ(RenderPump::releaseUnusedResultCaches(), 1);
    EXPECT_FALSE(registered(goneSignature));
    EXPECT_TRUE(registered(keptSignature));
    EXPECT_TRUE(kept->pump.currentCache()->get(TileKey(10, 1, 300)));
    // Leaves no cached tiles behind in the state shared by the process.
    TileResultCache::clearAll();
}

TEST_F(RenderPumpTest, PixelRatioChangeRestartsAHalfRecordedTileAndIsNotCachedForTheOldRatio) {
    auto l = make(config());
    painter.costPerLayer = 13ms;
    const auto tile = tileAt(1);
    l->pump.enqueueRaster(tile, request(0));
    frames.frame();
    ASSERT_EQ(painter.recorded.size(), 1U);
    // The ratio changes after one of three layers. What was recorded for ratio 1 cannot be used at
    // ratio 2, so the total becomes 1 + 3 = 4.
    l->pump.setView(600, 400, 2);
    runFrames(frames);
    ASSERT_EQ(painter.recorded.size(), 4U);
    EXPECT_EQ(painter.recorded[1].layer, 0U) << "restarted from the first layer";
    EXPECT_EQ(painter.recorded[1].pixelRatio, 2);
    // The image is 256 tile units times the new ratio of 2.
    EXPECT_EQ(tile->image.width(), 512);
    EXPECT_TRUE(l->pump.currentCache()->get(tile->key));
}

TEST_F(RenderPumpTest, PumpStopsInTheBackgroundAndStartsAgainOnReturn) {
    auto l = make(config());
    l->pump.enqueueRaster(tileAt(1), request(0));
    l->layer.lifecycleChanged(AppLifecycle::paused);
    frames.frame();
    EXPECT_EQ(painter.layersRecorded, 0);
    EXPECT_FALSE(l->pump.tickerRunning());
    l->pump.enqueueRaster(tileAt(2), request(0));
    EXPECT_FALSE(l->pump.tickerRunning()) << "no new start in the background";
    l->layer.lifecycleChanged(AppLifecycle::resumed);
    EXPECT_TRUE(l->pump.tickerRunning());
    runFrames(frames);
    // Both jobs are drawn, the one queued before the pause and the one queued during it, so
    // pausing holds the queue back without emptying it.
    EXPECT_EQ(painter.images, 2);
}

TEST_F(RenderPumpTest, LabelWorkerIsLeftOutForThemesWhoseLabelsReadFeatureState) {
    auto plain = config({testing::symbolLayer("labels")});
    auto l = make(plain, true);
    EXPECT_EQ(symbols.workersCreated, 0) << "not before a frame has labels";
    // The worker is created on demand, the first time labels are needed.
    l->pump.ensureLabelWorker();
    EXPECT_TRUE(symbols.worker);
    EXPECT_EQ(symbols.installs, 1);

    auto stateful = config({testing::symbolLayer("labels", true)});
    l->layer.replaceConfiguration(stateful);
    // Labels that read feature state make the pump give up the worker. Going back to the plain
    // theme creates a second one without another call to ensureLabelWorker.
    EXPECT_FALSE(symbols.worker);
    l->layer.replaceConfiguration(plain);
    EXPECT_TRUE(symbols.worker);
    EXPECT_EQ(symbols.workersCreated, 2);
}

TEST_F(RenderPumpTest, SecondLayerWithTheSameSignatureShowsItsTilesWithoutRasterizing) {
    stores.memory["base"] = {};
    // The data tiles (one zoom above the display tiles) around the camera.
    for (std::int64_t x = 260; x < 285; ++x) {
        for (std::int64_t y = 170; y < 186; ++y) {
            stores.memory["base"].push_back({TileKey(9, x, y), testing::preparedAt({9, x, y})});
        }
    }
    auto first = make(config());
    first->layer.build(testing::cameraAt(10.5));
    runFrames(frames);
    // The painter is shared by both layers, so this number must not grow while the second one
    // shows its tiles.
    const int drawn = painter.images;
    ASSERT_GT(drawn, 0);
    for (const auto& [key, tile] : first->layer.grid().tiles()) EXPECT_FALSE(tile->image.isNull());

    auto second = make(config());
    second->layer.build(testing::cameraAt(10.5));
    runFrames(frames);
    EXPECT_EQ(painter.images, drawn) << "zero rasterizer calls";
    for (const auto& [key, tile] : second->layer.grid().tiles()) {
        EXPECT_FALSE(tile->image.isNull());
        EXPECT_EQ(tile->state, TileState::ready);
    }
}

// Zooming far out before the tiles were drawn: the old level's tiles become
// retained and are dropped at once (they have no image), and their queued
// jobs, which hold the tiles' data, go with them.
TEST_F(RenderPumpTest, DroppedRetainedTilesTakeTheirQueuedJobsAlong) {
    fillDataAroundTheCamera();
    // The data of the display tile under the camera's centre.
    const PreparedTilePtr data =
        std::find_if(stores.memory["base"].begin(), stores.memory["base"].end(), [](const auto& entry) {
            // The result of the search is dereferenced without a check, so this key has to lie
            // within the ranges filled in above.
            return entry.first == TileKey(9, 271, 177);
        })->second;
    auto l = make(config());
    // The baseline counts the store's reference and the local one. Anything above it is held by
    // queued jobs.
    const long heldByStores = data.use_count();
    l->layer.build(testing::cameraAt(10.5));
    ASSERT_FALSE(l->pump.queueEmpty());
    ASSERT_GT(data.use_count(), heldByStores) << "the fixture's tile is queued";

    // No data at all for the new level: nothing new is queued.
    l->layer.build(testing::cameraAt(3.5));
    EXPECT_TRUE(l->layer.grid().retained().empty());
    EXPECT_TRUE(l->pump.queueEmpty());
    // Back at the baseline: the removed jobs have let go of the tile data as well.
    EXPECT_EQ(data.use_count(), heldByStores);
}

// Tiles whose layout found no label and that drew nothing end empty, also
// when shown again from the result cache, which queues no symbols job then.
TEST_F(RenderPumpTest, TilesWithoutLabelsOrImageEndEmptyAlsoFromTheCache) {
    fillDataAroundTheCamera();
    // Layout runs but finds no labels, and the theme has no other layer that could draw something.
    symbols.symbolsPerTile = 0;
    const VectorTileLayer c = config({testing::symbolLayer("labels")});
    auto first = make(c, true);
    first->layer.build(testing::cameraAt(10.5));
    runFrames(frames);
    ASSERT_FALSE(symbols.laidOut.empty());
    for (const auto& [key, tile] : first->layer.grid().tiles()) {
        EXPECT_EQ(tile->state, TileState::empty) << key.toString();
        EXPECT_FALSE(tile->isLoading()) << key.toString();
    }

    auto second = make(c, true);
    second->layer.build(testing::cameraAt(10.5));
    // Checked right after build and before any frame, so the empty state below comes from the
    // cache and not from a job.
    EXPECT_TRUE(second->pump.queueEmpty()) << "no symbols job for a cached tile without labels";
    // Without tiles in the grid the loop below would pass without checking anything.
    ASSERT_FALSE(second->layer.grid().tiles().empty());
    for (const auto& [key, tile] : second->layer.grid().tiles()) {
        EXPECT_EQ(tile->state, TileState::empty) << key.toString();
        EXPECT_FALSE(tile->isLoading()) << key.toString();
    }
}

}  // namespace
}  // namespace cartoweave
