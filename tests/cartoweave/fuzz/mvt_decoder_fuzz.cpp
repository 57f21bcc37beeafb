// Fuzz target: the vector-tile decoder and property decoding of every feature.
#include <cmath>
#include <cstdint>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/mvt/mvt_decoder.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Skipped layers are logged; mutated inputs make many of them.
    static const bool quiet = [] {
        setLogSink([](LogLevel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    try {
        const MvtTile tile = decodeMvt(ByteView(data, size));
        for (const MvtLayer& layer : tile.layers) {
            if (layer.extent <= 0 || layer.extent > kMaxMvtExtent) __builtin_trap();
            for (const MvtFeature& f : layer.features) {
                if (f.rings.empty() || f.type == MvtGeomType::unknown) __builtin_trap();
                for (const auto& ring : f.rings) {
                    if (ring.empty() || ring.size() % 2 != 0) __builtin_trap();
                }
                const MvtProperties props = f.decodeProperties(layer);
                if (props.size() > f.tags.size() / 2) __builtin_trap();
            }
        }
    } catch (const FormatException&) {
    }
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    namespace t = cartoweave::testing;
    t::MvtLayerSpec roads{"roads", 4096, 2, {}};
    roads.features.push_back({1, t::MvtGeomType::lineString, {{{0, 0}, {10, 5}, {20, 0}}, {{3, 3}, {4, 4}}},
                              {{"class", std::string("primary")}, {"lanes", std::int64_t{2}}}});
    roads.features.push_back({2, t::MvtGeomType::point, {{{5, 5}, {6, 6}}}, {{"f", 1.5f}, {"d", 2.5}, {"b", true}}});
    t::MvtLayerSpec water{"water", 512, 1, {}};
    water.features.push_back({3,
                              t::MvtGeomType::polygon,
                              {{{0, 0}, {0, 50}, {50, 50}, {50, 0}}, {{10, 10}, {20, 10}, {20, 20}}},
                              {{"u", std::uint64_t{1} << 40}, {"s", t::MvtSint{-7}}}});
    std::vector<Bytes> seeds;
    seeds.push_back(t::encodeVectorTile({roads, water}));
    seeds.push_back(t::encodeVectorTile({water}));
    seeds.push_back({});
    return seeds;
}
