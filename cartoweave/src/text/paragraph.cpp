/*
 * Shapes label text with Qt and paints it as vector outlines. shapeParagraph() splits the text
 * into lines, wraps right-to-left lines in isolates, breaks overlong words and builds a fill
 * painter and, where wanted, a halo painter with identical lines. A ParagraphPainter holds a
 * QTextLayout plus its own line records, which add alignment and a fixed line height; boxes,
 * clusters and outlines combine the two. Painting turns those outlines into one path and fills it
 * on a caller's pixel surface, blurred when a halo asks for it, while ParagraphPicture keeps the
 * finished path for repeated use.
 */
#include "cartoweave/src/text/paragraph.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRawFont>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cartoweave {

namespace {

// The text engine's fixed-point widths overflow far beyond any label; this
// stands for "no limit".
constexpr double kNoLimit = 1e6;

// QChar and char16_t are both one UTF-16 unit, so positions in the two string types agree. The
// units are copied, so the view may end afterwards.
QString toQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string fromQString(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Code points of the text with their starting unit; a lone surrogate reads as
// itself.
template <class F>
void forEachCodePoint(std::u16string_view text, F&& f) {
    // The callback returns false to stop early. A pair is joined by the UTF-16 formula: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        std::size_t len = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            len = 2;
        }
        if (!f(c)) return;
        i += len;
    }
}

// Tests whole ranges, which also hold digits and marks, so a caller that needs a strong direction
// has to test for a letter as well.
bool isRightToLeft(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isLetter(char32_t c) { return QChar::isLetter(c); }

bool isLetterOrMark(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

double alignFraction(LabelTextAlign align) {
    switch (align) {
    case LabelTextAlign::left:
        return 0;
    case LabelTextAlign::right:
        return 1;
    case LabelTextAlign::center:
        break;
    }
    return 0.5;
}

// The pixel size is cut to a whole number, while lineBox() uses the unrounded fontSize.
QFont fontOf(const LabelTextStyle& style) {
    QFont font;  // the application's default family
    font.setPixelSize(static_cast<int>(style.fontSize));
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    font.setItalic(style.italic);
    if (style.letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    return font;
}

// Returns at least one line: empty text gives one empty line, and "a\n" gives "a" and an empty
// line. shapeParagraph() relies on the order to pair each line with its direction.
std::vector<std::u16string> splitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(u'\n', start);
        lines.emplace_back(text.substr(start, at == std::u16string_view::npos ? text.size() - start : at - start));
        if (at == std::u16string_view::npos) return lines;
        start = at + 1;
    }
}

// Widest line of the text laid out at the width with no line limit.
double widestLine(const QString& text, const QFont& font, double width) {
    // A layout of its own leaves the painter's lines untouched. At width 0 each break opportunity
    // is taken, so the result is the widest unbreakable run; at kNoLimit only line separators
    // break, so it is the widest full line.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    double widest = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

}  // namespace

// ---------------------------------------------------------------- style

LabelTextStyle labelTextStyle(const std::vector<std::string>& fonts, std::uint32_t color, double letterSpacing,
                              double lineHeight) {
    // Weight and slant are read from the font names, joined by spaces and lowercased, so "Noto
    // Sans Semibold Italic" gives weight 600 and italic. One match in the list sets the style for
    // the whole stack.
    std::string joined;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += fonts[i];
    }
    const QString names = QString::fromStdString(joined).toLower();
    LabelTextStyle style;
    // The compound names come before "bold", which they contain; in the other order "extrabold"
    // would end up as 700.
    if (names.contains(u"extrabold") || names.contains(u"extra bold")) style.weight = 800;
    else if (names.contains(u"semibold") || names.contains(u"semi bold")) style.weight = 600;
    else if (names.contains(u"bold")) style.weight = 700;
    else if (names.contains(u"medium")) style.weight = 500;
    else if (names.contains(u"light")) style.weight = 300;
    else if (names.contains(u"thin")) style.weight = 200;
    style.italic = names.contains(u"italic");
    // The spacing is a multiple of the base size. Zero leaves the option unset, so fontOf() does
    // not touch the font's spacing.
    if (letterSpacing != 0) style.letterSpacing = letterSpacing * kLabelBaseSize;
    style.lineHeight = lineHeight > 0 ? lineHeight : 1.2;
    style.color = color;
    return style;
}

