/*
 * Turns the point lists of the display tiles into one density image per visible heat-map layer and
 * draws those images each frame. The hook builds a frame from the camera and calls paint, which
 * lets maybePass decide whether a new pass is due and then draws the images at hand, so a frame
 * can show an older pass's result rescaled. A pass sends the worker one job per layer; completed
 * takes the answers, swaps the layer's image and asks for a repaint. The pass number ties answers
 * to their pass: a new pass or a reset raises it, and older answers are dropped. maybePass must
 * set the pass area before pass runs, because jobs and tile offsets are measured from it.
 */
#include "cartoweave/src/render/heatmap_painter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "cartoweave/src/pipeline/prepared_tile.h"
#include "cartoweave/src/render/heatmap_layouter.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/vector_tile_layer.h"
#include "cartoweave/src/style/expr/eval_context.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

namespace {

// Added on all four sides at the pass's zoom: at an unchanged zoom and rotation the camera can pan
// up to 64 pixels along either axis before the viewport leaves the computed area and a pass
// becomes due at once.
constexpr double kMargin = 64;
constexpr auto kThrottle = std::chrono::milliseconds(100);
// 1 / sqrt(2π), the peak of the standard normal density, folded into each job's intensity factor.
constexpr double kInvSqrtTwoPi = 0.3989422804014327;

// The property per point of a record, evaluated for the pass: its features'
// values at the style zoom, with their geometries when the record keeps them
// (the same feature's value is reused).
std::optional<std::vector<float>> perPoint(
    const DoubleProp& prop, const std::optional<std::vector<const PreparedFeature*>>& features,
    const std::optional<std::vector<std::shared_ptr<const FeatureGeometry>>>& geometries, double styleZoom) {
    // A record without deferred features yields nothing, and inputs then falls back to the layer's
    // constant value.
    if (!features) return std::nullopt;
    std::vector<float> values;
    values.reserve(features->size());
    const PreparedFeature* previous = nullptr;
    float value = 0;
    for (std::size_t i = 0; i < features->size(); ++i) {
        const PreparedFeature* feature = (*features)[i];
        // Points of one feature follow each other, so only a change of pointer evaluates again:
        // features A, A, B give two evaluations and three values. A null feature is evaluated each
        // time, since null also means that there is no previous one.
        if (feature != previous || previous == nullptr) {
            FeatureEvalContext context(EvalContext(styleZoom, feature != nullptr ? &feature->propertyMap() : nullptr,
                                                   feature != nullptr ? geometryTypeName(feature->type) : "",
                                                   feature != nullptr ? feature->id : Value()));
            if (geometries && i < geometries->size()) context.geometry = (*geometries)[i].get();
            value = static_cast<float>(prop.eval(context));
            previous = feature;
        }
        values.push_back(value);
    }
    return values;
}

// Result pixels R, G, B, A into the canvas's native premultiplied ARGB32.
std::optional<std::vector<std::uint8_t>> decodeRgba(std::vector<std::uint8_t> pixels, int width, int height) {
    // The byte count has to match the size exactly, because the image is later drawn with a stride
    // of width × 4 and a short buffer would be read past its end.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    static_assert(std::endian::native == std::endian::little, "ARGB32 words are stored B, G, R, A");
    // R, G, B, A to B, G, R, A: swap the first and third byte of each pixel.
    std::uint8_t* bytes = pixels.data();
    const std::size_t size = pixels.size();
    // Example: bytes 10, 20, 30, 40 become 30, 20, 10, 40, which a little-endian word reads as A
    // 40, R 10, G 20, B 30.
    for (std::size_t p = 0; p < size; p += 4) std::swap(bytes[p], bytes[p + 2]);
    return pixels;
}

}  // namespace

