// The heat-map painter: when passes start (first frame, the 64-pixel margin,
// the 100 ms throttle, one pass in flight, resizes and pixel ratios), what a
// pass sends, how answers of outdated passes are dropped, how images are
// drawn, and which tiles a pass reads.
#include <gtest/gtest.h>

#include <deque>

#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/render/heatmap_layouter.h"
#include "cartoweave/src/render/heatmap_painter.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/theme.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

using namespace std::chrono_literals;

// Holds the painter's jobs until the test answers them.
class HeldWorker final : public HeatmapWorker {
public:
    // A job stays paired with its own answer, so a test can change the view or reset the painter
    // before it replies.
    struct Held {
        HeatmapJob job;
        HeatmapAnswer answer;
    };
    void render(HeatmapJob job, HeatmapAnswer answer) override { held->push_back({std::move(job), std::move(answer)}); }
    // The queue is emptied before the answers run, so an answer that leads back to the worker
    // cannot disturb the loop.
    void dispose() override {
        auto jobs = std::move(*held);
        held->clear();
        for (auto& h : jobs) h.answer(std::nullopt);
    }
    // Shared with the fixture, so a test can still look at the queue after the painter has let go
    // of the worker.
    std::shared_ptr<std::deque<Held>> held = std::make_shared<std::deque<Held>>();
};

// A fully opaque white result covering the job's area.
HeatmapResult opaqueOver(const HeatmapJob& job) {
    HeatmapResult result;
    // Sixteen pixels are enough, as the image is stretched over the job's area when drawn. Four
    // bytes each make the 64 bytes filled below.
    result.pixelWidth = 4;
    result.pixelHeight = 4;
    result.pixels.assign(4 * 4 * 4, 255);
    result.left = job.originX;
    result.top = job.originY;
    result.width = job.width;
    result.height = job.height;
    return result;
}

std::shared_ptr<HeatmapThemeLayer> heatLayer(const std::string& id, double opacity = 1) {
    auto layer = std::make_shared<HeatmapThemeLayer>();
    layer->id = id;
    layer->source = "points";
    layer->opacity = DoubleProp::constant(opacity);
    return layer;
}

// Members are built in this order and destroyed in reverse. The clock and the counters come before
// the painter because it refers to them through its arguments and callbacks; moved below it, they
// would be gone while the painter still exists.
struct Fixture {
    testing::ManualEngineClock clock;
    int repaints = 0;
    HeldWorker* worker = nullptr;
    std::shared_ptr<std::deque<HeldWorker::Held>> held;
    HeatmapPainter painter{[this] { ++repaints; }, clock, clock,
                           [this] {
                               // The painter takes ownership of the worker, so the raw pointer and
                               // the shared queue are noted before it is handed over.
                               auto w = std::make_unique<HeldWorker>();
                               worker = w.get();
                               held = w->held;
                               return w;
                           }};
    std::shared_ptr<HeatmapThemeLayer> layer = heatLayer("heat");
    Theme theme{"t", {layer}};
    std::vector<HeatmapPoints> points;
    std::optional<render::PixelBuffer> buffer = render::PixelBuffer::create(100, 100);

    Fixture() {
        HeatmapPoints p;
        p.layer = layer;
        // The point is the middle of a 256-unit tile. In tile 390 at zoom 10 it lies at 390 × 256
        // + 128 = 99968, which is 32 pixels left of and above the default centre.
        p.coordinates = {128, 128};
        points.push_back(std::move(p));
    }

    // The centre is in world pixels at the given zoom, so the same place has other coordinates at
    // another zoom. The style zoom is one lower than the zoom: 10 gives 9, the value that
    // expressions and layer limits see.
    HeatmapPainter::Frame frame(double x = 100000, double y = 100000, double zoom = 10) const {
        HeatmapPainter::Frame f;
        f.width = 100;
        f.height = 100;
        f.zoom = zoom;
        f.styleZoom = zoom - 1;
        f.centre = {x, y};
        return f;
    }

