// Glyph ranges: decoding, atlas packing and the loading source, with ranges
// rendered from DejaVu Sans.
#include <gtest/gtest.h>

#include <QImage>

#include "cartoweave/src/qt/qt_images.h"
#include "cartoweave/src/text/glyph_source.h"
#include "tests/cartoweave/support/glyph_generator.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using t::ProtoWriter;

// Width and height leave out the border of 3 pixels on each side that the bitmap includes: a glyph
// of 10 × 12 needs 16 × 18 = 288 bytes. The byte count is passed separately so that a test can
// make it too short. With 0 the bitmap field is left out altogether, not written empty.
Bytes glyphMessage(std::uint64_t id, std::uint64_t width, std::uint64_t height, std::size_t bitmapBytes,
                   std::uint64_t advance = 0) {
    ProtoWriter g;
    g.uint(1, id);
    if (bitmapBytes > 0) g.bytes(2, Bytes(bitmapBytes, 7));
    g.uint(3, width);
    g.uint(4, height);
    g.uint(7, advance);
    return g.data();
}

// Each inner list becomes one font stack message, with its glyphs in the order given. That order
// matters to the duplicate test, where the first glyph of a code point wins, even across stacks.
Bytes rangeOf(const std::vector<std::vector<Bytes>>& stacks) {
    ProtoWriter top;
    for (const auto& glyphs : stacks) {
        ProtoWriter stack;
        stack.string(1, "Some Font");
        for (const Bytes& g : glyphs) stack.bytes(3, g);
        top.bytes(1, stack.data());
    }
    return top.data();
}

