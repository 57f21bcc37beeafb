/*
 * Rewrites style JSON so that labels prefer the names in a given language. localizeStyle visits
 * the layers: Localizer first replaces "resolved-locale" in filter, layout and paint, then
 * rewrites the text-field of symbol layers, while localizeTextField does only the text-field step.
 * A text-field in template or zoom-function form is turned into an expression first, and
 * wrapSmallest then puts a "coalesce" around the parts that read a name. The input is not
 * modified; an empty optional means there is nothing to change.
 */
#include "cartoweave/src/style/label_language.h"

#include "cartoweave/src/style/template_tokens.h"

#include <string_view>
#include <vector>

namespace cartoweave {

namespace {

// Matches "name", "name:en" and "name_en", but not "names" or "surname".
bool isNameKey(std::string_view key) { return key == "name" || key.starts_with("name:") || key.starts_with("name_"); }

// Only the two-element form with a fixed text key counts; a "get" with a further operand or a
// computed key does not.
bool isNameRead(const Json& value) {
    return value.is_array() && value.size() == 2 && value[0] == "get" && value[1].is_string() &&
           isNameKey(value[1].get_ref<const std::string&>());
}

// The view points into the list's own text, so it must not outlive that JSON value. Anything
// without a leading text gives an empty view, which matches no operator.
std::string_view operatorOf(const Json& list) {
    if (!list.is_array() || list.empty() || !list[0].is_string()) return {};
    return list[0].get_ref<const std::string&>();
}

class Localizer {
public:
    explicit Localizer(const std::string& language) : _language(language) {}

    // "coalesce" of the label-language name keys, then the expression itself.
    Json preferred(Json expression) const {
        // For "de" and ["get","name"] this gives
        // ["coalesce",["get","name:de"],["get","name_de"],["get","name"]], so a feature with
        // neither key still shows its original text.
        return Json::array({"coalesce", Json::array({"get", "name:" + _language}),
                            Json::array({"get", "name_" + _language}), std::move(expression)});
    }

    bool isPreferredFormOf(const Json& value, const Json& argument) const {
        return value.is_array() && value.size() == 4 && value[0] == "coalesce" && value[3] == argument &&
               value == preferred(argument);
    }

    // The positions whose values can become the expression's text.
    static std::vector<std::size_t> valueArgs(const Json& e) {
        std::vector<std::size_t> out;
        const std::string_view op = operatorOf(e);
        const std::size_t n = e.size();
        if (op == "coalesce" || op == "concat" || op == "format" || op == "upcase" || op == "downcase" ||
            op == "to-string" || op == "string") {
            for (std::size_t i = 1; i < n; ++i) out.push_back(i);
        } else if (op == "slice") {
            if (n > 1) out.push_back(1);
        } else if (op == "case") {
            // Conditions sit at odd positions, results at even ones. ["case",c1,v1,c2,v2,fallback]
            // has size 6: the loop lists 2 and 4, and the even size adds the fallback at 5.
            for (std::size_t i = 2; i < n; i += 2) out.push_back(i);
            if (n % 2 == 0) out.push_back(n - 1);
        } else if (op == "match") {
            // Results start after the input and the first label: size 7 gives 3 and 5, then the
            // fallback at 6.
            for (std::size_t i = 3; i < n; i += 2) out.push_back(i);
            if (n % 2 == 1 && n >= 3) out.push_back(n - 1);
        } else if (op == "step") {
            for (std::size_t i = 2; i < n; i += 2) out.push_back(i);
        } else if (op == "interpolate" || op == "interpolate-hcl" || op == "interpolate-lab") {
            for (std::size_t i = 4; i < n; i += 2) out.push_back(i);
        } else if (op == "let") {
            if (n >= 2) {
                // Bound values count too, since the body may show them through a variable. The
                // limit i + 1 < n keeps the last position, the body, from being listed twice.
                for (std::size_t i = 2; i + 1 < n; i += 2) out.push_back(i);
                out.push_back(n - 1);
            }
        }
        return out;
    }

    // Counts name reads in value positions only; a name tested in a "case" condition is not
    // counted, as it does not become label text.
    static std::size_t nameRefs(const Json& value) {
        if (!value.is_array() || value.empty()) return 0;
        // Must come before the descent: valueArgs lists nothing for "get", so a name read would
        // otherwise count as 0.
        if (isNameRead(value)) return 1;
        std::size_t count = 0;
        for (const std::size_t i : valueArgs(value)) count += nameRefs(value[i]);
        return count;
    }

