/*
 * Packs glyph and text images into a limited set of square pages and gives each a numbered slot.
 * Reserving a key only assigns it a place and queues its drawing; flush later draws what is queued
 * into the page images. Pages are evicted whole, by last use, and the generation changes whenever
 * slots are given up, so holders of slot numbers can tell that theirs are stale. beginFrame must
 * open each frame, since the frame count decides which pages may be evicted.
 */
#include "cartoweave/src/render/glyph_atlas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "cartoweave/src/text/glyph_pbf.h"

namespace cartoweave {

namespace {

// Generations are drawn from one sequence for every atlas.
std::uint64_t nextGeneration() {
    // Shared by all atlases, so a generation number also tells one atlas from another.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

GlyphAtlas::GlyphAtlas() : _generation(nextGeneration()) {}

// The two kinds of key are hashed by separate formulas. They may collide, which costs only time,
// since the map still compares the keys.
std::size_t GlyphAtlasKeyHash::operator()(const GlyphAtlasKey& key) const noexcept {
    if (const auto* run = std::get_if<GlyphRunKey>(&key)) {
        std::size_t h = std::hash<std::string>{}(run->fontStack);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(run->glyphId);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(run->scaleKey);
        h = h * 1000003u ^ static_cast<std::size_t>(run->haloWidthKey * 131 + run->haloBlurKey);
        return h;
    }
    const auto& text = std::get<AtlasKey>(key);
    std::size_t h = std::hash<std::string>{}(text.text) ^ 0x9e3779b97f4a7c15ull;
    h = h * 1000003u ^ std::hash<std::int64_t>{}(text.scaleKey);
    return h * 2 + (text.halo ? 1 : 0);
}

// Advancing the frame makes the pages of the last one evictable again. The generation moves before
// the spill page's slots are freed for reuse.
void GlyphAtlas::beginFrame() {
    ++_frame;
    if (_spill) {
        _generation = nextGeneration();
        forgetKeys(*_spill);
        _spill.reset();
    }
}

std::optional<std::int32_t> GlyphAtlas::lookupId(const GlyphAtlasKey& key) {
    const auto it = _cells.find(key);
    if (it == _cells.end()) return std::nullopt;
    touch(it->second);
    return it->second;
}

std::optional<GlyphAtlasCell> GlyphAtlas::lookup(const GlyphAtlasKey& key) {
    const std::optional<std::int32_t> id = lookupId(key);
    if (!id) return std::nullopt;
    return cellOf(*id);
}

std::optional<GlyphAtlasCell> GlyphAtlas::reserve(const GlyphAtlasKey& key, int width, int height, Drawing drawing) {
    const std::optional<std::int32_t> id = reserveId(key, width, height, std::move(drawing));
    if (!id) return std::nullopt;
    return cellOf(*id);
}

// Tries in turn the existing cell, the open pages, a new page, the least recently used page and
// the spill page. Empty means a negative size, a cell too large for a page, or a full spill page.
std::optional<std::int32_t> GlyphAtlas::reserveId(const GlyphAtlasKey& key, int width, int height, Drawing drawing) {
    if (const std::optional<std::int32_t> found = lookupId(key)) return found;
    if (width < 0 || height < 0) return std::nullopt;
    // A one-pixel gutter on every side keeps bilinear sampling of a cell from
    // reading its neighbours.
    const int w = width + 2, h = height + 2;
    if (w > kPageSize || h > kPageSize) return std::nullopt;
    for (int page = 0; page < static_cast<int>(_pages.size()); ++page) {
        // place takes the drawing by reference and moves from it only on success, so after a
        // refusal the next page can still be tried.
        if (const std::optional<std::int32_t> id = place(page, key, w, h, drawing)) return id;
    }
    if (static_cast<int>(_pages.size()) < kPageLimit) {
        _pages.emplace_back();
        // A fresh page has room, since the size was checked against kPageSize above.
        return place(static_cast<int>(_pages.size()) - 1, key, w, h, drawing);
    }
    // Least recently used by whole pages; a page used in this frame stays,
    // since labels already prepared in this frame draw from it.
    int victim = -1;
    for (int page = 0; page < static_cast<int>(_pages.size()); ++page) {
        if (_pages[page].lastUsed == _frame) continue;
        if (victim < 0 || _pages[page].lastUsed < _pages[victim].lastUsed) victim = page;
    }
    if (victim < 0) {
        // Every page serves this frame: the cell lives on a page of its own
        // until the next frame, which evicts by last use again.
        if (!_spill) _spill = Page{};
        return place(kSpillPage, key, w, h, drawing);
    }
    evict(victim);
    return place(victim, key, w, h, drawing);
}

// Fills the page in shelves from left to right. A 10 × 12 image takes 12 × 14 with its gutter; as
// the first one on a page it gets the cell 1, 1 to 11, 13, with right and bottom exclusive, and
// the next starts at x 12.
std::optional<std::int32_t> GlyphAtlas::place(int pageIndex, const GlyphAtlasKey& key, int w, int h, Drawing& drawing) {
    Page& page = pageAt(pageIndex);
    if (page.shelfX + w > kPageSize) {
        // The full shelf is closed by its tallest cell. This holds even if the page then refuses
        // the cell, and the new shelf remains for lower ones.
        page.shelfY += page.shelfHeight;
        page.shelfX = 0;
        page.shelfHeight = 0;
    }
    if (page.shelfY + h > kPageSize) return std::nullopt;
    const GlyphAtlasCell cell{pageIndex, page.shelfX + 1, page.shelfY + 1, page.shelfX + w - 1, page.shelfY + h - 1};
    page.shelfX += w;
    page.shelfHeight = std::max(page.shelfHeight, h);
    page.keys.push_back(key);
    page.lastUsed = _frame;
    const std::int32_t id = newSlot(cell);
    // Nothing is drawn yet; flushPage calls the drawing with this corner.
    page.pending.push_back({cell.left, cell.top, std::move(drawing), id});
    _cells.emplace(key, id);
    return id;
}

// Reuses a freed slot before growing. Slots and inks run in parallel, and the ink is the whole
// cell until the drawing has been measured.
std::int32_t GlyphAtlas::newSlot(const GlyphAtlasCell& cell) {
    if (!_freeSlots.empty()) {
        const std::int32_t id = _freeSlots.back();
        _freeSlots.pop_back();
        _slots[static_cast<std::size_t>(id)] = cell;
        _inks[static_cast<std::size_t>(id)] = cell;
        return id;
    }
    _slots.push_back(cell);
    _inks.push_back(cell);
    return static_cast<std::int32_t>(_slots.size() - 1);
}

// The caller must have moved the generation on first, as beginFrame and evict do, because the
// freed slots may be handed out again at once.
void GlyphAtlas::forgetKeys(Page& page) {
    for (const GlyphAtlasKey& key : page.keys) {
        const auto it = _cells.find(key);
        if (it == _cells.end()) continue;
        // The generation moved on, so no cached list still names the slot.
        _freeSlots.push_back(it->second);
        _cells.erase(it);
    }
}

void GlyphAtlas::evict(int pageIndex) {
    _generation = nextGeneration();
    Page& page = _pages[static_cast<std::size_t>(pageIndex)];
    forgetKeys(page);
    page = Page{};
}

namespace {

// The smallest part of `cell` holding every pixel of `image` that is not
// clear; empty (at the cell's corner) when all are.
GlyphAtlasCell inkWithin(const render::PixelBuffer& image, const GlyphAtlasCell& cell) {
    // Starts with the bounds inside out, so a cell without ink leaves right at or below left and
    // is caught after the loop.
    int left = cell.right, top = cell.bottom, right = cell.left, bottom = cell.top;
    for (int y = cell.top; y < std::min(cell.bottom, image.height()); ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(image.data() + static_cast<std::size_t>(y) * image.stride());
        for (int x = cell.left; x < std::min(cell.right, image.width()); ++x) {
            if (row[x] == 0) continue;
            left = std::min(left, x), right = std::max(right, x + 1);
            top = std::min(top, y), bottom = y + 1;
        }
    }
    if (right <= left || bottom <= top) return {cell.page, cell.left, cell.top, cell.left, cell.top};
    return {cell.page, left, top, right, bottom};
}

}  // namespace

// Builds a new image for the page rather than changing the old one, which others may still hold
// through its shared pointer.
void GlyphAtlas::flushPage(Page& page) {
    if (page.pending.empty()) return;
    ++_drawings;
    // Only the rows the shelves have reached are allocated.
    const int height = std::min(page.shelfY + page.shelfHeight, kPageSize);
    std::optional<render::PixelBuffer> image = render::PixelBuffer::create(kPageSize, height);
    // The queue is left untouched, so the next flush tries the same cells again.
    if (!image) return;
    // The page grows with its shelves: the earlier cells are copied, the
    // new ones drawn.
    if (page.image) {
        // Both images are kPageSize wide, which lets the rows be copied in one block by a single
        // stride.
        const int rows = std::min(page.image->height(), height);
        std::memcpy(image->data(), page.image->data(),
                    static_cast<std::size_t>(rows) * static_cast<std::size_t>(image->stride()));
    }
    for (Pending& cell : page.pending) {
        cell.drawing(*image, cell.x, cell.y);
        const auto slot = static_cast<std::size_t>(cell.id);
        // The ink can be measured only after the cell has been drawn.
        _inks[slot] = inkWithin(*image, _slots[slot]);
    }
    page.pending.clear();
    page.image = std::make_shared<const render::PixelBuffer>(std::move(*image));
}

void GlyphAtlas::flush() {
    for (Page& page : _pages) flushPage(page);
    if (_spill) flushPage(*_spill);
}

// Slot numbers start again from 0 after this, so the generation has to change with them.
void GlyphAtlas::clear() {
    _generation = nextGeneration();
    _pages.clear();
    _spill.reset();
    _cells.clear();
    _slots.clear();
    _inks.clear();
    _freeSlots.clear();
}

// Scales a distance-field glyph into the page by bilinear sampling and turns distance into
// coverage. Pixels are overwritten, not blended, and x and y must not be negative, since only the
// right and bottom edges are clipped.
void drawGlyphCoverage(render::PixelBuffer& page, int x, int y, int width, int height, const SdfGlyph& glyph,
                       double scale, double edge, double blur) {
    if (!glyph.bitmap || !(scale > 0)) return;
    const auto bw = static_cast<int>(glyph.bitmapWidth()), bh = static_cast<int>(glyph.bitmapHeight());
    const std::uint8_t* bits = glyph.bitmap->data();
    if (static_cast<std::int64_t>(glyph.bitmap->size()) < std::int64_t{bw} * bh) return;
    // More blur lowers the slope and so widens the soft edge. A negative blur counts as none.
    const double sharpness = 8 * scale / (1.68 + 2.38 * std::max(blur, 0.0));
    // alpha = 0.5 + S (d − e) with d = v / 255, in steps of the byte value v.
    const double perValue = sharpness / 255.0;
    // Chosen so that a sample exactly on the edge gives 0.5: with edge 0.75 that is a byte value
    // of 191.25.
    const double offset = 0.5 - sharpness * edge;
    auto sample = [&](int sx, int sy) -> double {
        // Samples outside the bitmap read as farthest from the glyph, so its border fades out.
        if (sx < 0 || sy < 0 || sx >= bw || sy >= bh) return 0;
        return bits[static_cast<std::size_t>(sy) * bw + sx];
    };
    width = std::min(width, page.width() - x);
    height = std::min(height, page.height() - y);
    for (int j = 0; j < height; ++j) {
        // Maps pixel centres to sample centres. At scale 2 the first row gives 0.25 − 0.5 = −0.25,
        // so it blends row −1, which reads 0, with row 0 at weight 0.75.
        const double sy = (j + 0.5) / scale - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        auto* row = reinterpret_cast<std::uint32_t*>(page.data() + static_cast<std::size_t>(y + j) * page.stride()) + x;
        for (int i = 0; i < width; ++i) {
            const double sx = (i + 0.5) / scale - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            const double top = sample(x0, y0) * (1 - fx) + sample(x0 + 1, y0) * fx;
            const double bottom = sample(x0, y0 + 1) * (1 - fx) + sample(x0 + 1, y0 + 1) * fx;
            const double d = top * (1 - fy) + bottom * fy;
            const double alpha = std::clamp(offset + perValue * d, 0.0, 1.0);
            const auto a = static_cast<std::uint32_t>(std::lround(alpha * 255));
            // Premultiplied white: all four channels hold the coverage, so an alpha of 0.5 is
            // stored as 128 in each.
            row[i] = (a << 24) | (a << 16) | (a << 8) | a;
        }
    }
}

}  // namespace cartoweave
