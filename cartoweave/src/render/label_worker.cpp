/*
 * Flattens a tile's symbol instances into the plain buffers of a LabelMirror and rebuilds
 * instances from such a copy against another copy of the theme. labelMirrorOf writes a fixed row
 * of ints and doubles per instance, while paths and features that instances share are written once
 * and referred to by number; texts, icons and character measures become spans into shared buffers.
 * adoptLabelMirror reads those rows back by position, so writer and reader must change together.
 * Property values and ids travel as marked bytes through writeMirrorValue and readMirrorValue.
 * LabelWorker joins both ends to its link, which gets the theme copy, the filled mirrors and the
 * adopting function.
 */
#include "cartoweave/src/render/label_worker.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace cartoweave {

namespace {

// A name's position is its code in the copy. Adopted instances get views into this table, so the
// names must stay static, and reordering them changes what a code means.
constexpr std::string_view kGeometryNames[] = {"", "Point", "LineString", "Polygon"};

// The search starts at 1, so an empty name falls through to `none` like an unknown one.
std::uint8_t geometryCodeOf(std::string_view name) {
    for (std::size_t code = 1; code < std::size(kGeometryNames); ++code) {
        if (name == kGeometryNames[code]) return static_cast<std::uint8_t>(code);
    }
    return LabelMirror::none;
}

// Instances of one feature share the very same properties map.
const void* propertiesIdentity(const Value& properties) {
    // Properties that are no object all give null, so they count as one identity and only type and
    // id tell such features apart.
    return properties.isObject() ? static_cast<const void*>(&properties.asObject()) : nullptr;
}

// Features as the copy tells them apart: by properties map, geometry type
// (the instances' static texts) and id, ids by kind and content.
bool sameFeature(const SymbolInstance& a, const SymbolInstance& b) {
    // Geometry names are compared by address. Equal names stored at two addresses would merely
    // write the feature twice.
    if (propertiesIdentity(a.properties) != propertiesIdentity(b.properties) ||
        a.geometryType.data() != b.geometryType.data() || a.featureId.kind() != b.featureId.kind()) {
        return false;
    }
    const Value& x = a.featureId;
    const Value& y = b.featureId;
    if (x.isString()) return x.asString() == y.asString();
    if (x.isNumber()) {
        // An integer 1 and a double 1.0 stay two features, because they are written with different
        // marks and must come back as what they were.
        return x.isInteger() == y.isInteger() &&
               (x.isInteger() ? x.asInt() == y.asInt() : x.asDouble() == y.asDouble());
    }
    // Ids of the remaining kinds are alike only when they are the same node; a miss costs a
    // repeated entry, not a wrong one.
    return x.isNull() || x.sameNode(y);
}

// Must give equal hashes for whatever sameFeature calls equal. Integers hash as doubles, so 1 and
// 1.0 collide, and ids that are neither text nor number add nothing; sameFeature then decides.
std::size_t featureHash(const SymbolInstance& s) {
    std::size_t id = 0;
    if (s.featureId.isString()) {
        id = std::hash<std::string>()(s.featureId.asString());
    } else if (s.featureId.isNumber()) {
        id = std::hash<double>()(s.featureId.asDouble());
    }
    return std::hash<const void*>()(propertiesIdentity(s.properties)) ^
           (std::hash<const void*>()(s.geometryType.data()) << 1U) ^ (id << 2U);
}

// Numbers distinct things in order of first appearance, in one reused
// buffer (open addressing): each slot holds a hash, the instance that showed
// the thing first and its number.
class FirstSeen {
public:
    // `expected` must be no less than the count of distinct things to come, since number() never
    // grows the table. The capacity is a power of two at least twice that: 100 expected gives 256,
    // as 128 is below 200. The table stays at most half full, so probing always meets an empty
    // slot.
    void reset(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        _slots.assign(capacity, Slot{});
        _count = 0;
    }

