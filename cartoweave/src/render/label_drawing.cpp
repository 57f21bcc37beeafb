#include "cartoweave/src/render/label_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace cartoweave {

namespace {

// How near a move of the canvas must be to whole device pixels for labels'
// bounds to move with it, and how far it may go.
constexpr double kWholePixel = 1e-6;
constexpr double kFarPixels = 1 << 24;

render::Transform inverted(const render::Transform& t) {
    const double det = t.xx * t.yy - t.xy * t.yx;
    render::Transform inv{t.yy / det, -t.yx / det, -t.xy / det, t.xx / det, 0, 0};
    inv.x0 = -(inv.xx * t.x0 + inv.xy * t.y0);
    inv.y0 = -(inv.yx * t.x0 + inv.yy * t.y0);
    return inv;
}

// a after b.
render::Transform compose(const render::Transform& a, const render::Transform& b) {
    return {a.xx * b.xx + a.xy * b.yx, a.yx * b.xx + a.yy * b.yx,        a.xx * b.xy + a.xy * b.yy,
            a.yx * b.xy + a.yy * b.yy, a.xx * b.x0 + a.xy * b.y0 + a.x0, a.yx * b.x0 + a.yy * b.y0 + a.y0};
}

render::Transform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
render::Transform rotation(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}
render::Transform scaling(double s) { return {s, 0, 0, s, 0, 0}; }

ParagraphTransform paragraphTransform(const render::Transform& t) { return {t.xx, t.yx, t.xy, t.yy, t.x0, t.y0}; }

// The device pixels of a logical box through `toDevice`, grown to whole
// pixels.
render::PixelRect deviceBounds(const LabelBox& box, const render::Transform& toDevice) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const render::Point corner :
         {render::Point{box.left, box.top}, {box.right, box.top}, {box.left, box.bottom}, {box.right, box.bottom}}) {
        const render::Point p = toDevice.map(corner);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    if (!(maxX >= minX) || !(maxY >= minY) || !std::isfinite(maxX - minX) || !std::isfinite(maxY - minY)) return {};
    const int x = static_cast<int>(std::floor(minX)), y = static_cast<int>(std::floor(minY));
    return {x, y, static_cast<int>(std::ceil(maxX)) - x, static_cast<int>(std::ceil(maxY)) - y};
}

const LaidOutText* paragraphTextOf(const DrawableSymbol& drawable) {
    const auto* laidOut = dynamic_cast<const LaidOutText*>(drawable.text.get());
    if (laidOut == nullptr || laidOut->glyphRun() || laidOut->paragraph() == nullptr) return nullptr;
    return laidOut;
}

