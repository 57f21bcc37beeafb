/*
 * Paints a vector tile layer through VectorMapPainter into memory buffers and checks the pixels,
 * the repaint decisions and the labels handed on. A layer is made over fake stores, a manual clock
 * and a fake tile painter; build then takes a camera, runFrames lets the tiles be drawn, and paint
 * puts one frame on a sentinel-coloured buffer. That order matters: tests that leave out build or
 * the frames do so to see what is painted without tile images. screenOf works out positions
 * separately from the painter, so probes also check its transform.
 */
#include "cartoweave/src/render/map_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/cartoweave/render/pump_fixture.h"

namespace cartoweave {
namespace {

using namespace std::chrono_literals;
using testing::runFrames;

// Colours are written as 0xAARRGGBB, the form in which pixel returns them.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
// Differs from the plain colours above, so a pixel that still holds it was left unpainted.
constexpr std::uint32_t kSentinel = 0xFF102030;

std::shared_ptr<const ThemeLayer> background(Color color) {
    auto layer = std::make_shared<BackgroundThemeLayer>();
    layer->id = "background";
    layer->color = ColorProp::constant(color);
    return layer;
}

// Records what the painter hands to the label side.
class RecordingLabels final : public LabelPainting {
public:
    // Keeps a reference, so the symbols must outlive this object; the test declares them first.
    explicit RecordingLabels(testing::FakeSymbols& symbols) : _symbols(symbols) {}
    // Answers from the same fake that makes the lists, so the painter's counts agree with what
    // listOf built.
    std::size_t symbolCount(const SymbolList& symbols) const override { return _symbols.symbolCount(symbols); }
    void paint(render::Canvas&, const std::vector<TileLabelRecord>& r, std::size_t placed, WallTime now, std::uint64_t,
               double, double, double, double, bool) override {
        // Each paint replaces the records of the one before, while the two counters keep adding
        // up. A test therefore sees the latest frame's labels and the number of calls so far.
        records = r;
        paintedAt = now;
        placedCount = placed;
        ++paints;
    }
    void reset() override { ++resets; }

    std::vector<TileLabelRecord> records;
    std::size_t placedCount = 0;
    WallTime paintedAt;
    int paints = 0;
    int resets = 0;

private:
    testing::FakeSymbols& _symbols;
};

// Fills the memory store once per test and gives the helpers that make a layer, paint it and find
// a world position on the screen.
class MapPainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The suspension state and the result cache are reached through static calls, so they
        // would otherwise carry over from one test to the next.
        VectorTileLayerState::resetSuspensionForTests();
        TileResultCache::clearAll();
        // Data tiles (one zoom above the display tiles) around the camera at
        // zooms 10 to 12.
        for (int z = 9; z <= 11; ++z) {
            // Each zoom doubles the tile numbers, so the ranges scale with it to cover the same
            // ground: x runs over 265 to 279 at zoom 9 and 1060 to 1119 at zoom 11.
            const std::int64_t f = std::int64_t{1} << (z - 9);
            for (std::int64_t x = 265 * f; x < 280 * f; ++x) {
                for (std::int64_t y = 172 * f; y < 184 * f; ++y) {
                    // The key "base" must match the provider name in config, or the layer would
                    // not find these tiles.
                    stores.memory["base"].push_back({TileKey(z, x, y), testing::preparedAt({z, x, y})});
                }
            }
        }
    }

