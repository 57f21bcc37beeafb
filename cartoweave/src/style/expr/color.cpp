/*
 * Reads CSS colour texts into colours with channels from 0 to 1, blends two colours in a chosen
 * space, and evaluates a cubic easing curve. A text goes from parseCssColor through a per-thread
 * cache to readColor, which trims and lowers it and picks the hex, rgb, hsl or name reader. The
 * readers work in 0 to 255 and hand over to rgb8 for scaling. Blending in Lab or Hcl converts
 * through LabColor::of and back through toColor, which clamps what falls outside sRGB. The curve
 * shares no state with the colours.
 */
#include "cartoweave/src/style/expr/color.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace cartoweave {

namespace {

constexpr std::size_t kColorCacheLimit = 1024;

struct NamedColor {
    std::string_view name;
    std::uint32_t rgb;
};

// The CSS Color Module Level 4 keywords.
constexpr NamedColor kNamedColors[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};
static_assert(std::size(kNamedColors) == 148);

Color rgb8(double r, double g, double b, double a255) { return {r / 255.0, g / 255.0, b / 255.0, a255 / 255.0}; }

// Expects lower case, which readColor provides. The packed value holds red in its highest byte:
// "orange", 0xffa500, gives 255, 165 and 0.
std::optional<Color> namedColor(std::string_view name) {
    if (name == "transparent") return Color::transparent();
    static const auto table = [] {
        std::unordered_map<std::string_view, std::uint32_t> t;
        for (const auto& c : kNamedColors) t.emplace(c.name, c.rgb);
        return t;
    }();
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    const std::uint32_t v = it->second;
    return rgb8((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes the lowered digits after "#"; any count but 3, 4, 6 or 8 is refused, none included. A
// short digit is doubled by multiplying by 17 (16 + 1): "f80" gives 255, 136 and 0, the same as
// "ff8800". A missing alpha means 255.
std::optional<Color> parseHex(std::string_view digits) {
    std::vector<int> v;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v.push_back(d);
    }
    if (v.size() == 3 || v.size() == 4) {
        const double a = v.size() == 4 ? v[3] * 17 : 255;
        return rgb8(v[0] * 17, v[1] * 17, v[2] * 17, a);
    }
    if (v.size() == 6 || v.size() == 8) {
        const double a = v.size() == 8 ? v[6] * 16 + v[7] : 255;
        return rgb8(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], a);
    }
    return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The pieces between "(" and the last ")", cut at runs of commas, slashes and
// white space. nullopt when a piece is no number; an empty list when there are
// no parentheses.
struct Argument {
    double value;
    bool percent;
};

// For "(255 0 0 / 50%)" the list is 255, 0, 0 and 50 with percent set. Commas, slashes and blanks
// are interchangeable here. The empty list for missing parentheses is refused by the callers,
// which need at least three pieces.
std::optional<std::vector<Argument>> arguments(std::string_view text, bool stripDegOfFirst) {
    std::vector<Argument> out;
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    std::size_t i = 0;
    while (i < inner.size()) {
        while (i < inner.size() && (inner[i] == ',' || inner[i] == '/' || isSpace(inner[i]))) ++i;
        if (i >= inner.size()) break;
        std::size_t j = i;
        while (j < inner.size() && !(inner[j] == ',' || inner[j] == '/' || isSpace(inner[j]))) ++j;
        std::string piece(inner.substr(i, j - i));
        i = j;
        // The list is still empty just while the first piece is read, so "deg" is dropped from the
        // hue alone: "120deg" is parsed as 120.
        if (stripDegOfFirst && out.empty()) {
            for (std::size_t at; (at = piece.find("deg")) != std::string::npos;) piece.erase(at, 3);
        }
        bool percent = false;
        if (!piece.empty() && piece.back() == '%') {
            percent = true;
            piece.pop_back();
        }
        const std::optional<double> v = parseDecimal(piece);
        if (!v) return std::nullopt;
        out.push_back({*v, percent});
    }
    return out;
}

// Clamp in which a NaN counts as above every number.
double clampUnit(double v) {
    if (std::isnan(v)) return 1;
    return std::clamp(v, 0.0, 1.0);
}

double alphaOf(const std::vector<Argument>& args) {
    if (args.size() < 4) return 1;
    const double a = args[3].percent ? args[3].value / 100.0 : args[3].value;
    return clampUnit(a);
}

// Serves rgb and rgba alike, as the alpha is optional in both. Channels are rounded and clamped,
// not refused for their size: 300 becomes 255, and 50% becomes 127.5, then 128. The alpha is
// rounded to 255 steps too, so 0.5 comes out as 128/255.
std::optional<Color> parseRgb(std::string_view text) {
    const auto args = arguments(text, false);
    if (!args || args->size() < 3) return std::nullopt;
    double channels[3];
    for (int k = 0; k < 3; ++k) {
        const Argument& arg = (*args)[static_cast<std::size_t>(k)];
        const double v = arg.percent ? arg.value / 100.0 * 255.0 : arg.value;
        // Checked before the clamp, which would turn an infinity into a valid channel and let a
        // NaN through.
        if (!std::isfinite(v)) return std::nullopt;
        channels[k] = std::clamp(std::round(v), 0.0, 255.0);
    }
    return rgb8(channels[0], channels[1], channels[2], std::round(alphaOf(*args) * 255.0));
}

std::optional<Color> parseHsl(std::string_view text) {
    const auto args = arguments(text, true);
    if (!args || args->size() < 3) return std::nullopt;
    double hue = (*args)[0].value;
    if (!std::isfinite(hue)) return std::nullopt;
    // The remainder keeps the sign, so a negative hue needs one more turn: -30 becomes 330, while
    // 750 becomes 30.
    hue = std::fmod(hue, 360.0);
    if (hue < 0) hue += 360.0;
    // A number without "%" is taken as a fraction of 1, so 0.5 equals 50%.
    const auto unit = [](const Argument& a) { return clampUnit(a.percent ? a.value / 100.0 : a.value); };
    const double s = unit((*args)[1]);
    const double l = unit((*args)[2]);
    // Called with n = 0 for red, 8 for green and 4 for blue, in steps of 30 degrees. For hsl(120,
    // 100%, 50%) a is 0.5 and k is 4, 0 and 8, so the channels come out as 0, 1 and 0: green.
    const auto f = [&](double n) {
        const double k = std::fmod(n + hue / 30.0, 12.0);
        const double a = s * std::min(l, 1 - l);
        return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    const auto to255 = [](double c) { return std::round(std::clamp(c, 0.0, 1.0) * 255.0); };
    return rgb8(to255(f(0)), to255(f(8)), to255(f(4)), std::round(alphaOf(*args) * 255.0));
}

// Lowers ASCII letters by hand, whatever the locale; hexDigit and the name table rely on it. The
// "rgb" and "hsl" prefixes also cover "rgba" and "hsla".
std::optional<Color> readColor(std::string_view raw) {
    std::size_t b = 0;
    std::size_t e = raw.size();
    while (b < e && isSpace(raw[b])) ++b;
    while (e > b && isSpace(raw[e - 1])) --e;
    std::string text(raw.substr(b, e - b));
    if (text.empty()) return std::nullopt;
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text[0] == '#') return parseHex(std::string_view(text).substr(1));
    if (text.starts_with("rgb")) return parseRgb(text);
    if (text.starts_with("hsl")) return parseHsl(text);
    return namedColor(text);
}

// D50 white point and the constants of the Lab transfer function.
constexpr double kXn = 0.96422;
constexpr double kYn = 1;
constexpr double kZn = 0.82521;
// The cube root and the straight line of labF meet at kT3: both give 6/29 there, the line as 2/29
// + 4/29. The inverse, labG, therefore switches at kT1.
constexpr double kT0 = 4.0 / 29.0;
constexpr double kT1 = 6.0 / 29.0;
constexpr double kT2 = 3 * kT1 * kT1;
constexpr double kT3 = kT1 * kT1 * kT1;

double linearise(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double labF(double t) { return t > kT3 ? std::cbrt(t) : t / kT2 + kT0; }
double labG(double t) { return t > kT1 ? t * t * t : kT2 * (t - kT0); }
// A negative channel, possible for Lab colours outside sRGB, takes the linear branch, so pow never
// sees a negative base; the clamp then brings it to 0.
double gammaEncode(double c) {
    const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return std::clamp(v, 0.0, 1.0);
}
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

namespace {

// Together with equal_to<>, lets find take a string_view without building a string. Stored keys
// are hashed through the same view, so both forms agree.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// The key is the raw text, so "Red" and " red" fill two entries. Each thread has its own cache, so
// no lock is needed.
std::optional<Color> parseCssColor(std::string_view text) {
    thread_local std::unordered_map<std::string, std::optional<Color>, TextHash, std::equal_to<>> cache;
    if (cache.size() >= kColorCacheLimit) cache.clear();
    if (const auto it = cache.find(text); it != cache.end()) return it->second;
    std::optional<Color> color = readColor(text);
    cache.emplace(std::string(text), color);
    return color;
}

// White has y = 1, so l is 116 - 16 = 100; black has fy = 4/29, so l is 16 - 16 = 0.
LabColor LabColor::of(const Color& color) {
    const double r = linearise(color.r);
    const double g = linearise(color.g);
    const double b = linearise(color.b);
    const double y = (0.2225045 * r + 0.7168786 * g + 0.0606169 * b) / kYn;
    double x = y;
    double z = y;
    // With equal channels x, y and z stay exactly equal, so a and b are exactly 0. Through the
    // matrix, rounding could leave a trace of colour on a grey, which lerpColor must see as having
    // no hue.
    if (!(r == g && g == b)) {
        x = (0.4360747 * r + 0.3850649 * g + 0.1430804 * b) / kXn;
        z = (0.0139322 * r + 0.0971045 * g + 0.7141733 * b) / kZn;
    }
    const double fy = labF(y);
    return {116 * fy - 16, 500 * (labF(x) - fy), 200 * (fy - labF(z))};
}

Color LabColor::toColor(double alpha) const {
    const double fy = (l + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double x = kXn * labG(fx);
    const double y = kYn * labG(fy);
    const double z = kZn * labG(fz);
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    return {gammaEncode(r), gammaEncode(g), gammaEncode(bl), clamp01(alpha)};
}

Color lerpColor(const Color& a, const Color& b, ColorSpace space, double t) {
    // A NaN factor (an interpolation fed NaN) would spread into every channel;
    // it stands at the first colour instead, so no colour ever holds NaN.
    if (std::isnan(t)) t = 0;
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    const double alpha = clamp01(mix(a.a, b.a));
    if (space == ColorSpace::Rgb) {
        return {clamp01(mix(a.r, b.r)), clamp01(mix(a.g, b.g)), clamp01(mix(a.b, b.b)), alpha};
    }
    const LabColor la = LabColor::of(a);
    const LabColor lb = LabColor::of(b);
    if (space == ColorSpace::Lab) return LabColor{mix(la.l, lb.l), mix(la.a, lb.a), mix(la.b, lb.b)}.toColor(alpha);

    constexpr double kDegrees = 180.0 / 3.141592653589793;
    // NaN stands for "no hue", as atan2 of two near-zero values would give an arbitrary angle.
    const auto hueOf = [&](const LabColor& c) {
        if (std::fabs(c.a) < 1e-9 && std::fabs(c.b) < 1e-9) return std::nan("");
        double h = std::atan2(c.b, c.a) * kDegrees;
        if (h < 0) h += 360;
        return h;
    };
    const double h1 = hueOf(la);
    const double h2 = hueOf(lb);
    double hue;
    if (std::isnan(h1) && std::isnan(h2)) {
        hue = 0;
    } else if (std::isnan(h2)) {
        // A grey takes over the other colour's hue, so a blend from red to grey changes chroma and
        // lightness without sweeping through other hues.
        hue = h1;
    } else if (std::isnan(h1)) {
        hue = h2;
    } else {
        // Takes the short way round: from 350 to 10, d is -340 and becomes 20, so the halfway hue
        // is 360, which cos and sin treat as 0.
        double d = h2 - h1;
        if (d > 180) d -= 360;
        if (d < -180) d += 360;
        hue = h1 + d * t;
    }
    const double chroma = mix(std::hypot(la.a, la.b), std::hypot(lb.a, lb.b));
    const double rad = hue / kDegrees;
    return LabColor{mix(la.l, lb.l), chroma * std::cos(rad), chroma * std::sin(rad)}.toColor(alpha);
}

// The end points are fixed at (0, 0) and (1, 1). The coefficients belong to ax*s^3 + bx*s^2 +
// cx*s, which is 0 at s = 0 and 1 at s = 1. With x1 = x2 = 0.25 they are cx = 0.75, bx = -0.75 and
// ax = 1.
CubicBezier::CubicBezier(double x1, double y1, double x2, double y2) {
    _cx = 3 * x1;
    _bx = 3 * (x2 - x1) - _cx;
    _ax = 1 - _cx - _bx;
    _cy = 3 * y1;
    _by = 3 * (y2 - y1) - _cy;
    _ay = 1 - _cy - _by;
}

// Finds the s at which the curve's x equals t: up to eight Newton steps from s = t, then bisection
// if they do not settle. Bisection counts on x rising with s, which holds when x1 and x2 lie in
// 0..1.
double CubicBezier::solveX(double t) const {
    constexpr double kEpsilon = 1e-6;
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double x = sampleX(s) - t;
        if (std::fabs(x) < kEpsilon) return s;
        const double d = slopeX(s);
        // On a nearly flat stretch the division would throw the next step far off, so bisection
        // takes over.
        if (std::fabs(d) < kEpsilon) break;
        s -= x / d;
    }
    // Bisection searches 0..1 only, so a t beyond it is settled here.
    if (t < 0) return 0;
    if (t > 1) return 1;
    double lo = 0;
    double hi = 1;
    s = t;
    while (lo < hi) {
        const double x = sampleX(s);
        if (std::fabs(x - t) < kEpsilon) return s;
        if (t > x) {
            lo = s;
        } else {
            hi = s;
        }
        s = lo + (hi - lo) / 2;
        if (hi - lo < 1e-12) return s;
    }
    return s;
}

// The input is progress along x; the result can leave 0..1 when y1 or y2 does.
double CubicBezier::operator()(double t) const { return sampleY(solveX(t)); }

}  // namespace cartoweave