// The logical box a paragraph-path text paints into, halo included; none
// when it paints nothing.
std::optional<LabelBox> paragraphBounds(const DrawableSymbol& drawable, double s) {
    if (!drawable.curvedGlyphs.empty()) {
        std::optional<LabelBox> box;
        for (const CurvedGlyph& g : drawable.curvedGlyphs) {
            if (!g.glyphText || g.glyphText->fill() == nullptr) continue;
            const TextSize size = g.glyphText->painterSize();
            const double half = (std::hypot(size.width, size.height) / 2 + paragraphMargin(g.glyphText->halo())) * s;
            const LabelBox b{g.position.x - half, g.position.y - half, g.position.x + half, g.position.y + half};
            box = box ? LabelBox{std::min(box->left, b.left), std::min(box->top, b.top), std::max(box->right, b.right),
                                 std::max(box->bottom, b.bottom)}
                      : b;
        }
        return box;
    }
    const LaidOutText* text = paragraphTextOf(drawable);
    if (text == nullptr) return std::nullopt;
    const ParagraphText& paragraph = *text->paragraph();
    const double reach = paragraphMargin(paragraph.halo.get()) * s;
    // The painted text is centred on the text box at the snapped scale, which
    // may differ a little from the box's own.
    const double cx = (drawable.textBox.left + drawable.textBox.right) / 2;
    const double cy = (drawable.textBox.top + drawable.textBox.bottom) / 2;
    const double hw = std::max(drawable.textBox.right - drawable.textBox.left, paragraph.width * s) / 2 + reach;
    const double hh = std::max(drawable.textBox.bottom - drawable.textBox.top, paragraph.height * s) / 2 + reach;
    return LabelDrawing::rotatedBounds({cx - hw, cy - hh, cx + hw, cy + hh}, drawable.textPoint, drawable.angle);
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
                                                    bool foreground, render::Point origin, std::uint64_t revision) {
    _order.clear();
    _pixelRatio = pixelRatio;
    const bool prepared = revision != 0 && _preparedList && _preparedList->revision == revision &&
                          _preparedList->size == drawables.size() && _preparedList->pixelRatio == pixelRatio &&
                          _preparedList->foreground == foreground &&
                          _preparedList->atlasGeneration == _atlas.generation() &&
                          _preparedList->atlasDrawings == _atlas.drawings();
    if (!prepared) {
        // From one frame to the next the list mostly comes back in order: a
        // look costs far less than a stable sort's moves of every label.
        if (!std::is_sorted(drawables.begin(), drawables.end(), drawsBefore)) {
            std::stable_sort(drawables.begin(), drawables.end(), drawsBefore);
        }
        const std::uint64_t generation = _atlas.generation(), drawings = _atlas.drawings();
        prepareAtlasGlyphs(drawables, pixelRatio, foreground);
        // Cells drawn now give the next draw other batches.
        _preparedList.reset();
        if (revision != 0 && generation == _atlas.generation() && drawings == _atlas.drawings())
            _preparedList = PreparedList{revision, drawables.size(), pixelRatio, foreground, generation, drawings};
    }

    const render::Transform toDevice = canvas.transform();
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const render::Point corner : {render::Point{0, 0}, {width, 0}, {0, height}, {width, height}}) {
        const render::Point p = toDevice.map({origin.x + corner.x, origin.y + corner.y});
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // A canvas over a part of the frame (a band, a strip) draws only the
    // labels that reach into that part.
    if (const std::optional<std::pair<int, int>> size = canvas.targetSize()) {
        minX = std::max(minX, 0.0), minY = std::max(minY, 0.0);
        maxX = std::min(maxX, double(size->first)), maxY = std::min(maxY, double(size->second));
    }
    if (!(maxX > minX) || !(maxY > minY)) return _order;
    const render::PixelRect view{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
                                 static_cast<int>(std::ceil(maxX) - std::floor(minX)),
                                 static_cast<int>(std::ceil(maxY) - std::floor(minY))};

    if (!fading) {
        for (std::size_t i = 0; i < drawables.size(); ++i) drawOne(canvas, drawables[i], i, 1, toDevice, view);
        flushGroup(canvas, toDevice);
        return _order;
    }
    std::map<double, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        const double opacity = drawables[i].opacity;
        if (opacity >= 1) {
            drawOne(canvas, drawables[i], i, 1, toDevice, view);
        } else if (opacity > 0) {
            groups[opacity].push_back(i);
        }
    }
    flushGroup(canvas, toDevice);
    // One layer per opacity, faintest first: labels of one opacity that
    // overlap are drawn onto each other before the layer is faded, so the one
    // beneath does not show through.
    for (const auto& [opacity, members] : groups) drawFadingLayer(canvas, drawables, members, opacity, toDevice, view);
    return _order;
}

