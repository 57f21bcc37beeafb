#pragma once
// Label ids that stay with one label across the display tiles that show it:
// the neighbours its data overlaps and the tiles of the next and previous
// zoom. A label keeps its id while some tile holds it. Two instances of one
// zoom in one tile, or in two tiles a pixel or more apart, never share an id.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/render/display_tile.h"
#include "cartoweave/src/render/label_continuity_key.h"
#include "cartoweave/src/render/symbol_instance.h"

namespace cartoweave {

class LabelIdentityIndex {
public:
    static constexpr std::uint32_t kMaxId = 2147483647u;
    // Past this many labels of one key, candidates come from a grid of
    // 32-pixel cells per zoom instead of a scan.
    static constexpr std::size_t kScanLimit = 16;

    LabelIdentityIndex() = default;
    LabelIdentityIndex(const LabelIdentityIndex&) = delete;
    LabelIdentityIndex& operator=(const LabelIdentityIndex&) = delete;

    // One id per instance, in order; the tile's earlier ids are released
    // after the new holdings are made. No instances: a release, and the
    // shared empty list.
    std::shared_ptr<const LabelIds> assign(const TileKey& tile, const std::vector<SymbolInstance>& instances,
                                           const LabelIds& previous);
    // Drops the tile's hold on each id; unknown ids are ignored.
    void release(const TileKey& tile, const LabelIds& ids);
    // Forgets every label; the counters run on.
    void clear();

    std::size_t labelCount() const { return _byId.size(); }
    bool knows(std::uint32_t id) const { return _byId.contains(id); }
    // Whether the key of the instance has switched to its cell grid.
    bool usesCells(const ContinuityKey& key) const;
    // Where the next fresh id search starts.
    void setNextIdForTesting(std::uint32_t id) { _nextId = id; }

private:
    struct Entry;
    struct Holding {
        TileKey tile;
        double x;
        double y;
    };
    using CellMap = std::unordered_map<std::int64_t, std::vector<Entry*>>;
    struct KeyLabels {
        std::vector<Entry*> entries;
        // Per zoom in order of first filing.
        std::optional<std::vector<std::pair<std::int64_t, CellMap>>> cells;
    };
    struct Entry {
        std::uint32_t id;
        const ContinuityKey* key;  // the map's own copy
        KeyLabels* labels;
        std::uint64_t lastAssigned = 0;
        std::uint64_t lastQuery = 0;
        std::size_t position = 0;
        std::vector<Holding> holdings;
    };
    struct Pair {
        std::uint32_t index;
        Entry* entry;
        bool sameTile;
        double distance2;
    };

    std::uint32_t freshId();
    static void file(KeyLabels& labels, Entry* entry, const Holding& holding);
    static void unfile(KeyLabels& labels, Entry* entry, const Holding& holding);
    static std::optional<Pair> pair(std::uint32_t index, Entry* entry, const TileKey& tile, double x, double y);

    std::unordered_map<ContinuityKey, KeyLabels, ContinuityKeyHash> _byKey;
    std::unordered_map<std::uint32_t, std::unique_ptr<Entry>> _byId;
    std::uint32_t _nextId = 1;
    std::uint64_t _assignCount = 0;
    std::uint64_t _queryStamp = 0;
};

}  // namespace cartoweave
