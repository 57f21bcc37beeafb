#include "cartoweave/src/render/label_frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace cartoweave {

namespace {

// Raised by every full placement of any painter; a painter's generation is
// the value its last placement took.
std::atomic<std::uint64_t> generations{0};

// −0 before +0, NaN after every number; -1, 0 or 1.
int compareTotal(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    if (a < b) return -1;
    if (a > b) return 1;
    const bool sa = std::signbit(a), sb = std::signbit(b);
    return sa == sb ? 0 : (sa ? -1 : 1);
}

}  // namespace

LabelPainter::LabelPainter(std::shared_ptr<LabelTextLayout> text)
    : _text(std::move(text)), _labelDrawing(std::make_unique<LabelDrawing>()) {
    LabelTextLayout* layout = _text.get();
    _measure = [layout](const SymbolInstance& instance, const EvalContext& context, double size) {
        return std::shared_ptr<const TextShape>(layout->layoutText(instance, context, size));
    };
}

LabelPainter::LabelPainter(TextMeasure measure) : _measure(std::move(measure)) {}

void LabelPainter::paint(render::Canvas& canvas, const std::vector<TileLabelRecord>& records, std::size_t placedCount,
                         WallTime now, std::uint64_t labelRevision, double width, double height, double pixelRatio,
                         double styleZoom, bool foreground) {
    // Texts that left the cache go now: nothing drawn last frame is drawn again
    // before this frame's placement.
    if (_text) _text->runRetired();
    std::vector<PlacedSymbol> placed;
    placed.reserve(placedCount);
    _lastLists.swap(_lists);
    _lists.clear();
    for (const TileLabelRecord& record : records) {
        // Symbols without their label ids cannot keep their identity: they
        // wait for the ids.
        if (!record.symbols || !record.ids || record.ids->size() != record.symbols->size()) continue;
        _lists.push_back(record.symbols);
        const SymbolList& symbols = *record.symbols;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const SymbolInstance& s = symbols[i];
            if (!s.layer) continue;
            PlacedSymbol p;
            p.instance = &s;
            p.labelId = (*record.ids)[i];
            p.screenAnchor = record.transform.apply(s.anchor);
            p.angle = s.angle + record.transform.rotation;
            p.transform = record.transform;
            p.ghostOnly = record.ghostOnly;
            p.retained = record.retained;
            p.order = record.order + i;
            placed.push_back(p);
        }
    }
    const std::vector<DrawableSymbol>& frame = place(placed, now, labelRevision, {width, height}, styleZoom);
    bool anyTranslucent = false;
    for (const DrawableSymbol& d : frame) anyTranslucent = anyTranslucent || d.opacity < 1;
    if (_drawing) {
        _drawing(canvas, frame, anyTranslucent, pixelRatio);
    } else if (_labelDrawing) {
        // Cells of another glyph source may share font stacks and code points.
        const GlyphSource* glyphs = _text ? _text->glyphs().get() : nullptr;
        if (glyphs != _atlasGlyphs) {
            _labelDrawing->discardGlyphAtlas();
            _atlasGlyphs = glyphs;
        }
        // Sorted in place into drawing order, which is what the frame keeps.
        _labelDrawing->draw(canvas, _drawn, anyTranslucent, pixelRatio, width, height, foreground, {0, 0},
                            _drawnRevision);
    }
}

bool LabelPainter::paintHeld(render::Canvas& canvas, render::Point shift, double width, double height,
                             double pixelRatio, bool foreground) {
    // Only the painter's own drawing keeps what it needs to draw a frame again.
    if (_drawing || !_labelDrawing || _drawn.empty()) return false;
    bool anyTranslucent = false;
    for (const DrawableSymbol& d : _drawn) anyTranslucent = anyTranslucent || d.opacity < 1;
    canvas.save();
    canvas.translate(shift.x, shift.y);
    // Culled against the view as it is now, in the placement's pixels.
    _labelDrawing->draw(canvas, _drawn, anyTranslucent, pixelRatio, width, height, foreground, {-shift.x, -shift.y},
                        _drawnRevision);
    canvas.restore();
    return true;
}

