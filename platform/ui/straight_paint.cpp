#include "platform/ui/straight_paint.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QSysInfo>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <utility>

#ifdef KORVELAN_HAVE_XCB
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#endif

namespace korvelan {

namespace {

// `pixel` (premultiplied) over an opaque one.
inline QRgb over(QRgb pixel, QRgb ground) {
    const quint32 rest = 255 - qAlpha(pixel);
    if (rest == 0) return pixel;
    // Two channels at a time, each times rest / 255 rounded as the painter does.
    quint32 rb = (ground & 0xff00ff) * rest;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 ag = ((ground >> 8) & 0xff00ff) * rest;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return pixel + (rb | ag);
}

bool isPixelImage(const QImage* image) {
    return image != nullptr &&
           (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

#ifdef KORVELAN_HAVE_XCB
class StraightPaint::XPut {
public:
    // None where the program has no X server.
    static std::unique_ptr<XPut> make() {
        auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
        if (connection == nullptr) return nullptr;
        return std::unique_ptr<XPut>(new XPut(connection));
    }
    ~XPut() {
        // The connection goes with the application.
        if (_gc != 0 && qGuiApp != nullptr) xcb_free_gc(_connection, _gc);
    }
    XPut(const XPut&) = delete;
    XPut& operator=(const XPut&) = delete;

    // Shows `area` (device pixels) of `image`, the pixels of `window`, in
    // that window; false where they cannot be sent as the image holds them.
    bool put(WId window, const QImage& image, const QRegion& area) {
        if (xcb_window_t(window) != _window) target(xcb_window_t(window));
        if (!_usable) return false;
        const QRect bounds = area.boundingRect() & image.rect();
        if (bounds.isEmpty()) return true;
        const auto width = std::size_t(bounds.width());
        const std::size_t bytes = width * std::size_t(bounds.height()) * 4;
        // The request's own fields and the pixels, in units of four bytes.
        if (bytes / 4 + 6 > _maximumRequest) return false;
        if (area != _clip) {
            std::vector<xcb_rectangle_t> rects;
            for (const QRect& r : area)
                rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
            xcb_set_clip_rectangles(_connection, XCB_CLIP_ORDERING_UNSORTED, _gc, 0, 0, uint32_t(rects.size()),
                                    rects.data());
            _clip = area;
        }
        _pixels.resize(bytes / 4);
        for (int y = 0; y < bounds.height(); ++y) {
            std::memcpy(&_pixels[std::size_t(y) * width], image.constScanLine(bounds.y() + y) + bounds.x() * 4,
                        width * 4);
        }
        xcb_put_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, _window, _gc, uint16_t(bounds.width()),
                      uint16_t(bounds.height()), int16_t(bounds.x()), int16_t(bounds.y()), 0, _depth, uint32_t(bytes),
                      reinterpret_cast<const uint8_t*>(_pixels.data()));
        xcb_flush(_connection);
        return true;
    }

private:
    explicit XPut(xcb_connection_t* connection)
        : _connection(connection), _maximumRequest(xcb_get_maximum_request_length(connection)) {}

    // Whether the window's pixels are laid out as the image's: 32 bits a
    // pixel in the order of this processor, red, green and blue in bytes.
    void target(xcb_window_t window) {
        _window = window;
        _usable = false;
        _clip = QRegion();
        if (_gc != 0) xcb_free_gc(_connection, _gc);
        _gc = 0;
        const xcb_setup_t* setup = xcb_get_setup(_connection);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            return;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, window), nullptr);
        if (geometry != nullptr && attributes != nullptr) {
            _depth = geometry->depth;
            _usable = (_depth == 24 || _depth == 32) && format32(setup, _depth) && visual(setup, attributes->visual);
        }
        std::free(geometry);
        std::free(attributes);
        if (!_usable) return;
        _gc = xcb_generate_id(_connection);
        xcb_create_gc(_connection, _gc, window, 0, nullptr);
    }

    static bool format32(const xcb_setup_t* setup, uint8_t depth) {
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            if (f.data->depth == depth) return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
        }
        return false;
    }

    static bool visual(const xcb_setup_t* setup, xcb_visualid_t id) {
        for (auto s = xcb_setup_roots_iterator(setup); s.rem != 0; xcb_screen_next(&s)) {
            for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0; xcb_depth_next(&d)) {
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
                    if (v.data->visual_id != id) continue;
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
                           v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
                }
            }
        }
        return false;
    }

    xcb_connection_t* _connection;
    uint32_t _maximumRequest;
    xcb_window_t _window = 0;
    xcb_gcontext_t _gc = 0;
    uint8_t _depth = 0;
    bool _usable = false;
    QRegion _clip;
    std::vector<quint32> _pixels;
};
#else
class StraightPaint::XPut {
public:
    static std::unique_ptr<XPut> make() { return nullptr; }
    bool put(WId, const QImage&, const QRegion&) { return false; }
};
#endif

