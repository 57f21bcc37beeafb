/*
 * Paints the delivery indicator into an image and judges it by its pixels, since the number and
 * colour of its ticks show nowhere else in these tests. A table pairs each status with its label,
 * ticks and colour, and a column count tells one tick from two. A second test covers the tap
 * callback and the label in another language. The UI language is shared state, so each test sets
 * the one it needs first.
 */
#include "application/app/chat/message_delivery_indicator.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "application/i18n/ui_strings.h"

namespace korvelan {
namespace {

struct TickCase {
    const char* status;
    const char* label;
    int ticks;
    bool blue;
};

// How many columns of the painted indicator hold the given colour: two ticks
// cover clearly more columns than one.
int columnsIn(const QImage& image, const QColor& colour) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            // Half-transparent edge pixels are left out by the alpha limit. A tolerance of 40 per
            // channel cannot mix up the two colours used below: their red values are 22 and 135,
            // which is 113 apart, so no pixel counts as both.
            if (pixel.alpha() > 200 && qAbs(pixel.red() - colour.red()) < 40 &&
                qAbs(pixel.green() - colour.green()) < 40 && qAbs(pixel.blue() - colour.blue()) < 40) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST(MessageDeliveryIndicator, StatusChoosesLabelTicksAndColour) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // One-tick rows come first because they set singleWidth, which the two-tick rows are measured
    // against. An unknown status, an empty one and "READ" in capitals all fall back to "Enviado".
    const TickCase cases[] = {
        {"sent", "Enviado", 1, false}, {"", "Enviado", 1, false},  {"seen", "Enviado", 1, false},
        {"READ", "Enviado", 1, false}, {"read", "Leído", 2, true}, {"delivered", "Entregado", 2, false},
    };
    const QColor blue(0x16, 0x87, 0xD9);
    const QColor grey(0x87, 0x93, 0x9D);
    int singleWidth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        MessageDeliveryIndicator indicator(QString::fromUtf8(c.status), {});
        EXPECT_EQ(indicator.toolTip(), QString::fromUtf8(c.label));
        EXPECT_EQ(indicator.accessibleName(), QString::fromUtf8(c.label));
        EXPECT_EQ(indicator.size(), QSize(18, 18));
        // QImage leaves its pixels uninitialised, so the fill has to come before rendering;
        // leftover values could otherwise be counted as ticks.
        QImage image(indicator.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        indicator.render(&image);
        const int painted = columnsIn(image, c.blue ? blue : grey);
        EXPECT_EQ(columnsIn(image, c.blue ? grey : blue), 0);
        if (c.ticks == 1) singleWidth = painted;
        EXPECT_GT(painted, 0);
        if (c.ticks == 2 && singleWidth > 0) {
            EXPECT_GT(painted, singleWidth + 2);
        }
    }
}

TEST(MessageDeliveryIndicator, IsAButtonThatCallsItsTapAndSpeaksTheUiLanguage) {
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    int taps = 0;
    MessageDeliveryIndicator indicator(QStringLiteral("read"), [&] { ++taps; });
    EXPECT_EQ(indicator.toolTip(), QStringLiteral("Gelesen"));
    EXPECT_EQ(indicator.accessibleName(), QStringLiteral("Gelesen"));
    indicator.show();
    QTest::mouseClick(&indicator, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    MessageDeliveryIndicator noTap(QStringLiteral("sent"), {});
    noTap.click();  // no callback: nothing happens
    // Put back to Spanish, because the language outlives this test.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

}  // namespace
}  // namespace korvelan
