/*
 * Decides whether a text can be drawn glyph by glyph, and turns such a text into pen positions on
 * balanced lines. shapeGlyphs looks up one glyph per code unit, hands the items to breakLines for
 * the line ends, then trims and measures the lines before it places any glyph, since alignment
 * depends on the widest one. Glyph pointers, line numbers and line widths go into a shared block,
 * so that realigning a result copies only its positions. Lengths are in units of 1/24 em
 * throughout, converted once on entry.
 */
#include "cartoweave/src/text/shaping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace cartoweave {

namespace {

struct UnitRange {
    char16_t first;
    char16_t last;
};

// Scripts drawn one glyph per code unit, left to right, with no marks to
// combine: everything else needs a real shaper.
constexpr std::array<UnitRange, 21> kAccepted{{
    {0x000A, 0x000A}, {0x0020, 0x007E}, {0x00A0, 0x02FF}, {0x0370, 0x0482}, {0x048A, 0x058F}, {0x10A0, 0x10FF},
    {0x1C90, 0x1CBF}, {0x1E00, 0x200B}, {0x2010, 0x2027}, {0x202F, 0x205F}, {0x2070, 0x20CF}, {0x2100, 0x2193},
    {0x21AB, 0x2319}, {0x2400, 0x24C1}, {0x24C3, 0x25A9}, {0x25FF, 0x25FF}, {0x2C60, 0x2C7F}, {0x2D00, 0x2D2F},
    {0xA720, 0xA7FF}, {0xAB30, 0xAB6F}, {0xFB00, 0xFB06},
}};

// The early exit relies on kAccepted staying sorted and free of overlaps. A surrogate such as
// 0xD800 passes 0xAB30–0xAB6F and is refused at the entry starting with 0xFB00.
bool accepted(char16_t c) {
    if (c >= 0x20 && c <= 0x7E) return true;
    for (const UnitRange& r : kAccepted) {
        if (c < r.first) return false;  // the table is ascending
        if (c <= r.last) return true;
    }
    return false;
}

constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kZeroWidthSpace = 0x200B;
constexpr char16_t kSpace = 0x0020;

struct Item {
    char16_t unit;
    const SdfGlyph* glyph;  // null for line feed and zero-width space
};

bool blank(const Item& item) { return item.unit == kSpace || item.glyph == nullptr; }

// Needs an item with a glyph; callers test for null or blank first.
double step(const Item& item, double spacing) { return static_cast<double>(item.glyph->advance) + spacing; }

bool breakCharacter(char16_t c) {
    switch (c) {
    case 0x0020:
    case 0x0026:
    case 0x0028:
    case 0x0029:
    case 0x002B:
    case 0x002D:
    case 0x002F:
    case 0x00AD:
    case 0x00B7:
    case 0x200B:
    case 0x2010:
    case 0x2013:
        return true;
    default:
        return false;
    }
}

struct Candidate {
    std::size_t index;  // breaks after this item
    double penalty;
};

// Positions after which lines end (the last one is the item count), chosen
// so that lines come out as even as possible.
std::vector<std::size_t> breakLines(const std::vector<Item>& items, std::optional<double> maxWidth, double spacing) {
    const std::size_t n = items.size();
    std::vector<double> x(n + 1, 0.0);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Item& item = items[i];
        // Blanks add nothing to x, so spaces at a break do not count towards a line's width, while
        // total includes them when estimating how many lines are needed.
        x[i + 1] = x[i] + (blank(item) ? 0.0 : step(item, spacing));
        if (item.glyph) total += step(item, spacing);
    }
    std::vector<Candidate> candidates;
    bool forced = false;
    // The last item is no candidate because the text ends there anyway, so a trailing line feed
    // opens no extra line.
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const char16_t c = items[j].unit;
        if (c == kLineFeed) {
            candidates.push_back({j, -10000});
            forced = true;
        } else if (maxWidth && breakCharacter(c)) {
            // Breaking after an opening or before a closing parenthesis is discouraged: 50 adds
            // 2500 to the cost, and both together make 100, which adds 10000. A line feed's -10000
            // becomes a reward of 100 million, as the sign survives the squaring.
            double penalty = c == 0x0028 ? 50 : 0;
            if (items[j + 1].unit == 0x0029) penalty += 50;
            candidates.push_back({j, penalty});
        }
    }
    if (candidates.empty()) return {n};
    if (maxWidth && total <= *maxWidth && !forced) return {n};

    // The target is the total shared among the fewest lines that could hold it: a total of 250 at
    // a limit of 240 needs two lines, so each aims for 125.
    const double target = maxWidth ? total / std::max(1.0, std::ceil(total / *maxWidth)) : total;
    auto badness = [&](double w, double penalty) { return (w - target) * (w - target) + std::abs(penalty) * penalty; };
    // A short last line is cheaper than a long one: at a target of 100, a width of 80 costs 200
    // and a width of 120 costs 800.
    auto finalBadness = [&](double w) { return (w - target) * (w - target) * (w < target ? 0.5 : 2.0); };

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const std::size_t m = candidates.size();
    std::vector<double> cost(m + 1);
    std::vector<std::size_t> prior(m + 1, kNone);
    // cost[j] is the least cost of the text up to candidate j, and index m stands for the end of
    // the text. prior[j] names the break before it, or kNone when that line starts the text.
    for (std::size_t j = 0; j <= m; ++j) {
        const bool last = j == m;
        const double at = last ? x[n] : x[candidates[j].index + 1];
        auto bad = [&](double w) { return last ? finalBadness(w) : badness(w, candidates[j].penalty); };
        double best = bad(at);
        for (std::size_t k = 0; k < j; ++k) {
            const double c = cost[k] + bad(at - x[candidates[k].index + 1]);
            // On a tie the later break wins, and a break wins over none.
            if (c <= best) {
                best = c;
                prior[j] = k;
            }
        }
        cost[j] = best;
    }
    std::vector<std::size_t> ends{n};
    // Each prior is smaller than its own index, so this walk back from the end terminates; it
    // yields the ends in reverse.
    for (std::size_t k = prior[m]; k != kNone; k = prior[k]) ends.push_back(candidates[k].index + 1);
    std::reverse(ends.begin(), ends.end());
    return ends;
}

