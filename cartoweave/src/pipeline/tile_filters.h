#pragma once
// The filters that preparation resolves per tile (those that depend on the
// feature alone), compiled per worker thread from their interned texts, and
// the per-source plan of which filter ids a data tile of each zoom needs.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/style/expr/compiled_expression.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

// Owned by one thread: compiled expressions keep unsynchronised caches.
class CompiledFilters {
public:
    // Compiles each text (filter id → JSON text); a text that cannot be parsed
    // or compiled removes its id. Never fails.
    void addAll(const std::map<int, std::string>& texts);
    const CompiledExpression* find(int id) const;
    std::size_t size() const { return _filters.size(); }

private:
    std::map<int, CompiledExpression> _filters;
};

class TileFilterPlan {
public:
    struct Entry {
        int id = 0;  // the theme layer's filter id
        double minzoom = 0;
        double maxzoom = 24;
        std::string sourceLayer;
    };

    // Entries of the theme layers of one source that have both a source layer
    // and a filter id, in theme order.
    TileFilterPlan(std::vector<Entry> entries, std::int64_t maxZoom, std::int64_t minZoom);
    // From the theme layers of one source, in theme order: those with a
    // source layer and a filter id take part.
    TileFilterPlan(const std::vector<std::shared_ptr<const ThemeLayer>>& layers, std::int64_t maxZoom,
                   std::int64_t minZoom);

    // The filter ids per source layer for a data tile of the zoom, or nothing
    // when no layer takes part; memoised per zoom.
    std::shared_ptr<const FilterIdLists> idsAt(std::int64_t zoom);

    const std::vector<Entry>& entries() const { return _entries; }

private:
    std::vector<Entry> _entries;
    std::int64_t _minZoom;
    std::int64_t _maxZoom;
    std::map<std::int64_t, std::shared_ptr<const FilterIdLists>> _memo;
};

}  // namespace cartoweave