LabelTextAlign labelTextAlign(std::string_view justify) {
    if (justify == "left") return LabelTextAlign::left;
    if (justify == "right") return LabelTextAlign::right;
    // Other values, an empty string included, are centred.
    return LabelTextAlign::center;
}

// ---------------------------------------------------------------- scripts

bool breaksBetweenIdeographs(std::u16string_view word) {
    // Stops at the first match. The ranges leave out U+3130 to U+318F and the Hangul syllables
    // from U+AC00, so a word made only of those counts as one that does not break between
    // characters.
    bool found = false;
    forEachCodePoint(word, [&](char32_t c) {
        found = (c >= 0x2E80 && c <= 0x312F) || (c >= 0x3190 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE4F) ||
                (c >= 0xFF00 && c <= 0xFF9F) || (c >= 0x16FE0 && c <= 0x18D7F) || (c >= 0x1AFF0 && c <= 0x1B2FF) ||
                (c >= 0x1F200 && c <= 0x1F2FF) || (c >= 0x20000 && c <= 0x3FFFF);
        return !found;
    });
    return found;
}

bool readsRightToLeft(std::u16string_view line) {
    // The first character with a direction decides: digits and ASCII punctuation are skipped, so
    // "12 אב" reads right to left and "A אב" does not. A line without such a character reads left
    // to right.
    bool result = false;
    forEachCodePoint(line, [&](char32_t c) {
        if (isAsciiLetter(c)) return false;
        if (c <= 0x7F) return true;
        // The Arabic letter mark and the right-to-left mark are invisible but set the direction as
        // a letter would; U+200E below does the same for left to right.
        if (c == 0x061C || c == 0x200F) {
            result = true;
            return false;
        }
        if (c == 0x200E) return false;
        if (isLetter(c)) {
            result = isRightToLeft(c);
            return false;
        }
        return true;
    });
    return result;
}

// Decides whether a right-to-left line would be ordered differently inside the left-to-right
// layout. Plain Hebrew or Arabic words with spaces between them come out the same and go without
// the marks.
bool needsIsolate(std::u16string_view line) {
    if (line.empty()) return false;
    std::vector<char32_t> points;
    forEachCodePoint(line, [&](char32_t c) {
        points.push_back(c);
        return true;
    });
    // Neutral characters at either end take the direction of the paragraph, so a closing "!" would
    // land on the wrong side of a right-to-left line.
    if (!isLetterOrMark(points.front()) || !isLetterOrMark(points.back())) return true;
    return std::any_of(points.begin(), points.end(), [](char32_t c) {
        // Inside the line, left-to-right letters or explicit direction controls split it into
        // runs, whose order depends on the surrounding direction.
        if (isAsciiLetter(c)) return true;
        if (c <= 0x7F || isRightToLeft(c)) return false;
        return c == 0x200E || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || isLetter(c);
    });
}

