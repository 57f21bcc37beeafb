#pragma once
// The XYZ network source: fills a URL template with the tile's zoom, column
// and row and fetches it through a client of its own, retrying failures.
#include <chrono>
#include <memory>
#include <string>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/http_client.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/single_flight.h"
#include "cartoweave/src/provider/vector_tile_provider.h"

namespace cartoweave {

class NetworkVectorTileProvider final : public VectorTileProvider,
                                        public std::enable_shared_from_this<NetworkVectorTileProvider> {
public:
    static constexpr int retries = 2;
    // A stalled server must not hold a URL's flight, and so every later
    // caller of that tile, forever.
    static constexpr std::chrono::milliseconds requestTimeout{15'000};
    // A tile body beyond this is refused unread, as the engine's other
    // downloads are: a broken or hostile server must not fill the memory.
    static constexpr std::uint64_t maxTileBytes = 16ull * 1024 * 1024;

    // The provider owns the client: it closes it on dispose.
    static std::shared_ptr<NetworkVectorTileProvider> create(std::string urlTemplate, HttpHeaders headers,
                                                             std::int64_t maxZoom, std::int64_t minZoom,
                                                             std::shared_ptr<HttpClient> client, TimerSource& timers,
                                                             Logger logger = {});

    // Every "{z}", "{x}" and "{y}" replaced by the key's numbers.
    static std::string fillTemplate(const std::string& urlTemplate, const TileKey& key);

    std::int64_t minZoom() const override { return _minZoom; }
    std::int64_t maxZoom() const override { return _maxZoom; }
    Task<TileResponse> load(TileKey key, CancellationTokenPtr token) override;
    std::string cacheKey() const override { return _urlTemplate; }
    void dispose() override;

    const std::string& urlTemplate() const { return _urlTemplate; }
    const HttpHeaders& headers() const { return _headers; }
    bool disposed() const { return _disposed; }

private:
    NetworkVectorTileProvider(std::string urlTemplate, HttpHeaders headers, std::int64_t maxZoom, std::int64_t minZoom,
                              std::shared_ptr<HttpClient> client, TimerSource& timers, Logger logger);

    Task<TileResponse> _fetch(std::string url, CancellationTokenPtr token);

    std::string _urlTemplate;
    HttpHeaders _headers;
    std::int64_t _maxZoom;
    std::int64_t _minZoom;
    Logger _logger;
    std::shared_ptr<HttpClient> _client;
    TimerSource& _timers;
    SingleFlight<std::string, TileResponse> _flights;
    bool _disposed = false;
};

}  // namespace cartoweave