    // The number of what the instance at `instance` shows; a new one, the
    // count so far, when `same` finds none of the earlier ones alike.
    template <typename Same>
    std::pair<std::int32_t, bool> number(std::size_t hash, std::int32_t instance, const Same& same) {
        // Works as a remainder only because the capacity is a power of two.
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = _slots[at];
            // Slots are not removed between resets, so an empty one proves that the thing is new,
            // and it takes the place.
            if (slot.number < 0) {
                slot = Slot{hash, instance, _count++};
                return {slot.number, true};
            }
            // The stored hash is compared first to spare the costlier `same` for most mismatches
            // that share a probe run.
            if (slot.hash == hash && same(slot.instance)) return {slot.number, false};
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::int32_t instance = -1;
        std::int32_t number = -1;
    };
    std::vector<Slot> _slots;
    std::int32_t _count = 0;
};

// What a written value starts with.
enum class Mark : std::uint8_t { null, boolean, integer, number, string, color, array, object, error };

// Appends the raw bytes of a value in the machine's own order, so it suits only trivially copyable
// types, and the reader must take the same type. The copy goes through memcpy because the position
// in the buffer need not be aligned.
template <typename T>
void put(std::vector<std::uint8_t>& out, const T& value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// The length comes first in four bytes and no terminator follows: "abc" takes 4 + 3 = 7 bytes.
void putText(std::vector<std::uint8_t>& out, std::string_view text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads what writeMirrorValue wrote, never past its end.
class ValueReader {
public:
    ValueReader(const std::uint8_t* bytes, std::size_t length) : _at(bytes), _end(bytes + length) {}

    // Reads one value and, for arrays and objects, the values nested in it. The outermost has
    // depth 0; depth 64 is still read and 65 throws, which bounds the recursion.
    Value read(int depth) {
        if (depth > 64) throw std::runtime_error("a copied value nests too deep");
        switch (static_cast<Mark>(take<std::uint8_t>())) {
        case Mark::null:
            return Value::null();
        case Mark::boolean:
            return Value::fromBool(take<std::uint8_t>() != 0);
        case Mark::integer:
            return Value::fromInt(take<std::int64_t>());
        case Mark::number:
            return Value::fromDouble(take<double>());
        case Mark::string:
            return Value::fromString(text());
        case Mark::color: {
            // The channels are read in the order in which the writer puts them: r, g, b, a.
            Color c;
            c.r = take<double>();
            c.g = take<double>();
            c.b = take<double>();
            c.a = take<double>();
            return Value::fromColor(c);
        }
        case Mark::array: {
            const auto count = count32();
            std::vector<Value> items;
            // Reserving is bounded, because count32 has already refused a count larger than the
            // bytes left.
            items.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) items.push_back(read(depth + 1));
            return Value::fromArray(std::move(items));
        }
        case Mark::object: {
            const auto count = count32();
            std::vector<ObjectValue::Entry> entries;
            entries.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                // The key is read in a statement of its own: as two arguments of one call, key and
                // value could be read in either order.
                std::string key = text();
                entries.emplace_back(std::move(key), read(depth + 1));
            }
            return ObjectValue::make(std::move(entries));
        }
        case Mark::error:
            return Value::error();
        }
        // Reached when the mark byte matches no enumerator, since the switch has no default.
        throw std::runtime_error("a copied value of no known kind");
    }

    bool atEnd() const { return _at == _end; }

private:
    template <typename T>
    T take() {
        // Compares with the bytes left instead of advancing first, so no pointer beyond the end is
        // ever formed.
        if (static_cast<std::size_t>(_end - _at) < sizeof(T)) throw std::runtime_error("a copied value is cut short");
        T value;
        std::memcpy(&value, _at, sizeof(T));
        _at += sizeof(T);
        return value;
    }
    // A count of entries, each at least a byte long.
    std::uint32_t count32() {
        const auto count = take<std::uint32_t>();
        if (count > static_cast<std::size_t>(_end - _at)) throw std::runtime_error("a copied value is cut short");
        return count;
    }
    std::string text() {
        const auto length = take<std::uint32_t>();
        if (length > static_cast<std::size_t>(_end - _at)) throw std::runtime_error("a copied value is cut short");
        std::string out(reinterpret_cast<const char*>(_at), length);
        _at += length;
        return out;
    }

    // Borrowed from the caller; the bytes must outlive the reader.
    const std::uint8_t* _at;
    const std::uint8_t* _end;
};

// Turns a start and an end into a start and a length: 10 and 14 give {10, 4}. Both are narrowed to
// 32 bits, so a buffer must stay within that range.
LabelMirror::Span spanOf(std::size_t start, std::size_t end) {
    return {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end - start)};
}

