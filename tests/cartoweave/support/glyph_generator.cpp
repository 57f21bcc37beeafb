/*
 * Renders glyphs of a font with FreeType, turns their coverage into signed distance fields and
 * packs them into a glyph-range message. renderSdfGlyphs() calls signedDistanceField() for glyphs
 * with ink, and that runs the distance transform twice, once towards the ink and once away from
 * it. encodeGlyphRange() then writes the finished glyphs and does not touch the font.
 */
#include "tests/cartoweave/support/glyph_generator.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/cartoweave/support/mvt_encoder.h"

namespace cartoweave::testing {

namespace {

// Large but finite: subtracting two true infinities in edt1d() would give NaN, while kInf - kInf
// is 0.
constexpr double kInf = 1e20;

// One dimension of the squared Euclidean distance transform of Felzenszwalb
// and Huttenlocher: f holds 0 at the sites and kInf elsewhere; d receives the
// squared distance of every cell to the nearest site (lower envelope of
// parabolas rooted at the sites).
void edt1d(const std::vector<double>& f, std::size_t n, std::vector<double>& d, std::vector<int>& v,
           std::vector<double>& z) {
    // v holds the sites of the parabolas in the envelope, and parabola k is lowest from z[k] to
    // z[k + 1]. For f = {0, kInf, kInf, 0} the envelope ends with sites 0 and 3 meeting at 1.5, so
    // d is {0, 1, 1, 0}.
    v[0] = 0;
    z[0] = -kInf;
    z[1] = kInf;
    int k = 0;
    for (int q = 1; q < static_cast<int>(n); ++q) {
        const double fq = f[static_cast<std::size_t>(q)];
        double s = 0;
        // s is where the parabola of q crosses the last one kept. If that is at or before the
        // start of the last one, the last is hidden and dropped, and s is worked out again against
        // its predecessor.
        do {
            const int r = v[static_cast<std::size_t>(k)];
            s = (fq - f[static_cast<std::size_t>(r)] + static_cast<double>(q) * q - static_cast<double>(r) * r) /
                (q - r) / 2;
        } while (s <= z[static_cast<std::size_t>(k)] && --k > -1);
        ++k;
        v[static_cast<std::size_t>(k)] = q;
        z[static_cast<std::size_t>(k)] = s;
        // Closes the envelope so that the scan below stops at the last parabola. This entry is why
        // z needs one element more than v.
        z[static_cast<std::size_t>(k) + 1] = kInf;
    }
    // k only moves forward, since q grows, which keeps the scan linear. d must be a separate
    // buffer from f, because f[r] is still read for later cells.
    k = 0;
    for (int q = 0; q < static_cast<int>(n); ++q) {
        while (z[static_cast<std::size_t>(k) + 1] < q) ++k;
        const int r = v[static_cast<std::size_t>(k)];
        d[static_cast<std::size_t>(q)] = static_cast<double>(q - r) * (q - r) + f[static_cast<std::size_t>(r)];
    }
}

// Squared distance of every cell to the nearest cell where `grid` is 0.
void edt2d(std::vector<double>& grid, int width, int height) {
    // Sized for the longer side so that both passes share the buffers; the length passed to
    // edt1d() keeps it from reading leftovers.
    const std::size_t longest = static_cast<std::size_t>(std::max(width, height));
    std::vector<double> f(longest), d(longest), z(longest + 1);
    std::vector<int> v(longest);
    // Squared distances add up per axis, so columns and rows can be done in turn. A site 3 rows
    // and 4 columns away leaves 9 after this pass, and the row pass adds 16 to give 25.
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) f[static_cast<std::size_t>(y)] = grid[static_cast<std::size_t>(y * width + x)];
        edt1d(f, static_cast<std::size_t>(height), d, v, z);
        for (int y = 0; y < height; ++y) grid[static_cast<std::size_t>(y * width + x)] = d[static_cast<std::size_t>(y)];
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) f[static_cast<std::size_t>(x)] = grid[static_cast<std::size_t>(y * width + x)];
        edt1d(f, static_cast<std::size_t>(width), d, v, z);
        for (int x = 0; x < width; ++x) grid[static_cast<std::size_t>(y * width + x)] = d[static_cast<std::size_t>(x)];
    }
}

}  // namespace

std::string dejaVuSansPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