    // Draws over what the buffer already holds; a test that expects an empty pixel after an
    // earlier drawing has to clear it first.
    void paint(const HeatmapPainter::Frame& f) {
        auto canvas = render::makeCanvas(*buffer);
        canvas->translate(50, 50);
        painter.paint(
            *canvas, theme,
            [this, z = f.zoom] {
                // The cast cuts the fraction off, so a frame at zoom 10.3 reads a tile of zoom 10.
                return std::vector<HeatmapTileRecord>{{&points, TileKey{static_cast<int>(z), 390, 390}, std::nullopt}};
            },
            f);
    }
    // The queue pointer is null until the painter has asked for its worker, which counts as no
    // jobs.
    std::size_t jobs() const { return held ? held->size() : 0; }
    // Each job leaves the queue before its answer runs, and the loop tests the queue again, so a
    // job added by an answer is answered too.
    void answerAll() {
        while (jobs() > 0) {
            auto h = std::move(held->front());
            held->pop_front();
            h.answer(opaqueOver(h.job));
        }
    }
    std::uint32_t centrePixel() const { return buffer->pixel(50, 50); }
};

TEST(HeatmapPainter, FirstFrameStartsAPassAndItsAnswerRepaints) {
    Fixture f;
    f.paint(f.frame());
    ASSERT_EQ(f.jobs(), 1U);
    EXPECT_EQ(f.centrePixel(), 0U);  // nothing drawn before the answer
    const HeatmapJob& job = f.held->front().job;
    // The view box plus 64 on every side.
    EXPECT_DOUBLE_EQ(job.originX, 100000 - 50 - 64);
    EXPECT_DOUBLE_EQ(job.width, 100 + 128);
    EXPECT_NEAR(job.intensityFactor, 0.3989422804014327, 1e-15);
    ASSERT_EQ(job.inputs.size(), 1U);
    // The pass area starts at 99886 and the tile at 99840, so the tile's origin is −46, left of
    // the area. Its point then falls at 82, inside the 228-pixel width.
    EXPECT_DOUBLE_EQ(job.inputs[0].originX, 390 * 256 - job.originX);
    EXPECT_DOUBLE_EQ(job.inputs[0].scale, 1);
    EXPECT_DOUBLE_EQ(job.inputs[0].constantRadius, 30);

    f.answerAll();
    EXPECT_EQ(f.repaints, 1);
    f.paint(f.frame());
    EXPECT_EQ(f.jobs(), 0U);  // same key: no pass
    EXPECT_EQ(f.centrePixel(), 0xFFFFFFFFU);
}

