// The render pump drawing real tiles: the pump's painter over the tile
// rasterizer, probed through whole frames and slice by slice.
#include "cartoweave/src/render/rasterizer_tile_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "cartoweave/src/render/map_painter.h"
#include "tests/cartoweave/render/pump_fixture.h"
#include "tests/cartoweave/render/raster_fixture.h"

namespace cartoweave {
namespace {

namespace rt = render::testing;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kRed = 0xFFFF0000;

const char* const kStyle = R"([
  {"id":"bg","type":"background","paint":{"background-color":"#ffffff"}},
  {"id":"water","type":"fill","source":"s","source-layer":"l","filter":["==","kind","water"],
   "paint":{"fill-color":"#0000ff"}},
  {"id":"road","type":"line","source":"s","source-layer":"l","filter":["==","kind","road"],
   "paint":{"line-color":"#ff0000","line-width":6}}])";

// The world split at a fixed point (normalised 0..1 coordinates): water
// north of `waterEdge`, a north-south road along `roadX`. Every data tile
// holds its part, so the picture does not depend on which zoom is drawn.
struct WorldFixture {
    double waterEdge = 0;
    double roadX = 0;

    PreparedTilePtr tileAt(const TileKey& key) const {
        const double n = std::exp2(static_cast<double>(key.z));
        auto local = [&](double world, std::int64_t index) {
            return std::clamp((world * n - static_cast<double>(index)) * 256, -8.0, 264.0);
        };
        std::vector<cartoweave::testing::MvtFeatureSpec> features;
        const double edge = local(waterEdge, key.y);
        if (edge > -8)
            features.push_back(rt::polygon({{-8, -8}, {264, -8}, {264, edge}, {-8, edge}}, {{"kind", "water"}}));
        const double x = local(roadX, key.x);
        if (x > -8 && x < 264) features.push_back(rt::line({{x, -8}, {x, 264}}, {{"kind", "road"}}));
        return rt::tileOf(key, features);
    }
};

class RealTilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        VectorTileLayerState::resetSuspensionForTests();
        TileResultCache::clearAll();
    }

    // Data tiles around the camera's centre at every zoom the grid may ask for.
    void fill(const ViewCamera& camera, const WorldFixture& world) {
        const render::Point origin = VectorMapPainter::originOf(camera);
        const double size = 256.0 * std::exp2(camera.grid.zoom);
        for (std::int64_t z = 6; z <= 13; ++z) {
            const double n = std::exp2(static_cast<double>(z));
            const auto cx = static_cast<std::int64_t>(origin.x / size * n);
            const auto cy = static_cast<std::int64_t>(origin.y / size * n);
            for (std::int64_t x = cx - 4; x <= cx + 4; ++x) {
                for (std::int64_t y = cy - 4; y <= cy + 4; ++y) {
                    stores.memory["s"].push_back({TileKey(z, x, y), world.tileAt(TileKey(z, x, y))});
                }
            }
        }
    }

    VectorTileLayer config() {
        VectorTileLayer c;
        c.theme = rt::themeOf(kStyle);
        c.tileProviders = std::make_shared<TileProviders>(
            std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>{
                {"s", std::make_shared<testing::NoProvider>()}},
            std::vector<std::pair<std::string, PromoteId>>{});
        return c;
    }

    testing::ManualEngineClock clock;
    ManualFrameClock frames;
    testing::FakeStores stores;
};

// A pump made without a painter draws with the rasterizer: the frame shows
// the fixture's water, land and road where the world has them, at both
// pixel ratios and turned.
TEST_F(RealTilesTest, PumpWithoutPainterDrawsTheStyleOverRealTiles) {
    for (const double rotation : {0.0, 30.0}) {
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " rotation " << rotation);
            TileResultCache::clearAll();
            stores.memory.clear();
            const ViewCamera camera = testing::cameraAt(10.5, rotation, 300, 200);
            const render::Point origin = VectorMapPainter::originOf(camera);
            const double size = 256.0 * std::exp2(camera.grid.zoom);
            // The water's edge 20 px below the centre, the road 40 px right of it.
            const WorldFixture world{(origin.y + 20) / size, (origin.x + 40) / size};
            fill(camera, world);

            RenderPump pump(frames, clock, clock);
            VectorTileLayerState layer(config(), stores, pump, clock, clock);
            pump.setLayer(layer);
            pump.setView(300, 200, ratio);
            layer.insert(std::nullopt);
            layer.build(camera);
            testing::runFrames(frames);

            auto pixels = render::PixelBuffer::create(static_cast<int>(300 * ratio), static_cast<int>(200 * ratio));
            ASSERT_TRUE(pixels);
            VectorMapPainter painter(layer, pump, camera, ratio);
            paintFrame(painter, *pixels, ratio);

            const double a = rotation * std::numbers::pi / 180;
            auto at = [&](double wx, double wy) {
                // World offset from the centre to device pixels.
                const double sx = 150 + wx * std::cos(a) - wy * std::sin(a);
                const double sy = 100 + wx * std::sin(a) + wy * std::cos(a);
                return pixels->pixel(static_cast<int>(sx * ratio), static_cast<int>(sy * ratio));
            };
            struct Probe {
                double x, y;
                std::uint32_t expected;
                const char* what;
            };
            for (const Probe& p :
                 {Probe{-60, -40, kBlue, "water"}, Probe{-90, 10, kBlue, "water near its edge"},
                  Probe{-60, 50, kWhite, "land"}, Probe{40, 60, kRed, "road on land"},
                  Probe{40, -50, kRed, "road over water"}, Probe{80, 60, kWhite, "land past the road"}}) {
                EXPECT_EQ(at(p.x, p.y), p.expected) << p.what << " " << rt::describe(at(p.x, p.y));
            }
        }
    }
}

