/*
 * Connects two kinds of engine maps to the map view: a vector tile layer, for which painting only
 * hands the view's camera to the engine state, and a hosted style map, whose picture lands in the
 * view itself. Both insert their engine side on the first attachment, activate it on later ones,
 * deactivate it on detaching and pass application state changes on. A hosted map's frame is built
 * first, then drawn straight into the frame's image when the painter's setup allows it, or into a
 * kept buffer otherwise. Camera events arrive apart from paints and decide whether a repaint is
 * requested.
 */
#include "platform/mapview/vector_tile_map_layer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>

#include "cartoweave/src/pipeline/tile_store.h"
#include "cartoweave/src/render/map_painter.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/style_map_host.h"

namespace korvelan {

void releaseUnusedMapCaches() {
    cartoweave::releaseUnusedTileCaches();
    cartoweave::RenderPump::releaseUnusedResultCaches();
}

namespace {

// The application's state as the engine takes it; none without a GUI.
std::optional<cartoweave::AppLifecycle> currentLifecycle() {
    // The cast fails both for no application and for a plain QCoreApplication, which has no
    // applicationState to ask.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    return engineLifecycleOf(QGuiApplication::applicationState());
}

}  // namespace

cartoweave::AppLifecycle engineLifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return cartoweave::AppLifecycle::resumed;
    case Qt::ApplicationInactive:
        return cartoweave::AppLifecycle::inactive;
    case Qt::ApplicationHidden:
        return cartoweave::AppLifecycle::hidden;
    case Qt::ApplicationSuspended:
        return cartoweave::AppLifecycle::paused;
    }
    // Reached only by a value outside the four cases, which then counts as a running application.
    return cartoweave::AppLifecycle::resumed;
}

VectorTileMapLayer::VectorTileMapLayer(cartoweave::VectorTileLayer config, cartoweave::StoreFactory& stores,
                                       cartoweave::LayerRenderer& renderer, cartoweave::Clock& clock,
                                       cartoweave::TimerSource& timers, QObject* parent)
    : MapLayer(parent),
      _state(std::make_unique<cartoweave::VectorTileLayerState>(std::move(config), stores, renderer, clock, timers)) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { _state->lifecycleChanged(engineLifecycleOf(s)); });
    }
}

VectorTileMapLayer::~VectorTileMapLayer() { _state->dispose(); }

cartoweave::ViewCamera VectorTileMapLayer::viewCameraOf(const MapCamera& camera) {
    return cartoweave::ViewCamera{
        cartoweave::GridCamera{camera.zoom(), camera.center().latitude, camera.center().longitude,
                               camera.size().width(), camera.size().height()},
        camera.rotation()};
}

void VectorTileMapLayer::attached() {
    // Detaching only deactivates the state, so a layer that comes back must be activated, not
    // inserted a second time.
    if (_state->inserted()) {
        _state->activate();
        return;
    }
    // The signal connected in the constructor reports changes only, so the state at this moment is
    // handed over with the insertion.
    _state->insert(currentLifecycle());
}

void VectorTileMapLayer::detached() { _state->deactivate(); }

void VectorTileMapLayer::paint(QPainter& /*painter*/, const MapFrame& frame) {
    _pixelRatio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 2.0;
    _state->build(viewCameraOf(frame.camera));
}

void VectorTileMapLayer::mapEvent(const MapEvent& event) {
    if (event.movesCamera()) _state->cameraMoved();
}

// ---------------------------------------------------------------------------

StyleMapLayer::StyleMapLayer(std::unique_ptr<cartoweave::StyleMapHost> map, QObject* parent)
    : MapLayer(parent), _map(std::move(map)) {
    HostedMapFrames::repaintOnChange(*_map, *this);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { _map->layer().lifecycleChanged(engineLifecycleOf(s)); });
    }
}

// The callbacks hold a plain reference to this layer, so they are cleared before the members and
// the MapLayer base are destroyed.
StyleMapLayer::~StyleMapLayer() { HostedMapFrames::stopRepaints(*_map); }

void StyleMapLayer::attached() {
    if (_inserted) {
        _map->layer().activate();
        return;
    }
    _inserted = true;
    _map->insert(currentLifecycle());
}

void StyleMapLayer::detached() { _map->layer().deactivate(); }

void StyleMapLayer::paint(QPainter& painter, const MapFrame& frame) { _frames.paint(*_map, painter, frame); }

