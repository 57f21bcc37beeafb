// Paragraph-path label texts drawn by the text engine onto the map's canvas:
// fill on the glyphs with the halo beneath and just outside, straight,
// turned and along a line, at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <QFont>

#include <QGuiApplication>
#include <cmath>
#include <numbers>

#include "cartoweave/src/render/curved_labels.h"
#include "cartoweave/src/render/label_drawing.h"
#include "tests/cartoweave/labels/glyph_fixture.h"

namespace cartoweave {
namespace {

constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr double kTextSize = 48;  // three times the base size: stems several pixels wide

struct Frame : testing::LabelFrame {
    Frame(int width, int height, double ratio) : LabelFrame(width, height, ratio, kBlue) {}
};

LaidOutTextPtr paragraphLabel(const std::u16string& text, bool halo, double blurSigma = 0) {
    auto p = std::make_shared<ParagraphText>();
    p->displayText = text;
    LabelTextStyle style;
    style.weight = 700;
    style.color = kRed;
    p->fill = std::make_unique<ParagraphPainter>(text, style, LabelTextAlign::center, 1, kUnlimited);
    if (halo) {
        p->halo = std::make_unique<ParagraphPainter>(text, style, LabelTextAlign::center, 1, kUnlimited,
                                                     ParagraphPainter::Halo{4, kWhite, blurSigma});
        p->haloBlurSigma = blurSigma;
    }
    p->width = p->fill->width();
    p->height = p->fill->height();
    return std::make_shared<LaidOutText>(p, "style", "center", std::nullopt);
}

DrawableSymbol drawableOf(const LaidOutTextPtr& text, const SymbolInstance& instance, render::Point centre,
                          double angle = 0) {
    return testing::drawableOf(text, instance, centre, kTextSize, angle);
}

class ParagraphDrawing : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override { QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans"))); }
    SymbolInstance instance;
    LabelDrawing drawing;
};

// Each character has a stem through its centre: Cyrillic and CJK.
TEST_P(ParagraphDrawing, OtherScriptsDrawFillOnTheGlyphHaloJustOutside) {
    const double ratio = GetParam();
    for (const std::u16string& text : {std::u16string(u"Ф"), std::u16string(u"中")}) {
        SCOPED_TRACE(QString::fromStdU16String(text).toStdString());
        Frame frame(200, 120, ratio);
        const LaidOutTextPtr label = paragraphLabel(text, true);
        std::vector<DrawableSymbol> drawables{drawableOf(label, instance, {100, 60})};
        const auto& order = drawing.draw(*frame.canvas, drawables, false, ratio, 200, 120, true);
        ASSERT_EQ(order.size(), 1u);

        // The ink box is centred in the line box: the glyph's centre row.
        const double ink = 60;
        EXPECT_EQ(frame.at(100, ink), kRed);  // the stem at the glyph's centre
        // Walking in from the left, the halo comes first, then the fill.
        const auto halo = frame.firstAlong({20, ink}, {100, ink}, kWhite);
        const auto fill = frame.firstAlong({20, ink}, {100, ink}, kRed);
        ASSERT_TRUE(halo && fill);
        EXPECT_LT(*halo, *fill);
        // The halo reaches 2 base pixels (6 here) past the ink, not much more.
        const double haloX = 20 + 80 * *halo, fillX = 20 + 80 * *fill;
        EXPECT_GT(fillX - haloX, 3);
        EXPECT_LT(fillX - haloX, 8);
        EXPECT_EQ(frame.at(20, ink), kBlue);
        EXPECT_EQ(frame.at(100, 5), kBlue);
    }
}

TEST_P(ParagraphDrawing, OpacityScalesTheLabelAndNoHaloLeavesTheMapAroundIt) {
    const double ratio = GetParam();
    Frame frame(200, 120, ratio);
    const LaidOutTextPtr label = paragraphLabel(u"Ф", false);
    std::vector<DrawableSymbol> drawables{drawableOf(label, instance, {100, 60})};
    drawables[0].opacity = 0.5;
    drawing.draw(*frame.canvas, drawables, true, ratio, 200, 120, true);
    const double ink = 60;
    const std::uint32_t mid = frame.at(100, ink);
    // Half red over blue.
    EXPECT_NEAR(static_cast<int>((mid >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(static_cast<int>(mid & 0xFF), 128, 2);
    EXPECT_FALSE(frame.firstAlong({20, ink}, {100, ink}, kWhite));
}

TEST_P(ParagraphDrawing, ATurnedLabelTurnsAboutItsPoint) {
    const double ratio = GetParam();
    Frame frame(200, 200, ratio);
    const LaidOutTextPtr label = paragraphLabel(u"Ф", true);
    std::vector<DrawableSymbol> drawables{drawableOf(label, instance, {100, 100}, std::numbers::pi / 2)};
    drawing.draw(*frame.canvas, drawables, false, ratio, 200, 200, true);
    // A quarter turn: the stem now lies across the label, through its point.
    EXPECT_EQ(frame.at(100, 100), kRed);
    const auto halo = frame.firstAlong({100, 20}, {100, 100}, kWhite);
    const auto fill = frame.firstAlong({100, 20}, {100, 100}, kRed);
    ASSERT_TRUE(halo && fill);
    EXPECT_LT(*halo, *fill);
}

TEST_P(ParagraphDrawing, ACurvedLabelDrawsEachCharacterAtItsPlaceHalosBeneathAllFills) {
    const double ratio = GetParam();
    Frame frame(200, 120, ratio);
    GlyphTextCache cache;
    const LaidOutTextPtr label = paragraphLabel(u"ФФ", true);
    ASSERT_EQ(label->clusters().size(), 2u);
    DrawableSymbol d;
    d.placed.instance = &instance;
    d.text = label;
    d.scale = kTextSize / 16;
    // Close enough that each halo reaches under the other's glyph.
    const render::Point first{80, 60}, second{118, 70};
    for (std::size_t i = 0; i < 2; ++i) {
        CurvedGlyph g;
        g.glyphText = cache.glyphPainters(label->clusters()[i], *label, 1);
        ASSERT_TRUE(g.glyphText);
        g.size = g.glyphText->painterSize();
        g.position = i == 0 ? first : second;
        g.angle = i == 0 ? 0 : std::numbers::pi / 8;
        d.curvedGlyphs.push_back(g);
    }
    std::vector<DrawableSymbol> drawables{d};
    drawing.draw(*frame.canvas, drawables, false, ratio, 200, 120, true);
    // Probed a little off each glyph's centre, along its stem.
    const double dy = 3;
    EXPECT_EQ(frame.at(first.x, first.y + dy), kRed);
    const double c = std::cos(std::numbers::pi / 8), s = std::sin(std::numbers::pi / 8);
    EXPECT_EQ(frame.at(second.x - s * dy, second.y + c * dy), kRed);
    const auto halo = frame.firstAlong({20, first.y + dy}, {first.x, first.y + dy}, kWhite);
    const auto fill = frame.firstAlong({20, first.y + dy}, {first.x, first.y + dy}, kRed);
    ASSERT_TRUE(halo && fill);
    EXPECT_LT(*halo, *fill);
    EXPECT_EQ(frame.at(20, first.y), kBlue);
    cache.clear();
}

TEST_P(ParagraphDrawing, ABlurredHaloFadesOutwardsUnderASharpFill) {
    const double ratio = GetParam();
    Frame frame(200, 120, ratio);
    const LaidOutTextPtr label = paragraphLabel(u"Ф", true, 1);
    std::vector<DrawableSymbol> drawables{drawableOf(label, instance, {100, 60})};
    drawing.draw(*frame.canvas, drawables, false, ratio, 200, 120, true);
    EXPECT_EQ(frame.at(100, 60), kRed);
    // Walking in from the left: blue, then a blend of blue and white growing
    // whiter, then the fill.
    const auto fill = frame.firstAlong({20, 60}, {100, 60}, kRed);
    ASSERT_TRUE(fill);
    const double fillX = 20 + 80 * *fill;
    auto blue = [&](double x) { return static_cast<int>(frame.at(x, 60) & 0xFF); };
    auto red = [&](double x) { return static_cast<int>((frame.at(x, 60) >> 16) & 0xFF); };
    EXPECT_EQ(frame.at(fillX - 20, 60), kBlue);
    EXPECT_GT(red(fillX - 5), 20);   // some halo a little way out
    EXPECT_LT(red(fillX - 5), 250);  // but not solid: blurred
    EXPECT_GE(red(fillX - 3), red(fillX - 6));
    EXPECT_EQ(blue(fillX - 20), 255);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ParagraphDrawing, ::testing::Values(1.0, 2.0));

}  // namespace
}  // namespace cartoweave
