#pragma once
// Label texts laid out for placement and drawing: the style of an instance's
// text resolved per zoom (and kept on the instance), a cache of laid-out
// texts by text and style shared by every tile and zoom, the choice between
// the glyph path (SDF glyph ranges) and the paragraph path (the platform's
// text engine, also the stand-in while a glyph range loads), justified
// variants, characters for curved labels, warming a tile's texts within the
// frame budget and requesting the glyph ranges they need. Everything is laid
// out at a 16-pixel base size and scaled by text size ÷ 16 when drawn.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/render/symbol_instance.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/text/glyph_source.h"
#include "cartoweave/src/text/paragraph.h"
#include "cartoweave/src/text/shaping.h"

namespace cartoweave {

class GlyphText;
class GlyphTextCache;

// One user-perceived character of a label, at the base size, from the left
// edge of its text.
struct TextCluster {
    std::string text;  // empty in the label worker's measured texts
    double centre = 0;
    double width = 0;
    std::optional<std::size_t> glyphIndex;  // glyph path only
    // Curved labels: the character laid out on its own (paragraph path),
    // held weakly so that the glyph-text cache alone decides its life.
    mutable std::weak_ptr<GlyphText> glyphText;
};

struct TextSize {
    double width = 0;
    double height = 0;
};

// What placement needs of a text.
class TextShape {
public:
    virtual ~TextShape() = default;
    virtual TextSize size() const = 0;
    virtual const std::vector<TextCluster>& clusters() const = 0;
};

// The label worker's stand-in of a text: sizes and character measures only.
class MeasuredText final : public TextShape {
public:
    MeasuredText(TextSize size, std::vector<TextCluster> clusters) : _size(size), _clusters(std::move(clusters)) {}
    TextSize size() const override { return _size; }
    const std::vector<TextCluster>& clusters() const override { return _clusters; }

private:
    TextSize _size;
    std::vector<TextCluster> _clusters;
};

// A text drawn from glyph ranges: the shaped glyphs, the glyph range of each
// (whose image is its atlas), colours and the halo in 1/128 of the text size.
class GlyphRun {
public:
    GlyphRun(std::shared_ptr<const ShapedGlyphs> shaped, std::vector<std::shared_ptr<GlyphRange>> ranges,
             std::string fontStack, std::uint32_t color, std::uint32_t haloColor, int haloWidth, int haloBlur)
        : shaped(std::move(shaped)),
          ranges(std::move(ranges)),
          fontStack(std::move(fontStack)),
          color(color),
          haloColor(haloColor),
          haloWidth(haloWidth),
          haloBlur(haloBlur) {}

    std::shared_ptr<GlyphRun> justified(double fraction) const;

    std::shared_ptr<const ShapedGlyphs> shaped;
    std::vector<std::shared_ptr<GlyphRange>> ranges;  // one per drawable glyph
    std::string fontStack;
    std::uint32_t color;
    std::uint32_t haloColor;
    int haloWidth;
    int haloBlur;
    // Kept by the glyph drawing between frames.
    mutable std::vector<std::int32_t> atlasCells;
    mutable std::int64_t atlasKey = -1;
    mutable std::int64_t atlasGeneration = -1;
};

// One laid-out label text, owned by the text cache. Its native resources
// are released by dispose(), which the cache defers past the frame that may
// still draw it.
class LaidOutText final : public TextShape {
public:
    // Glyph path.
    LaidOutText(std::string displayText, std::shared_ptr<GlyphRun> run, std::string styleKey, std::string justify);
    // Paragraph path; `pending` lists the loading glyph ranges that made it a
    // stand-in.
    LaidOutText(std::shared_ptr<ParagraphText> paragraph, std::string styleKey, std::string justify,
                std::optional<std::vector<GlyphRangeKey>> pending);
    ~LaidOutText() override = default;

    TextSize size() const override { return _size; }
    const std::vector<TextCluster>& clusters() const override;
    int lineCount() const;
    // The variant for another justification; itself for its own or a
    // single line.
    std::shared_ptr<const LaidOutText> justified(const std::shared_ptr<const LaidOutText>& self,
                                                 const std::string& justify) const;
    void dispose() const;

    const std::string& displayText() const { return _displayText; }
    const std::shared_ptr<GlyphRun>& glyphRun() const { return _run; }
    // Null on the glyph path and once disposed.
    const ParagraphText* paragraph() const { return _paragraph.get(); }
    const std::string& styleKey() const { return _styleKey; }
    const std::string& justify() const { return _justify; }
    int maxLines() const { return _maxLines; }
    double maxWidth() const { return _maxWidth; }
    double haloBlurSigma() const { return _haloBlurSigma; }
    const std::optional<std::vector<GlyphRangeKey>>& pendingRanges() const { return _pending; }
    bool disposed() const { return _disposed; }
    // Paints the halo as its painter would, from the recorded picture when
    // the halo is blurred; nothing without a halo.
    void paintHalo(const ParagraphSurface& surface, const ParagraphTransform& transform, double x, double y) const;
    // Null without a blurred halo and once disposed.
    const ParagraphPicture* haloPicture() const { return _haloPicture.get(); }

