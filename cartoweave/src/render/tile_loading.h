#pragma once
// Gathering what one display tile needs to be drawn: a rendered result when
// one is cached, else the prepared and raster tiles the stores hold in memory
// and, for what is missing, a provisional render from cached ancestors and
// descendants while the requests run, then the final render. An incomplete
// load is retried after 16 s, at most four times without progress.
//
// Loads run as coroutines on the interface thread. They hold the loader and
// the tile weakly and check, after every wait, that the loader is still
// attached and that neither the stores nor the tile have moved to another
// generation: a late result is dropped and its images disposed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/grid/tile_result_cache.h"
#include "cartoweave/src/render/display_grid.h"
#include "cartoweave/src/render/tile_sources.h"

namespace cartoweave {

// One raster job as loading hands it over; the job owns its raster tiles.
struct RasterJobRequest {
    PreparedSources sources;
    std::map<std::string, RasterTile> rasters;
    std::map<std::string, std::vector<PreparedTilePtr>> descendantSources;
    std::map<std::string, std::vector<RasterTile>> descendantRasters;
    // The elevation tiles beside each DEM source's data tile, for shading edges.
    std::map<std::string, std::vector<RasterTile>> neighbourRasters;
    std::int64_t priority = 0;
    bool provisional = false;
    bool fadeIn = true;
    bool complete = false;
    std::uint64_t generation = 0;

    // Gives back the images of a job that is never run.
    void dispose();
};

// The render queue's side that loading feeds.
class RenderJobSink {
public:
    virtual ~RenderJobSink() = default;
    virtual void enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) = 0;
    // The labels of a cached result, laid out again for the tile.
    virtual void enqueueCachedSymbols(const DisplayTilePtr& tile, std::int64_t priority,
                                      std::shared_ptr<const SymbolList> symbols, bool fadeIn) = 0;
    virtual void setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                                bool provisional) = 0;
    virtual void labelCandidatesChanged() = 0;
    virtual void repaint() = 0;
    // Only `tile` shows something new.
    virtual void repaintTile(const DisplayTile& tile) {
        (void)tile;
        repaint();
    }
};

class TileLoading : public std::enable_shared_from_this<TileLoading> {
public:
    static constexpr Duration kRetryDelay = std::chrono::seconds(16);
    static constexpr int kMaxRetries = 4;
    // Adoption comes after every display tile waiting to be drawn.
    static constexpr std::int64_t kAdoptPriority = std::int64_t{1} << 30;
    // Panning over cached areas must not fan out refetches without limit.
    static constexpr std::size_t kMaxRevalidationsInFlight = 4;
    static constexpr std::size_t kMaxRevalidationsWaiting = 64;

    TileLoading(DisplayGrid& grid, RenderJobSink& jobs, Clock& clock, TimerSource& timers, Logger logger = {},
                Duration tileFadeDuration = Duration::zero())
        : _grid(grid), _jobs(jobs), _clock(clock), _timers(timers), _logger(logger), _tileFade(tileFadeDuration) {}

    // Vector stores in the order of the style's sources.
    std::vector<std::pair<std::string, std::shared_ptr<VectorSource>>> stores;
    std::vector<std::pair<std::string, std::shared_ptr<RasterSource>>> rasterStores;
    // The rendered result of a display key, when results may be reused.
    std::function<std::shared_ptr<const TileResult>(const TileKey&)> cachedResult;
    std::function<void(const std::function<bool(const TileKey&)>&)> removeCachedResults;
    // The zoom ranges (minimum, maximum) of the hill-shade layers of each
    // elevation source.
    std::map<std::string, std::vector<std::pair<double, double>>> hillshadeZooms;

    // Some hill-shade layer of the source draws at the style zoom.
    bool demDrawsAt(const std::string& sourceId, double styleZoom) const;
    // The elevation tiles beside the data tile that shading the display tile
    // reads: all eight when the data tile is not coarser than the display
    // tile, else those beside the data tile's edges the display tile touches.
    // Columns wrap around the world, rows stop at the poles.
    static std::vector<TileKey> demNeighbourKeys(const TileKey& display, const TileKey& data);

    void loadTile(const DisplayTilePtr& tile, std::int64_t priority, bool fadeIn = true);
    // Prepared tiles for a tile shown from the result cache (queries and
    // feature-state checks); nothing is rendered again.
    void adoptSources(const DisplayTilePtr& tile);
    void revalidateSourcesOf(const DisplayTile& tile);
    // Reloads the grid tiles a refreshed data tile affects.
    void reloadRefreshed(const std::function<bool(const TileKey&)>& test);
    // Loads every grid tile again (fade off); retained tiles only drop their loads.
    void refreshTiles();
    // Disposes the stores; loads in flight drop their results.
    void disposeStores();
    void newStoresGeneration() { ++_storesGeneration; }
    std::uint64_t storesGeneration() const { return _storesGeneration; }
    // The layer is gone: nothing that completes later has any effect.
    void detach();
    bool attached() const { return _attached; }

    std::size_t revalidationsInFlight() const { return _revalidating; }
    std::size_t revalidationsWaiting() const { return _waitingRevalidations.size(); }

private:
    static Task<void> run(std::weak_ptr<TileLoading> self, std::weak_ptr<DisplayTile> weakTile, std::int64_t priority,
                          bool fadeIn);
    std::shared_ptr<VectorSource> storeOf(const std::string& id) const;
    std::shared_ptr<RasterSource> rasterStoreOf(const std::string& id) const;
    bool reuseCachedResult(const DisplayTilePtr& tile, std::int64_t priority, bool fadeIn);
    void queueRevalidation(std::function<Task<void>()> start);
    void startWaitingRevalidations();
    static Task<void> revalidate(std::weak_ptr<TileLoading> self, std::function<Task<void>()> start);

    DisplayGrid& _grid;
    RenderJobSink& _jobs;
    Clock& _clock;
    TimerSource& _timers;
    Logger _logger;
    Duration _tileFade;
    std::uint64_t _storesGeneration = 0;
    bool _attached = true;
    std::size_t _revalidating = 0;
    std::deque<std::function<Task<void>()>> _waitingRevalidations;
};

}  // namespace cartoweave