bool drawable(const SdfGlyph& g) {
    if (!g.bitmap || g.width <= 0 || g.height <= 0) return false;
    // Widened before multiplying so that large bitmap dimensions cannot overflow int.
    const auto need = static_cast<std::uint64_t>(g.bitmapWidth()) * static_cast<std::uint64_t>(g.bitmapHeight());
    return g.bitmap->size() >= need;
}

}  // namespace

bool isGlyphShapeable(std::u16string_view text) { return std::all_of(text.begin(), text.end(), accepted); }

bool isGlyphShapeable(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c = 0;
        std::size_t len = 1;
        if (b < 0x80) c = b;
        else if ((b & 0xE0) == 0xC0) c = b & 0x1F, len = 2;
        else if ((b & 0xF0) == 0xE0) c = b & 0x0F, len = 3;
        else return false;  // four-byte sequences are surrogate pairs in UTF-16; stray bytes refused
        if (i + len > utf8.size()) return false;
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!accepted(static_cast<char16_t>(c))) return false;
        i += len;
    }
    return true;
}

std::shared_ptr<const ShapedGlyphs> ShapedGlyphs::justified(const std::shared_ptr<const ShapedGlyphs>& self,
                                                            double fraction) const {
    // A single line is as wide as the whole text and has no slack to shift, so the caller's own
    // pointer is returned.
    if (fraction == _justify || _lineCount <= 1) return self;
    std::vector<float> positions = _positions;
    const auto& lines = _shared->lineOfGlyph;
    const auto& widths = _shared->lineWidths;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Moves by the difference between the two fractions, not from the left edge: a line of 60
        // in a width of 100 going from 0.5 to 1 shifts by 20.
        const double shift = (_width - widths[lines[i]]) * (fraction - _justify);
        positions[2 * i] = static_cast<float>(positions[2 * i] + shift);
    }
    return std::make_shared<const ShapedGlyphs>(_shared, std::move(positions), _width, _height, _lineCount, fraction);
}

std::shared_ptr<const ShapedGlyphs> shapeGlyphs(std::u16string_view text, GlyphLookup glyphOf,
                                                std::optional<double> maxWidth, double justify, double spacing,
                                                double lineHeight) {
    text = text.substr(0, kMaxShapedUnits);
    if (maxWidth) *maxWidth *= 24;
    spacing *= 24;
    lineHeight *= 24;

    std::vector<Item> items;
    items.reserve(text.size());
    for (const char16_t c : text) {
        if (c == kLineFeed || c == kZeroWidthSpace) {
            items.push_back({c, nullptr});
            continue;
        }
        const SdfGlyph* glyph = glyphOf(c);
        // One missing glyph refuses the whole text, so callers get no partly shaped result.
        if (!glyph) return nullptr;
        items.push_back({c, glyph});
    }

    // An empty text still yields one end, 0, and so one line of zero width and full line height.
    const std::vector<std::size_t> ends = breakLines(items, maxWidth, spacing);
    struct Line {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Line> lines;
    lines.reserve(ends.size());
    auto shared = std::make_shared<ShapedGlyphs::Shared>();
    shared->lineWidths.reserve(ends.size());
    double width = 0;
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        std::size_t begin = start;
        while (begin < end && blank(items[begin])) ++begin;
        std::size_t last = end;
        while (last > begin && blank(items[last - 1])) --last;
        double w = 0;
        bool any = false;
        for (std::size_t i = begin; i < last; ++i) {
            if (!items[i].glyph) continue;
            w += step(items[i], spacing);
            any = true;
        }
        // Spacing belongs between glyphs only: three advances of 10 with spacing 2 sum to 36, less
        // the last 2 gives 34.
        if (any) w -= spacing;
        lines.push_back({begin, end});
        shared->lineWidths.push_back(static_cast<float>(w));
        width = std::max(width, w);
        start = end;
    }

    std::vector<float> positions;
    positions.reserve(2 * items.size());
    shared->glyphs.reserve(items.size());
    shared->lineOfGlyph.reserve(items.size());
    for (std::size_t li = 0; li < lines.size(); ++li) {
        double pen = (width - shared->lineWidths[li]) * justify;
        // With a line height of 1.2 em, or 28.8 units, the first two lines are centred at 14.4 and
        // 43.2.
        const auto y = static_cast<float>((static_cast<double>(li) + 0.5) * lineHeight);
        for (std::size_t i = lines[li].begin; i < lines[li].end; ++i) {
            const SdfGlyph* g = items[i].glyph;
            if (!g) continue;
            // A glyph without a usable bitmap, as a space may be, gets no position but still
            // advances the pen below.
            if (drawable(*g)) {
                shared->glyphs.push_back(g);
                positions.push_back(static_cast<float>(pen));
                positions.push_back(y);
                shared->lineOfGlyph.push_back(static_cast<std::uint16_t>(li));
            }
            pen += step(items[i], spacing);
        }
    }
    const int lineCount = static_cast<int>(lines.size());
    return std::make_shared<const ShapedGlyphs>(std::move(shared), std::move(positions), width, lineCount * lineHeight,
                                                lineCount, justify);
}

}  // namespace cartoweave
