/*
 * Supplies the interface fonts, the scroll bar style and a soft shadow for rounded rectangles.
 * paintSoftShadow() reduces the wanted rectangle to the smallest face with the same corners, gets
 * a blurred pixmap of it from shadowPixmap(), and stretches the middle bands to the real size. The
 * pixmaps are kept in Qt's global pixmap cache, which is meant for use from the GUI thread.
 */
#include "application/app/components/ui_theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <algorithm>
#include <cmath>
#include <vector>

namespace korvelan::theme {

QStringList fontFamilies() { return {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")}; }

QFont font(qreal pixelSize, QFont::Weight weight) {
    QFont f;
    f.setFamilies(fontFamilies());
    // Qt takes only pixel sizes above zero, so a size such as 0.3, which rounds to 0, becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

QString scrollBarStyleSheet() {
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px 2px 1px; }"
        "QScrollBar::handle:vertical { background: #C3CBD8; border-radius: 4px; min-height: 32px; }"
        "QScrollBar::handle:vertical:hover { background: #A3AEBF; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px 1px 2px; }"
        "QScrollBar::handle:horizontal { background: #C3CBD8; border-radius: 4px; min-width: 32px; }"
        "QScrollBar::handle:horizontal:hover { background: #A3AEBF; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

namespace {

// One pass of a running-sum box blur along rows (or columns) of an 8-bit plane.
void boxBlurPass(std::vector<uchar>& plane, int width, int height, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int step = horizontal ? 1 : width;
    const int window = 2 * radius + 1;
    // The pass writes back into the plane, so it reads from a copy of the line; otherwise the
    // running sum would take in pixels already blurred.
    std::vector<uchar> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        uchar* base = plane.data() + (horizontal ? static_cast<std::ptrdiff_t>(l) * width : l);
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = base[i * step];
        // Pixels outside the plane count as transparent, which lets the blur fade out at the
        // edges.
        auto at = [&](int i) -> int { return (i < 0 || i >= length) ? 0 : line[static_cast<std::size_t>(i)]; };
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += at(i);
        for (int i = 0; i < length; ++i) {
            // Half the window is added so that the division rounds to nearest. With radius 1, one
            // pixel of 255 among zeros gives (255 + 1) / 3 = 85 at itself and at each neighbour.
            base[i * step] = static_cast<uchar>((sum + window / 2) / window);
            // Moves the window on by one pixel: the one entering on the right is added and the one
            // leaving on the left is taken off, so the cost does not grow with the radius.
            sum += at(i + radius + 1) - at(i - radius);
        }
    }
}

QPixmap shadowPixmap(QSizeF size, qreal cornerRadius, const QColor& color, qreal blur, qreal dpr) {
    // Everything that shapes the pixmap is part of the key. A new parameter must be added here
    // too, or shadows that differ would share one entry.
    const QString key = QStringLiteral("korvelan-shadow:%1x%2:%3:%4:%5:%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cornerRadius)
                            .arg(color.rgba())
                            .arg(blur)
                            .arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    const qreal margin = shadowReach(blur);
    const int w = static_cast<int>(std::ceil((size.width() + 2 * margin) * dpr));
    const int h = static_cast<int>(std::ceil((size.height() + 2 * margin) * dpr));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(margin, margin), size), cornerRadius, cornerRadius);
        p.fillPath(shape, Qt::black);
    }
    // Three box passes approximate a Gaussian of deviation blur / 2.
    const qreal sigma = blur / 2 * dpr;
    // Three boxes of width n have a variance of (n² - 1) / 4, so n = sqrt(4 * sigma² + 1) and the
    // radius is (n - 1) / 2. For blur 12 at ratio 1, sigma is 6, n about 12.04 and the radius
    // 5.52, rounded to 6.
    const int radius = std::max(0, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<uchar> plane(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Copied line by line because QImage may pad its scan lines, while the plane is packed
    // tightly.
    for (int y = 0; y < h; ++y) std::copy_n(mask.constScanLine(y), w, plane.data() + static_cast<std::ptrdiff_t>(y) * w);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(plane, w, h, radius, true);
        boxBlurPass(plane, w, h, radius, false);
    }
    for (int y = 0; y < h; ++y) std::copy_n(plane.data() + static_cast<std::ptrdiff_t>(y) * w, w, mask.scanLine(y));

    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    shadow.setAlphaChannel(mask);
    shadow.setDevicePixelRatio(dpr);
    QPixmap result = QPixmap::fromImage(shadow);
    QPixmapCache::insert(key, result);
    return result;
}

}  // namespace

void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blur) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal margin = shadowReach(blur);
    // A radius above half the shorter side would make the corners overlap.
    const qreal radius = std::clamp<qreal>(cornerRadius, 0, std::min(rect.width(), rect.height()) / 2);
    // Along a straight edge the shadow does not change, so one small
    // shadow, cut in nine and stretched in the middle, serves every size
    // (and keeps the cache small). `inner` is how far in from the face's
    // edge a corner still shapes the shadow.
    const qreal inner = radius + margin;
    const qreal slice = 4;
    // With radius 16 and blur 24, margin is 36 and inner 52, so the face is at most 108 on a side.
    // A 300 × 60 rectangle then uses a face of 108 × 60, shortened only in width.
    const QSizeF face(std::min(rect.width(), 2 * inner + slice), std::min(rect.height(), 2 * inner + slice));
    const QPixmap pixmap = shadowPixmap(face, radius, color, blur, dpr);
    const QRectF target = rect.adjusted(-margin, -margin, margin, margin);
    if (face == rect.size()) {
        painter.drawPixmap(target.topLeft(), pixmap);
        return;
    }
    // Cuts in logical pixels of the small shadow and of the target; the
    // middle band is stretched only along the axis that was shortened.
    const qreal border = margin + inner;
    const qreal sourceW = face.width() + 2 * margin;
    const qreal sourceH = face.height() + 2 * margin;
    const bool cutX = face.width() < rect.width();
    const bool cutY = face.height() < rect.height();
    // In that example border is 88 and the source 180 wide, so the cuts are 0, 88, 92 and 180: the
    // 4-pixel middle fills 196 pixels of a 372-pixel target. An axis that was not shortened puts
    // its whole length in the first band and leaves the other two empty.
    const qreal sx[4] = {0, cutX ? border : sourceW, cutX ? sourceW - border : sourceW, sourceW};
    const qreal sy[4] = {0, cutY ? border : sourceH, cutY ? sourceH - border : sourceH, sourceH};
    const qreal tx[4] = {target.left(), cutX ? target.left() + border : target.right(),
                         cutX ? target.right() - border : target.right(), target.right()};
    const qreal ty[4] = {target.top(), cutY ? target.top() + border : target.bottom(),
                         cutY ? target.bottom() - border : target.bottom(), target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(tx[col], ty[row]), QPointF(tx[col + 1], ty[row + 1]));
            // The source rectangle is in the pixmap's own pixels, hence the device ratio; the
            // target stays in logical ones.
            const QRectF from(QPointF(sx[col] * dpr, sy[row] * dpr), QPointF(sx[col + 1] * dpr, sy[row + 1] * dpr));
            if (to.isEmpty() || from.isEmpty()) continue;
            painter.drawPixmap(to, pixmap, from);
        }
    }
}

}  // namespace korvelan::theme