std::optional<LabelDrawing::Area> LabelDrawing::areaOf(const DrawableSymbol& drawable, std::size_t index,
                                                       const render::Transform& toDevice,
                                                       const render::PixelRect& view) {
    const std::vector<SpriteBatch>& batches = _batches[index];
    Area out;
    if (batches.empty()) {
        // A glyph-path text without its cells waits for a later frame.
        if (glyphRunOf(drawable) != nullptr) return std::nullopt;
        const std::optional<LabelBox> box = paragraphBounds(drawable, snapTextScale(drawable.scale, _pixelRatio));
        if (!box) return std::nullopt;
        out.pixels = deviceBounds(*box, toDevice);
        out.paragraph = true;
    } else {
        BatchSource& source = _batchSources[index];
        const render::Transform& t = source.boundsTransform;
        // Held labels drawn into the strips a pan uncovers move by whole
        // device pixels from one strip to the next: their bounds move alike,
        // and are not measured again sprite by sprite.
        const double dx = toDevice.x0 - t.x0, dy = toDevice.y0 - t.y0;
        const double wholeX = std::round(dx), wholeY = std::round(dy);
        const bool moved = t.xx == toDevice.xx && t.yx == toDevice.yx && t.xy == toDevice.xy && t.yy == toDevice.yy &&
                           std::abs(dx - wholeX) < kWholePixel && std::abs(dy - wholeY) < kWholePixel &&
                           std::abs(wholeX) < kFarPixels && std::abs(wholeY) < kFarPixels;
        if (!source.bounds || !moved) {
            source.bounds = spriteDeviceBounds(batches, toDevice);
            source.boundsTransform = toDevice;
            out.pixels = *source.bounds;
        } else {
            out.pixels = *source.bounds;
            out.pixels.x += static_cast<int>(wholeX);
            out.pixels.y += static_cast<int>(wholeY);
        }
    }
    const render::PixelRect& area = out.pixels;
    const int x0 = std::max(area.x, view.x), y0 = std::max(area.y, view.y);
    const int x1 = std::min(area.x + area.width, view.x + view.width);
    const int y1 = std::min(area.y + area.height, view.y + view.height);
    out.pixels = {x0, y0, x1 - x0, y1 - y0};
    if (out.pixels.empty()) return std::nullopt;
    return out;
}

void LabelDrawing::drawFadingLayer(render::Canvas& canvas, const std::vector<DrawableSymbol>& drawables,
                                   const std::vector<std::size_t>& members, double opacity,
                                   const render::Transform& toDevice, const render::PixelRect& view) {
    // Labels whose areas meet, however indirectly, share one scratch area;
    // apart ones never touch each other's pixels, so compositing them
    // separately gives the layer's pixels without clearing and fading the
    // clear space between them.
    struct Cluster {
        render::PixelRect bounds;
        std::vector<std::pair<std::size_t, bool>> labels;  // index, paragraph
    };
    std::vector<Cluster> clusters;
    const auto meet = [](const render::PixelRect& a, const render::PixelRect& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    const auto join = [](render::PixelRect& a, const render::PixelRect& b) {
        const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
        a.x = std::min(a.x, b.x);
        a.y = std::min(a.y, b.y);
        a.width = x1 - a.x;
        a.height = y1 - a.y;
    };
    for (const std::size_t i : members) {
        _order.push_back(drawables[i].placed);
        const std::optional<Area> area = areaOf(drawables[i], i, toDevice, view);
        if (!area) continue;
        Cluster merged{area->pixels, {{i, area->paragraph}}};
        // Labels keep their drawing order inside the merged cluster.
        for (std::size_t c = 0; c < clusters.size();) {
            if (!meet(clusters[c].bounds, merged.bounds)) {
                ++c;
                continue;
            }
            join(merged.bounds, clusters[c].bounds);
            merged.labels.insert(merged.labels.end(), clusters[c].labels.begin(), clusters[c].labels.end());
            clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(c));
            c = 0;
        }
        std::sort(merged.labels.begin(), merged.labels.end());
        clusters.push_back(std::move(merged));
    }
    for (const Cluster& cluster : clusters) {
        render::PixelBuffer* scratch = scratchFor(cluster.bounds);
        if (scratch == nullptr) continue;
        render::Transform toScratch = toDevice;
        toScratch.x0 -= cluster.bounds.x;
        toScratch.y0 -= cluster.bounds.y;
        for (const auto& [index, paragraph] : cluster.labels) {
            if (paragraph) {
                paintParagraphText(drawables[index], cluster.bounds, toScratch);
            } else {
                blitSpriteBatches(*scratch, _batches[index], toScratch);
            }
        }
        composite(canvas, cluster.bounds, opacity, toDevice);
    }
}

