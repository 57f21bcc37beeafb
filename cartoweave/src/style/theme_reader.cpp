/*
 * Turns a JSON style document into a Theme of compiled layers. ThemeReader::read gathers the
 * global-state defaults, then gives each layer object a parser of its own and passes both to
 * readLayer, which compiles the filter first and the properties after it. A LayerReader looks a
 * property up in layout or paint and wraps it as a constant or as a compiled expression. The
 * parser is the state these steps share: it collects warnings and what the expressions read, so
 * the order in which it is used and queried matters. A layer that throws is logged and left out
 * while the rest go on.
 */
#include "cartoweave/src/style/theme_reader.h"

#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/style/expr/expression_nodes.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/filter_ids.h"
#include "cartoweave/src/style/template_tokens.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace cartoweave {

namespace {

using Enum = std::vector<std::string>;
using Accepts = ExpressionParser::Accepts;

// The lists are passed by address to LayerReader::text, which copies one into the compile options
// when the property is an expression, so that the parser knows the permitted outputs.
const Enum kLineCap{"butt", "round", "square"};
const Enum kLineJoin{"miter", "bevel", "round"};
const Enum kSymbolPlacement{"point", "line", "line-center"};
const Enum kTextTransform{"none", "uppercase", "lowercase"};
const Enum kAnchor{"center", "left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"};
const Enum kTextRotationAlignment{"auto", "map", "viewport", "viewport-glyph"};
const Enum kIconRotationAlignment{"auto", "map", "viewport"};
const Enum kTextJustify{"center", "auto", "left", "right"};
const Enum kOverlap{"never", "always", "cooperative"};
const Enum kIconTextFit{"none", "width", "height", "both"};
const Enum kSymbolZOrder{"auto", "viewport-y", "source"};
const Enum kTranslateAnchor{"map", "viewport"};
const Enum kIlluminationAnchor{"viewport", "map"};
const Enum kResampling{"linear", "nearest"};
const Enum kHillshadeMethod{"standard", "basic", "combined", "igor", "multidirectional"};

// Tests on a result value, handed to the parser together with the property's expression. A colour
// passes in whatever form toColor converts, so the text of a colour counts too; a number, boolean
// or text has to be of that very kind.
bool acceptsNumber(const Value& v) { return v.isNumber(); }
bool acceptsColor(const Value& v) { return toColor(v).has_value(); }
bool acceptsBool(const Value& v) { return v.isBool(); }
bool acceptsText(const Value& v) { return v.isString(); }
bool acceptsTextList(const Value& v) { return asStringList(v).has_value(); }

// The text form of a document value, as ids and warnings show it.
std::string textForm(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    const auto v = valueFromJson(value);
    // The fallback for a value that has no Value form. The replace handler matters because a plain
    // dump throws on invalid UTF-8, and this text is also built inside the catch block of
    // ThemeReader::read.
    return v ? toStringValue(*v) : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Gives a pointer into the document, valid while the document lives unchanged. A missing key and a
// non-object both give nullptr, but an explicit null gives a pointer to a null value, so callers
// that treat the two alike test for it themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text member, absent when missing or null; any other kind is an error.
std::optional<std::string> textMember(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || v->is_null()) return std::nullopt;
    // The exception leaves readLayer and is caught per layer in ThemeReader::read, so a layer with
    // "id": 5 is skipped with a warning and the others are still read.
    if (!v->is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a text, not " + v->dump());
    return v->get<std::string>();
}

// The emptiness test is needed because std::all_of is true for an empty range. With it, [] is not
// taken for a literal list and goes on to the expression parser; isNumberList below follows the
// same rule.
bool isTextList(const Json& value) {
    return value.is_array() && !value.empty() &&
           std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); });
}

// Tells an expression from a literal list, which look alike in JSON: ["get", "font"] is a list of
// texts too, but its first entry names an operator, so it has to be compiled and not stored as two
// font names.
bool startsWithOperator(const Json& list) {
    return list.is_array() && !list.empty() && list[0].is_string() &&
           ExpressionParser::isOperatorName(list[0].get_ref<const std::string&>());
}

bool isNumberList(const Json& value) {
    return value.is_array() && !value.empty() &&
           std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_number(); });
}

// Callers check with isNumberList first, since get<double> throws for an element such as a text.
std::vector<double> numbersOf(const Json& list) {
    std::vector<double> out;
    for (const auto& e : list) out.push_back(e.get<double>());
    return out;
}

// Absent both for a value that is no text and for a text that names no colour. LayerReader::color
// then compiles the value as an expression, while lightColors gives up its list form.
std::optional<Color> colorOfText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return toColor(Value::fromString(value.get<std::string>()));
}

// --- Nodes of token strings and padding ----------------------------------------

// A label template: literal pieces around the text forms of feature properties.
class TokenNode final : public NodeImpl<TokenNode> {
public:
    TokenNode(std::vector<std::string> pieces, std::vector<ExpressionNodePtr> reads)
        : _pieces(std::move(pieces)), _reads(std::move(reads)) {}

