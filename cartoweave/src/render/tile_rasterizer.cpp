/*
 * Paints the style layers of a display tile into one pixel buffer, slice by slice, and holds the
 * geometry and offscreen helpers its layer painters share. beginTile makes the buffer and a canvas
 * scaled to display units, paintSlice moves a layer cursor on and sends each layer to the painter
 * of its kind, and takeImage gives the pixels away. Fills get their features from eachFeature,
 * which picks the prepared tile or its descendants, and walkTile, which orders, culls, filters and
 * clips before calling back. Geometry stays in source tile units until a path is built;
 * TileTransform then maps it to display units and the canvas scale to pixels.
 */
#include "cartoweave/src/render/tile_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "cartoweave/src/render/circle_painter.h"
#include "cartoweave/src/render/extrusion_painter.h"
#include "cartoweave/src/render/hillshade.h"
#include "cartoweave/src/render/line_painter.h"
#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/render/raster_layer_painter.h"
#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {
namespace {

// Non-negative remainder of a by a power of two (b > 0).
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    // The C++ remainder takes the sign of a, so −1 by 8 gives −1 and is lifted to 7, the last
    // column of a world eight tiles wide.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Stops at 2^62, the largest power of two a signed 64-bit integer holds. Expects n not to be
// negative, since a negative shift is undefined.
std::int64_t powerOfTwo(std::int64_t n) { return n >= 62 ? std::int64_t{1} << 62 : std::int64_t{1} << n; }

// Keys in the total order of doubles: −0 before +0, NaN after every number.
std::int64_t totalOrderKey(double v) {
    // One positive NaN stands for all of them: a NaN with its sign bit set would otherwise sort
    // before −infinity.
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
    auto bits = std::bit_cast<std::int64_t>(v);
    // Negative doubles grow in magnitude as their bits grow, so the lower 63 bits are flipped to
    // reverse them. −0 becomes −1 and +0 stays 0, which puts −0 first.
    if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

// Sort orders per (source layer of a prepared tile, style layer), weakly
// keyed: an entry whose tile or layer has gone is never found again and is
// swept when new entries come.
struct SortEntry {
    // A live tile must match as well as the source layer's address, because a freed address can be
    // taken again by another tile's layer.
    std::weak_ptr<const PreparedTile> tile;
    std::weak_ptr<const ThemeLayer> layer;
    // Only compared, never dereferenced, so it may dangle once the tile has gone.
    const PreparedSourceLayer* sourceLayer = nullptr;
    double zoom = 0;
    std::vector<std::int32_t> order;  // positions in the candidate list
};
std::vector<SortEntry>& sortMemo() {
    static std::vector<SortEntry> memo;
    return memo;
}

// The sort key property of the layer kinds that have one, null for the others. The optional it
// points to belongs to the layer and may itself be empty.
const std::optional<DoubleProp>* sortKeyOf(const ThemeLayer& layer) {
    switch (layer.kind()) {
    case ThemeLayerKind::Fill:
        return &static_cast<const FillThemeLayer&>(layer).sortKey;
    case ThemeLayerKind::Line:
        return &static_cast<const LineThemeLayer&>(layer).sortKey;
    case ThemeLayerKind::Circle:
        return &static_cast<const CircleThemeLayer&>(layer).sortKey;
    default:
        return nullptr;
    }
}

// Returns the positions of `list` in ascending key order, from the memo when tile, layer, list
// size and zoom agree. The reference points into the memo's vector: the next call that misses
// erases and appends there, so it must not be kept beyond the walk it was fetched for.
const std::vector<std::int32_t>& sortedOrder(const std::shared_ptr<const ThemeLayer>& layer,
                                             const PreparedTilePtr& tile, const PreparedSourceLayer& sourceLayer,
                                             const MatchedFeatureList& list, const DoubleProp& key, double zoom) {
    auto& memo = sortMemo();
    for (SortEntry& e : memo) {
        if (e.sourceLayer == &sourceLayer && e.tile.lock() == tile && e.layer.lock() == layer &&
            e.order.size() == list.size()) {
            // The key may depend on zoom, so an order made at another zoom is not reused; the
            // sweep below removes it before the new one goes in.
            if (e.zoom == zoom) return e.order;
        }
    }
    // Besides expired entries this drops the one for the same tile and layer, so a pair holds at
    // most one order however often the zoom changes.
    std::erase_if(memo, [&](const SortEntry& e) {
        return e.tile.expired() || e.layer.expired() ||
               (e.sourceLayer == &sourceLayer && e.tile.lock() == tile && e.layer.lock() == layer);
    });
    // Keys are evaluated once per feature up front; evaluating in the comparison would repeat the
    // expression many times during the sort.
    std::vector<std::int64_t> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PreparedFeature& f = list[i];
        keys[i] = totalOrderKey(key.eval(EvalContext(zoom, &f.propertyMap(), geometryTypeName(f.type), f.id)));
    }
    std::vector<std::int32_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so features with equal keys keep their order in the list.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
    });
    memo.push_back({tile, layer, &sourceLayer, zoom, std::move(order)});
    return memo.back().order;
}

