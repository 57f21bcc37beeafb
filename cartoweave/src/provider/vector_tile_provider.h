#pragma once
// A tile source turns a TileKey into the bytes of one tile. Its load never
// fails: every failure ends as one of the response kinds.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/core/tile_key.h"

namespace cartoweave {

// The source delivered the tile (bytes never empty).
struct TileResponseData {
    SharedBytes bytes;
};
// The source has no such tile: it is known to be empty.
struct TileResponseNotFound {};
// The load failed after its retries, or was refused as unauthorised.
struct TileResponseError {};
// Every waiting caller cancelled, or the source was disposed.
struct TileResponseCancelled {};

using TileResponse = std::variant<TileResponseData, TileResponseNotFound, TileResponseError, TileResponseCancelled>;

class VectorTileProvider {
public:
    virtual ~VectorTileProvider() = default;

    virtual std::int64_t minZoom() const = 0;
    virtual std::int64_t maxZoom() const = 0;
    virtual Task<TileResponse> load(TileKey key, CancellationTokenPtr token) = 0;
    // Names the source in disk-cache keys and memory signatures.
    virtual std::string cacheKey() const = 0;
    // Stops the source; loads still running end as cancelled at their next
    // check. Calling it again does nothing.
    virtual void dispose() = 0;
};

// Which feature property serves as the feature id of a source: one name for
// every source layer, or a name per source layer.
class PromoteId {
public:
    static PromoteId single(std::string name);
    static PromoteId bySourceLayer(std::vector<std::pair<std::string, std::string>> names);

    // A non-empty text, or a map whose text-to-text entries are kept; anything
    // else (and a map without such entries) gives nothing.
    static std::optional<PromoteId> parse(const nlohmann::ordered_json& value);

    // The property for a source layer: the map's entry, else the single name.
    std::optional<std::string> propertyFor(const std::string& sourceLayer) const;

    const std::optional<std::string>& name() const { return _name; }
    const std::vector<std::pair<std::string, std::string>>& names() const { return _byLayer; }

    std::string toString() const;
    std::size_t hash() const;
    friend bool operator==(const PromoteId& a, const PromoteId& b);

private:
    std::optional<std::string> _name;
    std::vector<std::pair<std::string, std::string>> _byLayer;  // source order
};

// Elevation of a pixel: R·redFactor + G·greenFactor + B·blueFactor − baseShift.
struct DemEncoding {
    double redFactor;
    double greenFactor;
    double blueFactor;
    double baseShift;

    static DemEncoding terrarium() { return {256, 1, 1.0 / 256, 32768}; }
    static DemEncoding standard() { return {6553.6, 25.6, 0.1, 10000}; }

    std::string toString() const;
    std::size_t hash() const;
    // A NaN is never equal, not even to itself.
    friend bool operator==(const DemEncoding& a, const DemEncoding& b) {
        return a.redFactor == b.redFactor && a.greenFactor == b.greenFactor && a.blueFactor == b.blueFactor &&
               a.baseShift == b.baseShift;
    }
};

// One raster or raster-dem source; the encoding is present for raster-dem only.
struct RasterTileSource {
    std::shared_ptr<VectorTileProvider> provider;
    int tileSize = 512;
    std::optional<DemEncoding> encoding;
};

// The vector sources of one style, in the style's source order.
class TileProviders {
public:
    TileProviders() = default;
    TileProviders(std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>> providers,
                  std::vector<std::pair<std::string, PromoteId>> promoteIds);

    std::shared_ptr<VectorTileProvider> operator[](const std::string& sourceId) const;
    const PromoteId* promoteIdOf(const std::string& sourceId) const;

    const std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>>& providers() const {
        return _providers;
    }
    const std::vector<std::pair<std::string, PromoteId>>& promoteIds() const { return _promoteIds; }

    // Disposes every provider in map order.
    void dispose();

private:
    std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>> _providers;
    std::vector<std::pair<std::string, PromoteId>> _promoteIds;
};

}  // namespace cartoweave
