#pragma once
// A compiled style expression: evaluated for every feature of every frame, so
// everything that does not depend on the context was worked out when it was
// compiled. Evaluation never throws; a wrong kind of operand yields the error
// value.
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/expr/value.h"

#include <functional>
#include <memory>

namespace cartoweave {

class ExpressionNode;
using ExpressionNodePtr = std::shared_ptr<const ExpressionNode>;

class ExpressionNode {
public:
    virtual ~ExpressionNode() = default;
    virtual Value eval(const EvalContext& context) const = 0;

    // The value when the node yields the same value for every context.
    virtual const Value* constantValue() const { return nullptr; }
    // The node's value without a copy, when it already lives in the context or
    // the node (a property, a variable, a constant); null when it has to be
    // computed. Saves the reference counting of operands that are only looked at.
    virtual const Value* peek(const EvalContext&) const { return nullptr; }
    // True when the node or a node below it keeps a per-geometry result cache.
    bool holdsCache() const { return _holdsCache; }

    // Deep copy of the parts that hold caches; immutable parts are shared.
    static ExpressionNodePtr cloneTree(const ExpressionNodePtr& node);

protected:
    // Every node that has operands lists them here, so that the cache flag and
    // copies reach them.
    virtual void forEachChild(const std::function<void(ExpressionNodePtr&)>&) {}
    // A copy of this node sharing its operands (and starting with empty caches).
    virtual std::shared_ptr<ExpressionNode> copyNode() const = 0;

    void updateCacheFlag();
    bool _holdsCache = false;

    template <class T, class... Args>
    friend std::shared_ptr<T> makeNode(Args&&... args);
};

// Creates a node and works out its cache flag from its operands.
template <class T, class... Args>
std::shared_ptr<T> makeNode(Args&&... args) {
    auto node = std::make_shared<T>(std::forward<Args>(args)...);
    static_cast<ExpressionNode*>(node.get())->updateCacheFlag();
    return node;
}

// Base for concrete nodes: the copy is the node's own copy constructor.
template <class T>
class NodeImpl : public ExpressionNode {
protected:
    std::shared_ptr<ExpressionNode> copyNode() const override {
        return std::make_shared<T>(static_cast<const T&>(*this));
    }
};

class CompiledExpression {
public:
    // Yields null.
    CompiledExpression();
    explicit CompiledExpression(ExpressionNodePtr node);

    static CompiledExpression constant(Value value);

    Value operator()(const EvalContext& context) const { return _node->eval(context); }
    Value evaluate(const EvalContext& context) const { return _node->eval(context); }

    // The value when the expression is a constant.
    const Value* constantValue() const { return _node->constantValue(); }
    // A copy for another thread: it shares no cache with this one.
    CompiledExpression clone() const;

    const ExpressionNodePtr& node() const { return _node; }

private:
    ExpressionNodePtr _node;
};

}  // namespace cartoweave