Bytes signedDistanceField(const Bytes& coverage, int width, int height, int border, double radius, double cutoff) {
    const int w = width + 2 * border, h = height + 2 * border;
    const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Both grids start as if there were no ink, which also makes the border count as outside.
    std::vector<double> outer(cells, kInf), inner(cells, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Coverage is cut to ink or no ink at half, so distances run between pixel centres.
            if (coverage[static_cast<std::size_t>(y * width + x)] >= 128) {
                const std::size_t at = static_cast<std::size_t>((y + border) * w + x + border);
                outer[at] = 0;
                inner[at] = kInf;
            }
        }
    }
    edt2d(outer, w, h);
    edt2d(inner, w, h);
    Bytes out(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        // One of the two terms is 0 in any cell: the first inside the ink, the second outside.
        // That gives d its sign.
        const double d = std::sqrt(outer[i]) - std::sqrt(inner[i]);
        // With radius 8 and cutoff 0.25, d = 1 gives 159 and d = -1 gives 223. From d = 6 outwards
        // the value is 0, and from d = -2 inwards it is 255.
        const double value = std::round(255.0 - 255.0 * (d / radius + cutoff));
        // Clamping has to come before the cast, as converting an out-of-range double is undefined.
        // An image without ink has huge distances and ends up as 0 throughout.
        out[i] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    return out;
}

std::vector<GeneratedGlyph> renderSdfGlyphs(const std::string& fontPath, std::uint32_t first, std::uint32_t last,
                                            int pixelSize) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) throw std::runtime_error("FreeType could not start");
    FT_Face face = nullptr;
    if (FT_New_Face(library, fontPath.c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        throw std::runtime_error("font could not be opened: " + fontPath);
    }
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    // FreeType metrics count 64ths of a pixel, so 1408 becomes 22.
    const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    std::vector<GeneratedGlyph> glyphs;
    for (std::uint32_t cp = first; cp <= last; ++cp) {
        // Index 0 is the font's placeholder for missing characters; without this test it would be
        // rendered for every gap. Results can therefore skip code points, so look glyphs up by id
        // and not by position.
        if (FT_Get_Char_Index(face, cp) == 0) continue;
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot slot = face->glyph;
        GeneratedGlyph g;
        g.id = cp;
        g.width = slot->bitmap.width;
        g.height = slot->bitmap.rows;
        g.left = slot->bitmap_left;
        // Measured from the ascender line instead of the baseline: with an ascender of 22, a
        // bitmap top of 17 gives -5.
        g.top = slot->bitmap_top - ascender;
        g.advance = static_cast<std::uint32_t>(slot->advance.x >> 6);
        // A space has no bitmap but is still kept, because text layout needs its advance.
        if (g.width > 0 && g.height > 0) {
            Bytes coverage(static_cast<std::size_t>(g.width) * g.height);
            for (std::uint32_t y = 0; y < g.height; ++y) {
                // Rows are pitch bytes apart, which can exceed the width or be negative, so they
                // are copied one by one into a packed buffer. The slot is overwritten by the next
                // FT_Load_Char.
                const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
                std::copy(row, row + g.width, coverage.begin() + static_cast<std::ptrdiff_t>(y * g.width));
            }
            g.bitmap = signedDistanceField(coverage, static_cast<int>(g.width), static_cast<int>(g.height));
        }
        glyphs.push_back(std::move(g));
    }
    // The face belongs to the library and has to be released first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return glyphs;
}

Bytes encodeGlyphRange(const std::string& fontStack, std::uint32_t rangeStart,
                       const std::vector<GeneratedGlyph>& glyphs) {
    // Built from the inside out, because a nested message is written with its length and must be
    // complete by then.
    ProtoWriter stack;
    stack.string(1, fontStack);
    // Only a label, such as "0-255"; glyphs outside the range are not filtered out.
    stack.string(2, std::to_string(rangeStart) + "-" + std::to_string(rangeStart + 255));
    for (const GeneratedGlyph& g : glyphs) {
        ProtoWriter glyph;
        glyph.uint(1, g.id);
        if (!g.bitmap.empty()) glyph.bytes(2, g.bitmap);
        // Width and height leave out the border that the bitmap includes: a 10 × 14 glyph comes
        // with 16 × 20 = 320 bytes.
        glyph.uint(3, g.width);
        glyph.uint(4, g.height);
        glyph.sint(5, g.left);
        glyph.sint(6, g.top);
        glyph.uint(7, g.advance);
        stack.bytes(3, glyph.data());
    }
    ProtoWriter top;
    top.bytes(1, stack.data());
    return top.data();
}

}  // namespace cartoweave::testing
