#pragma once
// Labels along lines: a line label's characters walked along its path, each
// turned to the line's direction at its own place; texts that bend too
// sharply, run off the line or would read upside down are rejected, and
// nearly straight ones collapse to one rotated box. Also the reading
// direction with hysteresis that keeps a label from flipping back and forth,
// the check that a straight line label fits on its line, and the cache of
// single-character layouts that paragraph-path labels are drawn from.
// Interface thread, or the label worker's own painter (measured texts only).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/render/collision_grid.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/placement_memory.h"

namespace cartoweave {

// In (−π, π].
double normalizedAngle(double angle);
// The angle normalised, half a turn more when the label reads backwards.
double orientAngle(bool backwards, double angle);
// Whether a label whose reading direction has this cosine reads backwards.
// Once decided, the direction holds until the cosine passes ∓0.08, so a
// label along a nearly vertical line does not flip with every small turn.
// Stores the answer in the placement.
bool readsBackwards(SittingPlacement& placement, double cosine);
double uprightAngle(SittingPlacement& placement, double angle);
// Whether a straight line label of the text's width (or the icon's, the
// larger) fits on its path on both sides of its anchor. True without a path
// or a tile transform.
bool fitsLine(const PlacedSymbol& placed, const TextShape* text, double iconWidth, double textScale);

// One character of a paragraph-path label laid out on its own, shared by
// every label of the same style that shows the character. Owned by the
// glyph-text cache; clusters only hold it weakly.
class GlyphText {
public:
    GlyphText(std::string key, std::unique_ptr<ParagraphPainter> fill, std::unique_ptr<ParagraphPainter> halo,
              double padding, std::uint64_t pass);
    ~GlyphText();
    GlyphText(const GlyphText&) = delete;
    GlyphText& operator=(const GlyphText&) = delete;

    const std::string& key() const { return _key; }
    // Null once disposed.
    const ParagraphPainter* fill() const { return _fill.get(); }
    const ParagraphPainter* halo() const { return _halo.get(); }
    double padding() const { return _padding; }
    // The drawn size: the halo's painter when there is one, else the fill's.
    TextSize painterSize() const { return _painterSize; }
    // The fill's width and paragraph height: what a hit test covers.
    TextSize fillSize() const { return _fillSize; }

    std::uint64_t pass() const { return _pass; }
    void stamp(std::uint64_t pass) { _pass = pass; }
    bool evicted() const { return _evicted; }
    void markEvicted() { _evicted = true; }
    void dispose();

    // Its atlas cells at one scale key and atlas generation, kept by drawing.
    mutable LaidOutText::AtlasCells atlasCells;

private:
    std::string _key;
    std::unique_ptr<ParagraphPainter> _fill;
    std::unique_ptr<ParagraphPainter> _halo;
    double _padding;
    TextSize _painterSize;
    TextSize _fillSize;
    std::uint64_t _pass;
    bool _evicted = false;
};

// The layouts of single characters by style and character, at most
// kEntries. An evicted entry is disposed only when `runRetired` is called,
// after the frame that may still draw it.
class GlyphTextCache {
public:
    static constexpr std::int64_t kEntries = 4000;

    GlyphTextCache();
    // The eviction hook holds this cache's address.
    GlyphTextCache(const GlyphTextCache&) = delete;
    GlyphTextCache& operator=(const GlyphTextCache&) = delete;

    // The cluster's character of the paragraph-path text: the cluster's own
    // memo when it is current for this placement, else from the cache, else
    // laid out now. Null for a glyph-path or disposed text.
    std::shared_ptr<GlyphText> glyphPainters(const TextCluster& cluster, const LaidOutText& text, std::uint64_t pass);
    void runRetired();
    // Empties the cache; what it held is disposed by the next runRetired,
    // once this frame's drawables are gone: a new glyph source.
    void retireAll() { _cache.clear(); }
    // Disposes everything at once: nothing is drawn any more.
    void clear();

    std::size_t size() const { return _cache.size(); }
    std::size_t retired() const { return _retired.size(); }

private:
    LruCache<std::string, std::shared_ptr<GlyphText>> _cache;
    std::vector<std::shared_ptr<GlyphText>> _retired;
};

// One character of a drawn curved label.
struct CurvedGlyph {
    std::shared_ptr<const GlyphText> glyphText;  // paragraph path
    std::optional<std::size_t> glyphIndex;       // glyph path: index in the shaped glyphs
    TextSize size;                               // zero for measured texts
    render::Point position;                      // the character's centre on screen
    double angle = 0;                            // radians, screen
};

// One character while its label is walked along the line.
struct CurvedRecord {
    double angle = 0;
    const TextCluster* cluster = nullptr;
    render::Point pos;
    double width = 0;  // scaled
};

// What the walk along the line needs of the symbol and its style.
struct CurvedLayoutInput {
    const SymbolPath* path = nullptr;
    double pathDistance = 0;
    TileTransform transform;
    render::Point screenAnchor;
    double placedAngle = 0;
    render::Point translation;  // text-translate on screen
    TextSize textSize;          // at the base size
    std::span<const TextCluster> clusters;
    double size = 16;     // text size in pixels
    double offsetY = 0;   // text-offset[1] in ems
    double maxAngle = 0;  // radians between neighbouring characters, incumbency applied
    bool keepUpright = true;
    double padding = 0;
};

struct CurvedLayout {
    enum class Kind {
        none,      // nothing to place: no characters
        rejected,  // the text does not fit or bends too much; an icon may still go alone
        straight,  // one rotated box
        curved,    // one box per character
    };
    Kind kind = Kind::none;
    bool backwards = false;
    std::vector<CurvedRecord> records;
    // Curved: one box per record; straight: the one rotated text box.
    std::vector<LabelBox> boxes;
    // Straight only.
    double angle = 0;
    render::Point textPoint;
    LabelBox textBox;
};

// Walks the text along the line; decides the reading direction (stored in
// the placement) and the boxes placement tests.
CurvedLayout layoutAlongLine(const CurvedLayoutInput& input, SittingPlacement& placement);

// The drawn characters of the walk: measured texts give zero sizes and
// neither a glyph text nor a glyph; a glyph-path text gives the glyph's
// index and size; a paragraph-path text its characters' glyph texts.
std::vector<CurvedGlyph> curvedGlyphs(std::span<const CurvedRecord> records, const TextShape& text,
                                      GlyphTextCache* cache, std::uint64_t pass);

}  // namespace cartoweave