std::u16string isolateRightToLeft(const std::vector<std::u16string>& lines, const std::vector<bool>& rightToLeft) {
    const bool any = std::any_of(rightToLeft.begin(), rightToLeft.end(), [](bool b) { return b; });
    std::u16string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += u'\n';
        if (any && i < rightToLeft.size() && rightToLeft[i] && needsIsolate(lines[i])) {
            // U+2067 opens a right-to-left isolate and U+2069 closes it. They go inside each line,
            // between the line feeds, so no isolate spans a break. Both count as units in later
            // text positions.
            out += u'\u2067';
            out += lines[i];
            out += u'\u2069';
        } else {
            out += lines[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------- painter

struct ParagraphPainter::Impl {
    // One record per laid-out line, at the same index as in the QTextLayout. The layout itself
    // places each line at x = 0, so readers of it must add offset.
    struct Line {
        int start = 0;
        int length = 0;
        double top = 0;
        double offset = 0;  // alignment within the longest line
        double natural = 0;
    };

    std::u16string text;
    QString engineText;  // line feeds as line separators, one unit each
    LabelTextStyle style;
    LabelTextAlign align;
    int maxLines;
    std::optional<Halo> halo;
    QFont font;
    QTextLayout layout;
    std::vector<Line> lines;
    double width = 0;
    double height = 0;
    double ascent = 0;
    double descent = 0;
    mutable std::optional<double> maxIntrinsic;
    mutable std::optional<double> minIntrinsic;

    double lineBox() const { return style.fontSize * style.lineHeight; }

    // Lays the text out again from scratch. It reads style, align and maxLines, which must be set
    // first. Text beyond maxLines gets no line and so no boxes or outlines.
    void run(double widthLimit) {
        layout.clearLayout();
        lines.clear();
        layout.beginLayout();
        // A negative limit becomes 0, and one that is not finite becomes the large number the
        // engine can hold.
        const double limit = std::isfinite(widthLimit) ? std::max(0.0, widthLimit) : kNoLimit;
        for (int i = 0; i < maxLines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(limit);
            line.setPosition(QPointF(0, i * lineBox()));
            lines.push_back({line.textStart(), line.textLength(), i * lineBox(), 0, line.naturalTextWidth()});
        }
        layout.endLayout();
        width = 0;
        for (const Line& l : lines) width = std::max(width, l.natural);
        for (Line& l : lines) l.offset = (width - l.natural) * alignFraction(align);
        height = static_cast<double>(lines.size()) * lineBox();
    }
};

ParagraphPainter::ParagraphPainter(std::u16string text, const LabelTextStyle& style, LabelTextAlign align, int maxLines,
                                   double widthLimit, std::optional<Halo> halo)
    : _impl(std::make_unique<Impl>()) {
    Impl& d = *_impl;
    d.text = std::move(text);
    d.engineText = toQString(d.text);
    // QTextLayout breaks at U+2028 but not at a line feed. The swap keeps the length, so positions
    // in text and engineText match.
    d.engineText.replace(QChar(u'\n'), QChar(QChar::LineSeparator));
    d.style = style;
    d.align = align;
    // At least one line, so a zero or negative count still shows something.
    d.maxLines = std::max(1, maxLines);
    d.halo = halo;
    d.font = fontOf(style);
    const QFontMetricsF metrics(d.font);
    d.ascent = metrics.ascent();
    d.descent = metrics.descent();
    d.layout.setText(d.engineText);
    d.layout.setFont(d.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    // The base direction is fixed instead of guessed from the text, which is why right-to-left
    // lines need the isolates from isolateRightToLeft().
    option.setTextDirection(Qt::LeftToRight);
    d.layout.setTextOption(option);
    d.run(widthLimit);
}

ParagraphPainter::~ParagraphPainter() = default;

void ParagraphPainter::layout(double widthLimit) { _impl->run(widthLimit); }

const std::u16string& ParagraphPainter::text() const { return _impl->text; }
double ParagraphPainter::width() const { return _impl->width; }
double ParagraphPainter::height() const { return _impl->height; }
int ParagraphPainter::lineCount() const { return static_cast<int>(_impl->lines.size()); }
const LabelTextStyle& ParagraphPainter::style() const { return _impl->style; }
const std::optional<ParagraphPainter::Halo>& ParagraphPainter::halo() const { return _impl->halo; }
LabelTextAlign ParagraphPainter::align() const { return _impl->align; }
int ParagraphPainter::maxLines() const { return _impl->maxLines; }

double ParagraphPainter::maxIntrinsicWidth() const {
    // Measured on first use and then kept: it depends on text and font alone, so a later layout()
    // with another limit does not make it stale. The same holds for the minimum below.
    if (!_impl->maxIntrinsic) _impl->maxIntrinsic = widestLine(_impl->engineText, _impl->font, kNoLimit);
    return *_impl->maxIntrinsic;
}

double ParagraphPainter::minIntrinsicWidth() const {
    if (!_impl->minIntrinsic) _impl->minIntrinsic = widestLine(_impl->engineText, _impl->font, 0);
    return *_impl->minIntrinsic;
}

// Lines cover half-open ranges of UTF-16 units. A position outside the laid-out lines, such as in
// text cut off by maxLines, gives -1.
int ParagraphPainter::lineOf(int position) const {
    const auto& lines = _impl->lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (position >= lines[i].start && position < lines[i].start + lines[i].length) return static_cast<int>(i);
    }
    return -1;
}

std::vector<LabelTextBox> ParagraphPainter::selectionBoxes(int from, int to, bool fullLineHeight) const {
    std::vector<LabelTextBox> boxes;
    const Impl& d = *_impl;
    const double box = d.lineBox();
    // Centres the ink in the line box. With a box of 19.2, an ascent of 15 and a descent of 4, the
    // ink starts 0.1 below the top. glyphOutlines() uses the same formula, so boxes and glyphs
    // agree.
    const double inkTop = (box - (d.ascent + d.descent)) / 2;
    for (int i = 0; i < d.layout.lineCount() && i < static_cast<int>(d.lines.size()); ++i) {
        const Impl::Line& l = d.lines[static_cast<std::size_t>(i)];
        // Clips the range to this line; a range over several lines gives one box for each, and an
        // empty one gives none.
        const int a = std::max(from, l.start);
        const int b = std::min(to, l.start + l.length);
        if (a >= b) continue;
        const QTextLine line = d.layout.lineAt(i);
        const double x1 = line.cursorToX(a) + l.offset;
        const double x2 = line.cursorToX(b) + l.offset;
        const double top = fullLineHeight ? l.top : l.top + inkTop;
        const double bottom = fullLineHeight ? l.top + box : top + d.ascent + d.descent;
        // In right-to-left text the cursor moves left as the position grows, so x1 may exceed x2.
        boxes.push_back({std::min(x1, x2), top, std::max(x1, x2), bottom});
    }
    return boxes;
}

// ---------------------------------------------------------------- painting

namespace {

QColor colorOf(std::uint32_t argb) { return QColor::fromRgba(static_cast<QRgb>(argb)); }

// One pass of a running box average along rows (or columns), every channel
// of premultiplied pixels alike.
void boxPass(QImage& image, int radius, bool alongRows) {
    if (radius <= 0) return;
    const int w = image.width(), h = image.height();
    const int outer = alongRows ? h : w, inner = alongRows ? w : h;
    // The window covers radius pixels on both sides and the pixel itself. With radius 1 the values
    // 0, 90, 0 become 30, 30, 30.
    const int window = 2 * radius + 1;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(inner));
    // Maps (outer, inner) to row and column, so one loop serves both directions.
    auto at = [&](int o, int i) -> QRgb& {
        return reinterpret_cast<QRgb*>(image.scanLine(alongRows ? o : i))[alongRows ? i : o];
    };
    for (int o = 0; o < outer; ++o) {
        // Works from a copy of the line, because pixels still to be subtracted from the sum have
        // already been overwritten in the image.
        for (int i = 0; i < inner; ++i) line[static_cast<std::size_t>(i)] = at(o, i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Pixels beyond the edge count as transparent, yet the divisor stays the full window,
            // so the blur fades out at the border.
            if (i < 0 || i >= inner) return;
            const std::uint32_t p = line[static_cast<std::size_t>(i)];
            for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((p >> (8 * c)) & 0xFF);
        };
        // Fills the window for pixel 0 except its last entry, which the loop below adds first.
        for (int i = -radius; i < radius; ++i) add(i, 1);
        for (int i = 0; i < inner; ++i) {
            add(i + radius, 1);
            std::uint32_t out = 0;
            // Adding half the window rounds to nearest. The sum is at most 255 × window, so a
            // channel cannot spill into the next one.
            for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>((sum[c] + window / 2) / window) << (8 * c);
            at(o, i) = out;
            add(i - radius, -1);
        }
    }
}

// Three box passes each way come close to a Gaussian of sigma `sigma`.
void blur(QImage& image, double sigma) {
    // Three boxes of size n have a joint variance of (n² - 1) / 4; setting that to sigma² gives n
    // = sqrt(4 sigma² + 1), and the radius is (n - 1) / 2. Sigma 2 gives 1.56, rounded to 2. Small
    // sigmas round to 0 and leave the image as it is.
    const int radius = static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2 - 0.5));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

}  // namespace

namespace {

// The glyph outlines of the painter's lines with their top-left at (x, y),
// each line's baseline where the boxes put its ink: centred in the line box,
// whatever fallback fonts did to the line.
QPainterPath glyphOutlines(const ParagraphPainter::Impl& d, double x, double y) {
    QPainterPath glyphs;
    const double inkTop = (d.lineBox() - (d.ascent + d.descent)) / 2;
    for (int i = 0; i < d.layout.lineCount() && i < static_cast<int>(d.lines.size()); ++i) {
        const ParagraphPainter::Impl::Line& l = d.lines[static_cast<std::size_t>(i)];
        const QTextLine line = d.layout.lineAt(i);
        // Glyph positions already contain the line's own y and baseline, so these are subtracted
        // and replaced by the baseline from the painter's font metrics. Otherwise a tall fallback
        // font would push its line down.
        const QPointF shift(x + l.offset, y + l.top + inkTop + d.ascent - (line.y() + line.ascent()));
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRawFont font = run.rawFont();
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < indexes.size() && g < positions.size(); ++g) {
                QPainterPath outline = font.pathForGlyph(indexes[g]);
                // Glyphs without an outline, such as spaces, add nothing to the path.
                if (outline.isEmpty()) continue;
                outline.translate(positions[g] + shift);
                glyphs.addPath(outline);
            }
        }
    }
    // With the default odd-even rule, places where neighbouring glyphs overlap would turn into
    // holes.
    glyphs.setFillRule(Qt::WindingFill);
    return glyphs;
}

