/*
 * Registers themes by the global state values they were built for, and derives thread copies and
 * the background colour from a theme. adopt files a theme under the canonical key of the current
 * values, and themeFor finds it again for equal values as long as someone still holds it.
 */
#include "cartoweave/src/style/theme.h"

#include <algorithm>

namespace cartoweave {

namespace {

// Sorts keys at every depth, so {"b":1,"a":2} and {"a":2,"b":1} give the same key. Arrays keep
// their order.
Json sortedJson(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> entries;
        for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json out = Json::object();
        for (const auto& [key, item] : entries) out[key] = sortedJson(*item);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sortedJson(item));
        return out;
    }
    return value;
}

}  // namespace

std::string GlobalStates::canonicalKey(const Json& values) {
    // Texts that are not valid UTF-8 are written with replacement characters
    // rather than failing.
    return sortedJson(values).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const Theme> GlobalStates::adopt(std::shared_ptr<GlobalStates> self,
                                                 std::vector<std::shared_ptr<const ThemeLayer>> layers) {
    // The theme holds `self` strongly while the map refers to it weakly, so the two do not keep
    // each other alive.
    auto theme = std::make_shared<const Theme>(_id, std::move(layers), self);
    _themes.insert_or_assign(canonicalKey(_values), theme);
    return theme;
}

std::shared_ptr<const Theme> GlobalStates::themeFor(const Json& values) const {
    const auto it = _themes.find(canonicalKey(values));
    // An expired theme gives null, just like an unknown key.
    return it == _themes.end() ? nullptr : it->second.lock();
}

std::shared_ptr<const Theme> Theme::copyForThread() const {
    std::vector<std::shared_ptr<const ThemeLayer>> layers;
    layers.reserve(_layers.size());
    for (const auto& layer : _layers) layers.push_back(layer->copyForThread());
    // Layers are copied but the global states stay shared; the copy is not registered with them.
    return std::make_shared<const Theme>(_id, std::move(layers), _globalStates);
}

std::optional<Color> Theme::backgroundColor(double zoom) const {
    for (const auto& layer : _layers) {
        if (layer->kind() != ThemeLayerKind::Background) continue;
        // The range is half-open: with 5 and 10, zoom 5 matches and zoom 10 does not.
        if (!(layer->minzoom <= zoom && zoom < layer->maxzoom)) continue;
        const auto& background = static_cast<const BackgroundThemeLayer&>(*layer);
        // The first visible background layer decides, so a pattern ends the search without a
        // colour.
        if (background.pattern) return std::nullopt;
        const EvalContext context(zoom);
        const double opacity = std::clamp(background.opacity.eval(context), 0.0, 1.0);
        Color color = background.color.eval(context);
        // Alpha 0.8 at opacity 0.5 becomes 0.4.
        if (opacity != 1) color.a *= opacity;
        return color;
    }
    return std::nullopt;
}

}  // namespace cartoweave
