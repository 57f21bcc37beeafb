#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "cartoweave/src/grid/heatmap_grid.h"
#include "cartoweave/src/render/heatmap_painter.h"
#include "cartoweave/src/style/theme.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace {

using namespace cartoweave;

constexpr int kPoints = 50000;

// 50k points spread over the 4 × 3 display tiles of zoom 12 under a
// 1920 × 1080 view, clustered as depots and town centres are.
std::vector<std::vector<float>> tilePoints() {
    std::mt19937 random(12);
    std::normal_distribution<float> spread(0, 40);
    std::uniform_real_distribution<float> anywhere(0, 256);
    std::vector<std::vector<float>> tiles(12);
    for (int i = 0; i < kPoints; ++i) {
        auto& tile = tiles[static_cast<std::size_t>(i % 12)];
        const float cx = 64 + 128 * static_cast<float>((i / 12) % 2);
        const float cy = 64 + 128 * static_cast<float>((i / 24) % 2);
        tile.push_back(i % 3 == 0 ? anywhere(random) : std::clamp(cx + spread(random), 0.0F, 255.9F));
        tile.push_back(i % 3 == 0 ? anywhere(random) : std::clamp(cy + spread(random), 0.0F, 255.9F));
    }
    return tiles;
}

HeatmapJob fullScreenJob() {
    HeatmapJob job;
    job.originX = -64;
    job.originY = -64;
    job.width = 1920 + 128;
    job.height = 1080 + 128;
    job.pixelRatio = 2;
    job.intensityFactor = 0.3989422804014327;
    for (std::uint32_t i = 0; i < 256; ++i) {
        job.ramp[i] = HeatmapGrid::packRgba(i / 255.0, 0.2, 1 - i / 255.0, i / 255.0);
    }
    const auto tiles = tilePoints();
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        HeatmapTileInput input;
        const std::size_t column = t % 4, row = t / 4;
        input.originX = static_cast<double>(column) * 512;
        input.originY = static_cast<double>(row) * 512;
        input.scale = 2;  // tiles of the grid zoom drawn at twice their size
        input.coordinates = tiles[t];
        input.constantWeight = 1;
        input.constantRadius = 30;
        job.inputs.push_back(std::move(input));
    }
    return job;
}

// The worker's share of a pass: 50k points of radius 30 over a 1920 × 1080
// view at pixel ratio 2.
void BM_RenderFullScreen(benchmark::State& state) {
    const HeatmapJob job = fullScreenJob();
    for (auto _ : state) {
        auto result = renderHeatmap(job);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_RenderFullScreen)->Unit(benchmark::kMillisecond);

// A canvas that records nothing: the platform draws the image on its own
// raster thread, so the interface thread pays for the painter's decisions.
class NullCanvas final : public render::Canvas {
public:
    void save() override {}
    void restore() override {}
    void translate(double, double) override {}
    void scale(double, double) override {}
    void concat(const render::Transform&) override {}
    render::Transform transform() const override { return {}; }
    void clipRect(const render::Rect&) override {}
    void fillRect(const render::Rect&, render::Color, bool) override {}
    void fillPath(const render::Path&, render::Color, bool) override {}
    void strokePath(const render::Path&, const render::Stroke&, render::Color, bool) override {}
    void drawImage(const render::ImageView&, const render::Rect&, const render::Rect&, render::Filtering, double,
                   bool) override {
        ++images;
    }
    int images = 0;
};

// Answers every job at once with a full-screen image.
class ImmediateWorker final : public HeatmapWorker {
public:
    void render(HeatmapJob job, HeatmapAnswer answer) override {
        HeatmapResult result;
        result.pixelWidth = 1024;
        result.pixelHeight = 600;
        result.pixels.assign(static_cast<std::size_t>(1024) * 600 * 4, 128);
        result.left = job.originX;
        result.top = job.originY;
        result.width = job.width;
        result.height = job.height;
        answer(std::move(result));
    }
    void dispose() override {}
};

struct PainterFixture {
    testing::ManualEngineClock clock;
    HeatmapPainter painter;
    std::shared_ptr<HeatmapThemeLayer> layer = std::make_shared<HeatmapThemeLayer>();
    Theme theme{"t", {layer}};
    std::vector<std::vector<HeatmapPoints>> tiles;
    NullCanvas canvas;

    explicit PainterFixture(std::function<std::unique_ptr<HeatmapWorker>()> makeWorker =
                                [] { return std::make_unique<ImmediateWorker>(); })
        : painter([] {}, clock, clock, std::move(makeWorker)) {
        layer->id = "heat";
        for (auto& coordinates : tilePoints()) {
            HeatmapPoints points;
            points.layer = layer;
            points.coordinates = std::move(coordinates);
            tiles.push_back({std::move(points)});
        }
    }
    std::vector<HeatmapTileRecord> records() {
        std::vector<HeatmapTileRecord> result;
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            result.push_back(
                {&tiles[t], TileKey{12, 2000 + static_cast<int>(t % 4), 1300 + static_cast<int>(t / 4)}, std::nullopt});
        }
        return result;
    }
    HeatmapPainter::Frame frame(double dx) const {
        HeatmapPainter::Frame f;
        f.width = 1920;
        f.height = 1080;
        f.zoom = 13;
        f.styleZoom = 12;
        f.pixelRatio = 2;
        f.centre = {2002 * 512 + dx, 1301.5 * 512};
        return f;
    }
};

// A frame between passes: the view pans within the margin.
void BM_PaintBetweenPasses(benchmark::State& state) {
    PainterFixture f;
    f.painter.paint(
        f.canvas, f.theme, [&] { return f.records(); }, f.frame(0));
    int i = 0;
    for (auto _ : state) {
        f.painter.paint(
            f.canvas, f.theme, [&] { return f.records(); }, f.frame((i++ % 60) - 30));
    }
    if (f.painter.passNumber() != 1) state.SkipWithError("a pass started between passes");
}
BENCHMARK(BM_PaintBetweenPasses)->Unit(benchmark::kMicrosecond);

// Takes every job and answers nothing.
class DiscardingWorker final : public HeatmapWorker {
public:
    void render(HeatmapJob job, HeatmapAnswer answer) override {
        benchmark::DoNotOptimize(job.inputs.data());
        answer(std::nullopt);
    }
    void dispose() override {}
};

// A frame that starts a pass: gathering 50k points into the job (the
// density itself runs on the worker).
void BM_PaintStartingAPass(benchmark::State& state) {
    PainterFixture f([] { return std::make_unique<DiscardingWorker>(); });
    int i = 0;
    for (auto _ : state) {
        f.painter.paint(
            f.canvas, f.theme, [&] { return f.records(); }, f.frame((i++ % 2) * 400));
    }
}
BENCHMARK(BM_PaintStartingAPass)->Unit(benchmark::kMicrosecond);

// The same with the answer's image taken over at once: its pixels turned to
// the canvas's order on the interface thread, plus the stand-in worker's own
// 2.4 MB image.
void BM_PaintStartingAPassAnsweredAtOnce(benchmark::State& state) {
    PainterFixture f;
    int i = 0;
    for (auto _ : state) {
        f.painter.paint(
            f.canvas, f.theme, [&] { return f.records(); }, f.frame((i++ % 2) * 400));
    }
}
BENCHMARK(BM_PaintStartingAPassAnsweredAtOnce)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
