// The development map data: the street area carries the OpenMapTiles layers
// at street zoom, the low zooms show the sea and the borders, the engine
// reads the archive, and a second run gives the same bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>

#include "cartoweave/src/mvt/mvt_decoder.h"
#include "cartoweave/src/provider/pmtiles_format.h"
#include "tools/map_data/map_data.h"

namespace korvelan::mapdata {
namespace {

Options options() {
    Options o;
    o.naturalEarth = KORVELAN_NATURAL_EARTH;
    return o;
}

std::set<std::string> layerNames(Archive archive, int z, int x, int y) {
    const auto tile = cartoweave::testing::encodeVectorTile(tileLayers(options(), archive, z, x, y));
    const cartoweave::MvtTile decoded = cartoweave::decodeMvt(tile);
    std::set<std::string> names;
    for (const auto& layer : decoded.layers) {
        if (!layer.features.empty()) names.insert(layer.name);
    }
    return names;
}

TEST(MapData, TilesCarryTheLayersOfTheirZoom) {
    struct Case {
        const char* what;
        Archive archive;
        int z, x, y;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        // Puerta del Sol and the Retiro at zoom 14; the city at zoom 11 with its river.
        {"the centre at street zoom",
         Archive::streets,
         14,
         8023,
         6177,
         {"landuse", "place", "transportation", "transportation_name"}},
        {"the Retiro at street zoom",
         Archive::streets,
         14,
         8024,
         6177,
         {"landuse", "park", "place", "transportation", "transportation_name"}},
        {"the city at zoom 11",
         Archive::streets,
         11,
         1002,
         772,
         {"landuse", "park", "place", "transportation", "transportation_name", "water"}},
        {"no streets far from the city", Archive::streets, 7, 70, 40, {}},
        // The whole world: sea, borders and country and city names.
        {"the world", Archive::world, 0, 0, 0, {"boundary", "place", "water"}},
        // Madrid's tile with the Mediterranean coast, and no street.
        {"Madrid at zoom 6", Archive::world, 6, 31, 24, {"place", "water"}},
        // Around and far from Spain the world archive goes on at its last
        // level: the Bay of Biscay with the French border, the open Atlantic.
        {"the Bay of Biscay at zoom 6", Archive::world, 6, 31, 23, {"boundary", "place", "water"}},
        {"the Atlantic at zoom 6", Archive::world, 6, 26, 23, {"water"}},
    };
    for (const Case& c : cases) EXPECT_EQ(layerNames(c.archive, c.z, c.x, c.y), c.expected) << c.what;
}

// Neighbouring countries and their cities are named around Spain at zoom 6.
TEST(MapData, TheWorldNamesTheNeighbours) {
    std::set<std::string> names;
    for (int x = 29; x <= 33; ++x) {
        for (int y = 22; y <= 26; ++y) {
            for (const auto& layer : tileLayers(options(), Archive::world, 6, x, y)) {
                if (layer.name != "place") continue;
                for (const auto& feature : layer.features) {
                    for (const auto& [key, value] : feature.properties) {
                        if (key == "name") names.insert(std::get<std::string>(value));
                    }
                }
            }
        }
    }
    for (const char* name : {"España", "Portugal", "Francia", "Marruecos", "Argelia", "Madrid", "Lisboa", "Barcelona",
                             "Sevilla", "Bilbao", "Oporto", "Casablanca", "Burdeos"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
}

TEST(MapData, TheArchivesAreTheSameOnEveryRunAndReadBack) {
    for (const auto& [archive, maxZoom] : {std::pair{Archive::streets, 14}, std::pair{Archive::world, 6}}) {
        const cartoweave::Bytes first = buildArchive(options(), archive);
        const cartoweave::Bytes second = buildArchive(options(), archive);
        ASSERT_EQ(first, second);
        EXPECT_LT(first.size(), 40u * 1024 * 1024);
        const auto header = cartoweave::PmTilesHeader::parse(cartoweave::ByteView(first.data(), 127));
        EXPECT_EQ(header.minZoom, 0);
        EXPECT_EQ(header.maxZoom, maxZoom);
        EXPECT_EQ(header.tileCompression, cartoweave::PmTilesCompression::gzip);
    }
}

// The secondary streets' crossings lie on the generated streets: vehicles
// driving from crossing to crossing stay on them.
TEST(MapData, StreetCrossingsLieOnTheStreets) {
    const StreetGrid grid = secondaryStreets();
    const LonLat centre = grid.crossing(0, 0);
    EXPECT_NEAR(centre.lon, grid.centre.lon, 1e-9);
    EXPECT_NEAR(centre.lat, grid.centre.lat, 1e-9);
    // Along one line of the first direction, every crossing lies on the
    // straight line through its neighbours, a spacing apart.
    const LonLat a = grid.crossing(2, -1), b = grid.crossing(2, 0), c = grid.crossing(2, 1);
    const double cross = (b.lon - a.lon) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lon - a.lon);
    EXPECT_NEAR(cross, 0, 1e-12);
    const double metresPerDegreeLat = 110540;
    EXPECT_NEAR(
        std::hypot((b.lon - a.lon) * 111320 * std::cos(b.lat * M_PI / 180), (b.lat - a.lat) * metresPerDegreeLat),
        grid.spacing, 1.0);
    ASSERT_FALSE(ringMotorways().empty());
    for (const auto& ring : ringMotorways()) {
        EXPECT_NEAR(ring.front().lon, ring.back().lon, 1e-12);
        EXPECT_NEAR(ring.front().lat, ring.back().lat, 1e-12);
    }
}

// The development style is the production one with the local service's
// addresses: every other change of the production style must reach it too.
TEST(MapData, TheDevelopmentStyleDiffersOnlyInItsAddresses) {
    const auto read = [](const char* name) {
        std::ifstream in(std::string(KORVELAN_STYLE_DIR "/") + name);
        return nlohmann::json::parse(in);
    };
    nlohmann::json production = read("korvelan_light.json");
    const nlohmann::json development = read("korvelan_light_dev.json");
    EXPECT_EQ(development["sources"]["openmaptiles"]["url"],
              "pmtiles://https://127.0.0.1:8443/api/maps/korvelan_dev.pmtiles");
    EXPECT_EQ(development["sources"]["world"]["url"],
              "pmtiles://https://127.0.0.1:8443/api/maps/korvelan_dev_world.pmtiles");
    EXPECT_EQ(development["glyphs"], "https://127.0.0.1:8443/api/maps/fonts/{fontstack}/{range}.pbf");
    EXPECT_FALSE(development.contains("sprite"));
    EXPECT_TRUE(std::string(production["sources"]["openmaptiles"]["url"]).starts_with("https://"));
    production["name"] = std::string(production["name"]) + " (development)";
    production["sources"]["openmaptiles"]["url"] = development["sources"]["openmaptiles"]["url"];
    production["glyphs"] = development["glyphs"];
    production.erase("sprite");
    // The sea, borders and country and city names come from the world archive.
    nlohmann::json world = production["sources"]["openmaptiles"];
    world["url"] = development["sources"]["world"]["url"];
    world.erase("attribution");
    production["sources"]["world"] = world;
    nlohmann::json layers = nlohmann::json::array();
    for (nlohmann::json layer : production["layers"]) {
        const std::string id = layer["id"];
        if (id == "water") {
            nlohmann::json copy = layer;
            copy["id"] = "water-world";
            copy["source"] = "world";
            layers.push_back(copy);
        } else if (id.starts_with("boundary-") || id == "place-state" || id == "place-country" || id == "place-city") {
            layer["source"] = "world";
        }
        layers.push_back(layer);
    }
    production["layers"] = layers;
    EXPECT_EQ(production, development) << "run tools/map_data/make_dev_style.py";

    // Every font stack the style names has its glyph ranges.
    std::set<std::string> stacks;
    for (const auto& layer : production["layers"]) {
        if (!layer.contains("layout") || !layer["layout"].contains("text-font")) continue;
        std::string joined;
        for (const auto& font : layer["layout"]["text-font"]) joined += (joined.empty() ? "" : ",") + std::string(font);
        stacks.insert(joined);
    }
    std::set<std::string> written;
    for (const FontStack& stack : fontStacks()) written.insert(stack.name);
    EXPECT_EQ(stacks, written);
}

}  // namespace
}  // namespace korvelan::mapdata
