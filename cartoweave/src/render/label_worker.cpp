#include "cartoweave/src/render/label_worker.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace cartoweave {

namespace {

// The geometry types instances name, as the static texts they point at.
std::string_view geometryTypeNamed(const std::string& name) {
    for (std::string_view known : {"Point", "LineString", "Polygon"}) {
        if (name == known) return known;
    }
    return {};
}

// A feature as the copy tells features apart: its properties map, geometry
// type and id. Ids compare by kind and content.
struct FeatureKey {
    const void* properties;
    const char* type;  // the instances' static type texts
    Value id;

    friend bool operator==(const FeatureKey& a, const FeatureKey& b) {
        if (a.properties != b.properties || a.type != b.type || a.id.kind() != b.id.kind()) return false;
        if (a.id.isString()) return a.id.asString() == b.id.asString();
        if (a.id.isNumber()) {
            return a.id.isInteger() == b.id.isInteger() &&
                   (a.id.isInteger() ? a.id.asInt() == b.id.asInt() : a.id.asDouble() == b.id.asDouble());
        }
        return a.id.isNull() || a.id.sameNode(b.id);
    }
};

struct FeatureKeyHash {
    std::size_t operator()(const FeatureKey& key) const {
        std::size_t id = 0;
        if (key.id.isString()) {
            id = std::hash<std::string>()(key.id.asString());
        } else if (key.id.isNumber()) {
            id = std::hash<double>()(key.id.asDouble());
        }
        return std::hash<const void*>()(key.properties) ^ (std::hash<const void*>()(key.type) << 1U) ^ (id << 2U);
    }
};

// Instances of one feature share the very same properties map.
const void* propertiesIdentity(const Value& properties) {
    return properties.isObject() ? static_cast<const void*>(&properties.asObject()) : nullptr;
}

}  // namespace

Value deepCopyValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String:
        return Value::fromString(value.asString());
    case Value::Kind::Color:
        return Value::fromColor(value.asColor());
    case Value::Kind::Array: {
        std::vector<Value> items;
        items.reserve(value.asArray().size());
        for (const Value& item : value.asArray()) items.push_back(deepCopyValue(item));
        return Value::fromArray(std::move(items));
    }
    case Value::Kind::Object: {
        std::vector<ObjectValue::Entry> entries;
        entries.reserve(value.asObject().size());
        for (const auto& [key, item] : value.asObject().entries()) entries.emplace_back(key, deepCopyValue(item));
        return ObjectValue::make(std::move(entries));
    }
    default:
        // Scalars and errors hold no shared node.
        return value;
    }
}

LabelMirror labelMirrorOf(const SymbolList& symbols, const LaidOutTextLookup& laidOutText) {
    LabelMirror mirror;
    const std::size_t n = symbols.size();
    mirror.ints.reserve(n * LabelMirror::kInts);
    mirror.doubles.reserve(n * LabelMirror::kDoubles);
    mirror.texts.reserve(n);
    std::vector<std::optional<std::string>> icons;
    std::vector<std::optional<std::vector<float>>> clusters;
    icons.reserve(n);
    clusters.reserve(n);
    bool anyIcon = false;
    bool anyClusters = false;
    std::unordered_map<const SymbolPath*, std::int32_t> paths;
    std::unordered_map<FeatureKey, std::int32_t, FeatureKeyHash> features;
    features.reserve(n);
    // Neighbouring instances mostly share their path and feature.
    const SymbolPath* lastPath = nullptr;
    std::int32_t lastPathIndex = -1;
    std::optional<FeatureKey> lastFeature;
    std::int32_t lastFeatureIndex = -1;

    for (const SymbolInstance& s : symbols) {
        std::int32_t path = -1;
        if (s.path && s.path.get() == lastPath) {
            path = lastPathIndex;
        } else if (s.path) {
            auto [at, added] = paths.emplace(s.path.get(), static_cast<std::int32_t>(mirror.pathPoints.size()));
            if (added) {
                mirror.pathPoints.push_back(s.path->points());
                mirror.pathDistances.push_back(s.path->distances());
            }
            path = at->second;
            lastPath = s.path.get();
            lastPathIndex = path;
        }
        FeatureKey key{propertiesIdentity(s.properties), s.geometryType.data(), s.featureId};
        std::int32_t feature = lastFeatureIndex;
        if (!lastFeature || !(*lastFeature == key)) {
            auto [at, added] = features.emplace(key, static_cast<std::int32_t>(mirror.featureTypes.size()));
            if (added) {
                mirror.featureProperties.push_back(deepCopyValue(s.properties));
                mirror.featureTypes.emplace_back(s.geometryType);
                mirror.featureIds.push_back(deepCopyValue(s.featureId));
            }
            feature = at->second;
            lastFeature = std::move(key);
            lastFeatureIndex = feature;
        }

        std::shared_ptr<const TextShape> text;
        if (laidOutText && s.textStyle && !s.text.empty()) text = laidOutText(s);
        std::optional<std::vector<float>> measures;
        if (text && s.alongLine && s.path && s.curveSafe()) {
            measures.emplace();
            measures->reserve(text->clusters().size() * 2);
            for (const TextCluster& cluster : text->clusters()) {
                measures->push_back(static_cast<float>(cluster.centre));
                measures->push_back(static_cast<float>(cluster.width));
            }
            anyClusters = true;
        }
        clusters.push_back(std::move(measures));

        mirror.ints.insert(mirror.ints.end(),
                           {s.layerIndex, s.alongLine ? 1 : 0, path, feature, s.featureIndex, s.partIndex,
                            static_cast<std::int32_t>(s.tileKey.z), static_cast<std::int32_t>(s.tileKey.x),
                            static_cast<std::int32_t>(s.tileKey.y)});
        const TextSize size = text ? text->size() : TextSize{-1, -1};
        mirror.doubles.insert(mirror.doubles.end(),
                              {s.anchor.x, s.anchor.y, s.angle, s.pathDistance, s.sortKey, size.width, size.height});
        mirror.texts.push_back(s.text);
        anyIcon = anyIcon || s.icon.has_value();
        icons.push_back(s.icon);
    }
    if (anyIcon) mirror.icons = std::move(icons);
    if (anyClusters) mirror.clusters = std::move(clusters);
    return mirror;
}

