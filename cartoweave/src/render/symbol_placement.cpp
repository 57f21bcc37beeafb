/*
 * Decides for one symbol at a time whether its text finds room on screen and, if so, returns what
 * is needed to draw it. The symbol is first culled by position and zoom, its text measured, and a
 * line label that repeats too close dropped; it then takes one of three routes: variable anchors,
 * curved line text or a straight box. The variable and straight routes test and claim room through
 * placeBoxes, so call order is priority: a symbol prepared earlier takes room from later ones. A
 * label's sitting entry carries its drop flags and chosen anchor between its copies and from one
 * placement to the next.
 */
#include "cartoweave/src/render/symbol_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cartoweave/src/render/label_frame.h"

namespace cartoweave {

namespace {

// LabelBox holds two corners, not a size: x 10 with width 30 becomes a right edge of 40.
LabelBox boxOf(const render::Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// The angle of a straight line label turned to read upright: half a turn
// more when the line runs right to left, with the remembered direction's
// hysteresis. Keeping text upright only matters to curved labels; a straight
// one always reads left to right.
double uprightLineAngle(SittingPlacement& entry, double angle) {
    // The cosine is negative when the line points left: at 170 degrees it is about -0.98, and the
    // added half turn gives 350 degrees, a slight tilt of upright text.
    return readsBackwards(entry, std::cos(angle)) ? angle + std::numbers::pi : angle;
}

}  // namespace

// The laid-out text of a symbol with its size.
struct LabelPainter::TextPart {
    // Measured for 16 pixel text; multiply its size by scale to get screen pixels.
    std::shared_ptr<const TextShape> shape;
    double size = 16;
    double scale = 1;
    // Radians, turned about point. Stays 0 for a line label aligned to the viewport.
    double angle = 0;
    // Screen anchor plus the layer's translation. A text offset moves the box but not this pivot.
    render::Point point;
};

SymbolRules& LabelPainter::rulesFor(const std::shared_ptr<const SymbolThemeLayer>& layer, int layerIndex,
                                    double evalZoom) {
    // A theme has a few hundred layers at most; an absurd index shares one slot.
    const auto index = static_cast<std::size_t>(std::clamp(layerIndex, 0, 4095));
    // Slots hold pointers, so growing the vector leaves references handed out earlier valid; one
    // dies only when its slot goes to another layer.
    if (_rulesByLayer.size() <= index) _rulesByLayer.resize(index + 1);
    std::unique_ptr<SymbolRules>& slot = _rulesByLayer[index];
    // Another theme can put a different layer at the same index; without this check its symbols
    // would be placed by the old layer's values.
    if (!slot || !slot->belongsTo(layer.get())) slot = std::make_unique<SymbolRules>(layer);
    // Cheap to repeat for each symbol: resolve returns at once while the zoom is unchanged.
    slot->resolve(evalZoom);
    return *slot;
}

// A null box list means the symbol lacks that part. Both parts are tested before either is
// inserted, so a text cannot be blocked by its own icon. When neither part wins, nothing is
// inserted and the result is empty.
std::optional<PlacedParts> LabelPainter::placeBoxes(const SymbolRules& rules, const EvalContext& context,
                                                    CollisionIndex& grid, const std::span<const LabelBox>* textBoxes,
                                                    const std::span<const LabelBox>* iconBoxes,
                                                    const std::optional<LabelBox>& edge, bool textFits) const {
    const bool hasText = textBoxes != nullptr;
    const bool hasIcon = iconBoxes != nullptr;
    const Overlap textOverlap = hasText ? rules.textOverlap(context) : Overlap::never;
    const Overlap iconOverlap = hasIcon ? rules.iconOverlap(context) : Overlap::never;
    const bool t = hasText && textFits && grid.free(*textBoxes, textOverlap, edge);
    const bool i = hasIcon && grid.free(*iconBoxes, iconOverlap, edge);
    const bool textOptional = !hasText || rules.textOptional(context);
    const bool iconOptional = !hasIcon || rules.iconOptional(context);
    // A required part holds the other back; an optional one does not.
    PlacedParts parts;
    // With the text free and the icon blocked, an optional icon lets the text stand alone, while a
    // required one makes t && i false and drops it. A missing part counts as optional, so text
    // without an icon depends on t alone.
    parts.text = iconOptional ? t : t && i;
    parts.icon = textOptional ? i : t && i;
    if (!parts.text && !parts.icon) return std::nullopt;
    // A part that ignores placement is still drawn but claims no room, so it does not block later
    // symbols.
    if (parts.text && !rules.textIgnore(context)) grid.insert(*textBoxes, textOverlap);
    if (parts.icon && !rules.iconIgnore(context)) grid.insert(*iconBoxes, iconOverlap);
    return parts;
}

void LabelPainter::rememberDrops(SittingPlacement& entry, const PlacedParts& result, bool textPresent,
                                 bool iconPresent) const {
    // The first copy of a label decided in this placement fixes its flags.
    if (entry.generation == _generation) return;
    // prepareVariableAnchor compares this stamp to learn whether another copy of the label is
    // already settled.
    entry.generation = _generation;
    entry.textDropped = textPresent && !result.text;
    entry.iconDropped = iconPresent && !result.icon;
}

DrawableSymbol& LabelPainter::ordered(DrawableSymbol& drawable, const SymbolRules& rules,
                                      const EvalContext& context) const {
    // The key is computed from drawable.placed, which must be filled in before this call.
    drawable.zOrderKey = rules.zOrderKey(context, drawable.placed);
    return drawable;
}

std::optional<DrawableSymbol> LabelPainter::prepare(const PlacedSymbol& placed, CollisionIndex& grid,
                                                    ViewportSize viewport, double evalZoom, double exactZoom) {
    const render::Point anchor = placed.screenAnchor;
    // NaN anchors fail every comparison below and are culled too.
    if (!(anchor.x >= -kCullMargin && anchor.y >= -kCullMargin && anchor.x <= viewport.width + kCullMargin &&
          anchor.y <= viewport.height + kCullMargin))
        return std::nullopt;
    const SymbolInstance& s = *placed.instance;
    const SymbolThemeLayer& layer = *s.layer;
    // minzoom is included and maxzoom excluded: a layer from 5 to 10 shows at 5 but not at 10. The
    // negated second test also rejects a NaN zoom.
    if (exactZoom < layer.minzoom || !(exactZoom < layer.maxzoom)) return std::nullopt;

    // Looked up by label id, so copies of one label read and change the same entry.
    SittingPlacement& entry = _memory.sitting(placed.labelId);
    const SymbolEvalContext pc(s, evalZoom, _featureStates);
    const EvalContext& context = *pc.context;
    const SymbolRules& rules = rulesFor(s.layer, s.layerIndex, evalZoom);

    // No sprite table is supplied to this painter: symbols carry text only,
    // so there is neither an icon nor an icon fitted to its text.
    TextPart text;
    bool show = false;
    if (!s.text.empty()) {
        // Fully transparent text is dropped here and therefore claims no room in the grid.
        show = layer.textOpacity.eval(context) > 0;
        double size = show ? layer.textSize.eval(context) : 0;
        // Sizes below 1 and NaN hide the text, and sizes above 96 are capped. Size 24 gives a
        // scale of 1.5.
        if (size >= 1) {
            size = std::min(size, 96.0);
            text.shape = measured(s, context, size);
            text.size = size;
            text.scale = size / 16;
            show = text.shape != nullptr;
        } else {
            show = false;
        }
    }
    if (!show) return std::nullopt;
    const TextSize measured = text.shape->size();

    // Points into storage owned by rules that a later variableAnchors call may overwrite, so it
    // must be used before asking for another symbol. Line labels get null and never take the
    // variable route.
    const VariableAnchors* variable = s.alongLine ? nullptr : rules.variableAnchors(context);

    std::optional<RepeatKey> repeatKey;
    // A retained label skips the repeat check and carries no repeat key.
    if (s.alongLine && !placed.retained && layer.source && layer.sourceLayer &&
        layer.placement.eval(context) == "line") {
        const RepeatKey key{*layer.source, *layer.sourceLayer, s.text};
        const auto list = _repeatAnchors.find(key);
        if (list != _repeatAnchors.end() &&
            LabelAnchors::repeatSuppressed(&list->second, anchor, placed.angle, s.path.get(),
                                           layer.spacing.eval(context) / 2, measured.height * text.scale))
            return std::nullopt;
        // Nothing is added to _repeatAnchors here; the key only travels out on the drawable.
        repeatKey = key;
    }

    std::optional<LabelBox> edge;
    if (placed.transform && rules.avoidEdges(context)) edge = boxOf(tileBoundsOf(*placed.transform));

    const render::Point shift = rules.textTranslation(context, placed);
    text.point = {anchor.x + shift.x, anchor.y + shift.y};

    if (variable) return prepareVariableAnchor(placed, rules, context, text, *variable, grid, entry, edge);

    // Line text lacking a path, a transform or a safe curve falls through to the straight layout.
    // Once the curve is tried, though, a failure drops the label instead of trying it straight.
    if (s.alongLine && layer.textRotationAlignment.eval(context) != "viewport" && s.path && placed.transform &&
        s.curveSafe()) {
        std::optional<DrawableSymbol> curved =
            prepareCurved(placed, rules, context, text.shape, text.size, grid, entry, edge);
        if (!curved) return std::nullopt;
        curved->repeatKey = repeatKey;
        return ordered(*curved, rules, context);
    }
    if (s.alongLine && !fitsLine(placed, text.shape.get(), 0, text.scale)) return std::nullopt;

    if (!s.alongLine) text.angle = rules.pointTextAngle(context, placed);
    else if (layer.textRotationAlignment.eval(context) != "viewport")
        text.angle = uprightLineAngle(entry, placed.angle);

    const double width = measured.width * text.scale, height = measured.height * text.scale;
    LabelBox box;
    // Line labels are centred on their point and take no text anchor or offset: 80 by 20 at (100,
    // 50) spans 60 to 140 and 40 to 60.
    if (s.alongLine) {
        box = {text.point.x - width / 2, text.point.y - height / 2, text.point.x + width / 2,
               text.point.y + height / 2};
    } else {
        const std::string textAnchor = layer.textAnchor.eval(context);
        text.shape = LabelTextLayout::justifiedFor(text.shape, layer, context, textAnchor);
        const render::Point offset = rules.textOffset(context);
        box = LabelAnchors::anchoredRect(
            textAnchor, {text.point.x + offset.x * text.size, text.point.y + offset.y * text.size}, width, height);
    }

    // Padding is added after turning, so it stays even on screen: an 80 by 20 box turned a quarter
    // covers 20 by 80, and padding 2 makes that 24 by 84. The unturned box is kept for drawing.
    const LabelBox collision =
        LabelAnchors::rotatedBounds(box, text.angle, text.point).grown(layer.textPadding.eval(context));
    const std::span<const LabelBox> boxes(&collision, 1);
    const std::optional<PlacedParts> result = placeBoxes(rules, context, grid, &boxes, nullptr, edge);
    if (!result) return std::nullopt;
    rememberDrops(entry, *result, true, false);
    if (!result->text) return std::nullopt;

    DrawableSymbol d;
    d.placed = placed;
    d.text = text.shape;
    d.textBox = box;
    d.textPoint = text.point;
    d.angle = text.angle;
    d.scale = text.scale;
    d.repeatKey = repeatKey;
    d.collisionBox = collision;
    return ordered(d, rules, context);
}

// Tries the anchors one by one and keeps the first whose box is free. The remembered anchor goes
// first, so a label stays on its side while there is room and does not jump between frames.
std::optional<DrawableSymbol> LabelPainter::prepareVariableAnchor(const PlacedSymbol& placed, const SymbolRules& rules,
                                                                  const EvalContext& context, const TextPart& text,
                                                                  const VariableAnchors& anchors, CollisionIndex& grid,
                                                                  SittingPlacement& entry,
                                                                  const std::optional<LabelBox>& edge) {
    const SymbolThemeLayer& layer = rules.layer();
    const double padding = layer.textPadding.eval(context);
    const Overlap overlap = rules.textOverlap(context);
    const double angle = rules.pointTextAngle(context, placed);

    const VariableAnchor* remembered = nullptr;
    if (entry.anchor) {
        for (const VariableAnchor& a : anchors)
            if (a.anchor == *entry.anchor) remembered = &a;
    }
    // Another copy of this label was settled in this placement.
    const bool decided = entry.generation == _generation;
    // Copies of a label must agree on one anchor. If the settled one is unknown or not in this
    // list, this copy is dropped rather than put on another side.
    if (decided && remembered == nullptr) return std::nullopt;

    // Holds pointers into anchors, so that list must not be recomputed during the loop. With top,
    // bottom, left listed and bottom remembered, the order is bottom, top, left; a settled label
    // tries bottom only.
    std::vector<const VariableAnchor*> trials;
    if (remembered) trials.push_back(remembered);
    if (!decided) {
        for (const VariableAnchor& a : anchors)
            if (&a != remembered) trials.push_back(&a);
    }

    const TextSize measured = text.shape->size();
    const double width = measured.width * text.scale, height = measured.height * text.scale;
    for (const VariableAnchor* candidate : trials) {
        // Candidate offsets count in text sizes: 0.5 at size 24 moves the text 12 pixels.
        const render::Point at{text.point.x + candidate->x * text.size, text.point.y + candidate->y * text.size};
        const LabelBox box = LabelAnchors::anchoredRect(candidate->anchor, at, width, height);
        const LabelBox collision = LabelAnchors::rotatedBounds(box, angle, text.point).grown(padding);
        const std::span<const LabelBox> boxes(&collision, 1);
        // Testing here first lets a blocked candidate pass on to the next one; an empty result
        // from placeBoxes ends the search instead.
        if (!grid.free(boxes, overlap, edge)) continue;
        const std::optional<PlacedParts> result = placeBoxes(rules, context, grid, &boxes, nullptr, edge);
        if (!result) return std::nullopt;
        rememberDrops(entry, *result, true, false);
        // Written only on success, so a label that finds no room keeps its last anchor for the
        // next placement.
        entry.anchor = candidate->anchor;
        if (!result->text) return std::nullopt;
        DrawableSymbol d;
        d.placed = placed;
        d.text = LabelTextLayout::justifiedFor(text.shape, layer, context, candidate->anchor);
        d.textBox = box;
        d.textPoint = text.point;
        d.angle = angle;
        d.scale = text.scale;
        d.collisionBox = collision;
        return ordered(d, rules, context);
    }
    // Without an icon nothing can be placed alone.
    return std::nullopt;
}

}  // namespace cartoweave