    Json wrapSmallest(const Json& e) const {
        if (isNameRead(e)) return preferred(e);
        std::vector<std::size_t> refs;
        for (const std::size_t i : valueArgs(e)) {
            if (nameRefs(e[i]) >= 1) refs.push_back(i);
        }
        const std::string_view op = operatorOf(e);
        // These operators yield one of their operands, so each branch can be rewritten by itself.
        // Others may join operands, where wrapping several names separately could print the same
        // translated name twice.
        const bool branching = op == "case" || op == "match" || op == "step" || op == "coalesce" || op == "string";
        if (refs.size() > 1 && !branching) {
            // refs holds operand positions. In ["concat","A
            // ",["get","name"],"/",["get","name_en"],"!"] they are 2 and 4 of size 6, so 2 to 4
            // move into an inner "concat" and "A " and "!" stay outside. If names stand at both
            // ends, the whole expression is wrapped.
            if (op != "concat" || (refs.front() == 1 && refs.back() == e.size() - 1)) return preferred(e);
            // Only the stretch that holds the names prefers the language; the
            // text around it stays outside.
            Json inner = Json::array({"concat"});
            for (std::size_t i = refs.front(); i <= refs.back(); ++i) inner.push_back(e[i]);
            Json out = Json::array();
            for (std::size_t i = 0; i < refs.front(); ++i) out.push_back(e[i]);
            out.push_back(preferred(std::move(inner)));
            for (std::size_t i = refs.back() + 1; i < e.size(); ++i) out.push_back(e[i]);
            return out;
        }
        // Here the names lie in one operand or in separate branches, so the rewrite goes down into
        // those: ["upcase",["get","name"]] keeps "upcase" outside the "coalesce".
        Json copy = e;
        bool allBare = refs.size() >= 2;
        for (const std::size_t i : refs) {
            copy[i] = wrapSmallest(e[i]);
            allBare = allBare && isPreferredFormOf(copy[i], e[i]);
        }
        // When two or more branches all came back merely wrapped, one wrapper around the whole
        // expression replaces the repeated ones, as for
        // ["coalesce",["get","name:en"],["get","name"]].
        return allBare ? preferred(e) : copy;
    }

    // Every "resolved-locale" outside a "literal" becomes the label language.
    std::optional<Json> foldLocale(const Json& value) const {
        if (value.is_array()) {
            if (value.empty()) return std::nullopt;
            const std::string_view op = operatorOf(value);
            if (op == "literal") return std::nullopt;
            // The whole form is replaced, operands included, without descending into it.
            if (op == "resolved-locale") return Json::array({"literal", _language});
            std::optional<Json> copy;
            // Starts at 0 because plain lists, such as function stops, can hold a nested list
            // first.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto folded = foldLocale(value[i])) {
                    // Copied at the first change only. The loop keeps reading from value, so
                    // writing to the copy cannot disturb it.
                    if (!copy) copy = value;
                    (*copy)[i] = std::move(*folded);
                }
            }
            return copy;
        }
        if (value.is_object()) {
            std::optional<Json> copy;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (auto folded = foldLocale(it.value())) {
                    if (!copy) copy = value;
                    (*copy)[it.key()] = std::move(*folded);
                }
            }
            return copy;
        }
        return std::nullopt;
    }

    std::optional<Json> textField(const Json& value) const {
        Json expression;
        if (value.is_string()) {
            expression = templateExpression(value.get_ref<const std::string&>());
        } else if (value.is_object()) {
            auto fromFunction = zoomFunctionExpression(value);
            if (!fromFunction) return std::nullopt;
            expression = std::move(*fromFunction);
        } else {
            expression = value;
        }
        // A template without tokens is still a plain string here, so fixed labels are left alone.
        // The count ensures that wrapSmallest has a name to wrap.
        if (!expression.is_array() || nameRefs(expression) < 1) return std::nullopt;
        return wrapSmallest(expression);
    }

    std::optional<Json> layer(const Json& layerObject) const {
        std::optional<Json> copy;
        // Folding has to precede the text-field rewrite: it replaces the whole layout with one
        // built from layerObject, which would discard a rewritten text-field.
        for (const char* key : {"filter", "layout", "paint"}) {
            const auto it = layerObject.find(key);
            if (it == layerObject.end()) continue;
            if (auto folded = foldLocale(*it)) {
                if (!copy) copy = layerObject;
                (*copy)[key] = std::move(*folded);
            }
        }
        const Json& current = copy ? *copy : layerObject;
        const auto type = current.find("type");
        const auto layout = current.find("layout");
        if (type != current.end() && *type == "symbol" && layout != current.end() && layout->is_object()) {
            const auto field = layout->find("text-field");
            if (field != layout->end()) {
                if (auto rewritten = textField(*field)) {
                    if (!copy) copy = layerObject;
                    (*copy)["layout"]["text-field"] = std::move(*rewritten);
                }
            }
        }
        return copy;
    }

