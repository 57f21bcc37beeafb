/*
 * Finds the features drawn under a screen area by testing geometry again rather than reading
 * pixels. queryRenderedFeatures turns the area into world pixels, then into the 0..256 units of
 * each display tile it touches, and FeatureQuery::hitTile passes it on to hitIn, which tests it in
 * the prepared tile's own coordinates. Hits are gathered from all tiles before being sorted and
 * stripped of duplicates. The feature-state tests share the tile transform and keep two static
 * memos without locks, whose entries are checked against weak pointers because an address alone
 * may be reused.
 */
#include "cartoweave/src/render/feature_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "cartoweave/src/render/line_painter.h"
#include "cartoweave/src/render/matched_features.h"
#include "cartoweave/src/render/tile_sources.h"

namespace cartoweave {

using geometry::HitArea;
using geometry::Point;

namespace {

// Widths and radii read from feature data are taken to reach this far.
constexpr double kDataReach = 64;

// Web Mercator position in pixels of a world 256 · 2^zoom wide, with y growing southwards.
// Latitude 0, longitude 0 at zoom 0 gives (128, 128). The clamp keeps the latitude off the poles,
// where the tangent grows without bound.
Point worldPixelOf(double latitude, double longitude, double zoom) {
    const double world = 256.0 * std::exp2(zoom);
    const double lat = std::clamp(latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude) * std::numbers::pi / 180.0;
    return {(longitude + 180.0) / 360.0 * world,
            (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * world};
}

// True when one evaluation with nothing but the zoom holds for all features of the layer.
template <class Prop>
bool dataFree(const Prop& p) {
    return p.isConstant() || p.zoomOnly();
}

// A missing translation, or a list of fewer than two numbers, means no shift.
Point translateAt(const std::optional<NumListProp>& translate, double zoom) {
    if (!translate) return {};
    const std::vector<double> v = translate->eval(EvalContext(zoom));
    if (v.size() < 2) return {};
    return {v[0], v[1]};
}

// Null for the other layer kinds. hitTile dereferences the result unchecked, so it must filter the
// kinds first; stateSlackPx tests for null instead.
const std::optional<NumListProp>* translateOf(const ThemeLayer& layer) {
    switch (layer.kind()) {
    case ThemeLayerKind::Fill:
        return &static_cast<const FillThemeLayer&>(layer).translate;
    case ThemeLayerKind::Line:
        return &static_cast<const LineThemeLayer&>(layer).translate;
    case ThemeLayerKind::Circle:
        return &static_cast<const CircleThemeLayer&>(layer).translate;
    default:
        return nullptr;
    }
}

// Half the full breadth of the line in display units. With a gap there is a stroke on both sides
// of it: width 4 and gap 6 make 6 + 2 · 4 = 14, so 7. A width of zero or less gives 0 whatever the
// gap, while NaN is passed on to the caller.
double halfWidth(const LineThemeLayer& layer, const EvalContext& context) {
    double w = layer.width.eval(context);
    if (!(w > 0) && !std::isnan(w)) return 0;
    const double g = layer.gapWidth.eval(context);
    if (g > 0) w = g + 2 * w;
    return w / 2;
}

// Radius plus stroke, so 5 and 2 reach 7. Without a positive radius the stroke does not count
// either, and a NaN radius is passed on.
double circleReach(const CircleThemeLayer& layer, const EvalContext& context) {
    const double r = layer.radius.eval(context);
    if (!(r > 0) && !std::isnan(r)) return 0;
    const double s = layer.strokeWidth.eval(context);
    return r + (s > 0 ? s : 0);
}

// Coordinates lie flat as x, y pairs, and reach is in the units of the area. A reach of zero or
// less hits nothing, even for a point inside the area; with a NaN reach the distance test fails
// and only containment counts.
bool hitsPoints(const HitArea& area, const PreparedFeature& feature, double reach) {
    if (!(reach > 0) && !std::isnan(reach)) return false;
    const double reachSq = reach * reach;
    for (const auto& part : feature.geometry()) {
        for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
            const Point p{part[i], part[i + 1]};
            if (area.contains(p) || area.distanceSqTo(p) <= reachSq) return true;
        }
    }
    return false;
}

// The feature pointers lead into the prepared tile and hold only while it lives. The weak pointer
// tells whether it still does, without keeping it alive.
struct ByIdEntry {
    std::weak_ptr<const PreparedTile> tile;
    std::unordered_map<Value, std::vector<const PreparedFeature*>, ValueKeyHash, ValueKeyEqual> byId;
};

// Weakly keyed by the prepared tile: an entry goes with its tile.
std::map<std::pair<const PreparedSourceLayer*, const PreparedTile*>, ByIdEntry>& byIdMemo() {
    static std::map<std::pair<const PreparedSourceLayer*, const PreparedTile*>, ByIdEntry> memo;
    return memo;
}

// Index from normalised id to features, built on first use for a tile and source layer. The
// returned reference points into the memo, so use it before the next call, which may erase expired
// entries.
const ByIdEntry& indexById(const PreparedTilePtr& tile, const PreparedSourceLayer& layer) {
    auto& memo = byIdMemo();
    const auto key = std::make_pair(&layer, tile.get());
    auto found = memo.find(key);
    // A new tile can be allocated at the address of a dead one, so a matching key is not enough:
    // the entry must still lock to this very tile.
    if (found != memo.end() && !found->second.tile.expired() && found->second.tile.lock() == tile) {
        return found->second;
    }
    std::erase_if(memo, [](const auto& e) { return e.second.tile.expired(); });
    ByIdEntry entry;
    entry.tile = tile;
    for (const PreparedFeature& f : layer.features) {
        if (f.id.isNull()) continue;
        // Several features of one layer can carry the same id, for instance the pieces of one
        // road, so the index keeps them all.
        entry.byId[FeatureStates::normalizeId(f.id)].push_back(&f);
    }
    return memo[key] = std::move(entry);
}

using SlackKey = std::tuple<std::string, std::string, double>;
// Slack values found so far for one theme, by source, source layer and exact zoom.
struct SlackEntry {
    std::weak_ptr<const Theme> theme;
    std::map<SlackKey, double> slack;
};
std::map<const Theme*, SlackEntry>& slackMemo() {
    static std::map<const Theme*, SlackEntry> memo;
    return memo;
}

// Tests one style layer against one prepared tile and appends the hits in the order the features
// are visited. The area arrives in display units and is moved into feature units, so the geometry
// itself need not be transformed. Cheap box tests come first, then the filter, then the exact
// shape test. The layer's source and source layer must be set, which hitTile checks.
void hitIn(std::size_t index, const std::shared_ptr<const ThemeLayer>& layer, const QueryTileData& data,
           const PreparedTilePtr& tile, Point translate, const HitArea& area, double zoom,
           std::vector<FeatureHit>& results) {
    const PreparedSourceLayer* sourceLayer = tile->sourceLayer(*layer->sourceLayer);
    if (!sourceLayer) return;
    const std::int64_t extent = sourceLayer->extent;
    const DisplayTransform t = displayTransformOf(data.key, tile->key, extent);
    const double tx = t.dx + translate.x, ty = t.dy + translate.y;
    // The inverse of the drawing transform, translation included. With extent 4096 and both tiles
    // the same, the scale is 0.0625, so an untranslated display x of 128 becomes 2048.
    const HitArea featureArea = area.map([&](Point p) { return Point{(p.x - tx) / t.scale, (p.y - ty) / t.scale}; });
    const auto* line =
        layer->kind() == ThemeLayerKind::Line ? static_cast<const LineThemeLayer*>(layer.get()) : nullptr;
    const auto* circle =
        layer->kind() == ThemeLayerKind::Circle ? static_cast<const CircleThemeLayer*>(layer.get()) : nullptr;
    const bool offsetLine = line && line->offset.has_value();

    std::optional<HitArea> clipped = featureArea;
    // A prepared tile deeper than the display tile covers only part of it, so the area is cut to
    // the tile's own square and its overhanging geometry does not answer for a neighbour. Offset
    // lines carry on without a clipped area, because their runs are tested against the whole area
    // further down.
    if (data.key.z < tile->key.z) {
        const auto e = static_cast<double>(extent);
        clipped = featureArea.clipTo({0, 0, e, e});
        if (!clipped && !offsetLine) return;
    }
    const geometry::Rect bounds = offsetLine || !clipped ? featureArea.bounds() : clipped->bounds();

    const EvalContext zoomOnly(zoom);
    double reach = 0;
    if (line) {
        // How far drawing can stray from the geometry, in display units. It is exact when the zoom
        // alone decides the width; otherwise the fixed reach stands in for it.
        reach = dataFree(line->width) && dataFree(line->gapWidth) ? halfWidth(*line, zoomOnly) : kDataReach;
        if (line->offset) {
            // An offset that varies by feature has no known bound here. The infinite reach leaves
            // only the tile limits below to reject features.
            reach += dataFree(*line->offset) ? std::abs(line->offset->eval(zoomOnly))
                                             : std::numeric_limits<double>::infinity();
        }
    } else if (circle) {
        reach = dataFree(circle->radius) && dataFree(circle->strokeWidth) ? circleReach(*circle, zoomOnly) : kDataReach;
    }
    // NaN operands stay NaN, which never rejects a feature.
    auto maxOrNaN = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); };
    auto minOrNaN = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); };
    const double r = reach / t.scale;
    // The window is the area widened by the reach, cut to the display tile widened by 64 units: 0
    // − 64 = −64 and 256 + 64 = 320. All of it is in feature units, hence the division by the
    // scale.
    const double minX = maxOrNaN(bounds.left - r, (-64 - tx) / t.scale);
    const double maxX = minOrNaN(bounds.right + r, (320 - tx) / t.scale);
    const double minY = maxOrNaN(bounds.top - r, (-64 - ty) / t.scale);
    const double maxY = minOrNaN(bounds.bottom + r, (320 - ty) / t.scale);

    const FeatureStates::IdStates* states = nullptr;
    if (layer->readsFeatureState && data.featureStates) {
        states = data.featureStates->sourceLayer(&*layer->source, &*layer->sourceLayer);
    }

    // A list from MatchedFeatures stands for features that already passed the layer's filter, so
    // the loop skips the filter when there is one. Without a list it walks the whole source layer.
    const std::optional<render::MatchedFeatureList> matched = render::MatchedFeatures::of(layer, tile, *sourceLayer);
    const std::size_t count = matched ? matched->size() : sourceLayer->features.size();
    for (std::size_t i = 0; i < count; ++i) {
        const PreparedFeature& f = matched ? (*matched)[i] : sourceLayer->features[i];
        // Feature boxes are compared inclusively, so one that just touches the window is still
        // tested.
        if (f.maxX < minX || f.minX > maxX || f.maxY < minY || f.minY > maxY) continue;
        const EvalContext base(zoom, &f.propertyMap(), geometryTypeName(f.type), f.id);
        FeatureEvalContext featureContext(base);
        const ObjectValue* state = nullptr;
        if (states && !f.id.isNull()) {
            const Value id = FeatureStates::normalizeId(f.id);
            state = FeatureStates::stateOf(states, &id);
        }
        // Declared outside the condition because the context keeps a pointer to it until the end
        // of this pass.
        FeatureGeometry geometry;
        if (layer->usesGeometry) geometry = render::featureGeometry(tile->key, *sourceLayer, f);
        // The richer context is used only for a feature that has state or a layer that reads
        // geometry; the others evaluate with the plain one.
        const bool asFeature = state != nullptr || layer->usesGeometry;
        featureContext.featureState = state;
        featureContext.geometry = layer->usesGeometry ? &geometry : nullptr;
        const EvalContext& context = asFeature ? featureContext : base;
        if (!matched && !layer->matches(context)) continue;

        bool hit = false;
        if (layer->kind() == ThemeLayerKind::Fill) {
            hit = f.type == PreparedGeomType::polygon && clipped && clipped->hitsPolygon(f.geometry());
        } else if (line) {
            // Points have no line to stroke, but polygons do: their rings are tested as closed
            // lines.
            if (f.type == PreparedGeomType::point) continue;
            const double half = halfWidth(*line, context);
            const double offset = line->offset ? line->offset->eval(context) : 0;
            if (offset == 0) {
                // The clipped area is in feature units, so the half width is divided by the scale.
                // In the offset branch the runs are in display units, so it goes undivided with
                // the original area.
                hit = clipped && clipped->hitsLine(f.geometry(), f.type == PreparedGeomType::polygon, half / t.scale);
            } else {
                // The runs the line painter strokes: joined at corners, rings
                // closed, clipped as drawn.
                for (const render::OffsetRun& r : render::offsetLineRuns(
                         data.key, tile->key, static_cast<double>(extent), f, {translate.x, translate.y}, offset)) {
                    hit = area.hitsLine(std::span<const geometry::Coordinates>(&r.run, 1), r.closed, half);
                    if (hit) break;
                }
            }
        } else if (circle) {
            // Circles are drawn for point features only, and the reach is scaled to feature units
            // like the clipped area.
            if (f.type != PreparedGeomType::point || !clipped) continue;
            hit = hitsPoints(*clipped, f, circleReach(*circle, context) / t.scale);
        }
        // The tile travels with the hit because the feature pointer leads into it.
        if (hit) results.push_back({&f, layer, index, tile});
    }
}

}  // namespace

