// Rendered-feature queries through the hosted layer find the labels the
// label painter drew: a query on a drawn label's text returns its feature, a
// query beside it does not. The label is a paragraph-path text (no glyph
// ranges), so the frame also shows it painted by the text engine.
#include <gtest/gtest.h>

#include <QFont>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/hosted_map.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using namespace std::chrono_literals;

constexpr double kZoom = 10;
constexpr double kView = 240;
// The depot, this many logical pixels right of the view's centre.
constexpr double kDepotOffset = 30;

const char* const kStyle = R"json([
  {"id":"bg","type":"background","paint":{"background-color":"#0000ff"}},
  {"id":"depots","type":"symbol","source":"s","source-layer":"depots",
   "layout":{"text-field":"{name}","text-size":32},
   "paint":{"text-color":"#ff0000","text-halo-color":"#ffffff","text-halo-width":2}}])json";

// The depot "Депо", feature 7, labelled in a known face.
VectorTileLayer depotLayer() {
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    t::MvtFeatureSpec depot;
    depot.id = 7;
    depot.properties = {{"name", std::string("Депо")}};
    return t::oneSourceLayer(
        render::testing::themeOf(kStyle),
        std::make_shared<t::OnePointProvider>("label-query-depots", "depots", depot, kZoom, kDepotOffset, 0));
}

struct HostFixture : t::HostedMap {
    ViewCamera camera{GridCamera{kZoom, 0, 0, kView, kView}, 0};

    explicit HostFixture(double ratio) : t::HostedMap(depotLayer()) { start(camera, ratio); }

    std::vector<RenderedFeature> at(double x, double y) {
        return host->pump().queryRenderedFeatures(geometry::HitArea({{x, y}}), camera);
    }
};

// Paints frames until the first label is fully faded in.
bool paintUntilShown(t::HostedMap& f, render::PixelBuffer& buffer) {
    return t::pumpUntil([&] {
        f.clock.advance(50ms);
        f.host->paint(buffer);
        return !f.host->labels().drawn().empty() && f.host->labels().drawn().front().opacity >= 1;
    });
}

int countPixels(const render::PixelBuffer& buffer, std::uint32_t colour) {
    int n = 0;
    for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) n += buffer.pixel(x, y) == colour;
    }
    return n;
}

class HostedLabelQuery : public ::testing::TestWithParam<double> {};

TEST_P(HostedLabelQuery, AQueryOnADrawnLabelFindsItsFeatureAndBesideItNothing) {
    const double ratio = GetParam();
    HostFixture f(ratio);
    ASSERT_TRUE(f.drawTiles());
    const double x = kView / 2 + kDepotOffset, y = kView / 2;
    auto buffer = render::PixelBuffer::create(static_cast<int>(kView * ratio), static_cast<int>(kView * ratio));
    ASSERT_TRUE(buffer);
    // Labels fade in over a few frames; a query sees only what was drawn.
    EXPECT_TRUE(f.at(x, y).empty()) << "nothing drawn yet";
    ASSERT_TRUE(paintUntilShown(f, *buffer));

    const std::vector<RenderedFeature> found = f.at(x, y);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].layerId, "depots");
    EXPECT_EQ(found[0].geometryType, "Point");
    EXPECT_EQ(found[0].id.asDouble(), 7);
    ASSERT_TRUE(found[0].properties.isObject());
    EXPECT_TRUE(f.at(x, y - 60).empty());
    EXPECT_TRUE(f.at(x - 100, y).empty());

    // The text was painted: red fill and white halo along the label's row.
    int red = 0, white = 0;
    for (int px = static_cast<int>((x - 40) * ratio); px < static_cast<int>((x + 40) * ratio); ++px) {
        for (int py = static_cast<int>((y - 12) * ratio); py < static_cast<int>((y + 12) * ratio); ++py) {
            const std::uint32_t p = buffer->pixel(px, py);
            red += p == 0xFFFF0000U;
            white += p == 0xFFFFFFFFU;
        }
    }
    EXPECT_GT(red, 20 * ratio * ratio);
    EXPECT_GT(white, 20 * ratio * ratio);
}

// The box of the pixels of a colour, as left, top, right, bottom.
std::array<int, 4> boxOf(const render::PixelBuffer& buffer, std::uint32_t colour) {
    std::array<int, 4> box{buffer.width(), buffer.height(), -1, -1};
    for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
            if (buffer.pixel(x, y) != colour) continue;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    }
    return box;
}