    Value eval(const EvalContext& context) const override {
        // A template that is one bare token, such as "{name}", needs no joining. Indexing
        // _pieces[1] is valid here because one read comes with two pieces.
        if (_reads.size() == 1 && _pieces[0].empty() && _pieces[1].empty()) {
            Operand v(*_reads[0], context);
            return Value::fromString(toStringValue(*v));
        }
        // Pieces and reads alternate, beginning and ending with a piece. For "{name} ({ref})" the
        // pieces are "", " (" and ")", so with the name "High St" and the ref "A1" the result
        // grows from "" to "High St (" and ends as "High St (A1)".
        std::string out = _pieces[0];
        for (std::size_t i = 0; i < _reads.size(); ++i) {
            Operand v(*_reads[i], context);
            out += toStringValue(*v);
            out += _pieces[i + 1];
        }
        return Value::fromString(std::move(out));
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override { visitAll(_reads, f); }

private:
    std::vector<std::string> _pieces;  // one more than reads
    std::vector<ExpressionNodePtr> _reads;
};

// A legacy function whose outputs are templates: the output text chosen by
// the function is replaced by its template's evaluation.
class TokenFunctionNode final : public NodeImpl<TokenFunctionNode> {
public:
    // The map's keys are the output texts exactly as they stand in the function, braces included,
    // because eval looks up the function's result by that text.
    TokenFunctionNode(ExpressionNodePtr function, std::map<std::string, ExpressionNodePtr> templates)
        : _function(std::move(function)), _templates(std::move(templates)) {}

    Value eval(const EvalContext& context) const override {
        Value v = _function->eval(context);
        // Anything but a text passes through untouched, and so does a text that has no template,
        // such as a plain output among templated ones.
        if (!v.isString()) return v;
        const auto it = _templates.find(v.asString());
        return it == _templates.end() ? v : it->second->eval(context);
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override {
        // The children are handed over by reference, so the visitor can replace the pointers
        // themselves. A child left out here would be missed by whatever walks the tree through
        // this method.
        f(_function);
        for (auto& [text, node] : _templates) f(node);
    }

private:
    ExpressionNodePtr _function;
    std::map<std::string, ExpressionNodePtr> _templates;
};

// A padding expression may yield one number: it stands for [n].
class NumberAsListNode final : public NodeImpl<NumberAsListNode> {
public:
    explicit NumberAsListNode(ExpressionNodePtr inner) : _inner(std::move(inner)) {}

    Value eval(const EvalContext& context) const override {
        // 3 becomes [3], while a list or any other value is returned as it came, so the
        // number-list holder built in padding sees one form for both spellings.
        Value v = _inner->eval(context);
        if (v.isNumber()) return Value::fromArray({v});
        return v;
    }

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override { f(_inner); }

private:
    ExpressionNodePtr _inner;
};

// --- One layer --------------------------------------------------------------------

bool isPaintOnlySymbolProperty(std::string_view name) {
    // These names share the "text-" and "icon-" prefixes with layout properties but belong to the
    // paint object. A symbol paint property that is newly read has to be added here, or
    // isLayoutProperty sends its lookup to layout and the value is not found.
    static const std::string_view kPaint[] = {
        "text-color",     "text-halo-color",       "text-halo-width", "text-halo-blur",       "text-opacity",
        "text-translate", "text-translate-anchor", "icon-color",      "icon-halo-color",      "icon-halo-width",
        "icon-halo-blur", "icon-opacity",          "icon-translate",  "icon-translate-anchor"};
    return std::find(std::begin(kPaint), std::end(kPaint), name) != std::end(kPaint);
}

bool isLayoutProperty(std::string_view name) {
    if (name == "fill-sort-key" || name == "line-cap" || name == "line-join" || name == "line-miter-limit" ||
        name == "line-sort-key" || name == "circle-sort-key")
        return true;
    // The remaining symbol properties are told apart by prefix: "text-size" is looked up in
    // layout, "text-color" in paint because it is in the list above. Names that match nothing
    // here, such as "line-width" or "resampling", count as paint.
    const bool symbol = name.starts_with("symbol-") || name.starts_with("text-") || name.starts_with("icon-");
    return symbol && !isPaintOnlySymbolProperty(name);
}

// Reads the properties of one layer into typed holders. The readers share a pattern: an absent
// value gives the default as a constant, a literal gives a constant, and what is left is compiled,
// with the default passed on to the holder. The optional variants give nothing for an absent
// value, so the layer can tell "not set" from "set to the default". Parser, layout and paint are
// held by reference and have to outlive the reader.
class LayerReader {
public:
    LayerReader(ExpressionParser& parser, const Json& layout, const Json& paint)
        : _parser(parser), _layout(layout), _paint(paint) {}

    // The property's value; null counts as absent.
    const Json* value(const std::string& name) const {
        const Json& from = isLayoutProperty(name) ? _layout : _paint;
        const Json* v = member(from, name.c_str());
        return v && !v->is_null() ? v : nullptr;
    }
    bool has(const std::string& name) const { return value(name) != nullptr; }

    // The single way from a property to the parser, which thereby gathers warnings and reads for
    // the whole layer. An empty `accepts` sets no test on the result; `interpolated` is false for
    // properties such as sort keys and dash arrays.
    ExpressionParser::PropertyExpression compile(const Json& v, Accepts accepts, bool interpolated = true,
                                                 std::optional<Enum> enumValues = std::nullopt) {
        ExpressionParser::PropertyOptions options;
        options.accepts = std::move(accepts);
        options.enumValues = std::move(enumValues);
        options.interpolated = interpolated;
        return _parser.parseForProperty(v, options);
    }

