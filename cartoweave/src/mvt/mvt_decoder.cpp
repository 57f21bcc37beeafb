#include "cartoweave/src/mvt/mvt_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/protobuf_reader.h"

namespace cartoweave {

namespace {

// Malformed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
std::string sanitizedUtf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) return std::string(reinterpret_cast<const char*>(p), n);
    std::string out(reinterpret_cast<const char*>(p), i);
    out.reserve(n + 8);
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.append(replacement, 3);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n) break;
            const std::uint8_t c = p[i + j];
            const std::uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (j == need + 1) {
            out.append(reinterpret_cast<const char*>(p + i), need + 1);
            i += need + 1;
        } else {
            out.append(replacement, 3);
            i += j;
        }
    }
    return out;
}

using Reader = ProtobufReader;

// A length-prefixed string, malformed UTF-8 replaced.
std::string readString(Reader& r) {
    const std::size_t n = r.length("truncated string");
    std::string text = sanitizedUtf8(r.bytes + r.position, n);
    r.position += n;
    return text;
}

// A checked packed field: its bytes and the number of varints in it.
struct Packed {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t count = 0;
};

Packed readPacked(Reader& r) {
    const std::uint64_t n = r.varint();
    if (n > r.remaining()) failFormat("truncated packed field");
    Packed p{r.position, r.position + static_cast<std::size_t>(n), 0};
    std::size_t count = 0;
    for (std::size_t i = p.begin; i < p.end; ++i) count += r.bytes[i] < 0x80;
    if (n > 0 && r.bytes[p.end - 1] >= 0x80) failFormat("truncated varint in packed field");
    p.count = count;
    r.position = p.end;
    return p;
}

// Reads the varints of a checked packed field: no length limit, low 32 bits.
struct PackedCursor {
    const std::uint8_t* p;

    std::uint32_t next() {
        std::uint32_t v = *p++;
        if (v < 0x80) return v;
        v &= 0x7F;
        unsigned shift = 7;
        while (true) {
            const std::uint8_t b = *p++;
            if (shift < 32) v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) return v;
        }
    }
};

inline std::int64_t zigzag32(std::uint32_t v) {
    return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}

MvtValue decodeValue(Reader r) {
    MvtValue value;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
            case 10: value = readString(r); break;
            case 21: {
                if (r.remaining() < 4) failFormat("truncated float");
                std::uint32_t bits = 0;
                for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(r.bytes[r.position + i]) << (8 * i);
                r.position += 4;
                float f;
                std::memcpy(&f, &bits, 4);
                value = static_cast<double>(f);
                break;
            }
            case 25: {
                if (r.remaining() < 8) failFormat("truncated double");
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(r.bytes[r.position + i]) << (8 * i);
                r.position += 8;
                double d;
                std::memcpy(&d, &bits, 8);
                value = d;
                break;
            }
            case 32:
            case 40: value = static_cast<std::int64_t>(r.varint()); break;
            case 48: {
                const std::uint64_t v = r.varint();
                value = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
                break;
            }
            case 56: value = r.varint() != 0; break;
            default: r.skip(tag & 7);
        }
    }
    return value;
}

// The coordinate buffer of this thread, kept across features and tiles.
std::vector<float>& scratch() {
    thread_local std::vector<float> buffer(512);
    return buffer;
}

double shoelace(const std::vector<float>& ring) {
    const std::size_t k = ring.size() / 2;
    double s = 0;
    for (std::size_t j = 0; j + 1 < k; ++j) {
        s += (static_cast<double>(ring[2 * j]) - ring[2 * j + 2]) *
             (static_cast<double>(ring[2 * j + 1]) + ring[2 * j + 3]);
    }
    s += (static_cast<double>(ring[2 * k - 2]) - ring[0]) * (static_cast<double>(ring[2 * k - 1]) + ring[1]);
    return s / 2;
}

void reversePoints(std::vector<float>& ring) {
    const std::size_t k = ring.size() / 2;
    for (std::size_t a = 0, b = k - 1; a < b; ++a, --b) {
        std::swap(ring[2 * a], ring[2 * b]);
        std::swap(ring[2 * a + 1], ring[2 * b + 1]);
    }
}

