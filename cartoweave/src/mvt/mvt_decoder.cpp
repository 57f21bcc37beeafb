#include "cartoweave/src/mvt/mvt_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/protobuf_reader.h"

namespace cartoweave {

namespace {

// What a lead byte of UTF-8 asks of the bytes after it: how many follow, and
// the range of the first one (which rules out overlong forms, surrogates and
// code points past U+10FFFF). False for a byte that cannot lead.
struct Utf8Lead {
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
};

bool utf8Lead(std::uint8_t b, Utf8Lead& lead) {
    lead = {};
    if (b >= 0xC2 && b <= 0xDF) {
        lead.need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        lead.need = 2;
        if (b == 0xE0) lead.lo = 0xA0;
        if (b == 0xED) lead.hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        lead.need = 3;
        if (b == 0xF0) lead.lo = 0x90;
        if (b == 0xF4) lead.hi = 0x8F;
    } else {
        return false;
    }
    return true;
}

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
        Utf8Lead lead;
        if (!utf8Lead(b, lead)) {
            out.append(replacement, 3);
            ++i;
            continue;
        }
        const auto [need, lo, hi] = lead;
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

// Whether the bytes are well-formed UTF-8 (the usual case, checked without
// building anything). ASCII runs are skipped eight bytes at a time.
bool validUtf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (!(word & 0x8080808080808080ull)) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        Utf8Lead lead;
        if (!utf8Lead(b, lead)) return false;
        const auto [need, lo, hi] = lead;
        if (need >= n - i) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t j = 2; j <= need; ++j) {
            if (p[i + j] < 0x80 || p[i + j] > 0xBF) return false;
        }
        i += need + 1;
    }
    return true;
}

using Reader = ProtobufReader;

// A length-prefixed text, copied once into the tile's storage (malformed
// UTF-8 replaced).
std::string_view readText(Reader& r, MvtStorage& storage) {
    const std::size_t n = r.length("truncated string");
    if (n == 0) return {};
    const std::uint8_t* p = r.bytes + r.position;
    r.position += n;
    if (validUtf8(p, n)) {
        char* out = storage.allocate<char>(n);
        std::memcpy(out, p, n);
        return {out, n};
    }
    const std::string fixed = sanitizedUtf8(p, n);
    char* out = storage.allocate<char>(fixed.size());
    std::memcpy(out, fixed.data(), fixed.size());
    return {out, fixed.size()};
}

std::string readName(Reader& r) {
    const std::size_t n = r.length("truncated string");
    const std::uint8_t* p = r.bytes + r.position;
    r.position += n;
    return n == 0 ? std::string() : sanitizedUtf8(p, n);
}

// The bytes of a checked packed field. Its last byte ends a varint, so every
// varint that starts inside the field also ends inside it: the field is read
// in one pass without further bound checks per byte.
struct Packed {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;

    bool empty() const { return begin == end; }
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
};

Packed readPacked(Reader& r) {
    const std::uint64_t n = r.varint();
    if (n > r.remaining()) failFormat("truncated packed field");
    Packed p{r.bytes + r.position, r.bytes + r.position + n};
    if (n > 0 && p.end[-1] >= 0x80) failFormat("truncated varint in packed field");
    r.position += static_cast<std::size_t>(n);
    return p;
}

// A varint of a checked packed field: no length limit, low 32 bits kept.
inline std::uint32_t nextPacked(const std::uint8_t*& p) {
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

inline std::int64_t zigzag32(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

MvtValue decodeValue(Reader r, MvtStorage& storage) {
    MvtValue value;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 10:
            value = readText(r, storage);
            break;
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
        case 40:
            value = static_cast<std::int64_t>(r.varint());
            break;
        case 48: {
            const std::uint64_t v = r.varint();
            value = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
            break;
        }
        case 56:
            value = r.varint() != 0;
            break;
        default:
            r.skip(tag & 7);
        }
    }
    return value;
}

// Buffers of this thread, kept across features and tiles: the coordinates of
// the feature being decoded (its kept rings one after the other) and where
// each kept ring starts and how many reals it holds.
struct Scratch {
    std::vector<float> coordinates = std::vector<float>(512);
    std::vector<std::pair<std::size_t, std::size_t>> rings;
    std::vector<Reader> featureRanges;
};

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

double shoelace(const float* ring, std::size_t reals) {
    const std::size_t k = reals / 2;
    double s = 0;
    for (std::size_t j = 0; j + 1 < k; ++j) {
        s += (static_cast<double>(ring[2 * j]) - ring[2 * j + 2]) *
             (static_cast<double>(ring[2 * j + 1]) + ring[2 * j + 3]);
    }
    s += (static_cast<double>(ring[2 * k - 2]) - ring[0]) * (static_cast<double>(ring[2 * k - 1]) + ring[1]);
    return s / 2;
}

void reversePoints(float* ring, std::size_t reals) {
    const std::size_t k = reals / 2;
    for (std::size_t a = 0, b = k - 1; a < b; ++a, --b) {
        std::swap(ring[2 * a], ring[2 * b]);
        std::swap(ring[2 * a + 1], ring[2 * b + 1]);
    }
}