    DoubleProp number(const std::string& name, double def, bool interpolated = true, bool* readsZoom = nullptr) {
        // Cleared before anything else so that an absent or literal value, which returns early,
        // reports that it does not depend on zoom. Only a compiled expression can set it again.
        if (readsZoom) *readsZoom = false;
        const Json* v = value(name);
        if (!v) return DoubleProp::constant(def);
        if (v->is_number()) return DoubleProp::constant(v->get<double>());
        auto compiled = compile(*v, acceptsNumber, interpolated);
        if (readsZoom) *readsZoom = compiled.readsZoom;
        // zoomOnly goes to the holder along with the expression and tells it whether the value
        // depends on nothing but zoom, which is what a per-zoom memo relies on.
        return DoubleProp(std::move(compiled.expression), def, compiled.zoomOnly);
    }
    // The default is not used when the property is absent, since the result is then empty; it
    // serves the holder of a value that is present.
    std::optional<DoubleProp> optionalNumber(const std::string& name, double def, bool interpolated = true) {
        if (!has(name)) return std::nullopt;
        return number(name, def, interpolated);
    }

    ColorProp color(const std::string& name, const Color& def) {
        const Json* v = value(name);
        if (!v) return ColorProp::constant(def);
        // A colour text such as "red" becomes a constant without involving the parser. Any other
        // value, a text that names no colour included, is left to compile.
        if (const auto c = colorOfText(*v)) return ColorProp::constant(*c);
        auto compiled = compile(*v, acceptsColor);
        return ColorProp(std::move(compiled.expression), def, compiled.zoomOnly);
    }
    std::optional<ColorProp> optionalColor(const std::string& name, const Color& def) {
        if (!has(name)) return std::nullopt;
        return color(name, def);
    }

    BoolProp boolean(const std::string& name, bool def) {
        const Json* v = value(name);
        if (!v) return BoolProp::constant(def);
        if (v->is_boolean()) return BoolProp::constant(v->get<bool>());
        auto compiled = compile(*v, acceptsBool);
        return BoolProp(std::move(compiled.expression), def, compiled.zoomOnly);
    }

    // Enumerations (with their values) and patterns (without).
    StringProp text(const std::string& name, const std::string& def, const Enum* values = nullptr) {
        const Json* v = value(name);
        if (!v) return StringProp::constant(def);
        if (v->is_string()) {
            const std::string& t = v->get_ref<const std::string&>();
            // A brace marks a possible template. Without one the text is a constant, which spares
            // the token search and keeps the property independent of the feature.
            if (t.find('{') == std::string::npos) return StringProp::constant(t);
            return tokenString(t, def);
        }
        // With a value list the result has to be a text from that list. Patterns come without one
        // and are compiled with no test on the result.
        auto compiled = values ? compile(*v, acceptsText, true, *values) : compile(*v, nullptr);
        return StringProp(std::move(compiled.expression), def, compiled.zoomOnly);
    }
    std::optional<StringProp> optionalText(const std::string& name, const std::string& def,
                                           const Enum* values = nullptr) {
        if (!has(name)) return std::nullopt;
        return text(name, def, values);
    }

    // "text-field" and "icon-image": templates, and legacy functions whose
    // outputs are templates.
    StringProp tokenText(const std::string& name) {
        const Json* v = value(name);
        if (!v) return StringProp::constant("");
        // A legacy function needs its own path because its outputs may hold tokens: in {"stops":
        // [[0, "{ref}"], [10, "{name}"]]} the braces sit inside the function, where text would not
        // expand them.
        if (v->is_object()) {
            const Json* stops = member(*v, "stops");
            if (stops && stops->is_array()) return tokenFunction(*v, *stops);
        }
        return text(name, "");
    }
    std::optional<StringProp> optionalTokenText(const std::string& name) {
        if (!has(name)) return std::nullopt;
        return tokenText(name);
    }

    StringListProp textList(const std::string& name, const std::vector<std::string>& def) {
        const Json* v = value(name);
        if (!v) return StringListProp::constant(def);
        if (v->is_string()) return StringListProp::constant({v->get<std::string>()});
        // Both tests are needed: ["Open Sans Regular", "Arial"] is a literal list, but ["get",
        // "font"] also consists of texts and has to be compiled. A single text was already turned
        // into a list of one above.
        if (isTextList(*v) && !startsWithOperator(*v))
            return StringListProp::constant(v->get<std::vector<std::string>>());
        if (v->is_object()) {
            // Legacy functions name single fonts where a list is meant.
            Json function = *v;
            // Works on a copy, as the document is const. A stop such as [5, "Open Sans Bold"]
            // becomes [5, ["Open Sans Bold"]], so that the outputs pass acceptsTextList; outputs
            // that are lists already stay as they are.
            if (auto stops = function.find("stops"); stops != function.end() && stops->is_array()) {
                for (auto& stop : *stops) {
                    if (stop.is_array() && stop.size() >= 2 && stop[1].is_string()) stop[1] = Json::array({stop[1]});
                }
            }
            if (auto d = function.find("default"); d != function.end() && d->is_string()) *d = Json::array({*d});
            auto compiled = compile(function, acceptsTextList);
            return StringListProp(std::move(compiled.expression), def, compiled.zoomOnly);
        }
        auto compiled = compile(*v, acceptsTextList);
        return StringListProp(std::move(compiled.expression), def, compiled.zoomOnly);
    }
    std::optional<StringListProp> optionalTextList(const std::string& name) {
        if (!has(name)) return std::nullopt;
        return textList(name, {});
    }

