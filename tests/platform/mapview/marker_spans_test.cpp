// Marker images written straight into a frame must leave exactly the pixels
// that QPainter's own draw of the image leaves.
#include "platform/mapview/marker_spans.h"
#include "platform/mapview/marker_layer.h"
#include "tests/platform/mapview/map_test_support.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// A truck-like marker: soft shadow rings, a ringed badge, a pointer and a
// tag with text, with clear margins and gaps between the parts.
QImage truckImage(qreal ratio) {
    // The image is 158 × 112 logical units, held in device pixels: 316 × 224 at ratio 2. With the
    // ratio set on it, the drawing below uses logical coordinates at either scale.
    QImage image(QSize(int(158 * ratio), int(112 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage's pixels are undefined, so without this the margins and gaps between the parts
    // would not be clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Five nested discs, radius 26 down to 22, each at alpha 13: their paint adds up inwards, so
    // the shadow's edge steps through several low alphas.
    for (int i = 5; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 13));
        p.drawEllipse(QPointF(79, 57), 21 + i, 21 + i);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(79, 56), 21, 21);
    p.setBrush(QColor(0xFF202C3C));
    p.drawEllipse(QPointF(79, 56), 18, 18);
    p.drawPolygon(QPolygonF({QPointF(69, 81), QPointF(79, 93), QPointF(89, 81)}));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(44, 10, 70, 20), 6, 6);
    p.setPen(QColor(0xFF202C3C));
    p.drawText(QRectF(44, 10, 70, 20), Qt::AlignCenter, QStringLiteral("1234 BKT"));
    // A faint speck far from the rest, and a thin line with short gaps.
    p.setPen(QColor(255, 0, 0, 3));
    // Alpha 3 is nearly clear but not zero: spans that took this speck for a gap would miss paint
    // that the painter's draw blends.
    p.drawPoint(QPointF(150.5, 105.5));
    p.setPen(QPen(QColor(0, 128, 255, 200), 1, Qt::DashLine));
    p.drawLine(QPointF(2, 100.5), QPointF(140, 100.5));
    return image;
}

// The seed is fixed, so the same arguments give the same ground on each run and a failure can be
// repeated.
QImage noise(QSize size, QImage::Format format, bool translucent) {
    QImage image(size, format);
    QRandomGenerator rng(11);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int a = translucent ? int(rng.bounded(256)) : 255;
            // setPixel stores the value as given, so the colour has to be premultiplied first to
            // be valid in a premultiplied format; at alpha 255 that changes nothing.
            image.setPixel(x, y,
                           qPremultiply(qRgba(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256)), a)));
        }
    return image;
}

}  // namespace

// Each case draws the marker twice over the same ground, once with QPainter and once with the
// spans, and compares whole images, so a stray write outside the marker or the clip fails too.
TEST(MarkerSpans, DrawLikeThePainterWhereverTheImageLiesAndWhateverTheClip) {
    struct Case {
        const char* name;
        QPoint at;
        QRect clip;  // none: the whole target
    };
    // Positions and clips are in the target's pixels, whatever the marker's ratio. At ratio 1 the
    // dashed line's row 100, drawn at y 20, lands on row 120, the middle of the narrow band's rows
    // 119 to 121; at ratio 2 the same band cuts through the badge instead.
    const Case cases[] = {
        {"inside", {30, 20}, {}},
        {"over the left and top edges", {-70, -40}, {}},
        {"over the right and bottom edges", {300, 180}, {}},
        {"cut by a band", {30, 20}, QRect(0, 60, 400, 37)},
        {"a band through the gaps", {30, 20}, QRect(50, 119, 300, 3)},
        {"wholly outside", {500, 20}, {}},
    };
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage marker = truckImage(ratio);
        const MarkerSpans spans(marker);
        ASSERT_FALSE(spans.isEmpty());
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            for (const bool translucent : {false, true}) {
                // RGB32 has no alpha channel, so a translucent ground exists only for the
                // premultiplied format.
                if (format == QImage::Format_RGB32 && translucent) continue;
                const QImage under = noise(QSize(400, 260), format, translucent);
                for (const Case& c : cases) {
                    SCOPED_TRACE(::testing::Message() << c.name << " ratio " << ratio << " format " << int(format)
                                                      << (translucent ? " translucent" : ""));
                    QImage expected = under;
                    {
                        QPainter p(&expected);
                        if (!c.clip.isNull()) p.setClipRect(c.clip);
                        // Left at ratio 2, the marker would be drawn by the painter at half its
                        // pixel size; at ratio 1 each image pixel covers one target pixel, as the
                        // spans write them.
                        QImage plain = marker;
                        plain.setDevicePixelRatio(1);
                        p.drawImage(c.at, plain);
                    }
                    QImage drawn = under;
                    spans.draw(drawn, c.at, c.clip.isNull() ? drawn.rect() : c.clip);
                    EXPECT_TRUE(drawn == expected);
                }
            }
        }
    }
}

