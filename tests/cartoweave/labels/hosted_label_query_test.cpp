// Rendered-feature queries through the hosted layer find the labels the
// label painter drew: a query on a drawn label's text returns its feature, a
// query beside it does not. The label is a paragraph-path text (no glyph
// ranges), so the frame also shows it painted by the text engine.
#include <gtest/gtest.h>

#include <QFont>

#include <QGuiApplication>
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
    ASSERT_TRUE(t::pumpUntil([&] {
        f.clock.advance(50ms);
        f.host->paint(*buffer);
        return !f.host->labels().drawn().empty() && f.host->labels().drawn().front().opacity >= 1;
    }));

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

INSTANTIATE_TEST_SUITE_P(Ratios, HostedLabelQuery, ::testing::Values(1.0, 2.0));

}  // namespace
}  // namespace cartoweave