// The span is taken from the sizes before and after, so empty items give a span of length 0 at the
// current end.
template <typename T>
LabelMirror::Span append(std::vector<T>& buffer, const std::vector<T>& items) {
    const std::size_t start = buffer.size();
    buffer.insert(buffer.end(), items.begin(), items.end());
    return spanOf(start, buffer.size());
}

LabelMirror::Span appendText(std::string& buffer, std::string_view text) {
    const std::size_t start = buffer.size();
    buffer.append(text);
    return spanOf(start, buffer.size());
}

// The entries of a span, or nothing when it does not lie inside the buffer.
template <typename Buffer>
bool inside(const Buffer& buffer, LabelMirror::Span span) {
    // The signs are tested first, as a negative number would turn huge when cast. Widening before
    // the addition keeps the sum of two large 32-bit numbers from overflowing.
    return span.start >= 0 && span.length >= 0 &&
           static_cast<std::size_t>(span.start) + static_cast<std::size_t>(span.length) <= buffer.size();
}

// Returns a copy of the span's entries, independent of the mirror; a span outside the buffer
// throws.
template <typename T>
std::vector<T> entries(const std::vector<T>& buffer, LabelMirror::Span span) {
    if (!inside(buffer, span)) throw std::runtime_error("a copy's span lies outside its buffer");
    const auto first = buffer.begin() + span.start;
    return std::vector<T>(first, first + span.length);
}

std::string textAt(const std::string& buffer, LabelMirror::Span span) {
    if (!inside(buffer, span)) throw std::runtime_error("a copy's span lies outside its buffer");
    return buffer.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length));
}

// The span must hold exactly one value: readMirrorValue throws on bytes missing and on bytes left
// over.
Value valueAt(const std::vector<std::uint8_t>& buffer, LabelMirror::Span span) {
    if (!inside(buffer, span)) throw std::runtime_error("a copy's span lies outside its buffer");
    return readMirrorValue(buffer.data() + span.start, static_cast<std::size_t>(span.length));
}

}  // namespace

// The filling code only appends, so each buffer of the mirror has to be emptied here before the
// next copy. Vectors keep their capacity, which lets a reused mirror fill without growing again.
void LabelMirror::clear() {
    ints.clear();
    doubles.clear();
    characters.clear();
    texts.clear();
    icons.clear();
    clusterMeasures.clear();
    clusters.clear();
    pathPoints.clear();
    pathDistances.clear();
    pathPointSpans.clear();
    pathDistanceSpans.clear();
    featureValues.clear();
    featureProperties.clear();
    featureIds.clear();
    featureTypes.clear();
}

// Writes a mark byte and then the content; arrays and objects put a 32-bit count before their
// items and recurse. The array [1, true] takes 1 + 4 for itself, 1 + 8 for the integer and 1 + 1
// for the boolean, 16 bytes in all. ValueReader::read mirrors each case.
void writeMirrorValue(const Value& value, std::vector<std::uint8_t>& out) {
    switch (value.kind()) {
    case Value::Kind::Null:
        put(out, Mark::null);
        return;
    case Value::Kind::Boolean:
        put(out, Mark::boolean);
        put(out, static_cast<std::uint8_t>(value.asBool() ? 1 : 0));
        return;
    case Value::Kind::Number:
        // Integers keep a mark of their own, so large ones are not rounded through a double.
        if (value.isInteger()) {
            put(out, Mark::integer);
            put(out, value.asInt());
        } else {
            put(out, Mark::number);
            put(out, value.asDouble());
        }
        return;
    case Value::Kind::String:
        put(out, Mark::string);
        putText(out, value.asString());
        return;
    case Value::Kind::Color: {
        const Color& c = value.asColor();
        put(out, Mark::color);
        for (double channel : {c.r, c.g, c.b, c.a}) put(out, channel);
        return;
    }
    case Value::Kind::Array:
        put(out, Mark::array);
        put(out, static_cast<std::uint32_t>(value.asArray().size()));
        for (const Value& item : value.asArray()) writeMirrorValue(item, out);
        return;
    case Value::Kind::Object:
        put(out, Mark::object);
        put(out, static_cast<std::uint32_t>(value.asObject().size()));
        for (const auto& [key, item] : value.asObject().entries()) {
            putText(out, key);
            writeMirrorValue(item, out);
        }
        return;
    case Value::Kind::Error:
        put(out, Mark::error);
        return;
    }
}

