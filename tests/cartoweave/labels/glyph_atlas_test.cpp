// The glyph atlas: size limits, shelves, page images that grow with their
// shelves, eviction by least recent use, the frame's spill page, each cell's
// ink, and the cells a glyph run keeps across frames and atlases.
#include "cartoweave/src/render/glyph_atlas.h"

#include <gtest/gtest.h>

#include "cartoweave/src/render/glyph_sprites.h"
#include "tests/cartoweave/labels/glyph_fixture.h"

namespace cartoweave {
namespace {

GlyphAtlasKey key(const std::string& name) { return AtlasKey{name, false, 64}; }

// Fills the cell with one grey value, and counts its drawings.
GlyphAtlas::Drawing paintWith(std::uint8_t value, int* count = nullptr) {
    return [value, count](render::PixelBuffer& page, int x, int y) {
        if (count != nullptr) ++*count;
        const std::uint32_t p = value * 0x01010101u;
        std::memcpy(page.data() + static_cast<std::size_t>(y) * page.stride() + static_cast<std::size_t>(x) * 4, &p, 4);
    };
}

TEST(GlyphAtlasTest, ACellUpTo1022PixelsFitsWithItsGutterAndALargerOneIsRefused) {
    GlyphAtlas atlas;
    atlas.beginFrame();
    EXPECT_FALSE(atlas.reserve(key("wide"), 1023, 10, paintWith(1)));
    EXPECT_FALSE(atlas.reserve(key("tall"), 10, 1023, paintWith(1)));
    const std::optional<GlyphAtlasCell> cell = atlas.reserve(key("fits"), 1022, 1022, paintWith(1));
    ASSERT_TRUE(cell);
    EXPECT_EQ(*cell, (GlyphAtlasCell{0, 1, 1, 1023, 1023}));
}

TEST(GlyphAtlasTest, AKeyReservedTwiceIsOneCellDrawnOnce) {
    GlyphAtlas atlas;
    atlas.beginFrame();
    int drawings = 0;
    const auto first = atlas.reserve(key("a"), 10, 12, paintWith(200, &drawings));
    const auto second = atlas.reserve(key("a"), 10, 12, paintWith(100, &drawings));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    atlas.flush();
    EXPECT_EQ(drawings, 1);
    EXPECT_EQ(atlas.pageImage(0)->pixel(first->left, first->top), 200u * 0x01010101u);
}

TEST(GlyphAtlasTest, ACellsInkIsItsPartThatIsNotClearOnceDrawn) {
    GlyphAtlas atlas;
    atlas.beginFrame();
    // Two covered pixels inside a 10 × 12 cell, and a cell left clear.
    const auto dots = atlas.reserveId(key("dots"), 10, 12, [](render::PixelBuffer& page, int x, int y) {
        for (const auto& [dx, dy] : {std::pair{3, 2}, {6, 8}}) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(page.data() + static_cast<std::size_t>(y + dy) * page.stride());
            row[x + dx] = 0x01010101u;
        }
    });
    const auto clear = atlas.reserveId(key("clear"), 5, 5, [](render::PixelBuffer&, int, int) {});
    ASSERT_TRUE(dots && clear);
    const GlyphAtlasCell cell = atlas.cellOf(*dots);
    EXPECT_EQ(atlas.inkOf(*dots), cell);  // not drawn yet: all of it
    atlas.flush();
    EXPECT_EQ(atlas.inkOf(*dots), (GlyphAtlasCell{0, cell.left + 3, cell.top + 2, cell.left + 7, cell.top + 9}));
    EXPECT_EQ(atlas.inkOf(*clear).width(), 0);
}

TEST(GlyphAtlasTest, AFailedAttemptLeavesItsNewShelfOnThePage) {
    GlyphAtlas atlas;
    atlas.beginFrame();
    // One shelf 1012 high, nearly the whole page.
    ASSERT_EQ(atlas.reserve(key("big"), 1020, 1010, paintWith(1))->page, 0);
    // Too tall for the shelf it opens: it goes to a new page.
    EXPECT_EQ(atlas.reserve(key("square"), 30, 30, paintWith(1))->page, 1);
    // The empty shelf stays: a tiny cell lands there, not beside the big one.
    const auto tiny = atlas.reserve(key("tiny"), 1, 1, paintWith(1));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, (GlyphAtlasCell{0, 1, 1013, 2, 1014}));
}

