#pragma once
// A document page or a picture fitted into the widget, zoomable with Ctrl and
// the wheel or the + and - keys from half size to five times, and movable by
// dragging once it is larger than the widget.
#include <QImage>
#include <QPointF>
#include <QWidget>

namespace korvelan {

class PageImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 5.0;

    explicit PageImageView(const QString& objectName, QWidget* parent = nullptr);
    // Shows `image` at zoom 1, centred.
    void setImage(QImage image);
    const QImage& image() const { return _image; }
    double zoom() const { return _zoom; }
    void setZoom(double zoom);
    QPointF offset() const { return _offset; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSize scaledSize() const;
    void clampOffset();

    QImage _image;
    QImage _scaled;
    double _zoom = 1.0;
    QPointF _offset;
    QPointF _dragFrom;
};

}  // namespace korvelan
