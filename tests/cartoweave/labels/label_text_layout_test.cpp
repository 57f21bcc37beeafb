// Label text layout: the style memo, the text cache, the glyph path and its
// paragraph stand-in while a range loads, justified variants, warming and
// glyph-range requests. Glyph ranges are rendered from Noto Sans.
#include "cartoweave/src/render/label_text_layout.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>

#include "cartoweave/src/render/curved_labels.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/support/glyph_generator.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;

const std::string kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const std::string kStack = "Noto Sans Regular";

// Plays the glyph server: each request is noted in calls and left waiting on a promise, keyed by
// font stack and range start, until load() or fail() answers it. The source's callback holds this,
// so a Ranges must outlive the requests made through its source.
struct Ranges {
    std::vector<GlyphRangeKey> calls;
    std::map<GlyphRangeKey, Promise<Bytes>> pending;
    std::shared_ptr<GlyphSource> source = std::make_shared<GlyphSource>(
        [this](const std::string& stack, std::int64_t start) {
            calls.push_back({stack, start});
            return pending[GlyphRangeKey{stack, start}].task();
        },
        "{fontstack}/{range}.pbf");

    // Answers with the code points from start to start + 255 inclusive, so 768 covers 768 to 1023.
    // Requests for a stack other than kStack stay pending.
    void load(std::int64_t start) {
        pending[GlyphRangeKey{kStack, start}].setValue(t::encodeGlyphRange(
            kStack, static_cast<std::uint32_t>(start),
            t::renderSdfGlyphs(kNotoSans, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + 255))));
    }
    // The request itself succeeds, with a one-byte body; the layout is expected to treat that as a
    // range that failed to load.
    void fail(std::int64_t start) { pending[GlyphRangeKey{kStack, start}].setValue(Bytes{0x0B}); }
};

class LabelTextLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
        // QFontInfo tells which font was really matched, where QFont would repeat the requested
        // name. With a substitute font, comparing the widths of paragraph and glyph run would mean
        // nothing.
        ASSERT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Noto Sans"))
            << "install fonts-noto-core";
    }

    // One symbol layer with the extra layout and paint members.
    static std::shared_ptr<const SymbolThemeLayer> layer(const std::string& layout = "",
                                                         const std::string& paint = "") {
        // Both arguments are JSON members without braces, spliced in after the fixed ones. A
        // member given again, such as text-font, comes later in the object and is the one the
        // tests expect to win.
        const ThemePtr theme = ThemeReader().read(Json::parse(
            R"({"version":8,"layers":[{"id":"l","type":"symbol","source":"s","source-layer":"a",
                "layout":{"text-field":"{name}","text-font":["Noto Sans Regular"])" +
            (layout.empty() ? "" : "," + layout) + R"(},"paint":{)" + paint + "}}]}"));
        return std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
    }

    static SymbolInstance instance(std::shared_ptr<const SymbolThemeLayer> l, std::string text,
                                   bool alongLine = false) {
        SymbolInstance s;
        s.layer = std::move(l);
        s.text = std::move(text);
        s.alongLine = alongLine;
        s.geometryType = "Point";
        return s;
    }

    static LaidOutTextPtr laidOut(LabelTextLayout& layout, const SymbolInstance& s, double size = 16,
                                  double zoom = 14) {
        return layout.layoutText(s, EvalContext(zoom, &s.propertyMap(), s.geometryType), size);
    }
};

