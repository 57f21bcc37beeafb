/*
 * Implements the value types that describe a style's tile sources and the table that finds a
 * source by its id. The text and hash functions build on two file-local helpers, one for printing
 * numbers and one for mixing hashes. Both the per-layer names and the sources are kept as lists of
 * pairs and searched from the front, which keeps their given order and lets the first match win.
 */
#include "cartoweave/src/provider/vector_tile_provider.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace cartoweave {

namespace {

// The shifts of the running seed make the result depend on the order of calls, so swapping two
// values normally gives another hash.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// Numbers as the engine's texts show them: integral values keep a ".0".
std::string numberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // far below 64 characters. So 256 gives "256" and becomes "256.0", while 6553.6 already has
    // its point and stays.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, end);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

PromoteId PromoteId::single(std::string name) {
    PromoteId p;
    p._name = std::move(name);
    return p;
}

PromoteId PromoteId::bySourceLayer(std::vector<std::pair<std::string, std::string>> names) {
    PromoteId p;
    p._byLayer = std::move(names);
    return p;
}

std::optional<PromoteId> PromoteId::parse(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.empty()) return std::nullopt;
        return single(text);
    }
    if (value.is_object()) {
        std::vector<std::pair<std::string, std::string>> names;
        for (const auto& [layer, property] : value.items()) {
            if (property.is_string()) names.emplace_back(layer, property.get<std::string>());
        }
        if (names.empty()) return std::nullopt;
        return bySourceLayer(std::move(names));
    }
    return std::nullopt;
}

std::optional<std::string> PromoteId::propertyFor(const std::string& sourceLayer) const {
    for (const auto& [layer, property] : _byLayer) {
        if (layer == sourceLayer) return property;
    }
    // A value made by bySourceLayer has no single name, so a layer it does not list gives nothing.
    return _name;
}

std::string PromoteId::toString() const {
    if (_byLayer.empty()) return "PromoteId(" + _name.value_or("null") + ")";
    std::string text = "PromoteId.bySourceLayer({";
    for (std::size_t i = 0; i < _byLayer.size(); ++i) {
        if (i > 0) text += ", ";
        text += _byLayer[i].first + ": " + _byLayer[i].second;
    }
    return text + "})";
}

std::size_t PromoteId::hash() const {
    std::size_t h = _name ? std::hash<std::string>{}(*_name) : 0;
    // Order-independent over the map's entries.
    std::size_t entries = 0;
    for (const auto& [layer, property] : _byLayer) {
        // Summing the mixed pairs gives the same total in any order, which operator== needs
        // because it ignores order too.
        entries += combine(std::hash<std::string>{}(layer), std::hash<std::string>{}(property));
    }
    return combine(h, entries);
}

bool operator==(const PromoteId& a, const PromoteId& b) {
    // With equal sizes and layer names unique within each list, finding each entry of a in b is
    // enough to prove equality.
    if (a._name != b._name || a._byLayer.size() != b._byLayer.size()) return false;
    for (const auto& [layer, property] : a._byLayer) {
        bool found = false;
        for (const auto& [otherLayer, otherProperty] : b._byLayer) {
            if (otherLayer == layer) {
                found = otherProperty == property;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string DemEncoding::toString() const {
    return "DemEncoding(" + numberText(redFactor) + ", " + numberText(greenFactor) + ", " + numberText(blueFactor) +
           ", " + numberText(baseShift) + ")";
}

std::size_t DemEncoding::hash() const {
    std::size_t h = 0;
    for (double v : {redFactor, greenFactor, blueFactor, baseShift}) h = combine(h, std::hash<double>{}(v));
    return h;
}

TileProviders::TileProviders(std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>> providers,
                             std::vector<std::pair<std::string, PromoteId>> promoteIds)
    : _providers(std::move(providers)), _promoteIds(std::move(promoteIds)) {}

std::shared_ptr<VectorTileProvider> TileProviders::operator[](const std::string& sourceId) const {
    for (const auto& [id, provider] : _providers) {
        if (id == sourceId) return provider;
    }
    return nullptr;
}

// The pointer refers into this object's own list, so it must not be used after the table is
// destroyed or assigned to.
const PromoteId* TileProviders::promoteIdOf(const std::string& sourceId) const {
    for (const auto& [id, promoteId] : _promoteIds) {
        if (id == sourceId) return &promoteId;
    }
    return nullptr;
}

void TileProviders::dispose() {
    for (const auto& [id, provider] : _providers) {
        // A null provider may be stored under an id and is skipped here. The entries stay in the
        // list after disposal.
        if (provider) provider->dispose();
    }
}

}  // namespace cartoweave
