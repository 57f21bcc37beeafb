/*
 * Builds the key and its hash from the layer index, text and icon in a fixed order, so that equal
 * keys hash alike.
 */
#include "cartoweave/src/render/label_continuity_key.h"

#include <functional>
#include <string_view>
#include <utility>

namespace cartoweave {

namespace {

// Shifting the seed makes the result depend on the order of the values.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

ContinuityKey::ContinuityKey(int layerIndex, std::string text, std::optional<std::string> icon)
    : _layerIndex(layerIndex), _text(std::move(text)), _icon(std::move(icon)) {
    std::size_t h = std::hash<int>{}(layerIndex);
    // Hashes the member, because the parameter has already been moved from.
    h = mix(h, std::hash<std::string_view>{}(_text));
    // An absent icon and an empty one must differ.
    h = mix(h, _icon ? std::hash<std::string_view>{}(*_icon) : 0x51ed270b27ull);
    _hash = h;
}

std::string ContinuityKey::toString() const {
    return "(" + std::to_string(_layerIndex) + ", " + _text + ", " + (_icon ? *_icon : std::string("null")) + ")";
}

}  // namespace cartoweave
