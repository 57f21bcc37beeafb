#pragma once
// The display tiles of the camera's integral zoom, and the tiles of earlier
// zooms that go on drawing until the current level is ready, so that a zoom
// never shows holes. The grid decides which tiles exist; what a tile's
// loading, render jobs and labels need done is the host's.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/grid/grid_layout.h"
#include "cartoweave/src/grid/tile_retention.h"
#include "cartoweave/src/render/display_tile.h"

namespace cartoweave {

// The camera as the layer sees it at a build.
struct ViewCamera {
    GridCamera grid;
    double rotationDegrees = 0;
};

class DisplayGridHost {
public:
    virtual ~DisplayGridHost() = default;
    virtual void loadTile(const DisplayTilePtr& tile, std::int64_t priority) = 0;
    // Before a tile leaves the grid: its queued and parked jobs and its label
    // ids go; a dropped retained tile also hands its labels over to fade out.
    virtual void releaseTile(DisplayTile& tile, bool parkLabels) = 0;
    virtual void labelCandidatesChanged() = 0;
    // Around disposing every tile: the queue and parked jobs go before, the
    // label and heat-map state after.
    virtual void clearingTiles() = 0;
    virtual void tilesCleared() = 0;
};

struct RetentionLimits {
    // A continuous zoom retains each level it passes; these bound what is
    // kept, the levels farthest from the current zoom going first.
    std::size_t maxTiles = 512;
    std::int64_t maxBytes = 192LL * 1024 * 1024;
};

class DisplayGrid {
public:
    using TileMap = std::unordered_map<TileKey, DisplayTilePtr>;

    DisplayGrid(DisplayGridHost& host, Clock& clock, Duration fadeDuration = Duration::zero(),
                RetentionLimits limits = {})
        : _host(host), _clock(clock), _fadeDuration(fadeDuration), _limits(limits) {}
    DisplayGrid(const DisplayGrid&) = delete;
    DisplayGrid& operator=(const DisplayGrid&) = delete;
    ~DisplayGrid();

    void update(const ViewCamera& camera);
    void pruneRetained(const ViewCamera& camera);
    void dropRetained(const std::vector<TileKey>& keys);
    void releaseRetainedIfReady();
    void clear();

    bool currentLevelReady() const;
    std::vector<TileStatus> currentStatuses() const;
    std::unordered_set<TileKey> retainedKeysWithSymbols() const;
    bool coveredByRetained(const TileKey& key) const;
    // GridLayout.priorityOf of the current layout, 0 without one.
    std::int64_t priorityOf(const TileKey& key) const { return _layout ? _layout->priorityOf(key) : 0; }

    const TileMap& tiles() const { return _tiles; }
    const TileMap& retained() const { return _retained; }
    const std::optional<GridLayout>& layout() const { return _layout; }
    std::optional<int> gridZoom() const { return _gridZoom; }
    // The retained tile under a key is not the grid's tile under it.
    bool isRetainedTile(const DisplayTile& tile) const;

private:
    void removeTile(DisplayTile& tile, bool parkLabels);
    void enforceRetentionLimits();

    DisplayGridHost& _host;
    Clock& _clock;
    Duration _fadeDuration;
    RetentionLimits _limits;
    TileMap _tiles;
    TileMap _retained;
    std::optional<int> _gridZoom;
    std::optional<GridLayout> _layout;
};

}  // namespace cartoweave
