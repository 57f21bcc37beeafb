#include "cartoweave/src/render/label_text_layout.h"

#include "cartoweave/src/render/curved_labels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cartoweave/src/style/expr/unicode_text.h"

namespace cartoweave {

namespace {

constexpr double kGlyphToBase = 2.0 / 3.0;  // 24-unit em to the 16-pixel base

double justifyFraction(std::string_view justify) {
    if (justify == "left") return 0;
    if (justify == "right") return 1;
    return 0.5;
}

// Packs as 0xAARRGGBB with each channel clamped and rounded: opaque red is 0xFFFF0000, and an
// alpha of 0.5 becomes 128.
std::uint32_t argb(const Color& c) {
    auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return channel(c.a) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// With "auto" the side depends on the anchor, which is not known here, so the base text is centred
// and justifiedFor() realigns it later.
std::string baseJustify(const SymbolThemeLayer& layer, const EvalContext& context) {
    std::string justify = layer.textJustify.eval(context);
    return justify == "auto" ? "center" : justify;
}

// U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- texts

std::shared_ptr<GlyphRun> GlyphRun::justified(double fraction) const {
    // The variant shares the ranges and the style; the shaped glyphs alone are asked for anew.
    return std::make_shared<GlyphRun>(shaped->justified(shaped, fraction), ranges, fontStack, color, haloColor,
                                      haloWidth, haloBlur);
}

// Sizes are in the 16-pixel base: a run 48 units wide measures 32. They are read from _run, as the
// parameter has been moved from by then.
LaidOutText::LaidOutText(std::string displayText, std::shared_ptr<GlyphRun> run, std::string styleKey,
                         std::string justify)
    : _displayText(std::move(displayText)),
      _run(std::move(run)),
      _size{_run->shaped->width() * kGlyphToBase, _run->shaped->height() * kGlyphToBase},
      _styleKey(std::move(styleKey)),
      _justify(std::move(justify)) {}

// Members are initialised in the order of their declaration, whatever the order here. _displayText
// must therefore stay declared before _paragraph, which empties the parameter, and the sizes after
// it.
LaidOutText::LaidOutText(std::shared_ptr<ParagraphText> paragraph, std::string styleKey, std::string justify,
                         std::optional<std::vector<GlyphRangeKey>> pending)
    : _displayText(unicode::fromUtf16(paragraph->displayText)),
      _paragraph(std::move(paragraph)),
      _size{_paragraph->width, _paragraph->height},
      _styleKey(std::move(styleKey)),
      _justify(std::move(justify)),
      _maxLines(_paragraph->maxLines),
      _maxWidth(_paragraph->maxWidth),
      _haloBlurSigma(_paragraph->haloBlurSigma),
      _pending(std::move(pending)) {
    // A blurred halo is the costliest part of a paragraph to paint: its
    // outlines are stroked once, here, rather than in every frame.
    if (_paragraph->halo && (_haloBlurSigma > 0 || std::isnan(_haloBlurSigma))) {
        // NaN is asked for separately because it fails the > 0 test, yet it is treated as blurred.
        _haloPicture = std::make_shared<const ParagraphPicture>(*_paragraph->halo);
    }
}

// Draws nothing for a glyph run, or once dispose() has dropped the paragraph.
void LaidOutText::paintHalo(const ParagraphSurface& surface, const ParagraphTransform& transform, double x,
                            double y) const {
    if (!_paragraph || !_paragraph->halo) return;
    if (_haloPicture) {
        _haloPicture->paint(surface, transform, x, y);
    } else {
        paintParagraph(*_paragraph->halo, surface, transform, x, y);
    }
}

// Counted once and kept, so a count taken before dispose() still answers afterwards. A paragraph
// first asked after disposal reports 0.
int LaidOutText::lineCount() const {
    if (!_lineCount) {
        if (_run) _lineCount = _run->shaped->lineCount();
        else _lineCount = _paragraph ? _paragraph->fill->lineCount() : 0;
    }
    return *_lineCount;
}

// Built on first use and kept for the life of the text, so the reference stays good. For a glyph
// run, a pen position of 12 and an advance of 18 give a centre of (12 + 9) * 2/3 = 14 and a width
// of 12. Paragraph clusters carry no glyph index.
const std::vector<TextCluster>& LaidOutText::clusters() const {
    if (_clusters) return *_clusters;
    std::vector<TextCluster> out;
    if (_run) {
        const ShapedGlyphs& shaped = *_run->shaped;
        out.reserve(shaped.glyphs().size());
        for (std::size_t i = 0; i < shaped.glyphs().size(); ++i) {
            const SdfGlyph& g = *shaped.glyphs()[i];
            const double advance = static_cast<double>(g.advance);
            out.push_back({utf8Of(static_cast<char32_t>(g.id)),
                           (shaped.positions()[2 * i] + advance / 2) * kGlyphToBase, advance * kGlyphToBase, i});
        }
    } else if (_paragraph) {
        for (const ParagraphCluster& c : paragraphClusters(*_paragraph->fill))
            out.push_back({unicode::fromUtf16(c.text), c.centre, c.width, std::nullopt});
    }
    _clusters = std::move(out);
    return *_clusters;
}

// self must be the pointer that owns this object, since it is returned when there is nothing to
// realign: the same justification, a single line or a disposed text. Variants are kept by
// justification and belong to this text; self is never stored among them, which would make it own
// itself.
std::shared_ptr<const LaidOutText> LaidOutText::justified(const std::shared_ptr<const LaidOutText>& self,
                                                          const std::string& justify) const {
    if (justify == _justify || lineCount() < 2 || _disposed) return self;
    if (const auto it = _variants.find(justify); it != _variants.end()) return it->second;
    std::shared_ptr<const LaidOutText> variant;
    if (_run) {
        auto text =
            std::make_shared<LaidOutText>(_displayText, _run->justified(justifyFraction(justify)), _styleKey, justify);
        // The variant reports the base text's size, so a change of justification does not change
        // the label's measures.
        text->_size = _size;
        variant = std::move(text);
    } else {
        auto paragraph = std::make_shared<ParagraphText>(realignParagraph(*_paragraph, justify));
        variant = std::make_shared<LaidOutText>(std::move(paragraph), _styleKey, justify, _pending);
    }
    _variants.emplace(justify, variant);
    return variant;
}

// Const because texts are shared as pointers to const. The flag is set first and stops justified()
// from making further variants. The glyph run is kept; the paragraph, its halo picture and the
// variants go.
void LaidOutText::dispose() const {
    if (_disposed) return;
    _disposed = true;
    for (const auto& [justify, variant] : _variants) variant->dispose();
    _variants.clear();
    _paragraph.reset();  // the text engine's layouts
    _haloPicture.reset();
}

// ---------------------------------------------------------------- layout

LabelTextLayout::LabelTextLayout()
    : _glyphTexts(std::make_unique<GlyphTextCache>()),
      _cache(kCacheEntries,
             {.maxCost = std::nullopt, .costOf = {}, .onEvict = [this](const std::string&, const LaidOutTextPtr& text) {
                  // Labels already placed may still hold the evicted text, so it is parked here
                  // with its paragraph intact.
                  _retired.push_back(text);
              }}) {}

LabelTextLayout::~LabelTextLayout() { reset(); }

void LabelTextLayout::setGlyphs(std::shared_ptr<GlyphSource> glyphs) {
    if (glyphs == _glyphs) return;
    _glyphs = std::move(glyphs);
    // The memo that makes the text key is given no glyph source, so texts of the old source would
    // otherwise be found again under the same keys.
    _cache.clear();
    // Characters laid out for another source would draw the old fonts.
    _glyphTexts->retireAll();
}

// Anyone still holding a retired text keeps the object but loses its paragraph, so this must not
// run while such a text is about to be painted.
void LabelTextLayout::runRetired() {
    std::vector<LaidOutTextPtr> retired;
    retired.swap(_retired);
    for (const LaidOutTextPtr& text : retired) text->dispose();
    _glyphTexts->runRetired();
}

// runRetired() comes last so that whatever the clearing retires is disposed in the same call.
void LabelTextLayout::reset() {
    _cache.clear();
    _glyphTexts->clear();
    runRetired();
}

LaidOutTextPtr LabelTextLayout::layoutText(const SymbolInstance& instance, const EvalContext& context,
                                           double textSize) {
    return lookupText(instance, context, baseJustify(*instance.layer, context), textSize);
}

// The memo lives on the instance. At an unchanged zoom and justification it is used as it is,
// without evaluating any style expression. textSize must be above zero, as the halo widths are
// divided by it.
LaidOutTextPtr LabelTextLayout::lookupText(const SymbolInstance& instance, const EvalContext& context,
                                           const std::string& justify, double textSize) {
    const double zoom = context.zoom;
    std::shared_ptr<TextStyleMemo>& memo = instance.textStyle;
    if (memo && memo->zoom == zoom && memo->justify == justify) return cachedOrShape(instance, *memo);

    const SymbolThemeLayer& layer = *instance.layer;
    const double opacity = std::clamp(layer.textOpacity.eval(context), 0.0, 1.0);
    // Opacity is rounded to steps of 1/32, so a fade runs through at most 33 levels and the cache
    // is not flooded: 0.51 becomes 16/32 = 0.5.
    const double q = std::round(opacity * 32) / 32;
    Color fill = layer.textColor.eval(context);
    Color halo = layer.textHaloColor.eval(context);
    if (q < 1) {
        fill.a *= q;
        halo.a *= q;
    }
    const double haloWidthValue = layer.textHaloWidth.eval(context);
    const double haloBlurValue = layer.textHaloBlur.eval(context);
    // Halo measures become whole 128ths of the text size, after a clamp to 0..8 with NaN as 0. A
    // width of 1.5 at size 16 gives 12.
    auto quantised = [&](double v) {
        return static_cast<int>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 8.0) / textSize * 128));
    };
    // A halo that is transparent or rounds to no width zeroes its blur and colour too, so styles
    // differing only in an unseen halo share one text.
    const int haloWidth = halo.a > 0 ? quantised(haloWidthValue) : 0;
    const int haloBlur = haloWidth != 0 ? quantised(haloBlurValue) : 0;
    const std::uint32_t fillArgb = argb(fill);
    const std::uint32_t haloArgb = haloWidth != 0 ? argb(halo) : 0;
    std::vector<std::string> fonts = layer.textFont.eval(context);
    const double letterSpacing = layer.textLetterSpacing.eval(context);
    const double maxWidth = layer.textMaxWidth.eval(context);
    const double lineHeight = layer.textLineHeight.eval(context);

