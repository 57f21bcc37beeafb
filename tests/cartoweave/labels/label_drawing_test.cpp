// Label drawing over made-up box glyphs: fill colour on the glyphs and halo
// colour just outside at pixel ratios 1 and 2, straight and turned; sprite
// batches and their pages; drawing order and fading; the atlas full within
// one frame; the background's cells-only drawing.
#include "cartoweave/src/render/label_drawing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <numbers>

#include "tests/cartoweave/labels/glyph_fixture.h"

namespace cartoweave {
namespace {

constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

struct Frame : testing::LabelFrame {
    Frame(int width, int height, double ratio) : LabelFrame(width, height, ratio, kBlue) {}
};

struct Scene {
    testing::GlyphFont font;
    SymbolInstance instance;
    LabelDrawing drawing;
    Scene() { font.add(testing::boxGlyph('I', 6, 18, 10)); }
};

// "II" at text size 32: each glyph's ink is 8 × 24 logical pixels; the first
// spans x −12..−4 and y −14.7..9.3 from the label's centre, the second starts
// at x +1.3. The halo reaches 4 pixels beyond the ink.
class LabelProbeTest : public ::testing::TestWithParam<double> {};

TEST_P(LabelProbeTest, FillOnTheGlyphsHaloJustOutsideAndTheMapBeyond) {
    const double ratio = GetParam();
    Scene scene;
    Frame frame(200, 100, ratio);
    std::vector<DrawableSymbol> drawables{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance, {100, 50}, 32)};
    const auto& order = scene.drawing.draw(*frame.canvas, drawables, false, ratio, 200, 100, true);
    ASSERT_EQ(order.size(), 1u);

    EXPECT_EQ(frame.at(92, 48), kRed);     // first glyph's centre
    EXPECT_EQ(frame.at(105.3, 48), kRed);  // second glyph's centre
    EXPECT_EQ(frame.at(86, 48), kWhite);   // 2 px left of the ink
    EXPECT_EQ(frame.at(98, 48), kWhite);   // between the glyphs
    EXPECT_EQ(frame.at(92, 33), kWhite);   // above the ink
    EXPECT_EQ(frame.at(80, 48), kBlue);    // beyond the halo
    EXPECT_EQ(frame.at(92, 70), kBlue);
}

TEST_P(LabelProbeTest, ATurnedLabelIsDrawnTurnedAboutItsPoint) {
    const double ratio = GetParam();
    Scene scene;
    Frame frame(200, 100, ratio);
    std::vector<DrawableSymbol> drawables{testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance,
                                                              {100, 50}, 32, std::numbers::pi / 2)};
    scene.drawing.draw(*frame.canvas, drawables, false, ratio, 200, 100, true);
    // Turned a quarter, the first glyph's ink spans x −9.3..14.7 and y −12..−4
    // from the centre; its centre (−8, −2.7) lands on (2.7, −8).
    EXPECT_EQ(frame.at(102.7, 42), kRed);
    EXPECT_EQ(frame.at(102.7, 48.7), kWhite);  // between the glyphs, now along y
    EXPECT_EQ(frame.at(116, 42), kWhite);
    EXPECT_EQ(frame.at(125, 42), kBlue);
}

INSTANTIATE_TEST_SUITE_P(PixelRatios, LabelProbeTest, ::testing::Values(1.0, 2.0));

TEST(LabelDrawingTest, UnturnedSpritesSitOnTheDevicePixelGrid) {
    Scene scene;
    Frame frame(200, 100, 2);
    // 13 px text at an odd centre: the glyphs still land on whole device pixels.
    std::vector<DrawableSymbol> drawables{
        testing::drawableOf(scene.font.run(u"III", kRed, kWhite, 8), scene.instance, {100.37, 50.81}, 13)};
    scene.drawing.draw(*frame.canvas, drawables, false, 2, 200, 100, true);
    const auto& batches = scene.drawing.batchesOf(0);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 6u);
    for (std::size_t i = 0; i < batches[0].size(); ++i) {
        const float* t = &batches[0].transforms[4 * i];
        EXPECT_FLOAT_EQ(t[0], 0.5f);
        EXPECT_FLOAT_EQ(t[1], 0.0f);
        EXPECT_FLOAT_EQ(t[2] * 2, std::round(t[2] * 2));
        EXPECT_FLOAT_EQ(t[3] * 2, std::round(t[3] * 2));
    }
    // Halos first, then fills, with their colours.
    const auto& colours = *batches[0].colours;
    EXPECT_EQ(std::vector<std::uint32_t>(colours.begin(), colours.begin() + 3), std::vector<std::uint32_t>(3, kWhite));
    EXPECT_EQ(std::vector<std::uint32_t>(colours.begin() + 3, colours.end()), std::vector<std::uint32_t>(3, kRed));
}

