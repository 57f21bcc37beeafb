#pragma once
// The glyph atlas: glyph fills and halos already turned from their distance
// fields into white coverage at the frame's device scale, packed on shelves
// into a few square pages, so that drawing a label only tints and places
// cells. A page's image is redrawn only when cells were added to it; when
// every page is full, the page least recently used gives way, never one used
// in the current frame. When even that fails (the frame alone needs more
// than every page), cells go to a spill page that lives for the frame, so
// that no label stays invisible frame after frame. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cartoweave/src/render/canvas.h"

namespace cartoweave {

struct SdfGlyph;

// The content of one cell: its page and its rectangle there, in page pixels.
struct GlyphAtlasCell {
    int page = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const GlyphAtlasCell&) const = default;
};

// A cell of a text shaped from glyph ranges; the halo fields are 0 for a fill.
struct GlyphRunKey {
    std::string fontStack;
    std::int64_t glyphId = 0;
    std::int64_t scaleKey = 0;
    int haloWidthKey = 0;
    int haloBlurKey = 0;
    bool operator==(const GlyphRunKey&) const = default;
};

// A cell of a paragraph glyph text (a character of a curved label drawn by
// the platform's text engine).
struct AtlasKey {
    std::string text;
    bool halo = false;
    std::int64_t scaleKey = 0;
    bool operator==(const AtlasKey&) const = default;
};

using GlyphAtlasKey = std::variant<GlyphRunKey, AtlasKey>;

struct GlyphAtlasKeyHash {
    std::size_t operator()(const GlyphAtlasKey& key) const noexcept;
};

class GlyphAtlas {
public:
    static constexpr int kPageSize = 1024;
    static constexpr int kPageLimit = 6;
    // The page index of the frame's spill page.
    static constexpr int kSpillPage = kPageLimit;

    // Draws a cell's content into the page with the content corner at (x, y).
    using Drawing = std::function<void(render::PixelBuffer& page, int x, int y)>;

    GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // Starts a frame; the spill page of the last frame, if any, is emptied.
    void beginFrame();
    // The key's cell; stamps its page as used in this frame.
    std::optional<GlyphAtlasCell> lookup(const GlyphAtlasKey& key);
    // The key's cell, made when absent; none when it cannot fit (too large,
    // or every page full and used in this frame). `width` and `height` are
    // whole device pixels; `drawing` runs at the next flush.
    std::optional<GlyphAtlasCell> reserve(const GlyphAtlasKey& key, int width, int height, Drawing drawing);
    // Draws the pending cells into new page images.
    void flush();
    // Forgets every cell and page.
    void clear();

    // Advanced whenever cells are taken away: cached cell lists made in
    // another generation are stale. No two atlases share a generation, so a
    // list cached in a text that two map views draw is stale for the other
    // view's atlas, not read as its cells.
    std::uint64_t generation() const { return _generation; }
    std::uint64_t frame() const { return _frame; }
    // Advanced whenever a flush draws cells: page images and cells' ink
    // taken before are out of date.
    std::uint64_t drawings() const { return _drawings; }
    std::size_t pageCount() const { return _pages.size(); }
    std::size_t cellCount() const { return _cells.size(); }
    bool hasSpillPage() const { return _spill.has_value(); }
    // The page's pixels up to its used height; null before its first flush.
    const std::shared_ptr<const render::PixelBuffer>& pageImage(int page) const { return pageAt(page).image; }

    // Cells by a small integer id, for lists cached outside the atlas: an id
    // is valid until the generation changes.
    std::optional<std::int32_t> lookupId(const GlyphAtlasKey& key);
    std::optional<std::int32_t> reserveId(const GlyphAtlasKey& key, int width, int height, Drawing drawing);
    const GlyphAtlasCell& cellOf(std::int32_t id) const { return _slots[static_cast<std::size_t>(id)]; }
    // The part of the cell whose pixels are not all clear, once drawn (empty
    // for a clear cell); the whole cell before. Sprites need not copy the
    // clear margin that the distance field leaves around a glyph's fill.
    const GlyphAtlasCell& inkOf(std::int32_t id) const { return _inks[static_cast<std::size_t>(id)]; }
    // Stamps the page of a cached cell as used in this frame.
    void touch(std::int32_t id) { pageAt(_slots[static_cast<std::size_t>(id)].page).lastUsed = _frame; }

private:
    struct Pending {
        int x = 0;
        int y = 0;
        Drawing drawing;
        std::int32_t id = 0;
    };
    struct Page {
        std::shared_ptr<const render::PixelBuffer> image;
        int shelfX = 0;
        int shelfY = 0;
        int shelfHeight = 0;
        std::uint64_t lastUsed = 0;
        std::vector<GlyphAtlasKey> keys;
        std::vector<Pending> pending;
    };

    Page& pageAt(int page) { return page == kSpillPage ? *_spill : _pages[static_cast<std::size_t>(page)]; }
    const Page& pageAt(int page) const { return page == kSpillPage ? *_spill : _pages[static_cast<std::size_t>(page)]; }
    void forgetKeys(Page& page);
    std::optional<std::int32_t> place(int page, const GlyphAtlasKey& key, int w, int h, Drawing& drawing);
    void evict(int page);
    std::int32_t newSlot(const GlyphAtlasCell& cell);
    void flushPage(Page& page);

    std::vector<Page> _pages;
    std::optional<Page> _spill;
    std::unordered_map<GlyphAtlasKey, std::int32_t, GlyphAtlasKeyHash> _cells;
    std::vector<GlyphAtlasCell> _slots;
    std::vector<GlyphAtlasCell> _inks;  // by slot, as _slots
    std::vector<std::int32_t> _freeSlots;
    std::uint64_t _frame = 0;
    std::uint64_t _generation;
    std::uint64_t _drawings = 0;
};

// The white coverage of a glyph's distance field at `scale` device pixels
// per glyph pixel, into the `width` × `height` pixels at (x, y): alpha
// clamp(0.5 + S × (d − edge), 0, 1) with S = 8 × scale / (1.68 + 2.38 ×
// blur), d the bilinearly sampled distance in 0..1, blur in device pixels.
void drawGlyphCoverage(render::PixelBuffer& page, int x, int y, int width, int height, const SdfGlyph& glyph,
                       double scale, double edge, double blur);

}  // namespace cartoweave
