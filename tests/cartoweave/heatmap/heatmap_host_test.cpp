// Heat maps through the hosted layer: a style with a heat-map layer over
// loaded points draws heat where the points are and leaves the rest of the
// view to the tiles; the painter's worker goes with the host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/hosted_map.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using namespace std::chrono_literals;

constexpr double kZoom = 10;
constexpr double kView = 200;
// The one heat point, this many logical pixels right of and below the view's
// centre at kZoom.
constexpr double kPointOffset = 30;

const char* const kStyle = R"json([
  {"id":"bg","type":"background","paint":{"background-color":"#ffffff"}},
  {"id":"heat","type":"heatmap","source":"s","source-layer":"l",
   "paint":{"heatmap-radius":12,
            "heatmap-color":["step",["heatmap-density"],"rgba(0,0,0,0)",0.001,"#ff0000"]}}])json";

VectorTileLayer heatConfig() {
    return t::oneSourceLayer(render::testing::themeOf(kStyle),
                             std::make_shared<t::OnePointProvider>("heat-points", "l", t::MvtFeatureSpec{}, kZoom,
                                                                   kPointOffset, kPointOffset));
}

// Records whether the host disposed the worker it was handed.
class RecordingWorker final : public HeatmapWorker {
public:
    explicit RecordingWorker(std::shared_ptr<bool> disposed) : _disposed(std::move(disposed)) {}
    void render(HeatmapJob /*job*/, HeatmapAnswer answer) override { _held.push_back(std::move(answer)); }
    void dispose() override {
        *_disposed = true;
        auto held = std::move(_held);
        _held.clear();
        for (auto& answer : held) answer(std::nullopt);
    }

private:
    std::shared_ptr<bool> _disposed;
    std::vector<HeatmapAnswer> _held;
};

struct HostFixture : t::HostedMap {
    int repaints = 0;

    explicit HostFixture(std::function<std::unique_ptr<HeatmapWorker>()> worker = {})
        : t::HostedMap(heatConfig(), servicesWith(std::move(worker))) {
        host->onRepaint = [this] { ++repaints; };
        start(ViewCamera{GridCamera{kZoom, 0, 0, kView, kView}, 0}, 1);
    }

    static StyleMapHost::Services servicesWith(std::function<std::unique_ptr<HeatmapWorker>()> worker) {
        StyleMapHost::Services services;
        services.heatmapWorker = std::move(worker);
        return services;
    }

    std::optional<render::PixelBuffer> paint() {
        auto buffer = render::PixelBuffer::create(static_cast<int>(kView), static_cast<int>(kView));
        host->paint(*buffer);
        return buffer;
    }
};

TEST(HeatmapHost, DrawsHeatOverThePointsThroughTheHostedLayer) {
    HostFixture f;
    ASSERT_TRUE(f.drawTiles());
    auto before = f.paint();  // starts the first pass
    const int centre = static_cast<int>(kView / 2 + kPointOffset);
    EXPECT_EQ(before->pixel(centre, centre), 0xFFFFFFFFU);
    ASSERT_TRUE(t::pumpUntil([&] { return f.host->heatmaps().imageCount() == 1; }));
    EXPECT_GT(f.repaints, 0);

    auto after = f.paint();
    EXPECT_EQ(after->pixel(centre, centre), 0xFFFF0000U);
    EXPECT_EQ(after->pixel(centre + 5, centre - 5), 0xFFFF0000U);
    // Far from the point the density is nothing: the tiles show.
    EXPECT_EQ(after->pixel(10, 10), 0xFFFFFFFFU);
    EXPECT_EQ(after->pixel(static_cast<int>(kView / 2 - kPointOffset), centre), 0xFFFFFFFFU);
}

TEST(HeatmapHost, ClearedTilesTakeTheHeatWithThem) {
    HostFixture f;
    ASSERT_TRUE(f.drawTiles());
    f.paint();
    ASSERT_TRUE(t::pumpUntil([&] { return f.host->heatmaps().imageCount() == 1; }));
    const std::uint64_t passes = f.host->heatmaps().passNumber();
    // Another theme object: the stores are built anew and the tiles cleared.
    f.host->layer().replaceConfiguration(heatConfig());
    EXPECT_EQ(f.host->heatmaps().imageCount(), 0U);
    EXPECT_GT(f.host->heatmaps().passNumber(), passes);
}

TEST(HeatmapHost, PanningInsideThePassAreaStartsNoPass) {
    HostFixture f;
    ASSERT_TRUE(f.drawTiles());
    f.paint();
    ASSERT_TRUE(t::pumpUntil([&] { return f.host->heatmaps().imageCount() == 1; }));
    const std::uint64_t passes = f.host->heatmaps().passNumber();
    // 10 pixels east, well inside the 64-pixel margin, long after the throttle.
    const double tenPixels = 10 / (256.0 * std::exp2(kZoom)) * 360;
    f.host->build(ViewCamera{GridCamera{kZoom, 0, tenPixels, kView, kView}, 0}, 1);
    f.host->cameraMoved();
    f.clock.advance(1s);
    ASSERT_TRUE(f.drawTiles());
    f.paint();
    EXPECT_EQ(f.host->heatmaps().passNumber(), passes);
    EXPECT_EQ(f.host->heatmaps().pending(), 0);
}

TEST(HeatmapHost, TheWorkersAreDisposedWithTheHostWhileAPassIsInFlight) {
    auto disposed = std::make_shared<bool>(false);
    int made = 0;
    HostFixture f([&] {
        ++made;
        return std::make_unique<RecordingWorker>(disposed);
    });
    ASSERT_TRUE(f.drawTiles());
    f.paint();
    ASSERT_EQ(made, 1);
    EXPECT_EQ(f.host->heatmaps().pending(), 1);
    f.host.reset();
    EXPECT_TRUE(*disposed);
    // The layer's preparation goes with it too.
    const Task<PreparedTilePtr> late = f.executor->prepare(PrepareInput{}, nullptr, 0);
    ASSERT_TRUE(late.isReady());
    EXPECT_EQ(late.result(), nullptr);
    t::pumpEvents();
}

}  // namespace
}  // namespace cartoweave
