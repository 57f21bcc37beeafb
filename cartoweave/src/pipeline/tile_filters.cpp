/*
 * Compiles filter texts into a table by id and works out which filter ids a tile of a given zoom
 * needs. The plan reduces theme layers to entries once; idsAt then compares their zoom ranges with
 * the tile's and memoises the answer. Ids from such lists are what preparation looks up with find.
 */
#include "cartoweave/src/pipeline/tile_filters.h"

#include <algorithm>
#include <limits>

#include "cartoweave/src/style/expr/expression_parser.h"

namespace cartoweave {

void CompiledFilters::addAll(const std::map<int, std::string>& texts) {
    for (const auto& [id, text] : texts) {
        try {
            const Json json = Json::parse(text);
            ExpressionParser parser(Json::object());
            _filters.insert_or_assign(id, parser.parseFilter(json));
        } catch (...) {
            // Erasing also drops an earlier filter under this id, so find returns null instead of
            // a stale expression.
            _filters.erase(id);
        }
    }
}

const CompiledExpression* CompiledFilters::find(int id) const {
    const auto it = _filters.find(id);
    return it == _filters.end() ? nullptr : &it->second;
}

TileFilterPlan::TileFilterPlan(std::vector<Entry> entries, std::int64_t maxZoom, std::int64_t minZoom)
    : _entries(std::move(entries)), _minZoom(minZoom), _maxZoom(maxZoom) {}

TileFilterPlan::TileFilterPlan(const std::vector<std::shared_ptr<const ThemeLayer>>& layers, std::int64_t maxZoom,
                               std::int64_t minZoom)
    : _minZoom(minZoom), _maxZoom(maxZoom) {
    for (const auto& layer : layers) {
        if (!layer || !layer->sourceLayer || !layer->filterId) continue;
        _entries.push_back({*layer->filterId, layer->minzoom, layer->maxzoom, *layer->sourceLayer});
    }
}

std::shared_ptr<const FilterIdLists> TileFilterPlan::idsAt(std::int64_t zoom) {
    if (const auto it = _memo.find(zoom); it != _memo.end()) return it->second;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A tile at the source's deepest zoom is also drawn at every deeper
    // display zoom, one at its shallowest zoom at every shallower one.
    const double lower = zoom > _minZoom ? static_cast<double>(zoom) : -inf;
    // With source zooms 0 to 14, zoom 5 spans 5 to 6 and leaves out a layer whose minzoom is 6;
    // zoom 14 has no upper bound, so one with minzoom 16 takes part.
    const double upper = zoom < _maxZoom ? static_cast<double>(zoom + 1) : inf;
    std::shared_ptr<FilterIdLists> ids;
    for (const Entry& e : _entries) {
        if (!(e.minzoom < upper && e.maxzoom > lower)) continue;
        if (!ids) ids = std::make_shared<FilterIdLists>();
        auto& list = (*ids)[e.sourceLayer];
        if (std::find(list.begin(), list.end(), e.id) == list.end()) list.push_back(e.id);
    }
    // A null answer is stored too, sparing a second scan.
    _memo.emplace(zoom, ids);
    return ids;
}

}  // namespace cartoweave
