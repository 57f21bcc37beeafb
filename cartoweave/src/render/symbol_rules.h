#pragma once
// The placement properties of one symbol layer, resolved once per evaluation
// zoom wherever they do not depend on the feature; a property that does is
// left unresolved and evaluated per symbol by the getters. The rules hold
// their layer weakly, so a new theme needs no invalidation. One rules object
// is evaluated by one thread at a time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/symbol_instance.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

struct PlacedSymbol;

struct Insets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const Insets&) const = default;
};

// How the drawables of one layer are ordered for drawing.
enum class ZOrder { none, screenY, sortKey };

// A variable anchor: the side of the box touching the text point and the box's
// offset from that point in ems, y down.
struct VariableAnchor {
    std::string anchor;
    double x = 0;
    double y = 0;
    bool operator==(const VariableAnchor&) const = default;
};
using VariableAnchors = std::vector<VariableAnchor>;

class SymbolRules {
public:
    explicit SymbolRules(const std::shared_ptr<const SymbolThemeLayer>& layer);

    // Whether these are the rules of that very layer object (still alive).
    bool belongsTo(const SymbolThemeLayer* layer) const { return layer == _raw && !_layer.expired(); }
    const SymbolThemeLayer& layer() const { return *_raw; }
    double zoom() const { return _zoom; }
    // Recomputes the cached values for another zoom; nothing for the same one.
    void resolve(double zoom);

    Overlap textOverlap(const EvalContext& context) const;
    Overlap iconOverlap(const EvalContext& context) const;
    bool textIgnore(const EvalContext& context) const;
    bool iconIgnore(const EvalContext& context) const;
    bool textOptional(const EvalContext& context) const;
    bool iconOptional(const EvalContext& context) const;
    bool avoidEdges(const EvalContext& context) const;
    std::string iconTextFit(const EvalContext& context) const;
    std::string baseJustify(const EvalContext& context) const;
    Insets iconPadding(const EvalContext& context) const;
    double zOrderKey(const EvalContext& context, const PlacedSymbol& placed) const;
    const std::optional<ZOrder>& zOrder() const { return _zOrder; }

    render::Point textTranslation(const EvalContext& context, const PlacedSymbol& placed) const;
    render::Point iconTranslation(const EvalContext& context, const PlacedSymbol& placed) const;
    double pointTextAngle(const EvalContext& context, const PlacedSymbol& placed) const;

    // The layer's variable anchors for the feature, or null for none; valid
    // until the next call. Fixed lists are worked out once per zoom, and a
    // feature's list equal to the last one asked reuses its anchors.
    const VariableAnchors* variableAnchors(const EvalContext& context) const;
    // text-offset in ems; a missing value counts as 0.
    render::Point textOffset(const EvalContext& context) const;

    static Overlap overlapOf(const std::optional<StringProp>& overlap, const BoolProp& allow,
                             const EvalContext& context);
    // Top, right, bottom, left in the style's order; one to four values.
    static Insets insetsOf(const std::vector<double>& values);
    static ZOrder zOrderOf(const SymbolThemeLayer& layer, const std::string& zOrder, Overlap text, Overlap icon,
                           bool textIgnore, bool iconIgnore);
    // The translate list turned with the map unless its anchor is "viewport".
    static render::Point translation(const std::vector<double>& translate, const std::string& anchor,
                                     const PlacedSymbol& placed);

private:
    std::weak_ptr<const SymbolThemeLayer> _layer;
    const SymbolThemeLayer* _raw;
    double _zoom;
    std::optional<Overlap> _textOverlap;
    std::optional<Overlap> _iconOverlap;
    std::optional<bool> _textIgnore;
    std::optional<bool> _iconIgnore;
    std::optional<bool> _textOptional;
    std::optional<bool> _iconOptional;
    std::optional<bool> _avoidEdges;
    std::optional<std::string> _iconTextFit;
    std::optional<std::string> _textJustify;
    std::optional<std::string> _baseJustify;
    std::optional<Insets> _iconPadding;
    std::optional<bool> _textMoves;
    std::optional<bool> _iconMoves;
    std::optional<double> _textRotation;
    std::optional<bool> _rotateWithMap;
    std::optional<ZOrder> _zOrder;

    // One entry: the last anchor list asked and its offsets. Values only, so
    // nothing can dangle, and bounded by construction.
    struct AnchorMemo {
        std::vector<std::string> names;
        double radial = 0, x = 0, y = 0;
        VariableAnchors anchors;
    };
    mutable std::optional<AnchorMemo> _anchorMemo;
    mutable VariableAnchors _featureOffsets;
    bool _anchorsFixed = false;
    std::optional<VariableAnchors> _fixedAnchors;
    std::optional<render::Point> _textOffset;

    const VariableAnchors* computeAnchors(const EvalContext& context) const;
};

}  // namespace cartoweave
