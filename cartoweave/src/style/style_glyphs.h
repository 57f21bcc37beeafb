#pragma once
// The style's glyph source as the style reader sees it. Glyph ranges
// themselves (decoding, atlases, the label painter's look-ups) live with the
// text code; the reader only makes the source through a factory, hands it the
// template and a loader that goes through the style cache, preloads the first
// range of every font stack the layers name, and disposes it with the style.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

class StyleGlyphSource {
public:
    virtual ~StyleGlyphSource() = default;
    // Starts loading range 0 of every font stack ("Font A,Font B"), in this
    // order; nothing waits for it.
    virtual void preload(const std::vector<std::string>& fontStacks) = 0;
    // Only the first call acts.
    virtual void dispose() = 0;
};

// Loads one address through the reader's loader (assets, the style cache or
// the network).
using GlyphBytesLoader = std::function<Task<Bytes>(std::string address)>;

// Makes the glyph source for the style's template ("{fontstack}" and
// "{range}" still in it, the access key already substituted).
using GlyphSourceFactory =
    std::function<std::shared_ptr<StyleGlyphSource>(std::string urlTemplate, GlyphBytesLoader load)>;

}  // namespace cartoweave