private:
    // A template text as an expression: literal stretches and a "get" per
    // token, joined with "concat" when there is more than one part.
    static Json templateExpression(const std::string& text) {
        const auto tokens = findTemplateTokens(text);
        if (tokens.empty()) return text;
        Json parts = Json::array();
        std::size_t pos = 0;
        // "{name} ({ele})" gives four parts: a read of name, " (", a read of ele and ")". pos
        // marks the end of the last token, so adjacent tokens add no empty part.
        for (const auto& token : tokens) {
            if (token.start > pos) parts.push_back(text.substr(pos, token.start - pos));
            parts.push_back(Json::array({"get", token.name}));
            pos = token.end;
        }
        if (pos < text.size()) parts.push_back(text.substr(pos));
        // A lone token stays a bare "get", which isNameRead can recognise directly.
        if (parts.size() == 1) return parts[0];
        Json concat = Json::array({"concat"});
        for (auto& p : parts) concat.push_back(std::move(p));
        return concat;
    }

    static bool readsAsNumber(const std::string& text) { return parseDecimal(text).has_value(); }
    static bool readsAsColor(const std::string& text) { return toColor(Value::fromString(text)).has_value(); }

    // A zoom function with text stops as a "step" over the zoom; nothing for
    // property functions, other types and numeric or colour stops.
    static std::optional<Json> zoomFunctionExpression(const Json& function) {
        if (function.contains("property")) return std::nullopt;
        const auto type = function.find("type");
        const bool interval = type != function.end() && *type == "interval";
        if (type != function.end() && !interval && *type != "exponential") return std::nullopt;
        const auto stops = function.find("stops");
        if (stops == function.end() || !stops->is_array() || stops->empty()) return std::nullopt;
        // One stop with a non-numeric zoom or a non-text output rejects the whole function;
        // nothing is converted in part.
        for (const auto& stop : *stops) {
            if (!stop.is_array() || stop.size() < 2 || !stop[0].is_number() || !stop[1].is_string())
                return std::nullopt;
        }
        // Outside the interval type, neighbouring outputs that both read as numbers, such as "12"
        // and "14", or both as colours mark the stops as numeric or colour values rather than
        // label text. One such pair is enough to leave the function alone.
        if (!interval) {
            for (std::size_t i = 1; i < stops->size(); ++i) {
                const auto& a = (*stops)[i - 1][1].get_ref<const std::string&>();
                const auto& b = (*stops)[i][1].get_ref<const std::string&>();
                if ((readsAsNumber(a) && readsAsNumber(b)) || (readsAsColor(a) && readsAsColor(b))) return std::nullopt;
            }
        }
        const auto& first = (*stops)[0];
        if (stops->size() == 1) return templateExpression(first[1].get_ref<const std::string&>());
        // The first output becomes the default of "step" and its zoom is dropped:
        // [[5,"{name_en}"],[10,"{name}"]] gives
        // ["step",["zoom"],["get","name_en"],10,["get","name"]], so the first output also applies
        // below 5.
        Json step = Json::array({"step", Json::array({"zoom"}), templateExpression(first[1].get<std::string>())});
        for (std::size_t i = 1; i < stops->size(); ++i) {
            step.push_back((*stops)[i][0]);
            step.push_back(templateExpression((*stops)[i][1].get<std::string>()));
        }
        return step;
    }

    // Held by reference, so the language text must outlive the Localizer; both entry points use
    // one only within their own call.
    const std::string& _language;
};

}  // namespace

std::optional<Json> localizeStyle(const Json& style, const std::string& language) {
    const auto layers = style.find("layers");
    if (!style.is_object() || layers == style.end() || !layers->is_array()) return std::nullopt;
    const Localizer localizer(language);
    // Filled in rising index order, which lets the merge below walk it with a single cursor.
    std::vector<std::pair<std::size_t, Json>> changed;
    for (std::size_t i = 0; i < layers->size(); ++i) {
        const Json& layer = (*layers)[i];
        if (!layer.is_object()) continue;
        if (auto rewritten = localizer.layer(layer)) changed.emplace_back(i, std::move(*rewritten));
    }
    if (changed.empty()) return std::nullopt;
    // Each untouched value is copied once into the new document.
    Json newLayers = Json::array();
    auto next = changed.begin();
    for (std::size_t i = 0; i < layers->size(); ++i) {
        if (next != changed.end() && next->first == i) {
            newLayers.push_back(std::move(next->second));
            ++next;
        } else {
            newLayers.push_back((*layers)[i]);
        }
    }
    Json out = Json::object();
    // The JSON type keeps insertion order, so "layers" and the other keys stay in their places.
    for (auto it = style.begin(); it != style.end(); ++it) {
        if (it.key() == "layers") {
            out[it.key()] = std::move(newLayers);
        } else {
            out[it.key()] = it.value();
        }
    }
    return out;
}

// "resolved-locale" stays as it is here, since only layer folds it.
std::optional<Json> localizeTextField(const Json& textField, const std::string& language) {
    return Localizer(language).textField(textField);
}

}  // namespace cartoweave