// Calls the painter for the features of one prepared tile that the layer draws, in drawing order.
// The layer must have both source and source layer, which eachFeature checks first.
void walkTile(const std::shared_ptr<const ThemeLayer>& layer, const TileData& data, const PreparedTilePtr& tile,
              std::optional<PreparedGeomType> kind, const FeaturePainter& painter, Point translate, double zoom) {
    const PreparedSourceLayer* sourceLayer = tile->sourceLayer(*layer->sourceLayer);
    if (!sourceLayer) return;
    const auto extent = static_cast<double>(sourceLayer->extent);
    const TileTransform transform = TileTransform::forDisplay(data.key, tile->key, extent).translated(translate);
    // The display range −64 to 320 taken back to source units. With extent 4096 at equal zoom and
    // no translation the scale is 0.0625, so the window runs from −1024 to 5120. The translation
    // is already in the transform, so a feature is judged by where it will be drawn.
    const ClipRect window{(-64 - transform.dx) / transform.scale, (-64 - transform.dy) / transform.scale,
                          (320 - transform.dx) / transform.scale, (320 - transform.dy) / transform.scale};
    // Display zoom minus source zoom. A finer tile (d < 0) is cut to its own extent, or geometry
    // beyond its edge would be drawn over its neighbours' share too. From two levels coarser on,
    // geometry is enlarged at least four times and is cut to the window; at 0 and 1 it is left
    // whole.
    const std::int64_t d = data.key.z - tile->key.z;
    std::optional<ClipRect> clip;
    if (d < 0) clip = ClipRect{0, 0, extent, extent};
    else if (d >= 2) clip = window;

    const FeatureStates::IdStates* states = nullptr;
    if (layer->readsFeatureState && data.featureStates)
        states = data.featureStates->sourceLayer(&*layer->source, &*layer->sourceLayer);

    // When a matched list is there the filter has already been applied and the walk does not test
    // it again; otherwise all features are walked and each is tested below.
    const std::optional<MatchedFeatureList> matched = MatchedFeatures::of(layer, tile, *sourceLayer);
    auto walk = [&](const MatchedFeatureList& list) {
        const std::vector<std::int32_t>* order = nullptr;
        // A constant or zoom-only key is equal for every feature, and a stable sort would change
        // nothing, so the list order is used as it is.
        if (const std::optional<DoubleProp>* key = sortKeyOf(*layer);
            key && key->has_value() && !(*key)->isConstant() && !(*key)->zoomOnly())
            order = &sortedOrder(layer, tile, *sourceLayer, list, **key, zoom);
        for (std::size_t n = 0; n < list.size(); ++n) {
            const PreparedFeature& f = list[order ? static_cast<std::size_t>((*order)[n]) : n];
            if (kind && f.type != *kind) continue;
            // Features wholly outside the window are dropped by their bounds before any context or
            // geometry is built; touching its edge is enough to stay.
            if (f.maxX < window.left || f.minX > window.right || f.maxY < window.top || f.minY > window.bottom)
                continue;
            const EvalContext base(zoom, &f.propertyMap(), geometryTypeName(f.type), f.id);
            const ObjectValue* state = states && !f.id.isNull() ? FeatureStates::stateOf(states, &f.id) : nullptr;
            std::optional<FeatureGeometry> geometry;
            if (layer->usesGeometry) geometry = featureGeometry(tile->key, *sourceLayer, f);
            // Declared outside the branch because `context` may point to it until the painter
            // returns.
            FeatureEvalContext featureContext;
            const EvalContext* context = &base;
            if (state || geometry) {
                featureContext = FeatureEvalContext(base);
                featureContext.featureState = state;
                featureContext.geometry = geometry ? &*geometry : nullptr;
                context = &featureContext;
            }
            // Tested only now because a filter may read the feature state or geometry just
            // attached to the context.
            if (!matched && !layer->matches(*context)) continue;
            // Null when the feature's bounds lie inside the clip, which spares the painter
            // clipping it.
            const ClipRect* featureClip =
                clip && !clip->containsBounds(f.minX, f.minY, f.maxX, f.maxY) ? &*clip : nullptr;
            painter(f, *context, transform, featureClip);
        }
    };
    if (matched) walk(*matched);
    else walk(MatchedFeatureList(sourceLayer->features));
}

