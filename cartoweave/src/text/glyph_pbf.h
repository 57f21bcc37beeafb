#pragma once
// Glyph ranges of the map glyph format: one protocol-buffer message holding
// font stacks of SDF glyphs. Malformed input raises a FormatException with a
// fixed message; nothing is read past the bytes or allocated from an
// unchecked length.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/format_error.h"

namespace cartoweave {

// The SDF border on every side of a glyph's ink box.
inline constexpr std::int64_t kGlyphBorder = 3;

struct SdfGlyph {
    std::int64_t id = 0;  // the code point
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t advance = 0;
    // (width + 6) × (height + 6) distance values, row by row.
    std::optional<Bytes> bitmap;
    int atlasX = 0;
    int atlasY = 0;

    std::int64_t bitmapWidth() const { return width + 2 * kGlyphBorder; }
    std::int64_t bitmapHeight() const { return height + 2 * kGlyphBorder; }
    // A bitmap that covers the whole box; glyphs without one (the space) are
    // measured but take no atlas space.
    bool hasBitmap() const;
};

// Glyphs by code point, in order of first occurrence.
class GlyphMap {
public:
    // False (and nothing changes) when the code point is already present.
    bool add(SdfGlyph glyph);
    const SdfGlyph* find(std::int64_t codePoint) const;
    const std::vector<SdfGlyph>& glyphs() const { return _glyphs; }
    std::vector<SdfGlyph>& glyphs() { return _glyphs; }
    std::size_t size() const { return _glyphs.size(); }

private:
    std::vector<SdfGlyph> _glyphs;
    std::unordered_map<std::int64_t, std::size_t> _index;
};

// Raises FormatException: "truncated message", "truncated bytes",
// "truncated field", "truncated varint", "varint too long",
// "unsupported wire type " + number.
GlyphMap decodeGlyphPbf(ByteView bytes);

}  // namespace cartoweave
