#pragma once
// Serves tiles out of one PMTiles version 3 archive on a web server, reading
// only the byte ranges it needs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/http_client.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/core/single_flight.h"
#include "cartoweave/src/provider/pmtiles_format.h"
#include "cartoweave/src/provider/vector_tile_provider.h"

namespace cartoweave {

// The server ignored a range request, or answered it with more bytes than
// asked for; retrying would not help.
class RangeNotSupportedException : public std::runtime_error, public NamedError {
public:
    using std::runtime_error::runtime_error;
    std::string toString() const override { return std::string("RangeNotSupported: ") + what(); }
};

class PmTilesVectorTileProvider final : public VectorTileProvider,
                                        public std::enable_shared_from_this<PmTilesVectorTileProvider> {
public:
    static constexpr int retries = 2;
    static constexpr std::uint64_t firstReadLength = 16384;
    static constexpr std::int64_t leafCacheEntries = 32;
    static constexpr std::int64_t leafCacheCost = 2'097'152;
    static constexpr std::int64_t leafEntryCost = 48;
    // Directories are searched at most this deep, so a leaf that points back
    // at itself cannot keep a load going.
    static constexpr int maxDirectoryDepth = 3;
    // Bounds on what one archive may make the reader fetch or inflate.
    static constexpr std::uint64_t maxDirectoryBytes = 16ull * 1024 * 1024;
    static constexpr std::uint64_t maxTileBytes = 64ull * 1024 * 1024;
    static constexpr std::chrono::milliseconds requestTimeout{15'000};

    // Reads the header and the root directory; fails with the first error met
    // (a PmTilesException, a client error or a time-out). The client is
    // borrowed and never closed here.
    static Task<std::shared_ptr<PmTilesVectorTileProvider>> open(std::string url, std::shared_ptr<HttpClient> client,
                                                                 HttpHeaders headers, TimerSource& timers,
                                                                 std::optional<std::int64_t> maxZoom = std::nullopt,
                                                                 std::optional<std::int64_t> minZoom = std::nullopt,
                                                                 Logger logger = {});

    std::int64_t minZoom() const override { return _minZoom; }
    std::int64_t maxZoom() const override { return _maxZoom; }
    Task<TileResponse> load(TileKey key, CancellationTokenPtr token) override;
    std::string cacheKey() const override { return "pmtiles:" + _url; }
    void dispose() override;

    const std::string& url() const { return _url; }
    const PmTilesHeader& header() const { return _header; }
    const PmTilesDirectory& rootDirectory() const { return *_root; }
    std::size_t cachedLeafDirectories() const { return _leafCache.size(); }

    // One range read (a GET with "range" = "bytes=first-last"). With
    // tolerateShort, a short archive or a host that refuses the range (416)
    // still yields what it has.
    static Task<Bytes> fetchRange(std::shared_ptr<HttpClient> client, std::string url, HttpHeaders headers,
                                  std::uint64_t offset, std::uint64_t length, bool tolerateShort = false);

private:
    PmTilesVectorTileProvider(std::string url, HttpHeaders headers, PmTilesHeader header, Logger logger,
                              std::int64_t minZoom, std::int64_t maxZoom, std::shared_ptr<HttpClient> client,
                              TimerSource& timers, std::shared_ptr<const PmTilesDirectory> root);

    Task<std::optional<Bytes>> _fetchRetrying(std::uint64_t offset, std::uint64_t length, CancellationTokenPtr token);
    Task<TileResponse> _load(std::uint64_t tileId, CancellationTokenPtr token);
    Task<std::shared_ptr<const PmTilesDirectory>> _leafDirectory(PmTilesEntry entry);
    Task<std::shared_ptr<const PmTilesDirectory>> _readLeaf(PmTilesEntry entry);
    bool _stopped(const CancellationTokenPtr& token) const { return _disposed || token->isCancelled(); }

    std::string _url;
    HttpHeaders _headers;
    PmTilesHeader _header;
    Logger _logger;
    std::int64_t _minZoom;
    std::int64_t _maxZoom;
    std::shared_ptr<HttpClient> _client;
    TimerSource& _timers;
    std::shared_ptr<const PmTilesDirectory> _root;
    LruCache<std::int64_t, std::shared_ptr<const PmTilesDirectory>> _leafCache;
    SingleFlight<std::int64_t, std::shared_ptr<const PmTilesDirectory>> _leafFlights;
    SingleFlight<std::uint64_t, TileResponse> _tileFlights;
    bool _disposed = false;
};

}  // namespace cartoweave
