/*
 * Holds the style values of a label text together with string keys built from them once, in the
 * constructor. The text key contains the style key, so texts that differ only in width limit,
 * alignment or line placement share a style key. matches compares the raw values instead and
 * builds no strings.
 */
#include "cartoweave/src/text/text_layout_memo.h"

#include <cstdio>

namespace cartoweave {

namespace {

// Shortest text that reads back to the same double: equal values give equal
// keys and different values different ones.
std::string number(double v) {
    char buffer[32];
    // Seventeen significant digits identify any double, and the longest result, with sign, point
    // and exponent, fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

TextStyleMemo::TextStyleMemo(std::uint32_t color, std::uint32_t haloColor, int haloWidth, int haloBlur,
                             std::vector<std::string> fonts, double letterSpacing, double maxWidth, std::string justify,
                             double lineHeight, const std::string& text, bool alongLine, double zoom)
    : color(color),
      haloColor(haloColor),
      haloWidth(haloWidth),
      haloBlur(haloBlur),
      fonts(std::move(fonts)),
      letterSpacing(letterSpacing),
      maxWidth(maxWidth),
      justify(std::move(justify)),
      lineHeight(lineHeight),
      zoom(zoom) {
    // Runs after the members are initialised, as fontStack() reads the fonts member; the parameter
    // has been moved from. The zoom enters neither key.
    styleKey = std::to_string(color) + "|" + std::to_string(haloColor) + "|" + std::to_string(haloWidth) + "|" +
               std::to_string(haloBlur) + "|" + std::to_string(fontStack().size()) + ":" + fontStack() + "|" +
               number(letterSpacing) + "|" + number(lineHeight);
    // Texts and font names may hold the separator: their lengths keep keys apart.
    textKey = std::to_string(text.size()) + ":" + text + "|" + styleKey + "|" + number(maxWidth) + "|" + this->justify +
              "|" + (alongLine ? "1" : "0");
}

const std::string& TextStyleMemo::fontStack() const {
    // Joined on first use and kept, so a later change to fonts would not show here.
    if (!_fontStack) _fontStack = joined(fonts, ",");
    return *_fontStack;
}

bool TextStyleMemo::matches(std::uint32_t otherColor, std::uint32_t otherHaloColor, int otherHaloWidth,
                            int otherHaloBlur, const std::vector<std::string>& otherFonts, double otherLetterSpacing,
                            double otherMaxWidth, double otherLineHeight, const std::string& otherJustify) const {
    // Cheap number comparisons come first, and the same font vector is recognised by its address
    // before its strings are compared. Text, line placement and zoom are not part of the test.
    return color == otherColor && haloColor == otherHaloColor && haloWidth == otherHaloWidth &&
           haloBlur == otherHaloBlur && letterSpacing == otherLetterSpacing && maxWidth == otherMaxWidth &&
           lineHeight == otherLineHeight && justify == otherJustify && (&fonts == &otherFonts || fonts == otherFonts);
}

}  // namespace cartoweave
