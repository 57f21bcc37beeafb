#pragma once
// The glyph path of label texts: which texts the SDF glyph ranges can draw on
// their own (no combining, joining or reordering), and the shaping of such a
// text into positioned glyphs and evenly broken lines from glyph advances
// alone. No kerning, no bidirectional text, no contextual forms: a text that
// needs any of them takes the platform's paragraph layout instead.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cartoweave/src/text/glyph_pbf.h"

namespace cartoweave {

// Whether every UTF-16 code unit of the text lies in the accepted set (Latin,
// Greek, Cyrillic, Armenian, Georgian, common punctuation and symbols).
// Surrogates are refused, so anything outside the basic plane is too.
bool isGlyphShapeable(std::u16string_view text);
// The same test on UTF-8 text.
bool isGlyphShapeable(std::string_view utf8);

// Shaping works on at most this many code units of a text: breaking lines is
// quadratic in the break candidates, and a style may feed it any property.
// It also keeps line numbers within the 16 bits that store them.
inline constexpr std::size_t kMaxShapedUnits = 2000;

// A non-owning callback from a code unit to its glyph (null when there is
// none), cheap to pass and call on every character.
class GlyphLookup {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, GlyphLookup>)
        GlyphLookup(F& f)  // NOLINT(google-explicit-constructor): a callback parameter
        : _object(&f), _call([](void* o, char16_t c) { return (*static_cast<F*>(o))(c); }) {}

    const SdfGlyph* operator()(char16_t c) const { return _call(_object, c); }

private:
    void* _object;
    const SdfGlyph* (*_call)(void*, char16_t);
};

// One text shaped from glyph advances, in glyph units (24 per em). Immutable;
// the glyphs point into their glyph ranges, which the holder keeps alive.
class ShapedGlyphs {
public:
    struct Shared {
        std::vector<const SdfGlyph*> glyphs;     // drawable glyphs, text order
        std::vector<std::uint16_t> lineOfGlyph;  // one per drawable glyph
        std::vector<float> lineWidths;           // one per line
    };

    ShapedGlyphs(std::shared_ptr<const Shared> shared, std::vector<float> positions, double width, double height,
                 int lineCount, double justify)
        : _shared(std::move(shared)),
          _positions(std::move(positions)),
          _width(width),
          _height(height),
          _lineCount(lineCount),
          _justify(justify) {}

    const std::vector<const SdfGlyph*>& glyphs() const { return _shared->glyphs; }
    // Pen x and y of each drawable glyph: x from the left edge of the widest
    // line, y the vertical centre of the glyph's line.
    const std::vector<float>& positions() const { return _positions; }
    const std::vector<std::uint16_t>& lineOfGlyph() const { return _shared->lineOfGlyph; }
    const std::vector<float>& lineWidths() const { return _shared->lineWidths; }
    double width() const { return _width; }
    double height() const { return _height; }
    int lineCount() const { return _lineCount; }
    double justify() const { return _justify; }

    // The same lines aligned for another fraction (0 left, 0.5 centre, 1
    // right); the very same object when nothing would move.
    std::shared_ptr<const ShapedGlyphs> justified(const std::shared_ptr<const ShapedGlyphs>& self,
                                                  double fraction) const;

private:
    std::shared_ptr<const Shared> _shared;
    std::vector<float> _positions;
    double _width;
    double _height;
    int _lineCount;
    double _justify;
};

// Shapes the text: measures in ems (`maxWidth` none for no width limit),
// `justify` the alignment fraction. Nothing as soon as a code unit other than
// line feed and zero-width space has no glyph. Texts longer than
// kMaxShapedUnits are shaped from their first kMaxShapedUnits code units.
std::shared_ptr<const ShapedGlyphs> shapeGlyphs(std::u16string_view text, GlyphLookup glyphOf,
                                                std::optional<double> maxWidth, double justify, double spacing,
                                                double lineHeight);

}  // namespace cartoweave