StraightPaint::StraightPaint(QWidget* widget) : QObject(widget), _widget(widget), _xPut(XPut::make()) {}

StraightPaint::~StraightPaint() { unwatch(); }

void StraightPaint::setKept(bool kept) {
    if (kept == _kept) return;
    _kept = kept;
    _ground = QImage();
    _missing = QRegion();
    if (kept) {
        watch();
        forgetGround();
        return;
    }
    unwatch();
}

void StraightPaint::forgetGround() {
    _missing = QRegion(inView(_widget));
    _widget->update();
}

void StraightPaint::keepGround(QPainter& painter) {
    const QRegion painted = std::exchange(_painting, QRegion());
    if (!_kept || painted.isEmpty()) return;
    // Only while the window paints itself: a grab or a render paints elsewhere.
    QWidget* top = _widget->window();
    QBackingStore* store = top->backingStore();
    const QPaintEngine* engine = painter.paintEngine();
    if (store == nullptr || engine == nullptr || engine->paintDevice() != store->paintDevice()) return;
    QPaintDevice* device = store->paintDevice();
    const auto* window = device->devType() == QInternal::Image ? static_cast<const QImage*>(device) : nullptr;
    if (!isPixelImage(window)) return;
    const double ratio = window->devicePixelRatio();
    const int scale = int(ratio);
    if (scale < 1 || scale != ratio || _widget->devicePixelRatioF() != ratio) return;
    const QSize pixels = _widget->size() * scale;
    if (_ground.size() != pixels) {
        _ground = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _ground.setDevicePixelRatio(scale);
        _missing = QRegion(inView(_widget));
    }
    // The window's pixels are opaque: the same in both of its formats.
    const QPoint at = _widget->mapTo(top, QPoint(0, 0)) * scale;
    const QRect inWindow = window->rect().translated(-at) & _ground.rect();
    for (const QRect& part : painted) {
        const QRect rows = QRect(part.topLeft() * scale, part.size() * scale) & inWindow;
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            std::memcpy(_ground.scanLine(y) + std::ptrdiff_t(rows.left()) * 4,
                        window->constScanLine(y + at.y()) + std::ptrdiff_t(rows.left() + at.x()) * 4,
                        std::size_t(rows.width()) * 4);
        }
    }
    _missing -= painted;
}

QRect StraightPaint::inView(const QWidget* widget) {
    QRect area = widget->rect();
    QPoint offset;
    for (const QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr) break;
        offset += w->pos();
        area = area.translated(w->pos()) & parent->rect();
        if (area.isEmpty()) return {};
    }
    return area.translated(-offset);
}

void StraightPaint::watch() {
    unwatch();
    _widget->installEventFilter(this);
    for (QWidget* w = _widget->parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _ancestors.emplace_back(w);
    }
}

void StraightPaint::unwatch() {
    _widget->removeEventFilter(this);
    for (const QPointer<QWidget>& w : _ancestors) {
        if (w) w->removeEventFilter(this);
    }
    _ancestors.clear();
    _place.reset();
}

void StraightPaint::forgetPlace() { _place.reset(); }

bool StraightPaint::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // Elsewhere in the window, or otherwise cut off by its ancestors.
        forgetPlace();
        forgetGround();
        emit placeChanged();
        break;
    case QEvent::ParentChange:
        // Put elsewhere: other ancestors, and another ground.
        watch();
        forgetGround();
        emit placeChanged();
        break;
    case QEvent::ScreenChangeInternal:
        forgetPlace();
        break;
    case QEvent::UpdateRequest:
        // Any widget shown, moved, raised or scrolled over this one comes
        // with an update of the window.
        if (!_ancestors.empty() && watched == _ancestors.back()) forgetPlace();
        break;
    case QEvent::Paint:
        if (watched == _widget) _painting = static_cast<QPaintEvent*>(event)->region();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool StraightPaint::show(const QImage& image, const QRegion& area) {
    if (copyIntoWindow(image, area)) return true;
    // Painted with the window's other changes of this wake; the ground not
    // known yet is read again meanwhile.
    _widget->update(area + _missing);
    return false;
}

bool StraightPaint::supported(QWindow* window) {
    if (window == _unsupported) return false;
    // Whole device pixels per pixel only: the widget then lies on whole pixels.
    const double ratio = window->devicePixelRatio();
    if (window->surfaceType() == QSurface::RasterSurface && ratio >= 1 && int(ratio) == ratio) return true;
    remember(window);
    return false;
}

void StraightPaint::remember(QWindow* window) {
    disconnect(_screenWatch);
    _unsupported = window;
    _screenWatch = connect(window, &QWindow::screenChanged, this, [this] {
        _unsupported = nullptr;
        disconnect(_screenWatch);
        forgetPlace();
    });
}