    // Makes a new theme and new providers on each call, so two layers made in one test share
    // neither.
    VectorTileLayer config(std::vector<std::shared_ptr<const ThemeLayer>> layers) {
        VectorTileLayer c;
        c.theme = std::make_shared<Theme>("t", std::move(layers));
        c.tileProviders = std::make_shared<TileProviders>(
            std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
                {"base", std::make_shared<testing::NoProvider>()}},
            std::vector<std::pair<std::string, PromoteId>>{});
        return c;
    }

    // Sets the view before inserting the layer. Its 600 by 400 are logical pixels; the ratio is
    // passed separately.
    std::unique_ptr<testing::PumpedLayer> make(VectorTileLayer c, double ratio) {
        auto made = std::make_unique<testing::PumpedLayer>(clock, frames, painter, stores, std::move(c));
        made->pump.setView(600, 400, ratio);
        made->layer.insert(std::nullopt);
        return made;
    }

    // Paints one frame into a buffer first filled with the sentinel colour.
    render::PixelBuffer paint(testing::PumpedLayer& l, const ViewCamera& camera, double ratio,
                              LabelPainting* labels = nullptr) {
        // The buffer is in device pixels: a 600 by 400 grid at ratio 2 needs 1200 by 800.
        auto buffer = render::PixelBuffer::create(static_cast<int>(camera.grid.width * ratio),
                                                  static_cast<int>(camera.grid.height * ratio));
        buffer->fill(kSentinel);
        // This local painter hides the fixture's member of the same name, which draws tiles, not
        // frames.
        VectorMapPainter painter(l.layer, l.pump, camera, ratio, labels);
        paintFrame(painter, *buffer, ratio);
        return std::move(*buffer);
    }

    // A world pixel at the camera's zoom on the screen, in device pixels.
    static render::Point screenOf(const ViewCamera& camera, double ratio, render::Point world) {
        // The origin is the world position shown at the view's centre, so the turn is about that
        // centre. At 90 degrees a point 10 to the right of it in the world comes out 10 below it
        // on the screen.
        const render::Point origin = VectorMapPainter::originOf(camera);
        const double a = camera.rotationDegrees * std::numbers::pi / 180.0;
        const double dx = world.x - origin.x, dy = world.y - origin.y;
        return {(camera.grid.width / 2 + dx * std::cos(a) - dy * std::sin(a)) * ratio,
                (camera.grid.height / 2 + dx * std::sin(a) + dy * std::cos(a)) * ratio};
    }

    // The layers are built from these members. Tests hold the layers as locals, so they are gone
    // before the members are destroyed.
    testing::ManualEngineClock clock;
    ManualFrameClock frames;
    testing::FlatTilePainter painter;
    testing::FakeStores stores;
};

// Samples the seams at a turn of 30 degrees, where tile borders cross device pixels at a slant and
// blended edges could let the background through.
TEST_F(MapPainterTest, RotatedTilesShowNoSeamAcrossTheirBorders) {
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // White lies under the red tiles, so a gap or a half-covered edge gives a pixel that is
        // not exactly red.
        auto l = make(config({background({1, 1, 1, 1}), testing::fillLayer("land", {1, 0, 0, 1})}), ratio);
        const ViewCamera camera = testing::cameraAt(10.5, 30);
        l->layer.build(camera);
        runFrames(frames);
        const render::PixelBuffer pixels = paint(*l, camera, ratio);

        // Probe along every tile border inside the view, a little in from its
        // edges, and on both sides of it.
        const double side = 256 * std::exp2(0.5);
        // At camera zoom 10.5 a zoom-10 tile is 256 times the square root of 2, about 362 pixels,
        // wide.
        const render::Point origin = VectorMapPainter::originOf(camera);
        int probes = 0;
        for (std::int64_t i = -3; i <= 3; ++i) {
            // Rounding down gives the border at or before the centre, and i steps to three borders
            // on either side of it.
            const double gx = (std::floor(origin.x / side) + static_cast<double>(i)) * side;
            const double gy = (std::floor(origin.y / side) + static_cast<double>(i)) * side;
            // Half the diagonal of a 600 by 400 view is about 361, so 400 reaches the corners at
            // any turn. The uneven step makes the probes fall on varying fractions of a pixel.
            for (double t = -400; t <= 400; t += 0.37) {
                for (const render::Point world : {render::Point{gx, origin.y + t}, render::Point{origin.x + t, gy}}) {
                    const render::Point p = screenOf(camera, ratio, world);
                    for (const double d : {-0.5, 0.0, 0.5}) {
                        const int x = static_cast<int>(std::floor(p.x + d)), y = static_cast<int>(std::floor(p.y));
                        // Also keeps the probe inside the buffer, as many border points lie
                        // outside the view.
                        if (x < 4 || y < 4 || x >= pixels.width() - 4 || y >= pixels.height() - 4) continue;
                        ++probes;
                        ASSERT_EQ(pixels.pixel(x, y), kRed) << "seam at " << x << "," << y;
                    }
                }
            }
        }
        // Shows that the skip above left enough probes for the loop to mean something.
        EXPECT_GT(probes, 1000);
    }
}