// Throws when the bytes end early, hold an unknown mark or go on after the value.
Value readMirrorValue(const std::uint8_t* bytes, std::size_t length) {
    ValueReader reader(bytes, length);
    Value value = reader.read(0);
    if (!reader.atEnd()) throw std::runtime_error("a copied value runs on");
    return value;
}

// Fills the mirror in one pass, with row i of each per-instance table belonging to symbols[i].
// Whatever the mirror held before is dropped. `laidOutText` may be an empty function; the
// instances then carry no sizes.
void labelMirrorOf(const SymbolList& symbols, const LaidOutTextLookup& laidOutText, LabelMirror& mirror) {
    mirror.clear();
    const std::size_t n = symbols.size();
    mirror.ints.reserve(n * LabelMirror::kInts);
    mirror.doubles.reserve(n * LabelMirror::kDoubles);
    mirror.texts.reserve(n);
    // The icon and cluster tables stay empty until an instance needs them, so a copy without
    // either carries no spans for them.
    bool anyIcon = false;
    bool anyClusters = false;
    // Neighbouring instances mostly share their path and feature, so most
    // instances never reach the tables.
    thread_local FirstSeen paths;
    // Kept per thread so that their slots are reused by the next call; the reset to `n` suffices
    // because n instances show at most n paths or features.
    thread_local FirstSeen features;
    paths.reset(n);
    features.reset(n);
    const SymbolPath* lastPath = nullptr;
    std::int32_t lastPathIndex = -1;
    const SymbolInstance* lastFeature = nullptr;
    std::int32_t lastFeatureIndex = -1;

    for (std::size_t i = 0; i < n; ++i) {
        const SymbolInstance& s = symbols[i];
        const auto index = static_cast<std::int32_t>(i);
        std::int32_t path = -1;
        // For paths A, A, B, A the first A gets 0 from the table, the second takes this shortcut,
        // B gets 1, and the last A finds 0 in the table again. An instance without a path keeps −1
        // and leaves the remembered path alone.
        if (s.path && s.path.get() == lastPath) {
            path = lastPathIndex;
        } else if (s.path) {
            const SymbolPath* object = s.path.get();
            auto [number, added] = paths.number(std::hash<const void*>()(object), index, [&](std::int32_t other) {
                return symbols[static_cast<std::size_t>(other)].path.get() == object;
            });
            // Numbers are handed out in order of first appearance, so pushing both spans exactly
            // when one is added makes the number the index into both tables.
            if (added) {
                mirror.pathPointSpans.push_back(append(mirror.pathPoints, s.path->points()));
                mirror.pathDistanceSpans.push_back(append(mirror.pathDistances, s.path->distances()));
            }
            path = number;
            lastPath = object;
            lastPathIndex = path;
        }
        // Holds when the instance shows the same feature as the one before; otherwise it is
        // replaced below.
        std::int32_t feature = lastFeatureIndex;
        if (lastFeature == nullptr || !sameFeature(*lastFeature, s)) {
            auto [number, added] = features.number(featureHash(s), index, [&](std::int32_t other) {
                return sameFeature(symbols[static_cast<std::size_t>(other)], s);
            });
            // Properties, id and type are pushed together, which keeps the feature number valid as
            // an index into all three tables.
            if (added) {
                std::size_t start = mirror.featureValues.size();
                writeMirrorValue(s.properties, mirror.featureValues);
                mirror.featureProperties.push_back(spanOf(start, mirror.featureValues.size()));
                start = mirror.featureValues.size();
                writeMirrorValue(s.featureId, mirror.featureValues);
                mirror.featureIds.push_back(spanOf(start, mirror.featureValues.size()));
                mirror.featureTypes.push_back(geometryCodeOf(s.geometryType));
            }
            feature = number;
            lastFeature = &s;
            lastFeatureIndex = feature;
        }

        std::shared_ptr<const TextShape> text;
        if (laidOutText && s.textStyle && !s.text.empty()) text = laidOutText(s);
        // Character measures are copied only for curved candidates: a laid-out text along a line
        // that has a path and is curveSafe.
        if (text && s.alongLine && s.path && s.curveSafe()) {
            // The first text with measures fills in blank spans for the instances before it: at i
            // = 3 three blanks are added, and its own span lands at index 3. From then on every
            // instance adds a span, or later ones would shift.
            if (!anyClusters) mirror.clusters.assign(i, LabelMirror::Span{});
            anyClusters = true;
            const std::size_t start = mirror.clusterMeasures.size();
            for (const TextCluster& cluster : text->clusters()) {
                // Two floats per character, centre then width, so five characters take ten
                // entries.
                mirror.clusterMeasures.push_back(static_cast<float>(cluster.centre));
                mirror.clusterMeasures.push_back(static_cast<float>(cluster.width));
            }
            mirror.clusters.push_back(spanOf(start, mirror.clusterMeasures.size()));
        } else if (anyClusters) {
            mirror.clusters.emplace_back();
        }

        // Nine ints, which adoption reads by position: path is in[2], feature in[3], the tile key
        // in[6] to in[8]. An added field must also change kInts and adoptLabelMirror.
        mirror.ints.insert(mirror.ints.end(),
                           {s.layerIndex, s.alongLine ? 1 : 0, path, feature, s.featureIndex, s.partIndex,
                            static_cast<std::int32_t>(s.tileKey.z), static_cast<std::int32_t>(s.tileKey.x),
                            static_cast<std::int32_t>(s.tileKey.y)});
        // A width of −1 marks an instance without a laid-out text; adoption tests for a width of
        // at least 0, so a real empty size is still told apart.
        const TextSize size = text ? text->size() : TextSize{-1, -1};
        mirror.doubles.insert(mirror.doubles.end(),
                              {s.anchor.x, s.anchor.y, s.angle, s.pathDistance, s.sortKey, size.width, size.height});
        mirror.texts.push_back(appendText(mirror.characters, s.text));
        if (s.icon) {
            // Blank spans for the earlier instances, for the same reason as with the clusters.
            if (!anyIcon) mirror.icons.assign(i, LabelMirror::Span{});
            anyIcon = true;
            mirror.icons.push_back(appendText(mirror.characters, *s.icon));
        } else if (anyIcon) {
            mirror.icons.emplace_back();
        }
    }
}

