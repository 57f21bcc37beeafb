/*
 * Drives the state object behind a vector tile layer with fake stores, a renderer that records
 * jobs, and a clock moved by hand. A test takes a configuration from the fixture, inserts the
 * layer so that it asks the factory for stores, then builds it with a camera, which fills the grid
 * and sends tile requests. Answering those requests hands raster jobs to the recording renderer,
 * where their flags can be read. Insertion has to come before the build, and the stores, renderer
 * and clock must outlive the layer, which holds on to them. The count of suspensions is shared by
 * all layer states in the process, so it is reset before each test.
 */
#include "cartoweave/src/render/vector_tile_layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

#include "platform/mapview/map_view.h"
#include "platform/mapview/vector_tile_map_layer.h"
#include "tests/cartoweave/render/fake_sources.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace cartoweave {
namespace {

using namespace std::chrono_literals;
using testing::FakeRasterSource;
using testing::FakeVectorSource;
using testing::preparedAt;

// Stands for the render pump, painters and result cache: records the jobs it
// is handed and gives back their images when dropped.
class RecordingRenderer final : public LayerRenderer {
public:
    // Jobs a test leaves queued are disposed here too. A virtual call in a destructor resolves to
    // this class's own version, and the class is final, so the override below is the one that
    // runs.
    ~RecordingRenderer() override { clearQueue(); }
    // Nothing is painted: the job is kept with its tile, and the test reads from it what the layer
    // decided.
    void enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) override {
        jobs.push_back({tile, std::move(request)});
    }
    void enqueueCachedSymbols(const DisplayTilePtr&, std::int64_t, std::shared_ptr<const SymbolList>, bool) override {}
    void setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                        bool provisional) override {
        // Symbols are still passed to the tile, so its state moves on as if a renderer had
        // accepted them.
        tile->setSymbols(std::move(symbols), nullptr, provisional);
    }
    void labelCandidatesChanged() override {}
    void repaint() override {}
    void releaseTile(DisplayTile&, bool) override {}
    void clearQueue() override {
        // Each request is disposed before the list is cleared, because dropping the entries alone
        // would not make that call.
        for (auto& job : jobs) job.request.dispose();
        jobs.clear();
    }
    void resetLabels() override {}
    // Each lookup misses, so tiles have to go through the stores and a cached result cannot hide a
    // missing request.
    std::shared_ptr<const TileResult> cachedResult(const TileKey&) override { return nullptr; }
    void removeCachedResults(const std::function<bool(const TileKey&)>&) override {}
    void discardSuspectImages() override { ++discards; }
    void releaseResultCache(const VectorTileLayer&) override {}
    void glyphsChanged(const std::shared_ptr<StyleGlyphSource>&) override {}
    void featureStatesChanged(const FeatureStates*) override {}
    void installLabelWorker(const Theme&) override { ++labelWorkerInstalls; }
    void resume() override {}
    void dispose() override { disposed = true; }

    struct Job {
        DisplayTilePtr tile;
        RasterJobRequest request;
    };
    std::vector<Job> jobs;
    int discards = 0;
    int labelWorkerInstalls = 0;
    bool disposed = false;
};

// Hands out fakes and keeps the arguments of each vectorStore call, so a test can check what the
// layer asked for and answer the requests itself.
class FakeStores final : public StoreFactory {
public:
    std::shared_ptr<VectorSource> vectorStore(const std::shared_ptr<VectorTileProvider>&, const Theme&,
                                              const std::string& sourceId, PropertyKeys needs, PromoteIds promoted,
                                              std::int64_t memoryCacheBytes) override {
        // The zoom range 0 to 14 is the same one NoProvider reports.
        auto store = std::make_shared<FakeVectorSource>(0, 14);
        made.push_back({sourceId, store, std::move(needs), std::move(promoted), memoryCacheBytes});
        return store;
    }
    std::shared_ptr<RasterSource> rasterStore(const RasterTileSource&, std::int64_t) override {
        auto store = std::make_shared<FakeRasterSource>();
        rasters.push_back(store);
        return store;
    }
    void clearRasterMemoryCaches() override { ++rasterClears; }

