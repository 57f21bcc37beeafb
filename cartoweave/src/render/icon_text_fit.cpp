/*
 * Places an icon's sprite around a text box by cutting each axis into stretchable and fixed
 * stretches of sprite pixels. The two axes are solved independently by the same function, which
 * maps source intervals to destination intervals so that the sprite's content box lands on the
 * padded text box. The results are then combined into an outer rectangle and, when an axis has
 * more than one segment, a grid of matching destination and sheet coordinates. That grid can be
 * expanded into indexed triangles as a separate step.
 */
#include "cartoweave/src/render/icon_text_fit.h"

#include <algorithm>

namespace cartoweave {

namespace {

using Ranges = std::vector<std::pair<double, double>>;

// The interval must lie inside a single range. Since the range ends are themselves break points in
// fitAxis, no interval is partly stretchable.
bool stretches(const Ranges& ranges, double x0, double x1) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const std::pair<double, double>& r) { return r.first <= x0 && x1 <= r.second; });
}

}  // namespace

// Unrecognised text gives none rather than an error.
IconTextFit iconTextFitOf(const std::string& mode) {
    if (mode == "width") return IconTextFit::width;
    if (mode == "height") return IconTextFit::height;
    if (mode == "both") return IconTextFit::both;
    return IconTextFit::none;
}

// The target interval is a to b, the sprite extent c, its content d to e, and f the destination
// length of one unstretched sprite pixel.
std::vector<AxisSegment> fitAxis(bool fitted, const std::optional<Ranges>& stretch, double a, double b, double c,
                                 double d, double e, double f) {
    if (!fitted) {
        // An unfitted axis keeps its natural length and centres the whole sprite, not its content
        // box, on the target.
        const double middle = (a + b) / 2;
        return {{0, c, middle - f * c / 2, middle + f * c / 2}};
    }
    // An absent list makes the whole sprite stretchable, while a present but empty list makes all
    // of it fixed.
    const Ranges ranges = stretch ? *stretch : Ranges{{0.0, c}};

    std::vector<double> breaks{0, c, d, e};
    for (const auto& [from, to] : ranges) {
        breaks.push_back(std::clamp(from, 0.0, c));
        breaks.push_back(std::clamp(to, 0.0, c));
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    double stretchable = 0, fixed = 0;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double x0 = breaks[i], x1 = breaks[i + 1];
        // Only intervals inside the content box decide the stretch factor, although stretchable
        // parts outside it are scaled by that factor too.
        if (x0 < d || x1 > e) continue;
        (stretches(ranges, x0, x1) ? stretchable : fixed) += x1 - x0;
    }
    // With c = 20, range 5 to 15, content 2 to 18, f = 1 and target 0 to 40, fixed is 6 and
    // stretchable 10, so k = 3.4. The clamp keeps segments from reversing when the fixed parts
    // alone exceed the target.
    const double k = stretchable > 0 ? std::max(0.0, (b - a - fixed * f) / stretchable) : f;

    std::vector<AxisSegment> segments;
    std::optional<bool> previousKind;
    double length = 0;
    double contentStart = 0;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double x0 = breaks[i], x1 = breaks[i + 1];
        // Exact comparison works because d was itself inserted as a break.
        if (x0 == d) contentStart = length;
        const bool kind = stretches(ranges, x0, x1);
        // Neighbours of the same kind merge. The empty optional differs from both values, so the
        // first interval opens a segment and back() is valid below.
        if (previousKind != kind) segments.push_back({x0, x1, length, length});
        previousKind = kind;
        length += (x1 - x0) * (kind ? k : f);
        segments.back().sourceEnd = x1;
        segments.back().destEnd = length;
    }
    // A content box starting at or past the sprite's end starts where it ends.
    if (c <= d) contentStart = length;

    // Stretched content starts at a; without stretchable content it is centred at natural size. In
    // the example above contentStart is 2, so the shift of -2 puts the sprite at -2 to 42 and its
    // content at 0 to 40.
    const double shift = stretchable > 0 ? a - contentStart : (a + b) / 2 - (contentStart + (e - d) * f / 2);
    std::vector<AxisSegment> out;
    out.reserve(segments.size());
    for (AxisSegment s : segments) {
        if (!(s.sourceEnd > s.sourceStart)) continue;
        s.destStart += shift;
        s.destEnd += shift;
        out.push_back(s);
    }
    return out;
}

