/*
 * Feeds small style documents to ThemeReader and checks the typed layers that come back, mostly by
 * evaluating their properties at a chosen zoom and feature. A test builds a theme with themeOf,
 * picks a layer by its document position and concrete type with layerAt, and evaluates against
 * kZoom10 or a context made from a Feature. LogCapture is set up before reading where warnings
 * matter, so a silent fallback and a reported one can be told apart. The later tests cover what
 * belongs to the theme as a whole: its id, global state, background colour and per-thread copies.
 * One test reads the application's own style from the asset folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "cartoweave/src/style/expr/filter_ids.h"
#include "cartoweave/src/style/label_language.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {

Json themeJson(const std::string& text) { return Json::parse(text); }

// A theme of the given layers (JSON list text).
ThemePtr themeOf(const std::string& layers, const std::string& extra = "") {
    // The extra text is pasted in front of the layers key, so it must be empty or hold whole
    // members ending in a comma, such as "state":{...}, or the document won't parse.
    return ThemeReader().read(themeJson(R"({"version":8,)" + extra + R"("layers":)" + layers + "}"));
}

// The index must match the layer's place among the layers that were kept, not those that were
// written. A wrong index or type throws from at() or the reference cast, so the test stops there
// instead of reading a layer as something it isn't. The reference points into the theme, which has
// to stay alive while it is used.
template <class T>
const T& layerAt(const ThemePtr& theme, std::size_t i) {
    return dynamic_cast<const T&>(*theme->layers().at(i));
}

// Owns the properties that the contexts from at() point into, so it must outlive them. Writing
// feature(...).at(3) straight inside an eval call is fine, because the temporary lives until the
// end of the full expression.
struct Feature {
    Value properties;
    EvalContext at(double zoom, std::string_view type = "Point") const {
        return EvalContext(zoom, &properties.asObject(), type);
    }
};

// The text has to be a JSON object, since at() takes the value as one. The default gives a feature
// that is present but has no properties, which is how the missing-property cases are made.
Feature feature(const std::string& properties = "{}") { return {*valueFromJson(themeJson(properties))}; }

// Carries a zoom and no feature, so it suits values that are constant or depend on zoom alone.
const EvalContext kZoom10(10);

std::string colorAt(const ColorProp& p, const EvalContext& c = kZoom10) { return colorText(p.eval(c)); }

// The key must start with "assets/", which is cut off by length and not checked:
// "assets/maps/a.json" becomes "maps/a.json" under the test asset folder. A file that can't be
// opened yields an empty string, so the failure shows up later, when the text is parsed.
std::string readAsset(const std::string& key) {
    std::ifstream in(std::string(KORVELAN_TEST_ASSET_FOLDER) + "/" + key.substr(std::string("assets/").size()));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Each layer here is as bare as its type allows, so all values checked below come from the
// reader's defaults. A changed default has to be changed here as well.
TEST(ThemeReaderTest, EveryLayerKindTakesItsDefaults) {
    LogCapture logs;
    const auto theme = themeOf(R"([
        {"id":"bg","type":"background"},
        {"id":"f","type":"fill","source":"s","source-layer":"water"},
        {"id":"x","type":"fill-extrusion","source":"s","source-layer":"building"},
        {"id":"l","type":"line","source":"s","source-layer":"roads"},
        {"id":"c","type":"circle","source":"s","source-layer":"poi"},
        {"id":"t","type":"symbol","source":"s","source-layer":"place"},
        {"id":"r","type":"raster","source":"sat"},
        {"id":"h","type":"hillshade","source":"dem"},
        {"id":"m","type":"heatmap","source":"s","source-layer":"poi"}])");
    // The streamed front() is evaluated when the check fails and not otherwise, so it isn't called
    // on an empty list.
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
    ASSERT_EQ(theme->layers().size(), 9u);
    // The document has no name and no modified date, so the id falls back to "style", takes
    // version 8 from themeOf and ends at the "#".
    EXPECT_EQ(theme->id(), "style@8#");

    const auto& bg = layerAt<BackgroundThemeLayer>(theme, 0);
    EXPECT_EQ(colorAt(bg.color), "rgba(0,0,0,1.0)");
    EXPECT_EQ(bg.opacity.eval(kZoom10), 1);
    EXPECT_FALSE(bg.pattern);
    EXPECT_FALSE(bg.source);
    // Unset here, while the fill below has an empty set. The two differ: an empty set means that
    // no property is read, and an unset one makes no such promise.
    EXPECT_FALSE(bg.usedProperties);

    const auto& fill = layerAt<FillThemeLayer>(theme, 1);
    EXPECT_EQ(fill.source, "s");
    EXPECT_EQ(fill.sourceLayer, "water");
    EXPECT_EQ(fill.minzoom, 0);
    EXPECT_EQ(fill.maxzoom, 24);
    EXPECT_EQ(colorAt(fill.color), "rgba(0,0,0,1.0)");
    EXPECT_TRUE(fill.opacity.isConstant());
    EXPECT_FALSE(fill.outlineColor);
    EXPECT_TRUE(fill.antialias);
    // These are optionals: a property the document leaves out stays unset instead of getting a
    // default value, so users of the layer must test it before evaluating.
    EXPECT_FALSE(fill.pattern || fill.translate || fill.sortKey);
    EXPECT_FALSE(fill.extrusion);
    EXPECT_EQ(fill.usedProperties, std::set<std::string>{});
    EXPECT_FALSE(fill.filterReadsZoom);
    // A layer without a filter still gets a filter id as long as it names a source layer, and it
    // matches even a context that has no feature.
    EXPECT_TRUE(fill.filterId);
    EXPECT_TRUE(fill.matches(kZoom10));
    // Plain fills and extrusions share one layer type and differ by this flag.
    EXPECT_TRUE(layerAt<FillThemeLayer>(theme, 2).extrusion);

    const auto& line = layerAt<LineThemeLayer>(theme, 3);
    EXPECT_EQ(line.width.eval(kZoom10), 1);
    EXPECT_EQ(line.gapWidth.eval(kZoom10), 0);
    EXPECT_EQ(line.cap.eval(kZoom10), "butt");
    EXPECT_EQ(line.join.eval(kZoom10), "miter");
    EXPECT_FALSE(line.dashArray || line.pattern || line.translate || line.offset || line.blur || line.miterLimit ||
                 line.sortKey);

    const auto& circle = layerAt<CircleThemeLayer>(theme, 4);
    EXPECT_EQ(circle.radius.eval(kZoom10), 5);
    EXPECT_EQ(colorAt(circle.strokeColor), "rgba(0,0,0,1.0)");
    EXPECT_EQ(circle.strokeWidth.eval(kZoom10), 0);
    EXPECT_EQ(circle.strokeOpacity.eval(kZoom10), 1);
    EXPECT_FALSE(circle.blur || circle.translate || circle.sortKey);

    const auto& sym = layerAt<SymbolThemeLayer>(theme, 5);
    EXPECT_EQ(sym.placement.eval(kZoom10), "point");
    EXPECT_EQ(sym.spacing.eval(kZoom10), 250);
    EXPECT_EQ(sym.textField.eval(kZoom10), "");
    EXPECT_EQ(sym.textSize.eval(kZoom10), 16);
    EXPECT_EQ(sym.textFont.eval(kZoom10), std::vector<std::string>{"Open Sans Regular"});
    EXPECT_EQ(sym.textMaxWidth.eval(kZoom10), 10);
    EXPECT_EQ(sym.textOffset.eval(kZoom10), (std::vector<double>{0, 0}));
    EXPECT_EQ(sym.textPadding.eval(kZoom10), 2);
    EXPECT_EQ(sym.textMaxAngle.eval(kZoom10), 45);
    EXPECT_TRUE(sym.textKeepUpright.eval(kZoom10));
    EXPECT_FALSE(sym.textAllowOverlap.eval(kZoom10));
    EXPECT_EQ(sym.textRotationAlignment.eval(kZoom10), "auto");
    EXPECT_EQ(sym.textJustify.eval(kZoom10), "center");
    EXPECT_DOUBLE_EQ(sym.textLineHeight.eval(kZoom10), 1.2);
    EXPECT_EQ(sym.iconPadding.eval(kZoom10), std::vector<double>{2});
    EXPECT_EQ(sym.iconTextFit.eval(kZoom10), "none");
    EXPECT_EQ(sym.iconTextFitPadding.eval(kZoom10), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(sym.symbolZOrder.eval(kZoom10), "auto");
    EXPECT_EQ(colorAt(sym.textHaloColor), "rgba(0,0,0,0.0)");
    EXPECT_EQ(sym.textTranslateAnchor.eval(kZoom10), "map");
    EXPECT_EQ(sym.iconOpacity.eval(kZoom10), 1);
    EXPECT_FALSE(sym.textVariableAnchor || sym.iconImage || sym.textVariableAnchorOffset || sym.textOverlap ||
                 sym.iconOverlap);

    const auto& raster = layerAt<RasterThemeLayer>(theme, 6);
    EXPECT_EQ(raster.brightnessMax.eval(kZoom10), 1);
    EXPECT_EQ(raster.contrast.eval(kZoom10), 0);
    EXPECT_FALSE(raster.resampling);
    // A raster names a source but no source layer, and its property set is empty rather than
    // unset.
    EXPECT_FALSE(raster.sourceLayer);
    EXPECT_EQ(raster.usedProperties, std::set<std::string>{});

    const auto& hill = layerAt<HillshadeThemeLayer>(theme, 7);
    EXPECT_EQ(hill.method.eval(kZoom10), "standard");
    // The light settings of a hillshade are lists. With nothing given they hold one light, so
    // index 0 can be read in the checks that follow.
    ASSERT_EQ(hill.illuminationDirections.size(), 1u);
    EXPECT_EQ(hill.illuminationDirections[0].eval(kZoom10), 335);
    EXPECT_EQ(hill.illuminationAltitudes[0].eval(kZoom10), 45);
    EXPECT_EQ(hill.exaggeration.eval(kZoom10), 0.5);
    EXPECT_EQ(colorAt(hill.shadowColors[0]), "rgba(0,0,0,1.0)");
    EXPECT_EQ(colorAt(hill.highlightColors[0]), "rgba(255,255,255,1.0)");
    EXPECT_EQ(hill.resampling.eval(kZoom10), "linear");

    const auto& heat = layerAt<HeatmapThemeLayer>(theme, 8);
    EXPECT_EQ(heat.radius.eval(kZoom10), 30);
    EXPECT_EQ(heat.weight.eval(kZoom10), 1);
    EXPECT_FALSE(heat.weightReadsZoom);
    EXPECT_FALSE(heat.radiusReadsZoom);
    // The heatmap colour depends on density, not on a feature, so a context is copied from kZoom10
    // and its density set by hand. The default ramp runs from fully transparent at 0 to opaque red
    // at 1.
    FeatureEvalContext density(kZoom10);
    density.heatmapDensity = 1;
    EXPECT_EQ(colorAt(heat.color, density), "rgba(255,0,0,1.0)");
    density.heatmapDensity = 0;
    EXPECT_EQ(heat.color.eval(density).a, 0);
}

// Some entries sit in the wrong section on purpose, such as text-color in layout or text-size in
// paint. They carry values different from the correctly placed ones, so reading the wrong section
// would change a result below.
TEST(ThemeReaderTest, ReadsEachPropertyFromLayoutOrPaint) {
    LogCapture logs;
    const auto theme = themeOf(R"([
        {"id":"bg","type":"background","paint":{"background-color":"#ff0000","background-opacity":0.5,
            "background-pattern":"dots"}},
        {"id":"f","type":"fill","minzoom":"3","maxzoom":12,"layout":{"fill-sort-key":4},
         "paint":{"fill-color":"#00ff00","fill-outline-color":"blue","fill-antialias":false,"fill-pattern":"hatch",
            "fill-translate":[1,2]}},
        {"id":"x","type":"fill-extrusion","paint":{"fill-extrusion-color":"white","fill-extrusion-opacity":0.3,
            "fill-outline-color":"red","fill-antialias":"no","fill-extrusion-translate":[3,4]},
         "layout":{"fill-sort-key":2}},
        {"id":"l","type":"line","layout":{"line-cap":"round","line-join":"bevel","line-miter-limit":3,
            "line-sort-key":{"stops":[[5,1],[10,2]]}},
         "paint":{"line-width":["interpolate",["linear"],["zoom"],5,1,15,11],"line-dasharray":[2,1],
            "line-offset":1.5,"line-blur":0.5,"line-gap-width":2,"line-cap":"square"}},
        {"id":"c","type":"circle","layout":{"circle-sort-key":["get","rank"]},
         "paint":{"circle-radius":["get","size"],"circle-stroke-width":2,"circle-translate":[1,1],"circle-blur":1}},
        {"id":"t","type":"symbol","layout":{"symbol-placement":"line","text-size":12,"text-font":["A","B"],
            "text-transform":"uppercase","text-anchor":"top","text-variable-anchor":["top","bottom"],
            "text-offset":[0,1.5],"text-allow-overlap":true,"icon-image":"marker","icon-offset":[1,2],
            "icon-text-fit":"both","icon-text-fit-padding":[1,2,3,4],"text-overlap":"always",
            "text-variable-anchor-offset":["top",[0,1],"left",["2",true]],"symbol-z-order":"source",
            "text-color":"red"},
         "paint":{"text-color":"#0000ff","text-halo-width":1.5,"text-translate":[5,6],
            "icon-translate-anchor":"viewport","text-size":30}},
        {"id":"r","type":"raster","paint":{"raster-opacity":0.8,"raster-resampling":"nearest",
            "resampling":"linear"}},
        {"id":"r2","type":"raster","paint":{"raster-resampling":"nearest"}},
        {"id":"h","type":"hillshade","paint":{"hillshade-illumination-direction":[300,310],
            "hillshade-shadow-color":["#111111","#222222"],"hillshade-method":"igor",
            "hillshade-illumination-anchor":"map","hillshade-highlight-color":["get","c"]}},
        {"id":"m","type":"heatmap","paint":{"heatmap-weight":["get","w"],
            "heatmap-radius":["interpolate",["linear"],["zoom"],0,2,10,20],"heatmap-color":"blue"}}])");
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
    const Feature none = feature();

    const auto& bg = layerAt<BackgroundThemeLayer>(theme, 0);
    EXPECT_EQ(colorAt(bg.color), "rgba(255,0,0,1.0)");
    EXPECT_EQ(bg.pattern->eval(kZoom10), "dots");

    const auto& fill = layerAt<FillThemeLayer>(theme, 1);
    // The document gives this zoom as the string "3", which is read as a number.
    EXPECT_EQ(fill.minzoom, 3);
    EXPECT_EQ(fill.maxzoom, 12);
    EXPECT_EQ(colorAt(*fill.outlineColor), "rgba(0,0,255,1.0)");
    EXPECT_FALSE(fill.antialias);
    EXPECT_EQ(fill.pattern->eval(kZoom10), "hatch");
    EXPECT_EQ(fill.translate->eval(kZoom10), (std::vector<double>{1, 2}));
    EXPECT_EQ(fill.sortKey->eval(kZoom10), 4);

    const auto& extrusion = layerAt<FillThemeLayer>(theme, 2);
    EXPECT_EQ(colorAt(extrusion.color), "rgba(255,255,255,1.0)");
    EXPECT_DOUBLE_EQ(extrusion.opacity.eval(kZoom10), 0.3);
    EXPECT_FALSE(extrusion.outlineColor);  // never for extrusions
    EXPECT_FALSE(extrusion.sortKey);
    EXPECT_TRUE(extrusion.antialias);  // only the literal false turns it off
    EXPECT_EQ(extrusion.translate->eval(kZoom10), (std::vector<double>{3, 4}));

    const auto& line = layerAt<LineThemeLayer>(theme, 3);
    EXPECT_EQ(line.cap.eval(kZoom10), "round");  // from layout; the paint entry is ignored
    EXPECT_EQ(line.join.eval(kZoom10), "bevel");
    EXPECT_EQ(line.miterLimit->eval(kZoom10), 3);
    // Zoom 10 is halfway between the stops 5 and 15, so the width is 1 + 0.5 * (11 - 1) = 6.
    EXPECT_EQ(line.width.eval(kZoom10), 6);
    EXPECT_TRUE(line.width.zoomOnly());
    EXPECT_EQ(line.dashArray->eval(kZoom10), (std::vector<double>{2, 1}));
    EXPECT_EQ(line.offset->eval(kZoom10), 1.5);
    EXPECT_EQ(line.gapWidth.eval(kZoom10), 2);
    // Sort keys step: no blending between the stops.
    EXPECT_EQ(line.sortKey->eval(EvalContext(9.9)), 1);
    // A stop already applies at its own zoom: 9.9 still gives the value of stop 5, while exactly
    // 10 gives that of stop 10.
    EXPECT_EQ(line.sortKey->eval(EvalContext(10)), 2);

    const auto& circle = layerAt<CircleThemeLayer>(theme, 4);
    EXPECT_EQ(circle.radius.eval(feature(R"({"size":7})").at(3)), 7);
    // "big" is not a number, so this feature gets the default radius 5 instead of an error.
    EXPECT_EQ(circle.radius.eval(feature(R"({"size":"big"})").at(3)), 5);
    EXPECT_FALSE(circle.radius.zoomOnly());
    EXPECT_EQ(circle.sortKey->eval(feature(R"({"rank":3})").at(3)), 3);
    // The set is gathered across both sections: "rank" comes from the sort key in layout and
    // "size" from the radius in paint.
    EXPECT_EQ(circle.usedProperties, (std::set<std::string>{"rank", "size"}));

    const auto& sym = layerAt<SymbolThemeLayer>(theme, 5);
    EXPECT_EQ(sym.placement.eval(kZoom10), "line");
    // Layout says 12 and paint says 30; text-size is a layout property, so 12 wins.
    EXPECT_EQ(sym.textSize.eval(kZoom10), 12);
    EXPECT_EQ(sym.textFont.eval(kZoom10), (std::vector<std::string>{"A", "B"}));
    // A literal font list is known without a feature. The token test has the opposite case, a font
    // read from a property, which has no constant value.
    EXPECT_TRUE(sym.textFont.constantValue());
    EXPECT_EQ(sym.textTransform.eval(kZoom10), "uppercase");
    EXPECT_EQ(sym.textAnchor.eval(kZoom10), "top");
    EXPECT_EQ(sym.textVariableAnchor->eval(kZoom10), (std::vector<std::string>{"top", "bottom"}));
    EXPECT_EQ(sym.textOffset.eval(kZoom10), (std::vector<double>{0, 1.5}));
    EXPECT_TRUE(sym.textAllowOverlap.eval(kZoom10));
    EXPECT_EQ(sym.iconImage->eval(kZoom10), "marker");
    EXPECT_EQ(sym.iconOffset.eval(kZoom10), (std::vector<double>{1, 2}));
    EXPECT_EQ(sym.iconTextFit.eval(kZoom10), "both");
    EXPECT_EQ(sym.iconTextFitPadding.eval(kZoom10), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(sym.textOverlap->eval(kZoom10), "always");
    EXPECT_FALSE(sym.iconOverlap);
    EXPECT_EQ(sym.symbolZOrder.eval(kZoom10), "source");
    EXPECT_EQ(colorAt(sym.textColor), "rgba(0,0,255,1.0)");  // from paint only
    EXPECT_EQ(sym.textHaloWidth.eval(kZoom10), 1.5);
    EXPECT_EQ(sym.textTranslate.eval(kZoom10), (std::vector<double>{5, 6}));
    EXPECT_EQ(sym.iconTranslateAnchor.eval(kZoom10), "viewport");
    ASSERT_TRUE(sym.textVariableAnchorOffset && sym.textVariableAnchorOffset->constantValue());
    // The source is a flat list that alternates anchor and offset pair. Pair entries are converted
    // to numbers, so ["2",true] after "left" becomes 2 and 1.
    EXPECT_EQ(*sym.textVariableAnchorOffset->eval(kZoom10), (AnchorOffsets{{"top", 0, 1}, {"left", 2, 1}}));

    // This layer sets both names, and plain "resampling" wins over "raster-resampling". The next
    // layer sets just the prefixed name, which is then used.
    EXPECT_EQ(layerAt<RasterThemeLayer>(theme, 6).resampling->eval(kZoom10), "linear");
    EXPECT_DOUBLE_EQ(layerAt<RasterThemeLayer>(theme, 6).opacity.eval(kZoom10), 0.8);
    EXPECT_EQ(layerAt<RasterThemeLayer>(theme, 7).resampling->eval(kZoom10), "nearest");

    const auto& hill = layerAt<HillshadeThemeLayer>(theme, 8);
    ASSERT_EQ(hill.illuminationDirections.size(), 2u);
    EXPECT_EQ(hill.illuminationDirections[1].eval(kZoom10), 310);
    // Two directions were given but no altitude, so this list keeps its single default. The light
    // lists can differ in length, and code that walks them together must allow for that.
    ASSERT_EQ(hill.illuminationAltitudes.size(), 1u);
    ASSERT_EQ(hill.shadowColors.size(), 2u);
    // Hex 22 is 2 * 16 + 2 = 34 in each channel.
    EXPECT_EQ(colorAt(hill.shadowColors[1]), "rgba(34,34,34,1.0)");
    // ["get","c"] is an array too, but it is taken as one expression and not as a list of two
    // colours.
    ASSERT_EQ(hill.highlightColors.size(), 1u);
    EXPECT_EQ(colorAt(hill.highlightColors[0], feature(R"({"c":"red"})").at(3)), "rgba(255,0,0,1.0)");
    EXPECT_EQ(hill.method.eval(kZoom10), "igor");

    const auto& heat = layerAt<HeatmapThemeLayer>(theme, 9);
    EXPECT_FALSE(heat.weightReadsZoom);
    EXPECT_TRUE(heat.radiusReadsZoom);
    EXPECT_EQ(heat.weight.eval(feature(R"({"w":4})").at(3)), 4);
    // Zoom 5 is halfway from 0 to 10, so the radius is 2 + 0.5 * (20 - 2) = 11.
    EXPECT_EQ(heat.radius.eval(EvalContext(5)), 11);
    // A plain colour is accepted in place of a density ramp and holds without any density set.
    EXPECT_EQ(colorAt(heat.color), "rgba(0,0,255,1.0)");
    (void)none;
}

// One unusable layer must not cost the others. The cases split into layers dropped silently,
// layers dropped with a message, and layers kept with a message about a single property.
TEST(ThemeReaderTest, ReportsAndSkipsWhatItCannotUse) {
    LogCapture logs;
    const auto theme = themeOf(R"([
        {"id":"hidden","type":"fill","layout":{"visibility":"none"}},
        {"id":"shown","type":"fill","layout":{"visibility":["literal","none"]}},
        {"id":"sky","type":"sky"},
        {"id":"odd","type":"glow"},
        {"id":7,"type":"fill"},
        {"id":"typed","type":["fill"]},
        "not a layer",
        {"id":"t","type":"symbol","layout":{"text-offset":[1,2,3],"text-writing-mode":["vertical"],
            "icon-text-fit-padding":[1,2]}},
        {"id":"h","type":"hillshade","paint":{"hillshade-illumination-direction":[1,2,3,4,5]}},
        {"id":"bad-fn","type":"line","paint":{"line-width":{"property":5,"stops":[[1,2]]}}},
        {"type":"line"}])");
    std::vector<std::string> ids;
    for (const auto& l : theme->layers()) ids.push_back(l->id);
    // "hidden" goes without a message because its visibility is the plain string "none"; the same
    // word inside an expression doesn't hide "shown". The entry that isn't an object is dropped
    // silently as well, and a layer without an id is kept under an empty one.
    EXPECT_EQ(ids, (std::vector<std::string>{"shown", "t", "h", ""}));
    // Messages come in document order, and within layer "t" in the order listed. Just the
    // beginnings are compared, so the reason that follows "skipping layer" is free to change.
    const std::vector<std::string> expected{
        "layer \"sky\": type \"sky\" not supported, skipped",
        "layer \"odd\": unknown type \"glow\", skipped",
        "skipping layer \"7\": ",
        "skipping layer \"typed\": ",
        "layer \"t\": [1,2,3] is not a list of 2 numbers",
        "layer \"t\": [1,2] is not a list of 4 numbers",
        "layer \"t\": text-writing-mode not supported, text is laid out horizontally",
        "layer \"h\": 5 light sources, only the first 4 are drawn",
        "skipping layer \"bad-fn\": ",
    };
    // Must be an ASSERT: the loop below indexes the captured lines by the expected count.
    ASSERT_EQ(logs.lines().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(logs.lines()[i].starts_with(expected[i])) << logs.lines()[i];
    const auto& sym = layerAt<SymbolThemeLayer>(theme, 1);
    // A list of the wrong length falls back to that property's default and the layer survives,
    // unlike the broken function in "bad-fn", which costs the whole layer.
    EXPECT_EQ(sym.textOffset.eval(kZoom10), (std::vector<double>{0, 0}));
    EXPECT_EQ(sym.iconTextFitPadding.eval(kZoom10), (std::vector<double>{0, 0, 0, 0}));
    // The message speaks of drawing four lights, but the theme keeps all five, so the limit is not
    // applied to this list.
    EXPECT_EQ(layerAt<HillshadeThemeLayer>(theme, 2).illuminationDirections.size(), 5u);
}

// A "{name}" token inside a string stands for a feature property, so such a string stops being
// constant and its tokens count as used properties.
TEST(ThemeReaderTest, TokenStringsReadFeatureProperties) {
    LogCapture logs;
    const auto theme = themeOf(R"([
        {"id":"one","type":"symbol","layout":{"text-field":"{name}"}},
        {"id":"two","type":"symbol","layout":{"text-field":"{ref} {name}km","icon-image":"shield-{class}"}},
        {"id":"plain","type":"symbol","layout":{"text-field":"Madrid","icon-image":"{}"}},
        {"id":"fn","type":"symbol","layout":{"icon-image":{"stops":[[5,"dot"],[10,"{class}-icon"]]},
            "text-field":{"stops":[[5,"a"],[10,"b"]]}}},
        {"id":"expr","type":"symbol","layout":{"text-field":["get","name"],"text-font":["get","font"],
            "icon-padding":["get","pad"]}},
        {"id":"pad","type":"symbol","layout":{"icon-padding":4}}])");
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
    const Feature f = feature(R"({"name":"Toledo","ref":7,"class":"motorway","font":["X"],"pad":3})");
    const Feature empty = feature();

    const auto& one = layerAt<SymbolThemeLayer>(theme, 0);
    EXPECT_EQ(one.textField.eval(f.at(3)), "Toledo");
    // A missing property becomes empty text, not the literal token.
    EXPECT_EQ(one.textField.eval(empty.at(3)), "");
    EXPECT_FALSE(one.textField.zoomOnly());
    EXPECT_EQ(one.usedProperties, std::set<std::string>{"name"});

    const auto& two = layerAt<SymbolThemeLayer>(theme, 1);
    // The number 7 is turned into text. With no properties at all, as in the next check, both
    // tokens vanish and the fixed parts " " and "km" remain.
    EXPECT_EQ(two.textField.eval(f.at(3)), "7 Toledokm");
    EXPECT_EQ(two.textField.eval(empty.at(3)), " km");
    EXPECT_EQ(two.iconImage->eval(f.at(3)), "shield-motorway");
    EXPECT_EQ(two.usedProperties, (std::set<std::string>{"class", "name", "ref"}));

    const auto& plain = layerAt<SymbolThemeLayer>(theme, 2);
    EXPECT_TRUE(plain.textField.isConstant());
    EXPECT_EQ(plain.textField.eval(f.at(3)), "Madrid");
    // Braces with no name between them are not a token and stay in the text.
    EXPECT_EQ(plain.iconImage->eval(f.at(3)), "{}");

    const auto& fn = layerAt<SymbolThemeLayer>(theme, 3);
    EXPECT_EQ(fn.iconImage->eval(f.at(6)), "dot");
    // Tokens are also filled in within the outputs of a zoom function: zoom 12 picks the stop at
    // 10, then "{class}" becomes "motorway".
    EXPECT_EQ(fn.iconImage->eval(f.at(12)), "motorway-icon");
    // One stop with a token is enough to make the property depend on the feature. The text field
    // beside it has plain stops and stays zoom-only.
    EXPECT_FALSE(fn.iconImage->zoomOnly());
    EXPECT_EQ(fn.textField.eval(f.at(12)), "b");
    EXPECT_TRUE(fn.textField.zoomOnly());

    const auto& expr = layerAt<SymbolThemeLayer>(theme, 4);
    EXPECT_EQ(expr.textField.eval(f.at(3)), "Toledo");
    EXPECT_FALSE(expr.textFont.constantValue());
    EXPECT_EQ(expr.textFont.eval(f.at(3)), std::vector<std::string>{"X"});
    EXPECT_EQ(expr.textFont.eval(empty.at(3)), std::vector<std::string>{"Open Sans Regular"});
    // A bare number is accepted where a list is expected and becomes a list of one, whether it
    // comes from a property or, as in the last check, from the document.
    EXPECT_EQ(expr.iconPadding.eval(f.at(3)), std::vector<double>{3});
    EXPECT_EQ(expr.iconPadding.eval(empty.at(3)), std::vector<double>{2});
    EXPECT_EQ(layerAt<SymbolThemeLayer>(theme, 5).iconPadding.eval(kZoom10), std::vector<double>{4});
}

TEST(ThemeReaderTest, RecordsWhatFiltersAndExpressionsRead) {
    const auto theme = themeOf(R"([
        {"id":"a","type":"fill","source":"s","source-layer":"water","filter":["==",["get","class"],"lake"]},
        {"id":"b","type":"fill","source":"s","source-layer":"water",
         "filter":["all",["==",["get","class"],"lake"],[">=",["zoom"],5]]},
        {"id":"c","type":"fill","source":"s","filter":["==",["get","class"],"lake"]},
        {"id":"d","type":"line","source":"s","source-layer":"roads",
         "paint":{"line-color":["case",["boolean",["feature-state","hover"],false],"red","blue"],
                  "line-width":["get","w"],"line-opacity":["length",["properties"]]}},
        {"id":"e","type":"fill","source":"s","source-layer":"water",
         "filter":["within",{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}]},
        {"id":"f","type":"fill","source":"s","source-layer":"water","filter":["==","class","lake"]}])");
    const auto& a = *theme->layers()[0];
    ASSERT_TRUE(a.filterId);
    // The id leads back to the filter's JSON text, written without spaces.
    EXPECT_EQ(FilterIds::source(*a.filterId), R"(["==",["get","class"],"lake"])");
    EXPECT_FALSE(a.filterReadsZoom);
    EXPECT_TRUE(a.matches(feature(R"({"class":"lake"})").at(3, "Polygon")));
    EXPECT_FALSE(a.matches(feature(R"({"class":"sea"})").at(3, "Polygon")));
    EXPECT_EQ(a.usedProperties, std::set<std::string>{"class"});

    const auto& b = *theme->layers()[1];
    // No id once the filter reads the zoom: the same feature fails at 4 and passes at 5, so the
    // filter text and the feature alone don't settle the answer.
    EXPECT_FALSE(b.filterId);
    EXPECT_TRUE(b.filterReadsZoom);
    EXPECT_FALSE(b.matches(feature(R"({"class":"lake"})").at(4)));
    EXPECT_TRUE(b.matches(feature(R"({"class":"lake"})").at(5)));

    EXPECT_FALSE(theme->layers()[2]->filterId);  // no source layer

    const auto& d = *theme->layers()[3];
    // The feature-state read sits deep inside a case expression in paint, and still has to mark
    // the layer as a whole.
    EXPECT_TRUE(d.readsFeatureState);
    EXPECT_FALSE(d.usedProperties);  // "properties" reads them all

    const auto& e = *theme->layers()[4];
    // "within" tests the feature's shape, not its properties. Such a layer is flagged and gets no
    // filter id, though it does name a source layer.
    EXPECT_TRUE(e.usesGeometry);
    EXPECT_FALSE(e.filterId);

    const auto& f = *theme->layers()[5];
    ASSERT_TRUE(f.filterId);
    // The older filter form takes "class" as a property name without a "get", and it earns an id
    // as well.
    EXPECT_TRUE(f.matches(feature(R"({"class":"lake"})").at(3)));
}

TEST(ThemeReaderTest, GlobalStateMakesAFamily) {
    const std::string layers = R"([{"id":"a","type":"line","paint":{"line-width":["global-state","w"]}}])";
    const auto theme = themeOf(layers, R"("state":{"w":{"default":3},"mode":{"default":{"b":1,"a":[{"y":1,"x":2}]}},
        "bare":{},"skip":5},)");
    ASSERT_TRUE(theme->globalStates());
    EXPECT_EQ(theme->globalStates()->id(), theme->id());
    EXPECT_EQ(layerAt<LineThemeLayer>(theme, 0).width.eval(kZoom10), 3);
    // Asking for the default values returns the very same theme object, not an equal one built
    // anew.
    EXPECT_EQ(theme->globalStates()->themeFor(theme->globalStates()->values()), theme);
    // Object keys are sorted at each depth, so {"y":1,"x":2} inside the array is written x first.
    // "bare" has no default and "skip" is not an object, so neither becomes a state.
    EXPECT_EQ(GlobalStates::canonicalKey(theme->globalStates()->values()),
              R"({"mode":{"a":[{"x":2,"y":1}],"b":1},"w":3})");
    // The same values written in another key order must give the same key, or one state could be
    // treated as two.
    EXPECT_EQ(GlobalStates::canonicalKey(themeJson(R"({"w":3,"mode":{"a":[{"x":2,"y":1}],"b":1}})")),
              GlobalStates::canonicalKey(theme->globalStates()->values()));
    EXPECT_FALSE(themeOf(layers)->globalStates() == nullptr);  // reads global state even without defaults
    // Declared defaults alone are not enough: no layer reads the state here, so there is no
    // family.
    EXPECT_FALSE(themeOf(R"([{"id":"a","type":"line"}])", R"("state":{"w":{"default":3}},)")->globalStates());
}

TEST(ThemeReaderTest, BackgroundColourOfAZoom) {
    // The j delimiter is needed because "rgba(0,0,255,0.8)" contains a closing bracket followed by
    // a quote, which would end a plain raw string early.
    const auto theme = themeOf(R"j([
        {"id":"a","type":"background","maxzoom":10,"paint":{"background-color":"red"}},
        {"id":"b","type":"background","minzoom":10,"maxzoom":12,
         "paint":{"background-color":"rgba(0,0,255,0.8)","background-opacity":0.5}},
        {"id":"c","type":"background","minzoom":12,"maxzoom":14,"paint":{"background-pattern":"p"}},
        {"id":"d","type":"background","minzoom":12,"paint":{"background-color":"green","background-opacity":1.7}},
        {"id":"e","type":"background","minzoom":14,"paint":{"background-opacity":-1}}])j");
    EXPECT_EQ(colorText(*theme->backgroundColor(9.5)), "rgba(255,0,0,1.0)");
    const Color b = *theme->backgroundColor(10);
    // minzoom is inclusive and maxzoom exclusive, so at 10 layer "a" has ended and "b" applies.
    // The colour's alpha is multiplied by the opacity: 0.8 * 0.5 = 0.4.
    EXPECT_DOUBLE_EQ(b.a, 0.4);
    EXPECT_FALSE(theme->backgroundColor(13));  // the pattern layer hides the later one
    // At 14 the pattern layer has ended, and "d" comes before "e", so "d" decides. Its opacity 1.7
    // is held to 1.
    EXPECT_EQ(colorText(*theme->backgroundColor(14)), "rgba(0,128,0,1.0)");
    EXPECT_FALSE(themeOf(R"([{"id":"a","type":"background","maxzoom":10}])")->backgroundColor(10));
    // An opacity of -1 is held to 0. The result is still a colour, a fully transparent one, unlike
    // the empty result when no layer covers the zoom.
    EXPECT_EQ(themeOf(R"([{"id":"e","type":"background","paint":{"background-opacity":-1}}])")->backgroundColor(3)->a,
              0);
}

TEST(ThemeReaderTest, IdOfADocument) {
    EXPECT_EQ(ThemeReader::idOf(themeJson(R"({"name":"Light","version":8,"modified":"2024-01-01"})")),
              "Light@8#2024-01-01");
    // Each part has its own fallback: name "style", version 0, and nothing after the "#".
    EXPECT_EQ(ThemeReader::idOf(themeJson("{}")), "style@0#");
    // Layers that are not a list give an empty theme instead of an error.
    EXPECT_EQ(ThemeReader().read(themeJson(R"({"layers":5})"), "x|language=es")->layers().size(), 0u);
}

TEST(ThemeReaderTest, ReadsTheApplicationStyleWithoutAWarning) {
    const Json document = themeJson(readAsset("assets/maps/korvelan_light.json"));
    // Capture starts before localizing, so a warning from that step would fail the test too.
    LogCapture logs;
    const auto localized = localizeStyle(document, "es");
    ASSERT_TRUE(localized);  // its labels show names
    // The language is added to the id because the same document yields different labels per
    // language, and the themes must not share an id.
    const auto theme = ThemeReader().read(*localized, ThemeReader::idOf(*localized) + "|language=es");
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
    // Equal counts mean that no layer of the style was skipped or hidden.
    EXPECT_EQ(theme->layers().size(), (*localized)["layers"].size());
    EXPECT_EQ(theme->id(), "Korvelan Light@8#|language=es");
    EXPECT_TRUE(theme->backgroundColor(10));

    // Without this flag the label checks would quietly be passed over if the style had no layer
    // with that id.
    bool sawCity = false;
    for (const auto& layer : theme->layers()) {
        // Layers without a source, such as a background, pass through value_or; a layer that names
        // a source must name this one.
        EXPECT_EQ(layer->source.value_or("openmaptiles"), "openmaptiles");
        if (layer->id != "place-city") continue;
        sawCity = true;
        const auto& city = dynamic_cast<const SymbolThemeLayer&>(*layer);
        // The two names differ on purpose, so the label shows which was used. The next feature has
        // no Spanish name and falls back to "name".
        const Feature madrid = feature(R"j({"class":"city","name":"Madrid","name:es":"Madrid (es)"})j");
        EXPECT_TRUE(city.matches(madrid.at(6)));
        EXPECT_EQ(city.textField.eval(madrid.at(6)), "Madrid (es)");
        EXPECT_EQ(city.textField.eval(feature(R"({"class":"city","name":"Lisboa"})").at(6)), "Lisboa");
        EXPECT_EQ(city.textFont.eval(madrid.at(6)), std::vector<std::string>{"Noto Sans Bold"});
    }
    EXPECT_TRUE(sawCity);
}

TEST(ThemeReaderTest, ACopyForAnotherThreadSharesNoMemoAndNoCache) {
    // The layer is picked to hold both kinds of mutable state: a "within" filter, whose node keeps
    // a geometry cache, and a zoom interpolation, whose last result may be remembered.
    const auto theme = themeOf(R"([
        {"id":"l","type":"line","source":"s","source-layer":"roads",
         "filter":["within",{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]]]}],
         "paint":{"line-width":["interpolate",["linear"],["zoom"],5,1,15,11]}}])",
                               R"("state":{"mode":{"default":"day"}},)");
    const ThemePtr copy = theme->copyForThread();
    ASSERT_EQ(copy->layers().size(), 1u);
    EXPECT_EQ(copy->id(), theme->id());
    EXPECT_EQ(copy->globalStates(), theme->globalStates());
    const auto& original = layerAt<LineThemeLayer>(theme, 0);
    const auto& copied = layerAt<LineThemeLayer>(copy, 0);
    EXPECT_NE(&original, &copied);
    // Guards the check below: if the filter node held no cache, having separate nodes would prove
    // nothing.
    ASSERT_TRUE(original.filter.node()->holdsCache());
    EXPECT_NE(copied.filter.node(), original.filter.node());  // its own geometry cache
    EXPECT_TRUE(copied.width.zoomOnly());

    // Each thread evaluates its own theme at alternating zooms: a memo shared
    // between them would hand one thread the other's value.
    constexpr int kRounds = 20000;
    // Both threads add to this counter, so it must be atomic. Counting misses also avoids an
    // assertion in each of the many rounds.
    std::atomic<int> wrong{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            const bool high = i % 2 == 0;
            if (copied.width.eval(EvalContext(high ? 15 : 5)) != (high ? 11 : 1)) ++wrong;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The parity is the reverse of the other thread's, so in any given round the two ask for
        // opposite zooms: 15 gives width 11 and 5 gives width 1.
        const bool high = i % 2 == 1;
        if (original.width.eval(EvalContext(high ? 15 : 5)) != (high ? 11 : 1)) ++wrong;
    }
    // Must come before the counter is read and before the locals captured by reference go out of
    // scope.
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    // The copy was last asked for zoom 5, since its final round is odd. A new zoom must be worked
    // out afresh, here halfway between the stops, and not answered with the remembered 1.
    EXPECT_DOUBLE_EQ(copied.width.eval(EvalContext(10)), 6);
}
