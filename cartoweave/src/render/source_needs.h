#pragma once
// Which source layers and feature properties a theme reads from each vector
// source, so that preparation keeps only those; and the promoted id fields
// that must survive it as well.
#include <map>
#include <string>

#include "cartoweave/src/pipeline/tile_store.h"
#include "cartoweave/src/provider/vector_tile_provider.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

// Source id → source layer → property names (absent: every property).
using SourceNeeds = std::map<std::string, PropertyKeys>;

// Layers with both a source and a source layer contribute, in theme order;
// "every property" absorbs any set it meets.
SourceNeeds sourceNeedsOf(const Theme& theme);

// The promoted property of each needed source layer that has one; a needed
// layer reading only some properties also gets its promoted one added.
PromoteIds promoteNeededIds(PropertyKeys& needs, const PromoteId* promoteId);

}  // namespace cartoweave
