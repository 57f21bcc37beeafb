/*
 * Works through the raster and symbols jobs of display tiles frame by frame, within a time budget
 * that depends on whether the camera is still. enqueueRaster queues a job and asks for a frame;
 * pump pops jobs and has rasterizeJob paint the layers, set the tile's image and queue a symbols
 * job where labels may show. symbolsJob lays the labels out, may park the job until glyphs arrive,
 * and then sets them on the tile. Unfinished jobs return to the queue with their progress, and
 * jobs of an outdated tile generation are discarded.
 */
#include "cartoweave/src/render/render_pump.h"

#include "cartoweave/src/render/rasterizer_tile_painter.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace cartoweave {

namespace {

void disposeJob(RenderJobPtr& job) {
    if (job) job->dispose();
}

const std::map<std::string, std::vector<RasterTile>> kNoRasterLists;

// The pumps not yet disposed. Interface thread only, as the result caches.
std::set<const RenderPump*>& livePumps() {
    static std::set<const RenderPump*> pumps;
    return pumps;
}

}  // namespace

// Collects the last signature of each live pump and releases the caches of all others. A pump
// without a signature yet protects nothing.
int RenderPump::releaseUnusedResultCaches() {
    std::set<std::string> used;
    for (const RenderPump* pump : livePumps()) {
        if (const auto& signature = pump->_results.lastSignature()) used.insert(*signature);
    }
    return TileResultCache::releaseAllBut(used);
}

RenderPump::RenderPump(FrameClock& frames, Clock& clock, TimerSource& timers, TilePainter& painter, SymbolWork* symbols)
    : _frames(frames),
      _clock(clock),
      _timers(timers),
      _painter(painter),
      _symbols(symbols),
      _queue([](RenderJobPtr& job) { disposeJob(job); }) {
    livePumps().insert(this);
}

// The painter reference binds to the object made just before it, so _ownPainter must be declared
// ahead of _painter in the class.
RenderPump::RenderPump(FrameClock& frames, Clock& clock, TimerSource& timers, SymbolWork* symbols)
    : _frames(frames),
      _clock(clock),
      _timers(timers),
      _ownPainter(std::make_unique<RasterizerTilePainter>()),
      _painter(*_ownPainter),
      _symbols(symbols),
      _queue([](RenderJobPtr& job) { disposeJob(job); }) {
    livePumps().insert(this);
}

RenderPump::~RenderPump() { dispose(); }

void RenderPump::setView(double width, double height, double pixelRatio) {
    _width = width;
    _height = height;
    // Zero, negative and NaN ratios fall back to 2.
    _pixelRatio = pixelRatio > 0 ? pixelRatio : 2.0;
}

FrameClock::Duration RenderPump::budget() const {
    return _layer == nullptr || _layer->cameraStill() ? kStillBudget : kMovingBudget;
}

bool RenderPump::foreground() const { return _layer == nullptr || _layer->foreground(); }

std::shared_ptr<TileResultCache> RenderPump::currentCache() {
    if (_layer == nullptr) return nullptr;
    return _results.cache(_layer->config(), _width, _height, _pixelRatio);
}

// Asks for a single frame, and only if none is awaited yet, so it may be called after each change
// to the queue. In the background nothing is scheduled; resume picks the queue up again.
void RenderPump::startTicker() {
    if (_disposed || !foreground() || tickerRunning()) return;
    _ticker = _frames.nextFrame([this](FrameClock::Time) { pump(); });
}