TEST(LabelDrawingTest, ALabelWithoutHaloHasFillSpritesOnly) {
    Scene scene;
    Frame frame(200, 100, 1);
    std::vector<DrawableSymbol> drawables{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 0), scene.instance, {100, 50}, 32)};
    scene.drawing.draw(*frame.canvas, drawables, false, 1, 200, 100, true);
    const auto& batches = scene.drawing.batchesOf(0);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(*batches[0].colours, std::vector<std::uint32_t>(2, kRed));
    EXPECT_EQ(frame.at(92, 48), kRed);
    EXPECT_EQ(frame.at(86, 48), kBlue);
}

GlyphSprite sprite(int page, std::optional<std::uint32_t> argb) {
    return {{0, 0}, 0, argb, {page, 1, 1, 5, 5}, {10, 10}};
}

TEST(LabelDrawingTest, HalosOfEveryPageAreBatchedBeforeAnyFill) {
    // Halo and fill cells on two pages.
    const auto split =
        haloAndFillBatches({sprite(0, kWhite), sprite(1, kWhite)}, {sprite(1, kRed), sprite(0, kRed)}, 1);
    ASSERT_EQ(split.size(), 4u);
    EXPECT_EQ(split[0].cell.page, 0);
    EXPECT_EQ(split[1].cell.page, 1);
    EXPECT_EQ(*split[0].colours, std::vector<std::uint32_t>{kWhite});
    EXPECT_EQ(*split[1].colours, std::vector<std::uint32_t>{kWhite});
    EXPECT_EQ(split[2].cell.page, 1);
    EXPECT_EQ(*split[2].colours, std::vector<std::uint32_t>{kRed});
    // One page: one batch, halos first.
    const auto joined = haloAndFillBatches({sprite(2, kWhite)}, {sprite(2, kRed)}, 1);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(*joined[0].colours, (std::vector<std::uint32_t>{kWhite, kRed}));
    // Cells that hold their colours give no colour list.
    EXPECT_FALSE(spriteBatches({sprite(0, std::nullopt), sprite(0, std::nullopt)}, 1)[0].colours);
    EXPECT_TRUE(haloAndFillBatches({}, {}, 1).empty());
}

TEST(LabelDrawingTest, TextScalesSnapToWholeDevicePixels) {
    EXPECT_EQ(LabelDrawing::snapTextScale(1, 1.5), 1);
    EXPECT_DOUBLE_EQ(LabelDrawing::snapTextScale(13.0 / 16, 1.5), 19.0 / 24);
    EXPECT_DOUBLE_EQ(LabelDrawing::snapTextScale(0.001, 2), 1.0 / 32);
}

TEST(LabelDrawingTest, DrawingOrderFollowsLayerThenZOrderThenPlacementAndFadesLast) {
    std::deque<SymbolInstance> instances;
    auto make = [&](int layerIndex, double zOrder, std::size_t order, double opacity) {
        SymbolInstance& s = instances.emplace_back();
        s.layerIndex = layerIndex;
        DrawableSymbol d;
        d.placed.instance = &s;
        d.placed.order = order;
        d.zOrderKey = zOrder;
        d.opacity = opacity;
        return d;
    };
    Frame frame(100, 100, 1);
    LabelDrawing drawing;
    {
        // A later layer draws above everything of earlier layers; equal and
        // NaN keys fall through to the order.
        std::vector<DrawableSymbol> d{make(2, NAN, 6, 1), make(1, -5, 0, 1), make(0, 3, 3, 1),
                                      make(2, NAN, 5, 1), make(0, 3, 1, 1),  make(0, 1, 4, 1)};
        const auto& order = drawing.draw(*frame.canvas, d, false, 1, 100, 100, true);
        std::vector<std::size_t> orders;
        orders.reserve(order.size());
        for (const PlacedSymbol& p : order) orders.push_back(p.order);
        EXPECT_EQ(orders, (std::vector<std::size_t>{4, 1, 3, 0, 5, 6}));
    }
    {
        // Opaque first, then the fading ones by their opacity; none at 0.
        std::vector<DrawableSymbol> d{make(0, 0, 0, 0.5), make(0, 0, 1, 1), make(0, 0, 2, 0.25),
                                      make(0, 0, 3, 0),   make(0, 0, 4, 1), make(0, 0, 5, 0.5)};
        const auto& order = drawing.draw(*frame.canvas, d, true, 1, 100, 100, true);
        std::vector<std::size_t> orders;
        orders.reserve(order.size());
        for (const PlacedSymbol& p : order) orders.push_back(p.order);
        EXPECT_EQ(orders, (std::vector<std::size_t>{1, 4, 2, 0, 5}));
    }
}

