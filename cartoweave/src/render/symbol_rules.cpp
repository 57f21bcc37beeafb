/*
 * Answers what a symbol layer's style says about placing a symbol, evaluating as little as
 * possible for each feature. resolve runs first, once per zoom, and keeps the values that no
 * feature can change; the rest stay empty, and their getters evaluate the property with the
 * feature's context. Kept values belong to the zoom last resolved, so a getter's context must use
 * that same zoom. Variable anchors are handed out as pointers into storage that later calls reuse.
 */
#include "cartoweave/src/render/symbol_rules.h"

#include <cmath>
#include <numbers>

#include "cartoweave/src/render/label_anchors.h"
#include "cartoweave/src/render/placement_memory.h"

namespace cartoweave {

namespace {

template <class P>
bool fixedScalar(const P& p) {
    // Such a value is the same for every feature at one zoom, which is what lets resolve keep it.
    return p.isConstant() || p.zoomOnly();
}
template <class P>
bool fixedList(const P& p) {
    return p.constantValue().has_value() || p.zoomOnly();
}

std::string baseOf(const std::string& justify) {
    // Any other value, such as "auto", becomes "center".
    return justify == "left" || justify == "right" || justify == "center" ? justify : "center";
}

// NaN counts as moving.
bool moves(const std::vector<double>& t) { return (!t.empty() && t[0] != 0) || (t.size() > 1 && t[1] != 0); }

}  // namespace

// NaN equals nothing, not even itself, so the first resolve always does its work. The shared
// pointer keeps alive the layer that _raw points to.
SymbolRules::SymbolRules(const std::shared_ptr<const SymbolThemeLayer>& layer)
    : _layer(layer), _raw(layer.get()), _zoom(std::numeric_limits<double>::quiet_NaN()) {}

void SymbolRules::resolve(double zoom) {
    if (zoom == _zoom) return;
    _zoom = zoom;
    const SymbolThemeLayer& l = *_raw;
    // This context has no feature, so it may only evaluate properties that passed a fixed check.
    const EvalContext c(zoom, nullptr, "Point");

    // The check must look at the same property that overlapOf will read: textOverlap when the
    // layer has it, textAllowOverlap otherwise.
    const bool textOverlapFixed = l.textOverlap ? fixedScalar(*l.textOverlap) : fixedScalar(l.textAllowOverlap);
    _textOverlap = textOverlapFixed ? std::optional(overlapOf(l.textOverlap, l.textAllowOverlap, c)) : std::nullopt;
    const bool iconOverlapFixed = l.iconOverlap ? fixedScalar(*l.iconOverlap) : fixedScalar(l.iconAllowOverlap);
    _iconOverlap = iconOverlapFixed ? std::optional(overlapOf(l.iconOverlap, l.iconAllowOverlap, c)) : std::nullopt;

    // An empty result tells the getter to evaluate the property for each feature.
    const auto boolean = [&](const BoolProp& p) { return fixedScalar(p) ? std::optional(p.eval(c)) : std::nullopt; };
    _textIgnore = boolean(l.textIgnorePlacement);
    _iconIgnore = boolean(l.iconIgnorePlacement);
    _textOptional = boolean(l.textOptional);
    _iconOptional = boolean(l.iconOptional);
    _avoidEdges = boolean(l.symbolAvoidEdges);

    _iconTextFit = fixedScalar(l.iconTextFit) ? std::optional(l.iconTextFit.eval(c)) : std::nullopt;
    _textJustify = fixedScalar(l.textJustify) ? std::optional(l.textJustify.eval(c)) : std::nullopt;
    _baseJustify = _textJustify ? std::optional(baseOf(*_textJustify)) : std::nullopt;
    _iconPadding = fixedList(l.iconPadding) ? std::optional(insetsOf(l.iconPadding.eval(c))) : std::nullopt;
    _textMoves = fixedList(l.textTranslate) ? std::optional(moves(l.textTranslate.eval(c))) : std::nullopt;
    _iconMoves = fixedList(l.iconTranslate) ? std::optional(moves(l.iconTranslate.eval(c))) : std::nullopt;

    // Kept as a pair, since pointTextAngle needs both: if either depends on the feature, both stay
    // empty. Clearing them first drops the values of the previous zoom.
    _textRotation.reset();
    _rotateWithMap.reset();
    if (fixedScalar(l.textRotate) && fixedScalar(l.textRotationAlignment)) {
        _textRotation = l.textRotate.eval(c) * std::numbers::pi / 180;
        _rotateWithMap = l.textRotationAlignment.eval(c) == "map";
    }

    _textOffset.reset();
    if (fixedList(l.textOffset)) {
        _textOffset = render::Point{};
        _textOffset = textOffset(c);
    }
    // Separates two meanings of an empty _fixedAnchors: with the flag set the layer has no
    // variable anchors at this zoom, without it they must be computed for each feature.
    _anchorsFixed = false;
    _fixedAnchors.reset();
    // Every property that computeAnchors may read has to be fixed; leaving one out would give all
    // features the anchors of this featureless context.
    if ((!l.textVariableAnchorOffset || fixedList(*l.textVariableAnchorOffset)) &&
        (!l.textVariableAnchor || fixedList(*l.textVariableAnchor)) && fixedScalar(l.textRadialOffset) &&
        fixedList(l.textOffset)) {
        // Copied, because the pointer leads to storage that the next computeAnchors call may
        // overwrite.
        if (const VariableAnchors* anchors = computeAnchors(c)) _fixedAnchors = *anchors;
        _anchorsFixed = true;
    }

    // Must come after the overlap and ignore values above, which it reads. The sort key need not
    // be fixed, as zOrderOf asks only whether it is constant.
    _zOrder.reset();
    if (fixedScalar(l.symbolZOrder) && _textOverlap && _iconOverlap && _textIgnore && _iconIgnore)
        _zOrder = zOrderOf(l, l.symbolZOrder.eval(c), *_textOverlap, *_iconOverlap, *_textIgnore, *_iconIgnore);
}

Overlap SymbolRules::overlapOf(const std::optional<StringProp>& overlap, const BoolProp& allow,
                               const EvalContext& context) {
    // A present overlap property decides alone, and an unknown mode counts as never; the allow
    // flag is read only without it.
    if (overlap) {
        const std::string mode = overlap->eval(context);
        if (mode == "always") return Overlap::always;
        if (mode == "cooperative") return Overlap::cooperative;
        return Overlap::never;
    }
    return allow.eval(context) ? Overlap::always : Overlap::never;
}

// Expands a list in CSS padding order (top, right, bottom, left) into left, top, right, bottom. So
// {1, 2} gives {2, 1, 2, 1} and {1, 2, 3} gives {2, 1, 2, 3}. An empty list gives default insets,
// and values past the fourth are ignored.
Insets SymbolRules::insetsOf(const std::vector<double>& v) {
    switch (v.size()) {
    case 0:
        return {};
    case 1:
        return {v[0], v[0], v[0], v[0]};
    case 2:
        return {v[1], v[0], v[1], v[0]};
    case 3:
        return {v[1], v[0], v[1], v[2]};
    default:
        return {v[3], v[0], v[1], v[2]};
    }
}

ZOrder SymbolRules::zOrderOf(const SymbolThemeLayer& layer, const std::string& zOrder, Overlap text, Overlap icon,
                             bool textIgnore, bool iconIgnore) {
    // This test comes first, so a varying sort key wins even over "source"; only "viewport-y" sets
    // it aside.
    if (zOrder != "viewport-y" && !layer.symbolSortKey.isConstant()) return ZOrder::sortKey;
    if (zOrder == "source") return ZOrder::none;
    // Screen order matters only where symbols may cover each other: through overlap, or because a
    // part that ignores placement claims no room. Otherwise every symbol gets the same key, 0.
    if (text != Overlap::never || icon != Overlap::never) return ZOrder::screenY;
    if (!textIgnore && !iconIgnore) return ZOrder::none;
    return ZOrder::screenY;
}

Overlap SymbolRules::textOverlap(const EvalContext& c) const {
    return _textOverlap ? *_textOverlap : overlapOf(_raw->textOverlap, _raw->textAllowOverlap, c);
}
Overlap SymbolRules::iconOverlap(const EvalContext& c) const {
    return _iconOverlap ? *_iconOverlap : overlapOf(_raw->iconOverlap, _raw->iconAllowOverlap, c);
}
bool SymbolRules::textIgnore(const EvalContext& c) const {
    return _textIgnore ? *_textIgnore : _raw->textIgnorePlacement.eval(c);
}
bool SymbolRules::iconIgnore(const EvalContext& c) const {
    return _iconIgnore ? *_iconIgnore : _raw->iconIgnorePlacement.eval(c);
}
bool SymbolRules::textOptional(const EvalContext& c) const {
    return _textOptional ? *_textOptional : _raw->textOptional.eval(c);
}
bool SymbolRules::iconOptional(const EvalContext& c) const {
    return _iconOptional ? *_iconOptional : _raw->iconOptional.eval(c);
}
bool SymbolRules::avoidEdges(const EvalContext& c) const {
    return _avoidEdges ? *_avoidEdges : _raw->symbolAvoidEdges.eval(c);
}
std::string SymbolRules::iconTextFit(const EvalContext& c) const {
    return _iconTextFit ? *_iconTextFit : _raw->iconTextFit.eval(c);
}
std::string SymbolRules::baseJustify(const EvalContext& c) const {
    return _baseJustify ? *_baseJustify : baseOf(_raw->textJustify.eval(c));
}
Insets SymbolRules::iconPadding(const EvalContext& c) const {
    return _iconPadding ? *_iconPadding : insetsOf(_raw->iconPadding.eval(c));
}

// A larger key under screenY means an anchor lower on the screen.
double SymbolRules::zOrderKey(const EvalContext& c, const PlacedSymbol& placed) const {
    const ZOrder order = _zOrder ? *_zOrder
                                 : zOrderOf(*_raw, _raw->symbolZOrder.eval(c), textOverlap(c), iconOverlap(c),
                                            textIgnore(c), iconIgnore(c));
    switch (order) {
    case ZOrder::sortKey:
        return placed.instance->sortKey;
    case ZOrder::screenY:
        return placed.screenAnchor.y;
    case ZOrder::none:
        break;
    }
    return 0;
}

// Returns the shift in screen axes. Missing values count as 0, and a "viewport" anchor takes the
// shift as given; any other turns it with the map: (10, 0) at a quarter turn becomes (0, 10).
render::Point SymbolRules::translation(const std::vector<double>& t, const std::string& anchor,
                                       const PlacedSymbol& placed) {
    const double x = t.empty() ? 0 : t[0];
    const double y = t.size() > 1 ? t[1] : 0;
    if (x == 0 && y == 0) return {0, 0};
    if (anchor == "viewport") return {x, y};
    double theta = 0;
    // The tile's rotation comes first. Without a transform a point symbol uses its own angle, but
    // a line symbol's angle is the direction of its line, so its shift stays unturned.
    if (placed.transform) theta = placed.transform->rotation;
    else if (!placed.instance->alongLine) theta = placed.angle;
    if (theta == 0) return {x, y};
    const double c = std::cos(theta), s = std::sin(theta);
    return {x * c - y * s, x * s + y * c};
}

render::Point SymbolRules::textTranslation(const EvalContext& c, const PlacedSymbol& placed) const {
    // An empty optional does not equal false, so a translation that depends on the feature goes on
    // to be evaluated.
    if (_textMoves == false) return {0, 0};
    return translation(_raw->textTranslate.eval(c), _raw->textTranslateAnchor.eval(c), placed);
}

render::Point SymbolRules::iconTranslation(const EvalContext& c, const PlacedSymbol& placed) const {
    if (_iconMoves == false) return {0, 0};
    return translation(_raw->iconTranslate.eval(c), _raw->iconTranslateAnchor.eval(c), placed);
}

double SymbolRules::pointTextAngle(const EvalContext& c, const PlacedSymbol& placed) const {
    // The symbol's own angle is added only for "map" alignment; otherwise the text turns by the
    // style's rotation alone.
    if (_textRotation && _rotateWithMap) return *_textRotation + (*_rotateWithMap ? placed.angle : 0);
    const double rotate = _raw->textRotate.eval(c) * std::numbers::pi / 180;
    return rotate + (_raw->textRotationAlignment.eval(c) == "map" ? placed.angle : 0);
}

render::Point SymbolRules::textOffset(const EvalContext& c) const {
    if (_textOffset) return *_textOffset;
    const std::vector<double> offset = _raw->textOffset.eval(c);
    return {offset.empty() ? 0 : offset[0], offset.size() > 1 ? offset[1] : 0};
}

// Null means that the symbol has no variable anchors. The pointer stays good only until the next
// call or resolve, so use it or copy it first.
const VariableAnchors* SymbolRules::variableAnchors(const EvalContext& c) const {
    if (_anchorsFixed) return _fixedAnchors ? &*_fixedAnchors : nullptr;
    return computeAnchors(c);
}

const VariableAnchors* SymbolRules::computeAnchors(const EvalContext& c) const {
    const SymbolThemeLayer& l = *_raw;
    if (l.textVariableAnchorOffset) {
        // Explicit offsets win over textVariableAnchor. An empty list means no anchors at all,
        // while an evaluation without a result falls through to the names below.
        if (auto offsets = l.textVariableAnchorOffset->eval(c)) {
            if (offsets->empty()) return nullptr;
            _featureOffsets.clear();
            for (const AnchorOffset& o : *offsets) _featureOffsets.push_back({o.anchor, o.x, o.y});
            return &_featureOffsets;
        }
    }
    if (!l.textVariableAnchor) return nullptr;
    std::vector<std::string> names = l.textVariableAnchor->eval(c);
    if (names.empty()) return nullptr;
    const double r = l.textRadialOffset.eval(c);
    double x = 0, y = 0;
    // Any radial offset other than 0 takes precedence, and the text offset is not read. Otherwise
    // only its distances count, not its signs: {-1, 2} gives x 1 and y 2.
    if (r == 0) {
        const std::vector<double> offset = l.textOffset.eval(c);
        // + 0 turns −0 into 0.
        if (!offset.empty()) x = std::abs(offset[0]) + 0.0;
        if (offset.size() == 2) y = std::abs(offset[1]) + 0.0;
    }
    // Plain equality would never match a NaN radial offset, and the anchors would be rebuilt for
    // every feature.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (_anchorMemo && same(_anchorMemo->radial, r) && _anchorMemo->x == x && _anchorMemo->y == y &&
        _anchorMemo->names == names)
        return &_anchorMemo->anchors;
    VariableAnchors anchors = LabelAnchors::offsetsFor(names, r, x, y);
    // The names are moved into the memo only after offsetsFor has read them. One entry is kept, so
    // a feature with other names or offsets replaces it.
    _anchorMemo = AnchorMemo{std::move(names), r, x, y, std::move(anchors)};
    return &_anchorMemo->anchors;
}

}  // namespace cartoweave