TEST_P(HostedLabelQuery, APanHoldsTheLabelsAsDrawnUntilTheCameraHasSettled) {
    const double ratio = GetParam();
    HostFixture f(ratio);
    ASSERT_TRUE(f.drawTiles());
    auto buffer = render::PixelBuffer::create(static_cast<int>(kView * ratio), static_cast<int>(kView * ratio));
    ASSERT_TRUE(paintUntilShown(f, *buffer));
    const std::array<int, 4> drawn = boxOf(*buffer, 0xFFFF0000U);
    ASSERT_GE(drawn[2], drawn[0]);
    const std::uint64_t placements = f.host->labels().placementCount();
    int repaints = 0;
    f.host->onRepaint = [&] { ++repaints; };

    // The camera pans 20 pixels east, then 6 more: the label moves west with
    // the map, as drawn, without being placed again.
    ViewCamera moved = f.camera;
    for (const double step : {20.0, 6.0}) {
        moved.grid.longitude += step * 360 / (256 * std::exp2(kZoom));
        f.host->panned();
        f.host->build(moved, ratio);
        ASSERT_TRUE(f.host->labelsHeld());
        buffer->fill(0);
        f.host->paint(*buffer);
        EXPECT_EQ(f.host->labels().placementCount(), placements);
    }
    const int shift = static_cast<int>(std::lround(26 * ratio));
    EXPECT_EQ(boxOf(*buffer, 0xFFFF0000U),
              (std::array<int, 4>{drawn[0] - shift, drawn[1], drawn[2] - shift, drawn[3]}));
    // A query finds the held label where it is drawn, not where it was placed.
    const double middle = (drawn[1] + drawn[3]) / 2.0 / ratio;
    const auto query = [&](double x) {
        return f.host->pump().queryRenderedFeatures(geometry::HitArea({{x, middle}}), moved);
    };
    EXPECT_EQ(query(drawn[0] / ratio - 22).size(), 1u) << "the drawn label's left end";
    EXPECT_TRUE(query(drawn[2] / ratio - 4).empty()) << "where its right end was placed";

    // Once the camera has kept still long enough the map asks for a frame,
    // which places the labels again, where the map now has them.
    f.clock.advance(StyleMapHost::kLabelsSettle - 1ms);
    EXPECT_TRUE(f.host->labelsHeld());
    const int before = repaints;
    f.clock.advance(1ms);
    EXPECT_FALSE(f.host->labelsHeld());
    EXPECT_GT(repaints, before);
    buffer->fill(0);
    f.host->paint(*buffer);
    EXPECT_GT(f.host->labels().placementCount(), placements);
    EXPECT_EQ(boxOf(*buffer, 0xFFFF0000U),
              (std::array<int, 4>{drawn[0] - shift, drawn[1], drawn[2] - shift, drawn[3]}));
    f.host->onRepaint = nullptr;
}

TEST_P(HostedLabelQuery, TilesThatArriveUnderHeldLabelsAskForTheirSquareOnly) {
    const double ratio = GetParam();
    HostFixture f(ratio);
    ASSERT_TRUE(f.drawTiles());
    auto buffer = render::PixelBuffer::create(static_cast<int>(kView * ratio), static_cast<int>(kView * ratio));
    ASSERT_TRUE(paintUntilShown(f, *buffer));
    EXPECT_TRUE(f.host->drawsStill());
    int whole = 0;
    std::vector<render::Rect> areas;
    f.host->onRepaint = [&] { ++whole; };
    f.host->onRepaintArea = [&](const render::Rect& area) { areas.push_back(area); };

    // A pan of 200 pixels east uncovers tiles not drawn yet. Under held
    // labels the half-drawn map still draws the same pixels until a tile
    // comes, and each tile that comes names its own square.
    ViewCamera moved = f.camera;
    moved.grid.longitude += 200 * 360 / (256 * std::exp2(kZoom));
    f.host->panned();
    f.host->build(moved, ratio);
    f.host->paint(*buffer);
    ASSERT_FALSE(f.host->fullyDrawn());
    EXPECT_TRUE(f.host->drawsStill());
    ASSERT_TRUE(f.drawTiles());
    EXPECT_EQ(whole, 0);
    ASSERT_FALSE(areas.empty());
    for (const render::Rect& area : areas) {
        // A tile's 256 pixels and one more on each side, on whole pixels.
        EXPECT_EQ(area.width, 258);
        EXPECT_EQ(area.height, 258);
        EXPECT_EQ(area.x, std::floor(area.x));
    }

    // Once the labels are placed again, a tile may move any label: the whole
    // map is asked for.
    f.clock.advance(StyleMapHost::kLabelsSettle);
    f.host->paint(*buffer);
    EXPECT_FALSE(f.host->labelsHeld());
    whole = 0;
    areas.clear();
    moved.grid.longitude += 300 * 360 / (256 * std::exp2(kZoom));
    f.host->cameraMoved();
    f.host->labelsSettled();
    f.host->build(moved, ratio);
    EXPECT_FALSE(f.host->drawsStill());
    ASSERT_TRUE(f.drawTiles());
    EXPECT_GT(whole, 0);
    EXPECT_TRUE(areas.empty());
    f.host->onRepaint = nullptr;
    f.host->onRepaintArea = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Ratios, HostedLabelQuery, ::testing::Values(1.0, 2.0));

