#include "platform/mapview/map_view.h"

#include <cstring>

#include "platform/mapview/device_grid.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace korvelan {

namespace {

// The bytes of one band of a frame: small enough to stay in the cache with
// the layers' images read for it, large enough that the layers' own work per
// paint call (a few microseconds) stays small beside the pixels.
constexpr int kBandBytes = 1 << 20;
constexpr int kMinBandRows = 16;
// Smaller frames (a 1080p screen at a pixel ratio of 1) stay in the last
// cache level whole, and bands would only add the layers' work per band.
constexpr qint64 kBandedFrameBytes = 16 << 20;

// A kept picture of `size` device pixels. The strips a pan uncovers are
// narrow columns of it, each row on another page of memory: on pages of the
// usual size every row of a strip costs a lookup of its page, which took
// more time than drawing the row. Large pages, where the system offers them
// on request, hold the whole picture in a few.
QImage pictureImage(const QSize& size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kLargePage = std::size_t(2) << 20;
    constexpr int kMaxSide = 1 << 15;
    const std::size_t bytes = std::size_t(std::max(size.width(), 0)) * 4 * std::size_t(std::max(size.height(), 0));
    // Sides beyond QImage's own limits go to it, to be refused.
    if (bytes >= kLargePage && size.width() <= kMaxSide && size.height() <= kMaxSide) {
        const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        if (void* data = std::aligned_alloc(kLargePage, whole)) {
            madvise(data, whole, MADV_HUGEPAGE);
            return QImage(
                static_cast<uchar*>(data), size.width(), size.height(), qsizetype(size.width()) * 4,
                QImage::Format_ARGB32_Premultiplied, [](void* pixels) { std::free(pixels); }, data);
        }
    }
#endif
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// ---------------------------------------------------------------- painting

void MapView::renderFrame(QPainter& painter, const MapFrame& frame, MapLayer* only, bool background) {
    const std::vector<QPointer<MapLayer>> layers(_layers);
    const auto painted = [&](const QPointer<MapLayer>& layer) {
        return layer && layer->isVisible() && (!only || layer == only);
    };
    // Under an opaque layer over the whole view the background never shows:
    // at a pixel ratio of 2 filling it costs as much as copying a layer.
    const bool covered = std::any_of(layers.begin(), layers.end(), [&](const QPointer<MapLayer>& layer) {
        return painted(layer) && !layer->hasClipper() && layer->coversView(frame);
    });
    // At a pixel ratio of 2 a frame's layers read and write far more than
    // the processor's cache holds: painted one after the other, each layer
    // reads the whole view back from memory. Band by band, the pixels that
    // one layer wrote are still in the cache when the next one blends.
    const std::optional<DeviceGrid> grid = frame.capturing ? std::nullopt : DeviceGrid::of(painter);
    const QRect device = grid ? grid->snap(QRectF(QPointF(0, 0), frame.camera.size())) : QRect();
    // Only a part of the view is painted when the frame says so.
    const std::optional<QRegion> area =
        grid && frame.area ? std::optional(deviceArea(*grid, *frame.area) & device) : std::nullopt;
    const QRect bounds = area ? area->boundingRect() : device;
    const QRegion drawn = area ? *area : QRegion(device);
    const bool banded = grid && !bounds.isEmpty() && 4 * qint64(bounds.width()) * bounds.height() >= kBandedFrameBytes;
    // A kept picture of the bottom layers replaces the background too. In a
    // banded frame it is copied band by band under the layers above it.
    size_t start = 0;
    if (!only && background && !frame.capturing) {
        start = drawStillLayers(painter, frame, covered, !banded);
        _lastFrame = std::make_pair(frame.camera, frame.devicePixelRatio);
    }
    bool stillToCopy = banded && start > 0;
    if (background && !covered && start == 0)
        painter.fillRect(QRectF(QPointF(0, 0), frame.camera.size()), _options.backgroundColor);
    const auto paintLayer = [&](MapLayer* layer, const MapFrame& part) {
        painter.save();
        if (layer->hasClipper()) painter.setClipPath(layer->clipPath(frame.camera), Qt::IntersectClip);
        layer->paint(painter, part);
        painter.restore();
    };
    for (size_t i = start; i < layers.size();) {
        MapLayer* layer = layers[i];
        if (!painted(layer)) {
            ++i;
            continue;
        }
        // The run of layers, skipping hidden ones, that may be painted in bands.
        std::vector<MapLayer*> run;
        size_t end = i;
        if (banded) {
            for (; end < layers.size(); ++end) {
                if (!painted(layers[end])) continue;
                if (!layers[end]->paintsInBands(frame)) break;
                run.push_back(layers[end]);
            }
        }
        // One layer over the kept picture is banded too: the picture's band
        // is then still in the cache when the layer blends onto it.
        if (run.size() < 2 && !(stillToCopy && !run.empty())) {
            if (stillToCopy) copyStill(painter, *grid, drawn);
            stillToCopy = false;
            paintLayer(layer, frame);
            ++i;
            continue;
        }
        const int rows = std::max(kMinBandRows, kBandBytes / (4 * bounds.width()));
        for (int top = bounds.top(); top <= bounds.bottom(); top += rows) {
            const QRect band(bounds.left(), top, bounds.width(), std::min(rows, bounds.bottom() + 1 - top));
            MapFrame part = frame;
            part.band = grid->fromDevice(band);
            painter.save();
            grid->clip(painter, band);
            if (stillToCopy) copyStill(painter, *grid, drawn & band);
            for (MapLayer* l : run) {
                // A layer may remove itself or others while it paints.
                if (std::find(layers.begin(), layers.end(), l) != layers.end() && painted(l)) paintLayer(l, part);
            }
            painter.restore();
        }
        stillToCopy = false;
        i = end;
    }
    if (stillToCopy) copyStill(painter, *grid, drawn);
}

namespace {

// The parts of `rect` (pixels of a view laid out from (0, 0)) in an image of
// `size` that holds the view wrapped around from `wrap`: each part as the
// view's rectangle and where it lies in the image.
template <typename Each>
void forWrappedParts(const QRect& rect, const QSize& size, const QPoint& wrap, Each each) {
    const auto spans = [](int from, int length, int offset, int extent, std::pair<int, int> out[2]) {
        // Parts of [from, from + length) that stay within one turn of the image.
        int start = (from + offset) % extent;
        if (start < 0) start += extent;
        const int first = std::min(length, extent - start);
        out[0] = {from, first};
        out[1] = {from + first, length - first};
    };
    std::pair<int, int> xs[2], ys[2];
    spans(rect.left(), rect.width(), wrap.x(), size.width(), xs);
    spans(rect.top(), rect.height(), wrap.y(), size.height(), ys);
    for (const auto& [y, h] : ys) {
        if (h <= 0) continue;
        for (const auto& [x, w] : xs) {
            if (w <= 0) continue;
            const QRect part(x, y, w, h);
            const int ix = ((x + wrap.x()) % size.width() + size.width()) % size.width();
            const int iy = ((y + wrap.y()) % size.height() + size.height()) % size.height();
            each(part, QPoint(ix, iy));
        }
    }
}

}  // namespace

namespace {

// The image a raster painter writes, and the part of it the painter may
// change (its clip and the window system's), in the image's pixels; none for
// other painters or pixels of other than 32 bits.
struct OpaqueTarget {
    QImage* image;
    QRegion allowed;
};

std::optional<OpaqueTarget> opaqueTarget(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
        engine->paintDevice()->devType() != QInternal::Image || painter.opacity() != 1.0)
        return std::nullopt;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    QRegion allowed(image->rect());
    if (!engine->systemClip().isEmpty()) allowed &= engine->systemClip();
    if (painter.hasClipping()) {
        // Only a clip of whole pixels (a band), read with the painter in
        // device pixels, is kept to exactly.
        const QTransform toImage = painter.deviceTransform();
        if (!toImage.isIdentity() || painter.clipPath().elementCount() > 5) return std::nullopt;
        allowed &= painter.clipRegion();
    }
    return OpaqueTarget{image, allowed};
}

// Rows of bytes to copy from one image into another.
struct RowCopy {
    uchar* to;
    qsizetype toStride;
    const uchar* from;
    qsizetype fromStride;
    std::size_t bytes;
    // The first row's place in the target, and how many follow.
    int top;
    int rows;
};

// Copies the rows on the calling thread. The copy is bound by memory, not by
// the processor: threads of the pool beside it made it no faster, and cost a
// core or more during a drag. The target is written row after row across all
// parts (a moved picture comes in up to four): part after part down the whole
// height took twice as long.
void copyRows(const std::vector<RowCopy>& copies) {
    if (copies.empty()) return;
    int first = copies.front().top, end = first;
    for (const RowCopy& c : copies) {
        first = std::min(first, c.top);
        end = std::max(end, c.top + c.rows);
    }
    for (int row = first; row < end; ++row) {
        for (const RowCopy& c : copies) {
            const int at = row - c.top;
            if (at < 0 || at >= c.rows) continue;
            std::memcpy(c.to + qsizetype(at) * c.toStride, c.from + qsizetype(at) * c.fromStride, c.bytes);
        }
    }
}

// Whether a painter mapping through `now` onto `nowDevice` shows the view's
// pixels as one mapping through `was` onto `wasDevice` does, moved by whole
// device pixels.
bool movedByWholePixels(const QTransform& was, const QRect& wasDevice, const QTransform& now, const QRect& nowDevice) {
    if (was == now || wasDevice.size() != nowDevice.size()) return false;
    if (was.m11() != now.m11() || was.m12() != now.m12() || was.m13() != now.m13() || was.m21() != now.m21() ||
        was.m22() != now.m22() || was.m23() != now.m23() || was.m33() != now.m33())
        return false;
    const QPoint moved = nowDevice.topLeft() - wasDevice.topLeft();
    return now.dx() - was.dx() == moved.x() && now.dy() - was.dy() == moved.y();
}

}  // namespace

void MapView::copyStill(QPainter& painter, const DeviceGrid& grid, const QRegion& device) {
    if (!_still) return;
    const QRegion parts = device & _still->device;
    if (parts.isEmpty()) return;
    DeviceGrid::Scope scope(painter, grid);
    // The raster engine shares a large copy out to its thread pool, and on a
    // busy machine the frame waits for those threads. The picture is opaque
    // and replaces what lies under it, so its rows are copied straight into
    // the frame's image when the painter draws on one.
    if (std::optional<OpaqueTarget> target = opaqueTarget(painter)) {
        const QPoint topLeft = _still->device.topLeft();
        const QImage& still = _still->image;
        uchar* bits = target->image->bits();
        const qsizetype stride = target->image->bytesPerLine();
        std::vector<RowCopy> copies;
        for (const QRect& part : parts & target->allowed) {
            forWrappedParts(
                part.translated(-topLeft), still.size(), _still->wrap, [&](const QRect& view, const QPoint& at) {
                    const QPoint to = view.topLeft() + topLeft;
                    copies.push_back({bits + qsizetype(to.y()) * stride + qsizetype(to.x()) * 4, stride,
                                      still.constScanLine(at.y()) + qsizetype(at.x()) * 4, still.bytesPerLine(),
                                      std::size_t(view.width()) * 4, to.y(), view.height()});
                });
        }
        copyRows(copies);
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QPoint topLeft = _still->device.topLeft();
    for (const QRect& part : parts) {
        forWrappedParts(part.translated(-topLeft), _still->image.size(), _still->wrap,
                        [&](const QRect& view, const QPoint& at) {
                            scope.copy(view.topLeft() + topLeft, _still->image, QRect(at, view.size()));
                        });
    }
}

QRegion MapView::deviceArea(const DeviceGrid& grid, const QRegion& area) {
    QRegion device;
    for (const QRect& part : area) device += grid.snap(QRectF(part));
    return device;
}

std::size_t MapView::drawStillLayers(QPainter& painter, const MapFrame& frame, bool covered, bool copy) {
    // The bottom layers that draw still; hidden ones among them draw nothing.
    std::size_t count = 0;
    bool any = false;
    for (; count < _layers.size(); ++count) {
        MapLayer* layer = _layers[count];
        if (!layer) break;
        if (count > 0 && isChanging(layer)) break;
        if (!layer->isVisible()) continue;
        if (!layer->drawsStill(frame)) break;
        any = true;
    }
    // The copy replaces the pixels under it, so the picture must be opaque:
    // over the whole view, or over an opaque background.
    const QTransform toDevice = painter.deviceTransform();
    const std::optional<DeviceGrid> grid = DeviceGrid::of(painter);
    const bool opaque = covered || _options.backgroundColor.alpha() == 255;
    // A picture in device pixels fits a painter that maps the view onto whole
    // device pixels at the frame's ratio.
    const bool onGrid = grid && grid->scale() == frame.devicePixelRatio && toDevice.dx() == std::round(toDevice.dx()) &&
                        toDevice.dy() == std::round(toDevice.dy());
    const QRect device = grid ? grid->snap(QRectF(QPointF(0, 0), frame.camera.size())) : QRect();
    // The view painted onto other device pixels than the picture was made
    // for, moved by whole pixels (into a picture of what lies under a widget
    // over the map, say): the picture holds the same pixels of the view, and
    // is kept for the frames that follow, wherever they are painted.
    if (_still && onGrid && movedByWholePixels(_still->toDevice, _still->device, toDevice, device)) {
        _still->toDevice = toDevice;
        _still->device = device;
    }
    if (!any) {
        // Layers that draw still only once the camera pans (they hold what
        // they place then) are kept anyway while the camera stays: the first
        // frame of a pan moves their picture and draws only what it uncovers,
        // instead of drawing the whole view at the start of a drag.
        std::size_t panned = 0;
        bool anyPanned = false;
        for (; panned < _layers.size(); ++panned) {
            MapLayer* layer = _layers[panned];
            if (!layer || (panned > 0 && isChanging(layer))) break;
            if (!layer->isVisible()) continue;
            if (!layer->drawsStillPanned(frame)) break;
            anyPanned = true;
        }
        if (!anyPanned || !opaque || !onGrid || device.isEmpty() ||
            !makeProvisional(frame, toDevice, device, panned, covered)) {
            _still.reset();
            return 0;
        }
        // A layer that asked for a repaint while it painted draws something
        // else next: the picture serves this frame only.
        const bool keep = _still->provisional;
        if (copy || !keep) copyStill(painter, *grid, QRegion(device));
        if (!keep) _still.reset();
        return panned;
    }
    if (!opaque || !onGrid || device.isEmpty()) {
        _still.reset();
        return 0;
    }
    bool shifted = false;
    const bool fits =
        (_still && !_still->provisional && _still->camera == frame.camera && _still->ratio == frame.devicePixelRatio &&
         _still->toDevice == toDevice && _still->device == device && _still->layers == count) ||
        (shifted = shiftStill(frame, toDevice, device, count, covered));
    // A shift has painted this frame's share of the stale parts already.
    if (fits && !shifted && !_still->stale.isEmpty() && !repaintStale(frame, toDevice, device, count, covered)) {
        _still.reset();
        return 0;
    }
    if (!fits) {
        _still.reset();
        // Kept once the camera stays for a second frame, or pans: a panned
        // picture moves with the camera and only what it uncovers is drawn.
        // While it zooms or turns, making it would only add a copy to every
        // frame.
        if (!_lastFrame || _lastFrame->second != frame.devicePixelRatio) return 0;
        const MapCamera& last = _lastFrame->first;
        if (!(last == frame.camera) &&
            (last.zoom() != frame.camera.zoom() || last.rotation() != frame.camera.rotation() ||
             last.size() != frame.camera.size()))
            return 0;
        const quint64 requests = _repaintRequests;
        QImage image = pictureImage(device.size());
        image.fill(Qt::transparent);
        paintStill(image, frame, toDevice, device, count, covered, nullptr);
        // A layer that asked for a repaint while it painted will draw
        // something else; the frame is drawn whole then.
        if (_repaintRequests != requests) return 0;
        _still =
            StillPicture{std::move(image), QPoint(), frame.camera, frame.devicePixelRatio, toDevice, device, count};
    }
    // What is left of the stale parts comes in the next frames, which the
    // view asks for itself when nothing else moves.
    if (!_still->stale.isEmpty()) {
        QRegion rest;
        for (const QRect& part : _still->stale)
            rest += QRectF(part.x() / _still->ratio, part.y() / _still->ratio, part.width() / _still->ratio,
                           part.height() / _still->ratio)
                        .toAlignedRect();
        repaintSoon(rest);
    }
    if (!copy) return count;
    copyStill(painter, *grid, frame.area ? deviceArea(*grid, *frame.area) : QRegion(device));
    return count;
}

bool MapView::makeProvisional(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                              bool covered) {
    // Only a whole frame of a camera that stays, before a drag: a part of
    // the view would cost a whole paint, while the camera zooms or turns no
    // pan follows, and during a drag the next frame pans already.
    if (frame.area || (_press && _press->dragging) || _animation) return false;
    if (_lastFrame && (_lastFrame->second != frame.devicePixelRatio || !(_lastFrame->first == frame.camera)))
        return false;
    // The image of the last such frame is drawn over: a drag starting while
    // tiles arrive sees many of them, and a fresh image faults in every page.
    QImage image;
    if (_still && _still->image.size() == device.size()) image = std::move(_still->image);
    _still.reset();
    if (image.isNull()) image = pictureImage(device.size());
    // A layer that covers the view writes every pixel.
    if (!covered) image.fill(Qt::transparent);
    const quint64 requests = _repaintRequests;
    paintStill(image, frame, toDevice, device, count, covered, nullptr);
    _still = StillPicture{std::move(image), QPoint(), frame.camera, frame.devicePixelRatio, toDevice, device, count};
    _still->provisional = _repaintRequests == requests;
    return true;
}

QRegion MapView::takeStale(QRegion& stale) {
    QRegion now;
    qint64 left = kStalePixelsPerFrame;
    QRegion rest;
    for (const QRect& part : stale) {
        if (left <= 0) {
            rest += part;
            continue;
        }
        const qint64 area = qint64(part.width()) * part.height();
        if (area <= left) {
            now += part;
            left -= area;
            continue;
        }
        // The last part is cut across: its top rows now, the rest later.
        const int rows = int(std::max<qint64>(1, left / part.width()));
        now += QRect(part.left(), part.top(), part.width(), rows);
        rest += QRect(part.left(), part.top() + rows, part.width(), part.height() - rows);
        left = 0;
    }
    stale = rest;
    return now;
}

void MapView::paintStill(QImage& image, const MapFrame& shown, const QTransform& toDevice, const QRect& device,
                         std::size_t count, bool covered, const QRegion* clip, QPoint wrap) {
    // The picture holds the whole view, whatever part the frame shows.
    MapFrame frame = shown;
    frame.area.reset();
    const QScopedValueRollback painting(_paintingStill, true);
    QPainter still(&image);
    const QTransform onImage = toDevice * QTransform::fromTranslate(-device.left(), -device.top());
    still.setWorldTransform(onImage);
    const std::optional<DeviceGrid> grid = DeviceGrid::of(still);
    if (clip && !grid) return;
    const std::vector<QPointer<MapLayer>> bottom(_layers.begin(), _layers.begin() + qsizetype(count));
    // Only the uncovered strips are painted, each as a band of the frame, so
    // that layers draw no more than the strip.
    const QRegion strips = clip ? *clip : QRegion(image.rect());
    for (const QRect& strip : strips) {
        forWrappedParts(strip, image.size(), wrap, [&](const QRect& view, const QPoint& at) {
            // The frame's own device mapping, moved by whole pixels onto the image.
            still.save();
            still.setWorldTransform(onImage * QTransform::fromTranslate(at.x() - view.x(), at.y() - view.y()));
            const std::optional<DeviceGrid> moved = DeviceGrid::of(still);
            MapFrame part = frame;
            if (clip) part.band = moved->fromDevice(QRect(at, view.size()));
            moved->clip(still, QRect(at, view.size()));
            // A strip holds what moved out of view, unless a layer that
            // covers the view writes every pixel of it.
            if (clip && !covered) {
                still.setCompositionMode(QPainter::CompositionMode_Source);
                still.fillRect(part.band ? *part.band : QRectF(), Qt::transparent);
                still.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            if (!covered) still.fillRect(QRectF(QPointF(0, 0), frame.camera.size()), _options.backgroundColor);
            for (const QPointer<MapLayer>& layer : bottom) {
                if (!layer || !layer->isVisible()) continue;
                still.save();
                if (layer->hasClipper()) still.setClipPath(layer->clipPath(frame.camera), Qt::IntersectClip);
                layer->paint(still, part);
                still.restore();
            }
            still.restore();
        });
    }
}

bool MapView::repaintStale(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                           bool covered) {
    const QRegion stale = takeStale(_still->stale);
    const quint64 requests = _repaintRequests;
    paintStill(_still->image, frame, toDevice, device, count, covered, &stale, _still->wrap);
    return _repaintRequests == requests && _still;
}

bool MapView::shiftStill(const MapFrame& frame, const QTransform& toDevice, const QRect& device, std::size_t count,
                         bool covered) {
    if (!_still || _still->ratio != frame.devicePixelRatio || !(_still->toDevice == toDevice) ||
        _still->device != device || _still->layers != count)
        return false;
    const MapCamera& from = _still->camera;
    // A provisional picture serves a pan only.
    if (_still->provisional && from == frame.camera) return false;
    const MapCamera& to = frame.camera;
    if (from.zoom() != to.zoom() || from.rotation() != to.rotation() || from.size() != to.size()) return false;
    // How far the picture's content moves, in device pixels: a pan moves
    // every point of the view alike.
    const QPointF centre(to.size().width() / 2, to.size().height() / 2);
    const QPointF moved = (to.worldToScreen(from.screenToWorld(centre)) - centre) * frame.devicePixelRatio;
    const QPoint shift(qRound(moved.x()), qRound(moved.y()));
    // Only whole pixels: anything else would resample the picture.
    if (std::abs(moved.x() - shift.x()) > 1e-3 || std::abs(moved.y() - shift.y()) > 1e-3) return false;
    QImage& image = _still->image;
    const int width = image.width(), height = image.height();
    if (std::abs(shift.x()) >= width || std::abs(shift.y()) >= height) return false;
    const quint64 requests = _repaintRequests;
    // The view's content moves by `shift`: the view now starts that much
    // earlier in the image, and only the strips it uncovers are painted.
    _still->wrap = QPoint(((_still->wrap.x() - shift.x()) % width + width) % width,
                          ((_still->wrap.y() - shift.y()) % height + height) % height);
    // What was stale moves with the content; what moved out of view is gone.
    // The uncovered strips are painted whole, the stale parts within the
    // frame's share.
    QRegion uncovered;
    if (shift.x() > 0) uncovered += QRect(0, 0, shift.x(), height);
    if (shift.x() < 0) uncovered += QRect(width + shift.x(), 0, -shift.x(), height);
    if (shift.y() > 0) uncovered += QRect(0, 0, width, shift.y());
    if (shift.y() < 0) uncovered += QRect(0, height + shift.y(), width, -shift.y());
    _still->stale = (_still->stale.translated(shift) & QRect(0, 0, width, height)).subtracted(uncovered);
    uncovered += takeStale(_still->stale);
    if (!uncovered.isEmpty()) paintStill(image, frame, toDevice, device, count, covered, &uncovered, _still->wrap);
    if (_repaintRequests != requests) {
        _still.reset();
        return false;
    }
    _still->camera = to;
    _still->provisional = false;
    return true;
}

void MapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    MapFrame frame{_camera, devicePixelRatioF(), false};
    // A part of the view: markers that moved.
    if (!QRegion(rect()).subtracted(event->region()).isEmpty()) frame.area = event->region();
    renderFrame(painter, frame);
    painter.end();
    if (!_captures.empty()) QMetaObject::invokeMethod(this, &MapView::runCaptures, Qt::QueuedConnection);
}

void MapView::resizeEvent(QResizeEvent*) {
    const MapCamera old = _camera;
    _camera = _camera.withSize(QSizeF(size()));
    const bool first = !_laidOut && !size().isEmpty();
    if (first) {
        _laidOut = true;
        if (_options.initialFit) {
            CameraFit fit = *_options.initialFit;
            fit.maxZoom = std::min(fit.maxZoom.value_or(_options.maxZoom), _options.maxZoom);
            fit.minZoom = std::max(fit.minZoom.value_or(_options.minZoom), _options.minZoom);
            _camera = clamped(fit.fit(_camera));
        }
    }
    layoutOverlays();
    if (!_laidOut) return;
    dispatch(MapEvent{MapEventKind::Resize, MapEventSource::Layout, old, _camera});
    if (first) {
        auto alive = _alive;
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                if (!*alive || _ready) return;
                _ready = true;
                emit mapReady();
            },
            Qt::QueuedConnection);
    } else if (!(old == _camera)) {
        emit cameraChanged(_camera, false);
    }
}

}  // namespace korvelan