bool StyleMapLayer::coversView(const MapFrame& frame) const { return HostedMapFrames::opaque(*_map, frame); }

bool StyleMapLayer::drawsStill(const MapFrame&) const { return HostedMapFrames::drawsStill(*_map); }

bool StyleMapLayer::drawsStillPanned(const MapFrame& frame) const {
    // A turned camera rules this out before the host is asked.
    return frame.camera.rotation() == 0 && HostedMapFrames::drawsStillPanned(*_map);
}

void StyleMapLayer::mapEvent(const MapEvent& event) {
    if (HostedMapFrames::cameraMoved(*_map, event)) requestRepaint();
}

// ---------------------------------------------------------------------------

namespace {

// The frame's own pixels under the view (under the band when the frame is
// painted in bands), when the map may be drawn straight into them: a raster
// painter on an image of 32-bit pixels, mapping the view onto whole pixels
// at the frame's ratio, clipped to nothing smaller than the view or band.
struct FramePixels {
    cartoweave::render::PixelBuffer buffer;
    // The top left pixel of the buffer in the view's device pixels.
    QPoint offset;
};

// Returns a window onto the frame's image, or nothing as soon as one condition fails; the caller
// then takes the buffered path. Writing through the window bypasses QPainter, so whatever the
// painter would have applied (transform, clip, blending, opacity) must be shown here to make no
// difference.
std::optional<FramePixels> framePixels(QPainter& painter, const MapFrame& frame, double ratio, const QSize& pixels) {
    if (frame.capturing || frame.area) return std::nullopt;
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
        engine->paintDevice()->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
        return std::nullopt;
    const QTransform toImage = painter.deviceTransform();
    // Rotation, shear and projection rank above TxScale and are refused. The scale must equal the
    // ratio exactly and the shift must be whole, or map pixels would not fall one to one on image
    // pixels.
    if (toImage.type() > QTransform::TxScale || toImage.m11() != ratio || toImage.m22() != ratio ||
        toImage.dx() != std::round(toImage.dx()) || toImage.dy() != std::round(toImage.dy()))
        return std::nullopt;
    const QRect view(QPoint(int(toImage.dx()), int(toImage.dy())), pixels);
    QRect target = view;
    // (QRegion::contains answers whether the rectangle meets the region.)
    const auto covers = [](const QRegion& region, const QRect& rect) {
        return QRegion(rect).subtracted(region).isEmpty();
    };
    // A band must land on whole device pixels: at ratio 1.5 a band 10 high from 20 covers 30 to 45
    // and passes, while one 5 high covers 30 to 37.5 and is refused.
    if (frame.band) {
        // The view clips the painter to the band, on device pixel edges.
        const QRectF band(frame.band->topLeft() * ratio, frame.band->size() * ratio);
        const QRect whole = band.toRect();
        if (std::abs(band.left() - whole.left()) > 1e-6 || std::abs(band.top() - whole.top()) > 1e-6 ||
            std::abs(band.width() - whole.width()) > 1e-6 || std::abs(band.height() - whole.height()) > 1e-6)
            return std::nullopt;
        target = whole.translated(view.topLeft()) & view;
        if (target.isEmpty()) return std::nullopt;
    } else if (painter.hasClipping() &&
               !covers(painter.clipRegion(), QRect(QPoint(0, 0), (QSizeF(pixels) / ratio).toSize()))) {
        return std::nullopt;
    }
    // The pointer computed below is not clipped by anything, so the target has to lie wholly
    // inside the image.
    if (!image->rect().contains(target)) return std::nullopt;
    // The system clip is in device pixels, hence the comparison with the target and not with the
    // logical view rectangle used above.
    if (!engine->systemClip().isEmpty() && !covers(engine->systemClip(), target)) return std::nullopt;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return std::nullopt;
    // Four bytes per pixel holds for both formats accepted above. The buffer keeps the whole
    // image's bytesPerLine as its stride, so a narrower target still steps from row to row
    // correctly.
    uchar* first = image->bits() + qsizetype(target.top()) * image->bytesPerLine() + qsizetype(target.left()) * 4;
    auto buffer =
        cartoweave::render::PixelBuffer::wrap(first, target.width(), target.height(), int(image->bytesPerLine()));
    if (!buffer) return std::nullopt;
    // For a band starting at 100 logical pixels at ratio 2 the offset is 200 device pixels down,
    // which tells the map what part of its picture the buffer shows.
    return FramePixels{std::move(*buffer), target.topLeft() - view.topLeft()};
}

}  // namespace

