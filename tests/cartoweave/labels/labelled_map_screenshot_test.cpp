// The command-line renderer drawing the application's base-map style over a
// made-up labelled district served on loopback, with glyph ranges rendered
// from DejaVu Sans: the picture is saved under the build folder's
// screenshots, and the place labels are probed for their text and halo.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/glyph_generator.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/tool_process.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
namespace rt = render::testing;

constexpr double kLongitude = -3.7038;
constexpr double kLatitude = 40.4168;
constexpr double kZoom = 14;
constexpr int kWidth = 800;
constexpr int kHeight = 500;

// A rectangle, a line or a point of the fixture, in pixels at zoom 14 from
// the centre.
struct Shape {
    std::string layer;
    std::vector<std::pair<std::string, t::MvtValue>> properties;
    double left, top, right, bottom;  // a line when left == right or top == bottom, a point when both
};

std::vector<Shape> district() {
    return {
        {"water", {{"class", std::string("lake")}}, -330, -200, -130, -60},
        {"park", {{"class", std::string("park")}}, 120, -200, 340, -70},
        {"transportation", {{"class", std::string("motorway")}}, -500, 110, 500, 110},
        {"transportation", {{"class", std::string("primary")}}, 40, -400, 40, 400},
        {"transportation", {{"class", std::string("minor")}}, -400, 30, 400, 30},
        {"transportation_name",
         {{"class", std::string("primary")}, {"name", std::string("Calle de Atocha")}},
         40,
         -400,
         40,
         400},
        {"transportation_name",
         {{"class", std::string("minor")}, {"name", std::string("Calle Mayor")}},
         -400,
         30,
         400,
         30},
        {"water_name", {{"class", std::string("lake")}, {"name", std::string("Lago")}}, -230, -130, -230, -130},
        {"place", {{"class", std::string("city")}, {"name", std::string("Madrid")}}, -200, -10, -200, -10},
        {"place", {{"class", std::string("suburb")}, {"name", std::string("Retiro")}}, 230, -135, 230, -135},
        {"place", {{"class", std::string("neighbourhood")}, {"name", std::string("Lavapies")}}, 230, 170, 230, 170},
    };
}

double worldX(double lon) { return (lon + 180) / 360; }
double worldY(double lat) {
    const double r = lat * std::numbers::pi / 180;
    return (1 - std::log(std::tan(r) + 1 / std::cos(r)) / std::numbers::pi) / 2;
}

Bytes tileBytes(const TileKey& key) {
    const double scale = 256 * std::exp2(kZoom);
    const double n = std::exp2(static_cast<double>(key.z));
    auto local = [&](double world, std::int64_t index) { return (world * n - static_cast<double>(index)) * 256; };
    auto clamped = [](double v) { return std::clamp(v, -8.0, 264.0); };
    std::map<std::string, std::vector<t::MvtFeatureSpec>> layers;
    for (const Shape& s : district()) {
        const double l = local(worldX(kLongitude) + s.left / scale, key.x);
        const double r = local(worldX(kLongitude) + s.right / scale, key.x);
        const double top = local(worldY(kLatitude) + s.top / scale, key.y);
        const double b = local(worldY(kLatitude) + s.bottom / scale, key.y);
        if (s.left == s.right && s.top == s.bottom) {
            // A point belongs to the one tile it lies in.
            if (l >= 0 && l < 256 && top >= 0 && top < 256) layers[s.layer].push_back(rt::point(l, top, s.properties));
            continue;
        }
        const double cl = clamped(l), cr = clamped(r), ct = clamped(top), cb = clamped(b);
        if (s.left == s.right || s.top == s.bottom) {
            if ((s.left == s.right && (cl <= -8 || cl >= 264)) || (s.top == s.bottom && (ct <= -8 || ct >= 264)) ||
                (cl == cr && ct == cb))
                continue;
            layers[s.layer].push_back(rt::line({{cl, ct}, {cr, cb}}, s.properties));
        } else {
            if (cl == cr || ct == cb) continue;
            layers[s.layer].push_back(rt::polygon({{cl, ct}, {cr, ct}, {cr, cb}, {cl, cb}}, s.properties));
        }
    }
    std::vector<t::MvtLayerSpec> specs;
    specs.reserve(layers.size());
    for (auto& [name, features] : layers) specs.push_back(t::MvtLayerSpec{name, 4096, 2, std::move(features)});
    return t::encodeVectorTile(specs);
}

t::LoopbackHttpServer::Reply reply(Bytes body, const std::string& type) {
    t::LoopbackHttpServer::Reply r;
    r.body = std::move(body);
    r.headers = {{"Content-Type", type}};
    return r;
}

class LabelledMapScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile style(QStringLiteral(KORVELAN_SOURCE_DIR "/application/assets/maps/korvelan_light.json"));
        ASSERT_TRUE(style.open(QIODevice::ReadOnly));
        std::string text = style.readAll().toStdString();
        const std::string from = "https://tiles.openfreemap.org";
        const std::string to = server.url("");
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        server.route("/style.json",
                     [text](const auto&) { return reply(Bytes(text.begin(), text.end()), "text/json"); });
        const std::string tileJson = R"({"tilejson":"3.0.0","minzoom":0,"maxzoom":14,"tiles":[")" +
                                     server.url("/planet/{z}/{x}/{y}.pbf") + R"("]})";
        server.route("/planet", [tileJson](const auto&) {
            return reply(Bytes(tileJson.begin(), tileJson.end()), "application/json");
        });
        for (std::int64_t z = 0; z <= 14; ++z) {
            const double n = std::exp2(static_cast<double>(z));
            const auto cx = static_cast<std::int64_t>(worldX(kLongitude) * n);
            const auto cy = static_cast<std::int64_t>(worldY(kLatitude) * n);
            for (std::int64_t x = std::max<std::int64_t>(0, cx - 3); x <= cx + 3; ++x) {
                for (std::int64_t y = std::max<std::int64_t>(0, cy - 3); y <= cy + 3; ++y) {
                    const std::string path =
                        "/planet/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".pbf";
                    server.route(path, [key = TileKey(z, x, y)](const auto&) {
                        return reply(tileBytes(key), "application/x-protobuf");
                    });
                }
            }
        }
        // Every font stack of the style gets DejaVu Sans's Latin glyphs.
        const std::vector<t::GeneratedGlyph> glyphs = t::renderSdfGlyphs(t::dejaVuSansPath(), 32, 255);
        for (const std::string stack : {"Noto Sans Regular", "Noto Sans Bold", "Noto Sans Italic"}) {
            Bytes range = t::encodeGlyphRange(stack, 0, glyphs);
            std::string encoded = stack;
            for (auto at = encoded.find(' '); at != std::string::npos; at = encoded.find(' ', at)) {
                encoded.replace(at, 1, "%20");
            }
            for (const std::string& name : {stack, encoded}) {
                server.route("/fonts/" + name + "/0-255.pbf",
                             [range](const auto&) { return reply(range, "application/x-protobuf"); });
            }
        }
    }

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
