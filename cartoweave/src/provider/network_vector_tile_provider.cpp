/*
 * Turns a tile key into a URL and runs the request through _flights under that URL, so callers of
 * the same tile share one fetch. The fetch loop sorts each reply into data, not found, cancelled
 * or error, and repeats the other outcomes after a growing delay. dispose raises _disposed, which
 * the loop checks before each request and again after each reply.
 */
#include "cartoweave/src/provider/network_vector_tile_provider.h"

#include <optional>

namespace cartoweave {

std::shared_ptr<NetworkVectorTileProvider> NetworkVectorTileProvider::create(std::string urlTemplate,
                                                                             HttpHeaders headers, std::int64_t maxZoom,
                                                                             std::int64_t minZoom,
                                                                             std::shared_ptr<HttpClient> client,
                                                                             TimerSource& timers, Logger logger) {
    // The constructor is private, so std::make_shared cannot reach it. The object must live in a
    // shared_ptr because load and _fetch call shared_from_this.
    return std::shared_ptr<NetworkVectorTileProvider>(new NetworkVectorTileProvider(
        std::move(urlTemplate), std::move(headers), maxZoom, minZoom, std::move(client), timers, logger));
}

NetworkVectorTileProvider::NetworkVectorTileProvider(std::string urlTemplate, HttpHeaders headers, std::int64_t maxZoom,
                                                     std::int64_t minZoom, std::shared_ptr<HttpClient> client,
                                                     TimerSource& timers, Logger logger)
    : _urlTemplate(std::move(urlTemplate)),
      _headers(std::move(headers)),
      _maxZoom(maxZoom),
      _minZoom(minZoom),
      _logger(logger),
      _client(std::move(client)),
      _timers(timers) {}

std::string NetworkVectorTileProvider::fillTemplate(const std::string& urlTemplate, const TileKey& key) {
    std::string url = urlTemplate;
    const auto replaceAll = [&url](std::string_view placeholder, const std::string& value) {
        std::size_t pos = 0;
        while ((pos = url.find(placeholder, pos)) != std::string::npos) {
            url.replace(pos, placeholder.size(), value);
            // Steps over the inserted value so it is not searched again. For zoom 3, column 5 and
            // row 2, "{z}/{x}/{y}" becomes "3/5/2".
            pos += value.size();
        }
    };
    replaceAll("{z}", std::to_string(key.z));
    replaceAll("{x}", std::to_string(key.x));
    replaceAll("{y}", std::to_string(key.y));
    return url;
}

Task<TileResponse> NetworkVectorTileProvider::load(TileKey key, CancellationTokenPtr token) {
    std::string url = fillTemplate(_urlTemplate, key);
    auto self = shared_from_this();
    return _flights.run(
        url, [self, url](CancellationTokenPtr joined) { return self->_fetch(url, std::move(joined)); },
        std::move(token));
}

Task<TileResponse> NetworkVectorTileProvider::_fetch(std::string url, CancellationTokenPtr token) {
    // Keeps the provider alive while the coroutine is suspended; the frame would otherwise hold
    // only a bare this pointer.
    auto self = shared_from_this();
    HttpRequest request;
    request.url = url;
    request.headers = _headers;
    request.timeout = requestTimeout;
    // Only a 200 body is used; error pages are not kept.
    request.bodyLimit = [](int status) { return status == 200 ? maxTileBytes : std::uint64_t{0}; };
    for (int attempt = 0;; ++attempt) {
        if (_disposed || token->isCancelled()) co_return TileResponseCancelled{};
        std::string failure;
        // Stays empty when the request throws, which sends control past the status checks to the
        // retry step. The wait sits there because co_await is not allowed inside a catch handler.
        std::optional<HttpResponse> response;
        try {
            response = co_await _client->get(request);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (response) {
            if (_disposed || token->isCancelled()) co_return TileResponseCancelled{};
            const int status = response->status;
            // Asking again would bring the same oversized body.
            if (status == 200 && response->truncated) {
                _logger.warn("tile too large (over " + std::to_string(maxTileBytes) + " bytes): " + redactKeys(url));
                co_return TileResponseError{};
            }
            // A 200 with an empty body falls through to the next line and counts as a missing
            // tile.
            if (status == 200 && !response->body.empty()) co_return TileResponseData{std::move(response->body)};
            if (status == 200 || status == 204 || status == 404 || status == 410) co_return TileResponseNotFound{};
            // Not retried, since the next attempt would carry the same headers.
            if (status == 401 || status == 403) {
                _logger.warn("tile request unauthorized (" + std::to_string(status) + "): " + redactKeys(url));
                co_return TileResponseError{};
            }
            failure = "HTTP " + std::to_string(status);
        }
        // attempt counts from 0, so with retries at 2 there are at most three requests, with waits
        // of 250 ms and 500 ms between them.
        if (attempt >= retries) {
            _logger.warn("tile request failed: " + redactKeys(url) + " (" + redactKeys(failure) + ")");
            co_return TileResponseError{};
        }
        co_await sleepFor(_timers, std::chrono::milliseconds(250 << attempt));
    }
}

void NetworkVectorTileProvider::dispose() {
    if (_disposed) return;
    // Set before the flights are cleared and the client is closed, so a fetch that resumes because
    // of either finds the flag up and ends as cancelled.
    _disposed = true;
    _flights.clear();
    _client->close();
}

}  // namespace cartoweave