void LabelDrawing::prepareAtlasGlyphs(const std::vector<DrawableSymbol>& drawables, double pixelRatio,
                                      bool foreground) {
    _atlas.beginFrame();
    // Each label's batches keep their storage from the last frame.
    _batches.resize(drawables.size());
    _batchSources.resize(drawables.size());
    _prepared.clear();
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        const DrawableSymbol& drawable = drawables[i];
        std::vector<SpriteBatch>& batches = _batches[i];
        const GlyphRun* run = glyphRunOf(drawable);
        const double s = snapTextScale(drawable.scale, pixelRatio);
        const double k = s * pixelRatio;
        const bool scaled = k > 0 && std::isfinite(k);
        const auto scaleKey = scaled ? static_cast<std::int64_t>(std::llround(k * 64)) : 0;
        BatchSource& source = _batchSources[i];
        if (run == nullptr) {
            // Paragraph texts: curved ones by their characters, straight ones
            // whole; without their cells they are painted by the text engine.
            source = {};
            const LaidOutText* paragraph = paragraphTextOf(drawable);
            bool made = false;
            if (scaled && !drawable.curvedGlyphs.empty()) {
                made = paragraphGlyphSprites(_atlas, drawable.curvedGlyphs, scaleKey, k, pixelRatio, foreground,
                                             _spriteWork, batches);
            } else if (scaled && paragraph != nullptr) {
                made = paragraphTextSprites(_atlas, drawable, *paragraph, scaleKey, k, pixelRatio, foreground,
                                            _spriteWork, batches);
            }
            if (made) {
                _prepared.push_back(i);
            } else {
                batches.clear();
            }
            continue;
        }
        const std::vector<std::int32_t>* cells = nullptr;
        if (run->shaped && scaled) cells = glyphRunCells(_atlas, *run, scaleKey, k, foreground);
        if (cells == nullptr) {
            batches.clear();
            source = {};
            continue;
        }
        const bool sameText = !source.text.expired() && !source.text.owner_before(drawable.text) &&
                              !drawable.text.owner_before(source.text);
        if (sameText && drawable.curvedGlyphs.empty() && !batches.empty() && source.textBox == drawable.textBox &&
            source.textPoint.x == drawable.textPoint.x && source.textPoint.y == drawable.textPoint.y &&
            source.angle == drawable.angle && source.scale == drawable.scale && source.pixelRatio == pixelRatio &&
            source.atlasGeneration == _atlas.generation() && source.atlasDrawings == _atlas.drawings()) {
            continue;
        }
        // The atlas's drawings are taken before this frame's flush: cells it
        // draws give the next frame new batches, with those cells' ink.
        source = {drawable.text, drawable.textBox,    drawable.textPoint, drawable.angle, drawable.scale,
                  pixelRatio,    _atlas.generation(), _atlas.drawings(),  std::nullopt,   {}};
        glyphRunSprites(_atlas, drawable, *run, *cells, k, pixelRatio, _spriteWork, batches);
        if (!batches.empty()) _prepared.push_back(i);
    }
    _atlas.flush();
    for (const std::size_t i : _prepared) {
        for (SpriteBatch& batch : _batches[i]) {
            batch.image = _atlas.pageImage(batch.cell.page);
            if (!batch.image) {
                _batches[i].clear();
                _batchSources[i] = {};
                break;
            }
        }
    }
}