// A value that is no object reads as an empty map, so callers need no check. The reference may
// point into this result, so do not keep it longer.
const ObjectValue& RenderedFeature::propertyMap() const {
    return properties.isObject() ? properties.asObject() : ObjectValue::empty();
}

const ObjectValue& RenderedFeature::stateMap() const {
    return state.isObject() ? state.asObject() : ObjectValue::empty();
}

std::string RenderedFeature::toString() const {
    std::string text = "RenderedFeature(" + layerId + ", " + source + "/" + sourceLayer +
                       ", id: " + (id.isNull() ? std::string("null") : toStringValue(id)) + ", " + geometryType + ", " +
                       valueJson(properties);
    if (!stateMap().isEmpty()) text += ", state: " + valueJson(state);
    return text + ")";
}

// Example: display tile x 9 at z 3 wraps to column 1, as the grid is 8 wide. Over prepared tile x
// 0 at z 2 the factor is 2, so dx = (0 · 2 − 1) · 256 = −256 and, with extent 4096, the scale is
// 512 / 4096 = 0.125: the display tile shows the right half of the prepared one.
DisplayTransform displayTransformOf(const TileKey& display, const TileKey& prepared, std::int64_t extent) {
    // Columns of the display grid are not wrapped; the data tile's are.
    const double span = std::exp2(static_cast<double>(display.z));
    // The floor, unlike a remainder, also wraps negative columns: x −1 at z 3 becomes −1 + 8 = 7.
    const double column = static_cast<double>(display.x) - std::floor(static_cast<double>(display.x) / span) * span;
    const double f = std::exp2(static_cast<double>(display.z - prepared.z));
    return {(static_cast<double>(prepared.x) * f - column) * 256.0,
            (static_cast<double>(prepared.y) * f - static_cast<double>(display.y)) * 256.0,
            256.0 * f / static_cast<double>(extent)};
}

