#pragma once
// A made-up labelled district for screenshot tests: a lake, a park, a
// motorway, a primary and a minor road with their names and three place
// names around Madrid's centre, encoded as vector tiles and served on
// loopback with the application's base-map style and glyph ranges rendered
// from DejaVu Sans.
#include <string>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/tile_key.h"
#include "tests/cartoweave/support/loopback_http_server.h"

namespace cartoweave::testing {

struct LabelledDistrict {
    static constexpr double longitude = -3.7038;
    static constexpr double latitude = 40.4168;
    // The zoom at which the shapes' offsets below are in logical pixels.
    static constexpr double zoom = 14;

    // Where the fixture puts things, in logical pixels at `zoom` from the
    // centre (x to the east, y to the south).
    struct Offset {
        double x, y;
    };
    static constexpr Offset cityLabel{-200, -10};    // "Madrid"
    static constexpr Offset suburbLabel{230, -135};  // "Retiro", on the park
    static constexpr Offset lakeLabel{-230, -130};   // "Lago", on the lake
    static constexpr Offset lake{-300, -180};        // inside the lake, clear of its label
    static constexpr double motorwayY = 110;         // east to west across the district
    static constexpr double primaryX = 40;           // north to south, "Calle de Atocha"
    static constexpr double minorY = 30;             // east to west, "Calle Mayor"

    // The district's vector tile `key` (every zoom from 0 to 14).
    static Bytes tile(const TileKey& key);

    // Serves the application's base-map style at "/style.json" with its map
    // service pointed at `server`, the district's tiles around the centre
    // and the glyph ranges of the style's font stacks; false when the style
    // cannot be read from the source tree.
    [[nodiscard]] static bool serve(LoopbackHttpServer& server);
};

}  // namespace cartoweave::testing