render::PixelBuffer* LabelDrawing::scratchFor(const render::PixelRect& area) {
    // Rows of the area's own width, one after the other: an area as narrow
    // as the strip a pan uncovers is cleared and read as one short block,
    // and the storage holds the largest area's pixels, not the widest times
    // the tallest. The size is checked before any allocation.
    using render::PixelBuffer;
    if (area.width <= 0 || area.height <= 0 || area.width > PixelBuffer::kMaxSide ||
        area.height > PixelBuffer::kMaxSide || std::int64_t{area.width} * area.height > PixelBuffer::kMaxPixels)
        return nullptr;
    const auto pixels = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
    if (_scratchPixels < pixels) {
        _scratchStorage = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
        _scratchPixels = pixels;
    }
    _scratch = PixelBuffer::wrap(reinterpret_cast<std::uint8_t*>(_scratchStorage.get()), area.width, area.height,
                                 area.width * 4);
    if (!_scratch) return nullptr;
    std::memset(_scratch->data(), 0, pixels * 4);
    return &*_scratch;
}

void LabelDrawing::composite(render::Canvas& canvas, const render::PixelRect& area, double opacity,
                             const render::Transform& toDevice) {
    // The label's pixels go onto the canvas one to one, in device pixels.
    canvas.save();
    canvas.concat(inverted(toDevice));
    const render::ImageView image{_scratch->data(), area.width, area.height, _scratch->stride()};
    canvas.drawImage(image, {0, 0, static_cast<double>(area.width), static_cast<double>(area.height)},
                     {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                      static_cast<double>(area.height)},
                     render::Filtering::Nearest, opacity, false);
    canvas.restore();
}

bool LabelDrawing::paintParagraphText(const DrawableSymbol& drawable, const render::PixelRect& area,
                                      const render::Transform& toScratch) {
    const double s = snapTextScale(drawable.scale, _pixelRatio);
    const ParagraphSurface surface{_scratch->data(), area.width, area.height, _scratch->stride()};
    if (!drawable.curvedGlyphs.empty()) {
        // All halos first, then all fills, so no halo covers a neighbour's fill.
        bool painted = false;
        for (const bool haloPass : {true, false}) {
            for (const CurvedGlyph& g : drawable.curvedGlyphs) {
                if (!g.glyphText) continue;
                const ParagraphPainter* painter = haloPass ? g.glyphText->halo() : g.glyphText->fill();
                if (painter == nullptr) continue;
                render::Transform t = compose(toScratch, translation(g.position.x, g.position.y));
                t = compose(t, rotation(g.angle));
                if (s != 1) t = compose(t, scaling(s));
                paintParagraph(*painter, surface, paragraphTransform(t), -painter->width() / 2, -painter->height() / 2);
                painted = true;
            }
        }
        return painted;
    }
    const LaidOutText* text = paragraphTextOf(drawable);
    if (text == nullptr) return false;
    const ParagraphText& paragraph = *text->paragraph();
    const double w = text->size().width, h = text->size().height;
    const LabelBox& box = drawable.textBox;
    render::Transform t = toScratch;
    double x = box.left, y = box.top;
    if (drawable.angle != 0) {
        t = compose(t, translation(drawable.textPoint.x, drawable.textPoint.y));
        t = compose(t, rotation(drawable.angle));
        const double dx = (box.left + box.right) / 2 - drawable.textPoint.x;
        const double dy = (box.top + box.bottom) / 2 - drawable.textPoint.y;
        if (dx != 0 || dy != 0) t = compose(t, translation(dx, dy));
        if (s != 1) t = compose(t, scaling(s));
        x = -w / 2, y = -h / 2;
    } else if (s != 1) {
        t = compose(t, translation((box.left + box.right) / 2, (box.top + box.bottom) / 2));
        t = compose(t, scaling(s));
        x = -w / 2, y = -h / 2;
    }
    text->paintHalo(surface, paragraphTransform(t), x, y);
    paintParagraph(*paragraph.fill, surface, paragraphTransform(t), x, y);
    return true;
}

