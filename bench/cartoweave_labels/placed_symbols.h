#pragma once
// What the placement benchmarks share: instances as a frame places them, and
// the percentile of frame times they report.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A street from (x0, y0) of `steps` half-unit steps along x, waving across
// by `amplitude` over each `wavelength` (tile units), shifted by `phase`.
inline std::shared_ptr<const SymbolPath> wavyStreet(double x0, double y0, int steps, double amplitude,
                                                    double wavelength, double phase) {
    std::vector<float> points, distances;
    double run = 0, px = 0, py = 0;
    for (int i = 0; i <= steps; ++i) {
        const double x = x0 + i * 0.5, y = y0 + amplitude * std::sin((x + phase) * 2 * 3.14159265 / wavelength);
        if (i > 0) run += std::hypot(x - px, y - py);
        points.push_back(static_cast<float>(x));
        points.push_back(static_cast<float>(y));
        distances.push_back(static_cast<float>(run));
        px = x;
        py = y;
    }
    return std::make_shared<const SymbolPath>(std::move(points), std::move(distances));
}

// The instance labels the street at its middle.
inline void placeAlong(SymbolInstance& s, std::shared_ptr<const SymbolPath> path) {
    s.alongLine = true;
    s.geometryType = "LineString";
    s.pathDistance = path->length() / 2;
    s.anchor = path->pointAt(s.pathDistance);
    s.angle = path->angleAt(s.pathDistance);
    s.path = std::move(path);
}

inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace cartoweave::bench