TEST(GlyphPbf, DejaVuRangeDecodesWithMetricsAndBitmaps) {
    const auto generated = t::renderSdfGlyphs(t::dejaVuSansPath(), 0, 255);
    // Guards the size comparison below, which would also hold for a font that rendered nothing.
    ASSERT_GT(generated.size(), 150u);
    GlyphMap glyphs = decodeGlyphPbf(t::encodeGlyphRange("DejaVu Sans Book", 0, generated));
    ASSERT_EQ(glyphs.size(), generated.size());
    const SdfGlyph* a = glyphs.find('A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->width, 10);
    EXPECT_GT(a->height, 10);
    EXPECT_GT(a->advance, 10);
    ASSERT_TRUE(a->hasBitmap());
    EXPECT_EQ(a->bitmap->size(), static_cast<std::size_t>(a->bitmapWidth() * a->bitmapHeight()));
    // The distance field: the corner of the border lies well outside the ink,
    // the middle of the crossbar's stroke inside.
    EXPECT_LT((*a->bitmap)[0], 100);
    // A space has no ink and so no bitmap, yet it must be found and keep its advance, or words
    // would run together.
    const SdfGlyph* space = glyphs.find(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_FALSE(space->hasBitmap());
    EXPECT_GT(space->advance, 0);
    const SdfGlyph* minus = glyphs.find('-');
    ASSERT_TRUE(minus && minus->hasBitmap());
    // The bitmap is stored row by row, so the middle pixel is the middle row times the row width,
    // plus half a row.
    const std::size_t mid =
        static_cast<std::size_t>((minus->bitmapHeight() / 2) * minus->bitmapWidth() + minus->bitmapWidth() / 2);
    EXPECT_GT((*minus->bitmap)[mid], 191);  // inside the ink: above the edge value
}

TEST(GlyphPbf, AtlasHoldsEveryBitmapWithoutOverlap) {
    const auto generated = t::renderSdfGlyphs(t::dejaVuSansPath(), 0, 255);
    GlyphMap glyphs = decodeGlyphPbf(t::encodeGlyphRange("DejaVu Sans Book", 0, generated));
    const GlyphRangeAtlas atlas = buildGlyphRangeAtlas(glyphs);
    EXPECT_GE(atlas.width, 64);
    EXPECT_LE(atlas.width, 2048);
    ASSERT_EQ(atlas.pixels.size(), static_cast<std::size_t>(atlas.width) * atlas.height * 4);
    // One entry per atlas pixel, with -1 for unclaimed. Each glyph marks the pixels it covers, so
    // a second claim on a pixel is an overlap.
    std::vector<int> owner(static_cast<std::size_t>(atlas.width) * atlas.height, -1);
    int index = 0;
    for (const SdfGlyph& g : glyphs.glyphs()) {
        // Counted before the skip, so the index is the glyph's place in the list, starting at 1.
        // The overlap message therefore names the new glyph by id but the earlier owner by this
        // index.
        ++index;
        if (!g.hasBitmap()) continue;
        const auto bw = g.bitmapWidth(), bh = g.bitmapHeight();
        ASSERT_LE(g.atlasX + bw, atlas.width);
        ASSERT_LE(g.atlasY + bh, atlas.height);
        for (std::int64_t y = 0; y < bh; ++y) {
            for (std::int64_t x = 0; x < bw; ++x) {
                const std::size_t cell = static_cast<std::size_t>((g.atlasY + y) * atlas.width + g.atlasX + x);
                ASSERT_EQ(owner[cell], -1) << "glyph " << g.id << " overlaps " << owner[cell];
                owner[cell] = index;
                const std::uint8_t v = (*g.bitmap)[static_cast<std::size_t>(y * bw + x)];
                // The one distance value is repeated in all four channels of the pixel.
                for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(atlas.pixels[cell * 4 + static_cast<std::size_t>(ch)], v);
            }
        }
    }
}

TEST(GlyphPbf, PackingFollowsTheShelfRule) {
    // Two glyphs of 16 × 18 bitmap pixels: area 646, side 32, width 64.
    GlyphMap glyphs = decodeGlyphPbf(rangeOf({{glyphMessage(65, 10, 12, 288), glyphMessage(66, 10, 12, 288)}}));
    // The area counts one spare pixel to the right of and below each bitmap: 17 × 19 × 2 = 646.
    // The second glyph starts at 16 + 1 = 17, while the atlas height of 18 leaves out the spare
    // row under the last shelf.
    const GlyphRangeAtlas atlas = buildGlyphRangeAtlas(glyphs);
    EXPECT_EQ(atlas.width, 64);
    EXPECT_EQ(atlas.height, 18);
    EXPECT_EQ(glyphs.find(65)->atlasX, 0);
    EXPECT_EQ(glyphs.find(66)->atlasX, 17);
    EXPECT_EQ(glyphs.find(66)->atlasY, 0);

    // Taller glyphs go first; a new shelf starts one pixel below the tallest.
    GlyphMap shelves = decodeGlyphPbf(rangeOf(
        {{glyphMessage(1, 20, 2, 26 * 8), glyphMessage(2, 40, 30, 46 * 36), glyphMessage(3, 30, 10, 36 * 16)}}));
    // The bitmaps are 26 × 8, 46 × 36 and 36 × 16. Glyph 2 is the tallest and opens the first
    // shelf. Glyph 3 would end at 47 + 36 = 83, past the width of 64, so it opens a shelf at y =
    // 36 + 1 = 37. Glyph 1 follows it at x = 36 + 1 = 37 and ends at 63, which still fits.
    const GlyphRangeAtlas packed = buildGlyphRangeAtlas(shelves);
    EXPECT_EQ(packed.width, 64);
    EXPECT_EQ(shelves.find(2)->atlasX, 0);
    EXPECT_EQ(shelves.find(2)->atlasY, 0);
    EXPECT_EQ(shelves.find(3)->atlasY, 37);
    EXPECT_EQ(shelves.find(1)->atlasX, 37);
    EXPECT_EQ(shelves.find(1)->atlasY, 37);
    EXPECT_EQ(packed.height, 37 + 16);
}

TEST(GlyphPbf, GlyphsWithoutUsableBitmapsAndDuplicates) {
    ProtoWriter signedGlyph;
    signedGlyph.uint(1, 70);
    signedGlyph.sint(5, 3);
    signedGlyph.sint(6, -3);
    signedGlyph.uint(8, 1);  // unknown field: skipped
    ProtoWriter noId;
    noId.uint(3, 4);
    // Of the six glyphs four remain: the one without an id is dropped, and so is the second 65.
    // That second 65 has a complete bitmap of 7 × 7 = 49 bytes, but it does not replace the first,
    // whose bitmap is one byte short. A short bitmap costs a glyph only its picture; its metrics
    // stay.
    const Bytes bytes =
        rangeOf({{glyphMessage(32, 0, 0, 0, 4), glyphMessage(65, 10, 12, 287), signedGlyph.data(), noId.data()},
                 {glyphMessage(65, 1, 1, 49), glyphMessage(66, 1, 1, 49)}});
    GlyphMap glyphs = decodeGlyphPbf(bytes);
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_EQ(glyphs.glyphs()[0].id, 32);
    EXPECT_EQ(glyphs.glyphs()[0].advance, 4);
    EXPECT_FALSE(glyphs.glyphs()[0].hasBitmap());
    EXPECT_EQ(glyphs.find(65)->width, 10);       // the first glyph of a code point stays
    EXPECT_FALSE(glyphs.find(65)->hasBitmap());  // 287 < 16 × 18
    EXPECT_EQ(glyphs.find(70)->left, 3);
    EXPECT_EQ(glyphs.find(70)->top, -3);
    EXPECT_TRUE(glyphs.find(66)->hasBitmap());
    // The left value 3 is the zig-zag varint 6, −3 the varint 5.
    EXPECT_EQ(signedGlyph.data()[3], 6);
    // Each field here takes one key byte and one value byte: the id fills bytes 0 and 1, left 2
    // and 3, top 4 and 5.
    EXPECT_EQ(signedGlyph.data()[5], 5);

    // With no bitmap to pack, the result is a single transparent pixel rather than an image of
    // size zero, and the usual least width of 64 does not apply.
    GlyphMap none = decodeGlyphPbf(rangeOf({{glyphMessage(32, 0, 0, 0, 4)}}));
    const GlyphRangeAtlas empty = buildGlyphRangeAtlas(none);
    EXPECT_EQ(empty.width, 1);
    EXPECT_EQ(empty.height, 1);
    EXPECT_EQ(empty.pixels, Bytes(4, 0));
}

TEST(GlyphPbf, MalformedRangesFailWithTheirMessages) {
    auto raw = [](std::initializer_list<int> b) {
        Bytes out;
        for (int v : b) out.push_back(static_cast<std::uint8_t>(v));
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // A key byte is the field number times 8 plus the wire type: 10 opens a font stack, 26 a glyph
    // in it and 18 the glyph's bitmap. In the first case the stack claims 5 bytes and only 1
    // follows. The key 0x39 is field 7 with wire type 1, which needs 8 bytes and finds 1. A byte
    // of 0x80 promises another byte that never comes. The lengths of the outer messages are right
    // in the inner cases, so that the inner error is the one reported.
    const std::vector<Case> cases = {
        {"font stack past the end", raw({10, 5, 26}), "truncated message"},
        {"glyph past the font stack", raw({10, 2, 26, 3}), "truncated message"},
        {"bitmap past the glyph", raw({10, 4, 26, 2, 18, 9}), "truncated bytes"},
        {"skipped field past the glyph", raw({10, 4, 26, 2, 0x39, 1}), "truncated field"},
        {"skipped field at the top", raw({18, 9}), "truncated field"},
        {"key cut inside the glyph", raw({10, 3, 26, 1, 0x80}), "truncated varint"},
        {"tag cut", raw({0x80}), "truncated varint"},
        {"varint too long", raw({8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}), "varint too long"},
        {"wire type 3", raw({10, 3, 26, 1, 0x0B}), "unsupported wire type 3"},
        {"wire type 6", raw({0x0E}), "unsupported wire type 6"},
        {"id cut inside the glyph", raw({10, 4, 26, 2, 8, 0x80}), "truncated varint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only FormatException is caught here; an exception of another type leaves the test body
        // and fails the test too.
        try {
            decodeGlyphPbf(c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const FormatException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(GlyphPbf, HugeGlyphsCannotAskForAHugeAtlas) {
    // One very wide glyph and one very tall one: each bitmap is small enough
    // to arrive, together they would need a 4-gigapixel atlas.
    GlyphMap glyphs =
        decodeGlyphPbf(rangeOf({{glyphMessage(1, 65530, 1, 65536 * 7), glyphMessage(2, 1, 65530, 7 * 65536)}}));
    EXPECT_THROW(buildGlyphRangeAtlas(glyphs), FormatException);
}

TEST(GlyphSource, RangeUrls) {
    // The range runs from the start to start + 255.
    EXPECT_EQ(GlyphSource::glyphRangeUrl("https://g.test/fonts/{fontstack}/{range}.pbf", "Open Sans Regular", 256),
              "https://g.test/fonts/Open%20Sans%20Regular/256-511.pbf");
    // Spaces, slashes and question marks in the stack are percent-encoded so that they cannot
    // split the path or begin a query. The comma between font names stays as it is.
    EXPECT_EQ(GlyphSource::glyphRangeUrl("{fontstack}/{range}", "A B,C/D?", 0), "A%20B,C%2FD%3F/0-255");
    EXPECT_EQ(GlyphSource::glyphRangeUrl("{range}|{range}", "x", 512), "512-767|512-767");
}

// Stands in for the network: it notes each request and answers with a task that stays open until
// the test settles the promise stored under the same key. The returned function captures this
// object by pointer, so the log has to outlive the source and stay where it is; the tests declare
// it before the source.
struct FetchLog {
    std::vector<GlyphRangeKey> calls;
    std::map<GlyphRangeKey, Promise<Bytes>> pending;
    GlyphSource::Fetch fetch() {
        return [this](const std::string& stack, std::int64_t start) {
            calls.push_back({stack, start});
            return pending[GlyphRangeKey{stack, start}].task();
        };
    }
};

TEST(GlyphSource, LoadsEachPairOnceAndBuildsItsAtlas) {
    FetchLog log;
    GlyphSource source(log.fetch(), "{fontstack}/{range}.pbf");
    const GlyphRangeKey latin{"DejaVu Sans Book", 0}, second{"DejaVu Sans Book", 256};
    // The pair named twice in one request is fetched once. The later request for latin alone joins
    // the load already running, so the count stays at 2.
    auto both = source.ensure({latin, second, latin});
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_TRUE(source.isLoading("DejaVu Sans Book", 0));
    EXPECT_EQ(source.rangeOf("DejaVu Sans Book", 0), nullptr);
    auto one = source.ensure({latin});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(log.calls.size(), 2u);

    // The checks follow with no wait between, so settling the promise has to decode the range and
    // finish the load before it returns. The task for latin alone is then ready, while the task
    // for both still waits for the second range.
    log.pending[latin].setValue(
        t::encodeGlyphRange("DejaVu Sans Book", 0, t::renderSdfGlyphs(t::dejaVuSansPath(), 0, 255)));
    EXPECT_TRUE(one->isReady());
    EXPECT_FALSE(both->isReady());
    log.pending[second].setValue(
        t::encodeGlyphRange("DejaVu Sans Book", 256, t::renderSdfGlyphs(t::dejaVuSansPath(), 256, 511)));
    EXPECT_TRUE(both->isReady());

    auto range = source.rangeOf("DejaVu Sans Book", 0);
    ASSERT_NE(range, nullptr);
    const SdfGlyph* a = range->glyph('A');
    ASSERT_TRUE(a && a->hasBitmap());
    const QImage image = toQImage(range->image());
    // The value at the glyph's atlas corner must arrive unchanged in both alpha and red, so the
    // conversion to QImage may neither scale the colour by the alpha nor move the pixel.
    const QRgb corner = image.pixel(a->atlasX, a->atlasY);
    EXPECT_EQ(qAlpha(corner), (*a->bitmap)[0]);
    EXPECT_EQ(qRed(corner), (*a->bitmap)[0]);
    // No task is returned once every asked range is settled, which tells the caller there is
    // nothing to wait for.
    EXPECT_FALSE(source.ensure({latin, second}).has_value());
    EXPECT_EQ(log.calls.size(), 2u);
}

TEST(GlyphSource, FailedRangeIsLoggedOnceAndNotTriedAgain) {
    t::LogCapture logs;
    FetchLog log;
    GlyphSource source(log.fetch(), "{fontstack}/{range}.pbf");
    const GlyphRangeKey key{"Noto Sans Regular,Arial Unicode", 512};
    auto pending = source.ensure({key});
    // A lone key with wire type 3 makes the decoding fail after a successful fetch. The task still
    // ends without an error: the failure goes to the log, and the key counts as settled, so the
    // next request neither returns a task nor fetches.
    log.pending[key].setValue(Bytes{0x0B});
    ASSERT_TRUE(pending && pending->isReady());
    EXPECT_FALSE(pending->failed());
    EXPECT_FALSE(source.isLoading(key.fontStack, 512));
    EXPECT_EQ(source.rangeOf(key.fontStack, 512), nullptr);
    EXPECT_FALSE(source.ensure({key}).has_value());
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(logs.count("glyphs \"Noto Sans Regular,Arial Unicode\" 512-767 unavailable, drawn with system fonts: "
                         "unsupported wire type 3"),
              1u);

    // A fetch that fails takes the same way as bytes that do not decode, with the exception's text
    // ending the log line.
    const GlyphRangeKey broken{"Other", 0};
    auto fetchFailure = source.ensure({broken});
    log.pending[broken].setException(std::make_exception_ptr(std::runtime_error("HTTP 404")));
    ASSERT_TRUE(fetchFailure && fetchFailure->isReady());
    EXPECT_EQ(logs.count("glyphs \"Other\" 0-255 unavailable, drawn with system fonts: HTTP 404"), 1u);
}

TEST(GlyphSource, DisposeReleasesAtlasesAndSettlesLoadsWithoutRanges) {
    FetchLog log;
    GlyphSource source(log.fetch(), "{fontstack}/{range}.pbf");
    const GlyphRangeKey loaded{"A", 0}, loading{"A", 256};
    source.ensure({loaded, loading});
    log.pending[loaded].setValue(rangeOf({{glyphMessage(65, 10, 12, 288)}}));
    // The clone is a second handle to the same image, so the count is 2 while the source holds its
    // own. After dispose only the clone is left, which shows that the source let go of its handle.
    const DecodedImage atlas = source.rangeOf("A", 0)->image().clone();
    EXPECT_EQ(atlas.handleCount(), 2);
    source.dispose();
    EXPECT_EQ(atlas.handleCount(), 1);
    EXPECT_EQ(source.rangeOf("A", 0), nullptr);
    // This fetch was under way when the source was disposed. Its bytes are valid, but they must
    // not bring back a range, as nothing would release its atlas afterwards.
    log.pending[loading].setValue(rangeOf({{glyphMessage(66, 10, 12, 288)}}));
    EXPECT_EQ(source.rangeOf("A", 256), nullptr);
    // A pair first met after dispose settles at once.
    EXPECT_FALSE(source.ensure({{"A", 512}}).has_value());
    // Still the two requests from before dispose: the new pair was answered without a fetch.
    EXPECT_EQ(log.calls.size(), 2u);
}

}  // namespace
}  // namespace cartoweave