// A second layer of the same configuration shows its tiles from the result
// cache: the rasterizer is not run again.
TEST_F(RealTilesTest, SecondLayerOfTheSameSignatureRasterizesNothing) {
    const ViewCamera camera = testing::cameraAt(10.5);
    const render::Point origin = VectorMapPainter::originOf(camera);
    const double size = 256.0 * std::exp2(camera.grid.zoom);
    fill(camera, WorldFixture{origin.y / size, origin.x / size});
    const VectorTileLayer c = config();

    RasterizerTilePainter first;
    testing::PumpedLayer a(clock, frames, first, stores, c);
    a.layer.insert(std::nullopt);
    a.layer.build(camera);
    testing::runFrames(frames);
    EXPECT_GT(first.slicesPainted(), 0U);

    RasterizerTilePainter second;
    testing::PumpedLayer b(clock, frames, second, stores, c);
    b.layer.insert(std::nullopt);
    b.layer.build(camera);
    testing::runFrames(frames);
    EXPECT_EQ(second.slicesPainted(), 0U);
    for (const auto& [key, tile] : b.layer.grid().tiles()) EXPECT_TRUE(tile->image) << key.toString();
}

// Slices of two tiles interleaved, one layer each, give the very pixels of
// painting each tile at once, also when both tiles have one key (a retained
// tile and its replacement after zooming out and back, drawn from different
// data); a slice that comes without its run starts the tile over rather than
// drawing half a tile.
TEST(RasterizerTilePainterTest, SlicesOfInterleavedTilesMatchAWholePaint) {
    const ThemePtr theme = rt::themeOf(kStyle);
    struct Case {
        const char* what;
        TileKey keys[2];
        WorldFixture worlds[2];
    };
    const WorldFixture world{0.5 + 1.0 / 4096, 0.5 + 3.0 / 8192};
    const WorldFixture shifted{0.5 + 3.0 / 8192, 0.5 + 1.0 / 4096};
    const Case cases[] = {
        {"two keys", {TileKey(11, 1024, 1024), TileKey(11, 1023, 1023)}, {world, world}},
        {"one key", {TileKey(11, 1024, 1024), TileKey(11, 1024, 1024)}, {world, shifted}},
    };
    for (const Case& c : cases) {
        rt::TileInput inputs[2];
        DisplayTilePtr tiles[2];
        for (int i = 0; i < 2; ++i) {
            inputs[i].key = c.keys[i];
            inputs[i].content.sources["s"] = c.worlds[i].tileAt(c.keys[i]);
            tiles[i] = std::make_shared<DisplayTile>(c.keys[i]);
        }
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", ratio " << ratio);
            RasterizerTilePainter painter;
            std::vector<std::unique_ptr<TilePicture>> slices[2];
            std::size_t next[2] = {0, 0};
            auto data = [&](int i) {
                TilePaintData d;
                d.key = inputs[i].key;
                d.tile = tiles[i];
                d.sources = &inputs[i].content.sources;
                d.featureStates = inputs[i].states.get();
                return d;
            };
            const std::size_t layers = theme->layers().size();
            while (next[0] < layers || next[1] < layers) {
                for (int i = 0; i < 2; ++i) {
                    if (next[i] >= layers) continue;
                    TilePainter::Slice s = painter.recordSlice(
                        data(i), next[i], [] { return true; }, *theme, ratio, 10);
                    EXPECT_EQ(s.next, next[i] + 1);
                    next[i] = s.next;
                    if (s.picture) slices[i].push_back(std::move(s.picture));
                }
            }
            EXPECT_EQ(painter.slicesPainted(), 2 * layers);
            for (int i = 0; i < 2; ++i) {
                auto joined = painter.compose(std::move(slices[i]));
                ASSERT_TRUE(joined);
                const DecodedImage image = painter.toImage(*joined, ratio);
                const std::shared_ptr<render::PixelBuffer> whole = rt::renderTile(theme, inputs[i], ratio, 10);
                ASSERT_TRUE(whole);
                ASSERT_EQ(image.width(), whole->width());
                for (int y = 0; y < whole->height(); y += 3) {
                    const auto* row = reinterpret_cast<const std::uint32_t*>(
                        image.bits() + image.bytesPerLine() * static_cast<std::size_t>(y));
                    for (int x = 0; x < whole->width(); x += 3) {
                        ASSERT_EQ(row[x], whole->pixel(x, y)) << "tile " << i << " at " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(painter.liveRuns(), 0U);

            // The run of tile 0 is gone (its slices dropped): the next slice
            // paints it from its first layer again.
            TilePainter::Slice orphan = painter.recordSlice(
                data(0), 2, [] { return false; }, *theme, ratio, 10);
            EXPECT_EQ(orphan.next, layers);
            ASSERT_TRUE(orphan.picture);
            const DecodedImage image = painter.toImage(*painter.compose([&] {
                std::vector<std::unique_ptr<TilePicture>> v;
                v.push_back(std::move(orphan.picture));
                return v;
            }()),
                                                       ratio);
            const auto* first = reinterpret_cast<const std::uint32_t*>(image.bits());
            EXPECT_EQ(first[0], kBlue) << "the background and water are there too";
        }
    }
}

}  // namespace
}  // namespace cartoweave
