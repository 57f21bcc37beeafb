/*
 * Keeps the map tiles needed for the current camera and paints them. Each camera change goes
 * through update, which drops tiles no longer wanted, cancels their downloads and fetches the
 * visible ones that are absent; tileArrived stores each result and asks for a repaint. Loaded
 * tiles of other zooms stay beneath until the current zoom has settled, so that a zoom change does
 * not blank the view. Painting first brings the tile set up to date, then draws the other zooms
 * and the current one on top, with edges rounded to device pixels when the map is upright. Copies
 * scaled to the device size are kept for one tile zoom and one size at a time.
 */
#include "platform/mapview/tile_layer.h"

#include "platform/mapview/device_grid.h"

#include <QPainter>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace korvelan {

namespace {

// Brings a column of a repeated world back into 0 to 2^z − 1. The remainder of a negative number
// is negative in C++, hence the correction: at zoom 2, column -1 becomes 3 and column 5 becomes 1.
int wrapX(int x, int z) {
    const int n = 1 << z;
    int w = x % n;
    return w < 0 ? w + n : w;
}

}  // namespace

TileLayer::TileLayer(TileLayerOptions options, std::shared_ptr<TileNetwork> network, QObject* parent)
    : MapLayer(parent), _options(std::move(options)), _network(std::move(network)) {
    if (!_network) _network = std::make_shared<TileNetwork>();
}

TileLayer::~TileLayer() { discardAll(); }

// Tiles are kept while the identity stays the same, even if other options differ, so a source
// whose images change needs a new identity. The camera is forgotten so that the next paint runs
// update with the new options, even when no update can be made here.
void TileLayer::setOptions(TileLayerOptions options) {
    const bool sameIdentity = options.identity == _options.identity;
    _options = std::move(options);
    if (!sameIdentity) discardAll();
    _lastCamera.reset();
    if (auto c = camera(); c && host() && !c->size().isEmpty()) update(*c);
    requestRepaint();
}

void TileLayer::attached() {
    if (auto c = camera(); c && !c->size().isEmpty()) update(*c);
}

void TileLayer::detached() { discardAll(); }

void TileLayer::mapEvent(const MapEvent& event) {
    if (!event.camera.size().isEmpty()) update(event.camera);
}

std::optional<int> TileLayer::tileZoomFor(double cameraZoom) const {
    if (!std::isfinite(cameraZoom) || cameraZoom < _options.minZoom || cameraZoom > _options.maxZoom)
        return std::nullopt;
    // Rounds to the nearest zoom, halves upward: 12.4 uses tiles of zoom 12 and 12.5 those of 13.
    // Beyond the native zooms the nearest native one is used and its tiles are drawn larger or
    // smaller. The clamp needs minNativeZoom to be no greater than maxNativeZoom.
    const int z = int(std::floor(cameraZoom + 0.5));
    return std::clamp(z, std::max(0, _options.minNativeZoom), std::max(0, _options.maxNativeZoom));
}

std::optional<TileLayer::Range> TileLayer::rangeFor(const MapCamera& camera, int grow) const {
    const auto z = tileZoomFor(camera.zoom());
    if (!z) return std::nullopt;
    // Converts pixels at the camera's zoom to pixels at the tile zoom; the two differ whenever the
    // camera's zoom is fractional or outside the native range.
    const double scale = std::exp2(*z - camera.zoom());
    const QRectF pb = camera.pixelBounds();
    const double ts = mercator::kTileSize;
    const int n = 1 << *z;
    Range r;
    r.z = *z;
    // Columns are left unwrapped, so they may be negative or past the world, and callers wrap them
    // to look up a tile. Rows are held to the world, as it does not repeat vertically; a view
    // wholly above or below it gives y0 > y1, an empty range.
    r.x0 = int(std::floor(pb.left() * scale / ts)) - grow;
    // The last column is the one that ends at or after the right edge. With 256-pixel tiles and a
    // scale of 1, an edge at 1100 gives ceil(4.3) − 1 = 4, and one at exactly 1024 gives 3, as the
    // tile that starts there is not seen.
    r.x1 = int(std::ceil(pb.right() * scale / ts)) - 1 + grow;
    r.y0 = std::max(0, int(std::floor(pb.top() * scale / ts)) - grow);
    r.y1 = std::min(n - 1, int(std::ceil(pb.bottom() * scale / ts)) - 1 + grow);
    // Never walk more than the world's width (several copies of a tiny world).
    if (r.x1 - r.x0 + 1 > n + 2 * grow + 2) r.x1 = r.x0 + n + 2 * grow + 1;
    return r;
}

