#pragma once
// The development map data: a PMTiles archive of vector tiles in the
// OpenMapTiles schema (Natural Earth land, sea and borders at low zooms; a
// synthetic street network around Madrid up to zoom 14) and the glyph ranges
// of the style's font stacks. The same inputs give the same bytes.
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
    int worldMaxZoom = 5;   // the whole world up to this zoom
    int regionMaxZoom = 8;  // the Iberian peninsula up to this zoom
    int cityMaxZoom = 14;   // the street network's area up to this zoom
    Area city;
};

struct Tile {
    int z = 0, x = 0, y = 0;
    cartoweave::Bytes bytes;  // an encoded vector tile, uncompressed
};

// The layers of one tile (none when the tile holds nothing).
std::vector<cartoweave::testing::MvtLayerSpec> tileLayers(const Options& options, int z, int x, int y);

// Every tile of the archive, ordered by zoom, x and y.
std::vector<Tile> buildTiles(const Options& options);

// The archive of those tiles, with gzip tiles and directories.
cartoweave::Bytes buildArchive(const Options& options);

// Writes <out>/<name>.pmtiles and <out>/fonts/<stack>/<start>-<end>.pbf.
// Raises std::runtime_error on failure.
void writeMapData(const Options& options, const std::filesystem::path& out, const std::string& name);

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