bool HostedMapFrames::opaque(cartoweave::StyleMapHost& map, const MapFrame& frame) {
    const cartoweave::ThemePtr& theme = map.layer().config().theme;
    if (!theme) return false;
    const std::optional<cartoweave::Color> background =
        theme->backgroundColor(cartoweave::VectorMapPainter::frameStyleZoom(frame.camera.zoom()));
    // Without a theme, without a background colour at this zoom, or with any transparency in it,
    // the map counts as not opaque.
    return background && background->a >= 1;
}

bool HostedMapFrames::drawsStill(cartoweave::StyleMapHost& map) { return map.drawsStill(); }

bool HostedMapFrames::drawsStillPanned(cartoweave::StyleMapHost& map) { return map.drawsStillPanned(); }

// Both callbacks keep a reference to the layer, which must outlive them or call stopRepaints
// first.
void HostedMapFrames::repaintOnChange(cartoweave::StyleMapHost& map, MapLayer& layer) {
    map.onRepaint = [&layer] { layer.requestRepaint(); };
    map.onRepaintArea = [&layer](const cartoweave::render::Rect& area) {
        // Rounds outwards so that partly touched pixels are repainted: x 10.4 with width 5.2 ends
        // at 15.6 and becomes 10 to 16.
        layer.requestRepaint(QRegion(QRectF(area.x, area.y, area.width, area.height).toAlignedRect()));
    };
}

void HostedMapFrames::stopRepaints(cartoweave::StyleMapHost& map) {
    map.onRepaint = nullptr;
    map.onRepaintArea = nullptr;
}

bool HostedMapFrames::cameraMoved(cartoweave::StyleMapHost& map, const MapEvent& event) {
    if (!event.movesCamera()) return false;
    map.cameraMoved();
    const MapCamera& from = event.oldCamera;
    const MapCamera& to = event.camera;
    // Equal zoom, rotation and size leave only the centre to have changed, which makes the move a
    // pan. False then means that no repaint is requested from here.
    if (from.zoom() == to.zoom() && from.rotation() == to.rotation() && from.size() == to.size()) {
        map.panned();
        return false;
    }
    map.labelsSettled();
    return true;
}

qsizetype HostedMapFrames::bufferBytes() const {
    return _buffer ? qsizetype(_buffer->stride()) * _buffer->height() : 0;
}

void HostedMapFrames::paint(cartoweave::StyleMapHost& map, QPainter& painter, const MapFrame& frame) {
    const double ratio = frame.devicePixelRatio > 0 ? frame.devicePixelRatio : 2.0;
    const QSizeF size = frame.camera.size();
    if (size.isEmpty()) return;
    // Rounded up so that a fractional edge still gets a pixel: 100.5 logical pixels at ratio 1.5
    // are 150.75, so 151.
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    map.build(VectorTileMapLayer::viewCameraOf(frame.camera), ratio);
    const bool opaqueMap = opaque(map, frame);
    // Only an opaque map may go straight into the frame, since those pixels may already hold what
    // was painted below it.
    if (opaqueMap) {
        if (std::optional<FramePixels> direct = framePixels(painter, frame, ratio, pixels)) {
            map.paint(direct->buffer,
                      cartoweave::render::Point{double(direct->offset.x()), double(direct->offset.y())});
            ++_direct;
            return;
        }
    }
    if (!_buffer || _buffer->width() != pixels.width() || _buffer->height() != pixels.height()) {
        // The old buffer is released before the new one is allocated, so the two are not held at
        // once. If the allocation fails, this frame goes without the map and the next paint tries
        // again.
        _buffer.reset();
        _buffer = cartoweave::render::PixelBuffer::create(pixels.width(), pixels.height());
        if (!_buffer) return;
    } else if (!opaqueMap) {
        // What the map does not cover stays clear.
        _buffer->fill(0);
    }
    map.paint(*_buffer);
    // The image only wraps the buffer's memory without copying it, so the buffer must stay in
    // place until the drawing is done.
    const QImage image(_buffer->data(), _buffer->width(), _buffer->height(), _buffer->stride(),
                       QImage::Format_ARGB32_Premultiplied);
    // The target is in logical pixels, so the painter's own scale brings the buffer back to device
    // pixels.
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
}

}  // namespace korvelan
