/*
 * Copies expression trees so that a clone shares no result cache with its source, and puts a
 * null-yielding node where a compiled expression is given none.
 */
#include "cartoweave/src/style/expr/compiled_expression.h"

#include "cartoweave/src/style/expr/expression_nodes.h"

namespace cartoweave {

void ExpressionNode::updateCacheFlag() {
    forEachChild([this](ExpressionNodePtr& child) {
        if (child && child->holdsCache()) _holdsCache = true;
    });
}

ExpressionNodePtr ExpressionNode::cloneTree(const ExpressionNodePtr& node) {
    // A subtree without caches stays shared. A copied node at first shares its operands too, until
    // the loop below replaces each with its own clone.
    if (!node || !node->holdsCache()) return node;
    std::shared_ptr<ExpressionNode> copy = node->copyNode();
    copy->forEachChild([](ExpressionNodePtr& child) { child = cloneTree(child); });
    return copy;
}

CompiledExpression::CompiledExpression() : _node(nullNode()) {}

CompiledExpression::CompiledExpression(ExpressionNodePtr node) : _node(node ? std::move(node) : nullNode()) {}

CompiledExpression CompiledExpression::constant(Value value) {
    return CompiledExpression(constantNode(std::move(value)));
}

CompiledExpression CompiledExpression::clone() const { return CompiledExpression(ExpressionNode::cloneTree(_node)); }

}  // namespace cartoweave