bool TileLayer::inBounds(const TileCoord& c) const {
    if (!_options.bounds) return true;
    const QPointF nw = mercator::project({_options.bounds->north(), _options.bounds->west()}, c.z);
    const QPointF se = mercator::project({_options.bounds->south(), _options.bounds->east()}, c.z);
    const double ts = mercator::kTileSize;
    const QRectF tile(c.x * ts, c.y * ts, ts, ts);
    // Strict comparisons: a tile that only touches the edge of the bounds is outside, and so is
    // never fetched.
    return tile.left() < se.x() && tile.right() > nw.x() && tile.top() < se.y() && tile.bottom() > nw.y();
}

QList<TileCoord> TileLayer::visibleTiles(const MapCamera& camera) const {
    QList<TileCoord> out;
    const auto r = rangeFor(camera, 0);
    if (!r) return out;
    QSet<TileCoord> seen;
    const double cx = (r->x0 + r->x1 + 1) / 2.0, cy = (r->y0 + r->y1 + 1) / 2.0;
    for (int y = r->y0; y <= r->y1; ++y)
        for (int x = r->x0; x <= r->x1; ++x) {
            const TileCoord c{r->z, wrapX(x, r->z), y};
            // Several copies of a narrow world wrap to the same tile, which is listed once.
            if (seen.contains(c) || !inBounds(c)) continue;
            seen.insert(c);
            out.append(c);
        }
    // Nearest to the centre first.
    std::stable_sort(out.begin(), out.end(), [&](const TileCoord& a, const TileCoord& b) {
        auto d = [&](const TileCoord& t) {
            double dx = t.x + 0.5 - cx;
            const double n = 1 << r->z;
            // The tile's column is wrapped but the centre's is not, so the distance is taken the
            // short way round the world. At zoom 3, tile 7 with the centre at 0 is 7.5 columns
            // away one way and 8 − 7.5 = 0.5 the other.
            dx = std::fmod(std::fabs(dx), n);
            dx = std::min(dx, n - dx);
            return dx * dx + (t.y + 0.5 - cy) * (t.y + 0.5 - cy);
        };
        return d(a) < d(b);
    });
    return out;
}

std::optional<TileLayer::TileState> TileLayer::tileState(const TileCoord& tile) const {
    auto it = _tiles.find(tile);
    if (it == _tiles.end()) return std::nullopt;
    return it->state;
}

bool TileLayer::isSettled() const {
    if (!_lastCamera) return false;
    for (const auto& c : visibleTiles(*_lastCamera)) {
        auto it = _tiles.find(c);
        // A failed tile counts as settled; otherwise one failure would keep the tiles of other
        // zooms for as long as it stayed in view.
        if (it == _tiles.end() || it->state == TileState::Loading) return false;
    }
    return true;
}

void TileLayer::drop(const TileCoord& coord) {
    auto it = _tiles.find(coord);
    if (it == _tiles.end()) return;
    // Only a loading tile has a request to cancel. Its callback, should it still come, finds no
    // matching ticket in tileArrived and is ignored.
    if (it->state == TileState::Loading) _network->cancel(it->ticket);
    _tiles.erase(it);
    _scaled.remove(coord);
}

void TileLayer::discardAll() {
    for (auto it = _tiles.begin(); it != _tiles.end(); ++it)
        if (it->state == TileState::Loading) _network->cancel(it->ticket);
    _tiles.clear();
    _scaled.clear();
    _zoom.reset();
    _lastCamera.reset();
}

