#pragma once
// Which process-wide result cache a layer files its finished tiles under,
// and whether a tile may go there. A result is valid only for the
// configuration that drew it, so caches are keyed by a signature naming
// everything the drawing depends on; tiles whose look depends on feature
// states never enter, since they change without their data changing.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/grid/tile_result_cache.h"
#include "cartoweave/src/render/vector_tile_layer.h"

namespace cartoweave {

// Theme id, zoom offset, pixel ratio, render flag, label mode, an element
// this system never sets, glyph template and the sorted sources, joined by
// "|", then the promote ids when the providers give any.
std::string resultSignatureOf(const VectorTileLayer& config, double pixelRatio);

// Room for the view's tiles plus three in each direction, 2.5 times over,
// kept within 64 MiB .. 256 MiB.
std::int64_t autoRasterCacheBytesFor(double width, double height, double pixelRatio);

// The configured limit, else the automatic one for the view.
std::int64_t rasterCacheBytesOf(const VectorTileLayer& config, double width, double height, double pixelRatio);

using SourceLayerSet = std::set<std::pair<std::string, std::string>>;

// (source, source layer) of every layer whose paint reads feature state;
// symbol layers only when labels are drawn into the tiles.
SourceLayerSet stateSourceLayersOf(const Theme& theme, bool tileLabels);

// What a finished job hands to the cache.
struct FinishedJob {
    bool provisional = false;
    bool complete = false;
    bool fromCache = false;
    // The ratio its slices were recorded at; none when it recorded nothing.
    std::optional<double> pixelRatio;
    const PreparedSources* sources = nullptr;
};

class ResultCache {
public:
    // Memoised per configuration (by identity of its parts) and ratio.
    const std::string& signature(const VectorTileLayer& config, double pixelRatio);
    // The signature last asked for; none before the first.
    const std::optional<std::string>& lastSignature() const { return _signature; }
    // None when the byte limit turns caching off.
    std::shared_ptr<TileResultCache> cache(const VectorTileLayer& config, double width, double height,
                                           double pixelRatio);
    const SourceLayerSet& stateSourceLayers(const VectorTileLayer& config);

    // Whether the tile, drawn now, could show a feature state: prepared data
    // not in memory counts as could.
    bool mayDrawFeatureState(const TileKey& key, const VectorTileLayer& config,
                             const std::vector<std::pair<std::string, std::shared_ptr<VectorSource>>>& stores);
    // Whether drawing from these prepared tiles showed a feature state.
    bool drewFeatureState(const TileKey& key, const VectorTileLayer& config, const PreparedSources& sources);

    // Files the tile's result when the job may be cached at the current ratio.
    void store(const DisplayTile& tile, const FinishedJob& job, std::shared_ptr<const SymbolList> symbols,
               std::shared_ptr<const LabelHitShapes> labelHits, const VectorTileLayer& config, double width,
               double height, double pixelRatio);

private:
    struct ConfigIdentity {
        const void* theme = nullptr;
        const void* providers = nullptr;
        const void* glyphs = nullptr;
        std::vector<std::pair<std::string, const void*>> rasters;
        bool renderFlag = true;
        LabelMode labelMode = LabelMode::screen;
        int tileOffset = -1;
        friend bool operator==(const ConfigIdentity&, const ConfigIdentity&) = default;
    };
    static ConfigIdentity identityOf(const VectorTileLayer& config);

    std::optional<std::string> _signature;
    ConfigIdentity _signatureConfig;
    double _signatureRatio = 0;
    std::optional<SourceLayerSet> _stateLayers;
    const Theme* _stateLayersTheme = nullptr;
    bool _stateLayersTileLabels = false;
};

}  // namespace cartoweave