TEST(HeatmapPainter, PassesFollowTheMarginTheThrottleAndOnePassInFlight) {
    Fixture f;
    f.paint(f.frame());
    // While a pass is in flight nothing starts, not even far away.
    f.paint(f.frame(200000, 100000));
    EXPECT_EQ(f.jobs(), 1U);
    f.answerAll();
    f.paint(f.frame());
    const auto passes = f.painter.passNumber();

    struct Step {
        const char* name;
        HeatmapPainter::Frame frame;
        bool passAtOnce;
    };
    auto resized = f.frame();
    resized.width = 120;
    auto sharper = f.frame();
    sharper.pixelRatio = 2;
    const std::vector<Step> steps = {
        {"pan within the margin", f.frame(100000 + 60, 100000 - 60), false},
        {"pan beyond the margin", f.frame(100000 + 200, 100000), true},
        {"resize", resized, true},
        {"new pixel ratio", sharper, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = f.painter.passNumber();
        // One millisecond is far less than the throttle, so a pass that starts in these steps was
        // not held back by it.
        f.clock.advance(1ms);
        f.paint(step.frame);
        EXPECT_EQ(f.painter.passNumber() > before, step.passAtOnce);
        // A pass left in flight would keep the next step from starting its own.
        f.answerAll();
    }
    // The number goes up once for each pass started: three of the four steps.
    EXPECT_EQ(f.painter.passNumber(), passes + 3);
}

TEST(HeatmapPainter, ZoomingInWaitsForTheThrottleAndZoomingOutDoesNot) {
    Fixture f;
    f.paint(f.frame());
    f.answerAll();
    f.clock.advance(30ms);
    // Zooming in by 0.3 shrinks the view box inside the pass area.
    const double m = std::exp2(0.3);
    f.paint(f.frame(100000 * m, 100000 * m, 10.3));
    EXPECT_EQ(f.jobs(), 0U);
    const int repaints = f.repaints;
    // 30 + 69 = 99 ms since the pass, one short of the throttle, so no frame is asked for yet.
    f.clock.advance(69ms);
    EXPECT_EQ(f.repaints, repaints);
    f.paint(f.frame(100000 * m, 100000 * m, 10.3));  // still waiting; the timer stays armed once
    f.clock.advance(1ms);
    // Exactly one more repaint: the second waiting frame must not arm a second timer. The timer
    // starts no pass itself; that happens in the paint that follows.
    EXPECT_EQ(f.repaints, repaints + 1);  // the throttle timer asks for a frame
    f.paint(f.frame(100000 * m, 100000 * m, 10.3));
    ASSERT_EQ(f.jobs(), 1U);
    f.answerAll();

    // Between passes the image is scaled: zoomed in, it still covers the view.
    EXPECT_EQ(f.centrePixel(), 0xFFFFFFFFU);
    f.clock.advance(10ms);
    // The last pass is only 10 ms old, but a view outside its area does not wait for the throttle.
    f.paint(f.frame(100000 / 2.0, 100000 / 2.0, 9.3));  // zooming out leaves the area
    EXPECT_EQ(f.jobs(), 1U);
}

TEST(HeatmapPainter, OpacityIsClampedAndZeroDrawsNothing) {
    for (const auto& [opacity, pixel] :
         std::vector<std::pair<double, std::uint32_t>>{{0, 0U}, {2, 0xFFFFFFFFU}, {0.5, 0x80808080U}}) {
        Fixture f;
        f.layer->opacity = DoubleProp::constant(opacity);
        f.paint(f.frame());
        f.answerAll();
        f.paint(f.frame());
        // Only alpha is compared, with a tolerance of 1, because half of 255 is 127.5 and may
        // round either way.
        EXPECT_NEAR(f.centrePixel() >> 24, pixel >> 24, 1) << opacity;
    }
}

TEST(HeatmapPainter, AnswersOfAnEarlierPassAreDroppedAfterAReset) {
    Fixture f;
    f.paint(f.frame());
    // The job is still with the worker after the reset. Its answer brings the pending count down
    // to zero but leaves no image.
    f.painter.reset();
    f.answerAll();
    EXPECT_EQ(f.painter.imageCount(), 0U);
    EXPECT_EQ(f.painter.pending(), 0);
    EXPECT_EQ(f.repaints, 1);  // the last outdated answer asks for a frame
    f.paint(f.frame());
    EXPECT_EQ(f.jobs(), 1U);  // and the due pass starts

    // A failed job removes the layer's image.
    f.answerAll();
    EXPECT_EQ(f.painter.imageCount(), 1U);
    f.paint(f.frame(300000, 100000));
    // This answers the job in place, without popping it as answerAll does, so the queue is cleared
    // by hand afterwards.
    f.held->front().answer(std::nullopt);
    f.held->clear();
    EXPECT_EQ(f.painter.imageCount(), 0U);

    f.painter.dispose();
    f.paint(f.frame(500000, 100000));
    EXPECT_EQ(f.jobs(), 0U);
}

TEST(HeatmapPainter, AHiddenLayerKeepsItsImageUntilTheNextPassButIsNotDrawn) {
    Fixture f;
    f.paint(f.frame());
    f.answerAll();
    ASSERT_EQ(f.painter.imageCount(), 1U);
    // The limit is exclusive: the default frame has style zoom 9, and a layer with maxzoom 9 is
    // hidden there.
    f.layer->maxzoom = 9;  // style zoom 9 is no longer below it
    auto other = heatLayer("other", 0);
    f.theme = Theme("t", {f.layer, other});
    // Cleared so that a zero pixel proves that this paint drew nothing.
    f.buffer->fill(0);
    // The centre is far outside the old pass area, so this one paint both skips the hidden image
    // and starts the pass that removes it.
    f.paint(f.frame(300000, 100000));
    EXPECT_EQ(f.centrePixel(), 0U);
    EXPECT_EQ(f.painter.imageCount(), 0U);  // removed at the end of the pass
    f.answerAll();
    EXPECT_EQ(f.painter.imageCount(), 1U);
}

TEST(HeatmapPainter, WeightsThatReadTheZoomAreEvaluatedAtEachPassZoom) {
    Fixture f;
    ExpressionParser parser;
    f.layer->weight = DoubleProp(parser.parse(Json::parse(R"(["*", ["get", "mag"], ["zoom"]])")), 1, false);
    f.layer->weightReadsZoom = true;
    PreparedFeature feature;
    feature.properties = ObjectValue::make({{"mag", Value::fromDouble(2)}});
    // One entry per point, in the order of the coordinates. The pointer is not owned, so the
    // feature has to live through the paints below.
    f.points[0].weightFeatures = std::vector<const PreparedFeature*>{&feature};

    f.paint(f.frame());
    ASSERT_EQ(f.jobs(), 1U);
    ASSERT_TRUE(f.held->front().job.inputs[0].weights);
    EXPECT_EQ(*f.held->front().job.inputs[0].weights, std::vector<float>{18});  // style zoom 9
    f.answerAll();
    f.clock.advance(100ms);
    // Doubling the centre for one zoom level stays on the same place. The view still lies inside
    // the old area, so the 100 ms had to pass first. The weight is now 2 × 10 = 20.
    f.paint(f.frame(200000, 200000, 11));
    ASSERT_EQ(f.jobs(), 1U);
    EXPECT_EQ(*f.held->front().job.inputs[0].weights, std::vector<float>{20});
    // The record remembers the style zoom its weights were last evaluated at.
    EXPECT_EQ(f.points[0].perPass.zoom, 10);
}

TEST(HeatmapPainter, WeightsEvaluatedPerPassSeeTheirPointsGeometry) {
    Fixture f;
    ExpressionParser parser;
    // The zoom inside a polygon around (−90°, 66.5°), 0 elsewhere.
    f.layer->weight = DoubleProp(parser.parse(Json::parse(R"(["*", ["zoom"], ["case", ["within",
        {"type": "Polygon", "coordinates": [[[-100, 60], [-80, 60], [-80, 70], [-100, 70], [-100, 60]]]}], 1, 0]])")),
                                 1, false);
    f.layer->weightReadsZoom = true;
    // The layer is built by hand, so its flags are too. With this one the layout keeps a geometry
    // for each point, which the within test needs during the pass.
    f.layer->usesGeometry = true;
    f.layer->sourceLayer = "orders";
    auto tile = std::make_shared<PreparedTile>();
    tile->key = TileKey(1, 0, 0);
    PreparedSourceLayer orders;
    orders.extent = 4096;
    // Each value serves as both x and y. In tile 1/0/0, 2048 of 4096 is a quarter of the world, so
    // x gives 0.25 × 360 − 180 = −90°, inside the polygon. The value 100 lies near −176°, outside
    // it.
    for (const float at : {2048.0F, 100.0F}) {
        PreparedFeature point;
        point.type = PreparedGeomType::point;
        point.minX = point.maxX = point.minY = point.maxY = at;
        point.rings = std::make_shared<FeatureRings>(std::vector<std::vector<float>>{{at, at}});
        orders.features.push_back(std::move(point));
    }
    tile->sourceLayers.emplace_back("orders", std::move(orders));
    const PreparedSources sources{{"points", tile}};
    TilePaintData data;
    data.key = TileKey(1, 0, 0);
    data.sources = &sources;
    // Laid out at zoom 0, yet the weights below use style zoom 9: the layout only stores what the
    // pass needs to evaluate them.
    f.points = HeatmapLayouter::layout(data, f.theme, 0);
    ASSERT_EQ(f.points.size(), 1U);
    ASSERT_TRUE(f.points[0].geometries);
    EXPECT_EQ(f.points[0].geometries->size(), 2U);

    f.paint(f.frame());
    ASSERT_EQ(f.jobs(), 1U);
    ASSERT_TRUE(f.held->front().job.inputs[0].weights);
    EXPECT_EQ(*f.held->front().job.inputs[0].weights, (std::vector<float>{9, 0}));  // style zoom 9
}

