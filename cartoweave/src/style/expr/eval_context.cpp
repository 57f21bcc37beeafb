/*
 * Lays new variable bindings over those of a context by building a merged map and putting it into
 * a copy, so that contexts sharing the old map keep it unchanged, and numbers each geometry for
 * caches.
 */
#include "cartoweave/src/style/expr/eval_context.h"

#include <atomic>

namespace cartoweave {

namespace {

std::shared_ptr<const VarMap> overlay(const std::shared_ptr<const VarMap>& outer, const VarMap& bindings) {
    auto merged = std::make_shared<VarMap>();
    if (outer) *merged = *outer;
    for (const auto& [name, value] : bindings) {
        bool replaced = false;
        for (auto& slot : *merged) {
            if (slot.first == name) {
                slot.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) merged->emplace_back(name, value);
    }
    return merged;
}

std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> counter{0};
    // The first serial is 1.
    return ++counter;
}

}  // namespace

const Value* EvalContext::variable(std::string_view name) const {
    if (!vars) return nullptr;
    for (const auto& [key, value] : *vars)
        if (key == name) return &value;
    return nullptr;
}

EvalContext EvalContext::withVars(const VarMap& bindings) const {
    EvalContext copy(*this);
    // The copy is a plain EvalContext even when made from a feature context; with the flag left
    // set, asFeature would cast it to a type it is not.
    copy._feature = false;
    copy.vars = overlay(vars, bindings);
    return copy;
}

FeatureEvalContext FeatureEvalContext::withVars(const VarMap& bindings) const {
    FeatureEvalContext copy(*this);
    copy.vars = overlay(vars, bindings);
    return copy;
}

FeatureRings::FeatureRings(std::vector<std::vector<float>> runs) : _runs(std::move(runs)), _serial(nextSerial()) {}

}  // namespace cartoweave
