#pragma once
// Symbol layout: the symbol instances of one display tile, one per anchor that
// the theme's symbol layers ask for, in layer, feature, part and distance
// order. Stateless; runs on the interface thread inside a symbols job.
#include <vector>

#include "cartoweave/src/render/symbol_instance.h"
#include "cartoweave/src/render/tile_painter.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

class SymbolLayouter {
public:
    // Reads the tile's key and prepared sources only. `tileLabels` asks for
    // exact zoom coverage; screen labels (false) lay out a layer already at
    // the style zoom below its minimum zoom, since that tile is drawn up to
    // one zoom deeper.
    static std::vector<SymbolInstance> layout(const TilePaintData& tile, bool tileLabels, const Theme& theme,
                                              double zoom);

    // Whether some symbol layer of the theme is laid out at the zoom.
    static bool anySymbolLayerCovers(const Theme& theme, bool tileLabels, double zoom);

    // The coverage rule of one layer (NaN never covers).
    static bool covers(const ThemeLayer& layer, bool tileLabels, double zoom);

    // Below this positive spacing the anchors of one line would grow without
    // bound (a style may give 0.001): such spacings are raised to it.
    static constexpr double kMinSpacing = 1;
};

}  // namespace cartoweave
