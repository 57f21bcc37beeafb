/*
 * Writes vector tiles for fixtures in the protocol-buffer wire format. ProtoWriter appends tagged
 * fields to one byte buffer, and a nested message is built in a writer of its own and then
 * embedded as a length-prefixed field. A tile is therefore assembled from the inside out: values
 * and geometry first, then features, then layers with their shared key and value tables. On top of
 * this, a generator invents pseudo-random street data and adds to it until the encoding reaches a
 * requested size.
 */
#include "tests/cartoweave/support/mvt_encoder.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace cartoweave::testing {

// Emits seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void ProtoWriter::varint(std::uint64_t value) {
    while (value >= 0x80) {
        _data.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    _data.push_back(static_cast<std::uint8_t>(value));
}

// The low three bits hold the wire type, so field 3 with type 2 gives 26.
void ProtoWriter::tag(std::uint32_t field, std::uint32_t wireType) { varint((field << 3) | wireType); }

void ProtoWriter::uint(std::uint32_t field, std::uint64_t value) {
    tag(field, 0);
    varint(value);
}

void ProtoWriter::sint(std::uint32_t field, std::int64_t value) {
    tag(field, 0);
    // Zig-zag coding keeps small negative numbers short: 0, -1, 1 and -3 become 0, 1, 2 and 5.
    varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void ProtoWriter::fixed32(std::uint32_t field, std::uint32_t bits) {
    tag(field, 5);
    // Shifting writes the lowest byte first whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) _data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void ProtoWriter::fixed64(std::uint32_t field, std::uint64_t bits) {
    tag(field, 1);
    for (int i = 0; i < 8; ++i) _data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void ProtoWriter::bytes(std::uint32_t field, ByteView data) {
    tag(field, 2);
    varint(data.size());
    _data.insert(_data.end(), data.begin(), data.end());
}

void ProtoWriter::string(std::uint32_t field, const std::string& text) {
    bytes(field, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ProtoWriter::packed(std::uint32_t field, const std::vector<std::uint32_t>& values) {
    // The length prefix counts bytes, not values, and comes first, so the values are encoded
    // separately before it is written.
    ProtoWriter inner;
    for (auto v : values) inner.varint(v);
    bytes(field, inner.data());
}

namespace {

// Packs the command id into the low three bits and the repeat count above them: id 2 repeated 3
// times is 26.
std::uint32_t command(std::uint32_t id, std::uint32_t count) { return (id & 7) | (count << 3); }
std::uint32_t zigzag(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

// The field number records the type, so a float 1 and a double 1 encode differently and get
// separate slots in a layer's value table.
Bytes encodeValue(const MvtValue& value) {
    ProtoWriter w;
    std::visit(
        [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                w.string(1, v);
            } else if constexpr (std::is_same_v<T, float>) {
                std::uint32_t bits;
                std::memcpy(&bits, &v, 4);
                w.fixed32(2, bits);
            } else if constexpr (std::is_same_v<T, double>) {
                std::uint64_t bits;
                std::memcpy(&bits, &v, 8);
                w.fixed64(3, bits);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // Negative values go out as their 64-bit two's complement and take ten bytes.
                w.uint(4, static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                w.uint(5, v);
            } else if constexpr (std::is_same_v<T, MvtSint>) {
                w.sint(6, v.value);
            } else {
                w.uint(7, v ? 1 : 0);
            }
        },
        value);
    return w.data();
}

}  // namespace

std::vector<std::uint32_t> encodeGeometry(MvtGeomType type, const std::vector<std::vector<MvtPoint>>& parts) {
    std::vector<std::uint32_t> out;
    // The cursor carries over from part to part, since each point is stored as an offset from the
    // one before. A line from (5, 5) to (8, 1) becomes 9 10 10 10 6 7: move once, two offsets,
    // draw once, two offsets.
    std::int32_t cx = 0;
    std::int32_t cy = 0;
    const auto moveBy = [&](const MvtPoint& p) {
        out.push_back(zigzag(p.x - cx));
        out.push_back(zigzag(p.y - cy));
        cx = p.x;
        cy = p.y;
    };
    if (type == MvtGeomType::point) {
        std::vector<MvtPoint> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        if (all.empty()) return out;
        // All points share one move command whose count is the number of points.
        out.push_back(command(1, static_cast<std::uint32_t>(all.size())));
        for (const auto& p : all) moveBy(p);
        return out;
    }
    for (const auto& part : parts) {
        if (part.empty()) continue;
        out.push_back(command(1, 1));
        moveBy(part[0]);
        if (part.size() > 1) {
            out.push_back(command(2, static_cast<std::uint32_t>(part.size() - 1)));
            for (std::size_t i = 1; i < part.size(); ++i) moveBy(part[i]);
        }
        // Closing takes no parameters and leaves the cursor on the last point of the ring, so the
        // next ring starts with an offset from there.
        if (type == MvtGeomType::polygon) out.push_back(command(7, 1));
    }
    return out;
}

Bytes encodeVectorTile(const std::vector<MvtLayerSpec>& layers) {
    ProtoWriter tile;
    for (const auto& layer : layers) {
        ProtoWriter l;
        l.uint(15, layer.version);
        l.string(1, layer.name);
        std::vector<std::string> keys;
        std::map<std::string, std::uint32_t> keyIndex;
        std::vector<Bytes> values;
        // Values are compared by their encoded bytes, type included.
        std::map<Bytes, std::uint32_t> valueIndex;
        for (const auto& feature : layer.features) {
            ProtoWriter f;
            if (feature.id) f.uint(1, *feature.id);
            std::vector<std::uint32_t> tags;
            for (const auto& [key, value] : feature.properties) {
                // The index offered is the current table size, which is the slot the push below
                // fills. A repeated key keeps its first index, and the value table works the same
                // way.
                auto k = keyIndex.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
                if (k.second) keys.push_back(key);
                Bytes encoded = encodeValue(value);
                auto v = valueIndex.try_emplace(encoded, static_cast<std::uint32_t>(values.size()));
                if (v.second) values.push_back(encoded);
                tags.push_back(k.first->second);
                tags.push_back(v.first->second);
            }
            if (!tags.empty()) f.packed(2, tags);
            f.uint(3, static_cast<std::uint32_t>(feature.type));
            f.packed(4, encodeGeometry(feature.type, feature.parts));
            l.bytes(2, f.data());
        }
        // The tables follow the features because they are complete only once every feature has
        // been visited. They go out in index order, which the tags rely on.
        for (const auto& k : keys) l.string(3, k);
        for (const auto& v : values) l.bytes(4, v);
        l.uint(5, layer.extent);
        tile.bytes(3, l.data());
    }
    return tile.data();
}

}  // namespace cartoweave::testing

namespace cartoweave::testing {

Bytes syntheticStreetTile(std::size_t targetBytes, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    // Each call advances the shared state, so adding, removing or reordering a call changes the
    // data generated after it.
    auto next = [&state](std::uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    };
    static const char* classes[] = {"motorway", "primary", "secondary", "tertiary", "minor", "service", "path"};
    static const char* kinds[] = {"shop", "cafe", "school", "station", "park", "fuel", "parking"};
    MvtLayerSpec roads{"transportation", 4096, 2, {}};
    MvtLayerSpec buildings{"building", 4096, 2, {}};
    MvtLayerSpec places{"poi", 4096, 2, {}};
    std::uint64_t id = 1;
    // Grows in rounds until the encoding reaches the target size.
    std::size_t batch = std::max<std::size_t>(4, targetBytes / 400);
    while (true) {
        for (std::size_t i = 0; i < batch; ++i) {
            std::vector<MvtPoint> line;
            std::int32_t x = static_cast<std::int32_t>(next(4096)), y = static_cast<std::int32_t>(next(4096));
            const std::uint32_t n = 4 + next(24);
            for (std::uint32_t k = 0; k < n; ++k) {
                line.push_back({x, y});
                // Each step is between -48 and 48 on both axes, so a road may leave the tile's
                // extent.
                x += static_cast<std::int32_t>(next(97)) - 48;
                y += static_cast<std::int32_t>(next(97)) - 48;
            }
            // Braced initialisers are evaluated left to right, which keeps the random draws in a
            // fixed order.
            roads.features.push_back({id++,
                                      MvtGeomType::lineString,
                                      {line},
                                      {{"class", std::string(classes[next(7)])},
                                       {"oneway", next(2) == 0},
                                       {"layer", std::int64_t(next(3)) - 1},
                                       {"name", "Street " + std::to_string(next(500))}}});
            // The corner is at most 3999 and a side at most 69, so buildings stay inside the 4096
            // extent, even with the roof point 5 units further down.
            const std::int32_t bx = static_cast<std::int32_t>(next(4000)), by = static_cast<std::int32_t>(next(4000));
            const std::int32_t w = 10 + static_cast<std::int32_t>(next(60)),
                               h = 10 + static_cast<std::int32_t>(next(60));
            std::vector<std::vector<MvtPoint>> rings{
                {{bx, by}, {bx + w, by}, {bx + w, by + h}, {bx + w / 2, by + h + 5}, {bx, by + h}}};
            // The hole spans 3 to 6 units from the corner, which fits the smallest 10 by 10
            // building, and it winds the opposite way to the outer ring.
            if (next(4) == 0) rings.push_back({{bx + 3, by + 3}, {bx + 3, by + 6}, {bx + 6, by + 6}, {bx + 6, by + 3}});
            buildings.features.push_back(
                {id++,
                 MvtGeomType::polygon,
                 rings,
                 {{"height", static_cast<double>(next(120)) / 2}, {"levels", std::uint64_t(1 + next(20))}}});
            if (next(3) == 0) {
                places.features.push_back(
                    {id++,
                     MvtGeomType::point,
                     {{{static_cast<std::int32_t>(next(4096)), static_cast<std::int32_t>(next(4096))}}},
                     {{"kind", std::string(kinds[next(7)])},
                      {"rank", MvtSint{static_cast<std::int64_t>(next(30)) - 5}},
                      {"name", "Place " + std::to_string(next(2000))}}});
            }
        }
        Bytes encoded = encodeVectorTile({roads, buildings, places});
        if (encoded.size() >= targetBytes) return encoded;
        // Estimates the missing features from the size so far: at 8000 of 10000 bytes with 40
        // roads, the ratio is 0.25 and 11 more rounds follow. The return above keeps the
        // subtraction from wrapping.
        const double ratio = static_cast<double>(targetBytes - encoded.size()) / static_cast<double>(encoded.size());
        batch =
            std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(roads.features.size()) * ratio) + 1);
    }
}

}  // namespace cartoweave::testing