// What a painter paints: its glyphs filled, or for a halo painter their
// outlines stroked, in painter units; empty when it paints nothing.
QPainterPath paintedShape(const ParagraphPainter::Impl& d, double x, double y) {
    QPainterPath glyphs = glyphOutlines(d, x, y);
    if (glyphs.isEmpty() || !d.halo) return glyphs;
    // Written as a negated comparison so that a NaN width paints nothing either.
    if (!(d.halo->strokeWidth > 0)) return {};
    QPen pen(colorOf(d.halo->color), d.halo->strokeWidth);
    // Round joins keep sharp glyph corners from growing spikes. The stroke is centred on the
    // outline, so half its width lies outside the glyph.
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    QPainterPath stroke = QPainterPathStroker(pen).createStroke(glyphs);
    stroke.setFillRule(Qt::WindingFill);
    return stroke;
}

// Fills the shape in its colour through the transform, blurred by `blurSigma`
// painter units, composited over the surface.
void paintShape(const QPainterPath& shape, QColor colour, double blurSigma, const ParagraphSurface& surface,
                const QTransform& toSurface) {
    if (surface.data == nullptr || surface.width <= 0 || surface.height <= 0 || shape.isEmpty()) return;
    // Wraps the caller's pixels without copying, so painting writes straight to the surface; its
    // memory must stay valid during the call.
    QImage target(surface.data, surface.width, surface.height, surface.stride, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    if (!(blurSigma > 0)) {
        p.setTransform(toSurface);
        p.fillPath(shape, colour);
        return;
    }
    // The blur is in the painter's units: scaled with the text.
    const double sigma = blurSigma * std::sqrt(std::abs(toSurface.determinant()));
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    // Limits the layer to what can show. The shape's bounds grow by three sigmas for the blur, and
    // so does the surface, because a shape just outside the edge still bleeds into view.
    const QRect area =
        toSurface.map(shape)
            .boundingRect()
            .toAlignedRect()
            .adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1)
            .intersected(QRect(0, 0, surface.width, surface.height).adjusted(-reach, -reach, reach, reach));
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before blur() changes the layer's pixels directly.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        // The left factor applies first in Qt: the shape goes to surface pixels, then moves so
        // that the area's corner is the layer's origin.
        lp.setTransform(toSurface * QTransform::fromTranslate(-area.x(), -area.y()));
        lp.fillPath(shape, colour);
    }
    blur(layer, sigma);
    // Drawn without a transform, since the layer is already in surface pixels.
    p.drawImage(area.topLeft(), layer);
}

