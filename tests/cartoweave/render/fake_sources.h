/*
 * Hand-driven vector and raster tile sources that let a test decide what is in memory and when a
 * request completes. The test fills `memory`, the code under test peeks at it or calls obtain, and
 * obtain appends a record to `requests` with the promise behind the task it returns. That task
 * stays open until the test sets the promise, directly or through the vector source's answer().
 * Answering does not put the tile into `memory`; a test that wants later peeks to find it adds it
 * there itself.
 */
#pragma once
// Sources whose memory tests fill and whose requests tests answer by hand.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartoweave/src/core/tile_zoom.h"
#include "cartoweave/src/render/tile_sources.h"

namespace cartoweave::testing {

// The buffer starts as zeros: side 2 gives 16 bytes in rows of 8. The shared pointer goes in
// beside the raw one because the local reference ends with this function.
inline DecodedImage imageOf(int side) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(side * side * 4));
    return DecodedImage::wrap(side, side, static_cast<std::size_t>(side) * 4, PixelFormat::rgba8888, pixels->data(),
                              pixels);
}

// Only the key is set. Two calls for one key give two distinct tiles, so comparing pointers tells
// them apart.
inline PreparedTilePtr preparedAt(const TileKey& key) {
    auto tile = std::make_shared<PreparedTile>();
    tile->key = key;
    return tile;
}

// A source whose memory the test fills and whose requests the test answers.
class FakeVectorSource final : public VectorSource {
public:
    FakeVectorSource(std::int64_t minZoom, std::int64_t maxZoom) : _min(minZoom), _max(maxZoom) {}

    // The limits are passed maximum first, the reverse of the constructor's order. The -1 reads
    // data one zoom below the display tile: (10, 512, 384) maps to (9, 256, 192).
    std::optional<TileKey> dataKeyFor(const TileKey& display) const override {
        return dataKeyForDisplay(display, -1, _max, _min);
    }
    std::int64_t minZoom() const override { return _min; }
    std::int64_t maxZoom() const override { return _max; }
    PreparedTilePtr peek(const TileKey& key) override {
        auto it = memory.find(key);
        return it == memory.end() ? nullptr : it->second;
    }
    // Each lookup goes through peek, so an ancestor is found only if the test put it into
    // `memory`.
    PreparedTilePtr peekWithAncestors(const TileKey& key) override {
        return findWithAncestors(key, _min, [&](const TileKey& k) { return peek(k); });
    }
    Task<PreparedTilePtr> obtain(TileKey key, CancellationTokenPtr token, std::int64_t priority) override {
        requests.push_back({key, std::move(token), priority, {}});
        return requests.back().answer.task();
    }
    Task<void> revalidateIfStale(TileKey key) override {
        revalidations.push_back({key, {}});
        return revalidations.back().done.task();
    }
    bool isDisposed() const override { return disposed; }
    void dispose() override { disposed = true; }
    void setOnTileChanged(std::function<void(const TileKey&)> notice) override { onTileChanged = std::move(notice); }

    // Answers every open request for the key (null: a failure).
    void answer(const TileKey& key, bool succeed) {
        for (Request& r : requests) {
            // Answered records stay in the list, so the isSet check keeps a second call for the
            // same key from setting a promise twice. Open requests for one key each get a tile
            // object of their own.
            if (r.key == key && !r.answer.isSet()) r.answer.setValue(succeed ? preparedAt(key) : PreparedTilePtr());
        }
    }

    struct Request {
        TileKey key;
        CancellationTokenPtr token;
        std::int64_t priority;
        Promise<PreparedTilePtr> answer;
    };
    struct Revalidation {
        TileKey key;
        Promise<void> done;
    };
    // The comparator is a function pointer and must be given here: a default-made map would hold a
    // null one and fail at the first comparison.
    std::map<TileKey, PreparedTilePtr, bool (*)(const TileKey&, const TileKey&)> memory{
        [](const TileKey& a, const TileKey& b) { return std::tie(a.z, a.x, a.y) < std::tie(b.z, b.x, b.y); }};
    std::vector<Request> requests;
    std::vector<Revalidation> revalidations;
    // No method here calls this; a test calls it to announce a changed tile.
    std::function<void(const TileKey&)> onTileChanged;
    // Only a flag: peek and obtain go on working after dispose().
    bool disposed = false;

private:
    std::int64_t _min;
    std::int64_t _max;
};

// Simpler than the vector fake: it drops the cancellation token and the change notice, finds no
// ancestors, finishes revalidation at once and does not record disposal.
class FakeRasterSource final : public RasterSource {
public:
    std::optional<TileKey> dataKeyFor(const TileKey& display) const override {
        return dataKeyForDisplay(display, 0, 14, 0, true);
    }
    std::int64_t maxZoom() const override { return 14; }
    std::optional<RasterTile> peek(const TileKey& key) override {
        auto it = memory.find(key);
        if (it == memory.end()) return std::nullopt;
        // The clone leaves the stored image in place for later peeks.
        return RasterTile{key, it->second.clone()};
    }
    std::optional<RasterTile> peekWithAncestors(const TileKey&) override { return std::nullopt; }
    Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr) override {
        requests.push_back({key, {}});
        return requests.back().answer.task();
    }
    bool knownAbsent(const TileKey& key) const override { return absent.contains(key); }
    Task<void> revalidateIfStale(TileKey) override { return Task<void>::done(); }
    bool isDisposed() const override { return false; }
    void dispose() override {}
    void setOnTileChanged(std::function<void(const TileKey&)>) override {}
    bool isDem() const override { return dem; }

    struct Request {
        TileKey key;
        Promise<std::optional<RasterTile>> answer;
    };
    std::vector<Request> requests;
    // Filled by the test and independent of `memory`: a key listed here can still be peeked or
    // requested.
    std::unordered_set<TileKey> absent;
    std::unordered_map<TileKey, DecodedImage> memory;
    bool dem = false;
};

}  // namespace cartoweave::testing
