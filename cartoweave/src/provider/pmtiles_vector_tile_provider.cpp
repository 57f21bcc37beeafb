/*
 * Serves tiles out of one remote archive by HTTP range reads. open reads the start of the archive,
 * parses the header and obtains the root directory before it constructs the provider. load turns a
 * key into a tile id, and _load walks from the root through leaf directories to an entry and reads
 * its bytes. Concurrent work is shared through _tileFlights by tile id and _leafFlights by leaf
 * offset, and decoded leaves stay in _leafCache. Exceptions during the walk end as a cancelled or
 * error response, not as a throw to the caller.
 */
#include "cartoweave/src/provider/pmtiles_vector_tile_provider.h"

#include <limits>

#include "cartoweave/src/provider/pmtiles_gunzip_io.h"

namespace cartoweave {

namespace {

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();

// Clamps at the maximum instead of wrapping: the largest value plus 1 would otherwise become a
// body limit of 0.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > noLimit - a ? noLimit : a + b; }

// The archive position of an entry's bytes: base + offset, refused when the
// entry's numbers leave the addressable range.
std::uint64_t absoluteOffset(std::uint64_t base, std::int64_t offset, std::int64_t length) {
    // A first directory entry stored as 0 decodes to offset -1 and is refused here.
    if (offset < 0 || length < 0) throw PmTilesException("malformed directory (entry out of range)");
    const auto off = static_cast<std::uint64_t>(offset);
    if (off > noLimit - base) throw PmTilesException("malformed directory (entry out of range)");
    const std::uint64_t start = base + off;
    // Keeps start + length from wrapping, so the end of the range can be computed by plain
    // addition.
    if (static_cast<std::uint64_t>(length) > noLimit - start) {
        throw PmTilesException("malformed directory (entry out of range)");
    }
    return start;
}

std::shared_ptr<const PmTilesDirectory> decodeDirectory(Bytes bytes, PmTilesCompression compression) {
    if (compression == PmTilesCompression::gzip) {
        // The cap applies to the inflated size; the stored size is a separate matter, checked by
        // checkDirectoryLength before a directory gets its own request.
        bytes = gunzip(bytes, PmTilesVectorTileProvider::maxDirectoryBytes);
    }
    return std::make_shared<const PmTilesDirectory>(PmTilesDirectory::decode(bytes));
}

void checkDirectoryLength(std::uint64_t length) {
    if (length > PmTilesVectorTileProvider::maxDirectoryBytes) {
        throw PmTilesException("directory larger than the size limit");
    }
}

}  // namespace

PmTilesVectorTileProvider::PmTilesVectorTileProvider(std::string url, HttpHeaders headers, PmTilesHeader header,
                                                     Logger logger, std::int64_t minZoom, std::int64_t maxZoom,
                                                     std::shared_ptr<HttpClient> client, TimerSource& timers,
                                                     std::shared_ptr<const PmTilesDirectory> root)
    : _url(std::move(url)),
      _headers(std::move(headers)),
      _header(header),
      _logger(logger),
      _minZoom(minZoom),
      _maxZoom(maxZoom),
      _client(std::move(client)),
      _timers(timers),
      _root(std::move(root)),
      _leafCache(leafCacheEntries, {leafCacheCost,
                                    [](const std::shared_ptr<const PmTilesDirectory>& d) {
                                        // The cost follows the entry count, so a leaf with many
                                        // entries weighs more in the cache than a small one.
                                        return leafEntryCost * static_cast<std::int64_t>(d->size());
                                    },
                                    {}}) {}

// Takes everything it needs as arguments because open calls it before a provider exists. They are
// passed by value so that they live in the coroutine frame across the awaits.
Task<Bytes> PmTilesVectorTileProvider::fetchRange(std::shared_ptr<HttpClient> client, std::string url,
                                                  HttpHeaders headers, std::uint64_t offset, std::uint64_t length,
                                                  bool tolerateShort) {
    // Must come before the range text is built, since a range header names its last byte and
    // cannot express an empty range.
    if (length == 0) co_return Bytes{};
    if (length > noLimit - offset) throw PmTilesException("malformed directory (entry out of range)");
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    // Both ends are inclusive: offset 100 with length 50 asks for bytes=100-149.
    request.headers["range"] = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    request.timeout = requestTimeout;
    // A range reply may carry one byte more than asked, so that a longer one
    // is seen and refused; a host that ignores the range is read only as far
    // as the range reaches.
    request.bodyLimit = [offset, length](int status) -> std::uint64_t {
        if (status == 206) return saturatingAdd(length, 1);
        if (status == 200) return saturatingAdd(offset, length);
        return 0;
    };
    HttpResponse response = co_await client->get(request);
    if (response.status == 206) {
        // The limit of length + 1 set above lets one surplus byte through, and that byte is what
        // trips this test.
        if (response.body.size() > length) {
            throw RangeNotSupportedException("host returned more bytes than the range asked for");
        }
        co_return std::move(response.body).release();
    }
    if (response.status == 200) {
        // A 200 means the host ignored the range and the body starts at byte 0. For offset 100 and
        // length 50, up to 150 bytes are read and the last 50 are returned.
        const std::uint64_t size = response.body.size();
        // An archive can be smaller than the first read, so with tolerateShort a short body from
        // offset 0 is accepted whole.
        if (tolerateShort && offset == 0 && size <= length) co_return std::move(response.body).release();
        // The sum cannot wrap after the check at the top. This test has to precede the iterators
        // below, which would otherwise run past the body.
        if (size < offset + length) {
            throw RangeNotSupportedException("host returned 200 with a short body for a range request");
        }
        const auto first = response.body.begin() + static_cast<std::ptrdiff_t>(offset);
        co_return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
    }
    // A host may answer 416 when it cannot satisfy the range, so the first read is repeated
    // without one. headers is still free of the range entry because only the request's copy
    // received it.
    if (response.status == 416 && tolerateShort) {
        HttpRequest plain;
        plain.url = url;
        plain.headers = headers;
        plain.timeout = requestTimeout;
        // Only the first bytes of the archive are read.
        plain.bodyLimit = [length](int status) -> std::uint64_t { return status == 200 ? length : 0; };
        HttpResponse whole = co_await client->get(plain);
        if (whole.status == 200) co_return std::move(whole.body).release();
        throw HttpClientError("HTTP " + std::to_string(whole.status) + " for range request", url);
    }
    throw HttpClientError("HTTP " + std::to_string(response.status) + " for range request", url);
}

Task<std::shared_ptr<PmTilesVectorTileProvider>> PmTilesVectorTileProvider::open(
    std::string url, std::shared_ptr<HttpClient> client, HttpHeaders headers, TimerSource& timers,
    std::optional<std::int64_t> maxZoom, std::optional<std::int64_t> minZoom, Logger logger) {
    // Asks for more than the header so that a root directory lying close behind it arrives in the
    // same request.
    Bytes first = co_await fetchRange(client, url, headers, 0, firstReadLength, true);
    const PmTilesHeader header = PmTilesHeader::parse(first);
    const std::uint64_t rootOffset = header.rootDirectoryOffset;
    const std::uint64_t rootLength = header.rootDirectoryLength;
    std::shared_ptr<const PmTilesDirectory> root;
    if (rootLength == 0) {
        // An empty root serves nothing; no request.
        root = std::make_shared<const PmTilesDirectory>();
    } else if (rootOffset <= first.size() && rootLength <= first.size() - rootOffset) {
        // The condition above subtracts instead of adding, so a huge rootLength cannot wrap past
        // it. If 16000 bytes arrived, a root at 127 of length 5000 is cut from them, while one of
        // length 20000 needs its own request.
        const auto begin = first.begin() + static_cast<std::ptrdiff_t>(rootOffset);
        root =
            decodeDirectory(Bytes(begin, begin + static_cast<std::ptrdiff_t>(rootLength)), header.internalCompression);
    } else {
        // Checked before the request, so an oversized root is never downloaded.
        checkDirectoryLength(rootLength);
        Bytes rootBytes = co_await fetchRange(client, url, headers, rootOffset, rootLength);
        root = decodeDirectory(std::move(rootBytes), header.internalCompression);
    }
    // Zoom limits given by the caller take precedence over those in the header. url, headers and
    // client are moved only here, after the last fetch that needs them.
    co_return std::shared_ptr<PmTilesVectorTileProvider>(new PmTilesVectorTileProvider(
        std::move(url), std::move(headers), header, logger, minZoom.value_or(header.minZoom),
        maxZoom.value_or(header.maxZoom), std::move(client), timers, std::move(root)));
}

// Returns an empty optional when stopped, and the bytes on success. Only HttpClientError is
// retried; a rejected range is logged and rethrown at once, and other exceptions pass straight
// through.
Task<std::optional<Bytes>> PmTilesVectorTileProvider::_fetchRetrying(std::uint64_t offset, std::uint64_t length,
                                                                     CancellationTokenPtr token) {
    auto self = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        if (_stopped(token)) co_return std::nullopt;
        // Holds the error past the handler, where co_await is not allowed, so that the last one
        // can be rethrown when the attempts run out.
        std::exception_ptr clientError;
        try {
            Bytes bytes = co_await fetchRange(_client, _url, _headers, offset, length);
            co_return std::optional<Bytes>(std::move(bytes));
        } catch (const HttpClientError&) {
            clientError = std::current_exception();
        } catch (const RangeNotSupportedException& e) {
            _logger.warn(std::string("pmtiles range request rejected: ") + e.what());
            throw;
        }
        if (attempt >= retries) std::rethrow_exception(clientError);
        // The wait doubles with each attempt, starting at 250 ms and then 500 ms.
        co_await sleepFor(_timers, std::chrono::milliseconds(250 << attempt));
    }
}