TEST(GlyphAtlasTest, APageImageGrowsWithItsShelvesAndKeepsItsCells) {
    GlyphAtlas atlas;
    atlas.beginFrame();
    const auto first = atlas.reserve(key("a"), 20, 298, paintWith(77));
    atlas.flush();
    ASSERT_TRUE(atlas.pageImage(0));
    EXPECT_EQ(atlas.pageImage(0)->width(), 1024);
    EXPECT_EQ(atlas.pageImage(0)->height(), 300);
    const std::shared_ptr<const render::PixelBuffer> before = atlas.pageImage(0);

    atlas.beginFrame();
    ASSERT_TRUE(atlas.reserve(key("b"), 1003, 38, paintWith(99)));  // too wide for the first shelf
    atlas.flush();
    EXPECT_EQ(atlas.pageImage(0)->height(), 340);
    EXPECT_EQ(atlas.pageImage(0)->pixel(first->left, first->top), 77u * 0x01010101u);
    // The page got a new image; the one a batch took before is unchanged.
    EXPECT_NE(atlas.pageImage(0), before);
    EXPECT_EQ(before->height(), 300);
}

TEST(GlyphAtlasTest, AFullAtlasEvictsTheLeastRecentlyUsedPageAndSpillsWithinAFrame) {
    GlyphAtlas atlas;
    // Six frames, one whole page each.
    for (int i = 0; i < 6; ++i) {
        atlas.beginFrame();
        ASSERT_EQ(atlas.reserve(key("page" + std::to_string(i)), 1022, 1022, paintWith(1))->page, i);
    }
    EXPECT_EQ(atlas.pageCount(), 6u);

    // Pages 1..5 are in use: page 0, used longest ago, gives way.
    atlas.beginFrame();
    for (int i = 1; i < 6; ++i) ASSERT_TRUE(atlas.lookup(key("page" + std::to_string(i))));
    const std::uint64_t generation = atlas.generation();
    const auto replaced = atlas.reserve(key("new"), 1022, 1022, paintWith(2));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->page, 0);
    EXPECT_FALSE(atlas.lookup(key("page0")));
    EXPECT_GT(atlas.generation(), generation);

    // Every page now serves this frame: the next cell spills onto a page of
    // its own, so its label is still drawn in this frame.
    const auto spilled = atlas.reserve(key("more"), 500, 500, paintWith(3));
    ASSERT_TRUE(spilled);
    EXPECT_EQ(spilled->page, GlyphAtlas::kSpillPage);
    atlas.flush();
    ASSERT_TRUE(atlas.pageImage(GlyphAtlas::kSpillPage));
    EXPECT_EQ(atlas.pageImage(GlyphAtlas::kSpillPage)->pixel(spilled->left, spilled->top), 3u * 0x01010101u);

    // The next frame starts without the spill page, and the cell is made
    // again on the page used longest ago.
    const std::uint64_t spillGeneration = atlas.generation();
    atlas.beginFrame();
    EXPECT_FALSE(atlas.hasSpillPage());
    EXPECT_FALSE(atlas.lookup(key("more")));
    EXPECT_GT(atlas.generation(), spillGeneration);
    const auto again = atlas.reserve(key("more"), 500, 500, paintWith(3));
    ASSERT_TRUE(again);
    // Every page was last used in the same frame: the earliest gives way.
    EXPECT_EQ(again->page, 0);
}

TEST(GlyphAtlasTest, CoverageIsOpaqueInsideAGlyphAndClearFarOutside) {
    const SdfGlyph glyph = testing::boxGlyph('A', 10, 10, 12);
    auto page = render::PixelBuffer::create(64, 64);
    // Two device pixels per glyph pixel: the box spans 6..26.
    drawGlyphCoverage(*page, 0, 0, 32, 32, glyph, 2, 0.75, 0);
    EXPECT_EQ(page->pixel(16, 16), 0xFFFFFFFFu);
    EXPECT_EQ(page->pixel(1, 1), 0u);
    // The edge at x = 6 is shared by the pixels on either side of it.
    const std::uint32_t outside = page->pixel(5, 16) >> 24, inside = page->pixel(6, 16) >> 24;
    EXPECT_GT(outside, 0u);
    EXPECT_LT(outside, inside);
    EXPECT_LT(inside, 255u);
    EXPECT_NEAR(static_cast<double>(outside + inside), 255, 20);
    // A halo edge further out covers pixels outside the box.
    auto halo = render::PixelBuffer::create(64, 64);
    drawGlyphCoverage(*halo, 0, 0, 32, 32, glyph, 2, 0.375, 0);
    EXPECT_EQ(halo->pixel(4, 16) >> 24, 255u);
}

