// Layer filters: the expression form and the older filter syntax, and the
// filter-id table.
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/expr/filter_ids.h"

#include "cartoweave/src/style/expr/expression_nodes.h"
#include "cartoweave/src/style/expr/relation.h"
#include "cartoweave/src/style/expr/unicode_text.h"

#include <mutex>
#include <unordered_map>

namespace cartoweave {

namespace {

using Args = std::vector<ExpressionNodePtr>;
using KeySet = KeyTable<char>;

Value truth(bool b) { return Value::fromBool(b); }

// True exactly when the expression yields true.
class ExpressionFilterNode final : public ArgsNode<ExpressionFilterNode> {
public:
    explicit ExpressionFilterNode(ExpressionNodePtr expression) : ArgsNode(Args{std::move(expression)}) {}
    Value eval(const EvalContext& ctx) const override {
        const Value v = _args[0]->eval(ctx);
        return truth(v.isBool() && v.asBool());
    }
};

enum class Combination { All, Any, None };

// Members come from parseFilterNode, and each node it returns yields a boolean, which is why
// asBool is called here without testing the kind first. Evaluation stops at the first member that
// settles the result.
class CombinationNode final : public ArgsNode<CombinationNode> {
public:
    CombinationNode(Combination kind, Args members) : ArgsNode(std::move(members)), _kind(kind) {}
    Value eval(const EvalContext& ctx) const override {
        for (const auto& m : _args) {
            const bool passed = m->eval(ctx).asBool();
            if (_kind == Combination::All && !passed) return truth(false);
            if (_kind == Combination::Any && passed) return truth(true);
            if (_kind == Combination::None && passed) return truth(false);
        }
        // Reached when no member settled the result: all and none then pass, any fails. A bare
        // ["none"] has no members and so accepts every feature.
        return truth(_kind != Combination::Any);
    }

private:
    Combination _kind;
};

enum class KeyKind { Property, Type, Id };

struct LegacyKey {
    KeyKind kind = KeyKind::Property;
    std::string name;

    // A key that is not a text leaves the name empty and the kind at Property, so it is looked up
    // as the property "".
    static LegacyKey of(const Json& form) {
        const Json& k = formArg(form, 1);
        LegacyKey key;
        if (k.is_string()) key.name = k.get<std::string>();
        if (key.name == "$type") key.kind = KeyKind::Type;
        if (key.name == "$id") key.kind = KeyKind::Id;
        return key;
    }