// Qt takes the matrix with the terms for x' and y' interleaved, hence yx before xy: x' = xx·x +
// xy·y + x0.
QTransform surfaceTransform(const ParagraphTransform& t) { return {t.xx, t.yx, t.xy, t.yy, t.x0, t.y0}; }

}  // namespace

void paintParagraph(const ParagraphPainter& painter, const ParagraphSurface& surface,
                    const ParagraphTransform& transform, double x, double y) {
    if (surface.data == nullptr || surface.width <= 0 || surface.height <= 0) return;
    const ParagraphPainter::Impl& d = *painter._impl;
    const QColor colour = colorOf(d.halo ? d.halo->color : d.style.color);
    paintShape(paintedShape(d, x, y), colour, d.halo ? d.halo->blurSigma : 0, surface, surfaceTransform(transform));
}

struct ParagraphPicture::Impl {
    QPainterPath shape;
    QColor colour;
    double blurSigma = 0;
};

// Takes the outlines at the origin along with colour and blur, so the picture does not need the
// painter afterwards and paint() skips the glyph work.
ParagraphPicture::ParagraphPicture(const ParagraphPainter& painter) : _impl(std::make_unique<Impl>()) {
    const ParagraphPainter::Impl& d = *painter._impl;
    _impl->shape = paintedShape(d, 0, 0);
    _impl->colour = colorOf(d.halo ? d.halo->color : d.style.color);
    _impl->blurSigma = d.halo ? d.halo->blurSigma : 0;
}

