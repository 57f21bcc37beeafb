#include "platform/mapview/device_grid.h"

#include <algorithm>
#include <cmath>

namespace korvelan {

std::optional<DeviceGrid> DeviceGrid::of(const QPainter& painter) {
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() > QTransform::TxScale) return std::nullopt;
    const qreal sx = toDevice.m11(), sy = toDevice.m22();
    if (!(sx > 0) || !std::isfinite(sx) || !qFuzzyCompare(sx, sy)) return std::nullopt;
    bool invertible = false;
    const QTransform toPainter = toDevice.inverted(&invertible);
    if (!invertible) return std::nullopt;
    DeviceGrid grid;
    grid._toDevice = toDevice;
    // The device transform is the world transform followed by the device's
    // own (its pixel ratio, a widget's offset in its window): undoing the
    // whole and redoing the world part leaves the device's own undone.
    grid._deviceWorld = toPainter * (painter.worldMatrixEnabled() ? painter.worldTransform() : QTransform());
    grid._scale = sx;
    return grid;
}

QPoint DeviceGrid::snap(const QPointF& position) const {
    // Far positions only ever lie off the device; keep them within int.
    constexpr double kFar = 1 << 30;
    const QPointF d = _toDevice.map(position);
    return {int(std::lround(std::clamp(d.x(), -kFar, kFar))), int(std::lround(std::clamp(d.y(), -kFar, kFar)))};
}

QRect DeviceGrid::snap(const QRectF& rect) const {
    const QPoint a = snap(rect.topLeft()), b = snap(rect.bottomRight());
    return QRect(a, QSize(b.x() - a.x(), b.y() - a.y()));
}

QRectF DeviceGrid::fromDevice(const QRect& device) const {
    const QTransform toPainter = _toDevice.inverted();
    return QRectF(toPainter.map(QPointF(device.topLeft())),
                  toPainter.map(QPointF(device.left() + device.width(), device.top() + device.height())));
}

void DeviceGrid::clip(QPainter& painter, const QRect& device) const {
    // Set in device pixels, so that no fraction of a pixel is cut; the clip
    // keeps to the device when the world transform comes back.
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(_deviceWorld);
    painter.setClipRect(device, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    painter.setWorldTransform(world);
}

DeviceGrid::Scope::Scope(QPainter& painter, const DeviceGrid& grid) : _painter(painter) {
    _painter.save();
    _painter.setWorldTransform(grid._deviceWorld);
    _painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    _painter.setRenderHint(QPainter::Antialiasing, false);
}

DeviceGrid::Scope::~Scope() { _painter.restore(); }

void DeviceGrid::Scope::copy(const QPoint& at, const QImage& image, const QRect& source) {
    // Equal target and source sizes: the raster engine copies or blends the
    // pixels one to one.
    _painter.drawImage(QRect(at, source.size()), image, source);
}

}  // namespace korvelan
