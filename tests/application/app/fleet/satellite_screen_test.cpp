// The satellite view in a real window over the development service's imagery
// stand-ins: Spain's WMS service answers with the exact GetMap address, its
// imagery stops at the border, and the screenshots of the view with its
// credits and of the sources dialog are saved.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Xlib's macros clash with Qt's names: after every Qt header.
#include "tests/support/x11_display.h"

namespace {

using korvelan::testing::PrivateXServer;

TEST(SatelliteScreen, SpanishImageryStopsAtTheBorderAndTheSourcesAreShown) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    PrivateXServer x;
    ASSERT_TRUE(x.start(QSize(1600, 900), 24, false)) << x.error().toStdString();
    const QString out = QStringLiteral(KORVELAN_SCREENSHOT_DIR "/satellite");
    QDir(out).removeRecursively();

    QProcess scene;
    scene.setProcessEnvironment(x.environment());
    scene.setProcessChannelMode(QProcess::ForwardedChannels);
    scene.start(QStringLiteral(SATELLITE_SCENE), {out});
    ASSERT_TRUE(scene.waitForFinished(120000));
    ASSERT_EQ(scene.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(scene.exitCode(), 0);

    QFile factsFile(out + QStringLiteral("/facts.json"));
    ASSERT_TRUE(factsFile.open(QIODevice::ReadOnly));
    const QJsonObject facts = QJsonDocument::fromJson(factsFile.readAll()).object();
    EXPECT_TRUE(facts[QStringLiteral("settled")].toBool());
    EXPECT_EQ(facts[QStringLiteral("national")].toString(), QStringLiteral("aerial-es"));
    EXPECT_GT(facts[QStringLiteral("loaded")].toInt(), 10);
    EXPECT_EQ(facts[QStringLiteral("failed")].toInt(), 0);
    const QJsonArray wms = facts[QStringLiteral("wmsRequests")].toArray();
    ASSERT_FALSE(wms.isEmpty());
    for (const auto& target : wms) {
        EXPECT_TRUE(target.toString().startsWith(
            QStringLiteral("/api/maps/imagery/es/wms-inspire/pnoa-ma?&service=WMS&request=GetMap"
                           "&layers=OI.OrthoimageCoverage&styles=&format=image%2Fpng&srs=EPSG%3A3857"
                           "&version=1.1.1&transparent=TRUE&width=256&height=256&bbox=")))
            << target.toString().toStdString();
    }

    // The stand-ins paint sharp field edges for national imagery and none
    // for the mosaic: Spain's side has the light edge colour, Portugal's not.
    const QImage shot(out + QStringLiteral("/satellite.png"));
    ASSERT_FALSE(shot.isNull());
    const auto edges = [&](double cx, double cy) {
        int count = 0;
        for (int dy = -60; dy <= 60; ++dy)
            for (int dx = -60; dx <= 60; ++dx)
                count += shot.pixel(int(cx) + dx, int(cy) + dy) == qRgb(0xC9, 0xC3, 0xB6);
        return count;
    };
    EXPECT_GT(edges(facts[QStringLiteral("spainX")].toDouble(), facts[QStringLiteral("spainY")].toDouble()), 100);
    EXPECT_EQ(edges(facts[QStringLiteral("portugalX")].toDouble(), facts[QStringLiteral("portugalY")].toDouble()), 0);
    EXPECT_FALSE(QImage(out + QStringLiteral("/sources_dialog.png")).isNull());
}

}  // namespace