TEST(LabelDrawingTest, AFadingLabelIsDrawnAtItsOpacity) {
    Scene scene;
    Frame frame(200, 100, 1);
    std::vector<DrawableSymbol> drawables{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 0), scene.instance, {100, 50}, 32)};
    drawables[0].opacity = 0.5;
    scene.drawing.draw(*frame.canvas, drawables, true, 1, 200, 100, true);
    const std::uint32_t p = frame.at(92, 48);
    EXPECT_NEAR(static_cast<double>((p >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(static_cast<double>(p & 0xFF), 128, 2);
}

// Labels of one opacity fade as one layer: where they overlap, the later one
// covers the earlier one before the layer is faded, and the earlier one does
// not show through.
TEST(LabelDrawingTest, OverlappingLabelsOfOneOpacityFadeAsOneLayer) {
    Scene scene;
    Frame frame(200, 100, 1);
    std::vector<DrawableSymbol> drawables{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 0), scene.instance, {100, 50}, 32),
        testing::drawableOf(scene.font.run(u"II", kWhite, kWhite, 0), scene.instance, {104, 50}, 32)};
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        drawables[i].placed.order = i;
        drawables[i].opacity = 0.5;
    }
    scene.drawing.draw(*frame.canvas, drawables, true, 1, 200, 100, true);
    const auto channels = [](std::uint32_t p) {
        return std::array<double, 3>{static_cast<double>((p >> 16) & 0xFF), static_cast<double>((p >> 8) & 0xFF),
                                     static_cast<double>(p & 0xFF)};
    };
    // The first label alone: red at half over blue.
    const std::array<double, 3> first = channels(frame.at(90, 48));
    EXPECT_NEAR(first[0], 128, 2);
    EXPECT_NEAR(first[1], 0, 2);
    EXPECT_NEAR(first[2], 128, 2);
    // Both: white at half over blue, no red beneath.
    const std::array<double, 3> both = channels(frame.at(94, 48));
    EXPECT_NEAR(both[0], 128, 2);
    EXPECT_NEAR(both[1], 128, 2);
    EXPECT_NEAR(both[2], 255, 2);
}