    // A new zoom often yields the same values. The memo, and with it the text key, is then kept
    // and just its zoom moves on.
    if (memo &&
        memo->matches(fillArgb, haloArgb, haloWidth, haloBlur, fonts, letterSpacing, maxWidth, lineHeight, justify)) {
        memo->zoom = zoom;
    } else {
        memo = std::make_shared<TextStyleMemo>(fillArgb, haloArgb, haloWidth, haloBlur, std::move(fonts), letterSpacing,
                                               maxWidth, justify, lineHeight, instance.text, instance.alongLine, zoom);
    }
    return cachedOrShape(instance, *memo);
}

LaidOutTextPtr LabelTextLayout::peekText(const SymbolInstance& instance) const {
    if (!instance.textStyle) return nullptr;
    return _cache.peek(instance.textStyle->textKey).value_or(nullptr);
}

// A cached text is final unless it has pending ranges. It is then reused while any of them is
// loading and shaped again once none is, the result replacing it under the same key. A range that
// failed leads to a paragraph without pending ranges, which ends the retries.
LaidOutTextPtr LabelTextLayout::cachedOrShape(const SymbolInstance& instance, const TextStyleMemo& memo) {
    if (const std::optional<LaidOutTextPtr> cached = _cache.get(memo.textKey)) {
        const auto& pending = (*cached)->pendingRanges();
        if (!pending || !_glyphs) return *cached;
        const bool loading = std::any_of(pending->begin(), pending->end(), [&](const GlyphRangeKey& key) {
            return _glyphs->isLoading(key.fontStack, key.start);
        });
        if (loading) return *cached;
        // A stand-in whose ranges have all settled: shaped again below.
    }
    LaidOutTextPtr text = shape(instance, memo);
    _cache.put(memo.textKey, text);
    return text;
}