void RenderPump::pump() {
    // The frame asked for has arrived. Without this reset the ticker would still count as running
    // and startTicker could not ask for the next one.
    _ticker.reset();
    if (!foreground()) return;
    const FrameBudget frame(_frames, [this] { return budget(); });
    _jobsRun = 0;
    while (!_queue.isEmpty()) {
        // The first job runs even when the budget is already spent, so each foreground frame with
        // live work gets something done. Discarded jobs do not count as run.
        if (_jobsRun > 0 && frame.spent()) break;
        auto popped = _queue.pop(false);
        if (!popped) break;
        DisplayTilePtr tile = popped->tile;
        RenderJobPtr job = std::move(popped->job);
        // The tile was cancelled or has moved to a newer generation since the job was queued, so
        // its result would be out of date.
        if (tile->cancel->isCancelled() || job->generation != tile->generation) {
            disposeJob(job);
            continue;
        }
        ++_jobsRun;
        if (popped->phase == RenderPhase::raster) {
            if (rasterizeJob(tile, *job, frame)) {
                disposeJob(job);
            } else {
                // Copied before the move: the order in which call arguments are evaluated is not
                // fixed, and job may be empty by the time its priority is read.
                const std::int64_t priority = job->priority;
                _queue.enqueueRaster(tile, priority, std::move(job), true);
            }
        } else {
            switch (symbolsJob(tile, job, frame)) {
            // The job now belongs to _parked, so there is nothing to requeue or dispose here.
            case SymbolsOutcome::parked:
                break;
            case SymbolsOutcome::outOfTick: {
                const std::int64_t priority = job->priority;
                _queue.enqueueSymbols(tile, priority, std::move(job), true);
                break;
            }
            case SymbolsOutcome::done:
                disposeJob(job);
                break;
            }
        }
        // A repaint callback run by the job may have disposed the pump; no further job or frame
        // must then be started.
        if (_disposed) return;
    }
    if (!_queue.isEmpty()) startTicker();
}

void RenderPump::enqueueRaster(const DisplayTilePtr& tile, RasterJobRequest request) {
    RenderJobPtr job = RenderJob::fromRequest(std::move(request));
    // The tile's present generation replaces the one in the request, so pump accepts the job until
    // the tile moves on.
    job->generation = tile->generation;
    if (tile->cancel->isCancelled() || _disposed) {
        disposeJob(job);
        return;
    }
    if (job->provisional) {
        const RenderJobPtr* raster = _queue.pendingRaster(tile);
        const RenderJobPtr* symbols = _queue.pendingSymbols(tile);
        auto parked = _parked.find(tile);
        // True when the tile already shows a final image, or final symbols under an image that is
        // not provisional.
        const bool showsOwn = !tile->imageProvisional &&
                              (!tile->image.isNull() || (tile->symbols != nullptr && !tile->symbolsProvisional));
        // A provisional job never replaces final work.
        if ((raster && !(*raster)->provisional) || (symbols && !(*symbols)->provisional) ||
            (parked != _parked.end() && !parked->second->provisional) || showsOwn) {
            disposeJob(job);
            return;
        }
    }
    const std::int64_t priority = job->priority;
    // Copied because the job is moved into the queue before symbolsFollow needs its sources.
    const PreparedSources sources = job->sources;
    _queue.enqueueRaster(tile, priority, std::move(job));
    // A symbols job still waiting for glyphs belongs to the previous raster result and is
    // superseded by the new job.
    if (auto parked = _parked.find(tile); parked != _parked.end()) {
        disposeJob(parked->second);
        _parked.erase(parked);
    }
    tile->symbolsPending = symbolsFollow(*tile, sources);
    labelCandidatesChanged();
    startTicker();
}

void RenderPump::enqueueCachedSymbols(const DisplayTilePtr& tile, std::int64_t priority,
                                      std::shared_ptr<const SymbolList> symbols, bool fadeIn) {
    // With its symbols already set, the job skips layout in symbolsJob but still waits for glyphs
    // and prewarms. A null list would be laid out from the job's empty sources.
    auto job = std::make_unique<RenderJob>();
    job->complete = true;
    job->fromCache = true;
    job->priority = priority;
    job->fadeIn = fadeIn;
    job->generation = tile->generation;
    job->symbols = std::move(symbols);
    _queue.enqueueSymbols(tile, priority, std::move(job));
    startTicker();
}

void RenderPump::setTileSymbols(const DisplayTilePtr& tile, std::shared_ptr<const SymbolList> symbols,
                                bool provisional) {
    setSymbolsOf(*tile, std::move(symbols), provisional);
}