LabelMirror labelMirrorOf(const SymbolList& symbols, const LaidOutTextLookup& laidOutText) {
    LabelMirror mirror;
    labelMirrorOf(symbols, laidOutText, mirror);
    return mirror;
}

// Returns one slot per instance in the mirror's order, left empty where the layer or feature
// number fits nothing, so that indices still match the original list. Tables of disagreeing
// lengths give an empty result, while a bad span or value throws.
std::vector<std::optional<AdoptedSymbol>> adoptLabelMirror(const LabelMirror& mirror, const Theme& theme) {
    const std::size_t n = mirror.size();
    // A copy whose tables disagree with its length is not one the client made.
    if (mirror.ints.size() != n * LabelMirror::kInts || mirror.doubles.size() != n * LabelMirror::kDoubles ||
        (!mirror.icons.empty() && mirror.icons.size() != n) ||
        (!mirror.clusters.empty() && mirror.clusters.size() != n) ||
        mirror.pathPointSpans.size() != mirror.pathDistanceSpans.size() ||
        mirror.featureProperties.size() != mirror.featureTypes.size() ||
        mirror.featureIds.size() != mirror.featureTypes.size()) {
        return {};
    }
    // Built once per path, so instances that shared a path share one object again.
    std::vector<std::shared_ptr<const SymbolPath>> paths;
    paths.reserve(mirror.pathPointSpans.size());
    for (std::size_t i = 0; i < mirror.pathPointSpans.size(); ++i) {
        paths.push_back(std::make_shared<const SymbolPath>(entries(mirror.pathPoints, mirror.pathPointSpans[i]),
                                                           entries(mirror.pathDistances, mirror.pathDistanceSpans[i])));
    }
    // Each feature's values once, shared by its instances as on the tile.
    std::vector<std::optional<std::pair<Value, Value>>> features(mirror.featureTypes.size());
    std::vector<std::optional<AdoptedSymbol>> slots(n);
    const auto& layers = theme.layers();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t* in = &mirror.ints[i * LabelMirror::kInts];
        const double* d = &mirror.doubles[i * LabelMirror::kDoubles];
        const std::int32_t layerIndex = in[0];
        if (layerIndex < 0 || static_cast<std::size_t>(layerIndex) >= layers.size()) continue;
        // The layer number is resolved in the theme given here, and a layer that is not a symbol
        // layer leaves the slot empty.
        auto layer = std::dynamic_pointer_cast<const SymbolThemeLayer>(layers[static_cast<std::size_t>(layerIndex)]);
        if (!layer) continue;
        const std::int32_t feature = in[3];
        if (feature < 0 || static_cast<std::size_t>(feature) >= mirror.featureTypes.size()) continue;
        const auto f = static_cast<std::size_t>(feature);
        // Decoded at the first instance that needs it; a feature whose instances are all skipped
        // is never decoded.
        if (!features[f]) {
            features[f].emplace(valueAt(mirror.featureValues, mirror.featureProperties[f]),
                                valueAt(mirror.featureValues, mirror.featureIds[f]));
        }

        AdoptedSymbol adopted;
        SymbolInstance& s = adopted.instance;
        s.layer = std::move(layer);
        s.layerIndex = layerIndex;
        s.alongLine = in[1] != 0;
        // A number outside the table, −1 included, leaves the instance without a path.
        if (in[2] >= 0 && static_cast<std::size_t>(in[2]) < paths.size())
            s.path = paths[static_cast<std::size_t>(in[2])];
        s.properties = features[f]->first;
        const std::uint8_t type = mirror.featureTypes[f];
        s.geometryType = type < std::size(kGeometryNames) ? kGeometryNames[type] : std::string_view();
        s.featureId = features[f]->second;
        s.featureIndex = in[4];
        s.partIndex = in[5];
        s.tileKey = TileKey(in[6], in[7], in[8]);
        s.anchor = {d[0], d[1]};
        s.angle = d[2];
        s.pathDistance = d[3];
        s.sortKey = d[4];
        s.text = textAt(mirror.characters, mirror.texts[i]);
        if (!mirror.icons.empty() && mirror.icons[i].present()) s.icon = textAt(mirror.characters, mirror.icons[i]);
        // Without a size `measured` stays null, which tells a text not laid out from one measured
        // as empty.
        if (d[5] >= 0) {
            std::vector<TextCluster> measures;
            if (!mirror.clusters.empty() && mirror.clusters[i].present()) {
                const std::vector<float> pairs = entries(mirror.clusterMeasures, mirror.clusters[i]);
                measures.reserve(pairs.size() / 2);
                // Takes the floats in pairs: 2, 4, 6, 4 become centres 2 and 6, each 4 wide. The
                // characters' own text is not in the copy and stays empty.
                for (std::size_t c = 0; c + 1 < pairs.size(); c += 2) {
                    measures.push_back(TextCluster{{}, pairs[c], pairs[c + 1], std::nullopt});
                }
            }
            adopted.measured = std::make_shared<const MeasuredText>(TextSize{d[5], d[6]}, std::move(measures));
        }
        slots[i] = std::move(adopted);
    }
    return slots;
}