// The records point into the tiles' own layouts and copy nothing, so they are valid only as long
// as the tiles in both maps stay as they are.
std::vector<HeatmapTileRecord> heatmapTilesOf(const DisplayGrid::TileMap& tiles, const DisplayGrid::TileMap& retained,
                                              std::optional<int> gridZoom) {
    std::vector<HeatmapTileRecord> records;
    // A tile counts as present once it has a layout, even an empty one; a tile still without a
    // layout leaves its place to a retained tile.
    auto present = [&](const TileKey& key) {
        auto found = tiles.find(key);
        return found != tiles.end() && found->second->heatmaps.has_value();
    };
    for (const auto& [key, tile] : tiles) {
        if (tile->heatmaps) records.push_back({&*tile->heatmaps, key, std::nullopt});
    }
    if (retained.empty() || !gridZoom) return records;
    std::optional<int> zoom;
    // Picks the single retained zoom nearest to the grid's, and the deeper one on a tie: for grid
    // zoom 10 with retained zooms 9 and 11, 11 wins. Using one zoom only keeps retained tiles of
    // different zooms from adding the same points twice.
    for (const auto& [key, tile] : retained) {
        const int distance = std::abs(key.z - *gridZoom);
        if (!zoom || distance < std::abs(*zoom - *gridZoom) ||
            (distance == std::abs(*zoom - *gridZoom) && key.z > *zoom)) {
            zoom = key.z;
        }
    }
    for (const auto& [key, tile] : retained) {
        if (key.z != *zoom || !tile->heatmaps) continue;
        const int d = *gridZoom - key.z;
        // The retained tile is coarser than the grid and spans n × n grid tiles. With d = 1, tile
        // x 3, y 5 covers x 6 to 7 and y 10 to 11. Beyond three levels the tile is left out, which
        // bounds the mask at 8 × 8.
        if (d > 0) {
            if (d > 3) continue;
            const int n = 1 << d;
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(n) * n, 0);
            int set = 0;
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k) {
                    if (!present(TileKey{*gridZoom, key.x * n + k, key.y * n + j})) continue;
                    // Row-major, as the record promises: with n = 4, column k = 1 of row j = 2 is
                    // entry 9. A marked part is supplied by the grid's own tile, and counting it
                    // twice would double the density there.
                    mask[static_cast<std::size_t>(k) + static_cast<std::size_t>(n) * static_cast<std::size_t>(j)] = 1;
                    ++set;
                }
            }
            if (set == n * n) continue;
            records.push_back({&*tile->heatmaps, key, set == 0 ? std::nullopt : std::optional(std::move(mask))});
        } else {
            // Here the retained tile is as deep as the grid or deeper, so one grid tile covers it
            // whole and no mask is needed. Shifting drops the extra levels: one level deeper, x 13
            // lies in grid tile x 6.
            const TileKey covering{*gridZoom, key.x >> -d, key.y >> -d};
            if (!present(covering)) records.push_back({&*tile->heatmaps, key, std::nullopt});
        }
    }
    return records;
}

HeatmapPainter::HeatmapPainter(std::function<void()> repaint, Clock& clock, TimerSource& timers,
                               std::function<std::unique_ptr<HeatmapWorker>()> makeWorker)
    : _repaint(std::move(repaint)), _clock(clock), _timers(timers), _makeWorker(std::move(makeWorker)) {}

// Callbacks hold a weak pointer to the alive flag. It expires when the members are destroyed, so
// an answer or timer that fires later returns before it touches the painter.
HeatmapPainter::~HeatmapPainter() {
    dispose();
    *_alive = false;
}

bool HeatmapPainter::any(const Theme& theme) {
    return std::any_of(theme.layers().begin(), theme.layers().end(),
                       [](const auto& layer) { return asHeatmapLayer(layer.get()) != nullptr; });
}

std::function<void(render::Canvas&, const ViewCamera&, double, render::Point)> HeatmapPainter::hookFor(
    HeatmapPainter& painter, const VectorTileLayerState& state, const RenderPump& pump) {
    return [&painter, &state, &pump](render::Canvas& canvas, const ViewCamera& camera, double pixelRatio,
                                     render::Point origin) {
        const auto& theme = state.config().theme;
        if (!theme || !any(*theme)) return;
        Frame frame;
        frame.tilesRevision = pump.tilesRevision();
        frame.width = camera.grid.width;
        frame.height = camera.grid.height;
        frame.zoom = camera.grid.zoom;
        frame.pixelRatio = pixelRatio;
        frame.rotation = camera.rotationDegrees * std::numbers::pi / 180;
        frame.styleZoom = VectorTileLayerState::styleZoomOf(camera.grid.zoom);
        frame.centre = origin;
        // The grid is handed over as a function, so the records are collected, and their pointers
        // used, only within the call that starts a pass; frames that just draw skip the walk over
        // the tiles.
        painter.paint(
            canvas, *theme,
            [&state] { return heatmapTilesOf(state.grid().tiles(), state.grid().retained(), state.grid().gridZoom()); },
            frame);
    };
}

