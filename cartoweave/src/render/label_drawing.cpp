#include "cartoweave/src/render/label_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace cartoweave {

namespace {

render::Transform inverted(const render::Transform& t) {
    const double det = t.xx * t.yy - t.xy * t.yx;
    render::Transform inv{t.yy / det, -t.yx / det, -t.xy / det, t.xx / det, 0, 0};
    inv.x0 = -(inv.xx * t.x0 + inv.xy * t.y0);
    inv.y0 = -(inv.yx * t.x0 + inv.yy * t.y0);
    return inv;
}

const GlyphRun* glyphRunOf(const DrawableSymbol& drawable) {
    const auto* laidOut = dynamic_cast<const LaidOutText*>(drawable.text.get());
    return laidOut != nullptr ? laidOut->glyphRun().get() : nullptr;
}

}  // namespace

bool LabelDrawing::drawsBefore(const DrawableSymbol& a, const DrawableSymbol& b) {
    const int la = a.placed.instance != nullptr ? a.placed.instance->layerIndex : 0;
    const int lb = b.placed.instance != nullptr ? b.placed.instance->layerIndex : 0;
    if (la != lb) return la < lb;
    // Equal keys and keys that are not numbers fall through to the order.
    if (a.zOrderKey < b.zOrderKey) return true;
    if (b.zOrderKey < a.zOrderKey) return false;
    return a.placed.order < b.placed.order;
}

double LabelDrawing::snapTextScale(double scale, double pixelRatio) {
    if (scale == 1) return 1;
    const double n = std::floor(scale * 16 * pixelRatio + 0.000001);
    return std::max(n, 1.0) / (16 * pixelRatio);
}

LabelBox LabelDrawing::rotatedBounds(const LabelBox& box, render::Point pivot, double angle) {
    if (angle == 0) return box;
    const double c = std::cos(angle), s = std::sin(angle);
    const double w = box.right - box.left, h = box.bottom - box.top;
    const double ox = (box.left + box.right) / 2 - pivot.x, oy = (box.top + box.bottom) / 2 - pivot.y;
    const double cx = pivot.x + ox * c - oy * s, cy = pivot.y + ox * s + oy * c;
    const double tw = w * std::abs(c) + h * std::abs(s), th = w * std::abs(s) + h * std::abs(c);
    return {cx - tw / 2, cy - th / 2, cx + tw / 2, cy + th / 2};
}

LabelBox LabelDrawing::bounds(const DrawableSymbol& drawable) {
    if (!drawable.text) return {};
    return rotatedBounds(drawable.textBox, drawable.textPoint, drawable.angle);
}

const std::vector<PlacedSymbol>& LabelDrawing::draw(render::Canvas& canvas, std::vector<DrawableSymbol>& drawables,
                                                    bool fading, double pixelRatio, double width, double height,
                                                    bool foreground) {
    _order.clear();
    std::stable_sort(drawables.begin(), drawables.end(), drawsBefore);
    prepareAtlasGlyphs(drawables, pixelRatio, foreground);

    const render::Transform toDevice = canvas.transform();
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const render::Point corner : {render::Point{0, 0}, {width, 0}, {0, height}, {width, height}}) {
        const render::Point p = toDevice.map(corner);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    if (!(maxX > minX) || !(maxY > minY)) return _order;
    const render::PixelRect view{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
                                 static_cast<int>(std::ceil(maxX) - std::floor(minX)),
                                 static_cast<int>(std::ceil(maxY) - std::floor(minY))};

    if (!fading) {
        for (std::size_t i = 0; i < drawables.size(); ++i) drawOne(canvas, drawables[i].placed, i, 1, toDevice, view);
        return _order;
    }
    std::map<double, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        const double opacity = drawables[i].opacity;
        if (opacity >= 1) {
            drawOne(canvas, drawables[i].placed, i, 1, toDevice, view);
        } else if (opacity > 0) {
            groups[opacity].push_back(i);
        }
    }
    // Each fading label is composited at its opacity; labels of one opacity
    // hardly ever overlap, since placement kept their boxes apart.
    for (const auto& [opacity, members] : groups) {
        for (const std::size_t i : members) drawOne(canvas, drawables[i].placed, i, opacity, toDevice, view);
    }
    return _order;
}