// True as soon as one quad is hit. Numbers left over after the last full group of eight are
// ignored.
bool LabelHit::hits(const HitArea& area) const {
    for (std::size_t q = 0; q + 8 <= quads.size(); q += 8) {
        const std::array<Point, 4> quad{Point{quads[q], quads[q + 1]}, Point{quads[q + 2], quads[q + 3]},
                                        Point{quads[q + 4], quads[q + 5]}, Point{quads[q + 6], quads[q + 7]}};
        if (area.hitsConvex(quad)) return true;
    }
    return false;
}

std::vector<FeatureHit> FeatureQuery::hitTile(const HitArea& area, const QueryTileData& data, const Theme& theme,
                                              double zoom) {
    std::vector<FeatureHit> results;
    const auto& layers = theme.layers();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        const ThemeLayerKind kind = layer->kind();
        // The three kinds for which translateOf returns a pointer; letting another through would
        // dereference null below.
        if (kind != ThemeLayerKind::Fill && kind != ThemeLayerKind::Line && kind != ThemeLayerKind::Circle) continue;
        // The zoom range is half open: a layer with maxzoom 14 is gone at exactly 14, where one
        // with minzoom 14 begins.
        if (!(layer->minzoom <= zoom && zoom < layer->maxzoom) || !layer->source || !layer->sourceLayer) continue;
        const Point translate = translateAt(*translateOf(*layer), zoom);
        // The source's own tile wins. Deeper tiles are searched only when it is absent or null, so
        // the same features are not tested at two levels.
        if (auto own = data.sources.find(*layer->source); own != data.sources.end() && own->second) {
            hitIn(i, layer, data, own->second, translate, area, zoom, results);
        } else if (auto deeper = data.descendantSources.find(*layer->source); deeper != data.descendantSources.end()) {
            for (const auto& tile : deeper->second) {
                if (tile) hitIn(i, layer, data, tile, translate, area, zoom, results);
            }
        }
    }
    return results;
}