    // The shared pointer keeps a store readable after the layer has let go of it, which the tests
    // need to check its disposed flag and cancelled tokens.
    struct Made {
        std::string id;
        std::shared_ptr<FakeVectorSource> store;
        PropertyKeys needs;
        PromoteIds promoted;
        std::int64_t memoryCacheBytes;
    };
    std::vector<Made> made;
    std::vector<std::shared_ptr<FakeRasterSource>> rasters;
    int rasterClears = 0;
};

// Providers are only handed through to the stores here.
class NoProvider final : public VectorTileProvider {
public:
    std::int64_t minZoom() const override { return 0; }
    std::int64_t maxZoom() const override { return 14; }
    Task<TileResponse> load(TileKey, CancellationTokenPtr) override { return Task<TileResponse>::fromValue({}); }
    std::string cacheKey() const override { return "none"; }
    void dispose() override {}
};

// The property set given here is what later turns up in the needs passed to the store factory, so
// "class" is expected there.
std::shared_ptr<const ThemeLayer> lineOn(const std::string& source, const std::string& sourceLayer) {
    auto layer = std::make_shared<LineThemeLayer>();
    layer->source = source;
    layer->sourceLayer = sourceLayer;
    layer->usedProperties = std::set<std::string>{"class"};
    return layer;
}

// Two themes made with the same family pointer count as one style compiled for different state
// values. Without a family each new theme counts as a different style, even though the id "t" is
// the same.
std::shared_ptr<const Theme> themeOf(std::shared_ptr<GlobalStates> family = nullptr) {
    auto raster = std::make_shared<RasterThemeLayer>();
    raster->source = "satellite";
    return std::make_shared<Theme>("t", std::vector<std::shared_ptr<const ThemeLayer>>{lineOn("base", "roads"), raster},
                                   std::move(family));
}

ViewCamera layerCameraAt(double zoom) { return ViewCamera{GridCamera{zoom, 48.0, 11.0, 600, 400}, 0}; }

class VectorTileLayerTest : public ::testing::Test {
protected:
    // The suspension count is static and would otherwise carry over, making the expected values 0
    // and 1 depend on the order in which tests run.
    void SetUp() override { VectorTileLayerState::resetSuspensionForTests(); }

    // Reads the fixture's members at the time of the call. A test changes the configuration by
    // replacing theme or controller and calling this again.
    VectorTileLayer config() {
        VectorTileLayer c;
        c.theme = theme;
        c.tileProviders = providers;
        // "unused" is configured but no theme layer draws it, which lets a test show that it gets
        // no store.
        c.rasterSources = {{"satellite", RasterTileSource{std::make_shared<NoProvider>(), 256, std::nullopt}},
                           {"unused", RasterTileSource{std::make_shared<NoProvider>(), 256, std::nullopt}}};
        c.controller = controller;
        return c;
    }

    // The store made last, so after a rebuild this is the new one. It needs at least one store,
    // which means after insert.
    FakeVectorSource& base() { return *stores.made.back().store; }

    testing::ManualEngineClock clock;
    FakeStores stores;
    RecordingRenderer renderer;
    std::shared_ptr<const Theme> theme = themeOf();
    // "extra" is a provider no theme layer refers to. The promoted id "osm_id" for "base" has to
    // be loaded as a property even though no layer lists it.
    std::shared_ptr<const TileProviders> providers = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
            {"base", std::make_shared<NoProvider>()}, {"extra", std::make_shared<NoProvider>()}},
        std::vector<std::pair<std::string, PromoteId>>{{"base", PromoteId::single("osm_id")}});
    std::shared_ptr<VectorTileLayerController> controller = std::make_shared<VectorTileLayerController>();
};