// Labels that do not meet are composited together; the frame is still the
// one that drawing each label on its own, in drawing order, gives: over a
// translucent background, with overlapping labels, labels cut by the view's
// edges, a turned one and fading ones.
TEST(LabelDrawingTest, AFrameOfManyLabelsIsItsLabelsDrawnOneByOne) {
    testing::GlyphFont font;
    font.add(testing::boxGlyph('I', 6, 18, 10));
    std::deque<SymbolInstance> instances;
    std::vector<DrawableSymbol> labels;
    const std::u16string texts[] = {u"I", u"II", u"III"};
    const std::uint32_t colours[] = {kRed, 0x80402000, kWhite, 0xC0006080};
    for (int n = 0; n < 48; ++n) {
        const int column = n % 8, row = n / 8;
        const render::Point at{-6 + column * 25.5 + (n % 3) * 3.3, -4 + row * 20.5 + (n % 5) * 2.1};
        DrawableSymbol d = testing::drawableOf(font.run(texts[n % 3], colours[n % 4], colours[(n + 2) % 4], n % 3 * 8),
                                               instances.emplace_back(), at, 10 + n % 7 * 3, n == 17 ? 0.5 : 0);
        d.placed.order = static_cast<std::size_t>(n);
        d.opacity = n % 5 == 0 ? 0.5 : 1;
        labels.push_back(std::move(d));
    }
    auto background = [](Frame& frame) {
        for (int y = 0; y < frame.buffer.height(); ++y) {
            for (int x = 0; x < frame.buffer.width(); ++x) {
                const std::uint32_t a = (x * 7 + y * 3) % 3 == 0 ? 0x80 : 0xFF;
                auto* row = reinterpret_cast<std::uint32_t*>(frame.buffer.data() +
                                                             static_cast<std::size_t>(y) * frame.buffer.stride());
                row[x] = a << 24 | ((x * 5) % (a + 1)) << 16 | ((y * 3) % (a + 1)) << 8 | ((x + y) % (a + 1));
            }
        }
    };
    for (const bool fading : {false, true}) {
        SCOPED_TRACE(fading);
        // A second frame: the cells and their ink are known by then.
        LabelDrawing together;
        Frame all(200, 120, 2);
        std::vector<PlacedSymbol> order;
        for (int frameCount = 0; frameCount < 2; ++frameCount) {
            std::vector<DrawableSymbol> drawables = labels;
            background(all);
            order = together.draw(*all.canvas, drawables, fading, 2, 200, 120, true);
        }
        LabelDrawing alone;
        Frame single(200, 120, 2);
        std::vector<DrawableSymbol> warm = labels;
        alone.draw(*single.canvas, warm, fading, 2, 200, 120, true);
        background(single);
        for (const PlacedSymbol& placed : order) {
            std::vector<DrawableSymbol> one{labels[placed.order]};
            alone.draw(*single.canvas, one, fading, 2, 200, 120, true);
        }
        int drawn = 0;
        for (int y = 0; y < all.buffer.height(); ++y) {
            for (int x = 0; x < all.buffer.width(); ++x) {
                ASSERT_EQ(all.buffer.pixel(x, y), single.buffer.pixel(x, y)) << x << "," << y;
                drawn += all.buffer.pixel(x, y) == kRed ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 500);
    }
}

// Batches and their areas are kept from frame to frame only while their label
// and the canvas stay as they were: the same text moved, turned or sized
// anew, or seen through a moved canvas, is drawn as it is now.
TEST(LabelDrawingTest, ALabelChangedBetweenFramesIsDrawnAsItIsNow) {
    struct Change {
        const char* name;
        double dx, angle, textSize;
        double probeX, probeY;  // fill afterwards, not before
    };
    const Change changes[] = {
        {"moved", 60, 0, 32, 152, 48},
        {"turned", 0, std::numbers::pi / 2, 32, 112, 42},
        {"larger", 0, 0, 48, 88, 48},
    };
    // One label drawn twice: its batches are kept from then on. A caller
    // that names its lists draws the unchanged one under one revision.
    const auto steady = [](Scene& scene, Frame& frame, std::uint64_t revision) {
        std::vector<DrawableSymbol> drawables{
            testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance, {100, 50}, 32)};
        scene.drawing.draw(*frame.canvas, drawables, false, 2, 200, 100, true, {0, 0}, revision);
        scene.drawing.draw(*frame.canvas, drawables, false, 2, 200, 100, true, {0, 0}, revision);
        return drawables;
    };
    for (const auto& [change, revision] :
         {std::pair{changes[0], 0}, std::pair{changes[1], 0}, std::pair{changes[2], 0}, std::pair{changes[0], 1}}) {
        SCOPED_TRACE(change.name + std::string(revision ? " under a new revision" : ""));
        Scene scene;
        Frame frame(200, 100, 2);
        std::vector<DrawableSymbol> drawables = steady(scene, frame, revision);
        // The same text object, changed in place.
        const DrawableSymbol changed = testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance,
                                                           {100 + change.dx, 50}, change.textSize, change.angle);
        drawables[0].textBox = changed.textBox;
        drawables[0].textPoint = changed.textPoint;
        drawables[0].angle = changed.angle;
        drawables[0].scale = changed.scale;
        frame.buffer.fill(kBlue);
        scene.drawing.draw(*frame.canvas, drawables, false, 2, 200, 100, true, {0, 0}, revision ? revision + 1 : 0);
        EXPECT_EQ(frame.at(change.probeX, change.probeY), kRed);
        if (change.dx != 0) {
            EXPECT_EQ(frame.at(92, 48), kBlue);  // where it was
        }
    }
    // The same label through a canvas moved 30 pixels: its area moves along.
    Scene scene;
    Frame frame(200, 100, 2);
    std::vector<DrawableSymbol> drawables = steady(scene, frame, 0);
    frame.buffer.fill(kBlue);
    frame.canvas->translate(30, 0);
    scene.drawing.draw(*frame.canvas, drawables, false, 2, 200, 100, true);
    EXPECT_EQ(frame.at(122, 48), kRed);
    EXPECT_EQ(frame.at(135.3, 48), kRed);
    EXPECT_EQ(frame.at(92, 48), kBlue);
}