// Compares bounding boxes only, so true can mean a feature whose box, but not its shape, reaches
// the tile. The ids must be normalised as the index keys are, or they will not be found. With
// slack 10 the window runs from −74 to 330 on both axes.
bool FeatureQuery::drawsAny(const TileKey& display, const PreparedTilePtr& tile, const std::string& sourceLayer,
                            const std::vector<Value>& normalisedIds, double slack) {
    const PreparedSourceLayer* layer = tile ? tile->sourceLayer(sourceLayer) : nullptr;
    if (!layer) return false;
    const ByIdEntry& index = indexById(tile, *layer);
    const DisplayTransform t = displayTransformOf(display, tile->key, layer->extent);
    const double c = slack + 64;
    for (const Value& id : normalisedIds) {
        auto found = index.byId.find(id);
        if (found == index.byId.end()) continue;
        for (const PreparedFeature* f : found->second) {
            if (f->maxX >= (-c - t.dx) / t.scale && f->minX <= (c + 256 - t.dx) / t.scale &&
                f->maxY >= (-c - t.dy) / t.scale && f->minY <= (c + 256 - t.dy) / t.scale) {
                return true;
            }
        }
    }
    return false;
}

// Computed once per theme, source layer and zoom, then served from the memo. Only layers that read
// feature state and are active at this zoom count.
double FeatureQuery::stateSlackPx(const std::shared_ptr<const Theme>& theme, const std::string& source,
                                  const std::string& sourceLayer, double zoom) {
    auto& memo = slackMemo();
    SlackEntry& entry = memo[theme.get()];
    // A new entry has an empty weak pointer, and one left at a reused address locks to null, so
    // neither matches. The sweep may erase the entry the reference names, so it is looked up
    // afresh, filled in, and the call starts over.
    if (entry.theme.lock() != theme) {
        std::erase_if(memo, [](const auto& e) { return e.second.theme.expired(); });
        SlackEntry& fresh = memo[theme.get()];
        fresh = SlackEntry{theme, {}};
        return stateSlackPx(theme, source, sourceLayer, zoom);
    }
    const SlackKey key{source, sourceLayer, zoom};
    if (auto found = entry.slack.find(key); found != entry.slack.end()) return found->second;
    double slack = 0;
    for (const auto& layer : theme->layers()) {
        if (!layer->readsFeatureState || layer->source != source || layer->sourceLayer != sourceLayer) continue;
        if (!(layer->minzoom <= zoom && zoom < layer->maxzoom)) continue;
        const auto* translate = translateOf(*layer);
        const Point t = translate ? translateAt(*translate, zoom) : Point{};
        // Takes the larger single component, not the length: a translation of (3, −4) gives 4.
        slack = std::max(slack, std::max(std::abs(t.x), std::abs(t.y)));
    }
    entry.slack[key] = slack;
    return slack;
}

