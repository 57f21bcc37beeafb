#pragma once
// The development map data: two PMTiles archives of vector tiles in the
// OpenMapTiles schema and the glyph ranges of the style's font stacks. The
// world archive holds the whole world (Natural Earth sea, lakes and borders,
// country and city names) up to a low zoom that the map overzooms beyond; the
// street archive holds a synthetic street network around Madrid up to zoom
// 14. The same inputs give the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace korvelan::mapdata {

// The area of the street network, in degrees.
struct Area {
    double south = 40.1, west = -4.2, north = 40.8, east = -3.2;
};

struct Options {
    // Natural Earth land and borders as the converter in tools/natural_earth writes them.
    std::filesystem::path naturalEarth;
    int worldMaxZoom = 6;  // the world archive's last level
    int cityMaxZoom = 14;  // the street network's area up to this zoom
    Area city;
};

enum class Archive { world, streets };

struct Tile {
    int z = 0, x = 0, y = 0;
    cartoweave::Bytes bytes;  // an encoded vector tile, uncompressed
};

// The layers of one tile of an archive (none when the tile holds nothing).
std::vector<cartoweave::testing::MvtLayerSpec> tileLayers(const Options& options, Archive archive, int z, int x, int y);

// Every tile of an archive, ordered by zoom, x and y.
std::vector<Tile> buildTiles(const Options& options, Archive archive);

// The archive of those tiles, with gzip tiles and directories.
cartoweave::Bytes buildArchive(const Options& options, Archive archive);

// Writes <out>/<name>.pmtiles (the streets), <out>/<name>_world.pmtiles and
// <out>/fonts/<stack>/<start>-<end>.pbf. Raises std::runtime_error on failure.
void writeMapData(const Options& options, const std::filesystem::path& out, const std::string& name);

// A point in degrees.
struct LonLat {
    double lon = 0, lat = 0;
};

// A square grid of the city's streets: lines `spacing` metres apart in both
// directions, turned by `angle` radians, inside `radius` metres of the centre.
struct StreetGrid {
    LonLat centre;
    double radius = 0, spacing = 0, angle = 0;
    // Where line i of the first direction crosses line j of the second.
    LonLat crossing(int i, int j) const;
};
// The grid of the city's secondary streets, along which vehicles can drive
// rectangular loops.
StreetGrid secondaryStreets();
// The ring motorways around the city, each a closed line.
std::vector<std::vector<LonLat>> ringMotorways();

// The font stacks of the development style and the files they are drawn from.
struct FontStack {
    std::string name;
    std::vector<std::string> files;  // the first that exists is used
};
std::vector<FontStack> fontStacks();
// The glyph ranges written for every stack: Latin with its extensions and
// general punctuation.
std::vector<std::uint32_t> glyphRangeStarts();

}  // namespace korvelan::mapdata