// Runs the command integers into rings. False when the feature decodes to
// nothing (bad command, LineTo before MoveTo, no ring kept).
bool decodeGeometry(const std::uint8_t* bytes, const Packed& geometry, MvtFeature& f) {
    std::vector<float>& buf = scratch();
    const MvtGeomType type = f.type;
    const std::size_t minPoints = type == MvtGeomType::point ? 1 : (type == MvtGeomType::lineString ? 2 : 3);
    const bool polygon = type == MvtGeomType::polygon;
    double firstArea = 0;  // the first non-zero ring area of a polygon
    PackedCursor g{bytes + geometry.begin};
    const std::size_t n = geometry.count;
    std::size_t i = 0;
    std::int64_t c = -1;
    std::uint64_t cx = 0, cy = 0;  // wrapping arithmetic: no overflow trap on hostile input

    // Bounds of the open ring, merged into the feature's when the ring is kept.
    float rMinX = 0, rMinY = 0, rMaxX = 0, rMaxY = 0;
    auto flush = [&] {
        if (c < 0) return;
        const std::size_t reals = static_cast<std::size_t>(c);
        c = -1;
        if (reals / 2 < minPoints) return;
        std::vector<float> ring(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(reals));
        f.minX = std::min(f.minX, static_cast<double>(rMinX));
        f.minY = std::min(f.minY, static_cast<double>(rMinY));
        f.maxX = std::max(f.maxX, static_cast<double>(rMaxX));
        f.maxY = std::max(f.maxY, static_cast<double>(rMaxY));
        if (polygon && firstArea == 0) firstArea = shoelace(ring);
        f.rings.push_back(std::move(ring));
    };
    auto ensure = [&](std::size_t needed) {
        if (needed <= buf.size()) return;
        std::size_t capacity = std::max<std::size_t>(buf.size(), 2);
        while (capacity < needed) capacity *= 2;
        buf.resize(capacity);
    };
    auto append = [&](std::size_t count) {
        ensure(static_cast<std::size_t>(c) + 2 * count);
        float* out = buf.data() + c;
        float minX = rMinX, minY = rMinY, maxX = rMaxX, maxY = rMaxY;
        for (std::size_t k = 0; k < count; ++k) {
            cx += static_cast<std::uint64_t>(zigzag32(g.next()));
            cy += static_cast<std::uint64_t>(zigzag32(g.next()));
            const float x = static_cast<float>(static_cast<std::int64_t>(cx));
            const float y = static_cast<float>(static_cast<std::int64_t>(cy));
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            *out++ = x;
            *out++ = y;
        }
        rMinX = minX;
        rMinY = minY;
        rMaxX = maxX;
        rMaxY = maxY;
        c += static_cast<std::int64_t>(2 * count);
        i += 2 * count;
    };

    while (i < n) {
        const std::uint32_t v = g.next();
        ++i;
        const std::uint32_t command = v & 7;
        std::size_t count = v >> 3;
        count = std::min(count, (n - i) / 2);
        if (command == 1) {
            if (type == MvtGeomType::point) {
                if (c < 0) {
                    c = 0;
                    rMinX = rMinY = std::numeric_limits<float>::infinity();
                    rMaxX = rMaxY = -std::numeric_limits<float>::infinity();
                }
                append(count);
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    flush();
                    cx += static_cast<std::uint64_t>(zigzag32(g.next()));
                    cy += static_cast<std::uint64_t>(zigzag32(g.next()));
                    buf[0] = static_cast<float>(static_cast<std::int64_t>(cx));
                    buf[1] = static_cast<float>(static_cast<std::int64_t>(cy));
                    rMinX = rMaxX = buf[0];
                    rMinY = rMaxY = buf[1];
                    c = 2;
                    i += 2;
                }
            }
        } else if (command == 2) {
            if (c < 0) return false;
            append(count);
        } else if (command != 7) {
            return false;
        }
    }
    flush();
    if (f.rings.empty()) return false;
    if (polygon && firstArea < 0) {
        for (auto& ring : f.rings) reversePoints(ring);
    }
    return true;
}

bool decodeFeature(Reader r, MvtFeature& f) {
    Packed tags, geometry;
    std::uint64_t type = 0;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
            case 8: f.id = static_cast<std::int64_t>(r.varint()); break;
            case 18: tags = readPacked(r); break;
            case 24: type = r.varint(); break;
            case 34: geometry = readPacked(r); break;
            default: r.skip(tag & 7);
        }
    }
    f.type = type <= 3 ? static_cast<MvtGeomType>(type) : MvtGeomType::unknown;
    if (f.type == MvtGeomType::unknown || geometry.count == 0) return false;
    if (!decodeGeometry(r.bytes, geometry, f)) return false;
    f.tags.resize(tags.count);
    PackedCursor t{r.bytes + tags.begin};
    for (std::size_t k = 0; k < tags.count; ++k) f.tags[k] = t.next();
    return true;
}

// Nothing for a layer whose extent is unusable: it is skipped alone, with a
// log line, and the tile's other layers still decode.
std::optional<MvtLayer> decodeLayer(Reader r) {
    MvtLayer layer;
    std::vector<Reader> featureRanges;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
            case 10: layer.name = readString(r); break;
            case 18: featureRanges.push_back(r.nested()); break;
            case 26: layer.keys.push_back(readString(r)); break;
            case 34: layer.values.push_back(decodeValue(r.nested())); break;
            case 40: layer.extent = static_cast<std::int64_t>(r.varint()); break;
            case 120: r.varint(); break;
            default: r.skip(tag & 7);
        }
    }
    if (layer.extent <= 0 || layer.extent > kMaxMvtExtent) {
        log(LogLevel::Warning, "vector tile layer \"" + layer.name + "\" skipped: invalid layer extent " +
                                   std::to_string(layer.extent));
        return std::nullopt;
    }
    if (layer.keys.size() > 1) {
        std::unordered_set<std::string_view> seen;
        seen.reserve(layer.keys.size());
        for (const std::string& k : layer.keys) {
            if (!seen.insert(k).second) {
                layer.keysUnique = false;
                break;
            }
        }
    }
    // No reserve from the count of feature messages: empty ones cost two
    // bytes each and decode to nothing.
    for (const Reader& range : featureRanges) {
        MvtFeature& f = layer.features.emplace_back();
        if (!decodeFeature(range, f)) layer.features.pop_back();
    }
    return layer;
}

}  // namespace

MvtTile decodeMvt(ByteView bytes) {
    MvtTile tile;
    Reader r{bytes.data(), 0, bytes.size()};
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        if (tag == 26) {
            if (auto layer = decodeLayer(r.nested())) tile.layers.push_back(std::move(*layer));
        } else {
            r.skip(tag & 7);
        }
    }
    return tile;
}

}  // namespace cartoweave
