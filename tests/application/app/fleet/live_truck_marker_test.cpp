// The live truck marker: its parts placed from the box's height, probed in
// pixels at ratios 1 and 2, and the selected truck's card with its actions.
#include "application/app/fleet/live_truck_marker.h"
#include "application/components/map_colours.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/wrap_anywhere_label.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPainter>
#include <QTest>

namespace korvelan::fleet {
namespace {

// Compares each channel within the tolerance, because edges are smoothed. The pixel must also be
// nearly opaque: a fully transparent one reads as black and could otherwise pass for the dark ink.
bool near(QRgb pixel, const QColor& colour, int tolerance = 24) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance && qAlpha(pixel) > 200;
}

TEST(LiveTruckMarker, PartsArePlacedFromTheBoxHeight) {
    struct Case {
        QSizeF box;
        double cardMaxHeight;
        double cardBottomFromBoxBottom;
    };
    // The card's bottom lies 58 px above the centre, so a box 500 high gives 250 + 58 = 308 from
    // its bottom. That leaves 192 px above it, and 188 with the 4 px gap. A box 96 high still gets
    // 80 though the card's bottom is then above the box, and one 700 high stops at 260 of the 288
    // free.
    for (const Case c : {Case{{270, 500}, 188, 308}, Case{{142, 96}, 80, 106}, Case{{200, 700}, 260, 408}}) {
        const auto l = LiveTruckMarker::layout(c.box, QStringLiteral("1234 ABC"));
        const double centre = c.box.height() / 2;
        EXPECT_EQ(l.cardMaxHeight, c.cardMaxHeight) << c.box.height();
        // cardBottom is measured from the box's top, so it is turned round to compare with the
        // distance from the bottom.
        EXPECT_EQ(c.box.height() - l.cardBottom, c.cardBottomFromBoxBottom) << c.box.height();
        EXPECT_EQ(l.badge.center(), QPointF(c.box.width() / 2, centre));
        EXPECT_EQ(l.badge.width(), 42);
        EXPECT_EQ(l.tip, QRectF(c.box.width() / 2 - 10, centre + 17, 20, 12));
        // The pointer's tip lies 29 px below the centre: the anchor of the fleet page's boxes.
        EXPECT_EQ(l.tip.bottom(), centre + 29);
        // The tag is optional and is dereferenced next, so the test has to stop here when it is
        // absent.
        ASSERT_TRUE(l.plateTag);
        EXPECT_EQ(l.plateTag->bottom(), centre - 25);
        EXPECT_EQ(l.cardLeft, 4);
        EXPECT_EQ(l.cardRight, c.box.width() - 4);
    }
    // A plate of spaces only counts as no plate and gets no tag.
    EXPECT_FALSE(LiveTruckMarker::layout({142, 96}, QStringLiteral("   ")).plateTag);
}

TEST(LiveTruckMarker, PaintsBadgePointerAndTagAtRatiosOneAndTwo) {
    const QSizeF box(142, 96);
    for (const qreal ratio : {1.0, 2.0}) {
        for (const QString& plate : {QStringLiteral("1234 ABC"), QString()}) {
            // The image is sized in device pixels, 284 by 192 at ratio 2, while the ratio set on
            // it lets the painter work in the same logical coordinates both times.
            QImage image((box * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // A new image holds undefined pixels, and the checks for untouched places below need
            // an alpha of 0 to start from.
            image.fill(Qt::transparent);
            {
                // The painter lives in its own block so that it has finished before the pixels are
                // read.
                QPainter p(&image);
                LiveTruckMarker::paintTruck(p, QRectF(QPointF(0, 0), box), plate);
            }
            // pixel() takes device coordinates, so a logical point is scaled first: (5, 48)
            // becomes (10, 96) at ratio 2.
            const auto px = [&](QPointF logical) { return image.pixel((logical * ratio).toPoint()); };
            const auto l = LiveTruckMarker::layout(box, plate);
            const QPointF c = l.badge.center();
            const QString what = QStringLiteral("ratio %1, plate '%2'").arg(ratio).arg(plate);
            // Dark inside the badge, white on its rim, dark in the pointer's middle, white on its slanted edge.
            EXPECT_TRUE(near(px(c + QPointF(-15, 0)), theme::map::kTruckInk)) << what.toStdString();
            // The badge is 42 px wide, so this point lies 1.5 px inside its edge, on the rim,
            // while the one before lies 6 px inside.
            EXPECT_TRUE(near(px(c + QPointF(-19.5, 0)), theme::map::kOnTruck)) << what.toStdString();
            EXPECT_TRUE(near(px(QPointF(l.tip.center().x(), l.tip.top() + 4)), theme::map::kTruckInk))
                << what.toStdString();
            // Three pixels above its point the pointer has narrowed so far that the white edge
            // covers the place next to its axis.
            EXPECT_TRUE(near(px(QPointF(l.tip.center().x() - 1, l.tip.top() + 9)), theme::map::kOnTruck))
                << what.toStdString();
            // Nothing far outside the badge on its sides.
            EXPECT_EQ(qAlpha(px(QPointF(5, c.y()))), 0) << what.toStdString();
            if (plate.isEmpty()) {
                // With a plate this point would be inside the tag, whose bottom is 25 px above the
                // centre.
                EXPECT_EQ(qAlpha(px(QPointF(c.x(), c.y() - 30))), 0) << what.toStdString();
            } else {
                ASSERT_TRUE(l.plateTag);
                EXPECT_TRUE(
                    near(px(l.plateTag->topLeft() + QPointF(3, l.plateTag->height() / 2)), theme::map::kOnTruck))
                    << what.toStdString();
                // Dark plate text in the tag.
                int dark = 0;
                // Half-pixel steps reach each device pixel of the row at ratio 2. The wider
                // tolerance of 60 accepts the smoothed edges of thin letters.
                for (double x = l.plateTag->left(); x < l.plateTag->right(); x += 0.5)
                    dark += near(px(QPointF(x, l.plateTag->center().y())), theme::map::kTruckInk, 60);
                EXPECT_GT(dark, 4) << what.toStdString();
            }
        }
    }
}

// The callbacks hold references to the counters, so these must outlive the marker and any widget
// made from it. The status line is translated here, so the language has to be set before the call.
LiveTruckMarker selectedTruck(int& taps, int& closes, int& drivers, int& logs, int& zones) {
    LiveTruckMarker m;
    m.driverName = QStringLiteral("Ana Pérez");
    m.plate = QStringLiteral("1234 ABC");
    m.statusLine = tr("En atasco · ") + tr("≈ {0} km/h", {QStringLiteral("12")});
    m.signalLine = QStringLiteral("Última señal 10:12");
    m.selected = true;
    m.onTap = [&taps] { ++taps; };
    m.onClose = [&closes] { ++closes; };
    m.onDriver = [&drivers] { ++drivers; };
    m.onShiftLog = [&logs] { ++logs; };
    m.onZoneEvents = [&zones] { ++zones; };
    return m;
}

TEST(LiveTruckMarker, SelectedCardHoldsTheTruckAndItsThreeActions) {
    int taps = 0, closes = 0, drivers = 0, logs = 0, zones = 0;
    const QSizeF box(270, 500);
    const LiveTruckMarker data = selectedTruck(taps, closes, drivers, logs, zones);
    // The anchor is the pointer's tip as a share of half the box height: 29 / 250 = 0.116.
    const Marker marker = data.marker({40, -3}, box, {0, 0.116}, QStringLiteral("k"));
    ASSERT_TRUE(marker.makeWidget);
    // makeWidget() hands back a bare pointer without a parent here, so the test takes ownership of
    // it.
    std::unique_ptr<QWidget> widget(marker.makeWidget());
    auto* truck = qobject_cast<LiveTruckMarkerWidget*>(widget.get());
    ASSERT_TRUE(truck);
    // The widget is larger than the box by these margins, because the card can reach past the box.
    // A point of the box is found in the widget by adding the left and top margins, as the checks
    // below do.
    const QMarginsF margins = marker.widgetOverflow;
    widget->resize(box.grownBy(margins).toSize());
    // The buttons report themselves as visible only once the widget is shown.
    widget->show();

    // The card stands 308 px above the box's bottom, at most 188 px high, 4 px inside the box.
    const QRect card = truck->cardGeometry();
    // QRect::bottom() is the last row inside the rectangle, one less than the edge, hence the 1.
    EXPECT_EQ(card.bottom() + 1, qRound(margins.top() + 500 - 308));
    EXPECT_LE(card.height(), 188);
    EXPECT_GE(card.height(), 80);
    EXPECT_EQ(card.left(), qRound(margins.left() + 4));
    // 270 less 4 px on each side.
    EXPECT_EQ(card.width(), 262);

    // The card's dark face, seen through its scrolling area.
    const QImage shot = widget->grab().toImage();
    EXPECT_TRUE(near(shot.pixel(card.left() + 6, card.center().y()), theme::map::kTruckInk));
    EXPECT_TRUE(near(shot.pixel(card.right() - 6, card.bottom() - 4), theme::map::kTruckInk));

    // Buttons are looked up by object name, so renaming one in the widget breaks this lookup.
    const auto button = [&](const char* name) { return widget->findChild<QAbstractButton*>(QLatin1String(name)); };
    for (const char* name : {"closeButton", "driverButton", "shiftLogButton", "zoneEventsButton"}) {
        ASSERT_TRUE(button(name)) << name;
        EXPECT_TRUE(button(name)->isVisible()) << name;
        // Each button is clicked once and each counter must then be exactly 1, which also shows up
        // two actions wired the wrong way round to one handler.
        button(name)->click();
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(drivers, 1);
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(zones, 1);
    EXPECT_EQ(button("shiftLogButton")->toolTip(), tr("Ver registro"));
    EXPECT_EQ(button("zoneEventsButton")->toolTip(), tr("Llegadas / salidas GPS"));
    EXPECT_EQ(button("driverButton")->text(), tr("Ver perfil"));
    EXPECT_GE(button("driverButton")->width(), 72);
    EXPECT_EQ(button("shiftLogButton")->size(), QSize(36, 36));

    // A click on the badge taps the truck; one beside it goes to the map.
    const auto l = LiveTruckMarker::layout(box, data.plate);
    // The layout speaks in box coordinates and the mouse in widget coordinates, so the margins are
    // added.
    const QPoint badge = (l.badge.center() + QPointF(margins.left(), margins.top())).toPoint();
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, badge);
    EXPECT_EQ(taps, 1);
    // The badge reaches 21 px from its centre, so 60 px to the right is still within the box but
    // off the badge, and the count must not move.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, badge + QPoint(60, 0));
    EXPECT_EQ(taps, 1);
}

TEST(LiveTruckMarker, CardLinesFollowWhatIsGivenAndTrafficIsRedInEveryLanguage) {
    // No button is pressed in this test, so one counter can serve all five callbacks.
    int n = 0;
    const QString language = UiStrings::currentLanguage();
    for (const QString& code : UiStrings::languageCodes()) {
        // Set before the truck is built, so that its status line and the widget use the same
        // language.
        UiStrings::setCurrentLanguage(code);
        LiveTruckMarker data = selectedTruck(n, n, n, n, n);
        LiveTruckMarkerWidget widget(data, {270, 500}, LiveTruckMarkerWidget::overflowOf({270, 500}));
        const auto* status = widget.findChild<QWidget*>(QStringLiteral("statusLine"));
        ASSERT_TRUE(status);
        QImage image(status->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // render() is not const, while the lookup gave a const pointer. The line is drawn alone on
        // a transparent image, so other parts of the card cannot add red pixels.
        const_cast<QWidget*>(status)->render(&image);
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) red += near(image.pixel(x, y), theme::map::kInTrafficText, 40);
        EXPECT_GT(red, 5) << code.toStdString();
    }
    // The language is shared by the whole program, so the earlier one is put back before the
    // remaining checks and later tests.
    UiStrings::setCurrentLanguage(language);

    // Without presence and trailer: name, plate, status and signal lines.
    LiveTruckMarker plain = selectedTruck(n, n, n, n, n);
    plain.statusLine = QStringLiteral("≈ 80 km/h");
    LiveTruckMarkerWidget widget(plain, {270, 500}, {});
    EXPECT_EQ(widget.findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively).size() > 0, true);
    // Collects the card's lines through their accessible names, in the order findChildren()
    // returns them. Buttons are left out because they may carry such names too.
    const auto texts = [](const QWidget& w) {
        QStringList out;
        for (const QWidget* child : w.findChildren<QWidget*>())
            if (!child->accessibleName().isEmpty() && !qobject_cast<const QAbstractButton*>(child))
                out << child->accessibleName();
        return out;
    };
    EXPECT_EQ(texts(widget), (QStringList{QStringLiteral("Ana Pérez"), QStringLiteral("1234 ABC"),
                                          QStringLiteral("≈ 80 km/h"), QStringLiteral("Última señal 10:12")}));
    plain.presenceLine = QStringLiteral("En muelle · Norte");
    plain.trailerPlate = QStringLiteral("R-9");
    // The same widget is given new data. Its four lines become six with presence and trailer, and
    // an old line left behind would be counted as well.
    widget.setMarker(plain, {270, 500}, {});
    EXPECT_EQ(texts(widget).size(), 6);
    EXPECT_TRUE(texts(widget).contains(tr("Remolque · {0}", {QStringLiteral("R-9")})));
}

// A name or plate of any length from the service: the tag stays in the box
// and the card's lines hold no more than a line shows, cut with an ellipsis.
TEST(LiveTruckMarker, OutsideTextOfAnyLengthShowsAsALine) {
    int n = 0;
    // One wide Latin letter and one CJK character, so that the cut does not depend on narrow text
    // or on a single script.
    for (const QChar c : {QChar(u'W'), QChar(0x6F22)}) {
        const QString hostile(50'000, c);
        LiveTruckMarker data = selectedTruck(n, n, n, n, n);
        // The same long text goes into three fields, which is why exactly three lines are expected
        // at the end. The signal line keeps its short text.
        data.driverName = data.plate = data.statusLine = hostile;
        const QSizeF box(270, 500);
        const auto l = LiveTruckMarker::layout(box, hostile);
        ASSERT_TRUE(l.plateTag);
        EXPECT_GE(l.plateTag->left(), 0);
        EXPECT_LE(l.plateTag->right(), box.width());
        LiveTruckMarkerWidget widget(data, box, LiveTruckMarkerWidget::overflowOf(box));
        widget.resize(widget.sizeHint().expandedTo(QSize(290, 520)));
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        widget.render(&image);
        int lines = 0;
        for (const QWidget* child : widget.findChildren<QWidget*>()) {
            const QString name = child->accessibleName();
            if (!name.startsWith(c)) continue;
            ++lines;
            // The one character beyond the limit is room for the ellipsis.
            EXPECT_LE(name.size(), 2 * kOutsideLineCharacters + 1);
            EXPECT_TRUE(name.endsWith(QChar(0x2026)));
        }
        EXPECT_EQ(lines, 3);
    }
}

TEST(LiveTruckMarker, ATruckAtRestIsAPaintedImageWithATap) {
    int taps = 0;
    LiveTruckMarker data;
    data.plate = QStringLiteral("9 XYZ");
    data.onTap = [&taps] { ++taps; };
    // The anchor follows the same rule as for the large box: 29 / 48 is about 0.604.
    const Marker m = data.marker({40, -3}, {142, 96}, {0, 0.604});
    // Without the selected flag the marker carries painted content and no widget, so the tap has
    // to come through the marker's own onTap.
    EXPECT_FALSE(m.makeWidget);
    ASSERT_TRUE(m.content);
    EXPECT_EQ(m.tooltip, tr("Camión {0}", {QStringLiteral("9 XYZ")}));
    m.onTap();
    EXPECT_EQ(taps, 1);
    // The fleet read again makes the marker again: the same plate keeps its
    // painted content, so the map keeps its image and repaints nothing; another
    // plate is painted of its own.
    const Marker again = data.marker({40, -3}, {142, 96}, {0, 0.604});
    EXPECT_EQ(again.content, m.content);
    // Only the plate differs in this copy, so different content can be put down to the plate
    // alone.
    LiveTruckMarker other = data;
    other.plate = QStringLiteral("8 XYZ");
    EXPECT_NE(other.marker({40, -3}, {142, 96}, {0, 0.604}).content, m.content);
}

}  // namespace
}  // namespace korvelan::fleet
