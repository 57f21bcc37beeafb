#pragma once
// The layer's render pump: on each frame it takes render jobs from the queue
// within a time budget (4 ms while the camera moves, 12 ms once it has been
// still for 150 ms; the first job of a frame always runs) so that panning
// stays fluid while tiles are drawn. Raster jobs of every tile run before any
// symbols job; a job out of time resumes in a later frame where it stopped.
// Finished results go to the process-wide result cache. Interface thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/frame_clock.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/grid/render_job_queue.h"
#include "cartoweave/src/render/render_job.h"
#include "cartoweave/src/render/result_cache.h"
#include "cartoweave/src/render/tile_painter.h"
#include "cartoweave/src/render/vector_tile_layer.h"

namespace cartoweave {

// The label side of the pump: layout, glyph waits, text prewarming, label
// identities and the label worker.
class SymbolWork {
public:
    virtual ~SymbolWork() = default;
    virtual std::shared_ptr<const SymbolList> layout(const TilePaintData& tile, const Theme& theme,
                                                     double styleZoom) = 0;
    virtual std::size_t symbolCount(const SymbolList& symbols) const = 0;
    // A wait for glyph ranges still loading; none when all are at hand.
    virtual std::optional<Task<void>> glyphsPending(const SymbolList& symbols, double styleZoom) = 0;
    // Prewarms from `cursor` on until out of time; the next cursor.
    virtual std::size_t prewarm(const SymbolList& symbols, std::size_t cursor, const std::function<bool()>& outOfTime,
                                double styleZoom) = 0;
    virtual void mirror(const std::shared_ptr<const SymbolList>& symbols) = 0;
    virtual std::shared_ptr<const LabelIds> assignIds(const TileKey& key, const SymbolList& symbols,
                                                      const LabelIds& previous) = 0;
    virtual void releaseIds(const TileKey& key, const LabelIds& ids) = 0;
    virtual void resetLabels() = 0;
    virtual void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) = 0;
    virtual void setFeatureStates(const FeatureStates* states) = 0;
    // The label worker.
    virtual void dropPendingPass() = 0;
    virtual bool hasWorker() const = 0;
    virtual void createWorker() = 0;
    virtual void installInWorker(const Theme& theme) = 0;
    virtual void disposeWorker() = 0;
};

class RenderPump final : public LayerRenderer {
public:
    static constexpr FrameClock::Duration kMovingBudget{4000};
    static constexpr FrameClock::Duration kStillBudget{12000};
    static constexpr Duration kGlyphWait = std::chrono::seconds(5);

    // `symbols` may be null: tiles then get no labels.
    RenderPump(FrameClock& frames, Clock& clock, TimerSource& timers, TilePainter& painter,
               SymbolWork* symbols = nullptr);
    // Tiles drawn by the engine's tile rasterizer.
    RenderPump(FrameClock& frames, Clock& clock, TimerSource& timers, SymbolWork* symbols = nullptr);
    ~RenderPump() override;
    RenderPump(const RenderPump&) = delete;
    RenderPump& operator=(const RenderPump&) = delete;

    // The layer whose tiles the pump draws; set once, before insertion.
    void setLayer(VectorTileLayerState& layer) { _layer = &layer; }
    // The view's size in logical pixels and its device pixel ratio, for the
    // result cache's limit and the tiles' pixel density.
    void setView(double width, double height, double pixelRatio);
    double devicePixelRatio() const { return _pixelRatio; }
    // Fires whenever something new can be painted.
    std::function<void()> onRepaint;
    // Fires instead of onRepaint when what changed is one tile's image or
    // labels, so that a host may redraw only that tile's part.
    std::function<void(const DisplayTile&)> onTileRepaint;
    // Heat-map points of a tile, when the style has heat maps.
    std::function<std::optional<std::vector<HeatmapPoints>>(const TilePaintData&, double styleZoom)> layoutHeatmap;