void TileLayer::update(const MapCamera& camera) {
    _lastCamera = camera;
    // The kept range is wider than the visible one by keepBuffer tiles on each side. Tiles in that
    // margin are held if already there but not fetched, so a small pan back finds them again.
    const auto keep = rangeFor(camera, std::max(0, _options.keepBuffer));
    if (!keep) {
        discardAll();
        // discardAll has forgotten the camera; setting it again keeps paint from running update
        // for each frame outside the zoom range.
        _lastCamera = camera;
        return;
    }
    const int z = keep->z;
    _zoom = z;
    QSet<TileCoord> keepSet;
    for (int y = keep->y0; y <= keep->y1; ++y)
        for (int x = keep->x0; x <= keep->x1; ++x) keepSet.insert(TileCoord{z, wrapX(x, z), y});
    const QList<TileCoord> visible = visibleTiles(camera);

    bool settled = true;
    for (const auto& c : visible) {
        auto it = _tiles.find(c);
        // Judged before anything is fetched, so a visible tile that is not yet requested counts as
        // unsettled and the other zooms' tiles stay for now.
        if (it == _tiles.end() || it->state == TileState::Loading) settled = false;
    }

    // Collected first and dropped after the loop, since erasing would disturb the iteration.
    QList<TileCoord> gone;
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it) {
        const TileCoord& c = it.key();
        if (c.z == z) {
            if (!keepSet.contains(c)) gone.append(c);
            continue;
        }
        // Tiles of other zooms stay, loaded and over the view, only until the
        // current zoom has settled.
        if (it->state != TileState::Loaded || settled) {
            gone.append(c);
            continue;
        }
        bool overlaps = false;
        for (const auto& v : visible) {
            if (c.z < z) {
                const int d = z - c.z;
                // Shifting a column or row right by d gives the tile that holds it d zooms further
                // out. Tile (2200, 1343) at zoom 12 lies in (550, 335) at zoom 10, so that coarser
                // tile is kept while the finer one is in view.
                overlaps = (v.x >> d) == c.x && (v.y >> d) == c.y;
            } else {
                const int d = c.z - z;
                overlaps = (c.x >> d) == v.x && (c.y >> d) == v.y;
            }
            if (overlaps) break;
        }
        if (!overlaps) gone.append(c);
    }
    for (const auto& c : gone) drop(c);

    int rank = 0;
    for (const auto& c : visible) {
        // Counted for tiles already present too, so the rank is the tile's place from the centre,
        // starting at 1, and not its place among the new requests.
        ++rank;
        // A failed tile is present as well, so it is not fetched again until it has been dropped,
        // by leaving the kept range or by a change of tile zoom.
        if (_tiles.contains(c)) continue;
        Tile tile;
        tile.state = TileState::Loading;
        const QUrl url = _options.source.urlFor(c);
        QPointer<TileLayer> self(this);
        // The ticket is known only after fetch returns; the callback never runs before that.
        auto ticketHolder = std::make_shared<TileNetwork::Ticket>(0);
        tile.ticket = _network->fetch(url, rank, _options.userAgent, [self, c, ticketHolder](QImage image) {
            if (self) self->tileArrived(c, *ticketHolder, image);
        });
        *ticketHolder = tile.ticket;
        _tiles.insert(c, tile);
    }
}

void TileLayer::tileArrived(const TileCoord& coord, TileNetwork::Ticket ticket, const QImage& image) {
    auto it = _tiles.find(coord);
    // A tile may have been dropped and requested again since this fetch began. The ticket tells
    // the two requests apart, so a late answer to the first cannot fill the second.
    if (it == _tiles.end() || it->ticket != ticket || it->state != TileState::Loading) return;
    if (image.isNull()) {
        it->state = TileState::Failed;
    } else {
        it->state = TileState::Loaded;
        it->image = image;
        _scaled.remove(coord);
    }
    // The last visible tile has arrived, so update now drops the tiles of other zooms. Nothing is
    // fetched by it, as every visible tile is present. It may erase entries, so the iterator must
    // not be used after this.
    if (_lastCamera && isSettled()) update(*_lastCamera);
    requestRepaint();
    emit tilesChanged();
}

bool TileLayer::coversView(const MapFrame& frame) const {
    const MapCamera& camera = frame.camera;
    if (camera.rotation() != 0 || camera.size().isEmpty()) return false;
    const auto r = rangeFor(camera, 0);
    if (!r) return false;
    // The range reaches past every edge of the view (not so above or below
    // the world, nor when a tiny world is cut short).
    const double side = mercator::kTileSize * std::exp2(camera.zoom() - r->z);
    const QPointF topLeft = QPointF(r->x0, r->y0) * side - camera.origin();
    const QPointF bottomRight = QPointF(r->x1 + 1, r->y1 + 1) * side - camera.origin();
    const QPointF half(camera.size().width() / 2, camera.size().height() / 2);
    if (topLeft.x() > -half.x() || topLeft.y() > -half.y() || bottomRight.x() < half.x() || bottomRight.y() < half.y())
        return false;
    for (int y = r->y0; y <= r->y1; ++y)
        for (int x = r->x0; x <= r->x1; ++x) {
            auto it = _tiles.constFind(TileCoord{r->z, wrapX(x, r->z), y});
            // Tiles outside the layer's bounds are never stored, so a view that reaches past them
            // is not covered. The alpha test looks at the image's format, not its pixels: an
            // opaque picture in a format with alpha still gives false.
            if (it == _tiles.cend() || it->state != TileState::Loaded || it->image.hasAlphaChannel()) return false;
        }
    return true;
}