    NumListProp numberList(const std::string& name, const std::vector<double>& def, std::optional<std::size_t> length,
                           bool interpolated = true) {
        const Json* v = value(name);
        if (!v) return NumListProp::constant(def);
        if (isNumberList(*v)) {
            // A literal of the wrong length is replaced as a whole, not cut or padded: [1, 2, 3]
            // for "text-offset", which needs 2 numbers, gives a warning and the default [0, 0].
            if (length && v->size() != *length) {
                _parser.addWarning(textForm(*v) + " is not a list of " + std::to_string(*length) + " numbers");
                return NumListProp::constant(def);
            }
            return NumListProp::constant(numbersOf(*v));
        }
        // Zero stands for "any length" inside the test. The count is captured by value because the
        // test is moved into the parser's options and may not rely on this call's variables.
        const std::size_t needed = length.value_or(0);
        auto compiled = compile(
            *v,
            [needed](const Value& x) {
                const auto list = asNumberList(x, needed ? std::optional<std::size_t>(needed) : std::nullopt);
                return list.has_value();
            },
            interpolated);
        return NumListProp(std::move(compiled.expression), def, compiled.zoomOnly, length);
    }
    std::optional<NumListProp> optionalNumberList(const std::string& name, const std::vector<double>& def,
                                                  std::optional<std::size_t> length, bool interpolated = true) {
        if (!has(name)) return std::nullopt;
        return numberList(name, def, length, interpolated);
    }

    NumListProp padding(const std::string& name) {
        const std::vector<double> def{2};
        const Json* v = value(name);
        if (!v) return NumListProp::constant(def);
        // A single number is the short form of a one-entry list: 4 is stored as [4]. Lists are
        // kept at the length they have, as no length is demanded here.
        if (v->is_number()) return NumListProp::constant({v->get<double>()});
        if (isNumberList(*v)) return NumListProp::constant(numbersOf(*v));
        auto compiled = compile(*v, [](const Value& x) { return x.isNumber() || asNumberList(x).has_value(); });
        // The expression may yield a number or a list, yet the holder takes lists. Wrapping the
        // compiled node turns a number into a list of one at evaluation; what the value depends on
        // stays the same, so zoomOnly is carried over.
        CompiledExpression wrapped(makeNode<NumberAsListNode>(compiled.expression.node()));
        return NumListProp(std::move(wrapped), def, compiled.zoomOnly);
    }

    std::optional<AnchorOffsetsProp> anchorOffsets(const std::string& name) {
        const Json* v = value(name);
        if (!v) return std::nullopt;
        // A literal list alternates anchor names and offsets, as in ["top", [0, 1], "left", [1,
        // 0]], and so starts with a text that is no operator. If it cannot be parsed as such,
        // control falls through to the expression parser below.
        if (v->is_array() && !v->empty() && (*v)[0].is_string() && !startsWithOperator(*v)) {
            if (const auto asValue = valueFromJson(*v)) {
                if (auto parsed = AnchorOffsetsProp::parse(*asValue)) return AnchorOffsetsProp::constant(*parsed);
            }
        }
        auto compiled = compile(*v, nullptr);
        return AnchorOffsetsProp(std::move(compiled.expression), compiled.zoomOnly);
    }

    ExpressionParser& parser() { return _parser; }

private:
    // The evaluation of a template text; a constant when it has no token.
    ExpressionNodePtr tokenNode(const std::string& text) {
        const auto tokens = findTemplateTokens(text);
        // A text may contain a brace and still have no token, so the callers' check for '{' does
        // not settle the matter. The constant node lets tokenString recognise this case.
        if (tokens.empty()) return makeNode<ConstantNode>(Value::fromString(text));
        std::vector<std::string> pieces;
        std::vector<ExpressionNodePtr> reads;
        std::size_t pos = 0;
        for (const auto& token : tokens) {
            // The literal text between the previous token and this one, which is empty when two
            // tokens touch or the template starts with one. Pushing it even then keeps the pieces
            // aligned with the reads.
            pieces.push_back(text.substr(pos, token.start - pos));
            // Compiled as a "get" so that the parser records the read.
            reads.push_back(_parser.parse(Json::array({"get", token.name})).node());
            pos = token.end;
        }
        // The text after the last token, possibly empty, makes the pieces one more than the reads,
        // which TokenNode::eval depends on when it indexes i + 1.
        pieces.push_back(text.substr(pos));
        return makeNode<TokenNode>(std::move(pieces), std::move(reads));
    }

    StringProp tokenString(const std::string& text, const std::string& def) {
        ExpressionNodePtr node = tokenNode(text);
        // Reached with a constant when the braces formed no token. The text is then stored as a
        // plain constant instead of an expression to evaluate.
        if (const Value* c = node->constantValue()) return StringProp::constant(c->asString());
        // zoomOnly is false because the text depends on feature properties; a value remembered per
        // zoom would give one feature's label to another.
        return StringProp(CompiledExpression(std::move(node)), def, false);
    }

    StringProp tokenFunction(const Json& function, const Json& stops) {
        std::map<std::string, ExpressionNodePtr> templates;
        // Compiles the template of an output once, however many stops repeat it, and ignores
        // outputs without a brace. Parsing it here also records the properties it reads with the
        // layer's parser.
        const auto collect = [&](const Json& output) {
            if (!output.is_string()) return;
            const std::string& t = output.get_ref<const std::string&>();
            if (t.find('{') != std::string::npos && !templates.count(t)) templates.emplace(t, tokenNode(t));
        };
        for (const auto& stop : stops) {
            if (stop.is_array() && stop.size() >= 2) collect(stop[1]);
        }
        if (const Json* d = member(function, "default")) collect(*d);
        // The function is compiled with its outputs still in template form, as those texts are the
        // keys TokenFunctionNode searches for. Expanding them earlier would break that lookup.
        auto compiled = compile(function, nullptr);
        if (templates.empty()) return StringProp(std::move(compiled.expression), "", compiled.zoomOnly);
        CompiledExpression wrapped(makeNode<TokenFunctionNode>(compiled.expression.node(), std::move(templates)));
        // Even if the choice of template depends on zoom alone, the chosen template may read
        // feature properties, so compiled.zoomOnly must not be passed on here. It is kept above,
        // where no template was found.
        return StringProp(std::move(wrapped), "", false);
    }