// Projects both sides onto each axis: 800 × 600 turned by 90 degrees gives half extents of 300 and
// 400. Absolute values make the result the same for every quadrant.
std::pair<double, double> HeatmapPainter::halfExtents(double width, double height, double rotation) {
    const double c = std::abs(std::cos(rotation));
    const double n = std::abs(std::sin(rotation));
    return {(width * c + height * n) / 2, (width * n + height * c) / 2};
}

void HeatmapPainter::paint(render::Canvas& canvas, const Theme& theme,
                           const std::function<std::vector<HeatmapTileRecord>()>& tiles, const Frame& frame) {
    if (_disposed) return;
    std::vector<LayerPtr> visible;
    for (const auto& layer : theme.layers()) {
        if (asHeatmapLayer(layer.get()) == nullptr) continue;
        if (layer->minzoom <= frame.styleZoom && frame.styleZoom < layer->maxzoom) visible.push_back(layer);
    }
    if (visible.empty()) return;
    // Comes before the drawing, but the loop below does not depend on a new pass having finished:
    // a layer without an image yet is skipped.
    maybePass(visible, tiles, frame);

    for (const LayerPtr& layer : visible) {
        auto found = _images.find(layer);
        if (found == _images.end()) continue;
        const double opacity = asHeatmapLayer(layer.get())->opacity.eval(EvalContext(frame.styleZoom));
        // Written as a negation so that a NaN opacity skips the layer as well.
        if (!(opacity > 0)) continue;
        const Image& image = found->second;
        // World pixels double with each zoom level. An image made at zoom 10 and drawn at zoom 11
        // has s = 2, so its left edge at 1000 lands at 2000, less the centre that the canvas is
        // translated to.
        const double s = std::exp2(frame.zoom - image.zoom);
        const render::ImageView view{image.argb.data(), image.pixelWidth, image.pixelHeight, image.pixelWidth * 4};
        canvas.drawImage(view, render::Rect{0, 0, double(image.pixelWidth), double(image.pixelHeight)},
                         render::Rect{image.left * s - frame.centre.x, image.top * s - frame.centre.y, image.width * s,
                                      image.height * s},
                         render::Filtering::Smooth, std::min(opacity, 1.0), false);
    }
}

void HeatmapPainter::maybePass(const std::vector<LayerPtr>& layers,
                               const std::function<std::vector<HeatmapTileRecord>()>& tiles, const Frame& frame) {
    // Answers still due, even those of an outdated pass, hold back the next one. Nothing is lost,
    // as completed asks for a repaint and that frame comes through here again.
    if (_pending > 0) return;
    // Centre and rotation are not part of the key: a moved or turned view matters only once its
    // bounding box leaves the pass area, which is tested separately.
    const Key key{frame.pixelRatio, frame.tilesRevision, frame.width, frame.height, frame.zoom};
    const auto [hx, hy] = halfExtents(frame.width, frame.height, frame.rotation);
    bool due = !_lastKey || !_passArea || frame.pixelRatio != _lastKey->pixelRatio || frame.width != _lastKey->width ||
               frame.height != _lastKey->height;
    if (!due) {
        // Brings the present viewport into the last pass's world pixels. From zoom 10 to 11, m is
        // 0.5 and a viewport from 1600 to 2400 is compared as 800 to 1200; zooming out makes it
        // grow and soon leave the area.
        const double m = std::exp2(_lastKey->zoom - frame.zoom);
        const double left = (frame.centre.x - hx) * m, right = (frame.centre.x + hx) * m;
        const double top = (frame.centre.y - hy) * m, bottom = (frame.centre.y + hy) * m;
        const bool inside = _passArea->left <= left && _passArea->top <= top && right <= _passArea->right &&
                            bottom <= _passArea->bottom;
        due = !inside;
    }
    if (!due) {
        if (key == *_lastKey) return;
        const auto elapsed = _passStarted ? _clock.now() - *_passStarted : WallTime::duration::max();
        if (elapsed < kThrottle) {
            // One timer serves all frames of the waiting time. It only asks for a repaint, and the
            // frame that follows decides with its own camera whether a pass starts.
            if (!_throttle || !_throttle->isActive()) {
                // Rounded up, so that the timer does not fire a fraction before the wait is over
                // and merely arm another one.
                const auto remainder = std::chrono::ceil<Duration>(kThrottle - elapsed);
                std::weak_ptr<bool> alive = _alive;
                _throttle = _timers.singleShot(remainder, [this, alive] {
                    if (alive.expired()) return;
                    _throttle.reset();
                    if (!_disposed && _repaint) _repaint();
                });
            }
            return;
        }
    }
    if (_throttle) _throttle->cancel();
    _throttle.reset();
    // Key, area and start time are stored before the jobs go out, since pass and inputs read the
    // area through the member.
    _lastKey = key;
    _passArea = Area{frame.centre.x - hx - kMargin, frame.centre.y - hy - kMargin, frame.centre.x + hx + kMargin,
                     frame.centre.y + hy + kMargin};
    _passStarted = _clock.now();
    pass(layers, tiles ? tiles() : std::vector<HeatmapTileRecord>{}, frame);
}