bool paintBackground(const PaintTarget& target, const BackgroundThemeLayer& layer, const EvalContext& context) {
    const double opacity = clampUnit(layer.opacity.eval(context));
    const Color color = TileRasterizer::withOpacity(canvasColor(layer.color.eval(context)), opacity);
    // Written as a negation so that a NaN alpha also counts as nothing to draw.
    if (!(color.a > 0)) return false;
    // Reaches past the tile's 0 to 256 units on every side, so the whole image is covered.
    target.canvas.fillRect({-4, -4, 264, 264}, color);
    return true;
}

bool paintFill(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layerPtr, const TileData& data,
               double zoom) {
    const auto& layer = static_cast<const FillThemeLayer&>(*layerPtr);
    if (layer.extrusion) return paintExtrusion(target, layerPtr, data, zoom);
    const Point translate = TileRasterizer::translateOf(layer.translate, zoom);
    const ColorProp* outline = layer.antialias && layer.outlineColor ? &*layer.outlineColor : nullptr;
    const EvalContext layerWide(zoom);
    std::optional<double> sharedOpacity;
    std::optional<Color> sharedColor;
    // Colour and opacity that do not vary by feature are evaluated once for the layer. If the fill
    // is then transparent and no outline can show, the layer ends before any feature is visited.
    if (!layer.pattern && (layer.color.isConstant() || layer.color.zoomOnly()) &&
        (layer.opacity.isConstant() || layer.opacity.zoomOnly())) {
        sharedOpacity = clampUnit(layer.opacity.eval(layerWide));
        sharedColor = TileRasterizer::withOpacity(canvasColor(layer.color.eval(layerWide)), *sharedOpacity);
        if (!(sharedColor->a > 0) && (!outline || !(*sharedOpacity > 0))) return false;
    }
    // One image pixel in display units: at pixel scale 2 the outline is 0.5 units wide.
    const double hairline = 1 / target.pixelScale;
    bool drew = false;
    Path path;
    eachFeature(
        layerPtr, data, PreparedGeomType::polygon,
        [&](const PreparedFeature& f, const EvalContext& context, const TileTransform& transform,
            const ClipRect* clip) {
            // A fresh path per feature, since each may have its own colour and is filled by
            // itself.
            path = Path();
            if (!addPolygon(path, f, transform, clip)) return;
            const double opacity = sharedOpacity ? *sharedOpacity : clampUnit(layer.opacity.eval(context));
            const Color color = sharedColor
                                    ? *sharedColor
                                    : TileRasterizer::withOpacity(canvasColor(layer.color.eval(context)), opacity);
            if (color.a > 0) {
                // The coverage fill follows the non-zero rule of polygon paths.
                if (layer.antialias) fillWithCoverage(target.canvas, target.buffer, path, color);
                else target.canvas.fillPath(path, color, false);
                drew = true;
            }
            // Independent of the fill: a transparent fill colour still leaves the outline, while
            // zero opacity hides both.
            if (outline && opacity > 0) {
                const Color line = TileRasterizer::withOpacity(canvasColor(outline->eval(context)), opacity);
                if (line.a > 0) {
                    Stroke stroke;
                    stroke.width = hairline;
                    strokeWithCoverage(target.canvas, target.buffer, path, stroke, line, target.pixelScale);
                    drew = true;
                }
            }
        },
        translate, zoom);
    return drew;
}

}  // namespace