// Only the upright path looks at the frame's band, so a turned map is painted whole.
bool TileLayer::paintsInBands(const MapFrame& frame) const { return frame.camera.rotation() == 0; }

qsizetype TileLayer::scaledBytes() const {
    qsizetype total = 0;
    for (const auto& image : _scaled) total += image.sizeInBytes();
    return total;
}

// Gives an image of exactly side by side device pixels, or null when the painter should scale the
// tile itself. The pointer refers to the passed image or to an entry of the scaled copies, so it
// must be used before the next call, which may clear them.
const QImage* TileLayer::deviceImage(const TileCoord& coord, const QImage& image, int side, bool steady,
                                     bool capturing) {
    if (image.width() == side && image.height() == side) return &image;
    // While the zoom moves every frame would need a new set.
    if (!steady || side <= 0 || side > kMaxScaledSide) return nullptr;
    // All copies share one size, so a new size empties the set instead of leaving copies that no
    // longer fit.
    if (side != _scaledSide) {
        // A capture at another pixel ratio leaves the view's copies alone.
        if (capturing && !_scaled.isEmpty()) return nullptr;
        _scaled.clear();
        _scaledSide = side;
    }
    QImage& scaled = _scaled[coord];
    if (scaled.isNull()) scaled = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return &scaled;
}

