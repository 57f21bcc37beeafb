// The development map data: the street area carries the OpenMapTiles layers
// at street zoom, the low zooms show the sea and the borders, the engine
// reads the archive, and a second run gives the same bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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

std::set<std::string> layerNames(int z, int x, int y) {
    const auto tile = cartoweave::testing::encodeVectorTile(tileLayers(options(), z, x, y));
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
        int z, x, y;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        // Puerta del Sol and the Retiro at zoom 14; the city at zoom 11 with its river.
        {"the centre at street zoom", 14, 8023, 6177, {"landuse", "place", "transportation", "transportation_name"}},
        {"the Retiro at street zoom",
         14,
         8024,
         6177,
         {"landuse", "park", "place", "transportation", "transportation_name"}},
        {"the city at zoom 11",
         11,
         1002,
         772,
         {"landuse", "park", "place", "transportation", "transportation_name", "water"}},
        // The whole world: sea, borders and country names.
        {"the world", 0, 0, 0, {"boundary", "place", "water"}},
        // Inland Spain at zoom 7: no sea, the motorways and Madrid.
        {"the meseta at zoom 7", 7, 62, 48, {"place", "transportation"}},
        {"the coasts at zoom 6", 6, 31, 24, {"place", "transportation", "water"}},
    };
    for (const Case& c : cases) EXPECT_EQ(layerNames(c.z, c.x, c.y), c.expected) << c.what;
}

TEST(MapData, TheArchiveIsTheSameOnEveryRunAndReadsBack) {
    const cartoweave::Bytes first = buildArchive(options());
    const cartoweave::Bytes second = buildArchive(options());
    ASSERT_EQ(first, second);
    EXPECT_LT(first.size(), 40u * 1024 * 1024);
    const auto header = cartoweave::PmTilesHeader::parse(cartoweave::ByteView(first.data(), 127));
    EXPECT_EQ(header.minZoom, 0);
    EXPECT_EQ(header.maxZoom, 14);
    EXPECT_EQ(header.tileCompression, cartoweave::PmTilesCompression::gzip);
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
    EXPECT_EQ(development["glyphs"], "https://127.0.0.1:8443/api/maps/fonts/{fontstack}/{range}.pbf");
    EXPECT_FALSE(development.contains("sprite"));
    EXPECT_TRUE(std::string(production["sources"]["openmaptiles"]["url"]).starts_with("https://"));
    production["name"] = std::string(production["name"]) + " (development)";
    production["sources"]["openmaptiles"]["url"] = development["sources"]["openmaptiles"]["url"];
    production["glyphs"] = development["glyphs"];
    production.erase("sprite");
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