TEST_F(LabelTextLayoutTest, LoadingRangeGivesAStandInThenAGlyphRun) {
    Ranges ranges;
    LabelTextLayout layout;
    layout.setGlyphs(ranges.source);
    const SymbolInstance s = instance(layer(), "Harbour Road");
    // Asking what is pending also sends the requests, so this has to come before load().
    auto wait = layout.glyphsPending({s}, 14);
    ASSERT_TRUE(wait);
    const LaidOutTextPtr standIn = laidOut(layout, s);
    ASSERT_TRUE(standIn->paragraph());
    EXPECT_EQ(standIn->pendingRanges(), (std::vector<GlyphRangeKey>{{kStack, 0}}));
    EXPECT_EQ(laidOut(layout, s), standIn);  // still loading: kept

    ranges.load(0);
    EXPECT_TRUE(wait->isReady());
    const LaidOutTextPtr glyphs = laidOut(layout, s);
    ASSERT_TRUE(glyphs->glyphRun());
    EXPECT_FALSE(glyphs->paragraph());
    EXPECT_EQ(layout.cachedTexts(), 1u);  // replaced under the same key
    EXPECT_EQ(layout.retiredTexts(), 1u);
    // Close to the paragraph's measure of the same font.
    EXPECT_NEAR(glyphs->size().width, standIn->size().width, standIn->size().width * 0.15);
    // Seven letters and four make eleven clusters; the space gets none.
    EXPECT_EQ(glyphs->clusters().size(), 11u);
    layout.runRetired();
    EXPECT_TRUE(standIn->disposed());
    EXPECT_FALSE(glyphs->disposed());
}

TEST_F(LabelTextLayoutTest, ParagraphsWhereTheGlyphPathCannotServe) {
    Ranges ranges;
    LabelTextLayout layout;
    layout.setGlyphs(ranges.source);
    const auto l = layer();
    // A range that failed to load: a paragraph for good, with nothing pending.
    const SymbolInstance greek = instance(l, "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1");
    // The letters are code points 937 to 956, which all lie in the range starting at 3 * 256 =
    // 768, so one request covers the text.
    layout.glyphsPending({greek}, 14);
    ranges.fail(768);
    const LaidOutTextPtr failed = laidOut(layout, greek);
    ASSERT_TRUE(failed->paragraph());
    // With nothing pending there is no later load to wait for, so asking again returns the same
    // paragraph.
    EXPECT_FALSE(failed->pendingRanges());
    EXPECT_EQ(laidOut(layout, greek), failed);
    // A text the glyph path refuses.
    const SymbolInstance hebrew = instance(l, "\xd7\x94\xd7\xa8\xd7\xa6\xd7\x9c 12");
    EXPECT_TRUE(laidOut(layout, hebrew)->paragraph());
    // The one request is the Greek range: the Hebrew text is refused before a range is asked for,
    // even for its digits.
    EXPECT_EQ(ranges.calls.size(), 1u);
    // No glyph source.
    LabelTextLayout plain;
    EXPECT_TRUE(laidOut(plain, instance(l, "Quay"))->paragraph());
}

TEST_F(LabelTextLayoutTest, OneLayoutServesEveryTextSizeAndNearOpacities) {
    LabelTextLayout layout;
    const auto halo =
        layer(R"("text-size":["get","size"])", R"("text-halo-color":"white","text-halo-width":["get","halo"])");
    auto at = [&](double size, double haloWidth) {
        SymbolInstance s = instance(halo, "Quay");
        s.properties = *valueFromJson(
            Json::parse(R"({"size":)" + std::to_string(size) + R"(,"halo":)" + std::to_string(haloWidth) + "}"));
        return laidOut(layout, s, size);
    };
    // Layouts are shared by halo width relative to text size: 1/12 equals 2/24, so the first two
    // are one object, while 1/24 needs its own.
    const LaidOutTextPtr small = at(12, 1);
    EXPECT_EQ(at(24, 2), small);
    EXPECT_NE(at(24, 1), small);
    ASSERT_TRUE(small->paragraph()->halo);
    // The ratio is rounded to 128ths: 128 / 12 = 10.67 becomes 11, and 11 / 4 gives a stroke of
    // 2.75.
    EXPECT_DOUBLE_EQ(small->paragraph()->halo->halo()->strokeWidth, std::round(1.0 / 12 * 128) / 4);

    const LaidOutTextPtr half = laidOut(layout, instance(layer("", R"("text-opacity":0.5)"), "Quay"));
    // Each layer() call reads a new theme, so getting the same object shows that the cache goes by
    // resolved style values and not by the layer's identity.
    EXPECT_EQ(laidOut(layout, instance(layer("", R"("text-opacity":0.51)"), "Quay")), half);
    EXPECT_NE(laidOut(layout, instance(layer("", R"("text-opacity":0.6)"), "Quay")), half);

    // The raw string needs its x delimiter because the colour's closing parenthesis and quote
    // would end a plain one.
    const SymbolInstance clear =
        instance(layer("", R"x("text-halo-color":"rgba(255,255,255,0)","text-halo-width":2)x"), "Quay");
    // A halo with zero alpha is not laid out, and the memo stores its colour and width as 0
    // although the layer asks for a width of 2.
    EXPECT_FALSE(laidOut(layout, clear)->paragraph()->halo);
    EXPECT_EQ(clear.textStyle->haloColor, 0u);
    EXPECT_EQ(clear.textStyle->haloWidth, 0);
}

