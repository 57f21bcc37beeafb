/*
 * Loads glyph ranges and packs each into an atlas, with at most one fetch per font stack and range
 * start. ensure() records a Range entry and launches start(), which fetches the bytes, decodes
 * them, packs the bitmaps with buildGlyphRangeAtlas() and passes the result to settle(); rangeOf()
 * and isLoading() then read that entry. Entries and the disposed flag live in a shared State, so a
 * load still running keeps them alive after the GlyphSource is gone. A failed load keeps its
 * entry, settled with null, so later ensure() calls do not fetch it again.
 */
#include "cartoweave/src/text/glyph_source.h"

#include <algorithm>
#include <cmath>

#include "cartoweave/src/core/error_text.h"

namespace cartoweave {

namespace {

// Works on bytes, so a UTF-8 é (C3 A9) becomes %C3%A9. The characters left alone are those of
// JavaScript's encodeURIComponent.
std::string encodeUriComponent(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and c >> 4 would index
        // before the hex table.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
                                c == '(' || c == ')';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Resuming after the inserted text keeps a replacement that contains the search text from
        // being replaced again without end.
        at += to.size();
    }
}

// Smallest power of two not below the value: 210 gives 256, and anything up to 1 gives 1.
std::uint64_t nextPowerOfTwo(double value) {
    std::uint64_t p = 1;
    while (static_cast<double>(p) < value) p *= 2;
    return p;
}

}  // namespace

// Shelf packing in two passes: the first finds positions and the atlas size, the second copies the
// pixels. Nothing is written to the glyphs or allocated for pixels until the size has passed the
// limit.
GlyphRangeAtlas buildGlyphRangeAtlas(GlyphMap& glyphs) {
    std::vector<SdfGlyph*> placed;
    for (SdfGlyph& g : glyphs.glyphs()) {
        if (g.hasBitmap()) placed.push_back(&g);
    }
    GlyphRangeAtlas atlas;
    if (placed.empty()) {
        atlas.pixels.assign(4, 0);
        return atlas;
    }
    // Similar heights share a shelf, which wastes little space, and equal heights keep their map
    // order, so the layout is repeatable. Only pointers are sorted; the glyphs stay where the
    // map's index expects them.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const SdfGlyph* a, const SdfGlyph* b) { return a->height > b->height; });
    // Every size below is bounded by the bitmap bytes that hasBitmap checked,
    // so the sums stay far inside 64 bits.
    std::uint64_t widest = 0, area = 0;
    for (const SdfGlyph* g : placed) {
        const auto bw = static_cast<std::uint64_t>(g->bitmapWidth());
        widest = std::max(widest, bw);
        // Counts one pixel of gap on each axis. A hundred bitmaps of 20 × 20 need 21 × 21 × 100 =
        // 44100, whose root 210 rounds up to a width of 256; 12 then fit on a shelf, and 9 shelves
        // make a height of 188.
        area += (bw + 1) * (static_cast<std::uint64_t>(g->height) + 7);
    }
    const std::uint64_t side = nextPowerOfTwo(std::sqrt(static_cast<double>(area)));
    const std::uint64_t width = std::max({widest, std::uint64_t{64}, std::min<std::uint64_t>(side, 2048)});
    std::uint64_t x = 0, y = 0, shelf = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;
    positions.reserve(placed.size());
    for (const SdfGlyph* g : placed) {
        const auto bw = static_cast<std::uint64_t>(g->bitmapWidth());
        if (x > 0 && x + bw > width) {
            y += shelf + 1;
            x = 0;
            shelf = 0;
        }
        positions.emplace_back(x, y);
        shelf = std::max(shelf, static_cast<std::uint64_t>(g->height) + 6);
        x += bw + 1;
    }
    const std::uint64_t height = y + shelf;
    // Dividing the limit avoids an overflowing product: at width 256 the height may reach 65536.
    // The casts to int and the allocation below depend on this check.
    if (width > kMaxGlyphAtlasBytes / 4 || height > kMaxGlyphAtlasBytes / 4 / width) {
        throw FormatException("glyph atlas too large");
    }
    atlas.width = static_cast<int>(width);
    atlas.height = static_cast<int>(height);
    atlas.pixels.assign(width * height * 4, 0);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SdfGlyph& g = *placed[i];
        g.atlasX = static_cast<int>(positions[i].first);
        g.atlasY = static_cast<int>(positions[i].second);
        const auto bw = static_cast<std::size_t>(g.bitmapWidth());
        const auto bh = static_cast<std::size_t>(g.height + 6);
        const std::uint8_t* src = g.bitmap->data();
        for (std::size_t r = 0; r < bh; ++r) {
            std::uint8_t* dst = atlas.pixels.data() + ((positions[i].second + r) * width + positions[i].first) * 4;
            for (std::size_t c = 0; c < bw; ++c) {
                const std::uint8_t v = src[r * bw + c];
                dst[4 * c] = dst[4 * c + 1] = dst[4 * c + 2] = dst[4 * c + 3] = v;
            }
        }
    }
    return atlas;
}

GlyphSource::GlyphSource(Fetch fetch, std::string urlTemplate, Logger logger)
    : _urlTemplate(std::move(urlTemplate)), _state(std::make_shared<State>()) {
    _state->fetch = std::move(fetch);
    _state->logger = logger;
}

GlyphSource::~GlyphSource() { dispose(); }

