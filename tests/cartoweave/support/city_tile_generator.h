#pragma once
// Vector tiles shaped like those of a dense city centre at street zoom: a few
// thousand small building polygons, roads with their attribute sets, street
// names in several languages and scripts, points of interest, house numbers
// and a few large land-use polygons. Layers carry 5 to 15 properties per
// feature, mostly texts, with value tables of thousands of entries, so that
// decoding meets the string and allocation load of real tiles rather than
// that of a handful of short enumerations.
#include <cstdint>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace cartoweave::testing {

// The layers of one city tile, the same for the same seed.
std::vector<MvtLayerSpec> cityTileLayers(std::uint32_t seed = 1);

// Those layers encoded (about half a megabyte).
Bytes cityTile(std::uint32_t seed = 1);

}  // namespace cartoweave::testing
