/*
 * Folds the theme's layers into one property filter per source and source layer. promoteNeededIds
 * then widens such a filter in place by the fields that supply promoted ids, and returns which
 * field serves which layer.
 */
#include "cartoweave/src/render/source_needs.h"

namespace cartoweave {

SourceNeeds sourceNeedsOf(const Theme& theme) {
    SourceNeeds needs;
    for (const auto& layer : theme.layers()) {
        if (!layer->source || !layer->sourceLayer) continue;
        PropertyKeys& ofSource = needs[*layer->source];
        auto [it, fresh] = ofSource.try_emplace(*layer->sourceLayer, layer->usedProperties);
        if (fresh) continue;
        // An absent set means every property and wins from either side: {name} met by an absent
        // set becomes absent, and a later {class} leaves it so.
        if (!it->second || !layer->usedProperties) {
            it->second.reset();
        } else {
            it->second->insert(layer->usedProperties->begin(), layer->usedProperties->end());
        }
    }
    return needs;
}

PromoteIds promoteNeededIds(PropertyKeys& needs, const PromoteId* promoteId) {
    PromoteIds promoted;
    if (promoteId == nullptr) return promoted;
    for (auto& [sourceLayer, properties] : needs) {
        auto field = promoteId->propertyFor(sourceLayer);
        if (!field) continue;
        promoted.emplace(sourceLayer, *field);
        if (properties) properties->insert(*field);
    }
    return promoted;
}

}  // namespace cartoweave