TEST_F(VectorTileLayerTest, InsertionBuildsStoresOnlyForTheSourcesTheThemeUses) {
    VectorTileLayerState layer(config(), stores, renderer, clock, clock);
    layer.insert(std::nullopt);
    ASSERT_EQ(stores.made.size(), 1U) << "a provider the theme never uses gets no store";
    EXPECT_EQ(stores.made[0].id, "base");
    // The needed properties join what the layer uses, "class", with the promoted id, "osm_id".
    // Leaving out the second would drop the property that feature ids are taken from.
    EXPECT_EQ(stores.made[0].needs.at("roads"), (std::optional<std::set<std::string>>{{"class", "osm_id"}}));
    // The promotion is configured once for the whole source and arrives spelled out per source
    // layer, here for "roads".
    EXPECT_EQ(stores.made[0].promoted, (PromoteIds{{"roads", "osm_id"}}));
    EXPECT_EQ(stores.made[0].memoryCacheBytes, 24LL * 1024 * 1024);
    EXPECT_EQ(stores.rasters.size(), 1U) << "a raster source no layer draws gets no store";
    EXPECT_EQ(controller->attachedState(), &layer);
    EXPECT_EQ(renderer.labelWorkerInstalls, 1);

    layer.build(layerCameraAt(10.5));
    EXPECT_FALSE(layer.grid().tiles().empty());
    ASSERT_FALSE(base().requests.empty());
    // A tile is not handed to the renderer while its sources are still loading.
    EXPECT_TRUE(renderer.jobs.empty());
    // The list is copied first, so that requests added while answers are delivered cannot disturb
    // the loop.
    const std::vector<FakeVectorSource::Request> asked = base().requests;
    for (const auto& r : asked) base().answer(r.key, true);
    for (auto& r : stores.rasters[0]->requests) r.answer.setValue(std::nullopt);
    // One job per tile, although each tile waited for two sources: the vector answer and the
    // raster answer meet in a single job.
    ASSERT_EQ(renderer.jobs.size(), layer.grid().tiles().size());
    for (const auto& job : renderer.jobs) {
        EXPECT_FALSE(job.request.provisional);
        // An empty raster answer does not hold the tile back. It is drawn with what there is and
        // marked incomplete, while provisional stays false because no source is still pending.
        EXPECT_FALSE(job.request.complete) << "the raster source gave nothing";
        EXPECT_TRUE(job.request.sources.contains("base"));
    }
}

TEST_F(VectorTileLayerTest, ConfigurationChangesRebuildRefreshOrKeepTheStores) {
    auto family = std::make_shared<GlobalStates>("g", Json::object());
    theme = themeOf(family);
    VectorTileLayerState layer(config(), stores, renderer, clock, clock);
    layer.insert(std::nullopt);
    layer.build(layerCameraAt(10.5));
    // Held separately because base() will return the new store after the rebuild further down.
    const auto firstStore = stores.made.back().store;
    const std::uint64_t generation = layer.storesGeneration();

    // The same style compiled for other global-state values: stores stay,
    // every tile reloads.
    const DisplayTilePtr tile = layer.grid().tiles().begin()->second;
    const std::uint64_t tileGeneration = tile->generation;
    const std::size_t requests = firstStore->requests.size();
    // A new theme object from the same family, so the layer sees a change but can keep its stores.
    theme = themeOf(family);
    layer.replaceConfiguration(config());
    EXPECT_EQ(stores.made.size(), 1U);
    EXPECT_EQ(layer.storesGeneration(), generation);
    // The label worker is installed again because it is given the theme, and that has changed even
    // though the stores have not.
    EXPECT_EQ(renderer.labelWorkerInstalls, 2);
    // Exactly one step up means one reload per tile. The larger request count below shows that the
    // reload asks the kept store again.
    EXPECT_EQ(tile->generation, tileGeneration + 1);
    EXPECT_GT(firstStore->requests.size(), requests);

    // Only a new controller, both without feature states: no refresh, but
    // tiles without sources adopt them.
    controller = std::make_shared<VectorTileLayerController>();
    layer.replaceConfiguration(config());
    EXPECT_EQ(tile->generation, tileGeneration + 1);
    EXPECT_TRUE(tile->sources);
    EXPECT_EQ(controller->attachedState(), &layer);

    // Another theme of the same document outside the family: everything anew.
    theme = themeOf();
    // The old store is disposed, the stores generation rises by one and the grid is emptied. Tiles
    // come back only with the next build, because replacing the configuration brings no camera.
    layer.replaceConfiguration(config());
    EXPECT_EQ(stores.made.size(), 2U);
    EXPECT_TRUE(firstStore->disposed);
    EXPECT_EQ(layer.storesGeneration(), generation + 1);
    EXPECT_TRUE(layer.grid().tiles().empty());
    EXPECT_TRUE(tile->isDisposed());
    layer.build(layerCameraAt(10.5));
    EXPECT_FALSE(layer.grid().tiles().empty());
}