    ExpressionParser& _parser;
    const Json& _layout;
    const Json& _paint;
};

// Serves both layer types by building the names from a prefix: "-color" is read as "fill-color" or
// "fill-extrusion-color". Outline colour and sort key exist for flat fills alone and stay unset
// for extrusions.
void readFill(FillThemeLayer& l, LayerReader& r, bool extrusion) {
    const std::string p = extrusion ? "fill-extrusion" : "fill";
    l.extrusion = extrusion;
    l.color = r.color(p + "-color", Color::black());
    l.opacity = r.number(p + "-opacity", 1);
    if (!extrusion) l.outlineColor = r.optionalColor("fill-outline-color", Color::transparent());
    const Json* antialias = r.value("fill-antialias");
    // Antialiasing is on unless the value is a literal false; an absent value or an expression
    // leaves it on.
    l.antialias = !(antialias && antialias->is_boolean() && !antialias->get<bool>());
    l.pattern = r.optionalText(p + "-pattern", "");
    l.translate = r.optionalNumberList(p + "-translate", {0, 0}, 2);
    if (!extrusion) l.sortKey = r.optionalNumber("fill-sort-key", 0, false);
}

void readLine(LineThemeLayer& l, LayerReader& r) {
    l.color = r.color("line-color", Color::black());
    l.width = r.number("line-width", 1);
    l.opacity = r.number("line-opacity", 1);
    l.gapWidth = r.number("line-gap-width", 0);
    // The one number list read with neither a fixed length nor interpolation, since dash patterns
    // of different lengths have no in-between values.
    l.dashArray = r.optionalNumberList("line-dasharray", {}, std::nullopt, false);
    l.cap = r.text("line-cap", "butt", &kLineCap);
    l.join = r.text("line-join", "miter", &kLineJoin);
    l.pattern = r.optionalText("line-pattern", "");
    l.translate = r.optionalNumberList("line-translate", {0, 0}, 2);
    l.offset = r.optionalNumber("line-offset", 0);
    l.blur = r.optionalNumber("line-blur", 0);
    l.miterLimit = r.optionalNumber("line-miter-limit", 2);
    l.sortKey = r.optionalNumber("line-sort-key", 0, false);
}

// Assigns every property, so the defaults given here and not the initialisers of the layer class
// decide what a layer from a document gets. A changed default has to be changed in both places to
// stay the same.
void readCircle(CircleThemeLayer& l, LayerReader& r) {
    l.radius = r.number("circle-radius", 5);
    l.color = r.color("circle-color", Color::black());
    l.opacity = r.number("circle-opacity", 1);
    l.strokeColor = r.color("circle-stroke-color", Color::black());
    l.strokeWidth = r.number("circle-stroke-width", 0);
    l.strokeOpacity = r.number("circle-stroke-opacity", 1);
    l.blur = r.optionalNumber("circle-blur", 0);
    l.translate = r.optionalNumberList("circle-translate", {0, 0}, 2);
    l.sortKey = r.optionalNumber("circle-sort-key", 0, false);
}

// Each property is looked up by its full name, and the prefix rules of isLayoutProperty decide
// between layout and paint, so the two kinds can be mixed freely here.
void readSymbol(SymbolThemeLayer& l, LayerReader& r) {
    l.placement = r.text("symbol-placement", "point", &kSymbolPlacement);
    l.symbolSortKey = r.number("symbol-sort-key", 0, false);
    l.spacing = r.number("symbol-spacing", 250);
    l.textField = r.tokenText("text-field");
    l.textSize = r.number("text-size", 16);
    l.textFont = r.textList("text-font", {"Open Sans Regular"});
    l.textMaxWidth = r.number("text-max-width", 10);
    l.textLetterSpacing = r.number("text-letter-spacing", 0);
    l.textTransform = r.text("text-transform", "none", &kTextTransform);
    l.textAnchor = r.text("text-anchor", "center", &kAnchor);
    l.textVariableAnchor = r.optionalTextList("text-variable-anchor");
    l.textRadialOffset = r.number("text-radial-offset", 0);
    l.textOffset = r.numberList("text-offset", {0, 0}, 2);
    l.textPadding = r.number("text-padding", 2);
    l.textAllowOverlap = r.boolean("text-allow-overlap", false);
    l.textOptional = r.boolean("text-optional", false);
    l.textMaxAngle = r.number("text-max-angle", 45);
    l.textKeepUpright = r.boolean("text-keep-upright", true);
    l.textRotationAlignment = r.text("text-rotation-alignment", "auto", &kTextRotationAlignment);
    // Unlike the text field, a missing icon stays absent instead of becoming an empty text, so a
    // layer without an icon can be told from one whose icon name evaluates to nothing.
    l.iconImage = r.optionalTokenText("icon-image");
    l.iconSize = r.number("icon-size", 1);
    l.iconAnchor = r.text("icon-anchor", "center", &kAnchor);
    l.iconOffset = r.numberList("icon-offset", {0, 0}, 2);
    l.iconAllowOverlap = r.boolean("icon-allow-overlap", false);
    l.iconRotate = r.number("icon-rotate", 0);
    l.iconRotationAlignment = r.text("icon-rotation-alignment", "auto", &kIconRotationAlignment);
    l.textJustify = r.text("text-justify", "center", &kTextJustify);
    l.textLineHeight = r.number("text-line-height", 1.2);
    l.textRotate = r.number("text-rotate", 0);
    l.textVariableAnchorOffset = r.anchorOffsets("text-variable-anchor-offset");
    l.textIgnorePlacement = r.boolean("text-ignore-placement", false);
    l.iconIgnorePlacement = r.boolean("icon-ignore-placement", false);
    l.textOverlap = r.optionalText("text-overlap", "never", &kOverlap);
    l.iconOverlap = r.optionalText("icon-overlap", "never", &kOverlap);
    l.iconOptional = r.boolean("icon-optional", false);
    l.iconPadding = r.padding("icon-padding");
    l.iconTextFit = r.text("icon-text-fit", "none", &kIconTextFit);
    l.iconTextFitPadding = r.numberList("icon-text-fit-padding", {0, 0, 0, 0}, 4);
    l.iconKeepUpright = r.boolean("icon-keep-upright", false);
    l.symbolZOrder = r.text("symbol-z-order", "auto", &kSymbolZOrder);
    l.symbolAvoidEdges = r.boolean("symbol-avoid-edges", false);
    l.textColor = r.color("text-color", Color::black());
    l.textHaloColor = r.color("text-halo-color", Color::transparent());
    l.textHaloWidth = r.number("text-halo-width", 0);
    l.textHaloBlur = r.number("text-halo-blur", 0);
    l.textOpacity = r.number("text-opacity", 1);
    l.textTranslate = r.numberList("text-translate", {0, 0}, 2);
    l.textTranslateAnchor = r.text("text-translate-anchor", "map", &kTranslateAnchor);
    l.iconTranslate = r.numberList("icon-translate", {0, 0}, 2);
    l.iconTranslateAnchor = r.text("icon-translate-anchor", "map", &kTranslateAnchor);
    l.iconOpacity = r.number("icon-opacity", 1);
    l.iconColor = r.color("icon-color", Color::black());
    l.iconHaloColor = r.color("icon-halo-color", Color::transparent());
    l.iconHaloWidth = r.number("icon-halo-width", 0);
    l.iconHaloBlur = r.number("icon-halo-blur", 0);
    // The property has no field in the layer; its presence just adds a warning to the parser's
    // list, which readLayer logs with the others.
    if (r.has("text-writing-mode"))
        r.parser().addWarning("text-writing-mode not supported, text is laid out horizontally");
}

void readRaster(RasterThemeLayer& l, LayerReader& r) {
    l.opacity = r.number("raster-opacity", 1);
    l.brightnessMin = r.number("raster-brightness-min", 0);
    l.brightnessMax = r.number("raster-brightness-max", 1);
    l.contrast = r.number("raster-contrast", 0);
    l.saturation = r.number("raster-saturation", 0);
    l.hueRotate = r.number("raster-hue-rotate", 0);
    // "resampling" takes precedence over "raster-resampling" when both are given. With neither,
    // the field stays unset and no default is filled in.
    if (r.has("resampling")) {
        l.resampling = r.text("resampling", "linear", &kResampling);
    } else {
        l.resampling = r.optionalText("raster-resampling", "linear", &kResampling);
    }
}

// One entry per light source: [335, 90] gives two constants. Any other value, a single number or
// an expression, goes through the usual reader and gives a list of one, so the result is not
// empty.
std::vector<DoubleProp> lightNumbers(LayerReader& r, const std::string& name, double def) {
    const Json* v = r.value(name);
    if (v && isNumberList(*v)) {
        std::vector<DoubleProp> out;
        for (double d : numbersOf(*v)) out.push_back(DoubleProp::constant(d));
        return out;
    }
    return {r.number(name, def)};
}

std::vector<ColorProp> lightColors(LayerReader& r, const std::string& name, const Color& def) {
    const Json* v = r.value(name);
    // An operator at the front means an expression such as ["interpolate", ...], which yields one
    // colour and not a list of lights.
    if (v && v->is_array() && !v->empty() && !startsWithOperator(*v)) {
        std::vector<ColorProp> out;
        for (const auto& e : *v) {
            const auto c = colorOfText(e);
            if (!c) {
                // One entry that is no colour voids the whole list, because keeping the rest would
                // shift later colours to the wrong light. The value is then read as a single
                // property below.
                out.clear();
                break;
            }
            out.push_back(ColorProp::constant(*c));
        }
        if (!out.empty()) return out;
    }
    return {r.color(name, def)};
}

void readHillshade(HillshadeThemeLayer& l, LayerReader& r) {
    l.method = r.text("hillshade-method", "standard", &kHillshadeMethod);
    l.illuminationDirections = lightNumbers(r, "hillshade-illumination-direction", 335);
    l.illuminationAltitudes = lightNumbers(r, "hillshade-illumination-altitude", 45);
    l.exaggeration = r.number("hillshade-exaggeration", 0.5);
    l.shadowColors = lightColors(r, "hillshade-shadow-color", Color::black());
    l.highlightColors = lightColors(r, "hillshade-highlight-color", Color::white());
    l.accentColor = r.color("hillshade-accent-color", Color::black());
    l.resampling = r.text("resampling", "linear", &kResampling);
    // Read for its warnings only: lights are placed relative to the map.
    (void)r.text("hillshade-illumination-anchor", "viewport", &kIlluminationAnchor);
    // The lists may differ in length, so the longest sets the number of lights: three directions
    // with one altitude count as three. Exceeding the limit just adds a warning; the lists keep
    // all their entries.
    const std::size_t lights = std::max({l.illuminationDirections.size(), l.illuminationAltitudes.size(),
                                         l.shadowColors.size(), l.highlightColors.size()});
    if (lights > ThemeReader::maxLightSources)
        r.parser().addWarning(std::to_string(lights) + " light sources, only the first " +
                              std::to_string(ThemeReader::maxLightSources) + " are drawn");
}

void readHeatmap(HeatmapThemeLayer& l, LayerReader& r) {
    // The two zoom flags are filled through the pointer and replace the layer's initial true, so a
    // constant radius or weight ends up as not depending on zoom.
    l.radius = r.number("heatmap-radius", 30, true, &l.radiusReadsZoom);
    l.weight = r.number("heatmap-weight", 1, true, &l.weightReadsZoom);
    l.intensity = r.number("heatmap-intensity", 1);
    if (r.has("heatmap-color")) {
        l.color = r.color("heatmap-color", Color::transparent());
    } else {
        // The default ramp takes the same route as a ramp from the document. It has to be compiled
        // per layer, as the expression belongs to this layer's holder.
        auto ramp = r.compile(ThemeReader::defaultHeatmapColorRamp(), acceptsColor);
        l.color = ColorProp(std::move(ramp.expression), Color::transparent(), ramp.zoomOnly);
    }
    l.opacity = r.number("heatmap-opacity", 1);
}

// The document's global-state defaults: key → the "default" of each entry.
Json stateDefaults(const Json& document) {
    Json values = Json::object();
    const Json* state = member(document, "state");
    if (!state || !state->is_object()) return values;
    for (auto it = state->begin(); it != state->end(); ++it) {
        if (!it.value().is_object()) continue;
        const Json* def = member(it.value(), "default");
        // {"lang": {"default": "en"}} yields {"lang": "en"}. An entry without a default is left
        // out, while a default of null is kept as null.
        if (def) values[it.key()] = *def;
    }
    return values;
}

// Builds one layer, or returns null for one that is hidden or of a type that is not drawn. Errors
// in the document leave it as exceptions. The parser must be fresh, because its collected reads
// and warnings are taken to be those of this layer.
std::shared_ptr<ThemeLayer> readLayer(const Json& layer, ExpressionParser& parser, const Logger& logger) {
    const std::string type = textMember(layer, "type").value_or("");
    const std::string id = textMember(layer, "id").value_or("");
    // Static because layout and paint below are references that may bind to it, and the
    // LayerReader keeps references to them in turn.
    static const Json kEmpty = Json::object();
    const Json* layoutMember = member(layer, "layout");
    const Json* paintMember = member(layer, "paint");
    const Json& layout = layoutMember && layoutMember->is_object() ? *layoutMember : kEmpty;
    const Json& paint = paintMember && paintMember->is_object() ? *paintMember : kEmpty;
    // Tested before anything is compiled, so a hidden layer produces no expression warnings and
    // adds no global-state names to the theme.
    if (const Json* visibility = member(layout, "visibility"); visibility && *visibility == "none") return nullptr;

    static const Json kNoFilter;
    const Json* filterMember = member(layer, "filter");
    const Json& rawFilter = filterMember ? *filterMember : kNoFilter;
    CompiledExpression filter = parser.parseFilter(rawFilter);
    // Asked right after the filter is parsed, while the parser has seen nothing else. After the
    // properties are compiled with the same parser, the answers would no longer be about the
    // filter alone.
    const bool filterReadsZoom = parser.readsZoom();
    const bool featureOnly = !parser.readsZoom() && parser.globalStateNames().empty() && !parser.usesGeometry();

    // Gives the default for a missing key and for a value that does not convert to a number, so a
    // malformed zoom limit does not cost the whole layer.
    const auto zoomOf = [&layer](const char* key, double def) {
        const Json* v = member(layer, key);
        if (!v) return def;
        const auto asValue = valueFromJson(*v, 2);
        const auto n = asValue ? toNumber(*asValue) : std::nullopt;
        return n.value_or(def);
    };
    const double minzoom = zoomOf("minzoom", 0);
    const double maxzoom = zoomOf("maxzoom", 24);
    std::optional<std::string> source = textMember(layer, "source");
    std::optional<std::string> sourceLayer = textMember(layer, "source-layer");

    LayerReader reader(parser, layout, paint);
    std::shared_ptr<ThemeLayer> out;
    if (type == "background") {
        auto l = std::make_shared<BackgroundThemeLayer>();
        l->color = reader.color("background-color", Color::black());
        l->opacity = reader.number("background-opacity", 1);
        l->pattern = reader.optionalText("background-pattern", "");
        out = l;
    } else if (type == "fill" || type == "fill-extrusion") {
        auto l = std::make_shared<FillThemeLayer>();
        readFill(*l, reader, type == "fill-extrusion");
        out = l;
    } else if (type == "line") {
        auto l = std::make_shared<LineThemeLayer>();
        readLine(*l, reader);
        out = l;
    } else if (type == "circle") {
        auto l = std::make_shared<CircleThemeLayer>();
        readCircle(*l, reader);
        out = l;
    } else if (type == "symbol") {
        auto l = std::make_shared<SymbolThemeLayer>();
        readSymbol(*l, reader);
        out = l;
    } else if (type == "raster") {
        auto l = std::make_shared<RasterThemeLayer>();
        readRaster(*l, reader);
        out = l;
    } else if (type == "hillshade") {
        auto l = std::make_shared<HillshadeThemeLayer>();
        readHillshade(*l, reader);
        out = l;
    } else if (type == "heatmap") {
        auto l = std::make_shared<HeatmapThemeLayer>();
        readHeatmap(*l, reader);
        out = l;
    } else if (type == "sky") {
        logger.warn("layer " + quoted(id) + ": type " + quoted(type) + " not supported, skipped");
        return nullptr;
    } else {
        logger.warn("layer " + quoted(id) + ": unknown type " + quoted(type) + ", skipped");
        return nullptr;
    }

    // Logged after all properties are read, so that warnings of the filter and of every property
    // come out together under the layer's id.
    for (const auto& warning : parser.warnings()) logger.warn("layer " + quoted(id) + ": " + warning);

    out->id = id;
    out->minzoom = minzoom;
    out->maxzoom = maxzoom;
    out->filter = std::move(filter);
    out->filterReadsZoom = filterReadsZoom;
    // In contrast to the filter flags saved earlier, these are asked at the end on purpose: they
    // cover the filter and the properties together.
    out->readsFeatureState = parser.readsFeatureState();
    out->usesGeometry = parser.usesGeometry();
    // A background has no features, so it keeps no source, and its usedProperties stays as
    // constructed.
    if (out->kind() != ThemeLayerKind::Background) {
        out->source = std::move(source);
        out->sourceLayer = std::move(sourceLayer);
        // An absent set means "any property", whereas an empty set means "none". If the parser
        // cannot name what is read, the set has to be absent, or needed properties could be
        // dropped.
        if (parser.readsAllProperties()) {
            out->usedProperties.reset();
        } else {
            out->usedProperties = parser.referencedProperties();
        }
    }
    // Identified by the filter as written in the document, not by its compiled form. Without a
    // source layer, or when the filter depends on more than the feature, no id is set.
    if (featureOnly && out->sourceLayer) out->filterId = FilterIds::intern(rawFilter);
    return out;
}

}  // namespace

const Json& ThemeReader::defaultHeatmapColorRamp() {
    // Parsed on first use and kept, so the returned reference stays valid for the rest of the
    // program. The ramp starts at a fully transparent blue, which leaves places of zero density
    // clear; a density of 0.2 lies midway between royalblue at 0.1 and cyan at 0.3.
    static const Json ramp = Json::parse(R"json(["interpolate", ["linear"], ["heatmap-density"],
        0, "rgba(0, 0, 255, 0)", 0.1, "royalblue", 0.3, "cyan", 0.5, "lime", 0.7, "yellow", 1, "red"])json");
    return ramp;
}