Task<TileResponse> PmTilesVectorTileProvider::load(TileKey key, CancellationTokenPtr token) {
    // Comes first because the shift below needs a small, non-negative zoom, and zxyToTileId throws
    // above 26, which would reach the caller directly as load is not inside a try block.
    if (key.z < _minZoom || key.z > _maxZoom || key.z > 26 || key.z < 0) {
        return Task<TileResponse>::fromValue(TileResponseNotFound{});
    }
    // A key outside the world has no tile id; it would alias another tile.
    const std::int64_t side = std::int64_t{1} << key.z;
    // At zoom 2 the side is 4, so columns and rows 0 to 3 pass.
    if (key.x < 0 || key.y < 0 || key.x >= side || key.y >= side) {
        return Task<TileResponse>::fromValue(TileResponseNotFound{});
    }
    const std::uint64_t tileId = zxyToTileId(key.z, key.x, key.y);
    auto self = shared_from_this();
    return _tileFlights.run(
        tileId, [self, tileId](CancellationTokenPtr joined) { return self->_load(tileId, std::move(joined)); },
        std::move(token));
}

Task<TileResponse> PmTilesVectorTileProvider::_load(std::uint64_t tileId, CancellationTokenPtr token) {
    auto self = shared_from_this();
    std::shared_ptr<const PmTilesDirectory> directory = _root;
    std::exception_ptr failure;
    try {
        // depth is 1 for the root and grows with each leaf. The limit ends a walk through leaves
        // that point back at each other, which would otherwise never finish.
        for (int depth = 1;; ++depth) {
            if (_stopped(token)) co_return TileResponseCancelled{};
            const std::optional<PmTilesEntry> entry = directory->find(tileId);
            if (!entry) co_return TileResponseNotFound{};
            // All ids of a run share the same bytes, so the entry's offset is used as it stands,
            // without adding the distance from its first id.
            if (entry->runLength > 0) {
                // A zero-length entry has no bytes to read.
                if (entry->length == 0) co_return TileResponseNotFound{};
                const std::uint64_t start = absoluteOffset(_header.tileDataOffset, entry->offset, entry->length);
                // The length comes from the archive, so it is checked before any bytes are
                // requested.
                if (static_cast<std::uint64_t>(entry->length) > maxTileBytes) {
                    throw PmTilesException("tile larger than the size limit");
                }
                std::optional<Bytes> bytes =
                    co_await _fetchRetrying(start, static_cast<std::uint64_t>(entry->length), token);
                // An empty optional means the work was stopped, while an empty body means there is
                // no tile.
                if (!bytes) co_return TileResponseCancelled{};
                if (bytes->empty()) co_return TileResponseNotFound{};
                co_return TileResponseData{std::move(*bytes)};
            }
            std::shared_ptr<const PmTilesDirectory> leaf = co_await _leafDirectory(*entry);
            // The leaf read does not take this token, so a cancellation during it is first noticed
            // here.
            if (_stopped(token)) co_return TileResponseCancelled{};
            if (depth >= maxDirectoryDepth) co_return TileResponseNotFound{};
            directory = std::move(leaf);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before logging, so a failure that surfaces after a stop is reported as cancelled and
    // leaves no warning.
    if (_stopped(token)) co_return TileResponseCancelled{};
    _logger.warn("pmtiles tile " + std::to_string(tileId) + " failed: " + errorText(failure));
    co_return TileResponseError{};
}

// The offset alone identifies a leaf, both in the cache and among the flights. The entry is taken
// by value because the read can outlast the directory it was found in.
Task<std::shared_ptr<const PmTilesDirectory>> PmTilesVectorTileProvider::_leafDirectory(PmTilesEntry entry) {
    if (auto cached = _leafCache.get(entry.offset)) {
        return Task<std::shared_ptr<const PmTilesDirectory>>::fromValue(*cached);
    }
    auto self = shared_from_this();
    // No caller token: a leaf read runs to its end and is cached for the next
    // tile that needs it.
    return _leafFlights.run(
        entry.offset, [self, entry](CancellationTokenPtr) { return self->_readLeaf(entry); },
        CancellationToken::none());
}

Task<std::shared_ptr<const PmTilesDirectory>> PmTilesVectorTileProvider::_readLeaf(PmTilesEntry entry) {
    auto self = shared_from_this();
    std::shared_ptr<const PmTilesDirectory> leaf;
    if (entry.length == 0) {
        leaf = std::make_shared<const PmTilesDirectory>();
    } else {
        const std::uint64_t start = absoluteOffset(_header.leafDirectoriesOffset, entry.offset, entry.length);
        checkDirectoryLength(static_cast<std::uint64_t>(entry.length));
        std::optional<Bytes> bytes =
            co_await _fetchRetrying(start, static_cast<std::uint64_t>(entry.length), CancellationToken::none());
        // There is nothing to cache in this case, so it becomes an exception, which _load turns
        // into a cancelled or error response.
        if (!bytes) throw PmTilesException("leaf directory fetch cancelled");
        leaf = decodeDirectory(std::move(*bytes), _header.internalCompression);
    }
    // Reached only after a successful decode, so a failed read is not cached and a later tile can
    // try it again.
    _leafCache.put(entry.offset, leaf);
    co_return leaf;
}

// A repeated call returns at once. The root directory and the cached leaves are not released here;
// they last as long as the object.
void PmTilesVectorTileProvider::dispose() {
    if (_disposed) return;
    _disposed = true;
    _leafFlights.clear();
    _tileFlights.clear();
}

}  // namespace cartoweave
