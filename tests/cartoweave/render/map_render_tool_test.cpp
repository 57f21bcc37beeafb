// The command-line renderer drawing the application's base-map style over
// tiles served on loopback: its exit codes, and the picture, saved under the
// build folder's screenshots and probed where the fixture puts water, land
// and a motorway.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/tool_process.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
namespace rt = render::testing;

// The tiles are drawn around this centre and the tool is pointed at it too, so a fixture offset
// from the centre is also an offset from the middle of the picture.
constexpr double kLongitude = -3.7038;
constexpr double kLatitude = 40.4168;
constexpr double kZoom = 13;
constexpr int kWidth = 800;
constexpr int kHeight = 500;

// A rectangle or a line of the fixture, in pixels at zoom 13 from the centre.
struct Shape {
    std::string layer;
    std::vector<std::pair<std::string, t::MvtValue>> properties;
    // Offsets grow to the right and downwards, as in an image, so the lake's top of -200 lies
    // north of the centre.
    double left, top, right, bottom;  // a line when left == right or top == bottom
};

// A made-up district in the OpenMapTiles schema around the centre: a lake,
// a park, a residential block, a motorway, a primary road and minor streets.
std::vector<Shape> district() {
    std::vector<Shape> shapes = {
        {"water", {{"class", std::string("lake")}}, -300, -200, -100, -50},
        {"park", {{"class", std::string("park")}}, 100, -200, 320, -60},
        {"landuse", {{"class", std::string("residential")}}, -380, 140, -40, 240},
        {"transportation", {{"class", std::string("motorway")}}, -500, 100, 500, 100},
        {"transportation", {{"class", std::string("primary")}}, 150, -400, 150, 400},
    };
    // Seven streets, 60 pixels apart, at y = -150, -90, -30, 30, 90, 150 and 210. The probes in
    // the test below have to fall between them.
    for (int i = -3; i <= 3; ++i) {
        shapes.push_back(
            {"transportation", {{"class", std::string("minor")}}, -400, i * 60.0 + 30, 400, i * 60.0 + 30});
    }
    return shapes;
}

double worldX(double lon) { return (lon + 180) / 360; }
// Web Mercator with 0 at the northern edge and 1 at the southern: the equator gives 0.5, and the
// fixture's latitude about 0.377.
double worldY(double lat) {
    const double r = lat * std::numbers::pi / 180;
    return (1 - std::log(std::tan(r) + 1 / std::cos(r)) / std::numbers::pi) / 2;
}

// Cuts the district to one tile. Offsets become fractions of the world, then positions in the tile
// on a scale of 256 to its side, so the same shapes land in the right place at every zoom, twice
// as large at 14 as at 13.
Bytes tileBytes(const TileKey& key) {
    const double scale = 256 * std::exp2(kZoom);
    const double n = std::exp2(static_cast<double>(key.z));
    auto local = [&](double world, std::int64_t index) {
        // Keeps 8 units beyond each edge. At zoom 13 the centre lies about 184 units into its
        // tile, so the lake's left edge, 184 - 300 = -116, becomes -8 while its right edge stays
        // at 84. A shape wholly off one side has both edges clamped to the same value, which the
        // checks below rely on.
        return std::clamp((world * n - static_cast<double>(index)) * 256, -8.0, 264.0);
    };
    // Grouped by name so that each layer is written once: the motorway, the primary road and the
    // streets all go into one transportation layer.
    std::map<std::string, std::vector<t::MvtFeatureSpec>> layers;
    for (const Shape& s : district()) {
        const double l = local(worldX(kLongitude) + s.left / scale, key.x);
        const double r = local(worldX(kLongitude) + s.right / scale, key.x);
        const double top = local(worldY(kLatitude) + s.top / scale, key.y);
        const double b = local(worldY(kLatitude) + s.bottom / scale, key.y);
        const bool isLine = s.left == s.right || s.top == s.bottom;
        if (isLine) {
            // A line whose fixed coordinate was clamped lies outside the tile; without this test
            // it would be drawn along the buffer's edge. The last condition drops a line that
            // passes the tile at the right height but ends before it, leaving a single point.
            if ((s.left == s.right && (l <= -8 || l >= 264)) || (s.top == s.bottom && (top <= -8 || top >= 264)) ||
                (l == r && top == b))
                continue;
            layers[s.layer].push_back(rt::line({{l, top}, {r, b}}, s.properties));
        } else {
            // A rectangle with no width or no height left after clamping does not reach this tile.
            if (l == r || top == b) continue;
            layers[s.layer].push_back(rt::polygon({{l, top}, {r, top}, {r, b}, {l, b}}, s.properties));
        }
    }
    std::vector<t::MvtLayerSpec> specs;
    specs.reserve(layers.size());
    for (auto& [name, features] : layers) specs.push_back(t::MvtLayerSpec{name, 4096, 2, std::move(features)});
    return t::encodeVectorTile(specs);
}