void LabelDrawing::prepareAtlasGlyphs(const std::vector<DrawableSymbol>& drawables, double pixelRatio,
                                      bool foreground) {
    _atlas.beginFrame();
    _batches.resize(drawables.size());
    for (std::vector<SpriteBatch>& batches : _batches) batches.clear();
    std::vector<std::size_t> prepared;
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        const DrawableSymbol& drawable = drawables[i];
        const GlyphRun* run = glyphRunOf(drawable);
        if (run == nullptr || !run->shaped) continue;
        const double s = snapTextScale(drawable.scale, pixelRatio);
        const double k = s * pixelRatio;
        if (!(k > 0) || !std::isfinite(k)) continue;
        const auto scaleKey = static_cast<std::int64_t>(std::llround(k * 64));
        const std::vector<std::int32_t>* cells = glyphRunCells(_atlas, *run, scaleKey, k, foreground);
        if (cells == nullptr) continue;
        const std::vector<CurvedGlyphPlacement>* curved = _curved ? _curved(drawable) : nullptr;
        _batches[i] = glyphRunSprites(_atlas, drawable, *run, *cells, k, pixelRatio, curved);
        if (!_batches[i].empty()) prepared.push_back(i);
    }
    _atlas.flush();
    for (const std::size_t i : prepared) {
        for (SpriteBatch& batch : _batches[i]) {
            batch.image = _atlas.pageImage(batch.cell.page);
            if (!batch.image) {
                _batches[i].clear();
                break;
            }
        }
    }
}

void LabelDrawing::drawOne(render::Canvas& canvas, const PlacedSymbol& placed, std::size_t index, double opacity,
                           const render::Transform& toDevice, const render::PixelRect& view) {
    _order.push_back(placed);
    const std::vector<SpriteBatch>& batches = _batches[index];
    if (batches.empty()) return;
    render::PixelRect area = spriteDeviceBounds(batches, toDevice);
    const int x0 = std::max(area.x, view.x), y0 = std::max(area.y, view.y);
    const int x1 = std::min(area.x + area.width, view.x + view.width);
    const int y1 = std::min(area.y + area.height, view.y + view.height);
    area = {x0, y0, x1 - x0, y1 - y0};
    if (area.empty()) return;
    if (!_scratch || _scratch->width() < area.width || _scratch->height() < area.height) {
        const int w = std::max(area.width, _scratch ? _scratch->width() : 0);
        const int h = std::max(area.height, _scratch ? _scratch->height() : 0);
        _scratch = render::PixelBuffer::create(w, h);
        if (!_scratch) return;
    }
    render::PixelBuffer& scratch = *_scratch;
    for (int y = 0; y < area.height; ++y) {
        std::memset(scratch.data() + static_cast<std::size_t>(y) * scratch.stride(), 0,
                    static_cast<std::size_t>(area.width) * 4);
    }
    render::Transform toScratch = toDevice;
    toScratch.x0 -= area.x;
    toScratch.y0 -= area.y;
    blitSpriteBatches(scratch, batches, toScratch);
    // The label's pixels go onto the canvas one to one, in device pixels.
    canvas.save();
    canvas.concat(inverted(toDevice));
    const render::ImageView image{scratch.data(), area.width, area.height, scratch.stride()};
    canvas.drawImage(image, {0, 0, static_cast<double>(area.width), static_cast<double>(area.height)},
                     {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                      static_cast<double>(area.height)},
                     render::Filtering::Nearest, opacity, false);
    canvas.restore();
}

}  // namespace cartoweave
