#pragma once
// Geometry of point-label anchors and of line-label repeats: where a box sits
// on each side of its point, the offsets of variable anchors in ems, the
// screen bounds of a turned box, and whether a line label repeats a text
// already drawn close by along the same direction. Pure functions.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/symbol_rules.h"

namespace cartoweave {

// One line label drawn in the current full placement.
struct RepeatAnchor {
    render::Point point;
    double cos = 1;
    double sin = 0;
    const SymbolPath* path = nullptr;  // compared by identity only
};

struct LabelAnchors {
    // The offset in ems of an anchor's box for a radial offset.
    static render::Point radialShift(std::string_view anchor, double radial);
    // The box of the size whose named side touches the point.
    static LabelBox anchoredRect(std::string_view anchor, render::Point point, double width, double height);
    // The variable anchors of the names, in their order; a negative radial
    // offset counts as 0, and with 0 the text offset (x, y) is used instead.
    static VariableAnchors offsetsFor(const std::vector<std::string>& names, double radial, double x, double y);
    // The axis-aligned bounds of the box turned by the angle about the point.
    static LabelBox rotatedBounds(const LabelBox& box, double angle, render::Point about);
    // Whether a line label at the point and angle repeats one of the drawn
    // anchors: closer than half the spacing and within the text height of
    // either label's direction. Anchors of the same line are skipped.
    static bool repeatSuppressed(const std::vector<RepeatAnchor>* drawn, render::Point point, double angle,
                                 const SymbolPath* path, double halfSpacing, double textHeight);
};

}  // namespace cartoweave
