#pragma once
// What an expression is evaluated against: the zoom and, for a feature, its
// properties, geometry type and id; a FeatureEvalContext adds the geometry, the
// feature state and the heat-map density. Contexts are made per evaluation and
// borrow the maps they point at; the caller keeps those alive meanwhile.
#include "cartoweave/src/style/expr/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartoweave {

// Variables bound by "let", innermost binding last.
using VarMap = std::vector<std::pair<std::string, Value>>;

class FeatureEvalContext;

class EvalContext {
public:
    EvalContext() = default;
    explicit EvalContext(double zoom, const ObjectValue* properties = nullptr, std::string_view geometryType = {},
                         Value id = {})
        : zoom(zoom),
          properties(properties ? properties : &ObjectValue::empty()),
          geometryType(geometryType),
          id(std::move(id)) {}

    double zoom = 0;
    // Never null: the shared empty map when no feature is involved.
    const ObjectValue* properties = &ObjectValue::empty();
    // "Point", "LineString", "Polygon", or empty without a feature.
    std::string_view geometryType;
    Value id;
    std::shared_ptr<const VarMap> vars;

    bool isFeatureContext() const { return _feature; }
    const FeatureEvalContext* asFeature() const;
    const Value* variable(std::string_view name) const;

    // A new context of the same fields whose variables are the old ones with
    // `bindings` laid over them. A FeatureEvalContext has its own, which keeps
    // the feature fields.
    EvalContext withVars(const VarMap& bindings) const;

protected:
    bool _feature = false;
};

// The coordinate runs of one feature, x0, y0, x1, y1 … in tile units. Each list
// carries a serial number that no other list of the process ever gets, so that
// results cached per geometry cannot be confused with a later geometry.
class FeatureRings {
public:
    explicit FeatureRings(std::vector<std::vector<float>> runs);
    FeatureRings(const FeatureRings&) = delete;
    FeatureRings& operator=(const FeatureRings&) = delete;

    const std::vector<std::vector<float>>& runs() const { return _runs; }
    std::uint64_t serial() const { return _serial; }

private:
    std::vector<std::vector<float>> _runs;
    std::uint64_t _serial;
};

struct FeatureGeometry {
    int zoom = 0;  // of the data tile that holds the feature
    int x = 0;
    int y = 0;
    int extent = 4096;
    std::string type;  // "Point", "LineString" or "Polygon"
    // Handed over as the same object for the same feature.
    std::shared_ptr<const FeatureRings> rings;
};

class FeatureEvalContext : public EvalContext {
public:
    FeatureEvalContext() { _feature = true; }
    explicit FeatureEvalContext(const EvalContext& base) : EvalContext(base) { _feature = true; }

    const FeatureGeometry* geometry = nullptr;
    const ObjectValue* featureState = nullptr;
    std::optional<double> heatmapDensity;

    FeatureEvalContext withVars(const VarMap& bindings) const;
};

inline const FeatureEvalContext* EvalContext::asFeature() const {
    return _feature ? static_cast<const FeatureEvalContext*>(this) : nullptr;
}

}  // namespace cartoweave