TEST(HostedMapAreas, ATilesSquareInTheViewFollowsTheCamerasCentreAndZoom) {
    struct Case {
        double zoom, longitude;
        TileKey key;
        double x, y, side;
    };
    // A view of 240 × 240 at latitude 0: the centre is the corner of four
    // tiles at every whole zoom.
    const double east = 100 * 360 / (256 * std::exp2(10.0));
    const Case cases[] = {
        {10, 0, TileKey{10, 512, 512}, 120, 120, 256},
        {10, 0, TileKey{10, 511, 511}, -136, -136, 256},
        {10, east, TileKey{10, 512, 512}, 20, 120, 256},
        {10.5, 0, TileKey{10, 512, 511}, 120, 120 - 256 * std::sqrt(2.0), 256 * std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        const ViewCamera camera{GridCamera{c.zoom, 0, c.longitude, kView, kView}, 0};
        const render::Rect r = VectorMapPainter::viewRectOf(camera, c.key);
        EXPECT_NEAR(r.x, c.x, 1e-6) << c.zoom << " " << c.longitude;
        EXPECT_NEAR(r.y, c.y, 1e-6) << c.zoom << " " << c.longitude;
        EXPECT_NEAR(r.width, c.side, 1e-6);
        EXPECT_NEAR(r.height, c.side, 1e-6);
    }
}

TEST(HostedLabels, TheControllersFeatureStatesColourTheLabels) {
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    t::MvtFeatureSpec depot;
    depot.id = 7;
    depot.properties = {{"name", std::string("Депо")}};
    VectorTileLayer config = t::oneSourceLayer(
        render::testing::themeOf(R"json([
          {"id":"bg","type":"background","paint":{"background-color":"#0000ff"}},
          {"id":"depots","type":"symbol","source":"s","source-layer":"depots",
           "layout":{"text-field":"{name}","text-size":32},
           "paint":{"text-color":["case",["boolean",["feature-state","picked"],false],"#00ff00","#ff0000"]}}])json"),
        std::make_shared<t::OnePointProvider>("label-state-depots", "depots", depot, kZoom, kDepotOffset, 0));
    config.controller = std::make_shared<VectorTileLayerController>();
    config.controller->featureStates.setState("s", "depots", Value::fromInt(7),
                                              ObjectValue::make({{"picked", Value::fromBool(true)}}));
    t::HostedMap f(config);
    const ViewCamera camera{GridCamera{kZoom, 0, 0, kView, kView}, 0};
    f.start(camera, 1);
    ASSERT_TRUE(f.drawTiles());
    auto buffer = render::PixelBuffer::create(static_cast<int>(kView), static_cast<int>(kView));
    ASSERT_TRUE(paintUntilShown(f, *buffer));
    EXPECT_GT(countPixels(*buffer, 0xFF00FF00U), 20);
    EXPECT_EQ(countPixels(*buffer, 0xFFFF0000U), 0);
}

TEST(HostedLabels, ClearedTilesEndTheLabelsAndARecoveryDropsTheGlyphAtlas) {
    HostFixture f(1);
    ASSERT_TRUE(f.drawTiles());
    auto buffer = render::PixelBuffer::create(static_cast<int>(kView), static_cast<int>(kView));
    ASSERT_TRUE(paintUntilShown(f, *buffer));

    // Back from the background: the atlas's cells are not trusted.
    LabelDrawing& drawing = *f.host->labels().labelDrawing();
    const std::uint64_t generation = drawing.atlas().generation();
    f.host->layer().lifecycleChanged(AppLifecycle::paused);
    f.host->layer().lifecycleChanged(AppLifecycle::resumed);
    EXPECT_NE(drawing.atlas().generation(), generation);

    // Other tiles: the grid starts over, and so do the labels.
    VectorTileLayer other = f.host->layer().config();
    other.tileProviders = std::make_shared<TileProviders>(
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
            {"s",
             std::make_shared<t::OnePointProvider>("label-query-other", "depots", t::MvtFeatureSpec{}, kZoom, 0, 0)}},
        std::vector<std::pair<std::string, PromoteId>>{});
    f.host->layer().replaceConfiguration(other);
    EXPECT_TRUE(f.host->labels().drawn().empty());
    EXPECT_TRUE(f.host->labels().placedIds().empty());
}

}  // namespace
}  // namespace cartoweave