void HeatmapPainter::pass(const std::vector<LayerPtr>& layers, const std::vector<HeatmapTileRecord>& tiles,
                          const Frame& frame) {
    const std::uint64_t number = ++_passNumber;
    for (const LayerPtr& layer : layers) {
        const auto& heatmap = *asHeatmapLayer(layer.get());
        // With 0.0 as the first argument, std::max returns 0 for a negative intensity and for NaN.
        const double intensity = std::max(0.0, heatmap.intensity.eval(EvalContext(frame.styleZoom)));
        HeatmapJob job;
        job.originX = _passArea->left;
        job.originY = _passArea->top;
        job.width = _passArea->right - _passArea->left;
        job.height = _passArea->bottom - _passArea->top;
        job.pixelRatio = frame.pixelRatio;
        job.intensityFactor = intensity * kInvSqrtTwoPi;
        job.ramp = rampOf(layer, frame.styleZoom);
        job.inputs = inputs(heatmap, tiles, frame.zoom, frame.styleZoom);
        // Counted before the job is handed over, so the count is right even if the answer arrives
        // inside the call.
        ++_pending;
        if (!_worker) _worker = _makeWorker();
        std::weak_ptr<bool> alive = _alive;
        const double zoom = frame.zoom;
        _worker->render(std::move(job), [this, alive, number, layer, zoom](std::optional<HeatmapResult> answer) {
            if (!alive.expired()) completed(number, layer, zoom, std::move(answer));
        });
        // A reset or dispose during the call above raises the pass number. Going on would then
        // read a cleared area or make a new worker for a disposed painter.
        if (_disposed || number != _passNumber) break;
    }
    if (number != _passNumber) return;
    // Images of layers that are no longer visible are released here; those of visible layers stay
    // on screen until their new answer arrives.
    for (auto it = _images.begin(); it != _images.end();) {
        if (std::find(layers.begin(), layers.end(), it->first) == layers.end()) {
            it = _images.erase(it);
        } else {
            ++it;
        }
    }
}

void HeatmapPainter::completed(std::uint64_t pass, const LayerPtr& layer, double zoom,
                               std::optional<HeatmapResult> answer) {
    // Runs for outdated and failed answers too; an answer left uncounted would keep maybePass from
    // ever starting another pass.
    --_pending;
    std::optional<Image> image;
    if (answer) {
        // Only the pixel vector is moved out, so the size and placement in the answer can still be
        // read below.
        if (auto argb = decodeRgba(std::move(answer->pixels), answer->pixelWidth, answer->pixelHeight)) {
            image = Image{std::move(*argb), answer->pixelWidth, answer->pixelHeight, zoom,
                          answer->left,     answer->top,        answer->width,       answer->height};
        }
    }
    if (!_disposed && pass == _passNumber) {
        // The old image goes even if the answer is empty or has the wrong size; the layer then
        // shows nothing until a later pass succeeds.
        _images.erase(layer);
        if (image) _images.emplace(layer, std::move(*image));
        if (_repaint) _repaint();
        return;
    }
    // An outdated pass: its image is dropped; the last answer lets a due
    // pass start on the next frame.
    if (!_disposed && _pending == 0 && _repaint) _repaint();
}

const std::array<std::uint32_t, 256>& HeatmapPainter::rampOf(const LayerPtr& layer, double styleZoom) {
    auto found = _ramps.find(layer);
    if (found != _ramps.end()) return found->second;
    // Keys are weak, so the cache does not keep a replaced theme's layers alive; their ramps are
    // cleared out when a new one is added.
    std::erase_if(_ramps, [](const auto& entry) { return entry.first.expired(); });
    const auto& heatmap = *asHeatmapLayer(layer.get());
    std::array<std::uint32_t, 256> ramp{};
    for (int i = 0; i < 256; ++i) {
        FeatureEvalContext context{EvalContext(styleZoom)};
        // Entry 0 is the colour at density 0 and entry 255 at density 1; entry 51 stands for 0.2.
        context.heatmapDensity = i / 255.0;
        const Color c = heatmap.color.eval(context);
        ramp[static_cast<std::size_t>(i)] = HeatmapGrid::packRgba(c.r, c.g, c.b, c.a);
    }
    return _ramps.emplace(layer, ramp).first->second;
}