TileTransform TileTransform::forDisplay(const TileKey& display, const TileKey& source, double extent) {
    // The zoom distance either way; k is the number of tiles of the finer zoom along one side of a
    // coarser tile.
    const std::int64_t n = display.z > source.z ? display.z - source.z : source.z - display.z;
    const double k = std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(n, 1023)));
    // A finer source covers part of the display tile. For display column 2 at zoom 3, source
    // column 5 at zoom 4 and extent 4096, k is 2, scale 0.03125 and dx 256 · (5 − 4) / 2 = 128:
    // the right half.
    if (source.z > display.z) {
        const std::int64_t kk = powerOfTwo(n);
        return {256 / (k * extent),
                256.0 * static_cast<double>(floorMod(source.x - display.x * kk, powerOfTwo(source.z))) / k,
                256.0 * static_cast<double>(source.y - display.y * kk) / k};
    }
    // A source of equal or coarser zoom is enlarged and shifted back. For display column 13 at
    // zoom 5 and source column 3 at zoom 3, k is 4 and dx −256 · (13 − 12) = −256, so the source
    // spans −256 to 768. The remainder by the column count makes display column 32 land like
    // column 0.
    const std::int64_t kk = powerOfTwo(n);
    return {256 * k / extent, -256.0 * static_cast<double>(floorMod(display.x - source.x * kk, powerOfTwo(display.z))),
            -256.0 * static_cast<double>(display.y - source.y * kk)};
}

// Rounding up to whole pixels slightly alters the ratio, so that 256 units fill the image exactly:
// ratio 1.3 gives 333 pixels and a scale of 1.30078125.
double TileRasterizer::pixelScaleFor(double pixelRatio) { return std::ceil(256 * pixelRatio) / 256; }

int TileRasterizer::imageSizeFor(double pixelRatio) {
    const double side = std::ceil(256 * pixelRatio);
    // The negated test also catches NaN. Both checks must precede the cast, which is undefined for
    // values an int cannot hold.
    if (!(side >= 1) || side > PixelBuffer::kMaxSide) return 0;
    return static_cast<int>(side);
}

Point TileRasterizer::translateOf(const std::optional<NumListProp>& translate, double zoom) {
    if (!translate) return {};
    const std::vector<double> v = translate->eval(EvalContext(zoom));
    if (v.size() != 2) return {};
    return {v[0], v[1]};
}

// Does not guard against an opacity below 0; the painters here clamp theirs first.
Color TileRasterizer::withOpacity(const Color& color, double opacity) {
    if (opacity >= 1) return color;
    Color out = color;
    out.a *= opacity;
    return out;
}

void TileRasterizer::beginTile(const TileData& data, std::shared_ptr<const Theme> theme, double pixelRatio,
                               double zoom) {
    _data = data;
    _theme = std::move(theme);
    _pixelRatio = pixelRatio;
    _zoom = zoom;
    _next = 0;
    _drew = false;
    // The canvas draws into the buffer, so it is released before it.
    _canvas.reset();
    _buffer.reset();
    const int side = imageSizeFor(pixelRatio);
    std::optional<PixelBuffer> buffer = side > 0 ? PixelBuffer::create(side, side) : std::nullopt;
    if (!buffer || !_theme) {
        // Without an image the cursor jumps to the end, so finished() holds and a caller's loop
        // stops. With no theme finished() is true anyway.
        if (_theme) _next = _theme->layers().size();
        return;
    }
    _buffer = std::make_shared<PixelBuffer>(std::move(*buffer));
    _canvas = makeCanvas(*_buffer);
    const double scale = pixelScaleFor(pixelRatio);
    _canvas->scale(scale, scale);
}