void LabelDrawing::drawOne(render::Canvas& canvas, const DrawableSymbol& drawable, std::size_t index, double opacity,
                           const render::Transform& toDevice, const render::PixelRect& view) {
    _order.push_back(drawable.placed);
    const std::optional<Area> found = areaOf(drawable, index, toDevice, view);
    if (!found) return;
    const render::PixelRect& area = found->pixels;
    // A paragraph text goes on its own, after the group before it.
    if (found->paragraph || !joinsGroup(area, opacity)) flushGroup(canvas, toDevice);
    if (!found->paragraph) {
        // Sprites outside the view land outside every area of the group,
        // beyond the scratch's edge or in pixels that are not composited.
        if (_group.members.empty()) {
            _group.bounds = area;
            _group.opacity = opacity;
        } else {
            const int gx1 = std::max(_group.bounds.x + _group.bounds.width, area.x + area.width);
            const int gy1 = std::max(_group.bounds.y + _group.bounds.height, area.y + area.height);
            _group.bounds.x = std::min(_group.bounds.x, area.x);
            _group.bounds.y = std::min(_group.bounds.y, area.y);
            _group.bounds.width = gx1 - _group.bounds.x;
            _group.bounds.height = gy1 - _group.bounds.y;
        }
        _group.pixels += std::int64_t{area.width} * area.height;
        _group.members.emplace_back(index, area);
        return;
    }
    render::PixelBuffer* scratch = scratchFor(area);
    if (scratch == nullptr) return;
    render::Transform toScratch = toDevice;
    toScratch.x0 -= area.x;
    toScratch.y0 -= area.y;
    if (!paintParagraphText(drawable, area, toScratch)) return;
    composite(canvas, area, opacity, toDevice);
}

bool LabelDrawing::joinsGroup(const render::PixelRect& area, double opacity) const {
    if (_group.members.empty()) return true;
    // Bounded work per label, and a common area not much larger than the
    // members' own (clearing and compositing clear pixels costs too) nor than
    // a modest scratch buffer: a group never needs one that a label alone
    // would not get.
    constexpr std::size_t kMembers = 64;
    constexpr std::int64_t kSide = 4096, kPixels = std::int64_t{1} << 20;
    if (opacity != _group.opacity || _group.members.size() >= kMembers) return false;
    const auto meet = [](const render::PixelRect& a, const render::PixelRect& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    for (const auto& [index, member] : _group.members) {
        if (meet(member, area)) return false;
    }
    const render::PixelRect& g = _group.bounds;
    const std::int64_t x0 = std::min(g.x, area.x), y0 = std::min(g.y, area.y);
    const std::int64_t x1 = std::max(g.x + g.width, area.x + area.width);
    const std::int64_t y1 = std::max(g.y + g.height, area.y + area.height);
    const std::int64_t pixels = _group.pixels + std::int64_t{area.width} * area.height;
    const std::int64_t common = (x1 - x0) * (y1 - y0);
    return x1 - x0 <= kSide && y1 - y0 <= kSide && common <= kPixels && common <= 2 * pixels + 4096;
}

void LabelDrawing::flushGroup(render::Canvas& canvas, const render::Transform& toDevice) {
    if (_group.members.empty()) return;
    const render::PixelRect area = _group.bounds;
    if (render::PixelBuffer* scratch = scratchFor(area)) {
        render::Transform toScratch = toDevice;
        toScratch.x0 -= area.x;
        toScratch.y0 -= area.y;
        for (const auto& [index, member] : _group.members) blitSpriteBatches(*scratch, _batches[index], toScratch);
        composite(canvas, area, _group.opacity, toDevice);
    }
    _group.members.clear();
    _group.pixels = 0;
}

}  // namespace cartoweave
