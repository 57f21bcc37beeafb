// Finding the parts of a layer image that hold paint, so that a frame blends
// only those.
#include "platform/mapview/painted_parts.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <vector>

using namespace korvelan;

namespace {

// The fill is needed because a QImage built from a size starts with uninitialised pixels, and
// leftover values would count as paint.
QImage clear(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Every painted pixel lies in a part, parts do not overlap and stay inside.
void expectCovers(const QImage& image, const QList<QRect>& parts) {
    QRegion covered;
    for (const QRect& part : parts) {
        EXPECT_TRUE(image.rect().contains(part)) << part.x() << "," << part.y();
        EXPECT_FALSE(covered.intersects(part)) << part.x() << "," << part.y();
        // Added after the overlap check, so that a part is compared with the earlier ones and not
        // with itself.
        covered += part;
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0) {
                // A faint pixel still reads as non-zero here through its alpha. ASSERT leaves the
                // helper at the first uncovered pixel, so one missing block does not report every
                // pixel in it.
                ASSERT_TRUE(covered.contains(QPoint(x, y))) << x << "," << y;
            }
}

}  // namespace

TEST(PaintedParts, KeepsTheBlocksThatHoldPaintJoinedIntoRectangles) {
    struct Case {
        const char* name;
        std::vector<QPoint> painted;  // single pixels, in a 100 × 50 image of 16 × 8 blocks
        QList<QRect> parts;
        QRgb colour = qRgba(255, 0, 0, 255);
    };
    // Pixel (20, 9) falls in column 20 / 16 = 1 and row 9 / 8 = 1, hence the block at (16, 8).
    // Neighbouring blocks on a row join first; rows join only when their runs match, so a
    // one-block run above a two-block run stays as two parts.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{20, 9}}, {QRect(16, 8, 16, 8)}},
        {"last pixel of a block and first of the next", {{15, 7}, {16, 7}}, {QRect(0, 0, 32, 8)}},
        {"the same run on two rows of blocks", {{0, 7}, {16, 8}, {16, 7}, {0, 8}}, {QRect(0, 0, 32, 16)}},
        {"runs apart on one row", {{1, 1}, {40, 1}}, {QRect(0, 0, 16, 8), QRect(32, 0, 16, 8)}},
        {"different runs on consecutive rows", {{1, 1}, {1, 9}, {17, 9}}, {QRect(0, 0, 16, 8), QRect(0, 8, 32, 8)}},
        // The last column and row are cut to the image.
        {"bottom right corner", {{99, 49}}, {QRect(96, 48, 4, 2)}},
        {"a faint pixel counts", {{50, 20}}, {QRect(48, 16, 16, 8)}, qRgba(0, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = clear(100, 50);
        for (const QPoint& p : c.painted) image.setPixel(p, c.colour);
        const QList<QRect> parts = paintedParts(image, QSize(16, 8));
        // List equality also fixes the order of the parts: top to bottom, then left to right.
        EXPECT_EQ(parts, c.parts);
        expectCovers(image, parts);
    }
}

TEST(PaintedParts, CoverADrawnLineAndLeaveTheRestOut) {
    QImage image = clear(600, 400);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 255, 200), 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(30.5, 370.25), QPointF(570.75, 20.5));
    }
    const QList<QRect> parts = paintedParts(image, QSize(32, 16));
    expectCovers(image, parts);
    qint64 area = 0;
    for (const QRect& part : parts) area += qint64(part.width()) * part.height();
    // The limit is 60,000 pixels. One rectangle around the whole line would take roughly 540 × 350
    // = 189,000, so the parts have to follow the diagonal.
    EXPECT_LT(area, 600 * 400 / 4);
}

TEST(PaintedParts, OtherFormatsAreTakenWhole) {
    QImage opaque(10, 10, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    EXPECT_EQ(paintedParts(opaque, QSize(4, 4)), QList<QRect>{opaque.rect()});
    // A null image gives an empty list, not a list with one empty rectangle.
    EXPECT_TRUE(paintedParts(QImage(), QSize(4, 4)).isEmpty());
}