const std::vector<DrawableSymbol>& LabelPainter::place(const std::vector<PlacedSymbol>& symbols, WallTime now,
                                                       std::uint64_t labelRevision, ViewportSize viewport,
                                                       double zoom) {
    // Characters evicted last frame go now, also for callers that place
    // without painting.
    if (_text) _text->glyphTexts().runRetired();
    _fades.clear();
    const bool full = _throttle.shouldPlace(labelRevision, placementInterval, now, viewport);
    if (full) ++_placementCount;
    _memory.beginFrame(full);
    const double evalZoom = std::round(zoom * 8) / 8;
    _grid.reset(viewport.width, viewport.height);
    CollisionIndex& grid = _grid;
    // Texts of instances absent from the last frame may belong to lists that
    // are gone.
    const std::uint64_t frameNumber = _memory.frame();
    std::erase_if(_texts, [&](const auto& e) { return e.second.frame + 1 < frameNumber; });

    // The candidates are sorted in storage kept between frames.
    std::vector<PlacedSymbol>& placed = _candidates;
    placed.assign(symbols.begin(), symbols.end());
    flagIncumbents(placed);
    sortCandidates();
    promoteDrawnCopies(placed);

    _placedIds.clear();
    _repeatAnchors.clear();
    _generation = ++generations;

    _frame.clear();
    _frame.reserve(placed.size() / 4);
    // A steady view keeps its sizes: reserving spares the rehashes.
    _texts.reserve(placed.size());
    _drawnThisFrame.reserve(_drawnLastFrame.size());
    _placedIds.reserve(_drawnLastFrame.size());
    for (const PlacedSymbol& candidate : placed) {
        if (candidate.ghostOnly || _drawnThisFrame.contains(candidate.labelId)) continue;
        std::optional<DrawableSymbol> drawable = prepare(candidate, grid, viewport, evalZoom, zoom);
        if (!drawable) continue;
        _drawnThisFrame.emplace(candidate.labelId, candidate.instance);
        _placedIds.insert(candidate.labelId);
        const double f = layerFade(*candidate.instance->layer, zoom);
        // Text drawn straight or by its characters along a curve; a curve's
        // paragraph characters have no text of their own.
        const bool drawsText = drawable->text || !drawable->curvedGlyphs.empty();
        if (drawable->repeatKey && drawsText && f > 0) {
            _repeatAnchors[*drawable->repeatKey].push_back({candidate.screenAnchor, std::cos(candidate.angle),
                                                            std::sin(candidate.angle), candidate.instance->path.get()});
        }
        drawable->opacity = f > 0 ? std::max(std::round(f * 8), 1.0) / 8 : 0;
        _frame.push_back(std::move(*drawable));
    }
    _drawnLastFrame.swap(_drawnThisFrame);
    _drawnThisFrame.clear();

    _drawn.swap(_frame);
    ++_drawnRevision;
    _frame.clear();
    return _drawn;
}

double LabelPainter::layerFade(const ThemeLayer& layer, double exactZoom) {
    if (layer.maxzoom >= 24) return 1;
    const double span = std::min(layer.maxzoom - layer.minzoom, 0.25);
    if (!(span > 0)) return 1;
    const double g = (layer.maxzoom - exactZoom) / span;
    if (g >= 1) return 1;
    return std::floor(std::clamp(g, 0.0, 1.0) * 8) / 8;
}

void LabelPainter::flagIncumbents(std::vector<PlacedSymbol>& placed) const {
    for (PlacedSymbol& p : placed) p.incumbent = !p.ghostOnly && _placedIds.contains(p.labelId);
}

