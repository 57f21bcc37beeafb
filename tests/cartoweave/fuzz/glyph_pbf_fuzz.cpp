// Fuzz target: glyph-range decoding and atlas packing.
#include <cstdint>

#include "cartoweave/src/text/glyph_source.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/glyph_generator.h"
#include "tests/cartoweave/support/mvt_encoder.h"

using namespace cartoweave;

// A FormatException is an accepted refusal; a broken check traps, and an exception of another type
// leaves the function uncaught.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        GlyphMap glyphs = decodeGlyphPbf(ByteView(data, size));
        const GlyphRangeAtlas atlas = buildGlyphRangeAtlas(glyphs);
        // Four bytes per atlas pixel. The cast comes first so that the whole product is computed
        // as size_t.
        if (atlas.pixels.size() != static_cast<std::size_t>(atlas.width) * atlas.height * 4) __builtin_trap();
        if (atlas.pixels.size() > kMaxGlyphAtlasBytes) __builtin_trap();
        // Positions are read from the same map that was handed to the packer, so this loop has to
        // follow buildGlyphRangeAtlas.
        for (const SdfGlyph& g : glyphs.glyphs()) {
            if (!g.hasBitmap()) continue;
            if (g.atlasX + g.bitmapWidth() > atlas.width || g.atlasY + g.bitmapHeight() > atlas.height)
                __builtin_trap();
        }
    } catch (const FormatException&) {}
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    namespace t = cartoweave::testing;
    std::vector<Bytes> seeds;
    seeds.push_back(t::encodeGlyphRange("DejaVu Sans Book", 0, t::renderSdfGlyphs(t::dejaVuSansPath(), 32, 90)));
    t::ProtoWriter glyph;
    glyph.uint(1, 65);
    // 288 bytes, or (10 + 6) * (12 + 6): the 10 by 12 glyph of fields 3 and 4 with a margin of 3
    // on each side.
    glyph.bytes(2, Bytes(16 * 18, 100));
    glyph.uint(3, 10);
    glyph.uint(4, 12);
    glyph.sint(5, -2);
    glyph.sint(6, 5);
    glyph.uint(7, 11);
    t::ProtoWriter stack;
    stack.string(1, "A");
    stack.bytes(3, glyph.data());
    // The same glyph again, so one stack holds the id 65 twice.
    stack.bytes(3, glyph.data());
    t::ProtoWriter top;
    top.bytes(1, stack.data());
    seeds.push_back(top.data());
    seeds.push_back({});
    return seeds;
}