namespace {

// A feature with an id is one feature however many tiles show it; one
// without is only itself, known by its very property map.
struct Identity {
    Value id;
    const ObjectValue* map = nullptr;
    bool operator==(const Identity& o) const {
        // If either side has a map, only the map's address counts, so a feature with an id never
        // equals one without.
        if (map || o.map) return map == o.map;
        return ValueKeyEqual{}(id, o.id);
    }
};

// Hashes the same member the equality compares, so equal identities get equal hashes.
struct IdentityHash {
    std::size_t operator()(const Identity& i) const {
        return i.map ? std::hash<const void*>{}(i.map) : ValueKeyHash{}(i.id);
    }
};

}  // namespace

// Works in three steps: screen labels first, then a walk over the tiles that gathers label and
// geometry hits, then sorting and adding them. The order of the add calls is the order of the
// results and decides which duplicate is kept. Without a theme the result is empty.
std::vector<RenderedFeature> queryRenderedFeatures(const QueryScene& scene, const HitArea& area) {
    std::vector<RenderedFeature> result;
    if (!scene.theme) return result;
    // One set per style layer, so a feature drawn by two layers is reported once for each.
    std::unordered_map<std::string, std::unordered_set<Identity, IdentityHash>> seen;
    auto add = [&](const ThemeLayer& layer, const Value& id, const Value& properties, std::string geometryType) {
        if (!layer.source || !layer.sourceLayer) return;
        Identity identity;
        if (!id.isNull()) {
            identity.id = FeatureStates::normalizeId(id);
        } else {
            identity.map = properties.isObject() ? &properties.asObject() : &ObjectValue::empty();
        }
        // The first hit of a feature wins. Later ones, such as its pieces in neighbouring tiles,
        // are dropped here.
        if (!seen[layer.id].insert(identity).second) return;
        Value state = ObjectValue::make({});
        if (scene.featureStates) {
            if (const ObjectValue* s = scene.featureStates->lookup(&*layer.source, &*layer.sourceLayer, &id)) {
                // A copy: the application may change the state afterwards.
                state = ObjectValue::make(s->entries());
            }
        }
        result.push_back(
            {layer.id, *layer.source, *layer.sourceLayer, id, properties, std::move(geometryType), std::move(state)});
    };

    if (scene.screenLabels) {
        for (const ScreenLabelHit& label : scene.screenLabels(area)) {
            if (label.layer) add(*label.layer, label.featureId, label.properties, label.geometryType);
        }
    }

    const ViewCamera& camera = scene.camera;
    const double zoom = camera.grid.zoom;
    const Point origin = worldPixelOf(camera.grid.latitude, camera.grid.longitude, zoom);
    const Point centre{camera.grid.width / 2, camera.grid.height / 2};
    // Undoes the camera's rotation around the middle of the view. At 90 degrees the cosine is 0
    // and the sine −1, so a point 10 right of the centre lands 10 above the origin in world
    // pixels.
    const double theta = camera.rotationDegrees * std::numbers::pi / 180.0;
    const double c = std::cos(-theta), s = std::sin(-theta);
    const HitArea world = area.map([&](Point p) {
        const double x = p.x - centre.x, y = p.y - centre.y;
        return Point{origin.x + x * c - y * s, origin.y + x * s + y * c};
    });
    const geometry::Rect wb = world.bounds();

    // The hit pointer leads into the display tile's label hits, so the scene's tiles must stay in
    // place until the results are added. The running number records the order of gathering for the
    // sort.
    struct LabelEntry {
        std::size_t layerIndex;
        std::size_t running;
        const LabelHit* hit;
    };
    struct GeometryEntry {
        std::size_t layerIndex;
        std::size_t running;
        FeatureHit hit;
    };
    std::vector<LabelEntry> labelHits;
    std::vector<GeometryEntry> geometryHits;

    for (const DisplayTilePtr& tile : scene.tiles) {
        // Size of the tile in world pixels at the camera's fractional zoom: a tile of z 14 seen at
        // zoom 15 is 512 wide.
        const double side = 256.0 * std::exp2(zoom - static_cast<double>(tile->key.z));
        const double left = static_cast<double>(tile->key.x) * side, top = static_cast<double>(tile->key.y) * side;
        // Strict comparisons, so a NaN never rejects a tile.
        if (left - 1 > wb.right + 1 || left + side + 1 < wb.left - 1 || top - 1 > wb.bottom + 1 ||
            top + side + 1 < wb.top - 1) {
            continue;
        }
        const HitArea inTile = world.map([&](Point q) {
            return Point{(q.x - left) * 256.0 / side, (q.y - top) * 256.0 / side};
        });
        // Cut to the tile's square, so that what overhangs the edge is left to the tile that shows
        // it there.
        const std::optional<HitArea> tileArea = inTile.clipTo({0, 0, 256, 256});
        if (!tileArea) continue;
        if (tile->labelHits) {
            for (const LabelHit& hit : tile->labelHits->hits) {
                if (hit.hits(*tileArea)) labelHits.push_back({hit.layerIndex, labelHits.size(), &hit});
            }
        }
        QueryTileData data;
        data.key = tile->key;
        data.featureStates = scene.featureStates;
        for (const auto& [id, store] : scene.stores) {
            PreparedTilePtr found;
            // The prepared tile recorded in the display tile is preferred; the store is asked only
            // when there is none.
            if (tile->sources) {
                if (auto own = tile->sources->find(id); own != tile->sources->end()) found = own->second;
            }
            if (!found && store) {
                if (auto dataKey = store->dataKeyFor(tile->key)) found = store->peekWithAncestors(*dataKey);
            }
            if (found) data.sources.emplace(id, std::move(found));
        }
        // Label hits were gathered above, so a tile without sources still contributes its labels.
        if (data.sources.empty()) continue;
        // Layers are evaluated at the tile's zoom less one and never below 0, not at the camera's
        // zoom: a tile of z 15 is tested at 14.
        for (FeatureHit& hit : FeatureQuery::hitTile(*tileArea, data, *scene.theme,
                                                     std::max(0.0, static_cast<double>(tile->key.z) - 1))) {
            const std::size_t index = hit.layerIndex;
            geometryHits.push_back({index, geometryHits.size(), std::move(hit)});
        }
    }
    // Later theme layers come first, and within a layer the hit gathered last. Running numbers are
    // unique, so no two entries tie and the unstable sort still gives one fixed order.
    auto topmostFirst = [](const auto& a, const auto& b) {
        return a.layerIndex != b.layerIndex ? a.layerIndex > b.layerIndex : a.running > b.running;
    };
    std::sort(labelHits.begin(), labelHits.end(), topmostFirst);
    std::sort(geometryHits.begin(), geometryHits.end(), topmostFirst);
    const auto& layers = scene.theme->layers();
    for (const LabelEntry& e : labelHits) {
        // The index was stored with the tile's label hits, so it is checked against the current
        // theme before use.
        if (e.layerIndex < layers.size()) {
            add(*layers[e.layerIndex], e.hit->featureId, e.hit->properties, e.hit->geometryType);
        }
    }
    for (const GeometryEntry& e : geometryHits) {
        const PreparedFeature& f = *e.hit.feature;
        add(*e.hit.layer, f.id, f.properties, std::string(geometryTypeName(f.type)));
    }
    return result;
}

}  // namespace cartoweave