TEST(HeatmapPainter, DrawsTheDensityTheWorkerComputed) {
    testing::ManualEngineClock clock;
    int repaints = 0;
    HeatmapPainter painter([&] { ++repaints; }, clock, clock,
                           [] { return std::make_unique<PlatformHeatmapWorker>(qtEventLoop()); });
    auto layer = heatLayer("heat");
    // Red at every density: the image covers the view wherever it lands.
    layer->color = ColorProp::constant(Color{1, 0, 0, 1});
    const Theme theme("t", {layer});
    std::vector<HeatmapPoints> points(1);
    points[0].layer = layer;
    points[0].coordinates = {128, 128};
    auto buffer = render::PixelBuffer::create(100, 100);
    HeatmapPainter::Frame frame;
    frame.width = frame.height = 100;
    frame.zoom = 2;
    frame.styleZoom = 1;
    frame.centre = {128, 128};  // the middle of tile 0/0/0 drawn at zoom 2
    auto paint = [&] {
        auto canvas = render::makeCanvas(*buffer);
        canvas->translate(50, 50);
        painter.paint(
            *canvas, theme,
            [&] {
                return std::vector<HeatmapTileRecord>{{&points, TileKey{2, 0, 0}, std::nullopt}};
            },
            frame);
    };
    // The first paint only sends the job. The event loop has to run until the answer asks for a
    // frame, and the second paint draws the image.
    paint();
    ASSERT_TRUE(testing::pumpUntil([&] { return repaints > 0; }));
    paint();
    const std::uint32_t centre = buffer->pixel(50, 50);
    EXPECT_EQ(centre, 0xFFFF0000U);
    EXPECT_EQ(buffer->pixel(0, 0), centre);  // ramp entry 0 is red too: the whole pass area
    painter.dispose();
}

