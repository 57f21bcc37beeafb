#pragma once
// The label painter: once per frame it ranks the placed symbols of every tile
// the map painter shows, places them one by one against a fresh collision
// grid, remembers per label what won so that the next frames stay steady, and
// hands the winners to drawing. Interface thread only; the label worker runs
// a painter of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/curved_labels.h"
#include "cartoweave/src/render/label_anchors.h"
#include "cartoweave/src/render/label_drawing.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/map_painter.h"
#include "cartoweave/src/render/placement_memory.h"
#include "cartoweave/src/render/symbol_placement.h"
#include "cartoweave/src/render/symbol_rules.h"
#include "cartoweave/src/style/feature_states.h"

namespace cartoweave::geometry {
class HitArea;
}

namespace cartoweave {

class LabelPainter final : public LabelPainting {
public:
    // The text of an instance laid out at a clamped size, or null.
    using TextMeasure =
        std::function<std::shared_ptr<const TextShape>(const SymbolInstance&, const EvalContext&, double size)>;
    // Draws the frame's winners in drawing order.
    using Drawing = std::function<void(render::Canvas& canvas, const std::vector<DrawableSymbol>& drawables,
                                       bool anyTranslucent, double pixelRatio)>;

    // Lays texts out through the shared text layout, and draws the winners
    // itself unless a drawing is set.
    explicit LabelPainter(std::shared_ptr<LabelTextLayout> text);
    // Lays texts out through `measure` (the worker's measured texts).
    explicit LabelPainter(TextMeasure measure);

    std::size_t symbolCount(const SymbolList& symbols) const override { return symbols.size(); }
    void paint(render::Canvas& canvas, const std::vector<TileLabelRecord>& records, std::size_t placedCount,
               WallTime now, std::uint64_t labelRevision, double width, double height, double pixelRatio,
               double styleZoom, bool foreground) override;
    bool paintHeld(render::Canvas& canvas, render::Point shift, double width, double height, double pixelRatio,
                   bool foreground) override;
    void reset() override;
    void dispose();

    // One frame over ready placed symbols; returns the frame's drawables. The
    // instances must stay alive until the next frame, which may reuse their
    // laid-out texts.
    const std::vector<DrawableSymbol>& place(const std::vector<PlacedSymbol>& symbols, WallTime now,
                                             std::uint64_t labelRevision, ViewportSize viewport, double zoom);

    void setDrawing(Drawing drawing) { _drawing = std::move(drawing); }
    // The painter's own drawing; null for a painter that only measures.
    LabelDrawing* labelDrawing() { return _labelDrawing.get(); }
    // Forgets the glyph atlas: the map layer dropped its images.
    void discardGlyphAtlas() {
        if (_labelDrawing) _labelDrawing->discardGlyphAtlas();
    }
    void setFeatureStates(const FeatureStates* states) { _featureStates = states; }
    bool hasActiveFades() const { return _fades.hasActiveFades(); }

    const std::vector<DrawableSymbol>& drawn() const { return _drawn; }
    const std::unordered_set<std::uint32_t>& placedIds() const { return _placedIds; }
    const PlacementMemory& memory() const { return _memory; }
    std::uint64_t placementCount() const { return _placementCount; }
    std::uint64_t generation() const { return _generation; }

    // The minimum time between two full placements while the scene changes.
    static constexpr PlacementThrottle::Clock::duration placementInterval{0};
    // A symbol further than this outside the view is not considered.
    static constexpr double kCullMargin = 150;

    // The total order of placement (true when a goes first).
    static bool byPlacementPriority(const PlacedSymbol& a, const PlacedSymbol& b);
    // The layer's fade-out factor near its maximum zoom, in eighths.
    static double layerFade(const ThemeLayer& layer, double exactZoom);