LaidOutTextPtr LabelTextLayout::shape(const SymbolInstance& instance, const TextStyleMemo& memo) {
    std::optional<std::vector<GlyphRangeKey>> pending;
    if (_glyphs && instance.glyphShapeable()) {
        std::optional<GlyphAttempt> attempt = glyphRun(instance, memo);
        if (attempt && attempt->run)
            return std::make_shared<const LaidOutText>(instance.text, attempt->run, memo.styleKey, memo.justify);
        if (attempt && attempt->pending && !attempt->pending->empty()) pending = std::move(attempt->pending);
    }
    auto paragraph =
        std::make_shared<ParagraphText>(shapeParagraph(unicode::toUtf16(instance.text), memo, instance.alongLine));
    return std::make_shared<const LaidOutText>(std::move(paragraph), memo.styleKey, memo.justify, std::move(pending));
}

// There are three outcomes: a run when shaping succeeds, an attempt without a run that lists the
// ranges still loading, and no value when a range is neither there nor on its way.
std::optional<LabelTextLayout::GlyphAttempt> LabelTextLayout::glyphRun(const SymbolInstance& instance,
                                                                       const TextStyleMemo& memo) {
    const std::string& stack = memo.fontStack();
    std::int64_t lastStart = -1;
    std::shared_ptr<GlyphRange> range;
    std::vector<GlyphRangeKey> pending;
    bool missing = false;
    // Remembers the last range, so a stretch of text from one block asks the source once. U+0416
    // is 1046, and 1046 - 22 gives the range starting at 1024.
    auto lookup = [&](char16_t c) -> const SdfGlyph* {
        const std::int64_t start = c - c % 256;
        if (start != lastStart) {
            lastStart = start;
            range = _glyphs->rangeOf(stack, start);
            if (!range) {
                if (_glyphs->isLoading(stack, start)) pending.push_back({stack, start});
                else missing = true;
            }
        }
        return range ? range->glyph(c) : nullptr;
    };
    // Text along a line is never wrapped; other text wraps at no less than 2.
    const std::optional<double> maxWidth =
        instance.alongLine ? std::nullopt : std::optional<double>(std::max(memo.maxWidth, 2.0));
    auto shaped = shapeGlyphs(unicode::toUtf16(instance.text), lookup, maxWidth, justifyFraction(memo.justify),
                              memo.letterSpacing, memo.lineHeight);
    if (!shaped) {
        // One unobtainable range decides the matter even if others are loading, since waiting for
        // those could not complete the text.
        if (missing) return std::nullopt;
        return GlyphAttempt{nullptr, std::move(pending)};
    }
    // Holds a range for each glyph, index for index, so the ranges live as long as the run that
    // draws from them. They are looked up again because the lookup above remembers just the
    // latest.
    std::vector<std::shared_ptr<GlyphRange>> ranges;
    ranges.reserve(shaped->glyphs().size());
    lastStart = -1;
    for (const SdfGlyph* g : shaped->glyphs()) {
        const std::int64_t start = g->id - g->id % 256;
        if (start != lastStart) {
            lastStart = start;
            range = _glyphs->rangeOf(stack, start);
        }
        ranges.push_back(range);
    }
    return GlyphAttempt{std::make_shared<GlyphRun>(std::move(shaped), std::move(ranges), stack, memo.color,
                                                   memo.haloColor, memo.haloWidth, memo.haloBlur),
                        std::nullopt};
}