TEST(HeatmapTiles, CoarseRetainedTilesCarryMasksOfTheGridTilesPresent) {
    std::vector<HeatmapPoints> none;
    auto tileAt = [&](TileKey key) {
        auto tile = std::make_shared<DisplayTile>(key);
        // An empty list is enough: a tile without points still yields a record, as the count below
        // requires.
        tile->heatmaps = none;
        return tile;
    };
    struct Case {
        int retainedZoom;
        int children;  // present at the grid zoom 8
        bool yielded;
        int maskCells;
    };
    // Three zooms up, a tile spans 8 × 8 = 64 grid tiles. With 63 present it keeps a mask, with
    // all 64 it is dropped, and with none it needs no mask. Four zooms up it is not used, even
    // with nothing in its place.
    for (const Case& c : {Case{5, 63, true, 63}, Case{5, 64, false, 0}, Case{5, 0, true, -1}, Case{4, 0, false, 0}}) {
        DisplayGrid::TileMap tiles, retained;
        const int n = 1 << (8 - c.retainedZoom);
        for (int i = 0; i < c.children; ++i) {
            // Children fill the square row by row, so with 63 of them the missing one is column 7,
            // row 7, which is mask index 63.
            const TileKey key{8, i % n, i / n};
            tiles.emplace(key, tileAt(key));
        }
        retained.emplace(TileKey{c.retainedZoom, 0, 0}, tileAt(TileKey{c.retainedZoom, 0, 0}));
        const auto records = heatmapTilesOf(tiles, retained, 8);
        ASSERT_EQ(records.size(), static_cast<std::size_t>(c.children) + (c.yielded ? 1 : 0));
        if (!c.yielded) continue;
        // The grid tiles all have zoom 8, so the one record with another zoom is the retained
        // tile.
        const auto& coarse = *std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.key.z != 8; });
        if (c.maskCells < 0) {
            EXPECT_FALSE(coarse.skip);
        } else {
            ASSERT_TRUE(coarse.skip);
            EXPECT_EQ(std::count(coarse.skip->begin(), coarse.skip->end(), 1), c.maskCells);
            EXPECT_EQ((*coarse.skip)[63], 0);  // the one child missing
        }
    }
}

}  // namespace
}  // namespace cartoweave
