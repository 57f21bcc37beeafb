// Runs the map view demo over the labelled district's vector map in a real
// window on the X display: the screenshot, saved under the build folder's
// screenshots, shows the place labels' text over their halos, the roads and
// the water where the district puts them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <algorithm>
#include <cstdlib>

#include "tests/cartoweave/labels/labelled_district.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/tool_process.h"

namespace {

namespace t = cartoweave::testing;
using District = t::LabelledDistrict;

// The demo's window.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The platform the demo runs on, for the length of a test.
class ScopedPlatform {
public:
    explicit ScopedPlatform(const char* name) : _old(qgetenv("QT_QPA_PLATFORM")) { qputenv("QT_QPA_PLATFORM", name); }
    ~ScopedPlatform() { qputenv("QT_QPA_PLATFORM", _old); }
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    QByteArray _old;
};

class LabelledMapDemoTest : public ::testing::Test {
protected:
    // Runs the demo over the district's style, serving it meanwhile; its
    // exit code.
    int runDemo(const QString& screenshot, const QStringList& more = {}) {
        QFile::remove(screenshot);
        return t::runTool(QStringLiteral(MAPVIEW_DEMO),
                          QStringList{"--style", QString::fromStdString(server.url("/style.json")), "--center",
                                      QStringLiteral("%1,%2").arg(District::latitude).arg(District::longitude),
                                      "--zoom", QString::number(District::zoom), "--screenshot", screenshot} +
                              more,
                          90'000);
    }

    t::LoopbackHttpServer server;
};

int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The smallest distance to the colour of the pixels within the box around
// (dx, dy) from the window's centre (`half` wide each way, half as high).
int nearest(const QImage& image, District::Offset at, double half, QRgb colour) {
    const int x0 = static_cast<int>(kWidth / 2.0 + at.x - half);
    const int x1 = static_cast<int>(kWidth / 2.0 + at.x + half);
    const int y0 = static_cast<int>(kHeight / 2.0 + at.y - half / 2);
    const int y1 = static_cast<int>(kHeight / 2.0 + at.y + half / 2);
    int best = 255;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            best = std::min(best, distance(image.pixel(x, y), colour));
        }
    }
    return best;
}

TEST_F(LabelledMapDemoTest, ShowsTheLabelledMapOnTheDisplay) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(District::serve(server));
    QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOTS_DIR));
    const QString shot = QStringLiteral(KORVELAN_SCREENSHOTS_DIR "/mapview_demo_labelled_map.png");
    {
        const ScopedPlatform xcb("xcb");
        ASSERT_EQ(runDemo(shot), 0);
    }
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));

    // "Madrid" in the city's colour over its white halo, on bare land.
    EXPECT_LE(nearest(image, District::cityLabel, 40, qRgb(0x5c, 0x56, 0x4e)), 12);
    EXPECT_LE(nearest(image, District::cityLabel, 40, qRgb(0xff, 0xff, 0xff)), 8);
    // "Retiro" on the park, "Lago" on the lake: thin strokes mixed with
    // their halos.
    EXPECT_LE(nearest(image, District::suburbLabel, 30, qRgb(0x7d, 0x77, 0x6e)), 24);
    EXPECT_LE(nearest(image, District::lakeLabel, 25, qRgb(0x8a, 0xa2, 0xb5)), 48);
    // The lake's water, the motorway's and the primary road's fills, away
    // from every label.
    EXPECT_LE(nearest(image, District::lake, 6, qRgb(0xd3, 0xe0, 0xea)), 4);
    EXPECT_LE(nearest(image, {-450, District::motorwayY}, 6, qRgb(0xfd, 0xe8, 0xc8)), 8);
    EXPECT_LE(nearest(image, {District::primaryX, 300}, 6, qRgb(0xff, 0xf4, 0xde)), 8);
    // Far from every label the map shows no text colour.
    EXPECT_GT(nearest(image, {-330, 200}, 30, qRgb(0x5c, 0x56, 0x4e)), 60);
}

TEST_F(LabelledMapDemoTest, FailsWithoutAScreenshotWhenTheMapIsNotDrawn) {
    // Needs no display: the demo never gets as far as a picture.
    const ScopedPlatform offscreen("offscreen");
    const QString shot = QDir::temp().filePath(QStringLiteral("mapview_demo_not_drawn.png"));
    // A style that is not there, and one that never comes within the limit.
    server.route("/style.json", [](const auto&) {
        t::LoopbackHttpServer::Reply missing;
        missing.status = 404;
        return missing;
    });
    EXPECT_EQ(runDemo(shot), 1);
    EXPECT_FALSE(QFile::exists(shot));
    server.route("/style.json", [](const auto&) {
        t::LoopbackHttpServer::Reply stalled;
        stalled.stall = true;
        return stalled;
    });
    EXPECT_EQ(runDemo(shot, {"--timeout", "1"}), 1);
    EXPECT_FALSE(QFile::exists(shot));
}

}  // namespace