// ---------------------------------------------------------------- justification

std::string LabelTextLayout::justifyFor(std::string_view justify, std::string_view anchor) {
    // Text leans to the side its anchor is on: "top-left" gives left, while "top" and unknown
    // words give centre.
    if (justify == "center" || justify == "left" || justify == "right") return std::string(justify);
    if (justify != "auto") return "center";
    if (anchor == "left" || anchor == "top-left" || anchor == "bottom-left") return "left";
    if (anchor == "right" || anchor == "top-right" || anchor == "bottom-right") return "right";
    return "center";
}

// Realigns only texts made here whose layer says "auto"; any other shape comes back untouched.
std::shared_ptr<const TextShape> LabelTextLayout::justifiedFor(const std::shared_ptr<const TextShape>& shape,
                                                               const SymbolThemeLayer& layer,
                                                               const EvalContext& context, std::string_view anchor) {
    const auto text = std::dynamic_pointer_cast<const LaidOutText>(shape);
    if (!text || layer.textJustify.eval(context) != "auto") return shape;
    return text->justified(text, justifyFor("auto", anchor));
}

// ---------------------------------------------------------------- warming

std::size_t LabelTextLayout::prewarm(const std::vector<SymbolInstance>& symbols, std::size_t start,
                                     const std::function<bool()>& outOfTime, double zoom) {
    // Zoom is rounded to eighths, so 10.3 becomes 10.25. glyphsPending() must round the same way,
    // or it would fetch fonts for another style than the one warmed here.
    const double z = std::round(zoom * 8) / 8;
    for (std::size_t i = start; i < symbols.size(); ++i) {
        // The first symbol is done even when time is already up, so every call makes progress. The
        // returned index is where the next call resumes, and symbols.size() means finished.
        if (i != start && outOfTime()) return i;
        const SymbolInstance& s = symbols[i];
        if (s.text.empty() || !s.layer) continue;
        const SymbolThemeLayer& layer = *s.layer;
        const SymbolEvalContext ic(s, z, _featureStates);
        const EvalContext& context = *ic.context;
        const bool fitsIcon = s.icon && layer.iconTextFit.eval(context) != "none";
        // Invisible text is skipped unless an icon is fitted to it, which needs its size. The
        // negated comparisons here and for the size also catch NaN.
        if (!fitsIcon && !(layer.textOpacity.eval(context) > 0)) continue;
        const double size = layer.textSize.eval(context);
        if (!(size >= 1)) continue;
        const LaidOutTextPtr text = layoutText(s, context, std::min(size, 96.0));
        if (!s.alongLine && layer.textJustify.eval(context) == "auto") {
            std::vector<std::string> anchors;
            if (layer.textVariableAnchor) anchors = layer.textVariableAnchor->eval(context);
            if (anchors.empty()) anchors.push_back(layer.textAnchor.eval(context));
            // The result is dropped on purpose: the variant stays in the text, ready for whichever
            // anchor placement picks.
            for (const std::string& anchor : anchors) text->justified(text, justifyFor("auto", anchor));
        }
        // A curved paragraph label is drawn by its characters: lay them out
        // now rather than in the frame that first places it.
        if (s.alongLine && text->paragraph() && s.curveSafe() && s.path) {
            for (const TextCluster& cluster : text->clusters()) _glyphTexts->glyphPainters(cluster, *text, 0);
        }
    }
    return symbols.size();
}