// A repaint through the widgets costs several times the change itself:
// finding what lies over the widget, and a painter set up for a widget (its
// palette and font) to draw a small picture. Over a kept ground the widget's
// pixels are known: they are copied into the window's own and shown at once.
bool StraightPaint::copyIntoWindow(const QImage& image, const QRegion& area) {
    if (!groundKept() || !_widget->updatesEnabled() || !_widget->isVisible()) return false;
    // Whether anything lies over the area changes only with an update of the
    // window or a move: it is looked at again after one.
    if (!_place || _place->asked != area || !_place->handle) {
        QWidget* top = _widget->window();
        QWindow* handle = top->windowHandle();
        const int scale = int(_widget->devicePixelRatioF());
        std::optional<QRegion> shown = uncovered(area);
        QRegion pixels;
        if (shown) {
            for (const QRect& part : *shown) pixels += QRect(part.topLeft() * scale, part.size() * scale);
        }
        _place = Place{area,
                       std::move(shown),
                       std::move(pixels),
                       _widget->mapTo(top, QPoint(0, 0)),
                       top,
                       handle,
                       scale,
                       handle != nullptr && supported(handle)};
    }
    const Place& place = *_place;
    QBackingStore* store = place.top->backingStore();
    if (!place.uncovered || !place.supported || place.handle == _unsupported || store == nullptr ||
        !place.handle->isExposed())
        return false;
    const int scale = place.scale;
    const QSize pixels = _widget->size() * scale;
    if (_ground.size() != pixels || image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied ||
        _ground.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRegion& shown = *place.uncovered;
    if (shown.isEmpty()) return true;

    store->beginPaint(shown);
    QPaintDevice* device = store->paintDevice();
    auto* window = device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const bool copied = isPixelImage(window) && window->devicePixelRatio() == scale;
    if (copied) {
        // The ground is opaque, and so is the widget over it: its pixels are
        // the same in both formats of the window.
        const QPoint at = place.at * scale;
        const QRect widget(at, pixels);
        for (const QRect& part : shown) {
            const QRect rows = QRect(part.topLeft() * scale, part.size() * scale) & window->rect() & widget;
            for (int y = rows.top(); y <= rows.bottom(); ++y) {
                auto* out = reinterpret_cast<QRgb*>(window->scanLine(y)) + rows.left();
                const auto* own =
                    reinterpret_cast<const QRgb*>(image.constScanLine(y - at.y())) + (rows.left() - at.x());
                const auto* ground =
                    reinterpret_cast<const QRgb*>(_ground.constScanLine(y - at.y())) + (rows.left() - at.x());
                for (int x = 0; x < rows.width(); ++x) out[x] = over(own[x], ground[x]);
            }
        }
    }
    // On X, its pixels go with the request that shows them (see the header).
    const bool sent = copied && _xPut && _xPut->put(place.handle->winId(), *window, place.pixels);
    store->endPaint();
    if (!copied) {
        // Painted by other means: it stays so while in this window and screen.
        remember(place.handle);
        return false;
    }
    if (!sent) store->flush(shown, place.handle);
    return true;
}

std::optional<QRegion> StraightPaint::uncovered(const QRegion& area) const {
    for (const QObject* child : _widget->children()) {
        if (child->isWidgetType() && static_cast<const QWidget*>(child)->isVisible()) return std::nullopt;
    }
    // Walked up in rectangles: the area's own shape is only looked at where
    // a widget comes near it.
    QRect clip = area.boundingRect();
    QPoint offset;
    const QWidget* widget = _widget;
    for (;;) {
        if (widget->graphicsEffect() != nullptr || widget->testAttribute(Qt::WA_NativeWindow) ||
            !widget->mask().isEmpty())
            return std::nullopt;
        if (widget->isWindow()) {
            clip &= widget->rect();
            return clip.isEmpty() ? QRegion() : area.translated(offset) & clip;
        }
        const QWidget* parent = widget->parentWidget();
        if (parent == nullptr) return std::nullopt;
        offset += widget->pos();
        clip.translate(widget->pos());
        // Widgets later among the parent's children lie over this one.
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(widget) + 1; i < siblings.size(); ++i) {
            if (!siblings[i]->isWidgetType()) continue;
            const auto* sibling = static_cast<const QWidget*>(siblings[i]);
            if (!sibling->isVisible() || sibling->isWindow() || !clip.intersects(sibling->geometry())) continue;
            if (area.translated(offset).intersects(sibling->geometry())) return std::nullopt;
        }
        clip &= parent->rect();
        if (clip.isEmpty()) return QRegion();
        widget = parent;
    }
}

}  // namespace korvelan
