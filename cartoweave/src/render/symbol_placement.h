#pragma once
// What the placement of one symbol yields: the text (and, where a sprite
// table exists, the icon) that won room in the collision grid, where and how
// it is drawn, and the key that orders it among its layer's drawables.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/placement_memory.h"

namespace cartoweave {

struct DrawableSymbol {
    PlacedSymbol placed;
    std::shared_ptr<const TextShape> text;  // null: no text drawn
    LabelBox textBox;                       // unturned, screen pixels
    render::Point textPoint;
    double angle = 0;  // radians
    double scale = 1;  // text size ÷ 16
    double opacity = 1;
    std::optional<std::string> repeatKey;
    double zOrderKey = 0;
    // What the text holds in the grid: turned bounds grown by the padding.
    std::optional<LabelBox> collisionBox;
};

// Which of text and icon won room.
struct PlacedParts {
    bool icon = false;
    bool text = false;
};

}  // namespace cartoweave