// Runs the command integers into rings, in one pass over the packed bytes,
// and stores the kept rings in the tile's storage. False when the feature
// decodes to nothing (bad command, LineTo before MoveTo, no ring kept).
bool decodeGeometry(const Packed& geometry, MvtFeature& f, MvtStorage& storage) {
    Scratch& scratchBuffers = scratch();
    std::vector<float>& buf = scratchBuffers.coordinates;
    std::vector<std::pair<std::size_t, std::size_t>>& kept = scratchBuffers.rings;
    kept.clear();
    const MvtGeomType type = f.type;
    const std::size_t minPoints = type == MvtGeomType::point ? 1 : (type == MvtGeomType::lineString ? 2 : 3);
    const bool polygon = type == MvtGeomType::polygon;
    double firstArea = 0;  // the first non-zero ring area of a polygon
    const std::uint8_t* p = geometry.begin;
    const std::uint8_t* const end = geometry.end;
    std::size_t used = 0;          // reals of the kept rings, at the start of the buffer
    std::int64_t c = -1;           // reals of the open ring, which follows them; -1: none open
    std::uint64_t cx = 0, cy = 0;  // wrapping arithmetic: no overflow trap on hostile input

    // Bounds of the open ring, merged into the feature's when the ring is kept.
    float rMinX = 0, rMinY = 0, rMaxX = 0, rMaxY = 0;
    auto flush = [&] {
        if (c < 0) return;
        const std::size_t reals = static_cast<std::size_t>(c);
        c = -1;
        if (reals / 2 < minPoints) return;  // dropped: the next ring overwrites it
        f.minX = std::min(f.minX, static_cast<double>(rMinX));
        f.minY = std::min(f.minY, static_cast<double>(rMinY));
        f.maxX = std::max(f.maxX, static_cast<double>(rMaxX));
        f.maxY = std::max(f.maxY, static_cast<double>(rMaxY));
        if (polygon && firstArea == 0) firstArea = shoelace(buf.data() + used, reals);
        kept.emplace_back(used, reals);
        used += reals;
    };
    auto ensure = [&](std::size_t needed) {
        if (needed <= buf.size()) return;
        std::size_t capacity = std::max<std::size_t>(buf.size(), 2);
        while (capacity < needed) capacity *= 2;
        buf.resize(capacity);
    };
    // The next parameter pair, or false (nothing consumed) when fewer than
    // two varints remain: a command's count is thus lowered to the pairs
    // that follow it.
    auto nextPair = [&](std::uint32_t& dx, std::uint32_t& dy) {
        if (p == end) return false;
        const std::uint8_t* at = p;
        dx = nextPacked(p);
        if (p == end) {
            p = at;
            return false;
        }
        dy = nextPacked(p);
        return true;
    };
    auto append = [&](std::size_t count) {
        // Each varint takes at least one byte: the room asked for stays
        // within what the field can hold.
        count = std::min(count, static_cast<std::size_t>(end - p) / 2);
        ensure(used + static_cast<std::size_t>(c) + 2 * count);
        float* out = buf.data() + used + c;
        float minX = rMinX, minY = rMinY, maxX = rMaxX, maxY = rMaxY;
        std::uint32_t dx, dy;
        for (std::size_t k = 0; k < count && nextPair(dx, dy); ++k) {
            cx += static_cast<std::uint64_t>(zigzag32(dx));
            cy += static_cast<std::uint64_t>(zigzag32(dy));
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
        c = out - (buf.data() + used);
    };

    while (p != end) {
        const std::uint32_t v = nextPacked(p);
        const std::uint32_t command = v & 7;
        const std::size_t count = v >> 3;
        if (command == 1) {
            if (type == MvtGeomType::point) {
                if (c < 0) {
                    c = 0;
                    rMinX = rMinY = std::numeric_limits<float>::infinity();
                    rMaxX = rMaxY = -std::numeric_limits<float>::infinity();
                }
                append(count);
            } else {
                std::uint32_t dx, dy;
                for (std::size_t k = 0; k < count && nextPair(dx, dy); ++k) {
                    flush();
                    ensure(used + 2);
                    cx += static_cast<std::uint64_t>(zigzag32(dx));
                    cy += static_cast<std::uint64_t>(zigzag32(dy));
                    const float x = static_cast<float>(static_cast<std::int64_t>(cx));
                    const float y = static_cast<float>(static_cast<std::int64_t>(cy));
                    buf[used] = x;
                    buf[used + 1] = y;
                    rMinX = rMaxX = x;
                    rMinY = rMaxY = y;
                    c = 2;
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
    if (kept.empty()) return false;
    if (polygon && firstArea < 0) {
        for (const auto& [at, reals] : kept) reversePoints(buf.data() + at, reals);
    }
    float* coordinates = storage.allocate<float>(used);
    std::memcpy(coordinates, buf.data(), used * sizeof(float));
    MvtRing* rings = storage.allocate<MvtRing>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) new (rings + i) MvtRing(coordinates + kept[i].first, kept[i].second);
    f.rings = std::span<const MvtRing>(rings, kept.size());
    return true;
}

std::span<const std::uint32_t> decodeTags(const Packed& tags, MvtStorage& storage) {
    if (tags.empty()) return {};
    // Room for one value per byte, the most the field can hold; the unused
    // tail goes back to the storage.
    std::uint32_t* out = storage.allocate<std::uint32_t>(tags.size());
    std::uint32_t* o = out;
    for (const std::uint8_t* p = tags.begin; p != tags.end;) *o++ = nextPacked(p);
    storage.shrinkLast(o);
    return {out, o};
}

bool decodeFeature(Reader r, MvtFeature& f, MvtStorage& storage) {
    Packed tags, geometry;
    std::uint64_t type = 0;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 8:
            f.id = static_cast<std::int64_t>(r.varint());
            break;
        case 18:
            tags = readPacked(r);
            break;
        case 24:
            type = r.varint();
            break;
        case 34:
            geometry = readPacked(r);
            break;
        default:
            r.skip(tag & 7);
        }
    }
    f.type = type <= 3 ? static_cast<MvtGeomType>(type) : MvtGeomType::unknown;
    if (f.type == MvtGeomType::unknown || geometry.empty()) return false;
    if (!decodeGeometry(geometry, f, storage)) return false;
    f.tags = decodeTags(tags, storage);
    return true;
}

// When a key text occurs twice, points each key index at the first index of
// its text, so that properties merge by text.
void findRepeatedKeys(MvtLayer& layer) {
    const std::size_t n = layer.keys.size();
    if (n < 2) return;
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int cmp = layer.keys[a].compare(layer.keys[b]);
        return cmp < 0 || (cmp == 0 && a < b);
    });
    // Sorted by text, then index: the first of a run of equal texts holds
    // the lowest index, and each later one takes over its predecessor's.
    for (std::size_t i = 1; i < n; ++i) {
        if (layer.keys[order[i]] != layer.keys[order[i - 1]]) continue;
        if (layer.keysUnique) {
            layer.keysUnique = false;
            layer.firstKeyIndex.resize(n);
            std::iota(layer.firstKeyIndex.begin(), layer.firstKeyIndex.end(), 0u);
        }
        layer.firstKeyIndex[order[i]] = layer.firstKeyIndex[order[i - 1]];
    }
}