void TileLayer::paint(QPainter& painter, const MapFrame& frame) {
    const MapCamera& camera = frame.camera;
    // Options or the camera may have changed without a map event, so the tile set is matched to
    // this frame's camera before drawing.
    if (!_lastCamera || !(*_lastCamera == camera)) update(camera);
    if (!_zoom || _tiles.isEmpty()) return;
    const int z = *_zoom;
    const double Z = camera.zoom();
    const QRectF view = camera.pixelBounds();
    const QPointF origin = camera.origin();
    const QPointF half(camera.size().width() / 2, camera.size().height() / 2);
    const double worldWidth = camera.worldSize();
    const bool upright = camera.rotation() == 0;
    const qreal dpr = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 1;
    // The first frame at a new zoom is not steady and lets the painter scale; the next one at that
    // same zoom makes the copies.
    const bool steady = Z == _lastPaintZoom;
    _lastPaintZoom = Z;
    if (z != _scaledZ) {
        _scaled.clear();
        _scaledZ = z;
    }
    const std::optional<DeviceGrid> grid = upright ? DeviceGrid::of(painter) : std::nullopt;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Moves the origin to the middle of the view, so the turn is about the camera's centre and
    // draw can pass positions relative to it.
    if (!upright) {
        painter.translate(half);
        painter.rotate(camera.rotation());
    }
    // Scaled by the painter: tiles of other zooms while the current ones
    // arrive, and every tile when the painter turns.
    auto draw = [&](const QImage& image, double left, double top, double side) {
        // World pixels relative to the camera centre.
        const double l = left - origin.x(), t = top - origin.y();
        if (!upright) {
            painter.drawImage(QRectF(l, t, side, side), image);
            return;
        }
        // Edges on device pixels: neighbouring tiles meet without seams.
        const int x0 = int(std::lround((l + half.x()) * dpr)), y0 = int(std::lround((t + half.y()) * dpr));
        // The far edge is rounded by itself and not as x0 plus a rounded side. With a left edge at
        // 10.4 and a side of 100.3, the tile spans 10 to 111 and its neighbour begins at the same
        // 111.
        const int x1 = int(std::lround((l + side + half.x()) * dpr));
        const int y1 = int(std::lround((t + side + half.y()) * dpr));
        const QPointF at(x0 / dpr, y0 / dpr);
        if (x1 - x0 == image.width() && y1 - y0 == image.height() && dpr == 1) {
            painter.drawImage(at, image);
            return;
        }
        painter.drawImage(QRectF(at, QSizeF((x1 - x0) / dpr, (y1 - y0) / dpr)), image);
    };

    // Tiles of other zooms first (farthest zoom at the bottom), clipped by
    // nothing: the current zoom's tiles cover them as they arrive.
    QList<TileCoord> others;
    for (auto it = _tiles.cbegin(); it != _tiles.cend(); ++it)
        if (it.key().z != z && it->state == TileState::Loaded) others.append(it.key());
    std::sort(others.begin(), others.end(),
              [z](const TileCoord& a, const TileCoord& b) { return std::abs(a.z - z) > std::abs(b.z - z); });
    for (const auto& c : others) {
        const double side = mercator::kTileSize * std::exp2(Z - c.z);
        const double top = c.y * side;
        // Stored columns are wrapped, so each tile is tried in every copy of the world the view
        // may touch, with one to spare on both sides. A view from -100 to 900 in a world 1024 wide
        // tries copies -2 to 1, and the test below skips those out of view.
        const int kFirst = int(std::floor(view.left() / worldWidth)) - 1;
        const int kLast = int(std::floor(view.right() / worldWidth)) + 1;
        for (int k = kFirst; k <= kLast; ++k) {
            const double left = c.x * side + k * worldWidth;
            if (left + side <= view.left() || left >= view.right() || top + side <= view.top() || top >= view.bottom())
                continue;
            draw(_tiles.value(c).image, left, top, side);
        }
    }

    if (const auto r = rangeFor(camera, 0)) {
        const double side = mercator::kTileSize * std::exp2(Z - z);
        // The top-left corner of a tile in view coordinates.
        const auto edge = [&](int x, int y) {
            return QPointF(x * side - origin.x() + half.x(), y * side - origin.y() + half.y());
        };
        if (grid) {
            // Rounded up, so that one copy serves every tile: a side of 281.6 device pixels spans
            // 281 or 282 once its edges are snapped, and a copy of 282 covers both.
            const int deviceSide = int(std::ceil(side * grid->scale()));
            // Tiles outside this frame's band are not drawn at all.
            const std::optional<QRect> band = frame.band ? std::optional(grid->snap(*frame.band)) : std::nullopt;
            DeviceGrid::Scope scope(painter, *grid);
            for (int y = r->y0; y <= r->y1; ++y)
                for (int x = r->x0; x <= r->x1; ++x) {
                    // The lookup wraps the column, while the position uses it unwrapped, so each
                    // copy of the world is drawn in its own place.
                    auto it = _tiles.constFind(TileCoord{z, wrapX(x, z), y});
                    if (it == _tiles.cend() || it->state != TileState::Loaded) continue;
                    // Each edge on the device pixel nearest to it, the same
                    // for both tiles that share it: they meet without seams,
                    // and a copy a pixel too large is cut.
                    const QPoint p0 = grid->snap(edge(x, y)), p1 = grid->snap(edge(x + 1, y + 1));
                    const QSize size(p1.x() - p0.x(), p1.y() - p0.y());
                    if (size.isEmpty()) continue;
                    QRect on(p0, size);
                    if (band) on = on.intersected(*band);
                    if (on.isEmpty()) continue;
                    const QImage* image = deviceImage(it.key(), it->image, deviceSide, steady, frame.capturing);
                    // A missing or smaller image cannot be copied pixel for pixel, so the painter
                    // stretches it over the snapped rectangle, with smoothing on for that draw
                    // alone.
                    if (image && image->width() >= size.width() && image->height() >= size.height()) {
                        // Only the part in the band: the same pixels as the whole copy.
                        scope.copy(on.topLeft(), *image, on.translated(-p0));
                    } else {
                        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                        painter.drawImage(QRect(p0, size), image ? *image : it->image);
                        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    }
                }
        } else {
            // Reached when the map is turned or the painter offers no device grid; draw then
            // places each tile and scales it where needed.
            for (int y = r->y0; y <= r->y1; ++y)
                for (int x = r->x0; x <= r->x1; ++x) {
                    auto it = _tiles.constFind(TileCoord{z, wrapX(x, z), y});
                    if (it == _tiles.cend() || it->state != TileState::Loaded) continue;
                    draw(it->image, x * side, y * side, side);
                }
        }
    }
    painter.restore();
}

}  // namespace korvelan
