/*
 * Checks the path of a sprite sheet from its JSON index and PNG bytes to an atlas whose sprites
 * have transparent space around them. The tests draw small sheets, build an atlas from them,
 * repack it and then compare sprite positions, image size and single pixels. Repacking moves the
 * pixels and the index entries together, so both are checked. Sheets that cannot be repacked must
 * come back as they were loaded.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/qt/qt_images.h"
#include "cartoweave/src/style/sprites.h"
#include "tests/cartoweave/support/sprite_sheet.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

Json spriteJson(const std::string& text) { return Json::parse(text); }

// Skips the decoding of the PNG: the drawn image is converted directly, while the index still goes
// through parseIndex.
SpriteAtlas atlasOf(const SpriteSheet& sheet, double pixelRatio = 1) {
    SpriteAtlas atlas;
    atlas.image = fromQImage(sheet.image);
    atlas.sprites = SpriteAtlas::parseIndex(spriteJson(sheet.index));
    atlas.pixelRatio = pixelRatio;
    atlas.imageUrl = "http://127.0.0.1/s.png";
    return atlas;
}

QColor pixel(const DecodedImage& image, int x, int y) { return toQImage(image).pixelColor(x, y); }
QSize sizeOf(const DecodedImage& image) { return {image.width(), image.height()}; }

}  // namespace

TEST(SpritesTest, ParsesTheIndex) {
    // Bad required fields drop the sprite, whereas bad optional fields drop only themselves.
    const auto index = SpriteAtlas::parseIndex(spriteJson(R"({
        "a":{"x":1,"y":2,"width":3,"height":4},
        "b":{"x":0,"y":0,"width":8,"height":8,"pixelRatio":2,"sdf":true,
             "stretchX":[[1,2],[4,6]],"stretchY":[[3,3]],"content":[1,1,7,7]},
        "c":{"x":0,"y":0,"width":8,"height":8,"sdf":"true","stretchX":[[2,1]],"stretchY":[],"content":[7,1,1,7]},
        "d":{"x":0,"y":0,"width":8,"height":8,"stretchX":[[1,2],[1]],"content":[1,1,7]},
        "no-width":{"x":0,"y":0,"height":8},
        "text-x":{"x":"0","y":0,"width":8,"height":8},
        "not-an-object":[1,2]})"));
    // Of the seven entries, the ones without a width, with a text x and with an array in place of
    // an object are left out.
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.entries()[0].first, "a");
    EXPECT_EQ(*index.find("a"), (Sprite{1, 2, 3, 4, 1, false, {}, {}, {}}));
    const Sprite& b = *index.find("b");
    EXPECT_EQ(b.pixelRatio, 2);
    EXPECT_TRUE(b.sdf);
    EXPECT_EQ(b.stretchX, (StretchRanges{{1, 2}, {4, 6}}));
    // A range may be empty: start and end are both 3.
    EXPECT_EQ(b.stretchY, (StretchRanges{{3, 3}}));
    EXPECT_EQ(b.content, (SpriteRect{1, 1, 7, 7}));
    const Sprite& c = *index.find("c");
    // The text "true" is not the boolean. The reversed range [2,1], the empty list and a content
    // box whose right edge lies before its left are dropped too, but the sprite stays.
    EXPECT_FALSE(c.sdf);
    EXPECT_FALSE(c.stretchX || c.stretchY || c.content);
    const Sprite& d = *index.find("d");
    // One incomplete pair discards the whole list, including the valid [1,2].
    EXPECT_FALSE(d.stretchX || d.content);
    EXPECT_EQ(index.find("no-width"), nullptr);

    // A pixelRatio of the wrong kind fails the whole index, unlike a bad x, which costs only its
    // own sprite.
    EXPECT_THROW(SpriteAtlas::parseIndex(spriteJson(R"({"a":{"x":1,"y":2,"width":3,"height":4,"pixelRatio":"2"}})")),
                 SpriteException);
}

TEST(SpritesTest, RepacksEverySpriteIntoAPaddedCell) {
    // A 10 × 10 sprite at the corner of a 64 × 32 sheet.
    {
        const auto sheet = drawSpriteSheet(64, 32, {{"a", 0, 0, 10, 10, Qt::red}});
        const SpriteAtlas out = waitFor(padSpriteSheet(atlasOf(sheet, 2)));
        // The sheet width stays 64, while the height shrinks to the one shelf: 2 + 10 + 2 = 14.
        EXPECT_EQ(sizeOf(out.image), QSize(64, 14));
        EXPECT_EQ(out["a"]->x, 2);
        EXPECT_EQ(out["a"]->y, 2);
        EXPECT_EQ(out.pixelRatio, 2);
        EXPECT_EQ(out.imageUrl, "http://127.0.0.1/s.png");
        // The sprite fills pixels 2 to 11 in both directions, so 1 and 12 lie in the transparent
        // border.
        EXPECT_EQ(pixel(out.image, 2, 2), QColor(Qt::red));
        EXPECT_EQ(pixel(out.image, 11, 11), QColor(Qt::red));
        EXPECT_EQ(pixel(out.image, 1, 1).alpha(), 0);
        EXPECT_EQ(pixel(out.image, 12, 12).alpha(), 0);
    }
    // Tallest first, then widest; a shelf that is full starts the next one.
    {
        const auto sheet = drawSpriteSheet(40, 40,
                                           {{"wide", 10, 0, 30, 10, Qt::blue},
                                            {"tall", 0, 0, 10, 20, Qt::green},
                                            {"thin", 0, 20, 5, 20, Qt::yellow},
                                            {"same", 10, 0, 30, 10, Qt::blue}});
        const SpriteAtlas out = waitFor(padSpriteSheet(atlasOf(sheet)));
        // The first shelf is 2 + 20 + 2 = 24 high and the second 2 + 10 + 2 = 14, together 38.
        EXPECT_EQ(sizeOf(out.image), QSize(40, 38));
        const auto at = [&out](const char* name) { return std::make_pair(out[name]->x, out[name]->y); };
        EXPECT_EQ(at("tall"), std::make_pair(2.0, 2.0));
        // The cell of "tall" is 14 wide, and the border of 2 puts "thin" at 16. "wide" needs 34
        // more pixels after x = 23, which passes 40, so it opens the second shelf at 24 + 2 = 26.
        EXPECT_EQ(at("thin"), std::make_pair(16.0, 2.0));
        EXPECT_EQ(at("wide"), std::make_pair(2.0, 26.0));
        EXPECT_EQ(at("same"), at("wide"));  // one shared cell
        // The bottom row of "thin", 2 + 20 - 1 = 21; the next check reads the last pixel of
        // "wide".
        EXPECT_EQ(pixel(out.image, 16, 21), QColor(Qt::yellow));
        EXPECT_EQ(pixel(out.image, 31, 35), QColor(Qt::blue));
        std::vector<std::string> names;
        for (const auto& [name, s] : out.sprites.entries()) names.push_back(name);
        // Packing sorts by size, but the index keeps its original order.
        EXPECT_EQ(names, (std::vector<std::string>{"wide", "tall", "thin", "same"}));
    }
}

TEST(SpritesTest, SpritesWithoutPixelsLeaveOnlyTheRepackedAtlas) {
    const auto sheet = drawSpriteSheet(32, 32, {{"a", 4, 4, 8, 8, Qt::red}});
    SpriteAtlas atlas = atlasOf(sheet);
    // Neither this sprite, which has no width, nor the next, which ends at x = -10, covers a pixel
    // of the sheet, so neither gets a cell.
    atlas.sprites.add("empty", Sprite{4, 4, 0, 8});
    atlas.sprites.add("left-of-sheet", Sprite{-20, 0, 10, 10});
    atlas.sprites.add("half", Sprite{0.5, 20.25, 3, 3});
    EXPECT_NE(atlas["empty"], nullptr);
    const SpriteAtlas out = waitFor(padSpriteSheet(atlas));
    EXPECT_EQ(out["empty"], nullptr);
    EXPECT_EQ(out["left-of-sheet"], nullptr);
    ASSERT_NE(out["half"], nullptr);
    // Its cell is whole pixels (0..4 × 20..24); the fraction moves along.
    EXPECT_DOUBLE_EQ(out["half"]->x - std::floor(out["half"]->x), 0.5);
    EXPECT_DOUBLE_EQ(out["half"]->y - std::floor(out["half"]->y), 0.25);
    EXPECT_EQ(out["half"]->width, 3);
}

TEST(SpritesTest, SheetsThatCannotBeRepackedStayAsLoaded) {
    // Nothing with a cell.
    SpriteAtlas none = atlasOf(drawSpriteSheet(16, 16, {}));
    none.sprites.add("outside", Sprite{40, 40, 4, 4});
    // With no cell to place, the atlas comes back whole, and even the sprite outside the sheet is
    // still listed.
    EXPECT_EQ(waitFor(padSpriteSheet(none))["outside"]->x, 40);
    // Wider than 4096 pixels once padded.
    const auto wide = drawSpriteSheet(5000, 4, {{"w", 0, 0, 5000, 4, Qt::red}});
    // 5000 + 4 pixels of border exceed the limit, so image and positions remain unpadded.
    const SpriteAtlas out = waitFor(padSpriteSheet(atlasOf(wide)));
    EXPECT_EQ(sizeOf(out.image), QSize(5000, 4));
    EXPECT_EQ(out["w"]->x, 0);
    // Taller than 4096 pixels once padded.
    const auto tall = drawSpriteSheet(10, 4094, {{"t", 0, 0, 10, 4094, Qt::red}});
    // The loaded height of 4094 is within the limit; only the border takes it to 4098.
    const SpriteAtlas stacked = waitFor(padSpriteSheet(atlasOf(tall)));
    EXPECT_EQ(sizeOf(stacked.image), QSize(10, 4094));
    EXPECT_EQ(stacked["t"]->y, 0);
}

TEST(SpritesTest, DecodesRawPixelsAndSheets) {
    const DecodedImage image = waitFor(decodeRgbaPixels(Bytes{255, 0, 0, 255, 0, 0, 0, 0}, 2, 1));
    EXPECT_EQ(sizeOf(image), QSize(2, 1));
    EXPECT_EQ(pixel(image, 0, 0), QColor(Qt::red));
    EXPECT_EQ(pixel(image, 1, 0).alpha(), 0);
    // A 2 × 1 image needs 2 * 1 * 4 = 8 bytes. With 7 the task fails instead of throwing at the
    // call.
    const Task<DecodedImage> wrongSize = decodeRgbaPixels(Bytes(7, 0), 2, 1);
    EXPECT_TRUE(wrongSize.failed());

    InlineExecutor inline_;
    const auto sheet = drawSpriteSheet(8, 4, {{"a", 0, 0, 2, 2, Qt::blue}});
    EXPECT_EQ(sizeOf(waitFor(decodeSpriteSheet(inline_, sheet.png))), QSize(8, 4));
    // Bytes that are no image also end in a failed task, which is read here without waiting.
    EXPECT_TRUE(decodeSpriteSheet(inline_, bytesOf("not an image")).failed());
}