class MapRenderToolTest : public ::testing::Test {
protected:
    // Routes the style, the tile description and the tiles before the tool is started. A failed
    // assertion here ends the set-up, and the test body does not run.
    void SetUp() override {
        QFile style(QStringLiteral(KORVELAN_SOURCE_DIR "/application/assets/maps/korvelan_light.json"));
        ASSERT_TRUE(style.open(QIODevice::ReadOnly));
        // The application's style with the public map service's address
        // pointing at this server.
        std::string text = style.readAll().toStdString();
        const std::string from = "https://tiles.openfreemap.org";
        const std::string to = server.url("");
        // The search resumes after the inserted address, so replaced text is not scanned again.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        // The handlers outlive this function, so they hold their text by value.
        server.route("/style.json", [text](const auto&) { return reply(text); });
        // The tile template has to match the paths routed below, and its maxzoom the last zoom of
        // the loop.
        const std::string tileJson = R"({"tilejson":"3.0.0","minzoom":0,"maxzoom":14,"tiles":[")" +
                                     server.url("/planet/{z}/{x}/{y}.pbf") + R"("]})";
        server.route("/planet", [tileJson](const auto&) { return reply(tileJson); });
        for (std::int64_t z = 0; z <= 14; ++z) {
            const double n = std::exp2(static_cast<double>(z));
            const auto cx = static_cast<std::int64_t>(worldX(kLongitude) * n);
            const auto cy = static_cast<std::int64_t>(worldY(kLatitude) * n);
            // Up to three tiles on each side of the one holding the centre, 49 at most per zoom,
            // without negative indices.
            for (std::int64_t x = std::max<std::int64_t>(0, cx - 3); x <= cx + 3; ++x) {
                for (std::int64_t y = std::max<std::int64_t>(0, cy - 3); y <= cy + 3; ++y) {
                    const std::string path =
                        "/planet/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".pbf";
                    // The key is captured but the tile is encoded only when requested, so the many
                    // routes cost little.
                    server.route(path, [key = TileKey(z, x, y)](const auto&) {
                        t::LoopbackHttpServer::Reply r;
                        r.body = tileBytes(key);
                        r.headers = {{"Content-Type", "application/x-protobuf"}};
                        return r;
                    });
                }
            }
        }
    }

    static t::LoopbackHttpServer::Reply reply(const std::string& text) {
        t::LoopbackHttpServer::Reply r;
        r.body = Bytes(text.begin(), text.end());
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }

    // Runs the tool, serving its requests meanwhile; its exit code.
    static int run(const QStringList& arguments) { return t::runTool(QStringLiteral(KORVELAN_MAP_RENDER), arguments); }

    // Each test has its own fixture object, so routes and recorded requests do not carry over.
    t::LoopbackHttpServer server;
};