TEST(GlyphAtlasTest, GlyphRunsShareCellsPerScaleKeyAndRebuildAfterEviction) {
    testing::GlyphFont font;
    font.add(testing::boxGlyph('A', 10, 14, 12));
    font.add(testing::boxGlyph('B', 8, 14, 10));
    const auto ab = font.run(u"AB", 0xFF000000, 0xFFFFFFFF, 16);
    const auto ba = font.run(u"BA", 0xFF000000, 0xFFFFFFFF, 16);
    const auto plain = font.run(u"AB", 0xFF000000, 0, 0);
    GlyphAtlas atlas;
    atlas.beginFrame();
    const auto* cellsAb = glyphRunCells(atlas, *ab, 96, 1.5, true);
    ASSERT_TRUE(cellsAb);
    ASSERT_EQ(cellsAb->size(), 4u);
    const auto* cellsBa = glyphRunCells(atlas, *ba, 96, 1.5, true);
    ASSERT_TRUE(cellsBa);
    // Same glyphs, same key: the same cells in the other order.
    EXPECT_EQ((*cellsBa)[0], (*cellsAb)[2]);
    EXPECT_EQ((*cellsBa)[3], (*cellsAb)[1]);
    EXPECT_EQ(atlas.cellCount(), 4u);
    // Without a halo only fill cells, and they are the same ones.
    const auto* cellsPlain = glyphRunCells(atlas, *plain, 96, 1.5, true);
    ASSERT_TRUE(cellsPlain);
    EXPECT_EQ(*cellsPlain, (std::vector<std::int32_t>{(*cellsAb)[0], -1, (*cellsAb)[2], -1}));
    // One step of 1/64 more: new cells.
    const auto previous = *cellsAb;
    const auto* larger = glyphRunCells(atlas, *ab, 97, 97.0 / 64, true);
    ASSERT_TRUE(larger);
    EXPECT_NE((*larger)[0], previous[0]);
    EXPECT_EQ(atlas.cellCount(), 8u);

    // Kept in the run while the generation holds; rebuilt after a clear.
    EXPECT_EQ(glyphRunCells(atlas, *ab, 97, 97.0 / 64, true), &ab->atlasCells);
    atlas.clear();
    atlas.beginFrame();
    EXPECT_FALSE(glyphRunCells(atlas, *ab, 97, 97.0 / 64, false));
    EXPECT_TRUE(glyphRunCells(atlas, *ab, 97, 97.0 / 64, true));
    EXPECT_EQ(atlas.cellCount(), 4u);
}

// A text drawn by two map views: the cells it keeps for one view's atlas are
// not taken for the other's, whose slots may not even exist.
TEST(GlyphAtlasTest, CellsARunKeepsForOneAtlasAreNotUsedInAnother) {
    testing::GlyphFont font;
    font.add(testing::boxGlyph('A', 10, 14, 12));
    font.add(testing::boxGlyph('B', 8, 14, 10));
    const auto ab = font.run(u"AB", 0xFF000000, 0xFFFFFFFF, 16);
    GlyphAtlas first, second;
    first.beginFrame();
    second.beginFrame();
    // The first atlas holds other cells before these.
    ASSERT_TRUE(first.reserveId(key("other"), 4, 4, paintWith(1)));
    ASSERT_TRUE(glyphRunCells(first, *ab, 96, 1.5, true));
    EXPECT_NE(first.generation(), second.generation());
    EXPECT_FALSE(glyphRunCells(second, *ab, 96, 1.5, false));
    const auto* cells = glyphRunCells(second, *ab, 96, 1.5, true);
    ASSERT_TRUE(cells);
    EXPECT_EQ(*cells, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(second.cellCount(), 4u);
}

}  // namespace
}  // namespace cartoweave