void RenderPump::setSymbolsOf(DisplayTile& tile, std::shared_ptr<const SymbolList> symbols, bool provisional) {
    std::shared_ptr<const LabelIds> ids = DisplayTile::noIds();
    // The tile's present ids are passed in along with the new symbols, so labelIds must not be
    // null here. Without symbols the tile gets the shared empty set.
    if (_symbols && symbols) ids = _symbols->assignIds(tile.key, *symbols, *tile.labelIds);
    tile.setSymbols(std::move(symbols), std::move(ids), provisional);
}

void RenderPump::labelCandidatesChanged() { ++_tilesRevision; }

void RenderPump::repaint() {
    if (onRepaint) onRepaint();
}

void RenderPump::repaintTile(const DisplayTile& tile) {
    if (onTileRepaint) {
        onTileRepaint(tile);
    } else {
        repaint();
    }
}

// Tells whether a symbols job has to follow the raster job. It looks only at the kind and zoom
// range of the layers, so the answer may be yes for a tile that turns out to have no labels.
bool RenderPump::symbolsFollow(const DisplayTile& tile, const PreparedSources& sources) const {
    if (sources.empty() || _symbols == nullptr || _layer == nullptr || !_layer->config().theme) return false;
    const double z = VectorTileLayerState::styleZoomOf(static_cast<double>(tile.key.z));
    const bool exact = _layer->config().tileLabels();
    for (const auto& layer : _layer->config().theme->layers()) {
        if (layer->kind() != ThemeLayerKind::Symbol) continue;
        // Screen labels of a tile are also shown up to one zoom past it.
        const bool covers =
            exact ? layer->minzoom <= z && z < layer->maxzoom : layer->minzoom < z + 1 && z < layer->maxzoom;
        if (covers) return true;
    }
    return false;
}

// Paints as many layers as the time allows and returns false while some remain, keeping the slices
// and the next layer index in the job. Once the last layer is done it joins the slices, hands the
// image to the tile and returns true; pump then disposes the job.
bool RenderPump::rasterizeJob(const DisplayTilePtr& tile, RenderJob& job, const FrameBudget& budget) {
    const VectorTileLayer& config = _layer->config();
    const double z = VectorTileLayerState::styleZoomOf(static_cast<double>(tile->key.z));
    TilePaintData data;
    data.key = tile->key;
    data.tile = tile;
    data.sources = &job.sources;
    data.rasters = &job.rasters;
    data.descendantSources = &job.descendantSources;
    data.descendantRasters = &job.descendantRasters;
    data.featureStates = config.controller ? &config.controller->featureStates : nullptr;
    data.neighbourRasters = &job.neighbourRasters;
    // Rebuilt on each call, since data only points at it and the sources may have changed between
    // two slices.
    _demEncodings.clear();
    for (const auto& [id, source] : config.rasterSources) {
        if (source.encoding) _demEncodings.emplace(id, *source.encoding);
    }
    data.demEncodings = &_demEncodings;
    // A change of pixel density restarts the tile from its first layer.
    if (job.slicePixelRatio != _pixelRatio) {
        job.resetRecording();
        // A new job has no ratio, which differs from any number, so its first call comes through
        // here too.
        job.slicePixelRatio = _pixelRatio;
    }
    const std::size_t layerCount = config.theme ? config.theme->layers().size() : 0;
    if (config.theme && job.nextLayer < layerCount) {
        TilePainter::Slice slice = _painter.recordSlice(
            data, job.nextLayer, [&budget] { return budget.spent(); }, *config.theme, _pixelRatio, z);
        if (slice.picture) job.slices.push_back(std::move(slice.picture));
        // Advances by at least one layer, so a painter that returns the index it was given cannot
        // keep the job queued forever: 4 becomes 5.
        job.nextLayer = std::max(slice.next, job.nextLayer + 1);
    }
    if (job.nextLayer < layerCount) return false;

    std::unique_ptr<TilePicture> picture;
    if (!job.slices.empty()) picture = _painter.compose(std::move(job.slices));
    job.slices.clear();
    const bool follow = symbolsFollow(*tile, job.sources);
    // Stays null when no slice left a picture, and is set on the tile all the same.
    DecodedImage image;
    if (picture) image = _painter.toImage(*picture, _pixelRatio);
    tile->setImage(false, std::move(image), job.provisional, follow, _clock.now());
    tile->heatmaps.reset();
    if (layoutHeatmap) tile->heatmaps = layoutHeatmap(data, z);
    tile->labelHits.reset();
    // A copy, because the job and its own sources go away after this call.
    tile->sources = std::make_shared<PreparedSources>(job.sources);
    // The labels get a job of their own. It takes over the sources but not the raster images,
    // which are disposed with the raster job, and the result is cached only once the symbols are
    // done.
    if (follow) {
        auto symbols = std::make_unique<RenderJob>();
        symbols->complete = job.complete;
        symbols->fadeIn = job.fadeIn;
        symbols->generation = job.generation;
        symbols->priority = job.priority;
        symbols->provisional = job.provisional;
        symbols->sources = job.sources;
        symbols->slicePixelRatio = job.slicePixelRatio;
        const std::int64_t priority = symbols->priority;
        _queue.enqueueSymbols(tile, priority, std::move(symbols));
    } else {
        setSymbolsOf(*tile, nullptr, job.provisional);
        cacheResult(*tile, job, nullptr);
    }
    labelCandidatesChanged();
    repaintTile(*tile);
    _layer->grid().releaseRetainedIfReady();
    return true;
}