    FrameClock::Duration budget() const;
    bool tickerRunning() const { return _ticker != nullptr && _ticker->isPending(); }
    bool queueEmpty() const { return _queue.isEmpty(); }
    bool hasParkedJob(const DisplayTilePtr& tile) const { return _parked.contains(tile); }
    std::size_t jobsRunLastFrame() const { return _jobsRun; }
    ResultCache& results() { return _results; }
    // The result cache of the current configuration and ratio, if any.
    std::shared_ptr<TileResultCache> currentCache();
    // Drops the process-wide result caches that no pump still in use files
    // its tiles under (after a map's pages are gone, say); how many it dropped.
    static int releaseUnusedResultCaches();

    // RenderJobSink
    void enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) override;
    void enqueueCachedSymbols(const DisplayTilePtr& tile, std::int64_t priority,
                              std::shared_ptr<const SymbolList> symbols, bool fadeIn) override;
    void setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                        bool provisional) override;
    void labelCandidatesChanged() override;
    void repaint() override;
    void repaintTile(const DisplayTile& tile) override;
    // LayerRenderer
    void releaseTile(DisplayTile& tile, bool parkLabels) override;
    void clearQueue() override;
    void resetLabels() override;
    std::shared_ptr<const TileResult> cachedResult(const TileKey& key) override;
    void removeCachedResults(const std::function<bool(const TileKey&)>& test) override;
    void discardSuspectImages() override;
    void releaseResultCache(const VectorTileLayer& config) override;
    void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) override;
    void featureStatesChanged(const FeatureStates* states) override;
    void installLabelWorker(const Theme& theme) override;
    void resume() override;
    void dispose() override;
    std::vector<RenderedFeature> queryRenderedFeatures(const geometry::HitArea& area,
                                                       const ViewCamera& camera) override;
    // Screen labels under an area, from the label painter.
    std::function<std::vector<ScreenLabelHit>(const geometry::HitArea&)> screenLabelsAt;

    // Called by the map painter on every frame that has labels to place.
    void ensureLabelWorker();
    std::uint64_t tilesRevision() const { return _tilesRevision; }

private:
    enum class SymbolsOutcome { done, parked, outOfTick };

    void startTicker();
    void pump();
    bool rasterizeJob(const DisplayTilePtr& tile, RenderJob& job, const FrameBudget& budget);
    SymbolsOutcome symbolsJob(const DisplayTilePtr& tile, RenderJobPtr& job, const FrameBudget& budget);
    void parkForGlyphs(const DisplayTilePtr& tile, RenderJobPtr job, Task<void> wait);
    void dropParkedJobs();
    void setSymbolsOf(DisplayTile& tile, std::shared_ptr<const SymbolList> symbols, bool provisional);
    bool symbolsFollow(const DisplayTile& tile, const PreparedSources& sources) const;
    void cacheResult(const DisplayTile& tile, const RenderJob& job, std::shared_ptr<const SymbolList> symbols);
    bool foreground() const;
    bool mounted() const { return _layer != nullptr && !_disposed && _layer->inserted(); }

    FrameClock& _frames;
    Clock& _clock;
    TimerSource& _timers;
    // The rasterizer's painter when none was given.
    std::unique_ptr<TilePainter> _ownPainter;
    TilePainter& _painter;
    SymbolWork* _symbols;
    VectorTileLayerState* _layer = nullptr;
    RenderJobQueue<DisplayTilePtr, RenderJobPtr> _queue;
    std::unique_ptr<FrameClock::Request> _ticker;
    std::unordered_map<DisplayTilePtr, RenderJobPtr> _parked;
    ResultCache _results;
    std::map<std::string, DemEncoding> _demEncodings;
    double _width = 0;
    double _height = 0;
    double _pixelRatio = 2;
    std::uint64_t _tilesRevision = 0;
    std::size_t _jobsRun = 0;
    bool _labelWorkerWanted = false;
    bool _disposed = false;
    // Shared with glyph-wait continuations, which may outlive the pump.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace cartoweave