ParagraphPicture::~ParagraphPicture() = default;

void ParagraphPicture::paint(const ParagraphSurface& surface, const ParagraphTransform& transform, double x,
                             double y) const {
    // The offset is on the left, so it applies first and is scaled and rotated with the text.
    paintShape(_impl->shape, _impl->colour, _impl->blurSigma, surface,
               QTransform::fromTranslate(x, y) * surfaceTransform(transform));
}

// ---------------------------------------------------------------- wide runs

namespace {

// Lays the text out at the width and cuts it where its characters move to the
// next line, so that the cuts survive any later layout without a limit.
void addLines(std::vector<QString>& out, const QString& text, const LabelTextStyle& style, double width) {
    // The line count is unlimited here, because text beyond maxLines would have no boxes and its
    // cuts would go unseen.
    const ParagraphPainter painter(fromQString(text), style, LabelTextAlign::left, std::numeric_limits<int>::max(),
                                   width);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString collected;
    double lastTop = std::nan("");
    int start = 0;
    // Steps by grapheme, so a cut cannot separate a letter from its combining marks. The finder
    // returns -1 after the last boundary, which ends the loop.
    for (int end = static_cast<int>(graphemes.toNextBoundary()); end > 0;
         start = end, end = static_cast<int>(graphemes.toNextBoundary())) {
        const std::vector<LabelTextBox> boxes = painter.selectionBoxes(start, end, true);
        if (!boxes.empty()) {
            // A lower top means a new line has begun. The half-unit margin absorbs rounding, and
            // characters without a box simply stay with the current line.
            if (!std::isnan(lastTop) && boxes.front().top > lastTop + 0.5) {
                out.push_back(collected.trimmed());
                collected.clear();
            }
            lastTop = boxes.front().top;
        }
        collected += text.mid(start, end - start);
    }
    // The last line has no successor to trigger its cut. Trimming drops the space at which a line
    // broke.
    out.push_back(collected.trimmed());
}

QString joinedWords(const std::vector<QString>& words) {
    QString out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += u' ';
        out += words[i];
    }
    return out;
}

}  // namespace