LabelWorker::LabelWorker(std::shared_ptr<EventLoop> loop, LaidOutTextLookup laidOutText, Link::Hooks hooks)
    : _laidOutText(std::move(laidOutText)), _link(std::move(loop), adoptLabelMirror, std::move(hooks)) {}

// The copy carries neither feature states nor geometry beyond its type name, so one symbol layer
// that needs either rules the whole theme out. A theme without symbol layers is allowed.
bool LabelWorker::allowedFor(const Theme& theme) {
    return std::none_of(theme.layers().begin(), theme.layers().end(), [](const auto& layer) {
        return layer->kind() == ThemeLayerKind::Symbol && (layer->readsFeatureState || layer->usesGeometry);
    });
}

// Passes on a copy of the theme, so the link does not work on the caller's object.
void LabelWorker::install(const Theme& theme) { _link.install(theme.copyForThread()); }

// Gives nothing for a null or empty list or while mayMirror() is false. The addresses are
// collected in list order, so entry i names the same instance as row i of the copy. The filling
// callback captures by reference and must not be kept beyond this call.
std::optional<std::int64_t> LabelWorker::mirror(const std::shared_ptr<const SymbolList>& symbols) {
    if (!symbols || symbols->empty() || !mayMirror()) return std::nullopt;
    std::vector<const void*> instances;
    instances.reserve(symbols->size());
    for (const SymbolInstance& s : *symbols) instances.push_back(&s);
    return _link.mirror(symbols, instances, [&](LabelMirror& copy) { labelMirrorOf(*symbols, _laidOutText, copy); });
}

}  // namespace cartoweave
