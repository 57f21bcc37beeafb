/*
 * Paints a one-line brand: the left part of a wordmark image, tinted to one colour, followed by
 * the product name as text. The constructor fixes the widget's size, and each paint derives the
 * whole layout from that width and height, shrinking the row when it is too wide. The image and
 * its tinted copy are loaded once and shared by all instances. An image that fails to load leaves
 * its space empty, and the name is still drawn.
 */
#include "application/components/korvelan_brand.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

constexpr qreal kWordmarkAspect = 5.51;
constexpr qreal kMarkShare = 2.16;
constexpr qreal kImageShare = 0.9;
constexpr qreal kGapShare = 0.25;
constexpr qreal kNameShare = 0.82;
constexpr qreal kLetterSpacing = 0.15;

// The wordmark as a white silhouette of the asset.
const QImage& whiteWordmark() {
    static const QImage white = [] {
        QImage image = KorvelanBrand::wordmark().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return image;
        QPainter tint(&image);
        // SourceIn keeps the alpha already in the image and replaces only its colour, so the fill
        // takes the shape of the artwork instead of covering the rectangle.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), theme::kOnAccent);
        return image;
    }();
    return white;
}

// Screen readers meet the brand as one image.
QAccessibleInterface* brandAccessible(const QString& key, QObject* object) {
    // Qt asks with the class names up an object's hierarchy; nullptr leaves other classes to their
    // own factories.
    if (key != QLatin1String(KorvelanBrand::staticMetaObject.className())) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? new QAccessibleWidget(widget, QAccessible::Graphic) : nullptr;
}

}  // namespace

KorvelanBrand::KorvelanBrand(qreal width, qreal height, QWidget* parent)
    : QWidget(parent), _width(std::max<qreal>(0, width)), _height(std::max<qreal>(0, height)) {
    setFixedSize(static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(_height)));
    // The factory serves every instance, so the static initialiser installs it with the first
    // widget only.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(brandAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setAccessibleName(kProductName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

const QImage& KorvelanBrand::wordmark() {
    static const QImage image(kWordmarkAsset);
    return image;
}

QSize KorvelanBrand::sizeHint() const {
    return {static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(_height))};
}

QFont KorvelanBrand::nameFont() const {
    QFont font = theme::font(kNameShare * _height, QFont::Normal);
    // Absolute spacing is in pixels and does not grow with the font size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    return font;
}

KorvelanBrand::Geometry KorvelanBrand::geometry() const {
    Geometry g;
    const qreal h = _height;
    const qreal imageHeight = kImageShare * h;
    // The asset is fitted (contained) into its box and aligned left.
    QSizeF fitted(kWordmarkAspect * imageHeight, imageHeight);
    const QImage& image = wordmark();
    if (!image.isNull()) {
        // An asset of 600 by 100 in a box of 99.18 by 18 becomes 99.18 by 16.53, and the box below
        // centres it 0.735 down.
        fitted = QSizeF(image.size()).scaled(fitted, Qt::KeepAspectRatio);
    }
    g.markClip = QRectF(0, 0, kMarkShare * imageHeight, imageHeight);
    g.wordmarkBox = QRectF(QPointF(0, (imageHeight - fitted.height()) / 2), fitted);
    const QFontMetricsF metrics(nameFont());
    const qreal nameWidth = metrics.horizontalAdvance(kProductName);
    const qreal nameHeight = kNameShare * h;  // line height 1.0
    const qreal nameLeft = g.markClip.width() + kGapShare * h;
    g.rowWidth = nameLeft + nameWidth;
    g.rowHeight = std::max(imageHeight, nameHeight);
    g.markClip.moveTop((g.rowHeight - imageHeight) / 2);
    g.wordmarkBox.translate(0, g.markClip.top());
    g.name = QRectF(nameLeft, (g.rowHeight - nameHeight) / 2, nameWidth, nameHeight);
    if (g.rowWidth > 0 && g.rowHeight > 0) {
        // Never enlarges. A row 120 wide in a widget 60 wide and 20 high gives min(1, 0.5, 20 /
        // 18) = 0.5.
        g.scale = std::min({1.0, _width / g.rowWidth, _height / g.rowHeight});
    }
    return g;
}

void KorvelanBrand::paintEvent(QPaintEvent*) {
    if (_height <= 0 || _width <= 0) return;
    const Geometry g = geometry();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Aligned left, centred in the box's height.
    painter.translate(0, (_height - g.rowHeight * g.scale) / 2);
    // Scaling follows the translation, so the centring offset stays in widget units.
    painter.scale(g.scale, g.scale);

    const QImage& mark = whiteWordmark();
    if (!mark.isNull()) {
        painter.save();
        // The whole wordmark is drawn, but only its left 2.16 image heights show.
        painter.setClipRect(g.markClip);
        painter.drawImage(g.wordmarkBox, mark);
        painter.restore();
    }
    painter.setFont(nameFont());
    painter.setPen(theme::kOnAccent);
    // Line height 1.0: the name's box is as high as its font size; the
    // glyphs sit on a baseline placed as the font's ascent share of it.
    const QFontMetricsF metrics(painter.font());
    // With ascent 12 and descent 4, a box 16 high puts the baseline 12 below its top.
    const qreal baseline = g.name.top() + g.name.height() * metrics.ascent() / (metrics.ascent() + metrics.descent());
    painter.drawText(QPointF(g.name.left(), baseline), kProductName);
}

}  // namespace korvelan