// Labels drawn again through a canvas moved by whole device pixels, as held
// labels into the strips a pan uncovers, keep their measured areas; through
// one moved by a fraction of a pixel or zoomed they are measured anew. Either
// way they look as the same labels drawn afresh through that canvas.
TEST(LabelDrawingTest, LabelsDrawnAgainThroughAMovedCanvasLookAsDrawnAfresh) {
    struct Move {
        const char* name;
        double dx, dy, scale;
    };
    const Move moves[] = {
        {"whole device pixels", 30, -7.5, 1},
        {"a fraction of a pixel", 0.3, 0.2, 1},
        {"zoomed", 0, 0, 1.5},
        {"zoomed out and moved", 11, 4, 0.75},
    };
    const auto labels = [](Scene& scene, std::deque<SymbolInstance>& instances) {
        return std::vector<DrawableSymbol>{
            testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), instances.emplace_back(), {60, 40}, 32),
            testing::drawableOf(scene.font.run(u"III", kWhite, kRed, 8), instances.emplace_back(), {140, 62}, 24, 0.4)};
    };
    const auto moveCanvas = [](Frame& frame, const Move& move) {
        frame.canvas->translate(move.dx, move.dy);
        frame.canvas->scale(move.scale, move.scale);
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        // Drawn twice where they were (their cells and areas are known
        // then), and again through the moved canvas.
        Scene held;
        std::deque<SymbolInstance> heldInstances;
        std::vector<DrawableSymbol> heldLabels = labels(held, heldInstances);
        Frame before(200, 100, 2);
        held.drawing.draw(*before.canvas, heldLabels, false, 2, 200, 100, true);
        held.drawing.draw(*before.canvas, heldLabels, false, 2, 200, 100, true);
        before.buffer.fill(kBlue);
        moveCanvas(before, move);
        held.drawing.draw(*before.canvas, heldLabels, false, 2, 200, 100, true);

        Scene fresh;
        std::deque<SymbolInstance> freshInstances;
        std::vector<DrawableSymbol> freshLabels = labels(fresh, freshInstances);
        Frame after(200, 100, 2);
        moveCanvas(after, move);
        fresh.drawing.draw(*after.canvas, freshLabels, false, 2, 200, 100, true);
        after.buffer.fill(kBlue);
        fresh.drawing.draw(*after.canvas, freshLabels, false, 2, 200, 100, true);

        int drawn = 0;
        for (int y = 0; y < after.buffer.height(); ++y) {
            for (int x = 0; x < after.buffer.width(); ++x) {
                ASSERT_EQ(before.buffer.pixel(x, y), after.buffer.pixel(x, y)) << x << "," << y;
                drawn += after.buffer.pixel(x, y) == kRed ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 200);
    }
}

TEST(LabelDrawingTest, LabelsNeedingMoreThanTheWholeAtlasStillAppearInTheirFrame) {
    // Seven glyphs each filling a page at text size 36 (1.5 device pixels per
    // glyph pixel): six pages and one more cell.
    testing::GlyphFont font;
    std::deque<SymbolInstance> instances;
    std::vector<DrawableSymbol> drawables;
    for (int i = 0; i < 7; ++i) {
        const auto c = static_cast<char16_t>(u'a' + i);
        font.add(testing::boxGlyph(c, 600, 600, 610));
    }
    for (int i = 0; i < 7; ++i) {
        const std::u16string text(1, static_cast<char16_t>(u'a' + i));
        drawables.push_back(
            testing::drawableOf(font.run(text, kRed, 0, 0), instances.emplace_back(), {50.0 + i * 10, 50}, 36));
    }
    LabelDrawing drawing;
    Frame frame(200, 100, 1);
    for (int round = 0; round < 2; ++round) {
        drawing.draw(*frame.canvas, drawables, false, 1, 200, 100, true);
        for (std::size_t i = 0; i < drawables.size(); ++i) {
            EXPECT_FALSE(drawing.batchesOf(i).empty()) << "label " << i << " in frame " << round;
        }
        EXPECT_TRUE(drawing.atlas().hasSpillPage());
    }
}

TEST(LabelDrawingTest, InTheBackgroundOnlyLabelsWithAllTheirCellsAreDrawn) {
    Scene scene;
    scene.font.add(testing::boxGlyph('J', 6, 18, 10));
    Frame frame(200, 100, 1);
    std::vector<DrawableSymbol> first{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance, {60, 50}, 32)};
    scene.drawing.draw(*frame.canvas, first, false, 1, 200, 100, true);
    std::vector<DrawableSymbol> both{
        testing::drawableOf(scene.font.run(u"II", kRed, kWhite, 16), scene.instance, {60, 50}, 32),
        testing::drawableOf(scene.font.run(u"IJ", kRed, kWhite, 16), scene.instance, {140, 50}, 32)};
    frame.buffer.fill(kBlue);
    scene.drawing.draw(*frame.canvas, both, false, 1, 200, 100, false);
    EXPECT_EQ(frame.at(52, 48), kRed);
    EXPECT_TRUE(scene.drawing.batchesOf(1).empty());
    EXPECT_EQ(frame.at(132, 48), kBlue);
}

}  // namespace
}  // namespace cartoweave