SliceResult TileRasterizer::paintSlice(const std::function<bool()>& outOfTime) {
    SliceResult result{_next, false};
    // Once takeImage has released the canvas, slices return here without moving on, until
    // beginTile is called again.
    if (finished() || !_canvas) return result;
    const PaintTarget target{*_canvas, *_buffer, pixelScaleFor(_pixelRatio)};
    const EvalContext layerWide(_zoom);
    const auto& layers = _theme->layers();
    bool started = false;
    for (; _next < layers.size(); ++_next) {
        const std::shared_ptr<const ThemeLayer>& layer = layers[_next];
        const ThemeLayerKind kind = layer->kind();
        if (kind == ThemeLayerKind::Symbol || kind == ThemeLayerKind::Heatmap) continue;
        // The range is half open: a layer from 5 to 8 is drawn at 5 and 7.9 but not at 8.
        if (!(layer->minzoom <= _zoom && _zoom < layer->maxzoom)) continue;
        // Leaves the loop before the cursor moves, so the next slice starts with this very layer.
        // `started` ensures that each slice gets at least one layer done, even with no time left.
        if (started && outOfTime && outOfTime()) break;
        started = true;
        bool drew = false;
        switch (kind) {
        case ThemeLayerKind::Circle:
            drew = paintCircle(target, layer, _data, _zoom);
            break;
        case ThemeLayerKind::Hillshade:
            drew = HillshadeRenderer::paint(target, static_cast<const HillshadeThemeLayer&>(*layer), _data, layerWide);
            break;
        case ThemeLayerKind::Raster:
            drew = paintRaster(target, static_cast<const RasterThemeLayer&>(*layer), _data, layerWide);
            break;
        case ThemeLayerKind::Line:
            drew = paintLine(target, layer, _data, _zoom);
            break;
        case ThemeLayerKind::Fill:
            drew = paintFill(target, layer, _data, _zoom);
            break;
        case ThemeLayerKind::Background:
            drew = paintBackground(target, static_cast<const BackgroundThemeLayer&>(*layer), layerWide);
            break;
        case ThemeLayerKind::Symbol:
        case ThemeLayerKind::Heatmap:
            break;
        }
        result.drew = result.drew || drew;
    }
    // Kept across slices, because takeImage returns an image if any slice drew, not just the last.
    _drew = _drew || result.drew;
    result.nextLayer = _next;
    return result;
}

DecodedImage TileRasterizer::takeImage() {
    // The canvas still refers to the pixels, so it goes before they are handed over.
    _canvas.reset();
    // Moving the buffer out makes a second call return a null image.
    std::shared_ptr<PixelBuffer> buffer = std::move(_buffer);
    if (!buffer || !_drew) return {};
    _drew = false;
    // Read before the buffer is handed over: argument order is unspecified.
    const std::uint8_t* bits = buffer->data();
    const int width = buffer->width();
    const int height = buffer->height();
    const auto stride = static_cast<std::size_t>(buffer->stride());
    return DecodedImage::wrap(width, height, stride, PixelFormat::argb32Premultiplied, bits, std::move(buffer));
}

void eachFeature(const std::shared_ptr<const ThemeLayer>& layer, const TileData& data,
                 std::optional<PreparedGeomType> kind, const FeaturePainter& painter, Point translate, double zoom) {
    if (!layer->source || !layer->sourceLayer || !data.content) return;
    const RasterJobRequest& content = *data.content;
    // The source's own tile wins; descendants are walked only when it is absent or null, so the
    // two are never drawn over each other.
    if (const auto it = content.sources.find(*layer->source); it != content.sources.end() && it->second) {
        walkTile(layer, data, it->second, kind, painter, translate, zoom);
        return;
    }
    const auto it = content.descendantSources.find(*layer->source);
    if (it == content.descendantSources.end()) return;
    for (const PreparedTilePtr& tile : it->second) {
        if (tile) walkTile(layer, data, tile, kind, painter, translate, zoom);
    }
}

