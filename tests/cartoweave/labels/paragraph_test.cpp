// The paragraph path of label texts, laid out in Noto Sans (the style's
// font) by the platform's text engine.
#include "cartoweave/src/text/paragraph.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>

#include "cartoweave/src/style/expr/unicode_text.h"

namespace cartoweave {
namespace {

// Shapes short texts into paragraphs and checks their direction marks, weights, line breaks, halos
// and clusters. Most tests build a style with memo(), pass it to shapeParagraph() and read the
// limits, display text and painters of the result, while the direction, font-name and ideograph
// rules are called directly. The suite sets the application font once, before the first test,
// because the measured widths depend on it. Expected sizes assume a base text size of 16 pixels,
// so a maximum width of 5 ems means 80 pixels.
class ParagraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QFontInfo reports the family the platform really matched, whereas the QFont alone would
        // just repeat the name asked for.
        QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
        // Without the font every width below means something else: fail, never skip.
        ASSERT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Noto Sans"))
            << "install fonts-noto-core";
    }

    // maxWidth is in ems; the halo numbers are the memo's quantised integers, not pixels. A halo
    // width of 0 also makes the halo colour fully transparent.
    static TextStyleMemo memo(double maxWidth, int haloWidth = 0, int haloBlur = 0,
                              std::vector<std::string> fonts = {"Noto Sans Regular"}) {
        return TextStyleMemo(0xFF000000, haloWidth ? 0xFFFFFFFF : 0, haloWidth, haloBlur, std::move(fonts), 0, maxWidth,
                             "center", 1.2, "", false, 14);
    }

    static std::vector<std::u16string> lines(const std::u16string& text) {
        std::vector<std::u16string> out;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find(u'\n', start)) != std::u16string::npos; start = at + 1)
            out.push_back(text.substr(start, at - start));
        // The rest after the last line feed is a line too, so a text ending in a line feed yields
        // an empty last entry, which callers can detect.
        out.push_back(text.substr(start));
        return out;
    }
};

// The first strong letter decides the direction, so digits and brackets in front don't count. A
// right-to-left line of letters, spaces and combining signs stays bare; digits, Latin or a
// direction mark in it call for an isolate (U+2067 to U+2069).
TEST_F(ParagraphTest, RightToLeftLinesAreIsolatedOnlyWhereTheParagraphWouldReorderThem) {
    const struct {
        std::u16string line;
        bool rightToLeft;
        bool isolated;
    } cases[] = {
        {u"\u05d4\u05e8\u05e6\u05dc 12", true, true},                               // Hebrew ending in digits
        {u"Herzl 12", false, false},                                                // Latin
        {u"\u0634\u0627\u0631\u0639 \u0627\u0644\u0645\u0644\u0643", true, false},  // Arabic letters and a space
        {u"\u0627\u064e\u0644\u0652", true, false},    // Arabic letters and combining signs
        {u"12 \u05d4\u05e8\u05e6\u05dc", true, true},  // a neutral start
        {u"\u05d4\u05e8 Tel", true, true},             // embedded Latin
        {u"\u200fABC", true, true},                    // right-to-left mark first
        {u"(\u0416)", false, false},                   // Cyrillic decides
    };
    for (const auto& c : cases) {
        const std::string name = unicode::fromUtf16(c.line);
        EXPECT_EQ(readsRightToLeft(c.line), c.rightToLeft) << name;
        const std::u16string out = isolateRightToLeft({c.line}, {readsRightToLeft(c.line)});
        EXPECT_EQ(out, c.isolated ? u"\u2067" + c.line + u"\u2069" : c.line) << name;
    }
    // Only the right-to-left line of a mixed text is wrapped.
    EXPECT_EQ(isolateRightToLeft({u"Herzl", u"\u05d4\u05e8 1"}, {false, true}), u"Herzl\n\u2067\u05d4\u05e8 1\u2069");
}