TEST_F(LabelTextLayoutTest, MemoFollowsTheZoomWithoutANewLayout) {
    LabelTextLayout layout;
    // The step gives a width of 4 below zoom 16 and 10 from 16 on.
    const SymbolInstance s = instance(layer(R"("text-max-width":["step",["zoom"],4,16,10])"), "North Harbour Road");
    const LaidOutTextPtr z14 = laidOut(layout, s, 16, 14);
    const auto memo = s.textStyle;
    EXPECT_EQ(laidOut(layout, s, 16, 15), z14);
    // Zoom 15 still resolves to a width of 4, so the memo object is kept and its zoom moves on in
    // place. At 16 the width becomes 10, and both memo and layout are new.
    EXPECT_EQ(s.textStyle, memo);
    EXPECT_EQ(memo->zoom, 15);
    EXPECT_NE(laidOut(layout, s, 16, 16), z14);
    EXPECT_NE(s.textStyle, memo);
}

TEST_F(LabelTextLayoutTest, AutoJustificationFollowsTheAnchor) {
    // With auto, the anchor's horizontal side decides, or center when it has none, as for top. A
    // named side ignores the anchor, and an unknown value falls back to center.
    const struct {
        const char* justify;
        const char* anchor;
        const char* result;
    } cases[] = {
        {"auto", "bottom-right", "right"}, {"auto", "top", "center"}, {"auto", "top-left", "left"},
        {"auto", "left", "left"},          {"left", "right", "left"}, {"sideways", "left", "center"},
    };
    for (const auto& c : cases) EXPECT_EQ(LabelTextLayout::justifyFor(c.justify, c.anchor), c.result) << c.anchor;

    Ranges ranges;
    ranges.source->ensure({{kStack, 0}});
    ranges.load(0);
    for (const bool glyphPath : {false, true}) {
        LabelTextLayout layout;
        if (glyphPath) layout.setGlyphs(ranges.source);
        const auto l = layer(R"("text-justify":"auto","text-max-width":10)");
        // The newline forces a second line. Being short, it has room to move inside the wider
        // block, which is why the last cluster's centre is the one compared below.
        const SymbolInstance s = instance(l, "Wide first words\nab");
        const LaidOutTextPtr base = laidOut(layout, s);
        ASSERT_EQ(base->lineCount(), 2);
        ASSERT_EQ(base->glyphRun() != nullptr, glyphPath);
        const auto right = std::dynamic_pointer_cast<const LaidOutText>(
            LabelTextLayout::justifiedFor(base, *l, EvalContext(14), "bottom-right"));
        EXPECT_EQ(right->justify(), "right");
        EXPECT_EQ(right->displayText(), base->displayText());
        EXPECT_GT(right->clusters().back().centre, base->clusters().back().centre);
        EXPECT_EQ(base->justified(base, "right"), right);  // made once
        // Here auto resolves to center, and the base itself comes back with no variant made.
        EXPECT_EQ(LabelTextLayout::justifiedFor(base, *l, EvalContext(14), "top"), base);
        const LaidOutTextPtr one = laidOut(layout, instance(l, "ab"));
        // A single line fills its own block, so justifying it moves nothing and the same object is
        // returned.
        EXPECT_EQ(one->justified(one, "right"), one);
    }
}

