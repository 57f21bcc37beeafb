#pragma once
// Draws the frame's placed labels in screen space: sorted by style layer,
// z-order key and placement order, each label whole before the next, texts
// shaped from glyph ranges as atlas sprites with their halos beneath their
// fills, fading labels at their opacity after the opaque ones. Texts in
// other scripts or waiting for glyph ranges are painted by the text engine
// from their paragraphs, curved ones character by character. Interface
// thread only; the label painter owns one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/render/glyph_atlas.h"
#include "cartoweave/src/render/glyph_sprites.h"
#include "cartoweave/src/render/symbol_placement.h"

namespace cartoweave {

class LabelDrawing {
public:
    LabelDrawing() = default;
    LabelDrawing(const LabelDrawing&) = delete;
    LabelDrawing& operator=(const LabelDrawing&) = delete;

    // Sorts `drawables` in place into drawing order and draws them onto the
    // canvas, whose transform maps logical pixels of the `width` × `height`
    // view to device pixels. `foreground` false uses only cells already in
    // the atlas. The view's top left corner lies at `origin` (labels drawn
    // again after the view moved). A `revision` other than 0 names the list
    // as the caller has it: the same list drawn again unchanged under the
    // same revision (into each part of one frame) keeps its order and
    // sprites while the atlas stays as it was. Returns the placed symbols in
    // the order drawn.
    const std::vector<PlacedSymbol>& draw(render::Canvas& canvas, std::vector<DrawableSymbol>& drawables, bool fading,
                                          double pixelRatio, double width, double height, bool foreground,
                                          render::Point origin = {0, 0}, std::uint64_t revision = 0);

    // Forgets every atlas cell (another glyph source, or images dropped).
    void discardGlyphAtlas() { _atlas.clear(); }

    GlyphAtlas& atlas() { return _atlas; }
    // The sprite batches of the drawable at `index` of the last sorted list.
    const std::vector<SpriteBatch>& batchesOf(std::size_t index) const { return _batches[index]; }
    const std::vector<PlacedSymbol>& drawnOrder() const { return _order; }

    // Drawing order (true when a draws first).
    static bool drawsBefore(const DrawableSymbol& a, const DrawableSymbol& b);
    // A scale other than 1 snapped to a whole device-pixel font size, at
    // least one pixel.
    static double snapTextScale(double scale, double pixelRatio);
    // The box turned by `angle` about `pivot`, as an axis-aligned box.
    static LabelBox rotatedBounds(const LabelBox& box, render::Point pivot, double angle);
    // The label's screen box: its text box turned about the text point.
    static LabelBox bounds(const DrawableSymbol& drawable);

private:
    void prepareAtlasGlyphs(const std::vector<DrawableSymbol>& drawables, double pixelRatio, bool foreground);
    // The device pixels a label draws inside the view; none when it draws
    // nothing there.
    struct Area {
        render::PixelRect pixels;
        bool paragraph = false;  // painted by the text engine, not from sprites
    };
    std::optional<Area> areaOf(const DrawableSymbol& drawable, std::size_t index, const render::Transform& toDevice,
                               const render::PixelRect& view);
    // The labels of one opacity (indices in drawing order) as one layer.
    void drawFadingLayer(render::Canvas& canvas, const std::vector<DrawableSymbol>& drawables,
                         const std::vector<std::size_t>& members, double opacity, const render::Transform& toDevice,
                         const render::PixelRect& view);
    void drawOne(render::Canvas& canvas, const DrawableSymbol& drawable, std::size_t index, double opacity,
                 const render::Transform& toDevice, const render::PixelRect& view);
    // Paints a text the atlas does not draw (the paragraph path) into the
    // scratch buffer's `area`-sized corner; false when there is nothing to
    // paint.
    bool paintParagraphText(const DrawableSymbol& drawable, const render::PixelRect& area,
                            const render::Transform& toScratch);
    // A cleared scratch buffer of at least the area's size; null when none
    // can be had.
    render::PixelBuffer* scratchFor(const render::PixelRect& area);
    void composite(render::Canvas& canvas, const render::PixelRect& area, double opacity,
                   const render::Transform& toDevice);
    // Whether a sprite label's area may join the group; then it is composited
    // with it.
    bool joinsGroup(const render::PixelRect& area, double opacity) const;
    // Draws the group's labels into one scratch area and composites it.
    void flushGroup(render::Canvas& canvas, const render::Transform& toDevice);

    GlyphAtlas _atlas;
    std::vector<std::vector<SpriteBatch>> _batches;
    // What each label's batches were made from: a steady frame, in which
    // labels come back in the same order, unchanged, over an atlas that drew
    // nothing since, reuses them.
    struct BatchSource {
        std::weak_ptr<const TextShape> text;  // no address reused while known
        LabelBox textBox;
        render::Point textPoint;
        double angle = 0;
        double scale = 0;
        double pixelRatio = 0;
        std::uint64_t atlasGeneration = 0;
        std::uint64_t atlasDrawings = 0;
        // The batches' device pixels through `boundsTransform`, once known.
        std::optional<render::PixelRect> bounds;
        render::Transform boundsTransform;
    };
    std::vector<BatchSource> _batchSources;
    // The list the batches were last prepared for, when preparing it again
    // would make the same ones: its atlas drew no cells for it.
    struct PreparedList {
        std::uint64_t revision = 0;
        std::size_t size = 0;
        double pixelRatio = 0;
        bool foreground = false;
        std::uint64_t atlasGeneration = 0;
        std::uint64_t atlasDrawings = 0;
    };
    std::optional<PreparedList> _preparedList;
    SpriteWork _spriteWork;
    std::vector<std::size_t> _prepared;
    std::vector<PlacedSymbol> _order;
    // The scratch area of the labels being drawn, over storage of the
    // largest area's pixels so far.
    std::optional<render::PixelBuffer> _scratch;
    std::unique_ptr<std::uint32_t[]> _scratchStorage;
    std::size_t _scratchPixels = 0;
    // Sprite labels of one opacity whose areas do not meet, next to each
    // other in drawing order: each pixel of their common scratch area holds
    // at most one label, so one canvas draw gives the same pixels as one per
    // label, without the canvas's cost per draw.
    struct Group {
        render::PixelRect bounds;
        std::int64_t pixels = 0;  // of the members' areas
        double opacity = 1;
        std::vector<std::pair<std::size_t, render::PixelRect>> members;
    };
    Group _group;
    double _pixelRatio = 1;
};

}  // namespace cartoweave