TEST_F(VectorTileLayerTest, ASuspensionIsCountedOnceAndEveryLayerRecoversOnce) {
    VectorTileLayerState first(config(), stores, renderer, clock, clock);
    first.insert(AppLifecycle::resumed);
    // Going inactive does not count as a suspension; the count stays at 0 until paused.
    first.lifecycleChanged(AppLifecycle::inactive);
    EXPECT_EQ(VectorTileLayerState::suspendGeneration(), 0U);
    first.lifecycleChanged(AppLifecycle::paused);
    // Hidden directly after paused belongs to the same absence, so the count stays at 1.
    first.lifecycleChanged(AppLifecycle::hidden);
    EXPECT_EQ(VectorTileLayerState::suspendGeneration(), 1U);
    EXPECT_EQ(renderer.discards, 0) << "nothing is discarded while away";

    // A layer created before the return recovers at its insertion.
    RecordingRenderer secondRenderer;
    VectorTileLayerState second(config(), stores, secondRenderer, clock, clock);
    // The suspension was counted before this layer existed and no layer has recovered from it yet,
    // so insertion in the resumed state does the discarding at once.
    second.insert(AppLifecycle::resumed);
    EXPECT_EQ(secondRenderer.discards, 1);
    EXPECT_EQ(stores.rasterClears, 1);

    first.lifecycleChanged(AppLifecycle::resumed);
    first.lifecycleChanged(AppLifecycle::resumed);
    second.lifecycleChanged(AppLifecycle::resumed);
    // The second resumed event finds the first layer already recovered from suspension 1, and the
    // second layer recovered at insertion, so both counts stay at 1.
    EXPECT_EQ(renderer.discards, 1);
    EXPECT_EQ(secondRenderer.discards, 1);
}

TEST_F(VectorTileLayerTest, DisposalWithLoadsInFlightLeavesNothingBehind) {
    // Held by pointer so that the layer can be destroyed before the late answers below arrive.
    auto layer = std::make_unique<VectorTileLayerState>(config(), stores, renderer, clock, clock);
    layer->insert(std::nullopt);
    layer->build(layerCameraAt(10.5));
    const auto store = stores.made.back().store;
    ASSERT_FALSE(store->requests.empty());
    // Empties the list so that the check at the end sees only jobs queued after disposal.
    renderer.clearQueue();

    layer->dispose();
    EXPECT_TRUE(store->disposed);
    EXPECT_TRUE(renderer.disposed);
    EXPECT_EQ(controller->attachedState(), nullptr);
    // Cancelling tells the loads to stop, but an answer may still arrive afterwards, which the
    // next steps play through.
    for (auto& r : store->requests) EXPECT_TRUE(r.token->isCancelled());
    layer.reset();
    // Answers and timers that come later find nothing to act on.
    for (auto& r : store->requests) r.answer.setValue(PreparedTilePtr());
    clock.advance(60s);
    EXPECT_TRUE(renderer.jobs.empty());
}

TEST_F(VectorTileLayerTest, ARefreshedDataTileReloadsTheTilesItServes) {
    VectorTileLayerState layer(config(), stores, renderer, clock, clock);
    layer.insert(std::nullopt);
    layer.build(layerCameraAt(10.5));
    FakeVectorSource& store = base();
    const DisplayTilePtr tile = layer.grid().tiles().begin()->second;
    const TileKey dataKey = *store.dataKeyFor(tile->key);
    std::vector<DisplayTilePtr> served, others;
    // Several display tiles can draw from one data tile, so the grid is split by data key. The
    // chosen tile always lands in the served group.
    for (const auto& [key, t] : layer.grid().tiles()) {
        (store.dataKeyFor(key) == dataKey ? served : others).push_back(t);
    }
    // The generations are noted before the change, since afterwards there would be nothing to
    // compare with.
    std::vector<std::uint64_t> before;
    before.reserve(others.size());
    for (const auto& t : others) before.push_back(t->generation);

    // Calls the store's change callback directly, as a store would once newer data for that key
    // has come in.
    store.onTileChanged(dataKey);
    // Served tiles go from generation 0 to 1, which means one reload each; the others must not
    // reload at all.
    for (const auto& t : served) EXPECT_EQ(t->generation, 1U);
    for (std::size_t i = 0; i < others.size(); ++i) EXPECT_EQ(others[i]->generation, before[i]);
}

