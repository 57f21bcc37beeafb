#pragma once
// Per-feature state of the map layer: by source id, source-layer name and
// feature id, a small map that "feature-state" reads. Every feature id the
// engine compares goes through normalizeId first, so an integer id from a
// tile, the same number sent as a whole real and the same number written as
// decimal text are one feature.
#include "cartoweave/src/style/expr/value.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace cartoweave {

class FeatureStates {
public:
    // Normalised feature id → that feature's state (an object value).
    using IdStates = std::unordered_map<Value, Value, ValueKeyHash, ValueKeyEqual>;

    FeatureStates() = default;
    FeatureStates(const FeatureStates&) = delete;
    FeatureStates& operator=(const FeatureStates&) = delete;

    // No source entry at all (an entry whose inner maps are empty counts).
    bool isEmpty() const { return _states.empty(); }
    // Counts every change, so readers can tell that something was set.
    std::uint64_t revision() const { return _revision; }

    // The id-to-state map of one source layer; null when either name is
    // absent or nothing is stored for it.
    const IdStates* sourceLayer(const std::string* sourceId, const std::string* sourceLayerName) const;
    // The state of the normalised id in the map; null when either is absent.
    static const ObjectValue* stateOf(const IdStates* states, const Value* featureId);
    const ObjectValue* lookup(const std::string* sourceId, const std::string* sourceLayerName,
                              const Value* featureId) const;

    // Stores the state (an object value) under the normalised id.
    void setState(const std::string& sourceId, const std::string& sourceLayerName, const Value& featureId, Value state);

    // The canonical id: integers stay; a finite whole real becomes the integer;
    // a text that is exactly the decimal form of a 64-bit integer becomes that
    // integer; anything else is returned as it is.
    static Value normalizeId(const Value& id);

private:
    std::map<std::string, std::map<std::string, IdStates>> _states;
    std::uint64_t _revision = 0;
};

}  // namespace cartoweave
