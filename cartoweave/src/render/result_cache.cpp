/*
 * Decides whether a finished tile may be reused and under which cache it is filed. A layer's
 * configuration and pixel ratio are condensed into a text signature, and that signature together
 * with a byte limit selects the `TileResultCache` that `store` writes to. Signature and state
 * source layers are remembered between calls and rebuilt when the configuration they came from
 * differs. Tiles whose drawing depends on feature state are kept out, since the signature says
 * nothing about that state. One check answers this from the source stores, the other from the
 * sources a finished job really used.
 */
#include "cartoweave/src/render/result_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cartoweave/src/render/feature_query.h"
#include "cartoweave/src/text/glyph_source.h"

namespace cartoweave {

namespace {

std::string pointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Only a `GlyphSource` yields text that two separate instances can share; with any other kind, two
// instances get different signatures even if they serve the same glyphs.
std::string glyphTemplateOf(const std::shared_ptr<StyleGlyphSource>& glyphs) {
    if (!glyphs) return "null";
    if (const auto* source = dynamic_cast<const GlyphSource*>(glyphs.get())) return source->urlTemplate();
    // Another kind of source: its identity is stable for the process, which
    // is all a signature needs.
    return "glyphs@" + pointerText(glyphs.get());
}

}  // namespace

// Whatever changes a tile's pixels or labels has to show up here, or layers that draw differently
// would share results. Feature state is absent, which is why `store` turns away tiles that drew
// it.
std::string resultSignatureOf(const VectorTileLayer& config, double pixelRatio) {
    std::vector<std::string> sources;
    std::vector<std::string> promoted;
    if (config.tileProviders) {
        for (const auto& [id, provider] : config.tileProviders->providers()) {
            sources.push_back(id + "=" + (provider ? provider->cacheKey() : std::string("null")));
        }
        for (const auto& [id, promoteId] : config.tileProviders->promoteIds()) {
            promoted.push_back(id + "=" + promoteId.toString());
        }
    }
    // A network provider's cache key is its URL template, an archive's
    // "pmtiles:" and the archive's URL.
    for (const auto& [id, raster] : config.rasterSources) {
        // The prefix keeps a raster source apart from a tile provider with the same id.
        sources.push_back("raster:" + id + "=" + (raster.provider ? raster.provider->cacheKey() : std::string("null")));
    }
    // Sorting makes the signature independent of the order in which sources were registered or are
    // iterated.
    std::sort(sources.begin(), sources.end());
    std::sort(promoted.begin(), promoted.end());
    auto joined = [](const std::vector<std::string>& parts, const char* separator) {
        std::string text;
        for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
        return text;
    };
    const std::string labelMode = config.labelMode == LabelMode::screen ? "screen" : "tile";
    std::string signature = (config.theme ? config.theme->id() : std::string("null")) + "|" +
                            std::to_string(config.tileOffset) + "|" + numberText(pixelRatio) + "|" +
                            (config.renderFlag ? "true" : "false") + "|" + labelMode + "|null|" +
                            glyphTemplateOf(config.glyphSource) + "|" + joined(sources, ",");
    // Added only when there are promoted ids, so other configurations carry no empty field.
    if (!promoted.empty()) signature += "|promoteId:" + joined(promoted, ",");
    return signature;
}

// Room for 2.5 times the tiles covering the view plus three extra columns and rows, at 4 bytes a
// pixel, clamped to 64 to 256 MiB. A 1024 by 768 view at ratio 2 gives 4 + 3 columns, 3 + 3 rows
// and a side of 512: 42 * 262144 * 4 * 2.5 = 110100480 bytes, or 105 MiB.
std::int64_t autoRasterCacheBytesFor(double width, double height, double pixelRatio) {
    constexpr double kMin = 64.0 * 1024 * 1024, kMax = 256.0 * 1024 * 1024;
    const double columns = std::ceil(width / 256), rows = std::ceil(height / 256);
    const double side = 256 * pixelRatio;
    const double bytes = std::round((columns + 3) * (rows + 3) * side * side * 4 * 2.5);
    // A NaN size falls to the lower bound.
    if (!(bytes >= kMin)) return static_cast<std::int64_t>(kMin);
    return static_cast<std::int64_t>(std::min(bytes, kMax));
}

std::int64_t rasterCacheBytesOf(const VectorTileLayer& config, double width, double height, double pixelRatio) {
    return config.rasterCacheBytes ? *config.rasterCacheBytes : autoRasterCacheBytesFor(width, height, pixelRatio);
}

// Symbol layers count only when labels belong to the tile; otherwise their state cannot affect a
// tile's result. Layers sharing a source layer collapse into one entry.
SourceLayerSet stateSourceLayersOf(const Theme& theme, bool tileLabels) {
    SourceLayerSet set;
    for (const auto& layer : theme.layers()) {
        if (!layer->readsFeatureState || !layer->source || !layer->sourceLayer) continue;
        if (layer->kind() == ThemeLayerKind::Symbol && !tileLabels) continue;
        set.emplace(*layer->source, *layer->sourceLayer);
    }
    return set;
}

// Holds plain addresses for comparison only and keeps none of the objects alive.
ResultCache::ConfigIdentity ResultCache::identityOf(const VectorTileLayer& config) {
    ConfigIdentity identity;
    identity.theme = config.theme.get();
    identity.providers = config.tileProviders.get();
    identity.glyphs = config.glyphSource.get();
    for (const auto& [id, raster] : config.rasterSources) identity.rasters.emplace_back(id, raster.provider.get());
    identity.renderFlag = config.renderFlag;
    identity.labelMode = config.labelMode;
    identity.tileOffset = config.tileOffset;
    return identity;
}

// Rebuilding the text walks and sorts all sources, so it is skipped while identity and ratio are
// unchanged. The returned reference points at the remembered text, which a later call with another
// configuration or ratio replaces.
const std::string& ResultCache::signature(const VectorTileLayer& config, double pixelRatio) {
    ConfigIdentity identity = identityOf(config);
    if (_signature && _signatureConfig == identity && _signatureRatio == pixelRatio) return *_signature;
    _signature = resultSignatureOf(config, pixelRatio);
    _signatureConfig = std::move(identity);
    _signatureRatio = pixelRatio;
    return *_signature;
}

// Null when the configured limit is zero or negative, which turns caching off. The limit is not
// part of the signature, so resizing the view leaves the signature as it was.
std::shared_ptr<TileResultCache> ResultCache::cache(const VectorTileLayer& config, double width, double height,
                                                    double pixelRatio) {
    const std::int64_t bytes = rasterCacheBytesOf(config, width, height, pixelRatio);
    if (bytes < 1) return nullptr;
    return TileResultCache::forSignature(signature(config, pixelRatio), bytes);
}

// The result depends only on the theme and on whether tiles carry labels, so these two are the
// whole key.
const SourceLayerSet& ResultCache::stateSourceLayers(const VectorTileLayer& config) {
    const bool tileLabels = config.tileLabels();
    if (!_stateLayers || _stateLayersTheme != config.theme.get() || _stateLayersTileLabels != tileLabels) {
        _stateLayers = config.theme ? stateSourceLayersOf(*config.theme, tileLabels) : SourceLayerSet{};
        _stateLayersTheme = config.theme.get();
        _stateLayersTileLabels = tileLabels;
    }
    return *_stateLayers;
}

namespace {

std::vector<Value> idsOf(const FeatureStates::IdStates& states) {
    std::vector<Value> ids;
    ids.reserve(states.size());
    for (const auto& [id, state] : states) ids.push_back(id);
    return ids;
}

}  // namespace

// Asks ahead of drawing, so it has to answer from what the stores hold at the moment.
bool ResultCache::mayDrawFeatureState(
    const TileKey& key, const VectorTileLayer& config,
    const std::vector<std::pair<std::string, std::shared_ptr<VectorSource>>>& stores) {
    if (!config.controller || config.controller->featureStates.isEmpty() || !config.theme) return false;
    const FeatureStates& featureStates = config.controller->featureStates;
    const double zoom = VectorTileLayerState::styleZoomOf(static_cast<double>(key.z));
    for (const auto& [source, sourceLayer] : stateSourceLayers(config)) {
        const FeatureStates::IdStates* states = featureStates.sourceLayer(&source, &sourceLayer);
        if (!states) continue;
        const std::string& id = source;
        auto store = std::find_if(stores.begin(), stores.end(), [&id](const auto& s) { return s.first == id; });
        if (store == stores.end() || !store->second) continue;
        const std::optional<TileKey> dataKey = store->second->dataKeyFor(key);
        if (!dataKey) continue;
        const PreparedTilePtr prepared = store->second->peek(*dataKey);
        // The data is not at hand, so nothing rules out a feature with state; yes is the cautious
        // answer.
        if (!prepared) return true;
        const double slack = FeatureQuery::stateSlackPx(config.theme, source, sourceLayer, zoom);
        if (FeatureQuery::drawsAny(key, prepared, sourceLayer, idsOf(*states), slack)) return true;
    }
    return false;
}

// Asks after drawing, from the job's own sources. A source missing there contributed nothing to
// the tile, so it is skipped rather than taken as a yes.
bool ResultCache::drewFeatureState(const TileKey& key, const VectorTileLayer& config, const PreparedSources& sources) {
    if (!config.controller || config.controller->featureStates.isEmpty() || !config.theme) return false;
    const FeatureStates& featureStates = config.controller->featureStates;
    const double zoom = VectorTileLayerState::styleZoomOf(static_cast<double>(key.z));
    for (const auto& [source, sourceLayer] : stateSourceLayers(config)) {
        const FeatureStates::IdStates* states = featureStates.sourceLayer(&source, &sourceLayer);
        if (!states) continue;
        auto prepared = sources.find(source);
        if (prepared == sources.end() || !prepared->second) continue;
        // The slack in pixels comes from the theme at this zoom, and is passed on so that the test
        // can allow for it around the tile.
        const double slack = FeatureQuery::stateSlackPx(config.theme, source, sourceLayer, zoom);
        if (FeatureQuery::drawsAny(key, prepared->second, sourceLayer, idsOf(*states), slack)) return true;
    }
    return false;
}

void ResultCache::store(const DisplayTile& tile, const FinishedJob& job, std::shared_ptr<const SymbolList> symbols,
                        std::shared_ptr<const LabelHitShapes> labelHits, const VectorTileLayer& config, double width,
                        double height, double pixelRatio) {
    // Unfinished or provisional results would be served later as final ones, and a result that
    // came from the cache needs no second filing.
    if (job.provisional || !job.complete || job.fromCache) return;
    static const PreparedSources kNone;
    if (drewFeatureState(tile.key, config, job.sources ? *job.sources : kNone)) return;
    // A ratio of none recorded nothing, which is valid at any ratio.
    if (job.pixelRatio && *job.pixelRatio != pixelRatio) return;
    const std::shared_ptr<TileResultCache> results = cache(config, width, height, pixelRatio);
    if (!results) return;
    // Absent heat maps and sources are stored as empty, so a reader of the cache cannot tell the
    // two apart. The image goes in as a clone, as the tile still holds its own.
    results->put(tile.key, tile.heatmaps.value_or(std::vector<HeatmapPoints>{}), tile.image.clone(),
                 std::move(labelHits), tile.drawnFrom.value_or(std::set<std::string>{}), std::move(symbols));
}

}  // namespace cartoweave
