#pragma once
// The paragraph path of label texts: texts the glyph ranges cannot draw
// (other scripts, right-to-left lines, glyphs missing or still loading) are
// laid out by the platform's text engine with its shaping and bidirectional
// rules. Labels are laid out at a 16-pixel base size in the platform's
// default font; the style's font names choose only weight and slant.
// Interface thread only. The text engine stays behind this header.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/text/shaping.h"
#include "cartoweave/src/text/text_layout_memo.h"

namespace cartoweave {

inline constexpr double kLabelBaseSize = 16;
inline constexpr double kUnlimited = std::numeric_limits<double>::infinity();

struct LabelTextStyle {
    int weight = 400;
    bool italic = false;
    double fontSize = kLabelBaseSize;
    std::optional<double> letterSpacing;  // pixels; none for 0
    double lineHeight = 1.2;              // factor of the font size
    std::uint32_t color = 0xFF000000;     // ARGB
};

enum class LabelTextAlign { left, center, right };

// Weight and slant from the font names, the base size, spacing and height.
LabelTextStyle labelTextStyle(const std::vector<std::string>& fonts, std::uint32_t color, double letterSpacing,
                              double lineHeight);
// "left" left, "right" right, anything else centre.
LabelTextAlign labelTextAlign(std::string_view justify);

// Whether the word holds an ideograph, kana or other character between which
// the text engine may break.
bool breaksBetweenIdeographs(std::u16string_view word);
// Whether the first deciding character of the line is right-to-left.
bool readsRightToLeft(std::u16string_view line);
// Whether a right-to-left line would be reordered by the left-to-right
// paragraph around it (neutral ends, embedded left-to-right letters).
bool needsIsolate(std::u16string_view line);
// The lines joined with "\n", right-to-left lines that need it wrapped in a
// right-to-left isolate.
std::u16string isolateRightToLeft(const std::vector<std::u16string>& lines, const std::vector<bool>& rightToLeft);

struct LabelTextBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Pixels a paragraph is painted onto: premultiplied ARGB32 in native byte
// order, rows `stride` bytes apart, like the engine's pixel buffers.
struct ParagraphSurface {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// From the painter's units to surface pixels: x' = xx·x + xy·y + x0,
// y' = yx·x + yy·y + y0.
struct ParagraphTransform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
};

// One laid-out paragraph: the text engine's layout, left-to-right base
// direction, the longest line as width basis.
class ParagraphPainter {
public:
    struct Halo {
        double strokeWidth = 0;  // pixels at the base size
        std::uint32_t color = 0;
        double blurSigma = 0;
    };

    // Lays the text out at the width limit (kUnlimited for none), at most
    // `maxLines` lines ("\n" breaks a line).
    ParagraphPainter(std::u16string text, const LabelTextStyle& style, LabelTextAlign align, int maxLines,
                     double widthLimit, std::optional<Halo> halo = std::nullopt);
    ~ParagraphPainter();
    ParagraphPainter(const ParagraphPainter&) = delete;
    ParagraphPainter& operator=(const ParagraphPainter&) = delete;

    // Lays the same text out again at another width limit.
    void layout(double widthLimit);

    const std::u16string& text() const;
    double width() const;   // the longest line
    double height() const;  // all lines
    int lineCount() const;
    // The widest line with only forced breaks, and the widest run that
    // cannot be broken.
    double maxIntrinsicWidth() const;
    double minIntrinsicWidth() const;
    // The line holding a code unit, or -1 when it lies past the line limit.
    int lineOf(int position) const;
    // The boxes of the code units [from, to): tight to the glyphs' ascent
    // and descent, or the line's full height.
    std::vector<LabelTextBox> selectionBoxes(int from, int to, bool fullLineHeight = false) const;
    const LabelTextStyle& style() const;
    const std::optional<Halo>& halo() const;
    LabelTextAlign align() const;
    int maxLines() const;

    struct Impl;

private:
    friend void paintParagraph(const ParagraphPainter&, const ParagraphSurface&, const ParagraphTransform&, double,
                               double);
    friend class ParagraphPicture;
    std::unique_ptr<Impl> _impl;
};

// Paints the painter's lines with their top-left at (x, y): a halo painter
// strokes the glyph outlines in its halo colour (blurred by its sigma), any
// other fills them in its style's colour, composited over the surface. The
// glyphs sit where selectionBoxes puts them. Call halo before fill.
void paintParagraph(const ParagraphPainter& painter, const ParagraphSurface& surface,
                    const ParagraphTransform& transform, double x, double y);

// A painter's painting recorded once at the origin: its glyph outlines,
// stroked for a halo, in painter units. Replaying it paints what the painter
// would without taking the outlines from the fonts and stroking them again.
class ParagraphPicture {
public:
    explicit ParagraphPicture(const ParagraphPainter& painter);
    ~ParagraphPicture();
    ParagraphPicture(const ParagraphPicture&) = delete;
    ParagraphPicture& operator=(const ParagraphPicture&) = delete;

    // As paintParagraph with the recorded painter.
    void paint(const ParagraphSurface& surface, const ParagraphTransform& transform, double x, double y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// The line re-broken so that words wider than the limit get lines of their
// own at their own width, never broken inside; the other words wrap at the
// limit, and words of ideographs may break between them.
std::u16string breakAroundWideRuns(std::u16string_view line, const LabelTextStyle& style, double widthLimit);

// One user-perceived character of a laid-out text: its text, and its centre
// and width from the text's left edge at the base size.
struct ParagraphCluster {
    std::u16string text;
    double centre = 0;
    double width = 0;
};
std::vector<ParagraphCluster> paragraphClusters(const ParagraphPainter& painter);

// What the paragraph path makes of one label text.
struct ParagraphText {
    std::u16string displayText;
    std::unique_ptr<ParagraphPainter> fill;
    std::unique_ptr<ParagraphPainter> halo;  // null without a halo
    double haloBlurSigma = 0;
    int maxLines = 4;
    double maxWidth = kUnlimited;
    double width = 0;
    double height = 0;
};

// Lays the text out with the memo's style: one line without a width limit
// for line-placed labels, else up to 4 lines at max(maxWidth × 16, 32)
// pixels, with wide words and right-to-left lines handled. Texts longer than
// kMaxShapedUnits code units are laid out from their start only.
ParagraphText shapeParagraph(std::u16string_view text, const TextStyleMemo& memo, bool alongLine);
// A justified variant of a laid-out paragraph: the same display text and
// limits, another alignment.
ParagraphText realignParagraph(const ParagraphText& paragraph, std::string_view justify);

}  // namespace cartoweave
