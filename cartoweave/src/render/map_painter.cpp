/*
 * Turns the camera into world pixel positions and draws one map frame from them, back to front.
 * Tile squares are measured from the camera's centre, so a single translate and rotate on the
 * canvas places the background's successors: retained tiles, current tiles and heat maps. Labels
 * come after that transform is undone, and the rotation is worked into each tile's label transform
 * instead. Tiles and clock are read from the shared layer state; the pump is used only for the
 * label worker and the tile revision.
 */
#include "cartoweave/src/render/map_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cartoweave/src/core/tile_key.h"

namespace cartoweave {

namespace {

// The square of a key in world pixels at the frame's zoom. Each edge comes
// from its own tile index, so neighbours share their edges exactly.
render::Rect tileRectAt(const TileKey& key, double zoom, render::Point origin) {
    // A tile is 256 pixels wide at its own zoom and doubles with each zoom step: a key of z 3 seen
    // at zoom 4 has a side of 512.
    const double side = 256.0 * std::exp2(zoom - static_cast<double>(key.z));
    const double left = static_cast<double>(key.x) * side, top = static_cast<double>(key.y) * side;
    const double right = static_cast<double>(key.x + 1) * side, bottom = static_cast<double>(key.y + 1) * side;
    return {left - origin.x, top - origin.y, right - left, bottom - top};
}

render::Color canvasColor(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Whether `rect` (user units) reaches into the canvas's pixels. A canvas over
// a strip of the view, as a pan uncovers one, draws only the tiles under it.
bool reachesTarget(const render::Canvas& canvas, const render::Rect& rect) {
    // A canvas that reports no size cannot be tested, so its tiles are always drawn.
    const std::optional<std::pair<int, int>> size = canvas.targetSize();
    if (!size) return true;
    const render::Transform toDevice = canvas.transform();
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // All four corners are mapped because a rotated square can have its extreme at any of them.
    // The resulting box may be larger than the tile, so a tile just outside can pass, but one
    // inside is not dropped.
    for (const render::Point corner : {render::Point{rect.x, rect.y},
                                       {rect.x + rect.width, rect.y},
                                       {rect.x, rect.y + rect.height},
                                       {rect.x + rect.width, rect.y + rect.height}}) {
        const render::Point p = toDevice.map(corner);
        // std::min and std::max keep their first argument when the second is NaN, so corners that
        // are all NaN leave the infinities in place for the check below.
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // Anything not finite is left to the canvas.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return true;
    // Strict comparisons skip a tile that only touches an edge: with a target 800 wide, a tile
    // starting at 800 is not drawn.
    return maxX > 0 && maxY > 0 && minX < size->first && minY < size->second;
}

}  // namespace

// State, pump and labels are kept as plain pointers and must outlive the painter. A null `labels`
// gives frames without labels.
VectorMapPainter::VectorMapPainter(VectorTileLayerState& state, RenderPump& pump, ViewCamera camera, double pixelRatio,
                                   LabelPainting* labels)
    : _state(&state), _pump(&pump), _camera(camera), _pixelRatio(pixelRatio), _labels(labels) {}

render::Point VectorMapPainter::originOf(const ViewCamera& camera) {
    const double world = 256.0 * std::exp2(camera.grid.zoom);
    // Without the clamp the tangent and 1/cos below would blow up near the poles.
    const double lat =
        std::clamp(camera.grid.latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude) * std::numbers::pi / 180.0;
    // At zoom 1 the world is 512 wide, so longitude 90 gives x = 270 / 360 * 512 = 384, and
    // latitude 0 gives y = 256.
    return {(camera.grid.longitude + 180.0) / 360.0 * world,
            (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * world};
}

render::Rect VectorMapPainter::viewRectOf(const ViewCamera& camera, const TileKey& key) {
    const render::Rect r = tileRectAt(key, camera.grid.zoom, originOf(camera));
    return {r.x + camera.grid.width / 2, r.y + camera.grid.height / 2, r.width, r.height};
}

// The state is compared by address, so a change inside the same state does not show here, nor do
// different labels or heat maps.
bool VectorMapPainter::shouldRepaint(const VectorMapPainter& old) const {
    const auto& a = old._camera;
    const auto& b = _camera;
    const bool sameCamera = a.grid.zoom == b.grid.zoom && a.grid.latitude == b.grid.latitude &&
                            a.grid.longitude == b.grid.longitude && a.grid.width == b.grid.width &&
                            a.grid.height == b.grid.height && a.rotationDegrees == b.rotationDegrees;
    // A NaN ratio never equals, so it always repaints.
    return !sameCamera || old._state != _state || !(old._pixelRatio == _pixelRatio);
}

void VectorMapPainter::paint(render::Canvas& canvas, double width, double height) {
    const double zoom = _camera.grid.zoom;
    const double s = frameStyleZoom(zoom);
    const VectorTileLayer& config = _state->config();
    if (config.theme) {
        // Filled before the canvas is turned, so the rectangle covers the whole view at any
        // rotation.
        if (const std::optional<Color> background = config.theme->backgroundColor(s); background && background->a > 0) {
            canvas.fillRect({0, 0, width, height}, canvasColor(*background));
        }
    }
    const render::Point centre{width / 2, height / 2};
    const render::Point origin = originOf(_camera);

    canvas.save();
    // Translating before rotating makes the map turn about the middle of the view, where the
    // camera's centre lies.
    canvas.translate(centre.x, centre.y);
    // A NaN rotation counts as not 0, as in the label transform.
    if (_camera.rotationDegrees != 0) {
        const double a = _camera.rotationDegrees * std::numbers::pi / 180.0;
        canvas.concat({std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0});
    }
    const DisplayGrid& grid = _state->grid();
    if (!grid.retained().empty()) {
        std::vector<const DisplayTile*> retained;
        retained.reserve(grid.retained().size());
        // These pointers borrow from the grid, which must not change until the loop below has
        // drawn them.
        for (const auto& [key, tile] : grid.retained()) retained.push_back(tile.get());
        // Coarser tiles first, finer on top.
        std::stable_sort(retained.begin(), retained.end(),
                         [](const DisplayTile* a, const DisplayTile* b) { return a->key.z < b->key.z; });
        for (const DisplayTile* tile : retained) drawTileImage(canvas, *tile, origin, 1);
    }
    // Read once, so every tile's fade is measured at the same moment.
    const WallTime now = _state->clock().now();
    for (const auto& [key, tile] : grid.tiles()) {
        drawTileImage(canvas, *tile, origin, tile->fadeProgress(now, config.tileFadeDuration));
    }
    if (paintHeatmaps) paintHeatmaps(canvas, _camera, _pixelRatio, origin);
    canvas.restore();
    paintLabels(canvas, width, height, centre, origin, s);
}

void VectorMapPainter::drawTileImage(render::Canvas& canvas, const DisplayTile& tile, render::Point origin,
                                     double progress) const {
    if (tile.image.isNull()) return;
    const render::Rect rect = tileRectAt(tile.key, _camera.grid.zoom, origin);
    if (!reachesTarget(canvas, rect)) return;
    auto draw = [&](const DecodedImage& image, double opacity) {
        // Tile images are premultiplied ARGB32, as the canvas draws them.
        if (image.isNull() || image.format() != PixelFormat::argb32Premultiplied) return;
        const render::ImageView view{image.bits(), image.width(), image.height(),
                                     static_cast<int>(image.bytesPerLine())};
        const double alpha = opacity >= 1 || std::isnan(opacity) ? 1.0 : opacity;
        // Without antialiasing, so that tiles laid edge to edge show no seam
        // under a rotation.
        canvas.drawImage(view, {0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())}, rect,
                         render::Filtering::Smooth, alpha, false);
    };
    // The old image stays opaque under the new one: at progress 0.25 an opaque new pixel counts
    // for a quarter and the old for three quarters. At 1 the old image is left out.
    if (!tile.previousImage.isNull() && progress < 1) draw(tile.previousImage, 1);
    if (progress > 0) draw(tile.image, progress);
}

void VectorMapPainter::paintLabels(render::Canvas& canvas, double width, double height, render::Point centre,
                                   render::Point origin, double styleZoom) {
    if (_labels == nullptr) return;
    // When the held labels cannot be drawn, control falls through to a full placement.
    if (heldLabels && _labels->paintHeld(canvas, *heldLabels, width, height, _pixelRatio, _state->foreground())) return;
    const double a = _camera.rotationDegrees * std::numbers::pi / 180.0;
    const double cosA = std::cos(a), sinA = std::sin(a);
    const double zoom = _camera.grid.zoom;
    std::vector<TileLabelRecord> records;
    std::size_t placed = 0;
    // Gives each tile with symbols a record whose order is the running count: tiles with 5, 0 and
    // 7 symbols yield orders 0 and 5, no record for the second, and a total of 12.
    auto addSymbols = [&](const TileKey& key, const std::shared_ptr<const SymbolList>& symbols,
                          const std::shared_ptr<const LabelIds>& ids, bool ghostOnly, bool retained) {
        if (!symbols) return;
        const std::size_t count = _labels->symbolCount(*symbols);
        if (count == 0) return;
        const render::Rect r = tileRectAt(key, zoom, origin);
        // The canvas is no longer turned here, so the tile's corner is rotated by hand: at 90
        // degrees an offset of (10, 0) lands at (0, 10) from the centre.
        const render::Point o{centre.x + r.x * cosA - r.y * sinA, centre.y + r.x * sinA + r.y * cosA};
        records.push_back({key, ghostOnly, ids, placed, retained, symbols, {o, r.width / 256, a, cosA, sinA}});
        placed += count;
    };
    const DisplayGrid& grid = _state->grid();
    // Current tiles go first, so their symbols take lower orders than those of retained tiles.
    for (const auto& [key, tile] : grid.tiles()) addSymbols(key, tile->symbols, tile->labelIds, false, false);
    if (!grid.retained().empty()) {
        // A retained tile outside this set is still recorded, but as ghost only.
        const auto needed = grid.retainedKeysWithSymbols();
        for (const auto& [key, tile] : grid.retained()) {
            addSymbols(key, tile->symbols, tile->labelIds, !needed.contains(key), true);
        }
    }
    if (placed == 0) {
        _labels->reset();
        return;
    }
    // Reached only when there are symbols to place, so a frame without them does not ask for the
    // worker.
    _pump->ensureLabelWorker();
    _labels->paint(canvas, records, placed, _state->clock().now(), _pump->tilesRevision(), width, height, _pixelRatio,
                   styleZoom, _state->foreground());
}

// A buffer 1600 wide at ratio 2 is painted as 800 logical pixels. The ratio must not be 0, and
// should match the painter's own, which is what labels and heat maps receive.
void paintFrame(VectorMapPainter& painter, render::PixelBuffer& buffer, double pixelRatio) {
    auto canvas = render::makeCanvas(buffer);
    canvas->scale(pixelRatio, pixelRatio);
    painter.paint(*canvas, buffer.width() / pixelRatio, buffer.height() / pixelRatio);
}

}  // namespace cartoweave
