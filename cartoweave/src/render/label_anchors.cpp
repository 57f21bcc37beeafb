/*
 * Places point labels around their anchor point and spots line labels that repeat a nearby one.
 * Anchor names are compared as plain strings, and one that names no side is treated as centred
 * instead of failing. A box anchored at its top extends towards larger y, and positive offsets
 * push it further the same way. No state is kept between calls.
 */
#include "cartoweave/src/render/label_anchors.h"

#include <algorithm>
#include <cmath>

namespace cartoweave {

namespace {

constexpr double kHalfRoot2 = 0.7071067811865476;

bool leftSide(std::string_view a) { return a == "left" || a == "top-left" || a == "bottom-left"; }
bool rightSide(std::string_view a) { return a == "right" || a == "top-right" || a == "bottom-right"; }
bool topSide(std::string_view a) { return a == "top" || a == "top-left" || a == "top-right"; }
bool bottomSide(std::string_view a) { return a == "bottom" || a == "bottom-left" || a == "bottom-right"; }

}  // namespace

render::Point LabelAnchors::radialShift(std::string_view a, double r) {
    if (r == 0) return {0, 0};
    // Each diagonal component is r times the root of one half, so the shift keeps length r: r = 2
    // gives about 1.414 on both axes.
    const double k = kHalfRoot2 * r;
    if (a == "top") return {0, r};
    if (a == "bottom") return {0, -r};
    if (a == "left") return {r, 0};
    if (a == "right") return {-r, 0};
    if (a == "top-left") return {k, k};
    if (a == "top-right") return {-k, k};
    if (a == "bottom-left") return {k, -k};
    if (a == "bottom-right") return {-k, -k};
    return {0, 0};
}

LabelBox LabelAnchors::anchoredRect(std::string_view a, render::Point p, double width, double height) {
    // With p.x = 100 and width 40, a left anchor spans 100 to 140, a right one 60 to 100, and a
    // centred one 80 to 120.
    const double left = leftSide(a) ? p.x : rightSide(a) ? p.x - width : p.x - width / 2;
    const double top = topSide(a) ? p.y : bottomSide(a) ? p.y - height : p.y - height / 2;
    return {left, top, left + width, top + height};
}

VariableAnchors LabelAnchors::offsetsFor(const std::vector<std::string>& names, double radial, double x, double y) {
    // NaN stays NaN; a negative offset is no offset.
    const double r = radial < 0 ? 0 : radial;
    VariableAnchors out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (r != 0) {
            const render::Point shift = radialShift(name, r);
            out.push_back({name, shift.x, shift.y});
        } else {
            // The sign follows the side, so a positive offset moves the box away from the point;
            // an axis without a named side gets 0, so "top" ignores x.
            const double dx = leftSide(name) ? x : rightSide(name) ? -x : 0;
            const double dy = topSide(name) ? y : bottomSide(name) ? -y : 0;
            out.push_back({name, dx, dy});
        }
    }
    return out;
}

LabelBox LabelAnchors::rotatedBounds(const LabelBox& b, double angle, render::Point about) {
    if (angle == 0) return b;
    const double c = std::cos(angle), s = std::sin(angle);
    LabelBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const render::Point corner : {render::Point{b.left, b.top}, render::Point{b.right, b.top},
                                       render::Point{b.right, b.bottom}, render::Point{b.left, b.bottom}}) {
        const double dx = corner.x - about.x, dy = corner.y - about.y;
        const double x = about.x + dx * c - dy * s, y = about.y + dx * s + dy * c;
        out = {std::min(out.left, x), std::min(out.top, y), std::max(out.right, x), std::max(out.bottom, y)};
    }
    return out;
}

bool LabelAnchors::repeatSuppressed(const std::vector<RepeatAnchor>* drawn, render::Point p, double angle,
                                    const SymbolPath* path, double half, double h) {
    // The negated test also turns the check off for a NaN distance.
    if (drawn == nullptr || !(half > 0) || std::isinf(half)) return false;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const RepeatAnchor& a : *drawn) {
        if (path != nullptr && a.path == path) continue;
        const double dx = p.x - a.point.x, dy = p.y - a.point.y;
        if (!(std::hypot(dx, dy) < half)) continue;
        // e is the distance of p from the line through a's point along a's direction, f that of
        // a's point from the line through p. With a at angle 0, dx = 30 and dy = 4, e is 4: a
        // repeat if h is 10 and half is 40.
        const double e = std::abs(a.sin * dx - a.cos * dy);
        const double f = std::abs(dx * s - dy * c);
        if (std::min(e, f) <= h) return true;
    }
    return false;
}

}  // namespace cartoweave
