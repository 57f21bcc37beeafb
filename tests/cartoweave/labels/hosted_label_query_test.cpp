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

#include "cartoweave/src/core/frame_clock.h"
#include "cartoweave/src/render/style_map_host.h"
#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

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

class DepotProvider final : public VectorTileProvider {
public:
    std::int64_t minZoom() const override { return 0; }
    std::int64_t maxZoom() const override { return 14; }
    std::string cacheKey() const override { return "label-query-depots"; }
    void dispose() override {}
    Task<TileResponse> load(TileKey key, CancellationTokenPtr /*token*/) override {
        const double world = 0.5 + kDepotOffset / (256.0 * std::exp2(kZoom));
        const double n = std::exp2(static_cast<double>(key.z));
        const double x = (world * n - static_cast<double>(key.x)) * 4096;
        const double y = (0.5 * n - static_cast<double>(key.y)) * 4096;
        t::MvtLayerSpec layer{"depots", 4096, 2, {}};
        if (x >= 0 && x < 4096 && y >= 0 && y < 4096) {
            t::MvtFeatureSpec point;
            point.id = 7;
            point.type = t::MvtGeomType::point;
            point.parts = {{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}}};
            point.properties = {{"name", std::string("Депо")}};
            layer.features.push_back(point);
        }
        return Task<TileResponse>::fromValue(TileResponseData{t::encodeVectorTile({layer})});
    }
};

struct HostFixture {
    t::ManualEngineClock clock;
    ManualFrameClock frames;
    std::shared_ptr<PlatformExecutor> executor = std::make_shared<PlatformExecutor>();
    std::unique_ptr<StyleMapHost> host;
    ViewCamera camera{GridCamera{kZoom, 0, 0, kView, kView}, 0};

    explicit HostFixture(double ratio) {
        QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
        VectorTileLayerState::resetSuspensionForTests();
        TileResultCache::clearAll();
        VectorTileLayer config;
        config.theme = render::testing::themeOf(kStyle);
        config.tileProviders = std::make_shared<TileProviders>(
            std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
                {"s", std::make_shared<DepotProvider>()}},
            std::vector<std::pair<std::string, PromoteId>>{});
        StyleMapHost::Services services;
        services.frames = &frames;
        services.clock = &clock;
        services.timers = &clock;
        services.executor = executor;
        host = std::make_unique<StyleMapHost>(config, services);
        host->insert(AppLifecycle::resumed);
        host->build(camera, ratio);
    }

    bool drawTiles() {
        return t::pumpUntil([&] {
            if (frames.framePending()) {
                frames.advance(16ms);
                frames.frame();
            }
            return host->fullyDrawn() && !host->pump().tickerRunning();
        });
    }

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