// Gives overwide words lines of their own and wraps the rest at the limit. With a limit of 50, "a
// bb" before a word 80 wide is laid out at 50, the word at 80, and whatever follows starts a new
// line.
std::u16string breakAroundWideRuns(std::u16string_view line, const LabelTextStyle& style, double widthLimit) {
    std::vector<QString> out;
    std::vector<QString> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        addLines(out, joinedWords(pending), style, widthLimit);
        pending.clear();
    };
    for (const std::u16string& piece : splitLines(line)) {
        for (const QString& word : toQString(piece).split(u' ', Qt::SkipEmptyParts)) {
            // The single line does not matter here: minIntrinsicWidth() measures the whole word in
            // a layout of its own.
            const ParagraphPainter measure(fromQString(word), style, LabelTextAlign::left, 1, kUnlimited);
            const double minWidth = measure.minIntrinsicWidth();
            // A word with ideographs can be wrapped between characters, so it stays with the
            // ordinary words.
            if (minWidth > widthLimit && !breaksBetweenIdeographs(fromQString(word))) {
                // Words collected so far go out first to keep the reading order.
                flush();
                // The width is that of the widest part, so a hyphenated word may still wrap at its
                // hyphen. Rounding up leaves room for that part.
                addLines(out, word, style, std::ceil(minWidth));
            } else {
                pending.push_back(word);
            }
        }
        // Ends the piece, so words from both sides of a line feed are not joined.
        flush();
    }
    QString result;
    bool first = true;
    for (const QString& l : out) {
        // Layouts can yield lines that are empty after trimming; these would otherwise show as
        // blank rows.
        if (l.isEmpty()) continue;
        if (!first) result += u'\n';
        result += l;
        first = false;
    }
    return fromQString(result);
}

// ---------------------------------------------------------------- clusters

std::vector<ParagraphCluster> paragraphClusters(const ParagraphPainter& painter) {
    // One entry for each visible grapheme, in text order rather than screen order, with its
    // horizontal centre and width. The painter's text and its layout have equal lengths, so
    // grapheme positions can go straight to selectionBoxes().
    std::vector<ParagraphCluster> clusters;
    const QString text = toQString(painter.text());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    for (int end = static_cast<int>(graphemes.toNextBoundary()); end > 0;
         start = end, end = static_cast<int>(graphemes.toNextBoundary())) {
        const QString character = text.mid(start, end - start);
        // White space and the invisible direction marks make no character.
        const bool blank = std::all_of(character.begin(), character.end(),
                                       [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Format; });
        if (blank) continue;
        const std::vector<LabelTextBox> boxes = painter.selectionBoxes(start, end);
        // No box means that the grapheme lies beyond the last line kept.
        if (boxes.empty()) continue;
        double left = boxes.front().left, right = boxes.front().right;
        for (const LabelTextBox& b : boxes) {
            left = std::min(left, b.left);
            right = std::max(right, b.right);
        }
        clusters.push_back({fromQString(character), (left + right) / 2, right - left});
    }
    return clusters;
}

// ---------------------------------------------------------------- paragraphs

namespace {

std::optional<ParagraphPainter::Halo> haloOf(const TextStyleMemo& memo, double& sigma) {
    // Reset first, so the caller's value is 0 both without a halo and without blur.
    sigma = 0;
    if (memo.haloWidth < 1) return std::nullopt;
    ParagraphPainter::Halo halo;
    // A haloWidth of 8 gives a stroke of 2, and a haloBlur of 16 gives a sigma of 16 / 8 × 0.565 =
    // 1.13.
    halo.strokeWidth = memo.haloWidth / 4.0;
    halo.color = memo.haloColor;
    const double s = memo.haloBlur / 8.0 * 0.565;
    if (s > 0) halo.blurSigma = sigma = s;
    return halo;
}

}  // namespace

