#pragma once
// What the placement benchmarks share: instances as a frame places them, and
// the percentile of frame times they report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cartoweave/src/render/label_frame.h"

namespace cartoweave::bench {

// The instances of one tile drawn at `scale` screen pixels per tile unit, in
// their order, with label ids from 1.
inline std::vector<PlacedSymbol> placedOnTile(const std::vector<SymbolInstance>& symbols, double scale) {
    TileTransform t;
    t.scale = scale;
    std::vector<PlacedSymbol> out;
    out.reserve(symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        PlacedSymbol p;
        p.instance = &symbols[i];
        p.labelId = static_cast<std::uint32_t>(i + 1);
        p.screenAnchor = t.apply(symbols[i].anchor);
        p.angle = symbols[i].angle;
        p.transform = t;
        p.order = i;
        out.push_back(p);
    }
    return out;
}

inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace cartoweave::bench