// Gives no task when there is no glyph source or no text to shape. Otherwise it collects one table
// of 256 flags per font stack, so a range used by many symbols is requested once.
std::optional<Task<void>> LabelTextLayout::glyphsPending(const std::vector<SymbolInstance>& symbols, double zoom) {
    if (!_glyphs) return std::nullopt;
    const double z = std::round(zoom * 8) / 8;
    std::vector<std::pair<std::string, std::array<bool, 256>>> stacks;
    bool any = false;
    for (const SymbolInstance& s : symbols) {
        if (s.text.empty() || !s.layer || !s.glyphShapeable()) continue;
        const EvalContext context(z, &s.propertyMap(), s.geometryType, s.featureId);
        std::string stack;
        const std::vector<std::string> fonts = s.layer->textFont.eval(context);
        // Joined by commas, so "A" and "B" give "A,B". This must agree with memo.fontStack(),
        // under which glyphRun() looks the ranges up.
        for (std::size_t i = 0; i < fonts.size(); ++i) stack += (i > 0 ? "," : "") + fonts[i];
        auto it = std::find_if(stacks.begin(), stacks.end(), [&](const auto& e) { return e.first == stack; });
        if (it == stacks.end()) {
            stacks.emplace_back(std::move(stack), std::array<bool, 256>{});
            // Taken afresh because growing the vector may have moved its elements.
            it = stacks.end() - 1;
        }
        for (const char16_t c : unicode::toUtf16(s.text)) {
            // The high byte is the range number: U+0416 sets flag 4, which becomes the start 1024
            // that glyphRun() computes.
            it->second[c >> 8] = true;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    std::vector<GlyphRangeKey> keys;
    for (const auto& [stack, ranges] : stacks) {
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            if (ranges[r]) keys.push_back({stack, static_cast<std::int64_t>(r) * 256});
        }
    }
    return _glyphs->ensure(keys);
}

}  // namespace cartoweave