    // Kept by drawing between frames: the atlas cells of a paragraph text
    // drawn whole (fill, then halo or −1) at one scale key and atlas
    // generation.
    struct AtlasCells {
        std::int64_t scaleKey = -1;
        std::int64_t generation = -1;
        std::int32_t fill = -1;
        std::int32_t halo = -1;
    };
    mutable AtlasCells atlasCells;

private:
    std::string _displayText;
    mutable std::shared_ptr<ParagraphText> _paragraph;
    mutable std::shared_ptr<const ParagraphPicture> _haloPicture;
    std::shared_ptr<GlyphRun> _run;
    TextSize _size;
    std::string _styleKey;
    std::string _justify;
    int _maxLines = 1;
    double _maxWidth = kUnlimited;
    double _haloBlurSigma = 0;
    std::optional<std::vector<GlyphRangeKey>> _pending;
    mutable std::optional<int> _lineCount;
    mutable std::optional<std::vector<TextCluster>> _clusters;
    mutable std::map<std::string, std::shared_ptr<const LaidOutText>> _variants;
    mutable bool _disposed = false;
};

using LaidOutTextPtr = std::shared_ptr<const LaidOutText>;

class LabelTextLayout {
public:
    static constexpr std::int64_t kCacheEntries = 8000;

    LabelTextLayout();
    ~LabelTextLayout();
    LabelTextLayout(const LabelTextLayout&) = delete;
    LabelTextLayout& operator=(const LabelTextLayout&) = delete;

    // A different source (by identity) empties the caches; the same one
    // changes nothing.
    void setGlyphs(std::shared_ptr<GlyphSource> glyphs);
    const std::shared_ptr<GlyphSource>& glyphs() const { return _glyphs; }
    // Where prewarming reads feature states for layers that use them.
    void setFeatureStates(const FeatureStates* states) { _featureStates = states; }

    // The base layout of the instance's text, with the layer's base
    // justification ("auto" read as "center"); `textSize` already clamped.
    LaidOutTextPtr layoutText(const SymbolInstance& instance, const EvalContext& context, double textSize);
    LaidOutTextPtr lookupText(const SymbolInstance& instance, const EvalContext& context, const std::string& justify,
                              double textSize);

    // The layout prewarming left for the instance, without changing the
    // cache's order of use; null when it has none.
    LaidOutTextPtr peekText(const SymbolInstance& instance) const;

    // "auto" follows the anchor's side; the three fixed values stay; anything
    // else is "center".
    static std::string justifyFor(std::string_view justify, std::string_view anchor);
    // The shape justified for the anchor when the layer's text-justify is
    // "auto"; measured texts and fixed justifications unchanged.
    static std::shared_ptr<const TextShape> justifiedFor(const std::shared_ptr<const TextShape>& shape,
                                                         const SymbolThemeLayer& layer, const EvalContext& context,
                                                         std::string_view anchor);

    // Lays out the texts from `start` on until `outOfTime` says the slice is
    // used (asked before every instance but the first); the next index.
    std::size_t prewarm(const std::vector<SymbolInstance>& symbols, std::size_t start,
                        const std::function<bool()>& outOfTime, double zoom);
    // Requests the glyph ranges of the tile's glyph-path texts together; a
    // wait for those still loading, or nothing.
    std::optional<Task<void>> glyphsPending(const std::vector<SymbolInstance>& symbols, double zoom);

    // Disposes the texts that left the cache; run at the start of a label
    // paint, once nothing drawn last frame can hold them.
    void runRetired();
    // Empties the caches and disposes everything at once (nothing is drawn
    // meanwhile): the layer clears its tiles.
    void reset();

    std::size_t cachedTexts() const { return _cache.size(); }
    std::size_t retiredTexts() const { return _retired.size(); }
    // Single characters of curved paragraph-path labels, warmed with their
    // texts and emptied with them.
    GlyphTextCache& glyphTexts() { return *_glyphTexts; }
    const GlyphTextCache& glyphTexts() const { return *_glyphTexts; }

private:
    struct GlyphAttempt {
        std::shared_ptr<GlyphRun> run;
        std::optional<std::vector<GlyphRangeKey>> pending;
    };

    LaidOutTextPtr cachedOrShape(const SymbolInstance& instance, const TextStyleMemo& memo);
    LaidOutTextPtr shape(const SymbolInstance& instance, const TextStyleMemo& memo);
    std::optional<GlyphAttempt> glyphRun(const SymbolInstance& instance, const TextStyleMemo& memo);

    std::shared_ptr<GlyphSource> _glyphs;
    const FeatureStates* _featureStates = nullptr;
    std::unique_ptr<GlyphTextCache> _glyphTexts;
    std::vector<LaidOutTextPtr> _retired;
    LruCache<std::string, LaidOutTextPtr> _cache;
};

}  // namespace cartoweave
