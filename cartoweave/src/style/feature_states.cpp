/*
 * Keeps feature states in nested maps by source id, source-layer name and feature id. Writes and
 * reads both pass the id through normalizeId, so the text "12" and the number 12.0 meet at one
 * entry. lookup chains sourceLayer and stateOf; a caller with many features of one layer can fetch
 * the map once and call stateOf for each.
 */
#include "cartoweave/src/style/feature_states.h"

#include <charconv>
#include <cmath>

namespace cartoweave {

const FeatureStates::IdStates* FeatureStates::sourceLayer(const std::string* sourceId,
                                                          const std::string* sourceLayerName) const {
    if (!sourceId || !sourceLayerName) return nullptr;
    const auto source = _states.find(*sourceId);
    if (source == _states.end()) return nullptr;
    const auto layer = source->second.find(*sourceLayerName);
    return layer == source->second.end() ? nullptr : &layer->second;
}

const ObjectValue* FeatureStates::stateOf(const IdStates* states, const Value* featureId) {
    if (!states || !featureId) return nullptr;
    const auto it = states->find(normalizeId(*featureId));
    // A stored value that is not an object reads as no state. The result points into the stored
    // entry, so replacing that state can free it.
    if (it == states->end() || !it->second.isObject()) return nullptr;
    return &it->second.asObject();
}

const ObjectValue* FeatureStates::lookup(const std::string* sourceId, const std::string* sourceLayerName,
                                         const Value* featureId) const {
    return stateOf(sourceLayer(sourceId, sourceLayerName), featureId);
}

void FeatureStates::setState(const std::string& sourceId, const std::string& sourceLayerName, const Value& featureId,
                             Value state) {
    // Replaces the whole earlier state instead of merging keys; the revision rises even when the
    // new state equals the old.
    _states[sourceId][sourceLayerName].insert_or_assign(normalizeId(featureId), std::move(state));
    ++_revision;
}

Value FeatureStates::normalizeId(const Value& id) {
    if (id.isInteger()) return id;
    if (id.isNumber()) {
        const double d = id.asDouble();
        // Inside the int64 range only; 2^63 itself is not representable.
        if (std::isfinite(d) && d == std::nearbyint(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return Value::fromInt(static_cast<std::int64_t>(d));
        return id;
    }
    if (id.isString()) {
        const std::string& text = id.asString();
        std::int64_t n = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, n);
        // A number past the 64-bit range or with trailing characters, such as "12a", stays a text.
        if (ec != std::errc() || ptr != end || text.empty()) return id;
        // Only the plain decimal form converts: "07", "+7" and "-0" stay texts.
        if (std::to_string(n) != text) return id;
        return Value::fromInt(n);
    }
    return id;
}

}  // namespace cartoweave