std::vector<std::optional<AdoptedSymbol>> adoptLabelMirror(const LabelMirror& mirror, const Theme& theme) {
    std::vector<std::shared_ptr<const SymbolPath>> paths;
    paths.reserve(mirror.pathPoints.size());
    for (std::size_t i = 0; i < mirror.pathPoints.size() && i < mirror.pathDistances.size(); ++i) {
        paths.push_back(std::make_shared<const SymbolPath>(mirror.pathPoints[i], mirror.pathDistances[i]));
    }
    const std::size_t n = mirror.size();
    std::vector<std::optional<AdoptedSymbol>> slots(n);
    // A copy whose tables disagree with its length is not one the client made.
    if (mirror.ints.size() != n * LabelMirror::kInts || mirror.doubles.size() != n * LabelMirror::kDoubles) {
        return {};
    }
    const auto& layers = theme.layers();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t* in = &mirror.ints[i * LabelMirror::kInts];
        const double* d = &mirror.doubles[i * LabelMirror::kDoubles];
        const std::int32_t layerIndex = in[0];
        if (layerIndex < 0 || static_cast<std::size_t>(layerIndex) >= layers.size()) continue;
        auto layer = std::dynamic_pointer_cast<const SymbolThemeLayer>(layers[static_cast<std::size_t>(layerIndex)]);
        if (!layer) continue;
        const std::int32_t feature = in[3];
        if (feature < 0 || static_cast<std::size_t>(feature) >= mirror.featureTypes.size()) continue;
        const auto f = static_cast<std::size_t>(feature);

        AdoptedSymbol adopted;
        SymbolInstance& s = adopted.instance;
        s.layer = std::move(layer);
        s.layerIndex = layerIndex;
        s.alongLine = in[1] != 0;
        if (in[2] >= 0 && static_cast<std::size_t>(in[2]) < paths.size())
            s.path = paths[static_cast<std::size_t>(in[2])];
        s.properties = mirror.featureProperties[f];
        s.geometryType = geometryTypeNamed(mirror.featureTypes[f]);
        s.featureId = mirror.featureIds[f];
        s.featureIndex = in[4];
        s.partIndex = in[5];
        s.tileKey = TileKey(in[6], in[7], in[8]);
        s.anchor = {d[0], d[1]};
        s.angle = d[2];
        s.pathDistance = d[3];
        s.sortKey = d[4];
        s.text = mirror.texts[i];
        if (mirror.icons && i < mirror.icons->size()) s.icon = (*mirror.icons)[i];
        if (d[5] >= 0) {
            std::vector<TextCluster> measures;
            if (mirror.clusters && i < mirror.clusters->size() && (*mirror.clusters)[i]) {
                const std::vector<float>& pairs = *(*mirror.clusters)[i];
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

bool LabelWorker::allowedFor(const Theme& theme) {
    return std::none_of(theme.layers().begin(), theme.layers().end(), [](const auto& layer) {
        return layer->kind() == ThemeLayerKind::Symbol && (layer->readsFeatureState || layer->usesGeometry);
    });
}

void LabelWorker::install(const Theme& theme) { _link.install(theme.copyForThread()); }

std::optional<std::int64_t> LabelWorker::mirror(const std::shared_ptr<const SymbolList>& symbols) {
    if (!symbols || symbols->empty() || !mayMirror()) return std::nullopt;
    std::vector<const void*> instances;
    instances.reserve(symbols->size());
    for (const SymbolInstance& s : *symbols) instances.push_back(&s);
    return _link.mirror(symbols, instances, [&] { return labelMirrorOf(*symbols, _laidOutText); });
}

}  // namespace cartoweave
