#pragma once
// One candidate label or icon of a display tile at one anchor, with the line
// it was placed on. Built by symbol layout and read by identity, text
// preparation, placement and drawing. Its own fields never change; the keys
// and script tests are worked out on first use and the text style memo is
// replaced as the zoom moves, all on the interface thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/label_continuity_key.h"
#include "cartoweave/src/render/map_painter.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/theme.h"
#include "cartoweave/src/text/text_layout_memo.h"

namespace cartoweave {

// The line under a line label, in tile units of the display tile: x, y pairs
// and the running length at each point (summed in double precision, kept in
// 32 bits). Never changed once built.
class SymbolPath {
public:
    SymbolPath(std::vector<float> points, std::vector<float> distances)
        : _points(std::move(points)), _distances(std::move(distances)) {}

    const std::vector<float>& points() const { return _points; }
    const std::vector<float>& distances() const { return _distances; }
    std::size_t pointCount() const { return _distances.size(); }
    double length() const { return _distances.empty() ? 0.0 : _distances.back(); }

    // The last segment whose start lies at or before the distance; 0 before
    // the start and for NaN, the last segment beyond the end.
    std::size_t segmentAt(double distance) const;
    render::Point pointAt(double distance) const;
    // atan2 of the segment at the distance, y downwards.
    double angleAt(double distance) const;

private:
    std::vector<float> _points;
    std::vector<float> _distances;
};

// Whether a text may be bent along a line character by character: no script
// that joins or reorders its letters, nothing outside the basic plane.
bool isCurveSafe(std::string_view utf8);

// The smallest screen rectangle holding the tile's four corners.
render::Rect tileBoundsOf(const TileTransform& transform);

struct SymbolInstance {
    std::shared_ptr<const SymbolThemeLayer> layer;
    int layerIndex = 0;
    render::Point anchor;  // tile units, inside -0.5 .. 256.5
    double angle = 0;      // radians; the path's direction for line placement
    bool alongLine = false;
    std::shared_ptr<const SymbolPath> path;  // shared by the instances of one line part
    double pathDistance = 0;
    std::string text;  // trimmed and transformed; empty for an icon alone
    std::optional<std::string> icon;
    double sortKey = 0;
    Value properties;               // the prepared feature's own map, shared
    std::string_view geometryType;  // "Point", "LineString" or "Polygon"
    Value featureId;
    std::shared_ptr<const FeatureGeometry> geometry;  // only for layers with geometry operators
    TileKey tileKey{0, 0, 0};                         // of the prepared tile the feature came from
    std::int32_t featureIndex = 0;
    std::int32_t partIndex = 0;

    // Set by the text lookup; replaced when the style changes with the zoom.
    mutable std::shared_ptr<TextStyleMemo> textStyle;

    const ContinuityKey& continuityKey() const;
    bool glyphShapeable() const;
    bool curveSafe() const;

    const ObjectValue& propertyMap() const {
        return properties.isObject() ? properties.asObject() : ObjectValue::empty();
    }

private:
    mutable std::optional<ContinuityKey> _continuityKey;
    mutable std::optional<bool> _glyphShapeable;
    mutable std::optional<bool> _curveSafe;
};

// The evaluation context of an instance at a zoom: a feature context when it
// carries its geometry or its layer reads a feature state the instance has.
struct SymbolEvalContext {
    EvalContext base;
    FeatureEvalContext feature;
    const EvalContext* context;

    SymbolEvalContext(const SymbolInstance& s, double zoom, const FeatureStates* states)
        : base(zoom, &s.propertyMap(), s.geometryType, s.featureId), context(&base) {
        const ObjectValue* state = nullptr;
        if (states && s.layer->readsFeatureState && !s.featureId.isNull() && s.layer->source && s.layer->sourceLayer)
            state = states->lookup(&*s.layer->source, &*s.layer->sourceLayer, &s.featureId);
        if (s.geometry || state) {
            feature = FeatureEvalContext(base);
            feature.geometry = s.geometry.get();
            feature.featureState = state;
            context = &feature;
        }
    }
    SymbolEvalContext(const SymbolEvalContext&) = delete;
    SymbolEvalContext& operator=(const SymbolEvalContext&) = delete;
};

}  // namespace cartoweave