    // The placement of one symbol (public for the label worker's pass).
    std::optional<DrawableSymbol> prepare(const PlacedSymbol& placed, CollisionIndex& grid, ViewportSize viewport,
                                          double evalZoom, double exactZoom);
    // Decides from the two box tests and the optional flags what is kept, and
    // enters the kept boxes.
    std::optional<PlacedParts> placeBoxes(const SymbolRules& rules, const EvalContext& context, CollisionIndex& grid,
                                          const std::span<const LabelBox>* textBoxes,
                                          const std::span<const LabelBox>* iconBoxes,
                                          const std::optional<LabelBox>& edge, bool textFits = true) const;
    SymbolRules& rulesFor(const std::shared_ptr<const SymbolThemeLayer>& layer, int layerIndex, double evalZoom);
    // The instances of the last frame's drawn symbols under the area,
    // topmost first, each once.
    std::vector<const SymbolInstance*> hitTestLabels(const geometry::HitArea& area) const;
    // The text layout's characters; a painter that lays texts out only.
    const GlyphTextCache& glyphTexts() const { return _text->glyphTexts(); }

private:
    struct TextPart;
    void rememberDrops(SittingPlacement& entry, const PlacedParts& result, bool textPresent, bool iconPresent) const;
    std::optional<DrawableSymbol> prepareVariableAnchor(const PlacedSymbol& placed, const SymbolRules& rules,
                                                        const EvalContext& context, const TextPart& text,
                                                        const VariableAnchors& anchors, CollisionIndex& grid,
                                                        SittingPlacement& entry, const std::optional<LabelBox>& edge);
    // A line label walked along its path; nothing when neither the text nor
    // (absent here) an icon is placed.
    std::optional<DrawableSymbol> prepareCurved(const PlacedSymbol& placed, const SymbolRules& rules,
                                                const EvalContext& context,
                                                const std::shared_ptr<const TextShape>& shape, double size,
                                                CollisionIndex& grid, SittingPlacement& entry,
                                                const std::optional<LabelBox>& edge);
    DrawableSymbol& ordered(DrawableSymbol& drawable, const SymbolRules& rules, const EvalContext& context) const;
    void flagIncumbents(std::vector<PlacedSymbol>& placed) const;
    void promoteDrawnCopies(std::vector<PlacedSymbol>& sorted) const;
    void sortCandidates();

    TextMeasure _measure;
    std::shared_ptr<LabelTextLayout> _text;
    Drawing _drawing;
    std::unique_ptr<LabelDrawing> _labelDrawing;
    // The glyph source the atlas cells were made from.
    const GlyphSource* _atlasGlyphs = nullptr;
    const FeatureStates* _featureStates = nullptr;
    std::uint64_t _placementCount = 0;
    std::vector<DrawableSymbol> _drawn;
    // Advanced with every change of `_drawn` (from 1: 0 names no list).
    std::uint64_t _drawnRevision = 1;
    std::vector<DrawableSymbol> _frame;
    LabelFadeTracker _fades;
    PlacementThrottle _throttle;
    std::unordered_set<std::uint32_t> _placedIds;
    std::unordered_map<std::uint32_t, const SymbolInstance*> _drawnLastFrame;
    std::unordered_map<std::uint32_t, const SymbolInstance*> _drawnThisFrame;
    PlacementMemory _memory;
    std::uint64_t _generation = 0;
    std::unordered_map<RepeatKey, std::vector<RepeatAnchor>, RepeatKeyHash> _repeatAnchors;
    std::vector<std::unique_ptr<SymbolRules>> _rulesByLayer;
    // The texts the text layout gave each instance in this and the previous
    // frame, so that a steady view does not look each one up by its text key.
    struct TextMemo {
        double zoom = 0;
        double size = 0;
        std::shared_ptr<const TextShape> shape;
        const LaidOutText* laidOut = nullptr;
        std::uint64_t frame = 0;  // the memory's frame that last used it
    };
    std::shared_ptr<const TextShape> measured(const SymbolInstance& instance, const EvalContext& context, double size);
    std::unordered_map<const SymbolInstance*, TextMemo> _texts;
    // Kept between frames for its cells' storage; emptied by every placement.
    CollisionIndex _grid{0, 0};
    std::vector<PlacedSymbol> _candidates;
    std::vector<PlacedSymbol> _sorted;
    // The symbol lists of this and the previous frame: the drawables and the
    // drawn-copy map point into them.
    std::vector<std::shared_ptr<const SymbolList>> _lists;
    std::vector<std::shared_ptr<const SymbolList>> _lastLists;
};

}  // namespace cartoweave
