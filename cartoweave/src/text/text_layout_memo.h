#pragma once
// The resolved text style of one label at one zoom, kept on its symbol
// instance so that later frames reuse its laid-out text without evaluating
// the style again. Halo width and blur are fractions of the text size in
// 1/128 steps, so that one layout serves every text size.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cartoweave {

class TextStyleMemo {
public:
    TextStyleMemo(std::uint32_t color, std::uint32_t haloColor, int haloWidth, int haloBlur,
                  std::vector<std::string> fonts, double letterSpacing, double maxWidth, std::string justify,
                  double lineHeight, const std::string& text, bool alongLine, double zoom);

    std::uint32_t color;      // ARGB, opacity multiplied in
    std::uint32_t haloColor;  // ARGB; 0 without a halo
    int haloWidth;            // 1/128 of the text size
    int haloBlur;
    std::vector<std::string> fonts;
    double letterSpacing;
    double maxWidth;
    std::string justify;  // "left", "center", "right" or "auto"
    double lineHeight;
    std::string styleKey;
    std::string textKey;  // the key of the laid-out text cache
    double zoom;          // where the memo was last confirmed

    // The font names joined with ",".
    const std::string& fontStack() const;

    // Same colours, halo, spacing, width, line height (NaN never matches),
    // justification and fonts.
    bool matches(std::uint32_t otherColor, std::uint32_t otherHaloColor, int otherHaloWidth, int otherHaloBlur,
                 const std::vector<std::string>& otherFonts, double otherLetterSpacing, double otherMaxWidth,
                 double otherLineHeight, const std::string& otherJustify) const;

private:
    mutable std::optional<std::string> _fontStack;
};

}  // namespace cartoweave
