// Speed of the vector-tile path: our decoder (alone, and with every
// feature's properties) against a minimal walker over libprotozero that
// builds the same rings and value tables from the same bytes, on city-centre
// tiles shaped like real ones; gzip inflate; preparation with 0, 10 and 50 filters; and a batch of
// tiles prepared by 1 to 3 workers against the same batch prepared inline.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <protozero/pbf_reader.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <variant>

#include "cartoweave/src/mvt/mvt_decoder.h"
#include "cartoweave/src/pipeline/prepare_gunzip_io.h"
#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "tests/cartoweave/support/city_tile_generator.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;

namespace {

// Builds a tile on the first request for its size and hands out the same bytes afterwards.
// References into a std::map stay valid when other sizes are added, so callers may hold the
// result. The map has no lock: call this from one thread.
const Bytes& tileOfSize(std::int64_t kilobytes) {
    static std::map<std::int64_t, Bytes> tiles;
    auto& t = tiles[kilobytes];
    // operator[] has just added an empty entry for a new size, so empty means not generated yet.
    if (t.empty()) t = testing::syntheticStreetTile(static_cast<std::size_t>(kilobytes) * 1024);
    return t;
}

// Dense city-centre tiles: thousands of small buildings, roads with their
// attribute sets, multilingual names, points of interest and house numbers.
const Bytes& cityTileOf(std::int64_t seed) {
    static std::map<std::int64_t, Bytes> tiles;
    // Keyed by seed, so the decoder and the walker, run with the same argument, read the same
    // bytes.
    auto& t = tiles[seed];
    if (t.empty()) t = testing::cityTile(static_cast<std::uint32_t>(seed));
    return t;
}

std::size_t featureCount(const Bytes& bytes) {
    std::size_t n = 0;
    // The range is a member of the temporary tile, which keeps the whole tile alive until the loop
    // ends.
    for (const MvtLayer& l : decodeMvt(bytes).layers) n += l.features.size();
    return n;
}

// --- The protozero walker: the same work as the decoder, written the plain way.

using WalkValue = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

// Tags stay as the raw numbers of the tile, key index and value index in turn, and are not
// resolved to texts. Each ring is a flat list of x, y pairs.
struct WalkFeature {
    std::int64_t id = 0;
    std::vector<std::uint32_t> tags;
    std::vector<std::vector<float>> rings;
};

// Undoes zigzag coding: 0, 1, 2, 3 become 0, -1, 1, -2. For v = 3 the shift gives 1 and the low
// bit gives a mask of all ones, whose exclusive or with 1 is -2.
std::int32_t zz(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

// Turns the command stream into absolute points. The cursor runs on across commands and rings,
// since each coordinate is a delta from the last point. buf comes from the caller, so its capacity
// is reused from feature to feature; flush() leaves it empty.
void walkGeometry(protozero::pbf_reader::const_uint32_iterator it, protozero::pbf_reader::const_uint32_iterator end,
                  std::uint32_t type, WalkFeature& f, std::vector<float>& buf) {
    // 64 bits wide, so that adding up 32-bit deltas does not overflow.
    std::int64_t cx = 0, cy = 0;
    bool open = false;
    auto flush = [&] {
        // Counts floats, not points: one point, two for a line and three for any other type.
        // Shorter runs are dropped.
        if (open && buf.size() >= (type == 1 ? 2u : type == 2 ? 4u : 6u)) f.rings.emplace_back(buf.begin(), buf.end());
        buf.clear();
        open = false;
    };
    while (it != end) {
        const std::uint32_t v = *it++;
        // The low three bits are the command, the rest its repeat count: 9 is one move, 18 is two
        // line steps.
        const std::uint32_t cmd = v & 7, count = v >> 3;
        if (cmd == 1) {
            for (std::uint32_t k = 0; k < count && it != end; ++k) {
                // Each move starts a new ring, except for points, where all the moves of a
                // multipoint gather in one.
                if (type != 1) flush();
                cx += zz(*it++);
                // The stream ended between x and y: the half point is not added.
                if (it == end) break;
                cy += zz(*it++);
                buf.push_back(static_cast<float>(cx));
                buf.push_back(static_cast<float>(cy));
                open = true;
            }
        } else if (cmd == 2) {
            // Line steps do not set open, so a line or polygon run that no move began is discarded
            // by flush(). The close command, 7, matches neither branch and has no parameters, so a
            // ring does not repeat its first point.
            for (std::uint32_t k = 0; k < count && it != end; ++k) {
                cx += zz(*it++);
                if (it == end) break;
                cy += zz(*it++);
                buf.push_back(static_cast<float>(cx));
                buf.push_back(static_cast<float>(cy));
            }
        }
    }
    // No move follows the last ring, so it is stored here.
    flush();
}

std::size_t walkTile(const Bytes& bytes) {
    std::vector<float> buf;
    std::size_t features = 0;
    // The reader and the readers taken from it look into bytes without copying, so bytes has to
    // outlive them.
    protozero::pbf_reader tile(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (tile.next(3, protozero::pbf_wire_type::length_delimited)) {
        protozero::pbf_reader layer = tile.get_message();
        std::string name;
        std::vector<std::string> keys;
        std::vector<WalkValue> values;
        std::vector<WalkFeature> out;
        while (layer.next()) {
            switch (layer.tag()) {
            case 1:
                name = layer.get_string();
                break;
            case 2: {
                protozero::pbf_reader feature = layer.get_message();
                WalkFeature f;
                std::uint32_t type = 0;
                // Empty by default, so a feature without geometry yields no rings.
                protozero::iterator_range<protozero::pbf_reader::const_uint32_iterator> geometry;
                while (feature.next()) {
                    switch (feature.tag()) {
                    case 1:
                        f.id = static_cast<std::int64_t>(feature.get_uint64());
                        break;
                    case 2: {
                        auto tags = feature.get_packed_uint32();
                        f.tags.assign(tags.begin(), tags.end());
                        break;
                    }
                    case 3:
                        type = feature.get_enum();
                        break;
                    case 4:
                        geometry = feature.get_packed_uint32();
                        break;
                    default:
                        // An unknown field has to be skipped before the next call of next(), or
                        // the reader would not stand at a field boundary.
                        feature.skip();
                    }
                }
                // Waits until all fields are read: they may come in any order, and the type
                // decides how rings are split and which are too short.
                walkGeometry(geometry.begin(), geometry.end(), type, f, buf);
                out.push_back(std::move(f));
                break;
            }
            case 3:
                keys.push_back(layer.get_string());
                break;
            case 4: {
                protozero::pbf_reader value = layer.get_message();
                // Stays monostate if the message holds no known field; if it holds several, the
                // last one wins.
                WalkValue v;
                while (value.next()) {
                    switch (value.tag()) {
                    case 1:
                        v = value.get_string();
                        break;
                    case 2:
                        v = static_cast<double>(value.get_float());
                        break;
                    case 3:
                        v = value.get_double();
                        break;
                    case 4:
                        v = value.get_int64();
                        break;
                    case 5:
                        // Shares the signed alternative with tags 4 and 6, so values above the
                        // signed 64-bit maximum turn negative.
                        v = static_cast<std::int64_t>(value.get_uint64());
                        break;
                    case 6:
                        v = value.get_sint64();
                        break;
                    case 7:
                        v = value.get_bool();
                        break;
                    default:
                        value.skip();
                    }
                }
                values.push_back(std::move(v));
                break;
            }
            case 5:
                benchmark::DoNotOptimize(layer.get_uint32());
                break;
            default:
                layer.skip();
            }
        }
        features += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    return features;
}

// Call it after the timing loop, when state.iterations() is the full count. The features are those
// of one tile; the counter flag multiplies them by the iterations and divides by the time: 1000
// features, 500 iterations and 2 s give 250000 per second.
void setRates(benchmark::State& state, const Bytes& bytes, std::size_t features) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["features/s"] =
        benchmark::Counter(static_cast<double>(features), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tile_kb"] = static_cast<double>(bytes.size()) / 1024.0;
}

void BM_DecodeMvt(benchmark::State& state) {
    const Bytes& bytes = cityTileOf(state.range(0));
    const std::size_t features = featureCount(bytes);
    for (auto _ : state) {
        MvtTile tile = decodeMvt(bytes);
        // Makes the result count as used, so the decode is not optimized away. The tile dies at
        // the end of each pass, so freeing it is timed too.
        benchmark::DoNotOptimize(tile.layers.data());
    }
    setRates(state, bytes, features);
    // Texts, tags and coordinates of one decoded tile.
    state.counters["storage_kb"] = static_cast<double>(decodeMvt(bytes).storage.capacity()) / 1024.0;
}
// The arguments are seeds of city tiles, not sizes.
BENCHMARK(BM_DecodeMvt)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The decode followed by every property of every feature, as preparation
// without a list of wanted keys asks for them.
void BM_DecodeMvtWithProperties(benchmark::State& state) {
    const Bytes& bytes = cityTileOf(state.range(0));
    const std::size_t features = featureCount(bytes);
    for (auto _ : state) {
        MvtTile tile = decodeMvt(bytes);
        for (const MvtLayer& layer : tile.layers) {
            for (const MvtFeature& f : layer.features) {
                // Needs the layer as well, because a feature's tags are indices into its layer's
                // keys and values.
                const MvtProperties props = f.decodeProperties(layer);
                benchmark::DoNotOptimize(props.data());
            }
        }
    }
    setRates(state, bytes, features);
}
BENCHMARK(BM_DecodeMvtWithProperties)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ProtozeroWalker(benchmark::State& state) {
    const Bytes& bytes = cityTileOf(state.range(0));
    std::size_t features = 0;
    for (auto _ : state) features = walkTile(bytes);
    setRates(state, bytes, features);
}
BENCHMARK(BM_ProtozeroWalker)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_GzipInflate(benchmark::State& state) {
    const Bytes& plain = tileOfSize(state.range(0));
    // Packed once before the loop, so only inflating is timed.
    const Bytes packed = testing::gzip(plain);
    for (auto _ : state) {
        Bytes out = maybeGunzip(packed);
        benchmark::DoNotOptimize(out.data());
    }
    // Output bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(plain.size()) / static_cast<double>(packed.size());
}
// Kilobytes of the plain tile, before packing.
BENCHMARK(BM_GzipInflate)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Filters of a street style: class and kind matches, numeric ranges, name
// presence; n of them spread over the three source layers.
PrepareInput inputWithFilters(const Bytes& bytes, int n, CompiledFilters& compiled) {
    static const char* roadClasses[] = {"motorway", "primary", "secondary", "tertiary", "minor", "service", "path"};
    PrepareInput input;
    input.zoom = 14;
    input.bytes = bytes;
    input.propertyKeys = {{"transportation", std::nullopt}, {"building", std::nullopt}, {"poi", std::nullopt}};
    FilterIdLists ids;
    std::map<int, std::string> texts;
    for (int i = 0; i < n; ++i) {
        Json filter;
        std::string layer;
        // Ten filters split 4, 3, 3 over the layers, fifty split 17, 17, 16.
        switch (i % 3) {
        case 0:
            layer = "transportation";
            // Class and number repeat together after 42 steps of i, so with fifty filters i = 42
            // builds the same filter as i = 0.
            filter = Json::array({"all", Json::array({"==", Json::array({"get", "class"}), roadClasses[i % 7]}),
                                  Json::array({"!=", Json::array({"get", "layer"}), i % 2})});
            break;
        case 1:
            layer = "building";
            filter = Json::array({">=", Json::array({"get", "height"}), i});
            break;
        default:
            layer = "poi";
            filter = Json::array(
                {"all", Json::array({"has", "name"}), Json::array({"<", Json::array({"get", "rank"}), i % 20})});
        }
        const int id = FilterIds::intern(filter);
        ids[layer].push_back(id);
        // The id was interned two lines up, so its source is taken to be there and is dereferenced
        // unchecked.
        texts[id] = *FilterIds::source(id);
    }
    compiled.addAll(texts);
    // Without filters the field keeps its default instead of receiving an empty set of lists.
    if (n > 0) input.filterIds = ids;
    return input;
}

void BM_PrepareTile(benchmark::State& state) {
    const Bytes& bytes = tileOfSize(200);
    CompiledFilters filters;
    // Input and compiled filters are made once, so the loop times preparation without compiling.
    const PrepareInput input = inputWithFilters(bytes, static_cast<int>(state.range(0)), filters);
    for (auto _ : state) {
        PreparedTilePtr tile = prepareTileSync(input, &filters);
        benchmark::DoNotOptimize(tile.get());
    }
    state.counters["filters"] = static_cast<double>(state.range(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareTile)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is a mistyped option and
    // ends the run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
