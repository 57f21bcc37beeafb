// Paragraph-path label texts drawn by the text engine onto the map's canvas:
// fill on the glyphs with the halo beneath and just outside, straight,
// turned and along a line, at pixel ratios 1 and 2.
#include <gtest/gtest.h>

#include <QFont>

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <functional>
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

// Paragraph texts come from the atlas once their cells are drawn, curved ones
// character by character, with the colours in the cells; in the background
// with no cells yet the text engine paints them, and both give the label.
TEST_P(ParagraphDrawing, TextsAreAtlasSpritesAndPaintedWhereNoCellCanBeDrawn) {
    const double ratio = GetParam();
    GlyphTextCache cache;
    const LaidOutTextPtr label = paragraphLabel(u"ФФ", true, 1);
    DrawableSymbol curved;
    curved.placed.instance = &instance;
    curved.placed.order = 1;
    curved.text = label;
    curved.scale = kTextSize / 16;
    for (std::size_t i = 0; i < 2; ++i) {
        CurvedGlyph g;
        g.glyphText = cache.glyphPainters(label->clusters()[i], *label, 1);
        g.size = g.glyphText->painterSize();
        g.position = {60.0 + 36 * static_cast<double>(i), 150};
        g.angle = 0.2 * static_cast<double>(i);
        curved.curvedGlyphs.push_back(g);
    }
    struct Case {
        const char* name;
        DrawableSymbol drawable;
    };
    const Case cases[] = {
        {"straight", drawableOf(label, instance, {100, 60})},
        {"turned", drawableOf(label, instance, {100, 60}, 0.4)},
        {"curved", curved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mostly fill: turned sprites are resampled, which softens their edges.
        auto reds = [](const Frame& frame) {
            int n = 0;
            for (int y = 0; y < frame.buffer.height(); ++y) {
                for (int x = 0; x < frame.buffer.width(); ++x) {
                    const std::uint32_t p = frame.buffer.pixel(x, y);
                    n += ((p >> 16) & 0xFF) >= 192 && ((p >> 8) & 0xFF) <= 96;
                }
            }
            return n;
        };
        LabelDrawing atlas;
        Frame first(200, 200, ratio);
        std::vector<DrawableSymbol> drawables{c.drawable};
        atlas.draw(*first.canvas, drawables, false, ratio, 200, 200, true);
        ASSERT_FALSE(atlas.batchesOf(0).empty());
        for (const SpriteBatch& batch : atlas.batchesOf(0)) EXPECT_FALSE(batch.colours);
        // A later frame finds the cells drawn.
        Frame fromAtlas(200, 200, ratio);
        drawables = {c.drawable};
        atlas.draw(*fromAtlas.canvas, drawables, false, ratio, 200, 200, true);
        ASSERT_FALSE(atlas.batchesOf(0).empty());
        EXPECT_EQ(reds(first), reds(fromAtlas));

        LabelDrawing background;
        Frame painted(200, 200, ratio);
        drawables = {c.drawable};
        background.draw(*painted.canvas, drawables, false, ratio, 200, 200, false);
        EXPECT_TRUE(background.batchesOf(0).empty());
        const int a = reds(fromAtlas), p = reds(painted);
        EXPECT_GT(p, 40 * ratio * ratio);
        EXPECT_NEAR(a, p, p / 8);
    }
    cache.clear();
}

// A blurred halo is recorded once, and its picture paints what its painter
// paints, at any scale, turn and place.
TEST_P(ParagraphDrawing, TheHaloPicturePaintsAsItsPainter) {
    const double ratio = GetParam();
    const LaidOutTextPtr blurred = paragraphLabel(u"中Ф", true, 1);
    ASSERT_NE(blurred->haloPicture(), nullptr);
    EXPECT_EQ(paragraphLabel(u"中Ф", true, 0)->haloPicture(), nullptr);  // a sharp halo paints as fast
    const ParagraphPainter& halo = *blurred->paragraph()->halo;
    const double c = std::cos(0.3) * ratio, s = std::sin(0.3) * ratio;
    const ParagraphTransform t{c, s, -s, c, 40.5, 20.25};
    auto pixels = [&](const std::function<void(const ParagraphSurface&)>& paint) {
        auto buffer = render::PixelBuffer::create(static_cast<int>(120 * ratio), static_cast<int>(100 * ratio));
        paint({buffer->data(), buffer->width(), buffer->height(), buffer->stride()});
        return std::vector<std::uint8_t>(buffer->data(), buffer->data() + buffer->stride() * buffer->height());
    };
    const auto byPainter = pixels([&](const ParagraphSurface& to) { paintParagraph(halo, to, t, 3, -2); });
    const auto byPicture = pixels([&](const ParagraphSurface& to) { blurred->paintHalo(to, t, 3, -2); });
    EXPECT_EQ(byPainter, byPicture);
    EXPECT_GT(std::count_if(byPicture.begin(), byPicture.end(), [](std::uint8_t b) { return b != 0; }), 100);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ParagraphDrawing, ::testing::Values(1.0, 2.0));

}  // namespace
}  // namespace cartoweave
