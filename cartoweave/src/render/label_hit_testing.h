#pragma once
// Which drawn labels lie under a hit area: every symbol the last frame drew
// offers the screen quadrilaterals of its icon and its text (one per
// character for a curved label), and is hit when any of them meets the area.
// Interface thread, between frames.
#include <array>
#include <span>
#include <vector>

#include "cartoweave/src/geometry/hit_test.h"
#include "cartoweave/src/render/feature_query.h"
#include "cartoweave/src/render/symbol_placement.h"

namespace cartoweave {

using HitQuad = std::array<geometry::Point, 4>;

// The icon's turned rectangle first, then the text's box, or one box per
// character of a curved label, each corner in order around it.
std::vector<HitQuad> hitQuads(const DrawableSymbol& drawable);

// The instances of the drawables under the area, the last drawn (topmost)
// first, each drawable once; invisible ones (opacity 0) are never hit.
std::vector<const SymbolInstance*> hitTestLabels(std::span<const DrawableSymbol> drawn, const geometry::HitArea& area);

class LabelPainter;

// The painter's drawn labels under the area as rendered-feature queries
// report them, topmost first.
std::vector<ScreenLabelHit> screenLabelHits(const LabelPainter& painter, const geometry::HitArea& area);

}  // namespace cartoweave
