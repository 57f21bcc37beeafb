#pragma once
// Nodes shared by the parts of the expression compiler (not a public header).
#include "cartoweave/src/style/compiled_expression.h"

#include <vector>

namespace cartoweave {

class ConstantNode final : public NodeImpl<ConstantNode> {
public:
    explicit ConstantNode(Value value) : _value(std::move(value)) {}
    Value eval(const EvalContext&) const override { return _value; }
    const Value* constantValue() const override { return &_value; }

private:
    Value _value;
};

ExpressionNodePtr constantNode(Value value);
// The shared node that yields null (also what unsupported forms compile to).
const ExpressionNodePtr& nullNode();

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
