#pragma once
// The compiled layers of one style document: an ordered list of theme layers,
// each with its zoom range, compiled filter, what its expressions read, and
// its paint and layout properties in typed holders. Built once by the theme
// reader and then only read; the holders' per-zoom memo is the one thing that
// changes, so one theme is evaluated by one thread at a time. Another thread
// evaluates a copy of its own (copyForThread).
#include "cartoweave/src/style/expr/compiled_expression.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"
#include "cartoweave/src/style/typed_properties.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cartoweave {

enum class ThemeLayerKind { Background, Fill, Line, Circle, Symbol, Raster, Hillshade, Heatmap };

class ThemeLayer {
public:
    virtual ~ThemeLayer() = default;
    virtual ThemeLayerKind kind() const = 0;
    // The same layer with memos and expression caches of its own.
    virtual std::shared_ptr<ThemeLayer> copyForThread() const = 0;

    // The truthiness of the filter's value in the context.
    bool matches(const EvalContext& context) const { return toBoolean(filter(context)); }

    std::string id;
    std::optional<std::string> source;
    std::optional<std::string> sourceLayer;
    double minzoom = 0;
    double maxzoom = 24;
    CompiledExpression filter = CompiledExpression::constant(Value::fromBool(true));
    // The feature properties the layer reads; absent means any of them.
    std::optional<std::set<std::string>> usedProperties;
    bool filterReadsZoom = true;
    bool readsFeatureState = false;
    // Set only for a filter of the feature alone on a layer with a source
    // layer: workers then evaluate it once per tile.
    std::optional<int> filterId;
    bool usesGeometry = false;

protected:
    ThemeLayer() = default;
    ThemeLayer(const ThemeLayer&) = default;
    ThemeLayer& operator=(const ThemeLayer&) = default;

    // The holders clone their expressions when copied; the filter is a bare
    // expression and is cloned here.
    template <class Layer>
    static std::shared_ptr<ThemeLayer> copied(const Layer& layer) {
        auto copy = std::make_shared<Layer>(layer);
        copy->filter = layer.filter.clone();
        return copy;
    }
};

class BackgroundThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Background; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    ColorProp color = ColorProp::constant(Color::black());
    DoubleProp opacity = DoubleProp::constant(1);
    std::optional<StringProp> pattern;
};

// Also the form of "fill-extrusion" layers (with `extrusion` set).
class FillThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Fill; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    ColorProp color = ColorProp::constant(Color::black());
    DoubleProp opacity = DoubleProp::constant(1);
    std::optional<ColorProp> outlineColor;
    bool antialias = true;
    std::optional<StringProp> pattern;
    bool extrusion = false;
    std::optional<NumListProp> translate;
    std::optional<DoubleProp> sortKey;
};

class LineThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Line; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    ColorProp color = ColorProp::constant(Color::black());
    DoubleProp width = DoubleProp::constant(1);
    DoubleProp opacity = DoubleProp::constant(1);
    DoubleProp gapWidth = DoubleProp::constant(0);
    std::optional<NumListProp> dashArray;
    StringProp cap = StringProp::constant("butt");
    StringProp join = StringProp::constant("miter");
    std::optional<StringProp> pattern;
    std::optional<NumListProp> translate;
    std::optional<DoubleProp> offset;
    std::optional<DoubleProp> blur;
    std::optional<DoubleProp> miterLimit;
    std::optional<DoubleProp> sortKey;
};

class CircleThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Circle; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    DoubleProp radius = DoubleProp::constant(5);
    ColorProp color = ColorProp::constant(Color::black());
    DoubleProp opacity = DoubleProp::constant(1);
    ColorProp strokeColor = ColorProp::constant(Color::black());
    DoubleProp strokeWidth = DoubleProp::constant(0);
    DoubleProp strokeOpacity = DoubleProp::constant(1);
    std::optional<DoubleProp> blur;
    std::optional<NumListProp> translate;
    std::optional<DoubleProp> sortKey;
};

class SymbolThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Symbol; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    StringProp placement = StringProp::constant("point");
    DoubleProp symbolSortKey = DoubleProp::constant(0);
    DoubleProp spacing = DoubleProp::constant(250);
    StringProp textField = StringProp::constant("");
    DoubleProp textSize = DoubleProp::constant(16);
    StringListProp textFont = StringListProp::constant({"Open Sans Regular"});
    DoubleProp textMaxWidth = DoubleProp::constant(10);
    DoubleProp textLetterSpacing = DoubleProp::constant(0);
    StringProp textTransform = StringProp::constant("none");
    StringProp textAnchor = StringProp::constant("center");
    std::optional<StringListProp> textVariableAnchor;
    DoubleProp textRadialOffset = DoubleProp::constant(0);
    NumListProp textOffset = NumListProp::constant({0, 0});
    DoubleProp textPadding = DoubleProp::constant(2);
    BoolProp textAllowOverlap = BoolProp::constant(false);
    BoolProp textOptional = BoolProp::constant(false);
    DoubleProp textMaxAngle = DoubleProp::constant(45);
    BoolProp textKeepUpright = BoolProp::constant(true);
    StringProp textRotationAlignment = StringProp::constant("auto");
    std::optional<StringProp> iconImage;
    DoubleProp iconSize = DoubleProp::constant(1);
    StringProp iconAnchor = StringProp::constant("center");
    NumListProp iconOffset = NumListProp::constant({0, 0});
    BoolProp iconAllowOverlap = BoolProp::constant(false);
    DoubleProp iconRotate = DoubleProp::constant(0);
    StringProp iconRotationAlignment = StringProp::constant("auto");
    StringProp textJustify = StringProp::constant("center");
    DoubleProp textLineHeight = DoubleProp::constant(1.2);
    DoubleProp textRotate = DoubleProp::constant(0);
    std::optional<AnchorOffsetsProp> textVariableAnchorOffset;
    BoolProp textIgnorePlacement = BoolProp::constant(false);
    BoolProp iconIgnorePlacement = BoolProp::constant(false);
    std::optional<StringProp> textOverlap;
    std::optional<StringProp> iconOverlap;
    BoolProp iconOptional = BoolProp::constant(false);
    NumListProp iconPadding = NumListProp::constant({2});
    StringProp iconTextFit = StringProp::constant("none");
    NumListProp iconTextFitPadding = NumListProp::constant({0, 0, 0, 0});
    BoolProp iconKeepUpright = BoolProp::constant(false);
    StringProp symbolZOrder = StringProp::constant("auto");
    BoolProp symbolAvoidEdges = BoolProp::constant(false);
    ColorProp textColor = ColorProp::constant(Color::black());
    ColorProp textHaloColor = ColorProp::constant(Color::transparent());
    DoubleProp textHaloWidth = DoubleProp::constant(0);
    DoubleProp textHaloBlur = DoubleProp::constant(0);
    DoubleProp textOpacity = DoubleProp::constant(1);
    NumListProp textTranslate = NumListProp::constant({0, 0});
    StringProp textTranslateAnchor = StringProp::constant("map");
    NumListProp iconTranslate = NumListProp::constant({0, 0});
    StringProp iconTranslateAnchor = StringProp::constant("map");
    DoubleProp iconOpacity = DoubleProp::constant(1);
    ColorProp iconColor = ColorProp::constant(Color::black());
    ColorProp iconHaloColor = ColorProp::constant(Color::transparent());
    DoubleProp iconHaloWidth = DoubleProp::constant(0);
    DoubleProp iconHaloBlur = DoubleProp::constant(0);
};

