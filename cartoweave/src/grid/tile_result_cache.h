#pragma once
// Finished renderings of display tiles, one cache per render signature, in a
// process-wide registry whose byte budget the most recent requester sets for
// all signatures together. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/grid/heatmap_points.h"

namespace cartoweave {

// Laid out by the label code; the cache only keeps them.
struct SymbolInstance;
struct LabelHitShapes;
using SymbolList = std::vector<SymbolInstance>;

// Immutable once cached and shared with whoever draws it: dropping an entry
// only lets go of the cache's share, so a result still in use keeps its image
// until its last holder lets go.
struct TileResult {
    DecodedImage image;
    std::shared_ptr<const SymbolList> symbols;
    std::vector<HeatmapPoints> heatmaps;
    std::set<std::string> contentKeys;
    std::shared_ptr<const LabelHitShapes> labelHits;

    // Image pixels × 4, plus 64, plus the heat-map points.
    std::int64_t cost() const;
};

class TileResultCache {
public:
    static constexpr std::int64_t kMaxEntries = 256;

    // The cache of the signature (made when missing), made the most recently
    // requested, its byte limit set; then older caches are dropped while all
    // together exceed maxBytes and at least three are registered.
    static std::shared_ptr<TileResultCache> forSignature(const std::string& signature, std::int64_t maxBytes);
    static void clearAll();
    static void releaseSignature(const std::string& signature);
    // Drops every cache whose signature is not in `kept`; how many it dropped.
    static int releaseAllBut(const std::set<std::string>& kept);
    // Signatures from least to most recently requested (tests).
    static std::vector<std::string> registeredSignatures();

    explicit TileResultCache(std::int64_t maxBytes);
    TileResultCache(const TileResultCache&) = delete;
    TileResultCache& operator=(const TileResultCache&) = delete;

    std::shared_ptr<const TileResult> get(const TileKey& key);
    void put(const TileKey& key, std::vector<HeatmapPoints> heatmaps, DecodedImage image,
             std::shared_ptr<const LabelHitShapes> labelHits, std::set<std::string> contentKeys,
             std::shared_ptr<const SymbolList> symbols);
    void removeWhere(const std::function<bool(const TileKey&)>& test);
    void clear();

    std::int64_t totalCost() const { return _entries.totalCost(); }
    std::size_t size() const { return _entries.size(); }

private:
    LruCache<TileKey, std::shared_ptr<const TileResult>> _entries;
};

}  // namespace cartoweave