// Runs layout, glyph wait and prewarming in that order, recording each step in the job so that a
// later call resumes there. The job is passed by reference because parking moves it out, leaving
// the caller's pointer empty.
RenderPump::SymbolsOutcome RenderPump::symbolsJob(const DisplayTilePtr& tile, RenderJobPtr& job,
                                                  const FrameBudget& budget) {
    const double z = VectorTileLayerState::styleZoomOf(static_cast<double>(tile->key.z));
    const VectorTileLayer& config = _layer->config();
    if (_symbols == nullptr || !config.theme) {
        setSymbolsOf(*tile, nullptr, job->provisional);
        return SymbolsOutcome::done;
    }
    if (!job->symbols) {
        TilePaintData data;
        data.key = tile->key;
        data.tile = tile;
        data.sources = &job->sources;
        job->symbols = _symbols->layout(data, *config.theme, z);
    }
    if (!job->symbols) {
        setSymbolsOf(*tile, nullptr, job->provisional);
        cacheResult(*tile, *job, nullptr);
        return SymbolsOutcome::done;
    }
    if (!job->glyphsReady) {
        // No task means the glyphs are there already. Otherwise the job leaves the queue, so the
        // wait takes no frame time.
        if (std::optional<Task<void>> wait = _symbols->glyphsPending(*job->symbols, z)) {
            parkForGlyphs(tile, std::move(job), std::move(*wait));
            return SymbolsOutcome::parked;
        }
        job->glyphsReady = true;
    }
    // Continues at the cursor: if 80 of 200 symbols were ready when time ran out, the job is
    // requeued and the next call starts at 80.
    job->prewarmCursor = _symbols->prewarm(
        *job->symbols, job->prewarmCursor, [&budget] { return budget.spent(); }, z);
    const std::size_t count = _symbols->symbolCount(*job->symbols);
    if (job->prewarmCursor < count) return SymbolsOutcome::outOfTick;
    // No label is no symbols: the tile may settle as empty, and its cached
    // result queues no symbols job when it is shown again.
    if (count == 0) job->symbols.reset();
    setSymbolsOf(*tile, job->symbols, job->provisional);
    cacheResult(*tile, *job, job->symbols);
    _symbols->mirror(job->symbols);
    labelCandidatesChanged();
    repaintTile(*tile);
    _layer->grid().releaseRetainedIfReady();
    return SymbolsOutcome::done;
}