TEST(MarkerSpans, AClearImageHasNoSpans) {
    QImage clear(20, 10, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_TRUE(MarkerSpans(clear).isEmpty());
    // These pixels are never filled, so the empty answer has to come from the format and not from
    // what the image holds.
    EXPECT_TRUE(MarkerSpans(QImage(20, 10, QImage::Format_RGB888)).isEmpty());
}

TEST(MarkerSpans, TheLayerWritingIntoTheFrameLooksAsThePaintersDraw) {
    auto view = shownMadridView({640, 400});
    const MapCamera camera = view->camera();
    const LatLngBounds area = camera.visibleBounds();
    QList<Marker> markers;
    QRandomGenerator rng(5);
    // The factor runs from -0.05 to 1.05, so points fall up to 5% of the view beyond each edge.
    for (int i = 0; i < 30; ++i) {
        Marker m;
        // Some overlap, some straddle the view's edges.
        m.point = {area.south() + (rng.generateDouble() * 1.1 - 0.05) * (area.north() - area.south()),
                   area.west() + (rng.generateDouble() * 1.1 - 0.05) * (area.east() - area.west())};
        m.size = {142, 96};
        // The vertical part is about -0.604, which puts the point 29 below the box's centre (48 ×
        // 0.604), or 77 below its top.
        m.alignment = {0, 1 - 154.0 / 96};
        const QString plate = QStringLiteral("%1 BKT").arg(1000 + i);
        // The plate is captured by value because the content is painted after this turn of the
        // loop has ended.
        m.content = paintedContent(
            [plate](QPainter& p, const QRectF& box) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 30));
                p.drawEllipse(box.center(), 26, 26);
                p.setBrush(QColor(0xFF202C3C));
                p.drawEllipse(box.center(), 21, 21);
                p.setBrush(Qt::white);
                p.drawRoundedRect(QRectF(box.center().x() - 35, box.top() + 2, 70, 20), 6, 6);
                p.setPen(Qt::black);
                p.drawText(QRectF(box.center().x() - 35, box.top() + 2, 70, 20), Qt::AlignCenter, plate);
            },
            QMarginsF(8, 8, 8, 8));
        markers.append(m);
    }
    auto* layer = new MarkerLayer(markers);
    view->addLayer(layer);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage under =
            noise(QSize(int(640 * ratio), int(400 * ratio)), QImage::Format_ARGB32_Premultiplied, false);
        QImage direct = under;
        // Set before the copy below, so both frames scale the layer's logical coordinates alike.
        direct.setDevicePixelRatio(ratio);
        QImage painted = direct;
        {
            QPainter p(&direct);
            layer->paint(p, MapFrame{camera, ratio, false});
        }
        {
            // A clip path other than a rectangle keeps the painter's own
            // draw; this one holds the whole view.
            QPainter p(&painted);
            // The slanted sides stay well outside the 640 × 400 view, so the clip neither cuts nor
            // softens a pixel of it.
            QPainterPath all;
            all.addPolygon(QPolygonF({QPointF(-50, -50), QPointF(700, -50), QPointF(800, 200), QPointF(700, 450),
                                      QPointF(-50, 450), QPointF(-100, 200)}));
            p.setClipPath(all);
            layer->paint(p, MapFrame{camera, ratio, false});
        }
        EXPECT_TRUE(direct == painted);
        // And the frame shows the markers at all.
        EXPECT_FALSE(direct == under);
    }
}

TEST(MarkerSpans, TheWindowShowsTheMarkersAsAFrameImageDoes) {
    // The widget paints through its window's backing store, clipped to the
    // region being repainted.
    auto view = shownMadridView({320, 200});
    Marker m;
    m.point = view->camera().center();
    m.size = {60, 40};
    m.content = paintedContent(
        [](QPainter& p, const QRectF& box) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 60));
            // The ellipse reaches 4 beyond the box, within the 6 that the margins allow for paint
            // outside it.
            p.drawEllipse(box.adjusted(-4, -4, 4, 4));
            p.setBrush(QColor(0xFF202C3C));
            p.drawEllipse(box);
        },
        QMarginsF(6, 6, 6, 6));
    view->addLayer(new MarkerLayer({m}));
    // Both pictures go to RGB32 so that the comparison is of colours alone, whatever format the
    // grab comes in.
    const QImage frame = frameNow(*view, 1.0).convertToFormat(QImage::Format_RGB32);
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A grab is in device pixels and the frame was made at ratio 1, so the sizes agree only on a
    // screen of ratio 1.
    ASSERT_EQ(shown.size(), frame.size());
    EXPECT_TRUE(shown == frame);
}
