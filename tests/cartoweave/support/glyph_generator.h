#pragma once
// Glyph-range fixtures: glyphs rendered with FreeType, turned into signed
// distance fields by our own Euclidean distance transform, and encoded as
// glyph-range messages.
#include <cstdint>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"

namespace cartoweave::testing {

struct GeneratedGlyph {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t advance = 0;
    Bytes bitmap;  // (width + 6) × (height + 6), empty for glyphs without ink
};

std::string dejaVuSansPath();

// Distance values of an 8-bit coverage image, with `border` pixels added on
// every side: 255 − 255 · (d / radius + cutoff), d the signed distance to the
// ink edge (positive outside), clamped to 0..255.
Bytes signedDistanceField(const Bytes& coverage, int width, int height, int border = 3, double radius = 8,
                          double cutoff = 0.25);

// The code points first..last that the font has, rendered at the pixel size.
// Raises std::runtime_error when the font cannot be opened.
std::vector<GeneratedGlyph> renderSdfGlyphs(const std::string& fontPath, std::uint32_t first, std::uint32_t last,
                                            int pixelSize = 24);

// One glyph-range message with one font stack.
Bytes encodeGlyphRange(const std::string& fontStack, std::uint32_t rangeStart,
                       const std::vector<GeneratedGlyph>& glyphs);

}  // namespace cartoweave::testing