void RenderPump::parkForGlyphs(const DisplayTilePtr& tile, RenderJobPtr job, Task<void> wait) {
    if (auto old = _parked.find(tile); old != _parked.end()) disposeJob(old->second);
    // Kept only to compare identity later; it is not dereferenced, as the job may be gone by then.
    RenderJob* parked = job.get();
    _parked[tile] = std::move(job);

    struct Wait {
        bool settled = false;
        bool timedOut = false;
        std::unique_ptr<Timer> limit;
    };
    // The glyph task's waiter owns the record; the timer only looks at it, so
    // nothing keeps itself alive.
    auto state = std::make_shared<Wait>();
    std::weak_ptr<bool> alive = _alive;
    std::weak_ptr<DisplayTile> weakTile = tile;
    // Called by the glyph task or by the time limit, whichever comes first; the second call
    // returns at once. It brings the job back to the queue if it is still wanted.
    auto settle = [this, alive, weakTile, parked](Wait& wait, bool timedOut) {
        if (wait.settled) return;
        wait.settled = true;
        wait.timedOut = timedOut;
        // Must come before any use of a member: once the flag has expired, the pump behind this
        // may no longer exist.
        if (alive.expired()) return;
        const DisplayTilePtr t = weakTile.lock();
        if (!t) return;
        auto entry = _parked.find(t);
        // Replaced or dropped meanwhile: its owner disposed it.
        if (entry == _parked.end() || entry->second.get() != parked) return;
        RenderJobPtr resumed = std::move(entry->second);
        _parked.erase(entry);
        // Work queued for the tile in the meantime is newer, so the parked job gives way to it.
        if (mounted() && !t->cancel->isCancelled() && resumed->generation == t->generation &&
            _queue.pendingRaster(t) == nullptr && _queue.pendingSymbols(t) == nullptr) {
            // Set after a timeout as well; otherwise symbolsJob would ask for the same glyphs and
            // park the job again.
            resumed->glyphsReady = true;
            const std::int64_t priority = resumed->priority;
            _queue.enqueueSymbols(t, priority, std::move(resumed), true);
            startTicker();
        } else {
            disposeJob(resumed);
        }
    };
    std::weak_ptr<Wait> watched = state;
    state->limit = _timers.singleShot(kGlyphWait, [watched, settle] {
        if (auto wait = watched.lock()) settle(*wait, true);
    });
    wait.onReady([this, state, alive, settle] {
        if (state->settled) {
            // Glyphs after the limit: labels drawn without them are redrawn.
            if (state->timedOut && !alive.expired() && mounted()) repaint();
            return;
        }
        // Stops the limit before settling, as the glyphs arrived in time.
        state->limit.reset();
        settle(*state, false);
    });
}

void RenderPump::dropParkedJobs() {
    // Moved out first, so that _parked is already empty while the jobs are being disposed.
    auto parked = std::move(_parked);
    _parked.clear();
    for (auto& [tile, job] : parked) disposeJob(job);
}

void RenderPump::cacheResult(const DisplayTile& tile, const RenderJob& job, std::shared_ptr<const SymbolList> symbols) {
    if (_layer == nullptr) return;
    FinishedJob finished;
    finished.provisional = job.provisional;
    finished.complete = job.complete;
    finished.fromCache = job.fromCache;
    finished.pixelRatio = job.slicePixelRatio;
    finished.sources = &job.sources;
    _results.store(tile, finished, std::move(symbols), nullptr, _layer->config(), _width, _height, _pixelRatio);
}

void RenderPump::releaseTile(DisplayTile& tile, bool /*parkLabels*/) {
    // Fades are off in this system: no ghost labels; ids go at once.
    for (auto it = _parked.begin(); it != _parked.end(); ++it) {
        // Compared by address, because the caller passes a reference and not the shared handle the
        // map is keyed by. The loop stops after the erase, which invalidates the iterator.
        if (it->first.get() == &tile) {
            disposeJob(it->second);
            _parked.erase(it);
            break;
        }
    }
    if (_symbols && tile.labelIds && !tile.labelIds->empty()) _symbols->releaseIds(tile.key, *tile.labelIds);
    // The queue is keyed by the pointer alone. The grid may have let go of
    // the tile already (a dropped retained tile), so it is not looked up
    // there: a handle that owns nothing finds the entry.
    _queue.remove(DisplayTilePtr(DisplayTilePtr(), &tile));
}

void RenderPump::clearQueue() {
    _queue.clear();
    dropParkedJobs();
}

void RenderPump::resetLabels() {
    if (_symbols) _symbols->resetLabels();
}