TEST_F(LabelTextLayoutTest, PrewarmMakesProgressWithinItsBudget) {
    LabelTextLayout layout;
    const auto l = layer();
    std::vector<SymbolInstance> symbols;
    for (const char* name : {"A", "", "B", "C", "D"}) symbols.push_back(instance(l, name));
    int asked = 0;
    // The callback says stop the first time it is asked, yet one text is laid out. A budget
    // already spent still moves the index from 0 to 1, so repeated calls reach the end.
    EXPECT_EQ(layout.prewarm(
                  symbols, 0, [&] { return ++asked, true; }, 14),
              1u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(layout.cachedTexts(), 1u);
    // Resumes at the returned index and gives 5, the size of the list, once done. The empty text
    // is passed over without a cache entry, which leaves A, B, C and D.
    EXPECT_EQ(layout.prewarm(
                  symbols, 1, [] { return false; }, 14.06),
              5u);
    EXPECT_EQ(layout.cachedTexts(), 4u);
    // 14.06 * 8 = 112.48 rounds to 112, and 112 / 8 is 14.
    EXPECT_EQ(symbols[3].textStyle->zoom, 14);  // rounded to eighths
    // Invisible texts are skipped.
    const SymbolInstance hidden = instance(layer("", R"("text-opacity":0)"), "E");
    layout.prewarm(
        {hidden}, 0, [] { return false; }, 14);
    EXPECT_EQ(layout.cachedTexts(), 4u);
}

TEST_F(LabelTextLayoutTest, PrewarmLaysOutTheCharactersOfCurvedParagraphLabels) {
    LabelTextLayout layout;
    const auto l = layer(R"("symbol-placement":"line")");
    SymbolInstance street = instance(l, "Улица", true);
    street.geometryType = "LineString";
    street.path = std::make_shared<const SymbolPath>(std::vector<float>{0, 0, 100, 0}, std::vector<float>{0, 100});
    SymbolInstance point = instance(layer(), "Депо");
    // With no glyph source both names are paragraphs. The street follows a line, so its five
    // letters, all different, are also laid out singly; the point label stays whole.
    layout.prewarm(
        {street, point}, 0, [] { return false; }, 14);
    // One character text per letter of the street's name; none for the point.
    EXPECT_EQ(layout.glyphTexts().size(), 5u);
    // A new glyph source drops them with the texts.
    layout.setGlyphs(Ranges().source);
    layout.runRetired();
    EXPECT_EQ(layout.glyphTexts().size(), 0u);
}

TEST_F(LabelTextLayoutTest, GlyphRangesAreRequestedTogetherPerFontStack) {
    Ranges ranges;
    LabelTextLayout layout;
    layout.setGlyphs(ranges.source);
    const auto l = layer();
    const auto bold = layer(R"("text-font":["Noto Sans Bold","Arial"])");
    auto wait = layout.glyphsPending(
        {instance(l, "Quay"), instance(l, "\xce\xa9\xce\xbc"), instance(bold, "Dock"), instance(l, "\xd7\x94\xd7\xa8")},
        14);
    ASSERT_TRUE(wait);
    // Three requests for four symbols, in symbol order: the names of a stack are joined by a
    // comma, range 0 is asked for once per stack, and the Hebrew text asks for nothing.
    EXPECT_EQ(ranges.calls, (std::vector<GlyphRangeKey>{{kStack, 0}, {kStack, 768}, {"Noto Sans Bold,Arial", 0}}));
    laidOut(layout, instance(l, "Quay"));
    layout.setGlyphs(ranges.source);
    EXPECT_EQ(layout.cachedTexts(), 1u);  // the same source keeps the cache
    layout.setGlyphs(
        std::make_shared<GlyphSource>([](const std::string&, std::int64_t) -> Task<Bytes> { co_return Bytes{}; }, "x"));
    EXPECT_EQ(layout.cachedTexts(), 0u);
    // Reset drains the retired texts too, not only painting.
    EXPECT_EQ(layout.retiredTexts(), 1u);
    layout.reset();
    EXPECT_EQ(layout.retiredTexts(), 0u);
}

}  // namespace
}  // namespace cartoweave
