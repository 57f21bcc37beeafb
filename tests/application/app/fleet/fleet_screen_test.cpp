// The fleet map in a real window on a private X display: a truck shown
// between its two fixes in frames 500 ms apart, and a screenshot of the
// whole fleet with its trails, waits and one truck's card.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineF>
#include <QProcess>
#include <QSet>
#include <optional>

// Xlib's macros clash with Qt's names: after every Qt header.
#include "tests/support/x11_display.h"

namespace {

using korvelan::testing::PrivateXServer;

bool ink(QRgb p) {
    // The badge's dark face.
    return std::abs(qRed(p) - 0x20) <= 14 && std::abs(qGreen(p) - 0x2C) <= 14 && std::abs(qBlue(p) - 0x3C) <= 14;
}

// Where along the line from one fix to the other the badge stands: the mean
// of the dark pixels on that line, 29 px above it (the pointer's tip is the
// truck's position), as a fraction of the line; none when there are none.
std::optional<double> badgeAlong(const QImage& image, const QLineF& fixes) {
    const QLineF line = fixes.translated(0, -29);
    double sum = 0;
    int count = 0;
    const int steps = int(line.length() * 2);
    for (int i = -60; i <= steps + 60; ++i) {
        const double f = double(i) / steps;
        const QPoint p = line.pointAt(f).toPoint();
        if (!image.rect().contains(p) || !ink(image.pixel(p))) continue;
        sum += f;
        ++count;
    }
    if (count < 10) return std::nullopt;
    return sum / count;
}

TEST(FleetMapScreen, ATruckGlidesBetweenItsFixesAndTheFleetIsShown) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    PrivateXServer x;
    ASSERT_TRUE(x.start(QSize(1600, 900), 24, false)) << x.error().toStdString();
    const QString out = QStringLiteral(KORVELAN_SCREENSHOT_DIR "/fleet_map");
    QDir(out).removeRecursively();

    QProcess scene;
    scene.setProcessEnvironment(x.environment());
    scene.setProcessChannelMode(QProcess::ForwardedChannels);
    scene.start(QStringLiteral(FLEET_MAP_SCENE), {out});
    ASSERT_TRUE(scene.waitForFinished(120000));
    ASSERT_EQ(scene.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(scene.exitCode(), 0);

    QFile factsFile(out + QStringLiteral("/facts.json"));
    ASSERT_TRUE(factsFile.open(QIODevice::ReadOnly));
    const QJsonObject facts = QJsonDocument::fromJson(factsFile.readAll()).object();
    EXPECT_TRUE(facts[QStringLiteral("moving")].toBool());
    EXPECT_TRUE(facts[QStringLiteral("settled")].toBool());
    const QLineF fixes(facts[QStringLiteral("fromX")].toDouble(), facts[QStringLiteral("fromY")].toDouble(),
                       facts[QStringLiteral("toX")].toDouble(), facts[QStringLiteral("toY")].toDouble());
    ASSERT_GT(fixes.length(), 150);  // 400 m at zoom 16

    std::vector<double> along;
    for (const char* name : {"frame_0.png", "frame_500.png", "frame_1000.png"}) {
        const QImage frame(out + QLatin1Char('/') + QLatin1String(name));
        ASSERT_FALSE(frame.isNull()) << name;
        const auto f = badgeAlong(frame, fixes);
        ASSERT_TRUE(f) << "no truck on the way in " << name;
        along.push_back(*f);
    }
    // At rest on the old fix, then between the fixes, further on each frame.
    EXPECT_NEAR(along[0], 0, 0.04);
    const double fivePixels = 5 / fixes.length();
    EXPECT_GT(along[1], along[0] + fivePixels);
    EXPECT_GT(along[2], along[1] + fivePixels);
    EXPECT_LT(along[2], 1 - fivePixels);

    const QImage fleet(out + QStringLiteral("/fleet.png"));
    ASSERT_FALSE(fleet.isNull());
    EXPECT_EQ(fleet.size(), QSize(1280, 720));
    // Trails in the five truck colours and in red and amber.
    QSet<QRgb> colours;
    for (int y = 0; y < fleet.height(); ++y)
        for (int x = 0; x < fleet.width(); ++x) colours.insert(fleet.pixel(x, y) & 0xFFFFFF);
    for (const QRgb wanted : {0x2E9CF8u, 0x168A45u, 0x7C3AEDu, 0x008F99u, 0xB32BA8u, 0xE53935u, 0xFFB300u}) {
        bool found = false;
        for (const QRgb c : colours) {
            if (std::abs(qRed(c) - qRed(wanted)) <= 30 && std::abs(qGreen(c) - qGreen(wanted)) <= 30 &&
                std::abs(qBlue(c) - qBlue(wanted)) <= 30) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << std::hex << wanted;
    }
}

}  // namespace
