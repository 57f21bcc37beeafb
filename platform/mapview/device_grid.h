#pragma once
// Copying images that were made at the size they take on the device. Drawn
// through the painter's own scaling (a pixel ratio of 2, a capture's ratio),
// such an image is filtered again, pixel by pixel, on every frame; placed on
// the device pixel grid it is a plain copy.
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <optional>

namespace korvelan {

class DeviceGrid {
public:
    // The grid of the painter's current mapping, or none when that mapping
    // turns, shears, mirrors or scales the two axes differently.
    static std::optional<DeviceGrid> of(const QPainter& painter);

    // Device pixels per unit of the painter.
    qreal scale() const { return _scale; }
    // A position of the painter to the nearest device pixel corner.
    QPoint snap(const QPointF& position) const;
    // A rectangle of the painter to the device pixels between its snapped corners.
    QRect snap(const QRectF& rect) const;
    // A device rectangle in the painter's units.
    QRectF fromDevice(const QRect& device) const;
    // Narrows the painter's clip to a rectangle of device pixels.
    void clip(QPainter& painter, const QRect& device) const;

    // While a scope lives, its painter draws in device pixels, with image
    // smoothing and antialiasing off; the painter's state comes back after.
    class Scope {
    public:
        Scope(QPainter& painter, const DeviceGrid& grid);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // Copies `source` of `image` (its own pixel ratio ignored) with its
        // top-left corner on the device pixel `at`.
        void copy(const QPoint& at, const QImage& image, const QRect& source);
        void copy(const QPoint& at, const QImage& image) { copy(at, image, image.rect()); }

    private:
        QPainter& _painter;
    };

private:
    DeviceGrid() = default;
    QTransform _toDevice;
    // The world transform under which the painter draws in device pixels.
    QTransform _deviceWorld;
    qreal _scale = 1;
};

}  // namespace korvelan