TEST_F(VectorTileLayerTest, OnlyCameraMovesAfterTheFirstBuildCountAsMovement) {
    VectorTileLayerState layer(config(), stores, renderer, clock, clock);
    layer.insert(std::nullopt);
    layer.build(layerCameraAt(10.5));
    // The first build has no earlier camera to compare with, so it does not count as movement.
    EXPECT_TRUE(layer.cameraStill());
    const auto revision = layer.labelRevision();
    // Building again with the same camera leaves the label revision alone, so a plain repaint does
    // not cause labels to be placed again.
    layer.build(layerCameraAt(10.5));
    EXPECT_EQ(layer.labelRevision(), revision);
    layer.build(layerCameraAt(10.6));
    EXPECT_FALSE(layer.cameraStill());
    EXPECT_EQ(layer.labelRevision(), revision + 1);
    // The camera counts as still again once no movement has come for a while; 150 ms is enough.
    clock.advance(150ms);
    EXPECT_TRUE(layer.cameraStill());
    EXPECT_EQ(VectorTileLayerState::devicePixelRatioOf(std::nullopt), 2.0);
    EXPECT_EQ(toString(LabelMode::screen), "LabelMode.screen");
}

TEST_F(VectorTileLayerTest, AMapViewHostsTheLayerThroughItsLayerSlot) {
    korvelan::MapView view;
    // Constructing the layer does not insert it; that happens when the view takes it in.
    auto* layer = new korvelan::VectorTileMapLayer(config(), stores, renderer, clock, clock);
    EXPECT_FALSE(layer->state().inserted());
    view.addLayer(layer);
    EXPECT_TRUE(layer->state().inserted());
    EXPECT_EQ(controller->attachedState(), &layer->state());

    const korvelan::MapCamera camera({48.0, 11.0}, 10.5, 20, QSizeF(600, 400));
    QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The frame carries the pixel ratio 1.5, which the layer takes over, and rendering it is what
    // builds the grid for this camera.
    view.renderFrame(painter, korvelan::MapFrame{camera, 1.5, true}, layer, false);
    painter.end();
    EXPECT_FALSE(layer->state().grid().tiles().empty());
    EXPECT_EQ(layer->devicePixelRatio(), 1.5);
    EXPECT_EQ(layer->state().grid().layout(),
              GridLayout::forCamera(korvelan::VectorTileMapLayer::viewCameraOf(camera).grid));

    // The centre and zoom stay the same and just the width grows from 600 to 700, so labels need
    // not wait as they would during a gesture.
    layer->mapEvent(korvelan::MapEvent{korvelan::MapEventKind::Resize, korvelan::MapEventSource::Layout, camera,
                                       camera.withSize(QSizeF(700, 400))});
    EXPECT_TRUE(layer->state().cameraStill()) << "a resize is no movement";
    layer->mapEvent(korvelan::MapEvent{korvelan::MapEventKind::WheelZoom, korvelan::MapEventSource::Gesture, camera,
                                       camera.withZoom(11)});
    EXPECT_FALSE(layer->state().cameraStill());

    // Removal detaches the controller but must leave the layer object usable, since the same one
    // is added again and has to attach afresh.
    view.removeLayer(layer);
    EXPECT_EQ(controller->attachedState(), nullptr);
    view.addLayer(layer);
    EXPECT_EQ(controller->attachedState(), &layer->state());
}

}  // namespace
}  // namespace cartoweave