// Compound names have to win over the plain word inside them: "Semi Bold" gives 600, not the 700
// of "Bold". The weight may also come from a later entry of the list, as with "Open Sans", "Bold".
TEST_F(ParagraphTest, FontNamesChooseWeightAndSlant) {
    const struct {
        std::vector<std::string> fonts;
        int weight;
        bool italic;
    } cases[] = {
        {{"Noto Sans Semi Bold Italic"}, 600, true},
        {{"Noto Sans ExtraBold"}, 800, false},
        {{"Noto Sans Extra Bold"}, 800, false},
        {{"Open Sans", "Bold"}, 700, false},
        {{"Roboto Medium"}, 500, false},
        {{"Roboto Light"}, 300, false},
        {{"Roboto Thin"}, 200, false},
        {{"Noto Sans Regular"}, 400, false},
    };
    for (const auto& c : cases) {
        const LabelTextStyle style = labelTextStyle(c.fonts, 0xFF000000, 0, 1.2);
        EXPECT_EQ(style.weight, c.weight) << c.fonts[0];
        EXPECT_EQ(style.italic, c.italic) << c.fonts[0];
    }
    // A line height of zero or less falls back to 1.2.
    EXPECT_EQ(labelTextStyle({}, 0, 0, 0).lineHeight, 1.2);
    EXPECT_EQ(labelTextStyle({}, 0, 0, -1).lineHeight, 1.2);
    EXPECT_EQ(labelTextStyle({}, 0, 0, 1.5).lineHeight, 1.5);
    EXPECT_FALSE(labelTextStyle({}, 0, 0, 1).letterSpacing);
    // Letter spacing goes in as ems and comes out as pixels: 0.25 × 16 = 4.
    EXPECT_EQ(labelTextStyle({}, 0, 0.25, 1).letterSpacing, 4);
}

TEST_F(ParagraphTest, IdeographsAllowBreaksBetweenThem) {
    EXPECT_TRUE(breaksBetweenIdeographs(u"\u5317\u4eac"));
    EXPECT_TRUE(breaksBetweenIdeographs(u"Tokyo\u30bf\u30ef\u30fc"));
    // A character beyond the basic plane takes two UTF-16 units, so the test has to look at code
    // points, not at single units.
    EXPECT_TRUE(breaksBetweenIdeographs(u"\U00020000"));
    EXPECT_FALSE(breaksBetweenIdeographs(u"\uc11c\uc6b8"));  // Hangul breaks at spaces
    EXPECT_FALSE(breaksBetweenIdeographs(u"Dunfermline"));
}

TEST_F(ParagraphTest, WidthAndLineLimits) {
    // A line label stays on one line without a limit, however small its width.
    const ParagraphText line = shapeParagraph(u"Long Avenue of the Republic", memo(1), true);
    // The limit of 1 em would break this text at its spaces if it applied to line labels.
    EXPECT_EQ(line.fill->lineCount(), 1);
    EXPECT_EQ(line.maxLines, 1);
    EXPECT_TRUE(std::isinf(line.maxWidth));
    EXPECT_GT(line.width, 150);

    // text-max-width 1 gives 32 pixels, not 16.
    const ParagraphText narrow = shapeParagraph(u"ab cd ef", memo(1), false);
    EXPECT_EQ(narrow.maxWidth, 32);
    EXPECT_EQ(narrow.fill->lineCount(), 3);
    EXPECT_LE(narrow.width, 32);

    // At most 4 lines.
    const ParagraphText many = shapeParagraph(u"a b c d e f g h", memo(1), false);
    EXPECT_EQ(many.fill->lineCount(), 4);
    // Eight words at one em would need more lines; the height counts the four kept ones, 4 × 16 ×
    // 1.2 = 76.8.
    EXPECT_DOUBLE_EQ(many.height, 4 * 16 * 1.2);

    // A property of a hundred thousand words is cut, not measured word by word.
    std::u16string huge;
    // Ten units a round make a million units, far more than four lines can show.
    for (int i = 0; i < 100000; ++i) huge += u"Wharfside ";
    const ParagraphText cut = shapeParagraph(huge, memo(1), false);
    EXPECT_LE(cut.displayText.size(), kMaxShapedUnits);
    EXPECT_EQ(cut.fill->lineCount(), 4);
}