// A canvas over a part of the frame, as over a strip a pan uncovers, draws
// only the tiles under that part: its pixels are the whole frame's there,
// turned or not.
TEST_F(MapPainterTest, APartOfTheFrameHasTheWholeFramesPixels) {
    // Gives neighbouring tiles different colours, so a tile that is missing or shifted changes
    // pixels; with one colour for all, it could go unnoticed. It is set before the frames run
    // because they draw the tiles.
    painter.tint = [](const TileKey& key) {
        return 0xFF000000u | static_cast<std::uint32_t>((key.x * 0x3F1D + key.y * 0x9B27) & 0xFFFFFF);
    };
    for (const double rotation : {0.0, 30.0}) {
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << rotation << " degrees at " << ratio);
            auto l = make(config({background({1, 1, 1, 1}), testing::fillLayer("land", {1, 0, 0, 1})}), ratio);
            const ViewCamera camera = testing::cameraAt(10.5, rotation);
            l->layer.build(camera);
            runFrames(frames);
            const render::PixelBuffer whole = paint(*l, camera, ratio);
            const int width = whole.width(), height = whole.height();
            struct Part {
                int x, y, width, height;
            };
            // Strips along the left, right and bottom edges, then a block inside the frame, all in
            // device pixels. The odd offsets 311 and 97 fall on half logical pixels at ratio 2.
            const Part parts[] = {
                {0, 0, 8, height}, {width - 5, 0, 5, height}, {0, height - 3, width, 3}, {311, 97, 130, 61}};
            for (const Part& part : parts) {
                auto buffer = render::PixelBuffer::create(part.width, part.height);
                buffer->fill(kSentinel);
                VectorMapPainter painter(l->layer, l->pump, camera, ratio);
                auto canvas = render::makeCanvas(*buffer);
                // The shift comes before the scale, so it counts device pixels. The other way
                // round, 311 would move the frame by 622 at ratio 2.
                canvas->translate(-part.x, -part.y);
                canvas->scale(ratio, ratio);
                // Passes the size of the whole frame, not of the part, so the view's centre stays
                // where it was and the painter has to learn the part from the canvas.
                painter.paint(*canvas, camera.grid.width, camera.grid.height);
                for (int y = 0; y < part.height; ++y) {
                    for (int x = 0; x < part.width; ++x) {
                        // A wrongly skipped tile shows here as white or sentinel against the whole
                        // frame's colour.
                        ASSERT_EQ(buffer->pixel(x, y), whole.pixel(part.x + x, part.y + y))
                            << "at " << part.x + x << "," << part.y + y;
                    }
                }
            }
        }
    }
}