std::shared_ptr<const TileResult> RenderPump::cachedResult(const TileKey& key) {
    if (_layer == nullptr) return nullptr;
    std::shared_ptr<TileResultCache> cache = currentCache();
    if (!cache) return nullptr;
    // A kept image shows feature states as they were when it was drawn, so tiles that may depend
    // on them are reported as not cached and get painted again.
    if (_results.mayDrawFeatureState(key, _layer->config(), _layer->loading().stores)) return nullptr;
    return cache->get(key);
}

void RenderPump::removeCachedResults(const std::function<bool(const TileKey&)>& test) {
    if (auto cache = currentCache()) cache->removeWhere(test);
}

void RenderPump::discardSuspectImages() { TileResultCache::clearAll(); }

void RenderPump::releaseResultCache(const VectorTileLayer& config) {
    // The signature comes from the configuration passed in, which need not be the layer's present
    // one.
    TileResultCache::releaseSignature(resultSignatureOf(config, _pixelRatio));
}

void RenderPump::glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) {
    // The new source reaches the result signature through the configuration.
    if (_symbols) _symbols->glyphsChanged(glyphs);
}

void RenderPump::featureStatesChanged(const FeatureStates* states) {
    if (_symbols) _symbols->setFeatureStates(states);
}

void RenderPump::installLabelWorker(const Theme& theme) {
    if (!_labelWorkerWanted || _symbols == nullptr) return;
    _symbols->dropPendingPass();
    // A single symbol layer that reads feature states or geometry keeps the whole theme off the
    // worker.
    const bool workerMayRun = std::none_of(theme.layers().begin(), theme.layers().end(), [](const auto& layer) {
        return layer->kind() == ThemeLayerKind::Symbol && (layer->readsFeatureState || layer->usesGeometry);
    });
    if (!workerMayRun) {
        // Feature states and geometry tests are only known on this thread.
        if (_symbols->hasWorker()) _symbols->disposeWorker();
        return;
    }
    if (!_symbols->hasWorker()) _symbols->createWorker();
    _symbols->installInWorker(theme);
}

void RenderPump::ensureLabelWorker() {
    // The wish is recorded once. Without a theme nothing is installed yet, but installLabelWorker
    // will no longer return early when it is called with one.
    if (_labelWorkerWanted) return;
    _labelWorkerWanted = true;
    if (_layer != nullptr && _layer->config().theme) installLabelWorker(*_layer->config().theme);
}

void RenderPump::resume() {
    // Needed after a spell in the background, where pump returns without asking for another frame.
    if (!_queue.isEmpty()) startTicker();
}

// Runs once; the destructor calls it again without effect. The pump leaves the live set before the
// signatures are compared, so it cannot count itself as another user of its cache.
void RenderPump::dispose() {
    if (_disposed) return;
    _disposed = true;
    livePumps().erase(this);
    // The last pump of a map takes its rendered tiles with it.
    if (const auto& signature = _results.lastSignature()) {
        const bool shared = std::any_of(livePumps().begin(), livePumps().end(), [&](const RenderPump* pump) {
            return pump->_results.lastSignature() == signature;
        });
        if (!shared) TileResultCache::releaseSignature(*signature);
    }
    *_alive = false;
    // Dropping the last strong reference expires the weak ones held by glyph waits and timers, so
    // their late callbacks leave this pump alone.
    _alive.reset();
    _ticker.reset();
    clearQueue();
}

std::vector<RenderedFeature> RenderPump::queryRenderedFeatures(const geometry::HitArea& area,
                                                               const ViewCamera& camera) {
    if (!mounted()) return {};
    QueryScene scene;
    scene.theme = _layer->config().theme;
    scene.featureStates = _layer->config().controller ? &_layer->config().controller->featureStates : nullptr;
    scene.camera = camera;
    scene.tiles.reserve(_layer->grid().tiles().size());
    // The scene takes its own handles to the tiles, which keep them alive during the query.
    for (const auto& [key, tile] : _layer->grid().tiles()) scene.tiles.push_back(tile);
    scene.stores = _layer->loading().stores;
    // Labels drawn into tile images are found through the tiles instead.
    if (_layer->config().screenLabels()) scene.screenLabels = screenLabelsAt;
    return cartoweave::queryRenderedFeatures(scene, area);
}

}  // namespace cartoweave