FittedIcon fitIcon(const IconSprite& sprite, const IconFitInput& in) {
    const double s = in.iconSize;
    // The sprite's pixel ratio affects only its pixels: size 1.5 at ratio 2 gives 0.75 per pixel,
    // while the offset is multiplied by the size alone.
    const double scale = s / sprite.pixelRatio;
    const double ox = in.offset.x * s, oy = in.offset.y * s;
    const bool fitX = in.mode != IconTextFit::height;
    const bool fitY = in.mode != IconTextFit::width;
    const double top = in.padding[0], right = in.padding[1], bottom = in.padding[2], left = in.padding[3];

    // Padding widens the target only on a fitted axis and is not scaled by the icon size.
    const std::vector<AxisSegment> xs =
        fitAxis(fitX, sprite.stretchX, in.textBox.left + ox - (fitX ? left : 0),
                in.textBox.right + ox + (fitX ? right : 0), sprite.width, sprite.content ? sprite.content->left : 0,
                sprite.content ? sprite.content->right : sprite.width, scale);
    const std::vector<AxisSegment> ys =
        fitAxis(fitY, sprite.stretchY, in.textBox.top + oy - (fitY ? top : 0),
                in.textBox.bottom + oy + (fitY ? bottom : 0), sprite.height, sprite.content ? sprite.content->top : 0,
                sprite.content ? sprite.content->bottom : sprite.height, scale);

    FittedIcon icon;
    icon.iconPoint = in.iconPoint;
    icon.rotation = in.angle;
    // A degenerate sprite (zero extent) leaves no segment: an empty icon at
    // the target.
    if (xs.empty() || ys.empty()) {
        icon.rect = {in.textBox.left + ox, in.textBox.top + oy, in.textBox.left + ox, in.textBox.top + oy};
        return icon;
    }
    // The rectangle includes sprite parts outside the content box, so it can extend past the
    // padded text.
    icon.rect = {xs.front().destStart, ys.front().destStart, xs.back().destEnd, ys.back().destEnd};
    if (xs.size() == 1 && ys.size() == 1) return icon;

    IconMesh mesh;
    mesh.destX.push_back(xs.front().destStart);
    mesh.sheetX.push_back(sprite.sheetX + xs.front().sourceStart);
    // Segments adjoin, so n of them need n + 1 grid lines: the first start, then each end.
    for (const AxisSegment& seg : xs) {
        mesh.destX.push_back(seg.destEnd);
        mesh.sheetX.push_back(sprite.sheetX + seg.sourceEnd);
    }
    mesh.destY.push_back(ys.front().destStart);
    mesh.sheetY.push_back(sprite.sheetY + ys.front().sourceStart);
    for (const AxisSegment& seg : ys) {
        mesh.destY.push_back(seg.destEnd);
        mesh.sheetY.push_back(sprite.sheetY + seg.sourceEnd);
    }
    icon.mesh = std::move(mesh);
    return icon;
}

// Vertices are stored row by row, which the index arithmetic below relies on. A grid that fails
// the size check still returns its vertices, but no indices.
IconMesh::Vertices IconMesh::vertices() const {
    Vertices v;
    const std::size_t columns = destX.size(), rows = destY.size();
    v.positions.reserve(columns * rows);
    v.texCoords.reserve(columns * rows);
    for (std::size_t j = 0; j < rows; ++j) {
        for (std::size_t i = 0; i < columns; ++i) {
            v.positions.push_back({destX[i], destY[j]});
            v.texCoords.push_back({sheetX[i], sheetY[j]});
        }
    }
    // 16-bit indices: a sprite has a handful of stretch ranges, far below the
    // 65536 vertices they could address.
    if (columns < 2 || rows < 2 || columns * rows > 65536) return v;
    v.indices.reserve((columns - 1) * (rows - 1) * 6);
    for (std::size_t j = 0; j + 1 < rows; ++j) {
        for (std::size_t i = 0; i + 1 < columns; ++i) {
            const auto at = static_cast<std::uint16_t>(j * columns + i);
            const auto right = static_cast<std::uint16_t>(at + 1);
            const auto below = static_cast<std::uint16_t>(at + columns);
            const auto diagonal = static_cast<std::uint16_t>(below + 1);
            // Two triangles with the same winding share the edge from right to below; a 4 by 4
            // grid gives 9 cells and 54 indices.
            v.indices.insert(v.indices.end(), {at, right, below, right, diagonal, below});
        }
    }
    return v;
}

}  // namespace cartoweave