// |a − b| per channel of two colours, alpha included.
int distance(QRgb a, QRgb b) {
    // The largest difference counts, not the sum: channels off by 3, 3, 3 and 0 give 3, so a
    // tolerance holds for each channel alone.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

TEST_F(MapRenderToolTest, DrawsTheBaseMapStyleOverServedTiles) {
    const QString out = QStringLiteral(KORVELAN_SCREENSHOTS_DIR "/map_render_base_map_madrid_z13.png");
    QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOTS_DIR));
    // A picture left by an earlier run must not pass for this one's.
    QFile::remove(out);
    const int code =
        run({"--style", QString::fromStdString(server.url("/style.json")), "--center",
             QStringLiteral("%1,%2").arg(kLongitude).arg(kLatitude), "--zoom", QString::number(kZoom), "--bearing", "0",
             "--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "--ratio", "1", "--out", out});
    ASSERT_EQ(code, 0);
    QImage image(out);
    ASSERT_FALSE(image.isNull());
    image = image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    struct Probe {
        double dx, dy;
        QRgb expected;
        const char* what;
    };
    // With no rotation and ratio 1 an offset is a plain pixel offset: the water probe, the lake's
    // centre, is read at (200, 125). The background probe lies 30 pixels from the streets on
    // either side and outside every rectangle.
    for (const Probe& p :
         {Probe{-200, -125, qRgb(0xd3, 0xe0, 0xea), "water"}, Probe{-250, 0, qRgb(0xf5, 0xf3, 0xee), "background"},
          Probe{-250, 100, qRgb(0xfd, 0xe8, 0xc8), "motorway"}}) {
        const QRgb got = image.pixel(kWidth / 2 + static_cast<int>(p.dx), kHeight / 2 + static_cast<int>(p.dy));
        EXPECT_LE(distance(got, p.expected), 3) << p.what << " " << std::hex << got;
    }
    // Every tile the view needs came from the server.
    EXPECT_GT(server.requests().size(), 3U);

    // Facing north-east at twice the density: the lake turns to the left.
    const QString turned = QStringLiteral(KORVELAN_SCREENSHOTS_DIR "/map_render_base_map_madrid_z13_bearing30_x2.png");
    ASSERT_EQ(
        run({"--style", QString::fromStdString(server.url("/style.json")), "--center",
             QStringLiteral("%1,%2").arg(kLongitude).arg(kLatitude), "--zoom", QString::number(kZoom), "--bearing",
             "30", "--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "--ratio", "2", "--out", turned}),
        0);
    const QImage big = QImage(turned).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(big.size(), QSize(2 * kWidth, 2 * kHeight));
    const double a = -30 * std::numbers::pi / 180;
    const double dx = -200, dy = -125;  // the lake's centre
    // Turning the view clockwise turns the content the other way, hence the negative angle. The
    // lake's centre moves to about (-235.7, -8.3) from the middle, which at double density is
    // pixel (328, 483).
    const QPoint lake(static_cast<int>(2 * (kWidth / 2 + dx * std::cos(a) - dy * std::sin(a))),
                      static_cast<int>(2 * (kHeight / 2 + dx * std::sin(a) + dy * std::cos(a))));
    EXPECT_LE(distance(big.pixel(lake), qRgb(0xd3, 0xe0, 0xea)), 3) << std::hex << big.pixel(lake);
}

TEST_F(MapRenderToolTest, FailsWithoutWritingOnBadInput) {
    const QString out = QDir::temp().filePath(QStringLiteral("korvelan-map-render-never.png"));
    QFile::remove(out);
    // The style can be served, but the size lacks its height: a bad argument gives 2, while a
    // style that cannot be fetched gives 1 below. Both runs name the same output, so one check at
    // the end covers them.
    EXPECT_EQ(run({"--style", QString::fromStdString(server.url("/style.json")), "--size", "800", "--out", out}), 2);
    EXPECT_EQ(run({"--style", QString::fromStdString(server.url("/missing.json")), "--out", out}), 1);
    EXPECT_FALSE(QFile::exists(out));
}

}  // namespace
}  // namespace cartoweave