TEST_F(ParagraphTest, AWordWiderThanTheLimitGetsALineOfItsOwn) {
    const std::u16string text = u"Old Fire Station Kirchhofstrassenverwaltung Museum";
    const ParagraphText p = shapeParagraph(text, memo(5), false);
    EXPECT_TRUE(std::isinf(p.maxWidth));  // re-broken, then laid out freely
    // The chosen breaks are line feeds in the display text, so they hold although the final layout
    // has no width limit.
    const std::vector<std::u16string> got = lines(p.displayText);
    EXPECT_NE(std::find(got.begin(), got.end(), u"Kirchhofstrassenverwaltung"), got.end());
    std::u16string words;
    for (const auto& l : got) {
        EXPECT_FALSE(l.empty());
        words += (words.empty() ? u"" : u" ") + l;
    }
    // Joining the lines with single spaces must give back the input, which shows that each break
    // replaced exactly one space.
    EXPECT_EQ(words, text);  // no word broken inside, none lost
    EXPECT_LE(got.size(), 4u);
    for (const auto& l : got) {
        if (l == u"Kirchhofstrassenverwaltung") continue;
        // Each line is measured alone in the fill's own style and without a limit, so the result
        // is its natural width; 80 is 5 ems.
        const ParagraphPainter measure(l, p.fill->style(), LabelTextAlign::left, 1, kUnlimited);
        EXPECT_LE(measure.width(), 80) << unicode::fromUtf16(l);
    }
}

TEST_F(ParagraphTest, ChineseWrapsBetweenIdeographs) {
    // Beijing West Railway Station South Square, no spaces.
    const std::u16string text = u"\u5317\u4eac\u897f\u7ad9\u5357\u5e7f\u573a\u516c\u4ea4\u7ad9";
    const ParagraphText p = shapeParagraph(text, memo(5), false);
    EXPECT_GT(p.fill->lineCount(), 1);
    EXPECT_LE(p.width, 80);
    // With no overwide word the limit stays in force, and the engine itself breaks the lines.
    EXPECT_EQ(p.maxWidth, 80);
}

TEST_F(ParagraphTest, HaloFollowsItsQuantisedWidth) {
    EXPECT_FALSE(shapeParagraph(u"Quay", memo(10, 0), false).halo);
    const ParagraphText halo = shapeParagraph(u"Quay", memo(10, 6, 4), false);
    ASSERT_TRUE(halo.halo);
    // A quantised width of 6 gives a stroke of 1.5, and a blur of 4 gives a sigma of 4 / 8 × 0.565
    // = 0.2825.
    EXPECT_DOUBLE_EQ(halo.halo->halo()->strokeWidth, 1.5);
    EXPECT_DOUBLE_EQ(halo.haloBlurSigma, 4 / 8.0 * 0.565);
    // Equal widths keep the halo's glyphs under those of the fill.
    EXPECT_EQ(halo.halo->width(), halo.fill->width());
}

TEST_F(ParagraphTest, ClustersAreUserPerceivedCharacters) {
    const ParagraphText p = shapeParagraph(u"Cafe\u0301 Nord", memo(10), false);
    const std::vector<ParagraphCluster> clusters = paragraphClusters(*p.fill);
    ASSERT_EQ(clusters.size(), 8u);  // the accent joins its letter; the space makes none
    EXPECT_EQ(clusters[3].text, u"e\u0301");
    for (std::size_t i = 1; i < clusters.size(); ++i) EXPECT_GT(clusters[i].centre, clusters[i - 1].centre);
    // The last cluster's right edge meets the paragraph's width, so centres and widths share the
    // paragraph's coordinates.
    EXPECT_NEAR(clusters.back().centre + clusters.back().width / 2, p.width, 0.5);

    // Re-aligning keeps the text and moves short lines.
    const ParagraphText two = shapeParagraph(u"Wide first line\nab", memo(10), false);
    const ParagraphText left = realignParagraph(two, "left");
    EXPECT_EQ(left.displayText, two.displayText);
    EXPECT_EQ(left.width, two.width);
    // The last cluster is the "b" of the short second line. Centred, that line starts well inside
    // the paragraph; aligned left, it starts at the edge.
    EXPECT_LT(paragraphClusters(*left.fill).back().centre, paragraphClusters(*two.fill).back().centre);
}

}  // namespace
}  // namespace cartoweave
