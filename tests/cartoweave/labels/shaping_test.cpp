#include "cartoweave/src/text/shaping.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cartoweave/src/style/expr/unicode_text.h"

namespace cartoweave {
namespace {

// Letters advance 10 units with an 8 × 8 ink box; the space advances 5
// and has no bitmap; "W" is 40 wide so that a word can be made wider.
class FakeGlyphs {
public:
    FakeGlyphs() {
        for (char16_t c = 0x21; c < 0x7F; ++c) add(c, 10, true);
        add(u'W', 40, true);
        add(0x03A9, 10, true);
        add(u' ', 5, false);
    }
    void add(char16_t c, std::int64_t advance, bool ink) {
        SdfGlyph g;
        g.id = c;
        g.advance = advance;
        if (ink) {
            g.width = 8;
            g.height = 8;
            g.bitmap = Bytes(14 * 14, 0);
        }
        _glyphs[c] = g;
    }
    void remove(char16_t c) { _glyphs.erase(c); }
    const SdfGlyph* operator()(char16_t c) const {
        const auto it = _glyphs.find(c);
        return it == _glyphs.end() ? nullptr : &it->second;
    }

private:
    std::map<char16_t, SdfGlyph> _glyphs;
};

std::shared_ptr<const ShapedGlyphs> shape(FakeGlyphs& glyphs, const std::string& text,
                                          std::optional<double> maxWidthEms, double justify = 0.5) {
    return shapeGlyphs(unicode::toUtf16(text), glyphs, maxWidthEms, justify, 0, 1);
}

// The text of each line, read back from the drawable glyphs.
std::vector<std::string> lineTexts(const ShapedGlyphs& s) {
    std::vector<std::string> lines(static_cast<std::size_t>(s.lineCount()));
    for (std::size_t i = 0; i < s.glyphs().size(); ++i)
        lines[s.lineOfGlyph()[i]] += static_cast<char>(s.glyphs()[i]->id);
    return lines;
}

TEST(GlyphScript, AcceptsOnlyTextsTheGlyphRangesDrawAlone) {
    const struct {
        std::u16string text;
        bool shapeable;
    } cases[] = {
        {u"Caf\u00e9", true},
        {u"\u041c\u043e\u0441\u043a\u0432\u0430 \u2013 \u0391\u03b8\u03ae\u03bd\u03b1", true},
        {u"line\nbreak", true},
        {u"Cafe\u0301", false},                            // combining accent
        {u"\u0627\u0644\u0642\u0627", false},              // Arabic
        {u"\u0926\u093f\u0932\u094d\u0932\u0940", false},  // Devanagari
        {u"a\u200db", false},                              // zero-width joiner
        {u"\U0001F600", false},                            // surrogate pair
        {u"\u5317\u4eac", false},                          // CJK
        {u"tab\there", false},
        {u"\u25FF\u24C3", true},
        {u"\u24C2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isGlyphShapeable(c.text), c.shapeable) << unicode::fromUtf16(c.text);
        EXPECT_EQ(isGlyphShapeable(unicode::fromUtf16(c.text)), c.shapeable) << unicode::fromUtf16(c.text);
    }
}

TEST(GlyphShaper, MissingGlyphGivesNothingAndBlankGlyphsOnlyAdvance) {
    FakeGlyphs glyphs;
    const auto shaped = shape(glyphs, "ab cd", std::nullopt, 0);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->lineCount(), 1);
    ASSERT_EQ(shaped->glyphs().size(), 4u);       // the space is not drawable
    EXPECT_FLOAT_EQ(shaped->positions()[4], 25);  // "c" after 10 + 10 + 5
    EXPECT_DOUBLE_EQ(shaped->width(), 45);
    EXPECT_DOUBLE_EQ(shaped->height(), 24);
    EXPECT_FLOAT_EQ(shaped->positions()[1], 12);

    glyphs.remove(u'c');
    EXPECT_EQ(shape(glyphs, "ab cd", std::nullopt), nullptr);
    // Line feeds and zero-width spaces are never looked up.
    glyphs.remove(u'\n');
    EXPECT_TRUE(shape(glyphs, "ab\nd\u200b", std::nullopt));
}

TEST(GlyphShaper, BreaksLinesEvenly) {
    FakeGlyphs glyphs;
    const struct {
        const char* name;
        std::string text;
        std::optional<double> maxWidthEms;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits but breaks at a line feed", "ab\ncd", 10, {"ab", "cd"}},
        {"line labels break only at line feeds", "aaaa bbbb cccc-dddd", std::nullopt, {"aaaabbbbcccc-dddd"}},
        {"line labels with a line feed", "aaaa bbbb\ncccc", std::nullopt, {"aaaabbbb", "cccc"}},
        {"one word wider than the limit", "WWWWWWWW", 1, {"WWWWWWWW"}},
        // 3 words of 80 units plus 2 spaces: total 250 = 2.2 × the limit of
        // 114 (4.75 ems); three even lines, not two full lines and a short one.
        {"three even lines", "aaaaaaaa bbbbbbbb cccccccc", 4.75, {"aaaaaaaa", "bbbbbbbb", "cccccccc"}},
        {"breaks after hyphens and slashes", "aaaa-bbbb/cccc", 2, {"aaaa-", "bbbb/", "cccc"}},
        // Two earlier breaks give the final break the same cost: the later wins.
        {"ties go to the later break", "a-aa-a", 1.25, {"a-", "aa-", "a"}},
    };
    for (const auto& c : cases) {
        const auto shaped = shape(glyphs, c.text, c.maxWidthEms);
        ASSERT_TRUE(shaped) << c.name;
        EXPECT_EQ(lineTexts(*shaped), c.lines) << c.name;
    }
}

TEST(GlyphShaper, ParenthesesCostAPenaltyAtTheirBreak) {
    FakeGlyphs glyphs;
    // 100 units at a limit of 48: target 50. Breaking after "(" (60 | 40)
    // would beat breaking after "-" (40 | 60) but for its penalty of 50.
    auto shaped = shape(glyphs, "aaa-b(cccc", 2);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(lineTexts(*shaped), (std::vector<std::string>{"aaa-", "b(cccc"}));
    // After "(" followed by ")" the penalty is 100; at the space before
    // "(" nothing extra.
    shaped = shape(glyphs, "aaaa (bbbb", 2);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(lineTexts(*shaped), (std::vector<std::string>{"aaaa", "(bbbb"}));
}

TEST(GlyphShaper, TrimsLineEndsAndReJustifies) {
    FakeGlyphs glyphs;
    // Centred lines of 80, 40 and 60 units.
    const auto centred = shape(glyphs, "aaaaaaaa\n  aaaa  \naaaaaa", std::nullopt, 0.5);
    ASSERT_TRUE(centred);
    ASSERT_EQ(centred->lineCount(), 3);
    EXPECT_EQ(centred->lineWidths(), (std::vector<float>{80, 40, 60}));
    EXPECT_DOUBLE_EQ(centred->width(), 80);
    // Leading spaces do not shift the line and trailing ones do not widen it.
    EXPECT_FLOAT_EQ(centred->positions()[2 * 8], 20);

    const auto left = centred->justified(centred, 0);
    EXPECT_EQ(left->justify(), 0);
    EXPECT_EQ(&left->glyphs(), &centred->glyphs());  // shared
    EXPECT_FLOAT_EQ(left->positions()[2 * 8], 0);
    EXPECT_FLOAT_EQ(left->positions()[2 * 12], 0);
    EXPECT_FLOAT_EQ(left->positions()[0], 0);
    EXPECT_EQ(centred->justified(centred, 0.5), centred);

    const auto oneLine = shape(glyphs, "abc", std::nullopt);
    EXPECT_EQ(oneLine->justified(oneLine, 1), oneLine);
}

TEST(GlyphShaper, LetterSpacingAndLineHeightAreInEms) {
    FakeGlyphs glyphs;
    const auto shaped = shapeGlyphs(u"ab\nc", glyphs, std::nullopt, 0, 0.5, 2);
    ASSERT_TRUE(shaped);
    // Advances 10 + 12 spacing; a line's width drops its last spacing.
    EXPECT_EQ(shaped->lineWidths(), (std::vector<float>{32, 10}));
    EXPECT_FLOAT_EQ(shaped->positions()[2], 22);
    EXPECT_FLOAT_EQ(shaped->positions()[5], 72);  // (1 + 0.5) × 48
    EXPECT_DOUBLE_EQ(shaped->height(), 96);
}

TEST(GlyphShaper, HugeTextsAreShapedFromTheirStartOnly) {
    FakeGlyphs glyphs;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "a ";
    const auto shaped = shape(glyphs, text, 1);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->glyphs().size(), kMaxShapedUnits / 2);
}

}  // namespace
}  // namespace cartoweave