std::vector<HeatmapTileInput> HeatmapPainter::inputs(const HeatmapThemeLayer& layer,
                                                     const std::vector<HeatmapTileRecord>& tiles, double zoom,
                                                     double styleZoom) const {
    std::vector<HeatmapTileInput> result;
    const EvalContext plain(styleZoom);
    for (const HeatmapTileRecord& record : tiles) {
        if (record.heatmaps == nullptr) continue;
        const HeatmapPoints* points = nullptr;
        for (const HeatmapPoints& candidate : *record.heatmaps) {
            // A tile laid out under an earlier theme object still matches by layer id, so its
            // points remain usable after the theme is replaced.
            if (candidate.layer.get() == &layer || (candidate.layer && candidate.layer->id == layer.id)) {
                points = &candidate;
            }
        }
        if (points == nullptr || points->coordinates.size() < 2) continue;
        // Per-feature values come from the layer the points were laid out with, because the kept
        // features were collected for its properties; constants below come from the current layer.
        const HeatmapThemeLayer* laidOut = asHeatmapLayer(points->layer.get());
        if (laidOut == nullptr) laidOut = &layer;

        // Values deferred to the pass are evaluated once per style zoom.
        if (points->perPass.zoom != styleZoom &&
            (points->weightFeatures.has_value() || points->radiusFeatures.has_value())) {
            // The stored zoom is the only key of these values, so both lists are renewed together.
            // Later passes at the same style zoom reuse them.
            points->perPass.zoom = styleZoom;
            points->perPass.weights =
                !points->weights && heatmapValuePerFeature(laidOut->weight)
                    ? perPoint(laidOut->weight, points->weightFeatures, points->geometries, styleZoom)
                    : std::nullopt;
            points->perPass.radii =
                !points->radii && heatmapValuePerFeature(laidOut->radius)
                    ? perPoint(laidOut->radius, points->radiusFeatures, points->geometries, styleZoom)
                    : std::nullopt;
        }
        HeatmapTileInput input;
        if (points->weights) {
            input.weights = points->weights;
        } else if (heatmapValuePerFeature(laidOut->weight)) {
            input.weights = points->perPass.weights;
        }
        if (!input.weights) {
            input.constantWeight = layer.weight.eval(plain);
            // A tile whose points all weigh nothing, or in the radius case reach nowhere, adds no
            // density and is left out of the job.
            if (!(input.constantWeight > 0)) continue;
        }
        if (points->radii) {
            input.radii = points->radii;
        } else if (heatmapValuePerFeature(laidOut->radius)) {
            input.radii = points->perPass.radii;
        }
        if (!input.radii) {
            input.constantRadius = layer.radius.eval(plain);
            if (!(input.constantRadius > 0)) continue;
        }
        // Side of the tile in world pixels at the camera zoom: a zoom 10 tile at camera zoom 11 is
        // 512 wide, and its 256-unit coordinates are scaled by 2.
        const double t = 256 * std::exp2(zoom - record.key.z);
        const double x = record.key.x * t;
        const double y = record.key.y * t;
        input.originX = x - _passArea->left;
        input.originY = y - _passArea->top;
        input.scale = ((x + t) - x) / 256;
        input.coordinates = points->coordinates;
        input.coverageMask = record.skip;
        result.push_back(std::move(input));
    }
    return result;
}

void HeatmapPainter::reset() {
    // Makes answers on their way outdated. The pending count stays as it is, because those answers
    // still arrive and count themselves down.
    ++_passNumber;
    _images.clear();
    _ramps.clear();
    _lastKey.reset();
    _passArea.reset();
    if (_throttle) _throttle->cancel();
    _throttle.reset();
}

void HeatmapPainter::dispose() {
    if (_disposed) return;
    reset();
    _disposed = true;
    if (_worker) {
        // Moved out first, so the member is already empty while the worker shuts down; with the
        // disposed flag set, an answer arriving meanwhile neither stores an image nor repaints.
        auto worker = std::move(_worker);
        worker->dispose();
    }
}

}  // namespace cartoweave
