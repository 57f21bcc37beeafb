// Fuzz entry for the style side of a read: any bytes are taken as a style
// document (rewritten for the label language and compiled into a theme whose
// layers are then evaluated), as a sprite index, as a credit fragment and as
// a reference to resolve. Nothing may crash, hang or throw.
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/style/attribution.h"
#include "cartoweave/src/style/feature_states.h"
#include "cartoweave/src/style/label_language.h"
#include "cartoweave/src/style/sprites.h"
#include "cartoweave/src/style/style_address.h"
#include "cartoweave/src/style/style_reader.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace cartoweave;

namespace {

// Evaluates filters and a choice of properties for one made-up feature and drops the results; what
// counts is that each call returns. Layers of other kinds only have their filter run.
void evaluate(const Theme& theme) {
    // Built once and reused for each input. The context below is given the address of the object
    // inside, which a static value outlives.
    static const Value props = ObjectValue::make({{"class", Value::fromString("city")},
                                                  {"name", Value::fromString("Madrid")},
                                                  {"name:es", Value::fromString("Madrid")},
                                                  {"rank", Value::fromInt(3)}});
    // Zoom 8 falls between the stops 5 and 15 of the seed's line width, so that seed interpolates
    // instead of returning an end value.
    const EvalContext feature(8, &props.asObject(), "Point", Value::fromInt(1));
    theme.backgroundColor(8);
    for (const auto& layer : theme.layers()) {
        layer->matches(feature);
        if (layer->kind() == ThemeLayerKind::Symbol) {
            // The cast does no check of its own and relies on the kind tested just before.
            const auto& s = static_cast<const SymbolThemeLayer&>(*layer);
            s.textField.eval(feature);
            s.textFont.eval(feature);
            s.iconPadding.eval(feature);
            if (s.textVariableAnchorOffset) s.textVariableAnchorOffset->eval(feature);
        } else if (layer->kind() == ThemeLayerKind::Line) {
            const auto& l = static_cast<const LineThemeLayer&>(*layer);
            l.width.eval(feature);
            l.color.eval(feature);
            if (l.dashArray) l.dashArray->eval(feature);
        }
    }
}

}  // namespace

// One seed for each way the input is used: style, sprite index, credit and reference. The line
// layer's filter asks for class "city", which the feature in evaluate() has, so it matches.
std::vector<Bytes> korvelanFuzzSeeds() {
    return {
        bytesOf(R"({"version":8,"name":"s","state":{"m":{"default":1}},"layers":[
            {"id":"bg","type":"background","paint":{"background-color":"#eee","background-opacity":0.5}},
            {"id":"l","type":"line","source":"s","source-layer":"roads","filter":["==",["get","class"],"city"],
             "paint":{"line-width":["interpolate",["linear"],["zoom"],5,1,15,["global-state","m"]],
                      "line-dasharray":{"stops":[[5,[1,1]],[10,[2,1]]]}}},
            {"id":"t","type":"symbol","layout":{"text-field":{"stops":[[3,"{ref}"],[8,"{name}"]]},
             "text-font":["Noto Sans Regular"],"icon-padding":[1,2],"text-variable-anchor-offset":["top",[0,1]],
             "text-offset":[1,2,3]}},
            {"id":"c","type":"symbol","layout":{"text-field":["coalesce",["get","name:latin"],["get","name"]]},
             "filter":["==",["resolved-locale",["collator",{}]],"de"]},
            {"id":"h","type":"hillshade","paint":{"hillshade-illumination-direction":[1,2,3,4,5]}},
            {"id":"m","type":"heatmap","paint":{"heatmap-weight":["get","rank"]}}]})"),
        bytesOf(R"({"x":{"x":0,"y":0,"width":4,"height":4,"stretchX":[[1,2]],"content":[0,0,4,4]}})"),
        bytesOf(R"(<a href="https://openfreemap.org" target="_blank">OpenFreeMap</a> &copy; <b>OSM</b>, x)"),
        bytesOf("../../sprites/s?v=1#f"),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static runs its initializer on the first input only, and from then on log lines are
    // dropped for the whole process.
    static const bool quiet = [] {
        setLogSink([](LogLevel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    // The size is passed on, so zero bytes inside the input do not cut the text short.
    const std::string text(reinterpret_cast<const char*>(data), size);

    // These calls take any text, so they come before the parse, which ends the run for input that
    // is not JSON.
    StyleAttribution::parse(text);
    style_address::resolveTemplate(text, "https://maps.example/styles/v1/light.json?key=k");
    style_address::resolve(text, "asset://assets/maps/light.json");
    FeatureStates::normalizeId(Value::fromString(text));

    // The parser calls this while it reads, so a document nested deeper than the reader's limit is
    // given up at that depth and never reaches the steps below.
    const auto depthLimit = [](int depth, Json::parse_event_t, Json&) {
        if (depth > StyleReader::maxDocumentDepth) throw std::runtime_error("too deep");
        return true;
    };
    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), depthLimit, true, false);
    } catch (...) {
        return 0;
    }
    // A SpriteException is the proper answer to a bad index. Any other exception leaves the
    // function and ends the fuzz run as a finding, as does one thrown by the steps that follow.
    try {
        SpriteAtlas::parseIndex(document);
    } catch (const SpriteException&) {}
    localizeTextField(document, "es");
    const auto localized = localizeStyle(document, "es");
    // An empty result from localizeStyle means there is no rewritten copy, and the document itself
    // is read.
    const auto theme = ThemeReader().read(localized ? *localized : document);
    evaluate(*theme);
    return 0;
}
