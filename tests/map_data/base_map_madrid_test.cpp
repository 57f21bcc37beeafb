// The development base map around Madrid as a user first sees it: the
// command-line renderer draws the development style over the generated map
// data, served on loopback with byte ranges as the local development service
// serves it, at a country, a city and a street zoom. The pictures go to the
// build folder's screenshots; probes check the sea, the land, a park, a lake
// and a motorway where the data puts them.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/tool_process.h"

namespace {

namespace t = cartoweave::testing;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

cartoweave::Bytes fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

double worldX(double lon) { return (lon + 180) / 360; }
double worldY(double lat) {
    const double r = lat * std::numbers::pi / 180;
    return (1 - std::log(std::tan(r) + 1 / std::cos(r)) / std::numbers::pi) / 2;
}

int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class BaseMapMadrid : public ::testing::Test {
protected:
    void SetUp() override {
        const QString dir = QStringLiteral(KORVELAN_MAP_DATA_DIR);
        for (const char* name : {"korvelan_dev.pmtiles", "korvelan_dev_world.pmtiles"}) {
            const cartoweave::Bytes archive = fileBytes(dir + QStringLiteral("/") + QString::fromLatin1(name));
            ASSERT_FALSE(archive.empty()) << "the map data is written by the korvelan_map_data_files target";
            server.serveBytes(std::string("/maps/") + name, archive);
        }
        // Glyph ranges under the stack's name as sent, spaces escaped or not.
        QDirIterator fonts(dir + QStringLiteral("/fonts"), {QStringLiteral("*.pbf")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (fonts.hasNext()) {
            const QString path = fonts.next();
            const QString stack = QFileInfo(path).dir().dirName();
            const QString file = QFileInfo(path).fileName();
            for (const QByteArray& name : {stack.toUtf8(), QUrl::toPercentEncoding(stack)}) {
                server.serveBytes("/maps/fonts/" + name.toStdString() + "/" + file.toStdString(), fileBytes(path));
            }
        }
        QFile style(QStringLiteral(KORVELAN_SOURCE_DIR "/application/assets/maps/korvelan_light_dev.json"));
        ASSERT_TRUE(style.open(QIODevice::ReadOnly));
        // The development style with the local service's addresses pointing here.
        std::string text = style.readAll().toStdString();
        const std::string from = "https://127.0.0.1:8443/api/maps";
        const std::string to = server.url("/maps");
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        ASSERT_EQ(text.find("127.0.0.1:8443"), std::string::npos);
        server.route("/style.json", [text](const auto&) {
            t::LoopbackHttpServer::Reply r;
            r.body = cartoweave::Bytes(text.begin(), text.end());
            r.headers = {{"Content-Type", "application/json"}};
            return r;
        });
    }

    // Draws the map centred there into the screenshots folder; the picture,
    // null when the tool failed.
    QImage draw(const QString& name, double lon, double lat, double zoom) {
        QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOTS_DIR));
        const QString out = QStringLiteral(KORVELAN_SCREENSHOTS_DIR "/") + name;
        QFile::remove(out);
        const int code = t::runTool(QStringLiteral(KORVELAN_MAP_RENDER),
                                    {"--style", QString::fromStdString(server.url("/style.json")), "--center",
                                     QStringLiteral("%1,%2").arg(lon, 0, 'f', 6).arg(lat, 0, 'f', 6), "--zoom",
                                     QString::number(zoom), "--bearing", "0", "--size",
                                     QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "--ratio", "1", "--out", out});
        if (code != 0) return {};
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    }

    t::LoopbackHttpServer server;
};

struct Probe {
    double lon, lat;
    QRgb expected;
    const char* what;
};

struct View {
    const char* file;
    double lon, lat, zoom;
    std::vector<Probe> probes;
};

// Background, water, park over background at 0.7 and the motorway's fill.
const QRgb kLand = qRgb(0xf5, 0xf3, 0xee);
const QRgb kWater = qRgb(0xd3, 0xe0, 0xea);
const QRgb kPark = qRgb(233, 239, 225);

TEST_F(BaseMapMadrid, DrawsLandWaterParksAndRoadsAtEachZoom) {
    const std::vector<View> views = {
        {"base_map_madrid_z6.png",
         -3.7038,
         40.4168,
         6,
         {{-3.0, 39.0, kLand, "La Mancha"},
          {1.5, 40.0, kWater, "the Mediterranean"},
          {-9.8, 42.0, kWater, "the Atlantic"},
          // Beyond the peninsula the sea goes on to the picture's edges.
          {-14.0, 46.0, kWater, "the Bay of Biscay's open sea"},
          {8.5, 37.5, kWater, "the sea off Tunisia"},
          {0.5, 44.8, kLand, "France"}}},
        // The whole of Europe with the Arctic sea above it.
        {"base_map_europe_z3.png",
         5.0,
         55.0,
         3,
         {{0.0, 72.0, kWater, "the Norwegian Sea"},
          {-30.0, 50.0, kWater, "the Atlantic"},
          {45.0, 52.0, kLand, "Russia"}}},
        {"base_map_madrid_z11.png",
         -3.7038,
         40.4168,
         11,
         {{-3.7677, 40.4142, kPark, "Casa de Campo"}, {-3.5000, 40.3100, kWater, "Laguna del Campillo"}}},
        {"base_map_madrid_z14.png", -3.6823, 40.4153, 14, {{-3.6823, 40.4153, kPark, "Parque del Retiro"}}},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.file);
        const QImage image = draw(QString::fromLatin1(v.file), v.lon, v.lat, v.zoom);
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
        const double scale = 256 * std::exp2(v.zoom);
        for (const Probe& p : v.probes) {
            const QPoint at(static_cast<int>(kWidth / 2.0 + (worldX(p.lon) - worldX(v.lon)) * scale),
                            static_cast<int>(kHeight / 2.0 + (worldY(p.lat) - worldY(v.lat)) * scale));
            ASSERT_TRUE(image.rect().contains(at)) << p.what;
            EXPECT_LE(distance(image.pixel(at), p.expected), 3) << p.what << " " << std::hex << image.pixel(at);
        }
        // Not a blank picture: more than a handful of colours are drawn.
        std::vector<QRgb> seen;
        for (int y = 0; y < kHeight && seen.size() < 6; y += 7) {
            for (int x = 0; x < kWidth && seen.size() < 6; x += 7) {
                const QRgb c = image.pixel(x, y);
                if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            }
        }
        EXPECT_GE(seen.size(), 6U);
    }
    // The archives were read in ranges, never whole.
    for (const auto& r : server.requests()) {
        if (r.path.ends_with(".pmtiles")) {
            EXPECT_TRUE(r.range().has_value());
        }
    }
}

// Far from Madrid at street zoom the world archive's last level is
// overzoomed: the coast of Barcelona still parts land and sea.
TEST_F(BaseMapMadrid, TheWorldGoesOnAtStreetZoom) {
    const QImage image = draw(QStringLiteral("base_map_barcelona_z12.png"), 2.19, 41.38, 12);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    EXPECT_LE(distance(image.pixel(kWidth - 20, kHeight - 20), kWater), 3) << "the sea south-east of the city";
    EXPECT_LE(distance(image.pixel(20, 20), kLand), 3) << "the land north-west of the city";
}

// East of the street area's edge (3.2 W) the Autovía del Nordeste runs on
// at zoom 11 instead of stopping at the last tile of the area.
TEST_F(BaseMapMadrid, MotorwaysRunPastTheEdgeOfTheStreetArea) {
    const QImage image = draw(QStringLiteral("base_map_madrid_z11_east_edge.png"), -3.2, 40.62, 11);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    // Nothing but the motorway is drawn there.
    int drawn = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = kWidth / 2 + 40; x < kWidth; ++x) {
            if (distance(image.pixel(x, y), kLand) > 8) ++drawn;
        }
    }
    EXPECT_GT(drawn, 300);
}

}  // namespace