// Lays the text out without a limit first and wraps only if it is too wide. The limit that
// reproduces the chosen lines is stored in maxWidth for realignParagraph().
ParagraphText shapeParagraph(std::u16string_view text, const TextStyleMemo& memo, bool alongLine) {
    // A label never shows more than a few lines: texts far beyond that are cut
    // (between, never inside, a surrogate pair) so that measuring every word
    // stays bounded whatever a property holds.
    if (text.size() > kMaxShapedUnits) {
        std::size_t cut = kMaxShapedUnits;
        // If the last unit kept is the first half of a pair, the cut moves back by one so that
        // both halves are dropped.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text = text.substr(0, cut);
    }
    ParagraphText out;
    double limit = alongLine ? kUnlimited : std::max(memo.maxWidth * kLabelBaseSize, 32.0);
    out.maxLines = alongLine ? 1 : 4;
    const LabelTextStyle style = labelTextStyle(memo.fonts, memo.color, memo.letterSpacing, memo.lineHeight);
    const LabelTextAlign align = labelTextAlign(memo.justify);

    const std::vector<std::u16string> lines = splitLines(text);
    std::vector<bool> rightToLeft;
    rightToLeft.reserve(lines.size());
    // Directions are read from the original lines, before any breaking.
    for (const auto& l : lines) rightToLeft.push_back(readsRightToLeft(l));
    out.displayText = isolateRightToLeft(lines, rightToLeft);
    out.fill = std::make_unique<ParagraphPainter>(out.displayText, style, align, out.maxLines, kUnlimited);

    if (out.fill->maxIntrinsicWidth() > limit) {
        // Wrapping alone is not enough when a single run exceeds the limit; then explicit line
        // feeds are put into the text.
        if (out.fill->minIntrinsicWidth() > limit) {
            std::vector<std::u16string> broken;
            std::vector<bool> flags;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                for (auto& piece : splitLines(breakAroundWideRuns(lines[i], style, limit))) {
                    if (piece.empty()) continue;
                    broken.push_back(std::move(piece));
                    // A piece inherits the direction of its source line: one that holds only
                    // digits would otherwise read left to right.
                    flags.push_back(rightToLeft[i]);
                }
            }
            out.displayText = isolateRightToLeft(broken, flags);
            out.fill = std::make_unique<ParagraphPainter>(out.displayText, style, align, out.maxLines, kUnlimited);
            // The breaks are now part of the text. Applying the old limit again could wrap the
            // lines in other places.
            limit = kUnlimited;
        } else {
            out.fill->layout(limit);
        }
    }
    // The halo painter gets the same text, style and limit as the fill, so its lines fall in the
    // same places and the outline stays under the letters.
    if (auto halo = haloOf(memo, out.haloBlurSigma))
        out.halo = std::make_unique<ParagraphPainter>(out.displayText, style, align, out.maxLines, limit, halo);
    out.maxWidth = limit;
    out.width = out.fill->width();
    out.height = out.fill->height();
    return out;
}

// Alignment only shifts lines and does not change the breaks, so the stored text and limit give
// the same lines without repeating the measuring and breaking. The source paragraph must have its
// fill painter.
ParagraphText realignParagraph(const ParagraphText& paragraph, std::string_view justify) {
    ParagraphText out;
    out.displayText = paragraph.displayText;
    out.maxLines = paragraph.maxLines;
    out.maxWidth = paragraph.maxWidth;
    out.haloBlurSigma = paragraph.haloBlurSigma;
    const LabelTextAlign align = labelTextAlign(justify);
    const LabelTextStyle& style = paragraph.fill->style();
    out.fill = std::make_unique<ParagraphPainter>(out.displayText, style, align, out.maxLines, out.maxWidth);
    if (paragraph.halo)
        out.halo = std::make_unique<ParagraphPainter>(out.displayText, style, align, out.maxLines, out.maxWidth,
                                                      paragraph.halo->halo());
    out.width = out.fill->width();
    out.height = out.fill->height();
    return out;
}

}  // namespace cartoweave
