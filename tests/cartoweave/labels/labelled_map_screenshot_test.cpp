// The command-line renderer drawing the application's base-map style over a
// made-up labelled district served on loopback, with glyph ranges rendered
// from DejaVu Sans: the picture is saved under the build folder's
// screenshots, and the place labels are probed for their text and halo.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "tests/cartoweave/labels/labelled_district.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/tool_process.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;

using District = t::LabelledDistrict;
constexpr double kLongitude = District::longitude;
constexpr double kLatitude = District::latitude;
constexpr double kZoom = District::zoom;
constexpr int kWidth = 800;
constexpr int kHeight = 500;

class LabelledMapScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(District::serve(server)); }

    // Runs the tool, serving its requests meanwhile; its exit code.
    static int run(const QStringList& arguments) { return t::runTool(QStringLiteral(KORVELAN_MAP_RENDER), arguments); }

    QImage render(const QString& name, double ratio) {
        const QString out = QStringLiteral(KORVELAN_SCREENSHOTS_DIR "/") + name;
        QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOTS_DIR));
        QFile::remove(out);
        const int code = run({"--style", QString::fromStdString(server.url("/style.json")), "--center",
                              QStringLiteral("%1,%2").arg(kLongitude).arg(kLatitude), "--zoom", QString::number(kZoom),
                              "--bearing", "0", "--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "--ratio",
                              QString::number(ratio), "--out", out});
        EXPECT_EQ(code, 0);
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    }

    t::LoopbackHttpServer server;
};

int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The smallest distance to the colour of the pixels within the logical box
// around (dx, dy) from the centre (`half` wide each way, half as high).
int nearest(const QImage& image, double ratio, double dx, double dy, double half, QRgb colour) {
    const int x0 = static_cast<int>((kWidth / 2.0 + dx - half) * ratio);
    const int x1 = static_cast<int>((kWidth / 2.0 + dx + half) * ratio);
    const int y0 = static_cast<int>((kHeight / 2.0 + dy - half / 2) * ratio);
    const int y1 = static_cast<int>((kHeight / 2.0 + dy + half / 2) * ratio);
    int best = 255;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            best = std::min(best, distance(image.pixel(x, y), colour));
        }
    }
    return best;
}

TEST_F(LabelledMapScreenshotTest, PlaceLabelsAreDrawnWithTheirTextOverTheirHalo) {
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage image =
            render(QStringLiteral("labelled_map_madrid_z14_x%1.png").arg(static_cast<int>(ratio)), ratio);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(static_cast<int>(kWidth * ratio), static_cast<int>(kHeight * ratio)));
        // "Madrid" in the city's colour, with white halo around it, on the
        // land where nothing else is drawn.
        EXPECT_LE(nearest(image, ratio, -200, -10, 40, qRgb(0x5c, 0x56, 0x4e)), 12);
        EXPECT_LE(nearest(image, ratio, -200, -10, 40, qRgb(0xff, 0xff, 0xff)), 8);
        // "Retiro" on the park, "Lago" on the lake: smaller texts whose thin
        // strokes mix with their halos at ratio 1.
        EXPECT_LE(nearest(image, ratio, 230, -135, 30, qRgb(0x7d, 0x77, 0x6e)), 24);
        EXPECT_LE(nearest(image, ratio, -230, -130, 25, qRgb(0x8a, 0xa2, 0xb5)), 48);
        // Far from every label the map shows no text colour.
        EXPECT_GT(nearest(image, ratio, -330, 200, 30, qRgb(0x5c, 0x56, 0x4e)), 60);
    }
}

}  // namespace
}  // namespace cartoweave