void addRun(Path& path, std::span<const float> points, const TileTransform& t, bool closed) {
    // Coordinates come as x, y pairs, so fewer than four numbers make no segment. An odd number at
    // the end is ignored by the loop.
    if (points.size() < 4) return;
    path.moveTo(t.mapX(points[0]), t.mapY(points[1]));
    for (std::size_t i = 2; i + 1 < points.size(); i += 2) path.lineTo(t.mapX(points[i]), t.mapY(points[i + 1]));
    if (closed) path.close();
}

// Adds all rings of the feature to one path, so that holes are cut when it is filled. Clipping
// happens in source units, before the transform. False means that no ring was left and there is
// nothing to fill.
bool addPolygon(Path& path, const PreparedFeature& feature, const TileTransform& transform, const ClipRect* clip) {
    bool added = false;
    for (const std::vector<float>& ring : feature.geometry()) {
        if (clip) {
            const std::optional<std::vector<float>> clipped = geometry::clipRing(ring, *clip);
            if (!clipped || clipped->size() < 4) continue;
            addRun(path, *clipped, transform, true);
        } else {
            if (ring.size() < 4) continue;
            addRun(path, ring, transform, true);
        }
        added = true;
    }
    return added;
}

// Bounds are in display units, the margin in pixels. Without bounds, a 256 pixel tile and a margin
// of 10 give an area from −10, 276 pixels wide. An empty area or a failed allocation leaves the
// layer without buffer and canvas.
OffscreenLayer::OffscreenLayer(const PaintTarget& target, std::optional<Rect> bounds, int margin)
    : _pixelScale(target.pixelScale) {
    margin = std::clamp(margin, 0, 256);
    const double width = target.buffer.width();
    const double height = target.buffer.height();
    Rect device = bounds ? Rect{bounds->x * _pixelScale, bounds->y * _pixelScale, bounds->width * _pixelScale,
                                bounds->height * _pixelScale}
                         : Rect{-1.0 * margin, -1.0 * margin, width + 2 * margin, height + 2 * margin};
    // Cut to the tile grown by the margin, in the grown frame's coordinates.
    device.x += margin;
    device.y += margin;
    _area = pixelRectOf(device, static_cast<int>(width) + 2 * margin, static_cast<int>(height) + 2 * margin);
    _area.x -= margin;
    _area.y -= margin;
    if (_area.empty()) return;
    _buffer = PixelBuffer::create(_area.width, _area.height);
    if (_buffer) _canvas = canvasOn(*_buffer);
}

std::unique_ptr<Canvas> OffscreenLayer::canvasOn(PixelBuffer& buffer) const {
    std::unique_ptr<Canvas> canvas = makeCanvas(buffer);
    // The area is in pixels, so the shift has to be set before the scale: at scale 2 with the area
    // at 20, display x 15 lands on 30 − 20 = 10.
    canvas->translate(-_area.x, -_area.y);
    canvas->scale(_pixelScale, _pixelScale);
    return canvas;
}

// Ends the painting of this layer, as its canvas is released first. The opacity is applied to the
// finished layer as a whole, so shapes overlapping inside it do not show through each other.
// Without a buffer nothing happens.
void OffscreenLayer::compositeOnto(PixelBuffer& tile, double opacity) {
    if (!_buffer) return;
    _canvas.reset();
    compositeOver(tile, *_buffer, _area.x, _area.y, opacity);
}

std::optional<Rect> pathBounds(const Path& path) {
    // Starts inverted, so the first point sets all four sides and a path without points fails the
    // test at the end. A single point gives a rectangle of zero size, not none.
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const Path::Element& e : path.elements()) {
        if (e.op == Path::Op::Close) continue;
        // A circle is stored by its centre, so its box is widened by the radius. Stroke width is
        // not included.
        const double r = e.op == Path::Op::Circle ? e.radius : 0;
        minX = std::min(minX, e.x - r);
        minY = std::min(minY, e.y - r);
        maxX = std::max(maxX, e.x + r);
        maxY = std::max(maxY, e.y + r);
    }
    if (!(maxX >= minX) || !(maxY >= minY)) return std::nullopt;
    return Rect{minX, minY, maxX - minX, maxY - minY};
}

}  // namespace cartoweave::render