namespace {

// The fields the placement order reads, side by side: sorting these instead
// of chasing every instance keeps a 5k-symbol sort in the cache.
struct OrderKey {
    int layerIndex;
    bool incumbent;
    double sortKey;
    const TileKey* tile;
    std::int32_t featureIndex;
    std::int32_t partIndex;
    double pathDistance;
    std::size_t order;
    std::size_t index;
};

bool before(const OrderKey& a, const OrderKey& b) {
    if (a.layerIndex != b.layerIndex) return a.layerIndex > b.layerIndex;
    if (a.incumbent != b.incumbent) return a.incumbent;
    if (const int c = compareTotal(a.sortKey, b.sortKey)) return c < 0;
    if (*a.tile != *b.tile) {
        if (a.tile->z != b.tile->z) return a.tile->z > b.tile->z;
        if (a.tile->x != b.tile->x) return a.tile->x < b.tile->x;
        return a.tile->y < b.tile->y;
    }
    if (a.featureIndex != b.featureIndex) return a.featureIndex < b.featureIndex;
    if (a.partIndex != b.partIndex) return a.partIndex < b.partIndex;
    if (const int c = compareTotal(a.pathDistance, b.pathDistance)) return c < 0;
    return a.order < b.order;
}

OrderKey keyOf(const PlacedSymbol& p, std::size_t index) {
    const SymbolInstance& s = *p.instance;
    return {s.layerIndex, p.incumbent,    s.sortKey, &s.tileKey, s.featureIndex,
            s.partIndex,  s.pathDistance, p.order,   index};
}

}  // namespace

bool LabelPainter::byPlacementPriority(const PlacedSymbol& a, const PlacedSymbol& b) {
    return before(keyOf(a, 0), keyOf(b, 0));
}

void LabelPainter::sortCandidates() {
    std::vector<OrderKey> keys;
    keys.reserve(_candidates.size());
    for (std::size_t i = 0; i < _candidates.size(); ++i) keys.push_back(keyOf(_candidates[i], i));
    std::sort(keys.begin(), keys.end(), before);
    _sorted.clear();
    for (const OrderKey& k : keys) _sorted.push_back(_candidates[k.index]);
    _candidates.swap(_sorted);
}

void LabelPainter::promoteDrawnCopies(std::vector<PlacedSymbol>& sorted) const {
    if (_drawnLastFrame.empty()) return;
    // Label id → position of its first copy that is not the drawn one.
    std::unordered_map<std::uint32_t, std::size_t> waiting;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const PlacedSymbol& p = sorted[i];
        if (p.ghostOnly) continue;
        const auto drawn = _drawnLastFrame.find(p.labelId);
        if (drawn == _drawnLastFrame.end()) continue;
        const auto first = waiting.find(p.labelId);
        if (drawn->second != p.instance) {
            if (first == waiting.end()) waiting.emplace(p.labelId, i);
        } else if (first != waiting.end()) {
            std::swap(sorted[first->second], sorted[i]);
            waiting.erase(first);
        }
    }
}

void LabelPainter::reset() {
    _drawn.clear();
    ++_drawnRevision;
    _fades.clear();
    _placedIds.clear();
    _drawnLastFrame.clear();
    _drawnThisFrame.clear();
    _memory.clear();
    _throttle.reset();
    _texts.clear();
}

std::shared_ptr<const TextShape> LabelPainter::measured(const SymbolInstance& instance, const EvalContext& context,
                                                        double size) {
    if (!_text) return _measure(instance, context, size);
    const std::uint64_t frame = _memory.frame();
    auto [it, made] = _texts.try_emplace(&instance);
    TextMemo& memo = it->second;
    if (!made && memo.zoom == context.zoom && memo.size == size && !memo.laidOut->disposed()) {
        memo.frame = frame;
        return memo.shape;
    }
    LaidOutTextPtr text = _text->layoutText(instance, context, size);
    if (!text) {
        _texts.erase(it);
        return nullptr;
    }
    memo = TextMemo{context.zoom, size, text, text.get(), frame};
    std::shared_ptr<const TextShape> shape = std::move(text);
    return shape;
}

void LabelPainter::dispose() {
    _drawn.clear();
    ++_drawnRevision;
    discardGlyphAtlas();
    _texts.clear();
    if (_text) _text->reset();
}

}  // namespace cartoweave
