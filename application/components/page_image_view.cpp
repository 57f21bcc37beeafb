/*
 * Paints one picture fitted to the widget, enlarged by _zoom and shifted by _offset from the
 * centre. The setters and input handlers only change that state and call update(). The paint then
 * derives the scaled copy from _image, which stays untouched. Wheel and keys go through setZoom,
 * while dragging changes _offset directly.
 */
#include "application/components/page_image_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "application/components/ui_theme.h"

namespace korvelan {

PageImageView::PageImageView(const QString& objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 200);
}

// The scaled copy is dropped too, since a new picture of the same size would otherwise pass
// paintEvent's size check and the old one would be drawn. A null image leaves just the background.
void PageImageView::setImage(QImage image) {
    _image = std::move(image);
    _scaled = QImage();
    _zoom = 1.0;
    _offset = QPointF();
    update();
}

void PageImageView::setZoom(double zoom) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == _zoom) return;
    _zoom = zoom;
    _scaled = QImage();
    clampOffset();
    update();
}

// A 1000x2000 image in a 500x500 widget is fitted to 250x500, and zoom 2 makes that 500x1000. Very
// thin pictures keep at least one pixel a side.
QSize PageImageView::scaledSize() const {
    if (_image.isNull()) return {};
    const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * _zoom;
    return fitted.toSize().expandedTo(QSize(1, 1));
}

// The picture may move only as far as it overhangs the widget.
void PageImageView::clampOffset() {
    // With a 500x1000 target in a 500x500 widget, x is held at 0 and y may run from -250 to 250.
    const QSize target = scaledSize();
    const double spareX = std::max(0.0, (target.width() - width()) / 2.0);
    const double spareY = std::max(0.0, (target.height() - height()) / 2.0);
    _offset.setX(std::clamp(_offset.x(), -spareX, spareX));
    _offset.setY(std::clamp(_offset.y(), -spareY, spareY));
}

void PageImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::kPageBackground);
    if (_image.isNull()) return;
    const QSize target = scaledSize();
    // Scaling once per size keeps repaints cheap; the page image is large.
    if (_scaled.size() != target) _scaled = _image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Resizing the widget changes the overhang without passing through setZoom, so the offset is
    // limited again here.
    clampOffset();
    const QPointF origin((width() - _scaled.width()) / 2.0 + _offset.x(),
                         (height() - _scaled.height()) / 2.0 + _offset.y());
    painter.drawImage(origin, _scaled);
}

void PageImageView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    setZoom(_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
    event->accept();
}

void PageImageView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Plus) setZoom(_zoom * 1.25);
    else if (event->key() == Qt::Key_Minus) setZoom(_zoom * 0.8);
    else QWidget::keyPressEvent(event);
}

void PageImageView::mousePressEvent(QMouseEvent* event) {
    _dragFrom = event->position();
    QWidget::mousePressEvent(event);
}

void PageImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // The start point moves along with each event, so only the step since the last one is added.
    _offset += event->position() - _dragFrom;
    _dragFrom = event->position();
    clampOffset();
    update();
}

}  // namespace korvelan
