// Fuzz target: the vector-tile decoder and property decoding of every feature.
#include <cmath>
#include <cstdint>
#include <variant>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/mvt/mvt_decoder.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Skipped layers are logged; mutated inputs make many of them.
    static const bool quiet = [] {
        // The static initializer runs on the first call, ahead of the first decode, and the sink
        // stays in place for later inputs.
        setLogSink([](LogLevel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    try {
        const MvtTile tile = decodeMvt(ByteView(data, size));
        for (const MvtLayer& layer : tile.layers) {
            if (layer.extent <= 0 || layer.extent > kMaxMvtExtent) __builtin_trap();
            for (const MvtFeature& f : layer.features) {
                // A feature that comes out of the decoder must have geometry and a known type, so
                // code that uses it needs no check of its own.
                if (f.rings.empty() || f.type == MvtGeomType::unknown) __builtin_trap();
                for (const auto& ring : f.rings) {
                    // Rings are flat x, y lists, so an odd length would mean half a point.
                    if (ring.empty() || ring.size() % 2 != 0) __builtin_trap();
                }
                const MvtProperties props = f.decodeProperties(layer);
                // Tags are pairs of a key index and a value index, so 12 tags give at most 6
                // properties. Fewer is fine, as keys may repeat or indices may miss their table.
                if (props.size() > f.tags.size() / 2) __builtin_trap();
                // Keys and texts view the tile's storage: read every byte so
                // the sanitizers see a view that points outside it.
                for (const auto& [key, value] : props) {
                    std::size_t sum = 0;
                    for (const char ch : key) sum += static_cast<unsigned char>(ch);
                    if (const auto* text = std::get_if<std::string_view>(&value)) {
                        for (const char ch : *text) sum += static_cast<unsigned char>(ch);
                    }
                    // Using the sum keeps the reads above from being optimised away; real texts
                    // are far too short to reach this value.
                    if (sum == ~std::size_t{0}) __builtin_trap();
                }
            }
        }
    } catch (const FormatException&) {}
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    namespace t = cartoweave::testing;
    t::MvtLayerSpec roads{"roads", 4096, 2, {}};
    roads.features.push_back({1,
                              t::MvtGeomType::lineString,
                              {{{0, 0}, {10, 5}, {20, 0}}, {{3, 3}, {4, 4}}},
                              {{"class", std::string("primary")}, {"lanes", std::int64_t{2}}}});
    roads.features.push_back({2, t::MvtGeomType::point, {{{5, 5}, {6, 6}}}, {{"f", 1.5f}, {"d", 2.5}, {"b", true}}});
    t::MvtLayerSpec water{"water", 512, 1, {}};
    // With the two road features this covers the seven value types of the format: string, float,
    // double, int, uint, sint and bool. The value 1 << 40 does not fit in 32 bits.
    water.features.push_back({3,
                              t::MvtGeomType::polygon,
                              {{{0, 0}, {0, 50}, {50, 50}, {50, 0}}, {{10, 10}, {20, 10}, {20, 20}}},
                              {{"u", std::uint64_t{1} << 40}, {"s", t::MvtSint{-7}}}});
    // Repeated key texts, texts in other scripts and a malformed one, and
    // tags that repeat keys and point past the tables.
    t::ProtoWriter feature;
    // Pairs of key and value index. Keys 0 and 2 have the same text, (0, 1) repeats key 0, and (3,
    // 0) and (2, 9) point past three keys and three values.
    feature.packed(2, {0, 0, 1, 1, 2, 2, 0, 1, 3, 0, 2, 9});
    feature.uint(3, 3);
    // Command 9 moves to (0, 0), 26 draws three lines with the zigzag steps +10 x, +10 y and -10
    // x, and 15 closes the 10 by 10 square.
    feature.packed(4, {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15});
    t::ProtoWriter names;
    names.string(1, "names");
    names.bytes(2, feature.data());
    for (const char* key : {"name", "name:ja", "name"}) names.string(3, key);
    // The first literal is split before its last letter because a hex escape would otherwise take
    // the "e" as another digit. The last text holds an encoded surrogate, which is not valid
    // UTF-8.
    for (const char* text : {"Stra\xC3\x9F"
                             "e",
                             "\xE9\x80\x9A\xE3\x82\x8A", "bad \xED\xA0\x80"}) {
        t::ProtoWriter value;
        value.string(1, text);
        names.bytes(4, value.data());
    }
    t::ProtoWriter namesTile;
    namesTile.bytes(3, names.data());
    std::vector<Bytes> seeds;
    seeds.push_back(t::encodeVectorTile({roads, water}));
    seeds.push_back(namesTile.data());
    seeds.push_back(t::encodeVectorTile({water}));
    seeds.push_back({});
    return seeds;
}