class RasterThemeLayer final : public ThemeLayer {
public:
    RasterThemeLayer() { usedProperties.emplace(); }
    ThemeLayerKind kind() const override { return ThemeLayerKind::Raster; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    DoubleProp opacity = DoubleProp::constant(1);
    DoubleProp brightnessMin = DoubleProp::constant(0);
    DoubleProp brightnessMax = DoubleProp::constant(1);
    DoubleProp contrast = DoubleProp::constant(0);
    DoubleProp saturation = DoubleProp::constant(0);
    DoubleProp hueRotate = DoubleProp::constant(0);
    std::optional<StringProp> resampling;
};

// The i-th entries of the four light lists describe the i-th light source.
class HillshadeThemeLayer final : public ThemeLayer {
public:
    HillshadeThemeLayer() { usedProperties.emplace(); }
    ThemeLayerKind kind() const override { return ThemeLayerKind::Hillshade; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    StringProp method = StringProp::constant("standard");
    std::vector<DoubleProp> illuminationDirections{DoubleProp::constant(335)};
    std::vector<DoubleProp> illuminationAltitudes{DoubleProp::constant(45)};
    DoubleProp exaggeration = DoubleProp::constant(0.5);
    std::vector<ColorProp> shadowColors{ColorProp::constant(Color::black())};
    std::vector<ColorProp> highlightColors{ColorProp::constant(Color::white())};
    ColorProp accentColor = ColorProp::constant(Color::black());
    StringProp resampling = StringProp::constant("linear");
};

class HeatmapThemeLayer final : public ThemeLayer {
public:
    ThemeLayerKind kind() const override { return ThemeLayerKind::Heatmap; }
    std::shared_ptr<ThemeLayer> copyForThread() const override { return copied(*this); }
    DoubleProp radius = DoubleProp::constant(30);
    DoubleProp weight = DoubleProp::constant(1);
    DoubleProp intensity = DoubleProp::constant(1);
    // The reader compiles the default colour ramp when the style gives none.
    ColorProp color = ColorProp::constant(Color::transparent());
    DoubleProp opacity = DoubleProp::constant(1);
    bool weightReadsZoom = true;
    bool radiusReadsZoom = true;
};

class Theme;

// The family of themes compiled from one document for different global-state
// values. Themes that carry the same family differ only in those values; the
// map layer keeps its tile stores for such a sibling.
class GlobalStates {
public:
    GlobalStates(std::string id, Json values) : _id(std::move(id)), _values(std::move(values)) {}

    const std::string& id() const { return _id; }
    // The values the family was first compiled with (the document's defaults).
    const Json& values() const { return _values; }

    // The theme of these layers, kept under the canonical key of the values
    // (an earlier theme of that key is replaced).
    std::shared_ptr<const Theme> adopt(std::shared_ptr<GlobalStates> self,
                                       std::vector<std::shared_ptr<const ThemeLayer>> layers);
    // The theme compiled for these values while someone still holds it.
    std::shared_ptr<const Theme> themeFor(const Json& values) const;
    std::size_t themeCount() const { return _themes.size(); }

    // Objects keyed by their keys in ascending order, recursively, then as
    // compact JSON: equal values written in another key order give one key.
    static std::string canonicalKey(const Json& values);

private:
    std::string _id;
    Json _values;
    // Not owning: a theme holds its family, so the family must not hold it.
    std::map<std::string, std::weak_ptr<const Theme>> _themes;
};

class Theme {
public:
    Theme(std::string id, std::vector<std::shared_ptr<const ThemeLayer>> layers,
          std::shared_ptr<GlobalStates> globalStates = nullptr)
        : _id(std::move(id)), _layers(std::move(layers)), _globalStates(std::move(globalStates)) {}

    const std::string& id() const { return _id; }
    const std::vector<std::shared_ptr<const ThemeLayer>>& layers() const { return _layers; }
    const std::shared_ptr<GlobalStates>& globalStates() const { return _globalStates; }

    // The same theme for another thread: every layer copied with memos and
    // expression caches of its own, so the two never share a written byte.
    // The copy belongs to the same family but is not registered in it.
    std::shared_ptr<const Theme> copyForThread() const;

    // What the painter fills the map with before the tiles: the first
    // background layer in range, with its opacity multiplied into the alpha;
    // absent when there is none or that one has a pattern.
    std::optional<Color> backgroundColor(double zoom) const;

private:
    std::string _id;
    std::vector<std::shared_ptr<const ThemeLayer>> _layers;
    std::shared_ptr<GlobalStates> _globalStates;
};

using ThemePtr = std::shared_ptr<const Theme>;

}  // namespace cartoweave
