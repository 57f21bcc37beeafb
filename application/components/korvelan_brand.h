#pragma once
// KorvelanBrand: the product's mark and name in white, for the coloured
// headers of the client. The row is scaled down, never up, to fit its box,
// and aligned left. Screen readers read it as one image named "Korvelan".
#include <QImage>
#include <QWidget>

namespace korvelan {

class KorvelanBrand : public QWidget {
    Q_OBJECT
public:
    static inline const QString kWordmarkAsset = QStringLiteral(":/assets/branding/wordmark.png");
    static inline const QString kProductName = QStringLiteral("Korvelan");

    // The box, in logical pixels.
    KorvelanBrand(qreal width, qreal height, QWidget* parent = nullptr);

    qreal boxWidth() const { return _width; }
    qreal boxHeight() const { return _height; }

    // The row's parts at the box height h before any scaling: the mark
    // (the left 2.16 × 0.9h of the wordmark), the gap and the name.
    struct Geometry {
        QRectF markClip;     // the part of the wordmark that is shown
        QRectF wordmarkBox;  // where the whole wordmark is fitted
        QRectF name;         // the product name's box
        qreal rowWidth = 0;
        qreal rowHeight = 0;
        qreal scale = 1;  // applied to the row; never above 1
    };
    Geometry geometry() const;

    // The wordmark image from the resources, or a null image when missing.
    static const QImage& wordmark();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont nameFont() const;

    qreal _width;
    qreal _height;
};

}  // namespace korvelan