std::string ThemeReader::idOf(const Json& document) {
    const auto part = [&document](const char* key, const char* def) {
        const Json* v = member(document, key);
        return v && !v->is_null() ? textForm(*v) : std::string(def);
    };
    // A document with none of the three members gets "style@0#". Members that are null count as
    // missing, and ones that are not texts, such as a numeric version, are put in by their text
    // form.
    return part("name", "style") + "@" + part("version", "0") + "#" + part("modified", "");
}

ThemePtr ThemeReader::read(const Json& document, std::optional<std::string> id) const {
    const std::string themeId = id ? std::move(*id) : idOf(document);
    // Taken from the whole document before any layer is read, since each parser is constructed
    // with these values.
    const Json values = stateDefaults(document);
    std::vector<std::shared_ptr<const ThemeLayer>> layers;
    std::set<std::string> globalStateNames;
    const Json* layerList = member(document, "layers");
    if (layerList && layerList->is_array()) {
        for (const auto& layer : *layerList) {
            if (!layer.is_object()) continue;
            // A new parser per layer keeps one layer's warnings, property reads and flags from
            // leaking into the next.
            ExpressionParser parser(values);
            try {
                // Null means the layer is left out without an error. The layers that remain keep
                // the order of the document.
                if (auto l = readLayer(layer, parser, _logger)) layers.push_back(std::move(l));
                // Reached only if readLayer did not throw, so a layer that fails does not make the
                // theme depend on the global state it mentioned.
                globalStateNames.insert(parser.globalStateNames().begin(), parser.globalStateNames().end());
            } catch (...) {
                // The id is read again without textMember, because an id that is not a text may be
                // the very cause of the exception.
                const Json* layerId = member(layer, "id");
                const std::string shown = layerId ? textForm(*layerId) : std::string();
                _logger.warn("skipping layer " + quoted(shown) + ": " + errorText(std::current_exception()));
            }
        }
    }
    // When no layer reads global state, other values could not change the result, so the theme
    // gets no family.
    if (globalStateNames.empty()) return std::make_shared<const Theme>(themeId, std::move(layers));
    auto family = std::make_shared<GlobalStates>(themeId, values);
    // The family is passed to its own method so that the new theme can share ownership of it. It
    // refers back to the theme weakly, so after the return the caller's pointer is what keeps both
    // alive.
    return family->adopt(family, std::move(layers));
}

}  // namespace cartoweave
