// Writes the development map data: korvelan-map-data <natural earth json> <output folder>
#include <cstdio>
#include <exception>

#include "tools/map_data/map_data.h"

int main(int argc, char** argv) {
    // Exit code 2 means wrong arguments, 1 that reading or writing threw. Files completed before
    // such a failure stay in the output folder, since they are written one after another.
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvelan-map-data <natural_earth_50m.json> <output folder>\n");
        return 2;
    }
    try {
        korvelan::mapdata::Options options;
        options.naturalEarth = argv[1];
        korvelan::mapdata::writeMapData(options, argv[2], "korvelan_dev");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvelan-map-data: %s\n", error.what());
        return 1;
    }
}
