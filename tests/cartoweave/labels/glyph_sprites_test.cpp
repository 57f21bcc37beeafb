// The sprite blitter's loops against each other: every wide loop draws the
// bytes of the portable one; copying only a cell's ink draws what the whole
// cell draws.
#include "cartoweave/src/render/glyph_sprites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cartoweave/src/render/label_drawing.h"
#include "tests/cartoweave/labels/glyph_fixture.h"

namespace cartoweave {
namespace {

using render::BlitLoop;

// Rows of runs, each run clear, opaque or partly covered, so that the wide
// loops meet whole clear and whole opaque steps as well as mixed ones. With
// `coverage` each pixel is white coverage (the alpha in every channel), else a
// premultiplied colour.
void fillRuns(render::PixelBuffer& image, unsigned seed, bool coverage) {
    std::mt19937 random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data() + static_cast<std::size_t>(y) * image.stride());
        int x = 0;
        while (x < image.width()) {
            const int length = 1 + static_cast<int>(random() % 12);
            const std::uint32_t kind = random() % 3;
            for (int end = std::min(image.width(), x + length); x < end; ++x) {
                const std::uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : random() % 256;
                if (coverage) {
                    row[x] = a * 0x01010101u;
                } else {
                    const auto channel = [&] { return static_cast<std::uint32_t>(random() % (a + 1)); };
                    row[x] = a << 24 | channel() << 16 | channel() << 8 | channel();
                }
            }
        }
    }
}

struct Case {
    const char* name;
    bool coverage;  // tinted white coverage, else the cells' own colours
    std::uint32_t tint;
};

const Case kCases[] = {
    {"opaque tint", true, 0xFF204080},
    {"translucent tint", true, 0x80FF8000},
    {"clear tint", true, 0x00FFFFFF},
    {"the cells' own colours", false, 0},
};

// Cells 1 to 21 pixels wide (every remainder of four and eight), some partly
// off the target on each side.
std::vector<SpriteBatch> batchesOn(const std::shared_ptr<const render::PixelBuffer>& page, const Case& c) {
    SpriteBatch batch;
    batch.image = page;
    if (c.coverage) batch.colours.emplace();
    int left = 1;
    for (int w = 1; w <= 21; ++w) {
        const int h = 3 + w % 7;
        const float x = static_cast<float>((w * 13) % 70 - 8), y = static_cast<float>((w * 7) % 40 - 5);
        batch.transforms.insert(batch.transforms.end(), {1, 0, x, y});
        batch.rectangles.insert(batch.rectangles.end(),
                                {static_cast<float>(left), 1, static_cast<float>(left + w), static_cast<float>(1 + h)});
        if (batch.colours) batch.colours->push_back(c.tint);
        left += w + 2;
    }
    return {batch};
}

std::vector<std::uint32_t> drawWith(const Case& c, BlitLoop loop) {
    auto page = std::make_shared<render::PixelBuffer>(*render::PixelBuffer::create(300, 12));
    fillRuns(*page, 3, c.coverage);
    render::PixelBuffer target = *render::PixelBuffer::create(64, 36);
    fillRuns(target, 5, false);
    blitSpriteBatches(target, batchesOn(page, c), {1, 0, 0, 1, 0, 0}, loop);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(target.width() * target.height()));
    for (int y = 0; y < target.height(); ++y) {
        std::memcpy(&pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width())],
                    target.data() + static_cast<std::size_t>(y) * target.stride(),
                    static_cast<std::size_t>(target.width()) * 4);
    }
    return pixels;
}

TEST(GlyphSprites, EveryLoopDrawsThePixelsOfThePortableOne) {
    render::PixelBuffer untouched = *render::PixelBuffer::create(64, 36);
    fillRuns(untouched, 5, false);
    for (const BlitLoop loop : {BlitLoop::fastest, BlitLoop::avx2, BlitLoop::sse2}) {
        if (!spriteLoopRuns(loop)) {
            EXPECT_NE(loop, BlitLoop::fastest);
            continue;
        }
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(static_cast<int>(loop));
            const std::vector<std::uint32_t> wide = drawWith(c, loop);
            const std::vector<std::uint32_t> portable = drawWith(c, BlitLoop::portable);
            int changed = 0;
            for (std::size_t i = 0; i < wide.size(); ++i) {
                ASSERT_EQ(wide[i], portable[i]) << "pixel " << i % 64 << "," << i / 64;
                const int x = static_cast<int>(i % 64), y = static_cast<int>(i / 64);
                changed += wide[i] != untouched.pixel(x, y) ? 1 : 0;
            }
            if (c.coverage && c.tint >> 24 == 0) {
                EXPECT_EQ(changed, 0);  // a clear tint leaves the target as it was
            } else {
                EXPECT_GT(changed, 300);
            }
        }
    }
}

// A label's sprites copy only their cells' ink where they sit on the pixel
// grid: the same pixels as whole cells, straight and turned.
TEST(GlyphSprites, CopyingOnlyTheInkDrawsWhatWholeCellsDraw) {
    testing::GlyphFont font;
    font.add(testing::boxGlyph('I', 6, 18, 10));
    SymbolInstance instance;
    for (const double angle : {0.0, 0.4}) {
        SCOPED_TRACE(angle);
        LabelDrawing drawing;
        render::PixelBuffer frame = *render::PixelBuffer::create(200, 100);
        auto canvas = render::makeCanvas(frame);
        std::vector<DrawableSymbol> drawables{
            testing::drawableOf(font.run(u"II", 0xFFFF0000, 0xFFFFFFFF, 16), instance, {50, 25}, 32, angle)};
        // The second frame knows the ink of the cells the first one drew.
        for (int frameCount = 0; frameCount < 2; ++frameCount)
            drawing.draw(*canvas, drawables, false, 2, 100, 50, true);
        std::vector<SpriteBatch> inked = drawing.batchesOf(0);
        ASSERT_FALSE(inked.empty());
        ASSERT_EQ(inked[0].inks.size(), inked[0].rectangles.size());
        EXPECT_NE(inked[0].inks, inked[0].rectangles);  // the fills' clear margins are left out
        std::vector<SpriteBatch> whole = inked;
        for (SpriteBatch& batch : whole) batch.inks.clear();
        render::PixelBuffer a = *render::PixelBuffer::create(200, 100), b = *render::PixelBuffer::create(200, 100);
        const render::Transform toTarget{2, 0, 0, 2, 0, 0};
        blitSpriteBatches(a, inked, toTarget);
        blitSpriteBatches(b, whole, toTarget);
        int covered = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 200; ++x) {
                ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
                covered += a.pixel(x, y) != 0 ? 1 : 0;
            }
        }
        EXPECT_GT(covered, 1000);
    }
}

}  // namespace
}  // namespace cartoweave
