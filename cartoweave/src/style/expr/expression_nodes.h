#pragma once
// Nodes shared by the parts of the expression compiler (not a public header).
#include "cartoweave/src/style/expr/compiled_expression.h"

#include <vector>

namespace cartoweave {

class ConstantNode final : public NodeImpl<ConstantNode> {
public:
    explicit ConstantNode(Value value) : _value(std::move(value)) {}
    Value eval(const EvalContext&) const override { return _value; }
    const Value* constantValue() const override { return &_value; }
    const Value* peek(const EvalContext&) const override { return &_value; }

private:
    Value _value;
};

ExpressionNodePtr constantNode(Value value);
// The shared node that yields null (also what unsupported forms compile to).
const ExpressionNodePtr& nullNode();

// An operand's value: borrowed when the node can lend it, else computed.
class Operand {
public:
    Operand(const ExpressionNode& node, const EvalContext& context) : _value(node.peek(context)) {
        if (!_value) {
            _own = node.eval(context);
            _value = &_own;
        }
    }
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    const Value& operator*() const { return *_value; }
    const Value* operator->() const { return _value; }

private:
    const Value* _value;
    Value _own;
};

// Lists a vector of operands for ExpressionNode::forEachChild.
inline void visitAll(std::vector<ExpressionNodePtr>& nodes, const std::function<void(ExpressionNodePtr&)>& f) {
    for (auto& n : nodes) f(n);
}

}  // namespace cartoweave

namespace cartoweave {

// A node whose operands are one list.
template <class T>
class ArgsNode : public NodeImpl<T> {
public:
    explicit ArgsNode(std::vector<ExpressionNodePtr> args) : _args(std::move(args)) {}

protected:
    void forEachChild(const std::function<void(ExpressionNodePtr&)>& f) override { visitAll(_args, f); }
    std::vector<ExpressionNodePtr> _args;
};

// A node whose evaluation is a plain function of its operands: for the many
// operators whose work is small next to the call.
using NodeFunction = Value (*)(const std::vector<ExpressionNodePtr>& args, const EvalContext& context);

class FunctionNode final : public ArgsNode<FunctionNode> {
public:
    FunctionNode(NodeFunction fn, std::vector<ExpressionNodePtr> args) : ArgsNode(std::move(args)), _fn(fn) {}
    Value eval(const EvalContext& context) const override { return _fn(_args, context); }

private:
    NodeFunction _fn;
};

inline ExpressionNodePtr functionNode(NodeFunction fn, std::vector<ExpressionNodePtr> args) {
    return makeNode<FunctionNode>(fn, std::move(args));
}

// Element n of an operator form, null when the form is shorter.
const Json& formArg(const Json& form, std::size_t n);

// The text form of a document value inside a warning.
std::string warningText(const Json& value);

}  // namespace cartoweave

namespace cartoweave {

// The lookup table of `match`, `in` against literals, legacy `in` filters and
// categorical functions: scalar keys (normalised, so 1 and 1.0 are one key),
// built at compile time and only read afterwards. Small tables are scanned,
// which beats hashing for the handful of labels styles use; larger ones get an
// open-addressing index.
template <class T>
class KeyTable {
public:
    // Keeps the first value of a repeated key.
    void insertIfAbsent(const Value& key, T value) {
        if (findNormalised(key)) return;
        add(key, std::move(value));
    }
    // A repeated key takes the later value.
    void insertOrAssign(const Value& key, T value) {
        if (const T* found = findNormalised(key)) {
            *const_cast<T*>(found) = std::move(value);
            return;
        }
        add(key, std::move(value));
    }

    // Any value; only scalars can be found.
    const T* find(const Value& key) const {
        if (!key.isScalar()) return nullptr;
        if (key.isNumber() && !key.isInteger()) return findNormalised(normalizeKey(key));
        return findNormalised(key);
    }
    std::size_t size() const { return _entries.size(); }

private:
    static constexpr std::size_t kScanLimit = 8;

    struct Entry {
        Value key;
        T value;
        std::size_t hash;
    };

    static std::size_t mix(std::size_t h) { return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL; }

    const T* findNormalised(const Value& key) const {
        if (_index.empty()) {
            for (const auto& e : _entries)
                if (ValueKeyEqual{}(e.key, key)) return &e.value;
            return nullptr;
        }
        const std::size_t h = mix(ValueKeyHash{}(key));
        for (std::size_t i = h & _mask;; i = (i + 1) & _mask) {
            const std::int32_t at = _index[i];
            if (at < 0) return nullptr;
            const Entry& e = _entries[static_cast<std::size_t>(at)];
            if (e.hash == h && ValueKeyEqual{}(e.key, key)) return &e.value;
        }
    }

    void add(const Value& key, T value) {
        const Value normalised = normalizeKey(key);
        _entries.push_back({normalised, std::move(value), mix(ValueKeyHash{}(normalised))});
        if (_entries.size() > kScanLimit) rebuildIndex();
    }

    void rebuildIndex() {
        std::size_t capacity = 16;
        while (capacity < 2 * _entries.size()) capacity *= 2;
        _index.assign(capacity, -1);
        _mask = capacity - 1;
        for (std::size_t k = 0; k < _entries.size(); ++k) {
            std::size_t i = _entries[k].hash & _mask;
            while (_index[i] >= 0) i = (i + 1) & _mask;
            _index[i] = static_cast<std::int32_t>(k);
        }
    }

    std::vector<Entry> _entries;
    std::vector<std::int32_t> _index;
    std::size_t _mask = 0;
};

// A literal a document may hold where a key is expected: null, a number, a
// boolean or a string.
inline bool isDocumentScalar(const Json& v) { return v.is_null() || v.is_number() || v.is_boolean() || v.is_string(); }

}  // namespace cartoweave
