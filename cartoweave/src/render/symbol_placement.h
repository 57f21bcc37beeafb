#pragma once
// What the placement of one symbol yields: the text (and, where a sprite
// table exists, the icon) that won room in the collision grid, where and how
// it is drawn, and the key that orders it among its layer's drawables.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/curved_labels.h"
#include "cartoweave/src/render/icon_text_fit.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/placement_memory.h"

namespace cartoweave {

// The source, source layer and text a line label repeats; views into the
// layer and the instance, which outlive the frame's drawables.
struct RepeatKey {
    std::string_view source;
    std::string_view sourceLayer;
    std::string_view text;
    bool operator==(const RepeatKey&) const = default;
};

struct RepeatKeyHash {
    std::size_t operator()(const RepeatKey& k) const noexcept {
        const std::hash<std::string_view> h;
        return h(k.text) ^ (h(k.source) * 31) ^ (h(k.sourceLayer) * 131);
    }
};

struct DrawableSymbol {
    PlacedSymbol placed;
    std::shared_ptr<const TextShape> text;  // null: no text drawn
    LabelBox textBox;                       // unturned, screen pixels
    render::Point textPoint;
    double angle = 0;  // radians
    double scale = 1;  // text size ÷ 16
    double opacity = 1;
    std::optional<RepeatKey> repeatKey;
    double zOrderKey = 0;
    // What the text holds in the grid: turned bounds grown by the padding.
    std::optional<LabelBox> collisionBox;
    // A label along a curved line: its characters, each at its own place and
    // angle (text box and angle are then zero). Empty for any other label.
    std::vector<CurvedGlyph> curvedGlyphs;
    // None: no icon drawn.
    std::optional<FittedIcon> icon;
};

// Which of text and icon won room.
struct PlacedParts {
    bool icon = false;
    bool text = false;
};

}  // namespace cartoweave