// Paints without building the layer first, so the background is the one thing that could change
// the pixel.
TEST_F(MapPainterTest, BackgroundFillsOnlyWhenVisible) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const ThemeLayer>> layers;
        std::uint32_t expected;
    };
    // Its minimum zoom of 14 lies above the camera's 10.5. Being opaque blue, it would show if the
    // range were ignored.
    auto hidden = std::make_shared<BackgroundThemeLayer>();
    hidden->color = ColorProp::constant({0, 0, 1, 1});
    hidden->minzoom = 14;
    const Case cases[] = {
        {"opaque", {background({1, 1, 1, 1})}, kWhite},
        {"alpha 0", {background({1, 1, 1, 0})}, kSentinel},
        {"out of its zoom range", {hidden}, kSentinel},
        {"none", {}, kSentinel},
    };
    for (const Case& c : cases) {
        auto l = make(config(c.layers), 1);
        const render::PixelBuffer pixels = paint(*l, testing::cameraAt(10.5), 1);
        EXPECT_EQ(pixels.pixel(300, 200), c.expected) << c.name << ": nothing rendered, no tile image";
    }
}

// Builds up three zoom levels in turn and tells them apart by colour, to check the order in which
// old and new tiles are painted.
TEST_F(MapPainterTest, RetainedTilesDrawCoarserFirstAndUnderTheCurrentOnes) {
    auto l = make(config({testing::fillLayer("land", {1, 0, 0, 1})}), 1);
    // Zoom-10 tiles are blue and tiles of other zooms red, so a pixel's colour tells which level
    // lies on top.
    painter.tint = [](const TileKey& key) { return key.z == 10 ? kBlue : kRed; };
    l->layer.build(testing::cameraAt(10.5));
    runFrames(frames);

    // Zoom in: the zoom-10 tiles stay while zoom 11 is drawn one tile a frame.
    painter.costPerLayer = 20ms;
    // The cost is set after the first runFrames, so the zoom-10 tiles are drawn without it and are
    // there to be retained.
    painter.frames = &frames;
    const ViewCamera at11 = testing::cameraAt(11.5);
    l->layer.build(at11);
    // Runs a single frame on purpose: running on until all of zoom 11 is drawn would leave no blue
    // to compare with.
    frames.frame();
    // Which tile is drawn first is left open, so the test looks for one that has an image.
    const auto drawn = std::find_if(l->layer.grid().tiles().begin(), l->layer.grid().tiles().end(),
                                    [](const auto& e) { return !e.second->image.isNull(); });
    ASSERT_NE(drawn, l->layer.grid().tiles().end());
    const TileKey red = drawn->first;
    ASSERT_FALSE(l->layer.grid().retained().empty());

    // Gives the tile's centre on the screen together with a freshly painted frame. The rectangle
    // is in world pixels at the camera's zoom, the unit screenOf expects.
    auto probeTile = [&](const ViewCamera& camera, const TileKey& key) {
        const TileRect r = displayTileRect(key, camera.grid.zoom);
        const render::Point p = screenOf(camera, 1, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        return std::make_pair(p, paint(*l, camera, 1));
    };
    {
        auto [p, pixels] = probeTile(at11, red);
        // Checked before the read, since a position outside the frame is no valid pixel.
        ASSERT_TRUE(p.x >= 0 && p.x < 600 && p.y >= 0 && p.y < 400);
        EXPECT_EQ(pixels.pixel(static_cast<int>(p.x), static_cast<int>(p.y)), kRed) << "current over retained";
        // The theme has no background layer, so blue in this corner can come from nothing but a
        // zoom-10 tile.
        EXPECT_EQ(pixels.pixel(2, 2), kBlue) << "retained zoom-10 tiles fill the rest";
    }
    // Zoom in again: zoom 10 and zoom 11 are both retained now.
    const ViewCamera at12 = testing::cameraAt(12.5);
    // No frames are run after this build, and the probe looks at what the two older levels leave
    // on the screen.
    l->layer.build(at12);
    auto [p, pixels] = probeTile(at12, red);
    // Distances from the centre double with each zoom level: a tile centre 200 pixels away at 11.5
    // is 400 away at 12.5, outside a view 300 wide on each side. The check then does not apply.
    if (p.x >= 0 && p.x < 600 && p.y >= 0 && p.y < 400) {
        EXPECT_EQ(pixels.pixel(static_cast<int>(p.x), static_cast<int>(p.y)), kRed) << "zoom 11 over zoom 10";
    }
}

TEST_F(MapPainterTest, FrameStyleZoomAndRepaintDecisions) {
    // The style zoom is one less than the camera's and stops at zero: 0.5 would give -0.5 and so
    // becomes 0.
    EXPECT_EQ(VectorMapPainter::frameStyleZoom(0.5), 0);
    EXPECT_DOUBLE_EQ(VectorMapPainter::frameStyleZoom(12.3), 11.3);
    // NaN has to pass through. A clamp written as std::max(0.0, x) would turn it into 0, because
    // comparing with NaN is false.
    EXPECT_TRUE(std::isnan(VectorMapPainter::frameStyleZoom(NAN)));

    auto l = make(config({}), 1);
    // A second layer with an equal but separate configuration, so the "other layer" case differs
    // in identity and not in content.
    auto other = make(config({}), 1);
    const VectorMapPainter base(l->layer, l->pump, testing::cameraAt(10.5), 1);
    struct Case {
        const char* name;
        VectorMapPainter painter;
        bool repaint;
    };
    const Case cases[] = {
        {"same", VectorMapPainter(l->layer, l->pump, testing::cameraAt(10.5), 1), false},
        {"moved", VectorMapPainter(l->layer, l->pump, testing::cameraAt(10.6), 1), true},
        {"turned", VectorMapPainter(l->layer, l->pump, testing::cameraAt(10.5, 1), 1), true},
        {"other ratio", VectorMapPainter(l->layer, l->pump, testing::cameraAt(10.5), 2), true},
        {"other layer", VectorMapPainter(other->layer, other->pump, testing::cameraAt(10.5), 1), true},
        {"NaN ratio", VectorMapPainter(l->layer, l->pump, testing::cameraAt(10.5), NAN), true},
    };
    // The new painter is asked and the old one is the argument. The NaN case must repaint because
    // NaN equals no ratio, not even another NaN.
    for (const Case& c : cases) EXPECT_EQ(c.painter.shouldRepaint(base), c.repaint) << c.name;
}

TEST_F(MapPainterTest, TheLabelSideFollowsTheControllersStatesAndTheGlyphSource) {
    // Has no glyphs to give; the test compares just the pointer that arrives at the symbols.
    class NoGlyphs final : public StyleGlyphSource {
    public:
        void preload(const std::vector<std::string>&) override {}
        void dispose() override {}
    };
    testing::FakeSymbols symbols;
    auto c = config({testing::fillLayer("land", {1, 0, 0, 1})});
    c.controller = std::make_shared<VectorTileLayerController>();
    auto l = std::make_unique<testing::PumpedLayer>(clock, frames, painter, stores, c, &symbols);
    l->layer.insert(std::nullopt);
    // Compares addresses: the label side reads the controller's own states, so later changes to
    // them are seen without handing them over again.
    EXPECT_EQ(symbols.featureStates, &c.controller->featureStates);

    c.glyphSource = std::make_shared<NoGlyphs>();
    // No build or frame follows, so the new source has to arrive during the call itself.
    l->layer.replaceConfiguration(c);
    EXPECT_EQ(symbols.glyphSource, c.glyphSource);
    // Without a controller no states are read, also not the old one's.
    c.controller = nullptr;
    // The old controller may be destroyed once its last owner lets go, so a kept pointer to its
    // states could dangle; hence the check for null.
    l->layer.replaceConfiguration(c);
    EXPECT_EQ(symbols.featureStates, nullptr);
}

// Follows the labels of one tile through three stages: none yet, labels without an image, and
// labels on a retained tile.
TEST_F(MapPainterTest, LabelsOfEveryTileGoToTheLabelPainter) {
    testing::FakeSymbols symbols;
    RecordingLabels labels(symbols);
    auto c = config({testing::fillLayer("land", {1, 0, 0, 1})});
    // Made directly instead of through make, because the symbols have to be passed in.
    auto l = std::make_unique<testing::PumpedLayer>(clock, frames, painter, stores, c, &symbols);
    l->layer.insert(std::nullopt);
    const ViewCamera camera = testing::cameraAt(10.5, 90);
    l->layer.build(camera);

    // Nothing to place: the label painter is reset and no worker is set up.
    paint(*l, camera, 1, &labels);
    EXPECT_EQ(labels.resets, 1);
    EXPECT_EQ(labels.paints, 0);
    // The worker is set up on demand: it is absent here and present after the first paint that has
    // labels.
    EXPECT_FALSE(symbols.worker);

    // A tile without an image still hands over its labels.
    // The tile under the view's centre.
    const render::Point centre = VectorMapPainter::originOf(camera);
    const double side = 256 * std::exp2(0.5);
    // Dividing the world position by the tile's side gives its column and row. The lookup throws
    // if the grid lacks that tile, which ends the test.
    const DisplayTilePtr tile = l->layer.grid().tiles().at(
        TileKey(10, static_cast<std::int64_t>(centre.x / side), static_cast<std::int64_t>(centre.y / side)));
    // No frame has run since the build, so the tile is still undrawn.
    ASSERT_TRUE(tile->image.isNull());
    // Three symbols with three ids, the number placedCount is checked against below.
    tile->setSymbols(symbols.listOf(3), std::make_shared<LabelIds>(LabelIds{7, 8, 9}), false);
    paint(*l, camera, 1, &labels);
    ASSERT_EQ(labels.paints, 1);
    EXPECT_TRUE(symbols.worker);
    // Fades run on the layer's clock, not the system's.
    EXPECT_EQ(labels.paintedAt, clock.now());
    ASSERT_EQ(labels.records.size(), 1U);
    EXPECT_EQ(labels.placedCount, 3U);
    const TileLabelRecord& record = labels.records[0];
    EXPECT_EQ(record.key, tile->key);
    EXPECT_FALSE(record.ghostOnly);
    EXPECT_FALSE(record.retained);
    // Turned 90°: the tile's x axis points down the screen.
    const render::Point corner = record.transform.apply({0, 0});
    // Tile coordinates run from 0 to 256, so this is the far end of the top edge. At zoom 10.5 it
    // lies about 362 pixels from the corner.
    const render::Point right = record.transform.apply({256, 0});
    EXPECT_NEAR(right.x - corner.x, 0, 1e-9);
    EXPECT_NEAR(right.y - corner.y, 256 * std::exp2(0.5), 1e-9);
    const render::Point expected =
        screenOf(camera, 1, {displayTileRect(tile->key, 10.5).left, displayTileRect(tile->key, 10.5).top});
    EXPECT_NEAR(corner.x, expected.x, 1e-6);
    EXPECT_NEAR(corner.y, expected.y, 1e-6);

    // Zoomed in: the drawn tile is retained; its labels go over flagged as
    // no longer needed when the grid says so.
    runFrames(frames);
    // Set again after the frames, so the tile carries these three labels whatever drawing did to
    // them.
    tile->setSymbols(symbols.listOf(3), std::make_shared<LabelIds>(LabelIds{7, 8, 9}), false);
    l->layer.build(testing::cameraAt(11.5, 90));
    ASSERT_TRUE(l->layer.grid().retained().contains(tile->key));
    paint(*l, testing::cameraAt(11.5, 90), 1, &labels);
    ASSERT_EQ(labels.paints, 2);
    // One record, as no other tile was given labels, whether current or retained.
    ASSERT_EQ(labels.records.size(), 1U);
    EXPECT_TRUE(labels.records[0].retained);
    // Compared with the grid's own answer and not with a fixed value, so the test checks that the
    // flag is passed on, not how the grid decides.
    EXPECT_EQ(labels.records[0].ghostOnly, !l->layer.grid().retainedKeysWithSymbols().contains(tile->key));
}

}  // namespace
}  // namespace cartoweave
