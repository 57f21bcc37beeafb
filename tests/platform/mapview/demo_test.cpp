// Runs the map view demo in a real window on the X display and checks its
// screenshot.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>

TEST(MapViewDemo, ShowsTilesAndOverlaysOnTheDisplay) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    const QString shot = QStringLiteral(MAPVIEW_DEMO_SCREENSHOT);
    QFile::remove(shot);
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::ForwardedChannels);
    demo.start(QStringLiteral(MAPVIEW_DEMO), {QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(demo.waitForFinished(90000));
    ASSERT_EQ(demo.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(demo.exitCode(), 0);

    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1280, 720));
    // Not blank: tiles, lines and markers give many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 200);
}
