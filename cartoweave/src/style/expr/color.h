#pragma once
// Colour texts of style documents, colour blending for interpolation, and the
// cubic-bezier easing curve.
#include "cartoweave/src/style/expr/value.h"

#include <optional>
#include <string_view>

namespace cartoweave {

enum class ColorSpace { Rgb, Lab, Hcl };

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(…)", "rgba(…)", "hsl(…)",
// "hsla(…)", "transparent" and the CSS named colours; null when the text is
// none of them. Results, failures included, are cached per thread.
std::optional<Color> parseCssColor(std::string_view text);

// Blends a towards b by t (already eased and clamped to 0..1).
Color lerpColor(const Color& a, const Color& b, ColorSpace space, double t);

// CIE L*a*b* relative to the D50 white point.
struct LabColor {
    double l = 0;
    double a = 0;
    double b = 0;

    static LabColor of(const Color& color);
    Color toColor(double alpha) const;
};

// The easing curve of interpolate's "cubic-bezier" type.
class CubicBezier {
public:
    CubicBezier(double x1, double y1, double x2, double y2);
    double operator()(double t) const;

private:
    double sampleX(double s) const { return ((_ax * s + _bx) * s + _cx) * s; }
    double sampleY(double s) const { return ((_ay * s + _by) * s + _cy) * s; }
    double slopeX(double s) const { return (3 * _ax * s + 2 * _bx) * s + _cx; }
    double solveX(double t) const;

    double _ax, _bx, _cx, _ay, _by, _cy;
};

}  // namespace cartoweave