    // The key's value, borrowed from the context where it lives there.
    const Value& read(const EvalContext& ctx, Value& scratch) const {
        // Static, so that a missing property can be returned by reference after this call has
        // ended.
        static const Value null;
        switch (kind) {
        case KeyKind::Type:
            // The geometry type has no Value in the context to borrow, so one is built in the
            // caller's scratch. The returned reference is good only while that scratch lives.
            scratch = Value::fromString(std::string(ctx.geometryType));
            return scratch;
        case KeyKind::Id:
            return ctx.id;
        case KeyKind::Property: {
            const Value* v = ctx.properties->find(name);
            return v ? *v : null;
        }
        }
        return null;
    }
};

class HasNode final : public NodeImpl<HasNode> {
public:
    HasNode(LegacyKey key, bool negate) : _key(std::move(key)), _negate(negate) {}
    Value eval(const EvalContext& ctx) const override {
        // An id counts as present when it is not null, while a property is looked up by name
        // without reading its value. $type does not get this far, because parseLegacyFilter
        // answers it with a constant.
        const bool present = _key.kind == KeyKind::Id ? !ctx.id.isNull() : ctx.properties->contains(_key.name);
        return truth(present != _negate);
    }

private:
    LegacyKey _key;
    bool _negate;
};

class LegacyEqualsNode final : public NodeImpl<LegacyEqualsNode> {
public:
    LegacyEqualsNode(LegacyKey key, Value value, bool negate)
        : _key(std::move(key)), _value(std::move(value)), _negate(negate) {}
    Value eval(const EvalContext& ctx) const override {
        // Compares the type as text without building a Value for each feature. A filter value that
        // is not a text equals no type, so "!=" then passes.
        if (_key.kind == KeyKind::Type) {
            const bool equal = _value.isString() && _value.asString() == ctx.geometryType;
            return truth(equal != _negate);
        }
        Value scratch;
        // A missing property takes part as null.
        return truth(looseEquals(_key.read(ctx, scratch), _value) != _negate);
    }

private:
    LegacyKey _key;
    Value _value;
    bool _negate;
};

// Short form for the common case of a plain property against a number. A missing or non-number
// property fails under every relation, so both "<" and ">=" reject it.
class LegacyOrderNumberNode final : public NodeImpl<LegacyOrderNumberNode> {
public:
    LegacyOrderNumberNode(std::string property, Relation r, double value)
        : _property(std::move(property)), _relation(r), _value(value) {}
    Value eval(const EvalContext& ctx) const override {
        const Value* v = ctx.properties->find(_property);
        return truth(v && v->isNumber() && holds(_relation, v->asDouble(), _value));
    }

private:
    std::string _property;
    Relation _relation;
    double _value;
};

// General form, which also serves $type, $id and text bounds. Values are ordered only when both
// are numbers or both are texts; the text "10" against the number 5 gives false for all four
// relations.
class LegacyOrderNode final : public NodeImpl<LegacyOrderNode> {
public:
    LegacyOrderNode(LegacyKey key, Relation r, Value value)
        : _key(std::move(key)), _relation(r), _value(std::move(value)) {}
    Value eval(const EvalContext& ctx) const override {
        Value scratch;
        const Value& v = _key.read(ctx, scratch);
        if (v.isNumber() && _value.isNumber()) return truth(holds(_relation, v.asDouble(), _value.asDouble()));
        if (v.isString() && _value.isString())
            return truth(holds(_relation, unicode::compareUtf16(v.asString(), _value.asString())));
        return truth(false);
    }

private:
    LegacyKey _key;
    Relation _relation;
    Value _value;
};

class LegacyInNode final : public NodeImpl<LegacyInNode> {
public:
    LegacyInNode(LegacyKey key, KeySet set, bool negate)
        : _key(std::move(key)), _set(std::move(set)), _negate(negate) {}
    Value eval(const EvalContext& ctx) const override {
        Value scratch;
        // A missing property is looked up as null, so "!in" accepts such a feature unless the set
        // holds a matching key.
        const bool found = _set.find(_key.read(ctx, scratch)) != nullptr;
        return truth(found != _negate);
    }

private:
    LegacyKey _key;
    KeySet _set;
    bool _negate;
};

// Whether a filter list is written in the expression syntax.
bool isExpressionFilter(const Json& list, int depth) {
    if (list.empty()) return false;
    // Must come before the text is read below. It also keeps such lists away from
    // parseLegacyFilter, which takes form[0] as a text without testing it.
    if (!list[0].is_string()) return true;
    if (depth > ExpressionParser::kMaxDepth) return true;  // refused by the expression parser
    const std::string& op = list[0].get_ref<const std::string&>();
    if (op == "has") return !(list.size() < 2 || list[1] == "$id" || list[1] == "$type");
    if (op == "in") {
        if (list.size() < 3) return false;
        if (!list[1].is_string()) return true;
        // The third entry decides: ["in", "class", "a", "b"] is the older form, testing the
        // property class, while ["in", "a", ["literal", ["a", "b"]]] is an expression.
        return list[2].is_array();
    }
    if (op == "!in" || op == "!has" || op == "none") return false;
    // A comparison is in the older form only with exactly two operands, neither an array: ["==",
    // "class", "park"] reads the property class, ["==", ["get", "class"], "park"] is an
    // expression. parseLegacyFilter therefore finds both operands in place.
    if (op == "==" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=")
        return list.size() != 3 || list[1].is_array() || list[2].is_array();
    if (op == "any" || op == "all") {
        for (std::size_t i = 1; i < list.size(); ++i) {
            const Json& m = list[i];
            if (m.is_boolean()) continue;
            if (m.is_array() && isExpressionFilter(m, depth + 1)) continue;
            // One member in the older syntax makes the whole list legacy. That loses nothing for
            // the others, as parseFilterNode classifies each member again: in ["all", ["==", "a",
            // 1], ["==", ["get", "b"], 2]] the second still compiles as an expression.
            return false;
        }
        return true;
    }
    return true;
}

}  // namespace

ExpressionNodePtr ExpressionParser::parseFilterNode(const Json& value) {
    // Counts one level for the length of this call and gives it back on every way out, an
    // exception included.
    struct Guard {
        int& depth;
        explicit Guard(int& d) : depth(++d) {}
        ~Guard() { --depth; }
    } guard(_depth);
    if (_depth > kMaxDepth) {
        addWarning("expression nested too deeply");
        return constantNode(truth(false));
    }
    if (value.is_null()) return constantNode(truth(true));
    if (value.is_boolean()) return constantNode(truth(value.get<bool>()));
    // Values that are not lists, and empty lists, filter nothing out, just like null.
    if (!value.is_array() || value.empty()) return constantNode(truth(true));
    if (!isExpressionFilter(value, 0)) return parseLegacyFilter(value);
    ExpressionNodePtr expression = parseNode(value);
    // A constant is reduced to a boolean while compiling, by the same rule ExpressionFilterNode
    // applies per feature; a constant 1 becomes false.
    if (const Value* c = expression->constantValue()) return constantNode(truth(c->isBool() && c->asBool()));
    return makeNode<ExpressionFilterNode>(std::move(expression));
}

// Expects a non-empty list for which isExpressionFilter returned false. That leaves only all, any,
// none, has, !has, in, !in and the six comparisons as operators.
ExpressionNodePtr ExpressionParser::parseLegacyFilter(const Json& form) {
    const std::string& op = form[0].get_ref<const std::string&>();
    if (op == "all" || op == "any" || op == "none") {
        Args members;
        for (std::size_t i = 1; i < form.size(); ++i) members.push_back(parseFilterNode(form[i]));
        const Combination kind = op == "all" ? Combination::All : op == "any" ? Combination::Any : Combination::None;
        return makeNode<CombinationNode>(kind, std::move(members));
    }
    LegacyKey key = LegacyKey::of(form);
    if (op == "has" || op == "!has") {
        const bool negate = op == "!has";
        // Every feature counts as having a geometry type, so the answer is fixed and no feature
        // read is recorded.
        if (key.kind == KeyKind::Type) return constantNode(truth(!negate));
        if (key.kind == KeyKind::Id) {
            _readsFeature = true;
        } else {
            refProp(key.name);
        }
        return makeNode<HasNode>(std::move(key), negate);
    }
    // Set for $id and $type as well, since for them no property name is recorded.
    _readsFeature = true;
    if (key.kind == KeyKind::Property) refProp(key.name);
    if (op == "in" || op == "!in") {
        KeySet set;
        for (std::size_t i = 2; i < form.size(); ++i) {
            // Entries that are not scalars are dropped, and this test is what lets the conversion
            // below be dereferenced unchecked. The stored 0 carries nothing; LegacyInNode asks
            // only whether a key is there.
            if (!isDocumentScalar(form[i])) continue;
            set.insertIfAbsent(*valueFromJson(form[i]), 0);
        }
        return makeNode<LegacyInNode>(std::move(key), std::move(set), op == "!in");
    }
    const Json& raw = formArg(form, 2);
    Value value = documentValue(raw).value_or(Value());
    if (op == "==" || op == "!=") return makeNode<LegacyEqualsNode>(std::move(key), std::move(value), op == "!=");
    // The last branch can only be ">=", because the other operators that reach this function have
    // returned by now.
    const Relation r = op == "<"    ? Relation::Less
                       : op == "<=" ? Relation::LessEqual
                       : op == ">"  ? Relation::Greater
                                    : Relation::GreaterEqual;
    if (raw.is_number() && key.kind == KeyKind::Property)
        return makeNode<LegacyOrderNumberNode>(key.name, r, raw.get<double>());
    return makeNode<LegacyOrderNode>(std::move(key), r, std::move(value));
}

// --- Filter ids ------------------------------------------------------------------------

namespace {

// An id is the index of its text in sources, and ids maps the text back to that index. Both grow
// together under the mutex and nothing is erased, so an id stays valid.
struct FilterTable {
    std::mutex mutex;
    std::unordered_map<std::string, int> ids;
    std::vector<std::string> sources;
};

FilterTable& filterTable() {
    static FilterTable table;
    return table;
}

}  // namespace

int FilterIds::intern(const Json& filter) {
    // A filter nested too deeply compiles to one that rejects every feature;
    // the workers get the same filter without writing out the deep text.
    std::string text = jsonDeeperThan(filter, ExpressionParser::kMaxDepth)
                           ? std::string("false")
                           : filter.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The text is written out before the lock is taken, so threads wait only for the lookup and
    // the insertion.
    FilterTable& t = filterTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.ids.find(text);
    if (it != t.ids.end()) return it->second;
    const int id = static_cast<int>(t.sources.size());
    // The copy has to come before the move into the map, which leaves text unusable. The id was
    // taken before the push: the third distinct text gets 2.
    t.sources.push_back(text);
    t.ids.emplace(std::move(text), id);
    return id;
}

std::optional<std::string> FilterIds::source(int id) {
    FilterTable& t = filterTable();
    std::lock_guard lock(t.mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= t.sources.size()) return std::nullopt;
    // Returned as a copy, because another thread may make sources reallocate once the lock is
    // released.
    return t.sources[static_cast<std::size_t>(id)];
}

std::size_t FilterIds::count() {
    FilterTable& t = filterTable();
    std::lock_guard lock(t.mutex);
    return t.sources.size();
}

}  // namespace cartoweave
