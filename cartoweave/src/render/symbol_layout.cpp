/*
 * Turns the features of prepared tiles into candidate labels and icons in tile units of the
 * display tile, and holds the path, script and key helpers used on them afterwards. layout() goes
 * through the theme's symbol layers, finds each one's prepared source, culls and filters its
 * features, evaluates text and icon, and derives anchors from the geometry. Every anchor passes
 * through add(), which drops those outside the tile window. Line placement goes through
 * placeAlongLine(), which builds one SymbolPath per line part and shares it among that part's
 * instances. The result is ordered by theme layer, then feature, then part.
 */
#include "cartoweave/src/render/symbol_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/style/expr/unicode_text.h"
#include "cartoweave/src/text/shaping.h"

namespace cartoweave {

namespace {

// The tile's 256 units plus half a unit on each side. The low bound is inside and the high one
// outside: an anchor at -0.5 stays, one at 256.5 is dropped.
constexpr double kLow = -0.5;
constexpr double kHigh = 256.5;

// ---------------------------------------------------------------- text

bool whiteSpace(char32_t c) {
    // Reaches beyond ASCII: no-break spaces (0xA0, 0x202F) and the byte order mark 0xFEFF count
    // too, so a text of nothing else trims to empty.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// The code point at byte i and its length; a broken sequence reads as one
// byte of its own.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    // Needs i < s.size().
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t c = b;
    // The lead byte gives the length and the top bits, each following byte six more: C3 A9 gives
    // 3, then (3 << 6) | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0) c = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0) c = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0) c = b & 0x07, len = 4;
    // A stray continuation byte or a sequence cut off by the end of the string counts as one byte,
    // so nothing is read past the end and the callers' loops move on.
    if (len == 1 || i + len > s.size()) return {b, 1};
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

// Walks forwards only, as code points differ in length, and remembers the end of the last one that
// is not a space. For "  a b " begin is 2 and end goes to 3, then 5, which leaves "a b".
std::string trimmed(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto [c, len] = decode(s, begin);
        if (!whiteSpace(c)) break;
        begin += len;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const auto [c, len] = decode(s, i);
        i += len;
        if (!whiteSpace(c)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

// ---------------------------------------------------------------- geometry

// Extent units of the source tile to tile units of the display tile.
struct ExtentTransform {
    double k = 1;
    double ox = 0;
    double oy = 0;
    render::Point apply(double ex, double ey) const { return {ex * k + ox, ey * k + oy}; }
};

// The point halfway along the line by length, not by point count. For (0,0), (10,0), (10,30) half
// is 20; the second segment starts at 10, so t = 10/30 and the result is (10,10). The run needs at
// least one point; one without length gives its first.
render::Point midpoint(const std::vector<float>& run) {
    const std::size_t n = run.size() / 2;
    double total = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        total += std::hypot(run[2 * i + 2] - run[2 * i], run[2 * i + 3] - run[2 * i + 1]);
    const double half = total / 2;
    double walked = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double x0 = run[2 * i], y0 = run[2 * i + 1], x1 = run[2 * i + 2], y1 = run[2 * i + 3];
        const double len = std::hypot(x1 - x0, y1 - y0);
        if (len > 0 && walked + len >= half) {
            const double t = (half - walked) / len;
            return {x0 + (x1 - x0) * t, y0 + (y1 - y0) * t};
        }
        walked += len;
    }
    return {run[0], run[1]};
}

// Shoelace sums: `a` is twice the signed area, hence the division by 3a, and its sign cancels out,
// so the winding does not matter. The square (0,0), (4,0), (4,4), (0,4) has a = 32 and cx = 192,
// which gives x = 2.
render::Point centroid(const std::vector<float>& ring) {
    const std::size_t n = ring.size() / 2;
    double a = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const double xi = ring[2 * i], yi = ring[2 * i + 1], xj = ring[2 * j], yj = ring[2 * j + 1];
        const double cross = xi * yj - xj * yi;
        a += cross;
        cx += (xi + xj) * cross;
        cy += (yi + yj) * cross;
    }
    // A ring with practically no area would divide by almost zero; its first point stands in.
    if (std::abs(a) >= 1e-7) return {cx / (3 * a), cy / (3 * a)};
    return {ring[0], ring[1]};
}

// A cheap rejection only. A segment passing a corner diagonally gets a false here and is left to
// insideRange().
bool beyondSameEdge(double x0, double y0, double x1, double y1) {
    return (x0 < kLow && x1 < kLow) || (x0 >= kHigh && x1 >= kHigh) || (y0 < kLow && y1 < kLow) ||
           (y0 >= kHigh && y1 >= kHigh);
}

// The parameter range of the segment inside the tile window widened by one
// unit (Liang-Barsky); empty when it misses. Anchors outside the window are
// dropped anyway, so iterating only over this range changes nothing but
// bounds the work on very long segments.
std::pair<double, double> insideRange(double x0, double y0, double x1, double y1) {
    double t0 = 0, t1 = 1;
    const double lo = kLow - 1, hi = kHigh + 1;
    const double dx = x1 - x0, dy = y1 - y0;
    auto clip = [&](double p, double q) {
        // Parallel to this edge: the segment is either wholly on the inner side or misses.
        if (p == 0) return q >= 0;
        const double r = q / p;
        // Negative p enters across the edge and raises t0, positive p leaves and lowers t1. A
        // level segment from x = -101.5 to 98.5 meets the left edge at -1.5 with r = -100 / -200,
        // so t0 = 0.5.
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!clip(-dx, x0 - lo) || !clip(dx, hi - x0) || !clip(-dy, y0 - lo) || !clip(dy, hi - y0)) return {1, 0};
    return {t0, t1};
}

// One feature's values for add(). The text, icon and feature pointers refer to objects of
// layout()'s current iteration and must not be kept beyond it; add() copies what the instance
// needs.
struct FeatureOut {
    std::shared_ptr<const SymbolThemeLayer> layerPtr;
    int layerIndex;
    const std::string* text;
    const std::optional<std::string>* icon;
    double sortKey;
    const PreparedFeature* feature;
    std::shared_ptr<const FeatureGeometry> geometry;
    TileKey tileKey;
    std::int32_t featureIndex;
};

void add(std::vector<SymbolInstance>& out, const FeatureOut& f, render::Point anchor, double angle, bool alongLine,
         const std::shared_ptr<const SymbolPath>& path, double pathDistance, std::int32_t part) {
    // The one place where the window is enforced, tested before anything is copied.
    if (anchor.x < kLow || anchor.y < kLow || anchor.x >= kHigh || anchor.y >= kHigh) return;
    SymbolInstance& s = out.emplace_back();
    s.layer = f.layerPtr;
    s.layerIndex = f.layerIndex;
    s.anchor = anchor;
    s.angle = angle;
    s.alongLine = alongLine;
    s.path = path;
    s.pathDistance = path ? pathDistance : 0;
    s.text = *f.text;
    s.icon = *f.icon;
    s.sortKey = f.sortKey;
    s.properties = f.feature->properties;
    s.geometryType = geometryTypeName(f.feature->type);
    s.featureId = f.feature->id;
    s.geometry = f.geometry;
    s.tileKey = f.tileKey;
    s.featureIndex = f.featureIndex;
    s.partIndex = part;
}

void placeAlongLine(std::vector<SymbolInstance>& out, const FeatureOut& f, const std::vector<float>& run,
                    const ExtentTransform& tr, double spacing, std::int32_t part) {
    const std::size_t n = run.size() / 2;
    if (n < 2) return;
    std::vector<float> points(2 * n);
    std::vector<float> distances(n);
    double total = 0;
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (std::size_t i = 0; i < n; ++i) {
        const render::Point p = tr.apply(run[2 * i], run[2 * i + 1]);
        points[2 * i] = static_cast<float>(p.x);
        points[2 * i + 1] = static_cast<float>(p.y);
        // Measured between the points as rounded to 32 bits, so the distances fit the points that
        // pointAt() interpolates.
        if (i > 0)
            total += std::hypot(static_cast<double>(points[2 * i]) - points[2 * i - 2],
                                static_cast<double>(points[2 * i + 1]) - points[2 * i - 1]);
        distances[i] = static_cast<float>(total);
        minX = std::min(minX, static_cast<double>(points[2 * i]));
        maxX = std::max(maxX, static_cast<double>(points[2 * i]));
        minY = std::min(minY, static_cast<double>(points[2 * i + 1]));
        maxY = std::max(maxY, static_cast<double>(points[2 * i + 1]));
    }
    auto path = std::make_shared<const SymbolPath>(std::move(points), std::move(distances));
    const double length = path->length();
    // A line shorter than one tile unit gets no label.
    if (length < 1) return;
    if (maxX < kLow || minX >= kHigh || maxY < kLow || minY >= kHigh) return;
    const double half = length / 2;
    // One anchor in the middle for a spacing that is zero, negative or NaN, for one longer than
    // the line, and for the infinity that stands for line-center.
    if (!(spacing > 0) || std::isinf(spacing) || spacing > length) {
        add(out, f, path->pointAt(half), path->angleAt(half), true, path, half, part);
        return;
    }
    // Bounds the number of anchors. If the raised step exceeds the length, k = 0 in the loop still
    // yields the middle one.
    spacing = std::max(spacing, SymbolLayouter::kMinSpacing);
    const std::vector<float>& p = path->points();
    const std::vector<float>& d = path->distances();
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double x0 = p[2 * j], y0 = p[2 * j + 1], x1 = p[2 * j + 2], y1 = p[2 * j + 3];
        const double d0 = d[j], d1 = d[j + 1];
        const double segment = d1 - d0;
        // A segment without length has no direction and would make the division for t fail.
        if (!(segment > 0) || beyondSameEdge(x0, y0, x1, y1)) continue;
        const auto [t0, t1] = insideRange(x0, y0, x1, y1);
        if (t0 > t1) continue;
        // One unit of slack at both ends keeps rounding in the clip from losing an anchor; add()
        // decides exactly.
        const double from = std::max(d0, d0 + t0 * segment - 1);
        const double to = std::min(d1, d0 + t1 * segment + 1);
        const double angle = std::atan2(y1 - y0, x1 - x0);
        // The first k whose anchor is not before d0: with d0 = 0, half = 500 and spacing 300 it is
        // ceil(-1.67) = -1, the anchor at 200.
        auto k = static_cast<std::int64_t>(std::ceil((d0 - half) / spacing));
        // Skip ahead to the part of the segment inside the window.
        if (from > d0) k = std::max(k, static_cast<std::int64_t>(std::ceil((from - half) / spacing)) - 1);
        // `at` is worked out from k each time, so no rounding error builds up. The end d1 is
        // excluded: an anchor on a shared point belongs to the next segment alone, and one exactly
        // at the end of the line is left out.
        for (double at = half + static_cast<double>(k) * spacing; at < d1 && at <= to;
             ++k, at = half + static_cast<double>(k) * spacing) {
            if (at < d0) continue;
            const double t = std::clamp((at - d0) / segment, 0.0, 1.0);
            add(out, f, {x0 + (x1 - x0) * t, y0 + (y1 - y0) * t}, angle, true, path, at, part);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- path

std::size_t SymbolPath::segmentAt(double distance) const {
    const std::size_t n = _distances.size();
    // Written as a negated comparison so that NaN also ends up at segment 0.
    if (n < 2 || !(distance >= _distances[0])) return 0;
    std::size_t low = 0, high = n - 2;
    while (low < high) {
        // Rounds up, since with high = low + 1 rounding down would pick low again and never
        // finish. For distances 0, 10, 10, 25 a search for 10 ends at segment 2, past the one
        // without length.
        const std::size_t middle = (low + high + 1) / 2;
        if (distance < _distances[middle]) high = middle - 1;
        else low = middle;
    }
    return low;
}

// Distances beyond either end give the end point, because t is clamped. A path of one point gives
// that point, an empty one the origin.
render::Point SymbolPath::pointAt(double distance) const {
    const std::size_t i = segmentAt(distance);
    if (_distances.size() < 2) return _points.empty() ? render::Point{} : render::Point{_points[0], _points[1]};
    const double d0 = _distances[i], d1 = _distances[i + 1];
    double t = d1 > d0 ? std::clamp((distance - d0) / (d1 - d0), 0.0, 1.0) : 0.0;
    // Clamping lets NaN through, so a NaN distance is put at the start here.
    if (std::isnan(t)) t = 0;
    const double x0 = _points[2 * i], y0 = _points[2 * i + 1], x1 = _points[2 * i + 2], y1 = _points[2 * i + 3];
    return {x0 + (x1 - x0) * t, y0 + (y1 - y0) * t};
}

// With y downwards a segment running straight down gives +pi/2, so positive angles turn clockwise
// on screen. A path of fewer than two points gives 0.
double SymbolPath::angleAt(double distance) const {
    if (_distances.size() < 2) return 0;
    const std::size_t i = segmentAt(distance);
    return std::atan2(static_cast<double>(_points[2 * i + 3]) - _points[2 * i + 1],
                      static_cast<double>(_points[2 * i + 2]) - _points[2 * i]);
}

// ---------------------------------------------------------------- instance

bool isCurveSafe(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [c, len] = decode(utf8, i);
        i += len;
        // An allow list: a gap such as 0x0590 to 0x1DFF, which holds Hebrew and Arabic, makes the
        // whole text unsafe with a single character, and so does anything above 0xFFFF. An empty
        // text is safe.
        const bool safe = c < 0x0590 || (c >= 0x1E00 && c <= 0x2BFF) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
        if (!safe) return false;
    }
    return true;
}

// The box grows as the tile turns: at 45 degrees and scale 1 it is about 362 wide instead of 256.
render::Rect tileBoundsOf(const TileTransform& transform) {
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const render::Point corner : {render::Point{0, 0}, {256, 0}, {0, 256}, {256, 256}}) {
        const render::Point p = transform.apply(corner);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

const ContinuityKey& SymbolInstance::continuityKey() const {
    // Built once from layer index, text and icon, so these must not change after the first call.
    if (!_continuityKey) _continuityKey.emplace(layerIndex, text, icon);
    return *_continuityKey;
}

bool SymbolInstance::glyphShapeable() const {
    if (!_glyphShapeable) _glyphShapeable = isGlyphShapeable(std::string_view(text));
    return *_glyphShapeable;
}

bool SymbolInstance::curveSafe() const {
    if (!_curveSafe) _curveSafe = isCurveSafe(text);
    return *_curveSafe;
}

// ---------------------------------------------------------------- layout

bool SymbolLayouter::covers(const ThemeLayer& layer, bool tileLabels, double zoom) {
    // Labels drawn into the tile need the layer at exactly this zoom. Screen labels also serve the
    // way up to the next zoom, so a layer that starts on the way counts: minzoom 14.5 at zoom 14
    // is false for the first and true for the second.
    if (tileLabels) return layer.minzoom <= zoom && zoom < layer.maxzoom;
    return layer.minzoom < zoom + 1 && zoom < layer.maxzoom;
}

// Looks at kind and zoom range alone, so a yes does not promise that layout() finds any data.
bool SymbolLayouter::anySymbolLayerCovers(const Theme& theme, bool tileLabels, double zoom) {
    return std::any_of(theme.layers().begin(), theme.layers().end(), [&](const auto& layer) {
        return layer->kind() == ThemeLayerKind::Symbol && covers(*layer, tileLabels, zoom);
    });
}

std::vector<SymbolInstance> SymbolLayouter::layout(const TilePaintData& tile, bool tileLabels, const Theme& theme,
                                                   double zoom) {
    std::vector<SymbolInstance> out;
    if (!tile.sources) return out;
    const auto& layers = theme.layers();
    for (std::size_t li = 0; li < layers.size(); ++li) {
        const std::shared_ptr<const ThemeLayer>& themeLayer = layers[li];
        if (themeLayer->kind() != ThemeLayerKind::Symbol || !covers(*themeLayer, tileLabels, zoom)) continue;
        if (!themeLayer->source || !themeLayer->sourceLayer) continue;
        const auto sourceIt = tile.sources->find(*themeLayer->source);
        // A source that is absent or null skips only the layers reading it; the others still give
        // their labels.
        if (sourceIt == tile.sources->end() || !sourceIt->second) continue;
        const PreparedTilePtr& prepared = sourceIt->second;
        const PreparedSourceLayer* sourceLayer = prepared->sourceLayer(*themeLayer->sourceLayer);
        if (!sourceLayer) continue;
        auto layer = std::static_pointer_cast<const SymbolThemeLayer>(themeLayer);

        const TileFraction fraction = tile.key.fractionOf(prepared->key);
        const double extent = static_cast<double>(sourceLayer->extent);
        ExtentTransform tr;
        // The prepared tile may cover more than the display tile. With extent 4096, size 0.5 and
        // xOffset 0.5, k is 0.125 and ox is -256, so x = 3072 lands at 128, the middle.
        tr.k = 256 / (extent * fraction.size);
        tr.ox = -fraction.xOffset * 256 / fraction.size;
        tr.oy = -fraction.yOffset * 256 / fraction.size;
        // The window taken back into extent units, so features are culled by their own bounds
        // without transforming them. In the same example x runs from 2044 to 4100.
        const double cullMinX = (kLow - tr.ox) / tr.k, cullMaxX = (kHigh - tr.ox) / tr.k;
        const double cullMinY = (kLow - tr.oy) / tr.k, cullMaxY = (kHigh - tr.oy) / tr.k;

        const std::optional<render::MatchedFeatureList> matched =
            render::MatchedFeatures::of(themeLayer, prepared, *sourceLayer);
        const render::MatchedFeatureList list = matched ? *matched : render::MatchedFeatureList(sourceLayer->features);
        for (std::size_t fi = 0; fi < list.size(); ++fi) {
            const PreparedFeature& feature = list[fi];
            if (feature.maxX < cullMinX || feature.minX > cullMaxX || feature.maxY < cullMinY ||
                feature.minY > cullMaxY)
                continue;
            const EvalContext base(zoom, &feature.propertyMap(), geometryTypeName(feature.type), feature.id);
            std::shared_ptr<const FeatureGeometry> geometry;
            FeatureEvalContext withGeometry;
            const EvalContext* context = &base;
            // Built only for layers with geometry operators, as it costs work per feature. The
            // instances share it, so later evaluations see the same geometry.
            if (layer->usesGeometry) {
                geometry = std::make_shared<const FeatureGeometry>(
                    render::featureGeometry(prepared->key, *sourceLayer, feature));
                withGeometry = FeatureEvalContext(base);
                withGeometry.geometry = geometry.get();
                context = &withGeometry;
            }
            // Features from a matched list have passed the layer's filter already, so it runs only
            // without one.
            if (!matched && !layer->matches(*context)) continue;

            std::string text = trimmed(layer->textField.eval(*context));
            if (!text.empty()) {
                const std::string transform = layer->textTransform.eval(*context);
                // Any other transform value leaves the text as it is.
                if (transform == "uppercase") text = unicode::toUpper(text);
                else if (transform == "lowercase") text = unicode::toLower(text);
            }
            std::optional<std::string> icon;
            if (layer->iconImage) {
                std::string name = layer->iconImage->eval(*context);
                if (!name.empty()) icon = std::move(name);
            }
            if (text.empty() && !icon) continue;
            const std::string placement = layer->placement.eval(*context);
            // The feature index counts within `list`: with a matched list it is the position among
            // the matches, not in the source layer.
            const FeatureOut f{layer,
                               static_cast<int>(li),
                               &text,
                               &icon,
                               layer->symbolSortKey.eval(*context),
                               &feature,
                               geometry,
                               prepared->key,
                               static_cast<std::int32_t>(fi)};
            const auto& runs = feature.geometry();
            std::int32_t part = 0;
            if (placement == "line" || placement == "line-center") {
                // A point has no line to follow, so under line placement it gives nothing.
                if (feature.type == PreparedGeomType::point) continue;
                const double spacing = placement == "line-center" ? std::numeric_limits<double>::infinity()
                                                                  : layer->spacing.eval(*context);
                // Polygon rings are followed like lines. The part number advances even when a run
                // gives no anchor, so it stays the run's index.
                for (const auto& run : runs) placeAlongLine(out, f, run, tr, spacing, part++);
                continue;
            }
            switch (feature.type) {
            case PreparedGeomType::point:
                for (const auto& run : runs) {
                    for (std::size_t i = 0; i + 1 < run.size(); i += 2)
                        add(out, f, tr.apply(run[i], run[i + 1]), 0, false, nullptr, 0, part++);
                }
                break;
            case PreparedGeomType::line:
                for (const auto& run : runs) {
                    if (run.size() >= 2) {
                        const render::Point m = midpoint(run);
                        // The middle may be found in extent units, since the transform scales both
                        // axes alike and so keeps it the middle.
                        add(out, f, tr.apply(m.x, m.y), 0, false, nullptr, 0, part);
                    }
                    ++part;
                }
                break;
            case PreparedGeomType::polygon:
                // Only the first ring gets an anchor, so a polygon with several rings still
                // carries a single label, part 0.
                if (!runs.empty() && runs.front().size() >= 2) {
                    const render::Point c = centroid(runs.front());
                    add(out, f, tr.apply(c.x, c.y), 0, false, nullptr, 0, 0);
                }
                break;
            }
        }
    }
    return out;
}

}  // namespace cartoweave