// The fewest bytes of a feature message that can decode to something: a
// type field and a geometry field with one MoveTo of one point.
constexpr std::size_t kSmallestFeature = 7;

// Nothing for a layer whose extent is unusable: it is skipped alone, with a
// log line, and the tile's other layers still decode.
std::optional<MvtLayer> decodeLayer(Reader r, MvtStorage& storage) {
    MvtLayer layer;
    std::vector<Reader>& featureRanges = scratch().featureRanges;
    featureRanges.clear();
    std::size_t possibleFeatures = 0;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 10:
            layer.name = readName(r);
            break;
        case 18:
            featureRanges.push_back(r.nested());
            possibleFeatures += featureRanges.back().remaining() >= kSmallestFeature;
            break;
        case 26:
            layer.keys.push_back(readText(r, storage));
            break;
        case 34:
            layer.values.push_back(decodeValue(r.nested(), storage));
            break;
        case 40:
            layer.extent = static_cast<std::int64_t>(r.varint());
            break;
        case 120:
            r.varint();
            break;
        default:
            r.skip(tag & 7);
        }
    }
    if (layer.extent <= 0 || layer.extent > kMaxMvtExtent) {
        log(LogLevel::Warning, "vector tile layer \"" + std::string(layer.name) + "\" skipped: invalid layer extent " +
                                   std::to_string(layer.extent));
        return std::nullopt;
    }
    findRepeatedKeys(layer);
    // Reserved only for messages large enough to hold a feature, so that a
    // flood of empty messages cannot make the reservation outgrow the input.
    layer.features.reserve(possibleFeatures);
    for (const Reader& range : featureRanges) {
        MvtFeature& f = layer.features.emplace_back();
        if (!decodeFeature(range, f, storage)) layer.features.pop_back();
    }
    // A flood of feature messages does not keep its list for the thread's life.
    if (featureRanges.capacity() > (std::size_t{1} << 16)) featureRanges = {};
    return layer;
}

}  // namespace

MvtTile decodeMvt(ByteView bytes) {
    MvtTile tile;
    // Texts, tags and coordinates of a city tile take up to three times its
    // bytes (one-byte varints become four-byte numbers); the storage grows in
    // further blocks when they take more.
    tile.storage.expect(3 * bytes.size() + 4096);
    Reader r{bytes.data(), 0, bytes.size()};
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        if (tag == 26) {
            if (auto layer = decodeLayer(r.nested(), tile.storage)) tile.layers.push_back(std::move(*layer));
        } else {
            r.skip(tag & 7);
        }
    }
    return tile;
}

}  // namespace cartoweave
