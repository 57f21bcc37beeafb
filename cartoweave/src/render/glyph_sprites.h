#pragma once
// Label texts as sprites cut from the glyph atlas: each glyph's fill (and
// halo) cell placed and turned on screen, grouped per label by atlas page
// into batches that are drawn halos first. The canvas cannot tint an image,
// so batches are drawn by a small blitter of ours into premultiplied pixels:
// each cell's coverage times the sprite's colour, composited over.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/render/glyph_atlas.h"
#include "cartoweave/src/render/image_blit.h"
#include "cartoweave/src/render/pixel_ops.h"
#include "cartoweave/src/render/symbol_placement.h"

namespace cartoweave {

struct GlyphSprite {
    render::Point anchor;               // device pixels inside the cell: the point that lands on `position`
    double angle = 0;                   // radians
    std::optional<std::uint32_t> argb;  // unpremultiplied; none: the cell holds its colours
    GlyphAtlasCell cell;
    render::Point position;  // logical screen pixels
    // The part of the cell that is not all clear; none: the whole cell.
    std::optional<GlyphAtlasCell> ink;
};

// The sprites of one label on one atlas page.
struct SpriteBatch {
    GlyphAtlasCell cell;  // of the first sprite: names the page
    // Per sprite: scaled cosine, scaled sine, translation x, translation y.
    std::vector<float> transforms;
    // Per sprite: the cell's left, top, right, bottom on the page.
    std::vector<float> rectangles;
    // Per sprite, the same for the part of the cell that is not all clear.
    std::vector<float> inks;
    std::optional<std::vector<std::uint32_t>> colours;
    std::shared_ptr<const render::PixelBuffer> image;

    std::size_t size() const { return rectangles.size() / 4; }
};

// Sprites grouped by page in the order pages first occur; colours kept when
// the first sprite of a group has one.
std::vector<SpriteBatch> spriteBatches(const std::vector<GlyphSprite>& sprites, double pixelRatio);
// One batch when all lie on one page (halos first); else the halos' batches
// then the fills', so every halo is drawn before any fill.
std::vector<SpriteBatch> haloAndFillBatches(const std::vector<GlyphSprite>& halos,
                                            const std::vector<GlyphSprite>& fills, double pixelRatio);

// The atlas cells of a run at the scale key `scaleKey` (device scale `k`):
// two ids per glyph, fill then halo (−1 without a halo). Kept in the run
// while the scale key and the atlas generation hold. Null when a cell cannot
// be had; with `allowNew` false only cells already present are used.
const std::vector<std::int32_t>* glyphRunCells(GlyphAtlas& atlas, const GlyphRun& run, std::int64_t scaleKey, double k,
                                               bool allowNew);

// The batches of a glyph-run text: straight as the drawable places it, or
// glyph by glyph along its line where curved placement laid its characters.
std::vector<SpriteBatch> glyphRunSprites(const GlyphAtlas& atlas, const DrawableSymbol& drawable, const GlyphRun& run,
                                         const std::vector<std::int32_t>& cells, double k, double pixelRatio);
// Room kept between calls, so that a steady frame allocates nothing.
struct SpriteWork {
    std::vector<GlyphSprite> halos;
    std::vector<GlyphSprite> fills;
};
// The same into `out`, whose batches and their storage are reused.
void glyphRunSprites(const GlyphAtlas& atlas, const DrawableSymbol& drawable, const GlyphRun& run,
                     const std::vector<std::int32_t>& cells, double k, double pixelRatio, SpriteWork& work,
                     std::vector<SpriteBatch>& out);

// The batches of a curved label drawn by its paragraph characters: each
// character's halo and fill painted once into atlas cells at the device scale
// `k` (scale key `scaleKey`) and placed by its centre, the cells holding
// their colours. False, with no batches, when a cell cannot be had; with
// `allowNew` false only cells already present are used.
bool paragraphGlyphSprites(GlyphAtlas& atlas, const std::vector<CurvedGlyph>& glyphs, std::int64_t scaleKey, double k,
                           double pixelRatio, bool allowNew, SpriteWork& work, std::vector<SpriteBatch>& out);
// The same for a paragraph text drawn whole, straight as the drawable places
// it: its halo and fill each one cell.
bool paragraphTextSprites(GlyphAtlas& atlas, const DrawableSymbol& drawable, const LaidOutText& text,
                          std::int64_t scaleKey, double k, double pixelRatio, bool allowNew, SpriteWork& work,
                          std::vector<SpriteBatch>& out);
// How far a paragraph's painting reaches past its layout box, in painter
// units: the halo's stroke and blur, and room for antialiasing.
double paragraphMargin(const ParagraphPainter* halo);

// The device pixels the batches cover through `toDevice` (logical to device),
// grown to whole pixels.
render::PixelRect spriteDeviceBounds(const std::vector<SpriteBatch>& batches, const render::Transform& toDevice);

// Draws the batches over `target` in order, each sprite through `toTarget`
// (logical to target pixels): tinted coverage where the batch has colours,
// the cell's own pixels where it has none. Sprites on the target's pixel grid
// go through `loop`; every loop gives the same pixels, and one that does not
// run here draws nothing.
void blitSpriteBatches(render::PixelBuffer& target, const std::vector<SpriteBatch>& batches,
                       const render::Transform& toTarget, render::BlitLoop loop = render::BlitLoop::fastest);
// Whether this build and processor run `loop` for sprites.
bool spriteLoopRuns(render::BlitLoop loop);

}  // namespace cartoweave
