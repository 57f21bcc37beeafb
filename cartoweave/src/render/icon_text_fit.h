#pragma once
// Icons resized to frame their symbol's text ("icon-text-fit"): the icon's
// rectangle covers the text box grown by the fit padding. A sprite that
// declares stretch ranges and a content box stretches only there, so that
// its corners and borders keep their size; such an icon carries a mesh of
// destination and sheet stops, drawn as a triangle mesh. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/collision_grid.h"

namespace cartoweave {

// What fitting reads of a sprite (sheet pixels).
struct IconSprite {
    double sheetX = 0;
    double sheetY = 0;
    double width = 0;
    double height = 0;
    double pixelRatio = 1;
    // (from, to) in sprite pixels; none: the whole sprite stretches.
    std::optional<std::vector<std::pair<double, double>>> stretchX;
    std::optional<std::vector<std::pair<double, double>>> stretchY;
    // left, top, right, bottom in sprite pixels.
    struct Content {
        double left = 0;
        double top = 0;
        double right = 0;
        double bottom = 0;
    };
    std::optional<Content> content;
};

// A piece of the sprite along one axis (sprite pixels) and where it lands
// on screen along that axis (logical pixels).
struct AxisSegment {
    double sourceStart = 0;
    double sourceEnd = 0;
    double destStart = 0;
    double destEnd = 0;
    bool operator==(const AxisSegment&) const = default;
};

struct IconMesh {
    std::vector<double> destX;  // screen
    std::vector<double> destY;
    std::vector<double> sheetX;  // sheet pixels, the sprite's position added
    std::vector<double> sheetY;

    struct Vertices {
        std::vector<render::Point> positions;
        std::vector<render::Point> texCoords;
        std::vector<std::uint16_t> indices;
    };
    // A grid of destY rows of destX vertices, two triangles per cell.
    Vertices vertices() const;
};

// An icon placed on screen: its rectangle (unturned), the point it turns
// about, its rotation and, when fitted to stretch, its mesh.
struct FittedIcon {
    LabelBox rect;
    render::Point iconPoint;
    double rotation = 0;  // radians
    std::optional<IconMesh> mesh;
};

enum class IconTextFit { none, width, height, both };

// "width", "height" and "both"; anything else leaves the icon alone.
IconTextFit iconTextFitOf(const std::string& mode);

// One axis: the segments of the sprite along it, ordered, covering
// [targetStart, targetEnd] with the content box when fitted, else centred
// on it at its natural size.
std::vector<AxisSegment> fitAxis(bool fitted, const std::optional<std::vector<std::pair<double, double>>>& stretch,
                                 double targetStart, double targetEnd, double extent, double contentStart,
                                 double contentEnd, double scale);

// What fitting needs besides the sprite.
struct IconFitInput {
    IconTextFit mode = IconTextFit::both;
    double iconSize = 1;
    // top, right, bottom, left (logical pixels, not scaled).
    double padding[4] = {0, 0, 0, 0};
    // "icon-offset" in icon sizes.
    render::Point offset;
    // The text's screen box as it would sit at the icon point.
    LabelBox textBox;
    double angle = 0;
    render::Point iconPoint;
};

// The icon resized to frame the text; a mesh only when an axis is cut into
// more than one segment.
FittedIcon fitIcon(const IconSprite& sprite, const IconFitInput& input);

}  // namespace cartoweave
