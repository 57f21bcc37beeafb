/*
 * Sets text along a line, character by character. layoutAlongLine walks the path and either
 * rejects the text, finds it straight enough to draw as one piece, or records a position and angle
 * per character. prepareCurved feeds it from the style, offers the resulting boxes to the
 * collision grid and builds the drawable, with curvedGlyphs finding a sprite or painter for each
 * record. SittingPlacement carries the reading direction from one call to the next. GlyphTextCache
 * shares painters between labels and holds evicted ones until runRetired.
 */
#include "cartoweave/src/render/curved_labels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cartoweave/src/render/label_anchors.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/style/expr/unicode_text.h"

namespace cartoweave {

namespace {

constexpr double kPi = std::numbers::pi;
// Past this the reading direction changes; below it a remembered one holds.
constexpr double kFlipHysteresis = 0.08;
// A character turned further than this from upright reads upside down.
constexpr double kUprightLimit = 2 * kPi / 3;
// Texts bending less than this along their length are drawn straight.
constexpr double kStraightBend = 0.02;

// Takes a distance in path units and gives a screen point.
render::Point screenAt(const CurvedLayoutInput& in, double distance) {
    return in.transform.apply(in.path->pointAt(distance));
}

}  // namespace

// Brings an angle into the range above -pi up to and including pi, so -pi becomes pi. Infinity has
// to leave early, as adding whole turns would never bring it into range.
double normalizedAngle(double angle) {
    if (!std::isfinite(angle)) return angle;
    // A remainder first: a huge angle would take forever by whole turns.
    if (std::abs(angle) > 8 * kPi) angle = std::remainder(angle, 2 * kPi);
    while (angle <= -kPi) angle += 2 * kPi;
    while (angle > kPi) angle -= 2 * kPi;
    return angle;
}

double orientAngle(bool backwards, double angle) {
    const double a = normalizedAngle(angle);
    return backwards ? normalizedAngle(a + kPi) : a;
}

// The cosine is that of the text's direction on screen. A label seen for the first time flips
// below 0; after that a forward one flips below -0.08 and a backward one returns at 0.08, so a
// line near vertical does not make its text flicker while the map turns. The answer is stored in
// `placement` for the next call.
bool readsBackwards(SittingPlacement& placement, double cosine) {
    bool backwards = false;
    if (!placement.flipped) backwards = cosine < 0;
    else if (*placement.flipped) backwards = cosine < kFlipHysteresis;
    else backwards = cosine < -kFlipHysteresis;
    placement.flipped = backwards;
    return backwards;
}

// Also updates the direction remembered in `placement`.
double uprightAngle(SittingPlacement& placement, double angle) {
    return orientAngle(readsBackwards(placement, std::cos(angle)), angle);
}

bool fitsLine(const PlacedSymbol& placed, const TextShape* text, double iconWidth, double textScale) {
    const SymbolInstance& s = *placed.instance;
    if (!s.path || !placed.transform) return true;
    const double textWidth = text ? text->size().width * textScale : 0;
    // Widths are screen pixels and the path has its own units, hence the division: a text of 120
    // pixels at scale 2 needs 30 units on both sides of its anchor, and an anchor at 25 fails.
    // Symbols without a path or transform count as fitting.
    const double half = std::max(textWidth, iconWidth) / 2 / placed.transform->scale;
    const double d = s.pathDistance;
    return d - half >= 0 && d + half <= s.path->length();
}

// ---------------------------------------------------------------- glyph texts

GlyphText::GlyphText(std::string key, std::unique_ptr<ParagraphPainter> fill, std::unique_ptr<ParagraphPainter> halo,
                     double padding, std::uint64_t pass)
    : _key(std::move(key)), _fill(std::move(fill)), _halo(std::move(halo)), _padding(padding), _pass(pass) {
    // The sizes are copied here, so they stay readable after dispose has released the painters.
    if (_fill) _fillSize = {_fill->width(), _fill->height()};
    const ParagraphPainter* drawn = _halo ? _halo.get() : _fill.get();
    if (drawn) _painterSize = {drawn->width(), drawn->height()};
}

GlyphText::~GlyphText() = default;

void GlyphText::dispose() {
    _fill.reset();
    _halo.reset();
}

GlyphTextCache::GlyphTextCache()
    : _cache(kEntries, {.maxCost = std::nullopt,
                        .costOf = {},
                        .onEvict = [this](const std::string&, const std::shared_ptr<GlyphText>& text) {
                            // A cluster may still point at it: the flag sends it back to
                            // the cache, and the disposal waits for the frame to end.
                            text->markEvicted();
                            // The callback keeps `this`, so the cache object must stay at its
                            // address. The list's reference keeps the text alive until runRetired.
                            _retired.push_back(text);
                        }}) {}

std::shared_ptr<GlyphText> GlyphTextCache::glyphPainters(const TextCluster& cluster, const LaidOutText& text,
                                                         std::uint64_t pass) {
    const ParagraphText* paragraph = text.paragraph();
    if (!paragraph || !paragraph->fill || cluster.text.empty()) return nullptr;
    const std::shared_ptr<GlyphText> memo = cluster.glyphText.lock();
    // The cluster's own reference answers repeated calls within one pass. In a later pass the
    // lookup goes back to the cache, which stamps the entry anew.
    if (memo && !memo->evicted() && memo->pass() == pass) return memo;
    // The same character in the same style shares one entry across labels. A memo that is still
    // alive spares building the string again.
    std::string key = memo ? memo->key() : text.styleKey() + "#" + cluster.text;
    if (std::optional<std::shared_ptr<GlyphText>> hit = _cache.get(key)) {
        (*hit)->stamp(pass);
        cluster.glyphText = *hit;
        return *hit;
    }
    const std::u16string character = unicode::toUtf16(cluster.text);
    auto fill =
        std::make_unique<ParagraphPainter>(character, paragraph->fill->style(), LabelTextAlign::left, 1, kUnlimited);
    std::unique_ptr<ParagraphPainter> halo;
    double stroke = 0;
    if (paragraph->halo) {
        const std::optional<ParagraphPainter::Halo>& style = paragraph->halo->halo();
        halo = std::make_unique<ParagraphPainter>(character, paragraph->halo->style(), LabelTextAlign::left, 1,
                                                  kUnlimited, style);
        if (style) stroke = style->strokeWidth;
    }
    // Room for the outer half of the stroke, a margin of 2 and three sigmas of blur: a stroke of 4
    // and a sigma of 1 give 2 + 2 + 3 = 7.
    const double padding = stroke / 2 + 2 + text.haloBlurSigma() * 3;
    auto made = std::make_shared<GlyphText>(key, std::move(fill), std::move(halo), padding, pass);
    _cache.put(key, made);
    cluster.glyphText = made;
    return made;
}

void GlyphTextCache::runRetired() {
    // Call this when no frame can still draw with these painters; others may hold the GlyphText
    // itself, but it has nothing left to paint.
    for (const std::shared_ptr<GlyphText>& text : _retired) text->dispose();
    _retired.clear();
}

void GlyphTextCache::clear() {
    // The cache is emptied first, so that texts it retires while clearing are disposed of by the
    // next call.
    _cache.clear();
    runRetired();
}

// ---------------------------------------------------------------- walking the line

CurvedLayout layoutAlongLine(const CurvedLayoutInput& in, SittingPlacement& placement) {
    CurvedLayout out;
    if (in.clusters.empty() || !in.path) return out;
    // Text is measured at size 16, so k scales it to the wanted size and c turns screen pixels
    // into path units. Size 24, scale 2 and a measured width of 80 give 80 * 1.5 / 2 / 2 = 30
    // units for half.
    const double k = in.size / 16;
    const double c = in.transform.scale;
    const double d = in.pathDistance;
    const double half = in.textSize.width * k / 2 / c;
    const double start = d - half, end = d + half;
    // NaN fails both tests and is rejected too.
    if (!(start >= 0) || !(end <= in.path->length())) {
        out.kind = CurvedLayout::Kind::rejected;
        return out;
    }

    const render::Point from = screenAt(in, start), to = screenAt(in, end);
    const double cx = to.x - from.x, cy = to.y - from.y;
    const double chord = std::hypot(cx, cy);
    // The chord between the text's two ends decides the direction for the whole text, so single
    // characters cannot disagree. When both ends meet there is no chord, and the remembered
    // direction stands.
    const bool backwards = chord > 0 ? readsBackwards(placement, cx / chord) : placement.flipped.value_or(false);
    const bool flipped = in.keepUpright && backwards;
    out.backwards = backwards;
    const double y = in.offsetY * in.size;

    out.records.reserve(in.clusters.size());
    double first = 0, previous = 0, bend = 0;
    for (std::size_t i = 0; i < in.clusters.size(); ++i) {
        const TextCluster& cluster = in.clusters[i];
        const double offset = cluster.centre * k / c;
        // A flipped text is walked from the far end, so its first character still comes first for
        // the reader: with start 10, end 70 and offset 5 it sits at 65 instead of 15.
        const double along = flipped ? end - offset : start + offset;
        const double angle = normalizedAngle(in.path->angleAt(along) + in.transform.rotation + (flipped ? kPi : 0.0));
        // The difference is normalized, so going from 179 to -179 degrees counts as a turn of 2
        // and not 358.
        if (i > 0 && std::abs(normalizedAngle(angle - previous)) > in.maxAngle) {
            out.kind = CurvedLayout::Kind::rejected;
            out.records.clear();
            return out;
        }
        // The chord may read forwards while a part of the line curls back; a character turned past
        // 120 degrees rejects the whole text.
        if (in.keepUpright && std::abs(angle) > kUprightLimit) {
            out.kind = CurvedLayout::Kind::rejected;
            out.records.clear();
            return out;
        }
        if (i == 0) first = angle;
        // Measured from the first character and not the previous one, so many small turns add up
        // to a bend.
        bend = std::max(bend, std::abs(normalizedAngle(angle - first)));
        previous = angle;
        render::Point pos = screenAt(in, along);
        pos.x += in.translation.x;
        pos.y += in.translation.y;
        if (y != 0) {
            // Moves the character at right angles to its own direction, y pointing down: at angle
            // 0 a positive offset moves it down, at a quarter turn it moves left.
            pos.x += -std::sin(angle) * y;
            pos.y += std::cos(angle) * y;
        }
        // The record points into in.clusters, which must outlive the layout.
        out.records.push_back({angle, &cluster, pos, cluster.width * k});
    }

    // A text with an offset takes this branch even on a straight line, because the straight one
    // below does not apply y.
    if (bend >= kStraightBend || y != 0) {
        out.kind = CurvedLayout::Kind::curved;
        const double h = in.size * 1.2;
        out.boxes.reserve(out.records.size());
        for (const CurvedRecord& r : out.records) {
            const LabelBox box{r.pos.x - r.width / 2, r.pos.y - h / 2, r.pos.x + r.width / 2, r.pos.y + h / 2};
            // One box per character, turned about its own centre, lets other labels use the space
            // inside a bend. The padding is added after turning, so it stays the same on all
            // sides.
            out.boxes.push_back(LabelAnchors::rotatedBounds(box, r.angle, r.pos).grown(in.padding));
        }
        return out;
    }

    // Straight: turned by the chord's reading direction even when the style
    // does not keep it upright, as one text cannot follow the line's own.
    out.kind = CurvedLayout::Kind::straight;
    out.angle = orientAngle(backwards, in.placedAngle);
    out.textPoint = {in.screenAnchor.x + in.translation.x, in.screenAnchor.y + in.translation.y};
    const double w = in.textSize.width * k, h = in.textSize.height * k;
    out.textBox = {out.textPoint.x - w / 2, out.textPoint.y - h / 2, out.textPoint.x + w / 2, out.textPoint.y + h / 2};
    out.boxes.push_back(LabelAnchors::rotatedBounds(out.textBox, out.angle, out.textPoint).grown(in.padding));
    return out;
}

std::vector<CurvedGlyph> curvedGlyphs(std::span<const CurvedRecord> records, const TextShape& text,
                                      GlyphTextCache* cache, std::uint64_t pass) {
    std::vector<CurvedGlyph> out;
    out.reserve(records.size());
    // A text with shaped glyphs uses sprites, other laid-out text uses cached painters, and the
    // rest keeps just position and angle.
    const auto* laidOut = dynamic_cast<const LaidOutText*>(&text);
    const ShapedGlyphs* shaped = laidOut && laidOut->glyphRun() ? laidOut->glyphRun()->shaped.get() : nullptr;
    for (const CurvedRecord& r : records) {
        CurvedGlyph g;
        g.position = r.pos;
        g.angle = r.angle;
        if (shaped && r.cluster->glyphIndex && *r.cluster->glyphIndex < shaped->glyphs().size()) {
            const SdfGlyph& glyph = *shaped->glyphs()[*r.cluster->glyphIndex];
            g.glyphIndex = r.cluster->glyphIndex;
            // The sprite is drawn at 2/3 of the 24-pixel em, doubled for the
            // atlas's own scale.
            g.size = {static_cast<double>(glyph.bitmapWidth()) * 2 * 2 / 3,
                      static_cast<double>(glyph.bitmapHeight()) * 2 * 2 / 3};
        } else if (laidOut && !shaped && cache) {
            if (std::shared_ptr<GlyphText> painters = cache->glyphPainters(*r.cluster, *laidOut, pass)) {
                // The size is read before the pointer is moved away.
                g.size = painters->painterSize();
                g.glyphText = std::move(painters);
            }
        }
        out.push_back(std::move(g));
    }
    return out;
}

// ---------------------------------------------------------------- placement

std::optional<DrawableSymbol> LabelPainter::prepareCurved(const PlacedSymbol& placed, const SymbolRules& rules,
                                                          const EvalContext& context,
                                                          const std::shared_ptr<const TextShape>& shape, double size,
                                                          CollisionIndex& grid, SittingPlacement& entry,
                                                          const std::optional<LabelBox>& edge) {
    const SymbolInstance& s = *placed.instance;
    const SymbolThemeLayer& layer = rules.layer();

    CurvedLayoutInput in;
    in.path = s.path.get();
    in.pathDistance = s.pathDistance;
    // Dereferenced unchecked: the caller must pass a symbol that has a transform.
    in.transform = *placed.transform;
    in.screenAnchor = placed.screenAnchor;
    in.placedAngle = placed.angle;
    in.translation = rules.textTranslation(context, placed);
    in.textSize = shape->size();
    in.clusters = shape->clusters();
    in.size = size;
    const std::vector<double> offset = layer.textOffset.eval(context);
    // Just the vertical part is used here, in multiples of the text size; a list that is too short
    // means no offset.
    in.offsetY = offset.size() >= 2 ? offset[1] : 0;
    // The label that won the last placement may bend a little more, so that
    // a small pan does not drop it.
    in.maxAngle = layer.textMaxAngle.eval(context) * kPi / 180 * (placed.incumbent ? 1.25 : 1.0);
    in.keepUpright = layer.textKeepUpright.eval(context);
    in.padding = layer.textPadding.eval(context);

    // This can change the direction remembered in `entry` even when the text is then rejected.
    const CurvedLayout layout = layoutAlongLine(in, entry);
    // This painter has no sprite table: a rejected text leaves no icon to
    // place alone.
    if (layout.kind == CurvedLayout::Kind::none || layout.kind == CurvedLayout::Kind::rejected) return std::nullopt;

    const std::span<const LabelBox> boxes(layout.boxes);
    const std::optional<PlacedParts> result = placeBoxes(rules, context, grid, &boxes, nullptr, edge);
    if (!result) return std::nullopt;
    // Comes before the test for text, so a result that lost its text is passed on to `entry` too.
    rememberDrops(entry, *result, true, false);
    if (!result->text) return std::nullopt;

    const double k = size / 16;
    DrawableSymbol d;
    d.placed = placed;
    d.scale = k;
    if (layout.kind == CurvedLayout::Kind::straight) {
        d.text = shape;
        d.textBox = layout.textBox;
        d.textPoint = layout.textPoint;
        d.angle = layout.angle;
        // A straight layout has exactly one box, so front() is valid here.
        d.collisionBox = layout.boxes.front();
        return d;
    }
    // Paragraph-path characters are carried by their glyph texts; only a
    // glyph-path text is drawn from its own run.
    const auto* laidOut = dynamic_cast<const LaidOutText*>(shape.get());
    if (laidOut && laidOut->glyphRun()) d.text = shape;
    d.textPoint = placed.screenAnchor;
    // The placement count serves as the pass number, so a cluster's painter is looked up in the
    // cache again at the next placement.
    d.curvedGlyphs = curvedGlyphs(layout.records, *shape, _text ? &_text->glyphTexts() : nullptr, _placementCount);
    return d;
}

}  // namespace cartoweave
