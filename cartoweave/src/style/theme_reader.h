#pragma once
// Compiles the "layers" of a style document (already rewritten for the label
// language) into a Theme: picks each layer's kind, compiles its filter and its
// paint and layout properties into typed holders with their defaults, and
// records what its expressions read. Never fails: a layer that cannot be read
// is left out with a warning.
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/style/expr/value.h"
#include "cartoweave/src/style/theme.h"

#include <optional>
#include <string>

namespace cartoweave {

class ThemeReader {
public:
    // Lights of a hill-shade layer beyond this count are not drawn.
    static constexpr std::size_t maxLightSources = 4;

    explicit ThemeReader(Logger logger = {}) : _logger(logger) {}

    // The id defaults to idOf(document).
    ThemePtr read(const Json& document, std::optional<std::string> id = std::nullopt) const;

    // "name" (or "style") + "@" + "version" (or "0") + "#" + "modified" (or ""),
    // each in its text form.
    static std::string idOf(const Json& document);

    // The colour ramp of a heat-map layer without "heatmap-color".
    static const Json& defaultHeatmapColorRamp();

private:
    Logger _logger;
};

}  // namespace cartoweave