GlyphSourceFactory GlyphSource::factory(Logger logger) {
    return [logger](std::string urlTemplate, GlyphBytesLoader load) -> std::shared_ptr<StyleGlyphSource> {
        Fetch fetch = [urlTemplate, load](const std::string& fontStack, std::int64_t start) {
            return load(glyphRangeUrl(urlTemplate, fontStack, start));
        };
        return std::make_shared<GlyphSource>(std::move(fetch), urlTemplate, logger);
    };
}

void GlyphSource::preload(const std::vector<std::string>& fontStacks) {
    std::vector<GlyphRangeKey> keys;
    keys.reserve(fontStacks.size());
    for (const std::string& stack : fontStacks) keys.push_back({stack, 0});
    ensure(keys);
}

std::string GlyphSource::glyphRangeUrl(std::string_view urlTemplate, std::string_view fontStack, std::int64_t start) {
    std::string url(urlTemplate);
    std::string stack = encodeUriComponent(fontStack);
    // An encoded comma can only come from a real one, since a literal "%2C" in a name has already
    // become "%252C". Braces are encoded too, so a font name cannot introduce a "{range}"
    // placeholder.
    replaceAll(stack, "%2C", ",");
    replaceAll(url, "{fontstack}", stack);
    replaceAll(url, "{range}", std::to_string(start) + "-" + std::to_string(start + 255));
    return url;
}

void GlyphSource::settle(Range& range, std::shared_ptr<GlyphRange> value) {
    // The first result wins. The value and flag are set before the signal, so a waiter that
    // resumes sees the finished range.
    if (range.settled) return;
    range.range = std::move(value);
    range.settled = true;
    range.settledSignal.setDone();
}

// Takes its arguments by value because the coroutine outlives the caller's variables. Errors end
// here as a warning and a null range, so waiters are released either way.
Task<void> GlyphSource::start(std::shared_ptr<State> state, GlyphRangeKey key, std::shared_ptr<Range> range) {
    std::exception_ptr error;
    std::shared_ptr<GlyphRange> loaded;
    try {
        const Bytes bytes = co_await state->fetch(key.fontStack, key.start);
        GlyphMap glyphs = decodeGlyphPbf(bytes);
        const GlyphRangeAtlas atlas = buildGlyphRangeAtlas(glyphs);
        // Named before it is awaited (a temporary inside co_await is destroyed twice by GCC 12).
        Task<DecodedImage> made = DecodedImage::fromRgba(atlas.width, atlas.height, atlas.pixels);
        DecodedImage image = co_await made;
        loaded = std::make_shared<GlyphRange>(std::move(glyphs), std::move(image));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        state->logger.warn("glyphs \"" + key.fontStack + "\" " + std::to_string(key.start) + "-" +
                           std::to_string(key.start + 255) +
                           " unavailable, drawn with system fonts: " + errorText(error));
        settle(*range, nullptr);
        co_return;
    }
    // The source may have been disposed while this load was suspended; its map is then already
    // cleared, so the image has to be released here.
    if (state->disposed) {
        loaded->dispose();
        settle(*range, nullptr);
        co_return;
    }
    settle(*range, std::move(loaded));
}

std::optional<Task<void>> GlyphSource::ensure(const std::vector<GlyphRangeKey>& keys) {
    std::vector<std::shared_ptr<Range>> loading;
    for (const GlyphRangeKey& key : keys) {
        auto it = _state->ranges.find(key);
        if (it == _state->ranges.end()) {
            auto range = std::make_shared<Range>();
            _state->ranges.emplace(key, range);
            if (_state->disposed) {
                settle(*range, nullptr);
            } else {
                // The entry is already in the map, so a repeated request finds it instead of
                // fetching twice. The task is dropped; waiters learn of the end through
                // settledSignal.
                start(_state, key, range);
            }
            // Starting a load can run outside code that disposes this source and clears the map,
            // so the entry is looked up afresh.
            it = _state->ranges.find(key);
            if (it == _state->ranges.end()) continue;
        }
        const std::shared_ptr<Range>& range = it->second;
        if (!range->settled && std::find(loading.begin(), loading.end(), range) == loading.end()) {
            loading.push_back(range);
        }
    }
    if (loading.empty()) return std::nullopt;
    if (loading.size() == 1) return loading.front()->settledSignal.task();
    std::vector<Task<void>> signals;
    signals.reserve(loading.size());
    for (const auto& range : loading) signals.push_back(range->settledSignal.task());
    // The lambda captures nothing and takes the tasks as a parameter: the coroutine frame keeps
    // parameters, but not the closure, which dies with this statement.
    return [](std::vector<Task<void>> all) -> Task<void> {
        for (const Task<void>& t : all) co_await t;
    }(std::move(signals));
}

std::shared_ptr<GlyphRange> GlyphSource::rangeOf(const std::string& fontStack, std::int64_t start) const {
    const auto it = _state->ranges.find(GlyphRangeKey{fontStack, start});
    if (it == _state->ranges.end() || !it->second->settled) return nullptr;
    return it->second->range;
}

bool GlyphSource::isLoading(const std::string& fontStack, std::int64_t start) const {
    const auto it = _state->ranges.find(GlyphRangeKey{fontStack, start});
    return it != _state->ranges.end() && !it->second->settled;
}

void GlyphSource::dispose() {
    if (_state->disposed) return;
    // Set before the entries go, so a load that finishes later drops its own result.
    _state->disposed = true;
    for (auto& [key, range] : _state->ranges) {
        if (range->range) range->range->dispose();
    }
    _state->ranges.clear();
}

}  // namespace cartoweave
