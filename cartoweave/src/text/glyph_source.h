#pragma once
// Glyph ranges loaded on demand: 256 code points per font stack, fetched
// through the style's fetch function, decoded and packed into one atlas image
// per range. A range that cannot be had is logged once and settles without
// glyphs; the labels that need it fall back to the platform's fonts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/style/style_glyphs.h"
#include "cartoweave/src/text/glyph_pbf.h"

namespace cartoweave {

// (font stack: the font names joined with ",", range start: a multiple of 256)
struct GlyphRangeKey {
    std::string fontStack;
    std::int64_t start = 0;
    friend auto operator<=>(const GlyphRangeKey&, const GlyphRangeKey&) = default;
};

// Atlases larger than this are refused: a hostile range could otherwise ask
// for a huge image through a few very wide and very tall bitmaps.
inline constexpr std::uint64_t kMaxGlyphAtlasBytes = 64ull * 1024 * 1024;

class GlyphRange {
public:
    GlyphRange(GlyphMap glyphs, DecodedImage image) : _glyphs(std::move(glyphs)), _image(std::move(image)) {}

    const GlyphMap& glyphs() const { return _glyphs; }
    const SdfGlyph* glyph(std::int64_t codePoint) const { return _glyphs.find(codePoint); }
    const DecodedImage& image() const { return _image; }
    void dispose() { _image.dispose(); }

private:
    GlyphMap _glyphs;
    DecodedImage _image;
};

// The atlas of a range's glyphs: positions set in `glyphs`, pixels W × H × 4
// with every SDF byte in all four channels. Raises FormatException
// "glyph atlas too large" beyond kMaxGlyphAtlasBytes.
struct GlyphRangeAtlas {
    int width = 1;
    int height = 1;
    Bytes pixels;
};
GlyphRangeAtlas buildGlyphRangeAtlas(GlyphMap& glyphs);

class GlyphSource final : public StyleGlyphSource {
public:
    using Fetch = std::function<Task<Bytes>(const std::string& fontStack, std::int64_t start)>;

    GlyphSource(Fetch fetch, std::string urlTemplate, Logger logger = {});
    GlyphSource(const GlyphSource&) = delete;
    GlyphSource& operator=(const GlyphSource&) = delete;
    ~GlyphSource() override;

    // The style reader's factory: each range is fetched through the reader's
    // loader at the template's address for the range.
    static GlyphSourceFactory factory(Logger logger = {});

    // The template with "{fontstack}" (URI-component encoded, commas kept) and
    // "{range}" ("start-end") filled in.
    static std::string glyphRangeUrl(std::string_view urlTemplate, std::string_view fontStack, std::int64_t start);

    // Starts every pair not requested yet; nothing when none of the listed
    // pairs is loading, else a completion of the ones that are.
    std::optional<Task<void>> ensure(const std::vector<GlyphRangeKey>& keys);
    // The loaded range, or null (not requested, loading or failed).
    std::shared_ptr<GlyphRange> rangeOf(const std::string& fontStack, std::int64_t start) const;
    bool isLoading(const std::string& fontStack, std::int64_t start) const;
    // Starts range 0 of every font stack.
    void preload(const std::vector<std::string>& fontStacks) override;
    void dispose() override;

    const std::string& urlTemplate() const { return _urlTemplate; }

private:
    struct Range {
        Promise<void> settledSignal;
        std::shared_ptr<GlyphRange> range;
        bool settled = false;
    };
    struct State {
        Fetch fetch;
        Logger logger;
        std::map<GlyphRangeKey, std::shared_ptr<Range>> ranges;
        bool disposed = false;
    };

    static Task<void> start(std::shared_ptr<State> state, GlyphRangeKey key, std::shared_ptr<Range> range);
    static void settle(Range& range, std::shared_ptr<GlyphRange> value);

    std::string _urlTemplate;
    std::shared_ptr<State> _state;
};

}  // namespace cartoweave
