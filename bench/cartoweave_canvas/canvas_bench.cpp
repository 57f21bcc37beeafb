// The canvas decision: QPainter and cairo drawing the same dense city tile
// (3000 translucent buildings, 2000 roads as casing plus fill) at pixel
// ratio 2, a 512-px tile into 1024 × 1024 premultiplied ARGB32 pixels.
#include <benchmark/benchmark.h>

#include "cartoweave/src/render/canvas.h"
#include "tests/cartoweave/render/city_fixture.h"

namespace {

using namespace cartoweave::render;
using namespace cartoweave::render::testing;

constexpr double kPixelRatio = 2;

const CityFixture& city() {
    static const CityFixture fixture = makeCityFixture(17);
    return fixture;
}

template <typename Draw>
void run(benchmark::State& state, Draw draw) {
    const int side = int(city().tileSize * kPixelRatio);
    PixelBuffer buffer = *PixelBuffer::create(side, side);
    const auto part = CityPart(state.range(0));
    for (auto _ : state) {
        buffer.fill(0);
        draw(buffer, part);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

// The engine's canvas (cairo underneath) against direct calls of both libraries.
void BM_Canvas(benchmark::State& state) {
    run(state, [](PixelBuffer& b, CityPart part) { drawCity(*makeCanvas(b), city(), kPixelRatio, part); });
}
void BM_DirectCairo(benchmark::State& state) {
    run(state, [](PixelBuffer& b, CityPart part) { drawCityWithCairo(b, city(), kPixelRatio, part); });
}
void BM_DirectQPainter(benchmark::State& state) {
    run(state, [](PixelBuffer& b, CityPart part) { drawCityWithQPainter(b, city(), kPixelRatio, part); });
}

// Argument: 1 buildings, 2 roads, 3 the whole tile.
BENCHMARK(BM_Canvas)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCairo)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectQPainter)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
