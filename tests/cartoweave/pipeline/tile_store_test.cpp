// Tile stores: shared loads, failure throttling, missing tiles, data keys,
// ancestor look-ups, shared memory caches, disposal and background refreshes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <deque>

#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/pipeline/tile_store.h"
#include "cartoweave/src/render/tile_sources.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using namespace std::chrono_literals;
using t::pumpUntil;
using t::waitFor;

// A tile source the tests steer by hand, used for vector and raster stores alike since it deals in
// plain bytes. Each load is counted, then either parked on a promise in held, for the test to
// settle later, or answered at once from script or fallback. The key given here is what cacheKey()
// returns, so two stores built on the same provider can meet in the shared caches.
class ScriptedProvider final : public VectorTileProvider {
public:
    ScriptedProvider(std::string key, std::int64_t minZoom = 0, std::int64_t maxZoom = 14)
        : _key(std::move(key)), _min(minZoom), _max(maxZoom) {}
    std::int64_t minZoom() const override { return _min; }
    std::int64_t maxZoom() const override { return _max; }
    std::string cacheKey() const override { return _key; }
    void dispose() override {}
    Task<TileResponse> load(TileKey, CancellationTokenPtr) override {
        // Counted before the branch on hold, so a parked load already shows in loads while its
        // answer is still outstanding.
        ++loads;
        if (hold) {
            // Appending to a deque leaves the earlier promises where they are, so held.front()
            // stays the same promise while further loads are parked.
            held.emplace_back();
            return held.back().task();
        }
        // Script entries are used up one per load, then fallback repeats: with two entries, loads
        // 1 and 2 take them and load 3 onwards gets fallback. The copy comes before pop_front,
        // which destroys the element.
        TileResponse r = script.empty() ? fallback : script.front();
        if (!script.empty()) script.pop_front();
        return Task<TileResponse>::fromValue(r);
    }

    std::deque<TileResponse> script;
    // An error by default, so a test has to choose a response before it can get a tile.
    TileResponse fallback = TileResponseError{};
    bool hold = false;
    std::deque<Promise<TileResponse>> held;
    int loads = 0;

private:
    std::string _key;
    std::int64_t _min, _max;
};

// A byte cache in memory whose entries are fresh or expired by hand.
class MemoryByteCache final : public ByteCache {
public:
    // An expired entry reads as a miss here although it stays in the map; getStale still finds it.
    Task<std::optional<SharedBytes>> get(std::string key) override {
        auto it = entries.find(key);
        if (it == entries.end() || it->second.second) return Task<std::optional<SharedBytes>>::fromValue(std::nullopt);
        return Task<std::optional<SharedBytes>>::fromValue(it->second.first);
    }
    // Ignores the expired flag, which lets a store show an old copy while it fetches a newer one.
    Task<std::optional<SharedBytes>> getStale(std::string key) override {
        auto it = entries.find(key);
        if (it == entries.end()) return Task<std::optional<SharedBytes>>::fromValue(std::nullopt);
        return Task<std::optional<SharedBytes>>::fromValue(it->second.first);
    }
    // Writing marks the entry fresh again, so after a refresh a test has to expire the entry once
    // more before it counts as stale.
    Task<void> put(std::string key, SharedBytes bytes) override {
        entries[key] = {std::move(bytes), false};
        return Task<void>::done();
    }
    std::map<std::string, std::pair<SharedBytes, bool>> entries;  // bytes, expired
};

// Encodes a tile with one "roads" layer holding a single point feature. The name property is the
// marker by which tests tell one version of a tile from the next.
Bytes tileBytes(const std::string& name) {
    t::MvtLayerSpec layer{"roads", 4096, 2, {}};
    layer.features.push_back({1, t::MvtGeomType::point, {{{1, 1}}}, {{"name", name}}});
    return t::encodeVectorTile({layer});
}

// Stores take their disk cache as a task. This one is already complete and holds null, so the test
// runs on memory and the provider alone.
Task<std::shared_ptr<ByteCache>> noDisk() { return Task<std::shared_ptr<ByteCache>>::fromValue(nullptr); }

// The clock, the executor and the preparation controls that the stores of one test share. The
// prepare hook captures this, so the Fixture has to outlive any preparation still running; tests
// declare it first for that reason.
struct Fixture {
    cartoweave::testing::ManualEngineClock clock;
    // Atomic, like holdPreparation, because the hook runs on the worker while the test thread
    // reads or sets the value.
    std::atomic<int> preparations{0};
    std::atomic<bool> holdPreparation{false};
    std::shared_ptr<PlatformExecutor> executor;

    Fixture() {
        PlatformExecutor::Hooks hooks;
        hooks.prepare = [this](const PrepareInput& input, const CompiledFilters& filters) {
            // Counted before the wait below, so a count of 1 tells the test that the worker has
            // entered the hook and stays there for as long as holdPreparation is set.
            ++preparations;
            while (holdPreparation) std::this_thread::yield();
            return prepareTileSync(input, &filters);
        };
        executor = std::make_shared<PlatformExecutor>(hooks);
    }

    // The default keys name the "roads" layer with nullopt, which a memory signature writes as
    // "*", as opposed to a list of property names.
    std::shared_ptr<TileStore> store(std::shared_ptr<ScriptedProvider> provider,
                                     Task<std::shared_ptr<ByteCache>> disk = noDisk(),
                                     PropertyKeys keys = {{"roads", std::nullopt}}) {
        return TileStore::create(std::move(disk), executor, nullptr, std::move(keys), {}, std::move(provider), clock);
    }
};

// Memory caches are shared across the process by signature, so a repeated key could let one test
// find tiles of another. The counter rules that out: if the third call passes "kept", it returns
// "kept/3/{z}/{x}/{y}".
std::string uniqueKey(const std::string& base) {
    static int n = 0;
    return base + "/" + std::to_string(++n) + "/{z}/{x}/{y}";
}

TEST(TileStore, ConcurrentCallersShareOneLoadAndOnePreparation) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("shared"));
    // Parking the load keeps it in flight, so the second request arrives before there is any tile
    // to find in memory.
    provider->hold = true;
    auto store = f.store(provider);
    auto a = store->obtain({5, 3, 4}, nullptr, 10);
    // Same tile but a different last argument, 0 instead of 10: the two requests still join one
    // load.
    auto b = store->obtain({5, 3, 4}, nullptr, 0);
    EXPECT_EQ(provider->loads, 1);
    provider->held.front().setValue(TileResponseData{tileBytes("x")});
    const PreparedTilePtr tile = waitFor(a);
    ASSERT_NE(tile, nullptr);
    // Pointer equality: both callers hold the same tile object, not two equal ones.
    EXPECT_EQ(waitFor(b), tile);
    EXPECT_EQ(f.preparations.load(), 1);
    EXPECT_EQ(store->peek({5, 3, 4}), tile);
    EXPECT_EQ(waitFor(store->obtain({5, 3, 4}, nullptr, 0)), tile);  // a memory hit
    EXPECT_EQ(provider->loads, 1);
}

TEST(TileStore, OneBufferFromTheSourceToTheDiskCacheAndPreparation) {
    cartoweave::testing::ManualEngineClock clock;
    SharedBytes prepared;
    PlatformExecutor::Hooks hooks;
    hooks.prepare = [&prepared](const PrepareInput& input, const CompiledFilters& filters) {
        prepared = input.bytes;  // the worker's share, read once the reply is in
        return prepareTileSync(input, &filters);
    };
    auto executor = std::make_shared<PlatformExecutor>(hooks);
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("one-buffer"));
    // One buffer made up front. The provider's answer, the disk entry and the worker's input are
    // all compared with it below.
    const SharedBytes body = tileBytes("x");
    provider->fallback = TileResponseData{body};
    auto disk = std::make_shared<MemoryByteCache>();
    auto store = TileStore::create(Task<std::shared_ptr<ByteCache>>::fromValue(disk), executor, nullptr,
                                   {{"roads", std::nullopt}}, {}, provider, clock);
    ASSERT_NE(waitFor(store->obtain({5, 1, 1}, nullptr, 0)), nullptr);
    ASSERT_EQ(disk->entries.size(), 1u);
    // Tests the identity of the storage, so a copy with equal contents would fail here.
    EXPECT_TRUE(disk->entries.begin()->second.first.sharesBufferWith(body));
    EXPECT_TRUE(prepared.sharesBufferWith(body));
}

TEST(TileStore, AMemoryHitIsAnsweredOnALaterTurn) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("later"));
    provider->fallback = TileResponseData{tileBytes("x")};
    auto store = f.store(provider);
    // Loads the tile into memory first, so the next request for it can be met without the
    // provider.
    const PreparedTilePtr tile = waitFor(store->obtain({5, 2, 2}, nullptr, 0));
    ASSERT_NE(tile, nullptr);
    // The caller's continuation never runs inside its own request.
    bool answered = false;
    // The callback is attached right after the request and checked before any event is pumped. If
    // it ran during the request, a caller could be re-entered halfway through its own code.
    Task<PreparedTilePtr> hit = store->obtain({5, 2, 2}, nullptr, 0);
    hit.onReady([&answered] { answered = true; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(waitFor(hit), tile);
    EXPECT_TRUE(answered);
    EXPECT_EQ(provider->loads, 1);
}

TEST(TileStore, FailedPreparationIsThrottledFor15Seconds) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("broken"));
    // The load itself succeeds, but this byte cannot be prepared as a tile, so the failure arises
    // after the provider has answered.
    provider->fallback = TileResponseData{Bytes{0x0B}};
    auto store = f.store(provider);
    EXPECT_EQ(waitFor(store->obtain({4, 1, 1}, nullptr, 0)), nullptr);
    auto again = store->obtain({4, 1, 1}, nullptr, 0);
    // Inside the throttle window the task comes back already complete with null, so the result can
    // be read without pumping events.
    ASSERT_TRUE(again.isReady());
    EXPECT_EQ(again.result(), nullptr);
    EXPECT_EQ(provider->loads, 1);
    // Steps just past the 15 second window. The clock is moved by hand, so the test does not
    // really wait.
    f.clock.advance(16s);
    // The source is mended before the retry, so a non-null tile together with a second load shows
    // that the window has ended.
    provider->fallback = TileResponseData{tileBytes("ok")};
    EXPECT_NE(waitFor(store->obtain({4, 1, 1}, nullptr, 0)), nullptr);
    EXPECT_EQ(provider->loads, 2);
}

TEST(TileStore, MissingTileIsCachedEmptyAndCancellationIsNoFailure) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("missing"));
    provider->fallback = TileResponseNotFound{};
    auto store = f.store(provider);
    const PreparedTilePtr empty = waitFor(store->obtain({6, 2, 2}, nullptr, 0));
    // A missing tile gives a real tile without layers, whereas null stands for failure or
    // cancellation. Callers can thus tell "nothing here" from "no answer".
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->sourceLayers.empty());
    // Even a tile without layers has a cost of 64 rather than zero.
    EXPECT_EQ(empty->cost, 64);
    EXPECT_EQ(store->peek({6, 2, 2}), empty);

    provider->fallback = TileResponseData{tileBytes("slow")};
    // Holds the worker inside the preparation, so the cancellation below arrives after the bytes
    // have been loaded.
    f.holdPreparation = true;
    auto token = std::make_shared<CancellationToken>();
    auto pending = store->obtain({6, 3, 3}, token, 0);
    ASSERT_TRUE(pumpUntil([&] { return f.preparations.load() == 1; }));
    token->cancel();
    // Released only after the cancel. The other way round, the preparation might finish first and
    // the request would return a tile.
    f.holdPreparation = false;
    EXPECT_EQ(waitFor(pending), nullptr);
    // Not throttled: the next request loads again.
    EXPECT_NE(waitFor(store->obtain({6, 3, 3}, nullptr, 0)), nullptr);
}

TEST(TileStore, DataKeysForDisplayKeys) {
    Fixture f;
    auto store = f.store(std::make_shared<ScriptedProvider>(uniqueKey("zooms"), 0, 14));
    // Data comes from one zoom level above the display tile, with both coordinates halved:
    // 14/100/200 becomes 13/50/100. Display zoom 15 therefore still maps onto the source's highest
    // zoom, 14.
    EXPECT_EQ(store->dataKeyFor({14, 100, 200}), TileKey(13, 50, 100));
    EXPECT_EQ(store->dataKeyFor({15, 100, 200}), TileKey(14, 50, 100));
    auto deep = f.store(std::make_shared<ScriptedProvider>(uniqueKey("deep"), 6, 14));
    // One level up would be zoom 5, below this source's minimum of 6, so the display key itself is
    // used.
    EXPECT_EQ(deep->dataKeyFor({6, 10, 20}), TileKey(6, 10, 20));
    // Display zoom 5 is below the minimum as well, so there is no data key at all.
    EXPECT_EQ(deep->dataKeyFor({5, 10, 20}), std::nullopt);

    auto raster = [&](int tileSize) {
        return RasterTileStore::create(
            noDisk(), {std::make_shared<ScriptedProvider>(uniqueKey("raster")), tileSize, {}}, f.clock);
    };
    // A 512 raster source steps up one level like the vector store, so 9/8/6 becomes 8/4/3. A 256
    // source keeps the display zoom.
    EXPECT_EQ(raster(512)->dataKeyFor({9, 8, 6}), TileKey(8, 4, 3));
    EXPECT_EQ(raster(256)->dataKeyFor({9, 8, 6}), TileKey(9, 8, 6));
    // Zoom 16 exceeds the maximum of 14, so the key goes up two levels and each coordinate is
    // divided by four: 8 becomes 2, and 6 becomes 1 after rounding down.
    EXPECT_EQ(raster(256)->dataKeyFor({16, 8, 6}), TileKey(14, 2, 1));
}

TEST(TileStore, PeekWithAncestors) {
    Fixture f;
    auto store = f.store(std::make_shared<ScriptedProvider>(uniqueKey("ancestors")));
    const TileKey key{12, 2000, 1000};
    // Empty tiles are put straight into the memory cache, so the look-up is tested without any
    // load.
    auto at8 = PreparedTile::empty(key.ancestorAt(8));
    store->memory()->put(key.ancestorAt(8), at8);
    // The cached ancestor is four levels up, from 12 to 8, and is found. The one at zoom 6, six
    // levels up, is beyond the reach of the search.
    EXPECT_EQ(store->peekWithAncestors(key), at8);
    // The nearer ancestor has to go first, or it would be found again and hide the limit tested
    // next.
    store->memory()->remove(key.ancestorAt(8));
    store->memory()->put(key.ancestorAt(6), PreparedTile::empty(key.ancestorAt(6)));
    EXPECT_EQ(store->peekWithAncestors(key), nullptr);

    auto limited = f.store(std::make_shared<ScriptedProvider>(uniqueKey("limited"), 10, 14));
    // Zoom 9 is just three levels up and so within reach, but it lies below this source's minimum
    // zoom.
    limited->memory()->put(key.ancestorAt(9), PreparedTile::empty(key.ancestorAt(9)));
    EXPECT_EQ(limited->peekWithAncestors(key), nullptr);  // stops at zoom 10
    auto at10 = PreparedTile::empty(key.ancestorAt(10));
    limited->memory()->put(key.ancestorAt(10), at10);
    EXPECT_EQ(limited->peekWithAncestors(key), at10);
}

TEST(TileStore, StoresWithEqualSignaturesShareTheirMemory) {
    Fixture f;
    const std::string providerKey = uniqueKey("signature");
    auto provider = std::make_shared<ScriptedProvider>(providerKey);
    PropertyKeys keys{{"roads", std::set<std::string>{"name", "class"}}, {"water", std::nullopt}};
    auto a = f.store(provider, noDisk(), keys);
    auto b = f.store(provider, noDisk(), keys);
    // Same provider key and same property keys, so both stores point to one cache object, not to
    // two with equal contents.
    EXPECT_EQ(a->memory(), b->memory());
    // The stores took their keys by value, so this changes the signature of the next store and
    // leaves a and b as they were.
    keys["roads"]->insert("ref");
    auto c = f.store(provider, noDisk(), keys);
    EXPECT_NE(a->memory(), c->memory());
    // Layers and property names come out sorted whatever order they were given in: water is listed
    // first yet ends last, and b, a becomes a,b. The id property of a layer is part of the
    // signature too, as "#id=ref".
    EXPECT_EQ(TileStore::memorySignature("p", {{"water", std::nullopt}, {"roads", std::set<std::string>{"b", "a"}}},
                                         {{"roads", "ref"}}),
              "p|roads:a,b#id=ref|water:*");
    EXPECT_EQ(a->memory()->maxCost(), kStoreMemoryCacheBytes);
}

TEST(TileStore, ReleasingUnusedCachesDropsOnlyThoseNoStoreUses) {
    // The exact counts below would be off if caches from other tests were still waiting to be
    // released.
    releaseUnusedTileCaches();  // what earlier tests left behind
    Fixture f;
    cartoweave::testing::ManualEngineClock clock;
    auto gone = f.store(std::make_shared<ScriptedProvider>(uniqueKey("released")));
    auto kept = f.store(std::make_shared<ScriptedProvider>(uniqueKey("kept")));
    auto raster =
        RasterTileStore::create(noDisk(), {std::make_shared<ScriptedProvider>(uniqueKey("raster")), 256, {}}, clock);
    const TileKey key{5, 3, 3};
    auto tile = PreparedTile::empty(key);
    gone->memory()->put(key, tile);
    kept->memory()->put(key, PreparedTile::empty(key));
    // A weak pointer watches the tile without keeping it alive. Once tile is reset below, the
    // cache is what holds it, so its expiry proves that the cache let go.
    std::weak_ptr<const PreparedTile> heldTile = tile;
    tile.reset();
    std::weak_ptr goneCache = gone->memory();
    // Taken while all three stores exist; the check after the release expects exactly two fewer.
    const int before = tileCacheCount();

    gone->dispose();
    // Disposing is not enough for this test: the store object has to go as well, so that its
    // reference to the cache is dropped.
    gone.reset();
    raster->dispose();
    raster.reset();
    EXPECT_FALSE(goneCache.expired());  // the process still holds it for a later store
    // Two caches go, the released vector store's and the raster store's. The third still has a
    // living store behind it.
    EXPECT_EQ(releaseUnusedTileCaches(), 2);
    EXPECT_TRUE(goneCache.expired());
    EXPECT_TRUE(heldTile.expired());
    EXPECT_EQ(tileCacheCount(), before - 2);
    EXPECT_NE(kept->peek(key), nullptr);  // a live store keeps its tiles
    // A second call finds nothing more to release, which shows that the first one was complete.
    EXPECT_EQ(releaseUnusedTileCaches(), 0);

    // A store made afterwards works from a fresh cache.
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("again"));
    provider->fallback = TileResponseData{tileBytes("again")};
    auto again = f.store(provider);
    auto loaded = waitFor(again->obtain(key, nullptr, 0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(again->peek(key), loaded);
}

TEST(TileStore, AfterDisposeALatePreparationIsDropped) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("dispose"));
    provider->fallback = TileResponseData{tileBytes("late")};
    auto store = f.store(provider);
    // Keeps the one preparation running, so both requests are still waiting on it when the store
    // is disposed.
    f.holdPreparation = true;
    auto a = store->obtain({7, 1, 1}, nullptr, 0);
    auto b = store->obtain({7, 1, 1}, nullptr, 0);
    ASSERT_TRUE(pumpUntil([&] { return f.preparations.load() == 1; }));
    store->dispose();
    f.holdPreparation = false;
    // Both waiting callers get an answer, null, instead of being left with a task that does not
    // end.
    EXPECT_EQ(waitFor(a), nullptr);
    EXPECT_EQ(waitFor(b), nullptr);
    // The late result is not put into memory either.
    EXPECT_EQ(store->peek({7, 1, 1}), nullptr);
    // A request made after dispose is answered with null and does not reach the provider, which is
    // why loads stays at 1.
    EXPECT_EQ(waitFor(store->obtain({7, 2, 2}, nullptr, 0)), nullptr);
    EXPECT_EQ(provider->loads, 1);
}

TEST(TileStore, StaleCopyIsServedAndRefreshedBehindTheDrawing) {
    Fixture f;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("stale"));
    auto disk = std::make_shared<MemoryByteCache>();
    auto store = f.store(provider, Task<std::shared_ptr<ByteCache>>::fromValue(disk));
    const TileKey key{8, 5, 5};
    std::vector<TileKey> changed;
    // Called when a refresh has replaced a tile, so the length of changed counts the finished
    // refreshes.
    store->onTileChanged = [&](const TileKey& k) { changed.push_back(k); };
    provider->fallback = TileResponseData{tileBytes("old")};
    ASSERT_NE(waitFor(store->obtain(key, nullptr, 0)), nullptr);
    ASSERT_EQ(disk->entries.size(), 1u);
    // The disk copy expires and the source has newer bytes.
    for (auto& [k, entry] : disk->entries) entry.second = true;
    // With the memory copy gone, the next request has to turn to the disk, where the entry can now
    // be read only as stale.
    store->memory()->remove(key);
    provider->fallback = TileResponseData{tileBytes("new")};

    const PreparedTilePtr stale = waitFor(store->obtain(key, nullptr, 0));
    ASSERT_NE(stale, nullptr);
    // The request returns the old name although the source already has the new one: the caller is
    // served first and the refresh follows.
    EXPECT_EQ(stale->sourceLayer("roads")->features[0].propertyMap().find("name")->asString(), "old");
    ASSERT_TRUE(pumpUntil([&] { return !changed.empty(); }));
    EXPECT_EQ(changed, std::vector<TileKey>{key});
    EXPECT_EQ(store->peek(key)->sourceLayer("roads")->features[0].propertyMap().find("name")->asString(), "new");

    // A display tile drawn from the result cache: refreshed only when the
    // memory copy is gone and the disk copy has expired.
    for (auto& [k, entry] : disk->entries) entry.second = true;
    // The disk entry was expired again because the refresh had written it back as fresh. At this
    // point the memory still holds the tile.
    provider->fallback = TileResponseData{tileBytes("newest")};
    store->revalidateIfStale(key);
    // Still 1: with a copy in memory, the call reports no change.
    EXPECT_EQ(changed.size(), 1u);
    // Both conditions now hold, nothing in memory and an expired disk entry, so the next call
    // starts a refresh.
    store->memory()->remove(key);
    store->revalidateIfStale(key);
    ASSERT_TRUE(pumpUntil([&] { return changed.size() == 2; }));
    EXPECT_EQ(store->peek(key)->sourceLayer("roads")->features[0].propertyMap().find("name")->asString(), "newest");
}

// Encodes a plain red image in memory. The tests tell such images apart by their width, so each
// one uses a different size.
Bytes pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

TEST(RasterTileStore, ImagesAreClonedAndClearedWithTheMemoryCaches) {
    cartoweave::testing::ManualEngineClock clock;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("raster-images"));
    // Used up in the order of the requests: a 4 pixel image, a gzipped 2 pixel image, then bytes
    // that are no image. Reordering the obtain calls below would pair keys with the wrong answers.
    provider->script = {TileResponseData{pngBytes(4, 4)}, TileResponseData{t::gzip(pngBytes(2, 2))},
                        TileResponseData{Bytes{1, 2, 3}}};
    auto store = RasterTileStore::create(noDisk(), {provider, 256, {}}, clock);
    auto a = store->obtain({3, 1, 1}, nullptr);
    // Shares the first load. A load of its own would take the gzipped image meant for the next
    // key.
    auto b = store->obtain({3, 1, 1}, nullptr);
    const auto first = waitFor(a), second = waitFor(b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->image.width(), 4);
    // Each caller has its own image handle, but the handles refer to the same pixels.
    EXPECT_TRUE(first->image.samePixels(second->image));
    EXPECT_EQ(provider->loads, 1);
    const auto gz = waitFor(store->obtain({3, 2, 1}, nullptr));
    ASSERT_TRUE(gz.has_value());
    // A width of 2 shows that the gzip layer was removed before the image was decoded.
    EXPECT_EQ(gz->image.width(), 2);
    EXPECT_FALSE(waitFor(store->obtain({3, 3, 1}, nullptr)).has_value());  // undecodable: throttled
    // Read without waiting: a throttled request returns a task that is already complete. The count
    // of 3 below confirms that the provider was not asked again.
    EXPECT_FALSE(store->obtain({3, 3, 1}, nullptr).result().has_value());
    EXPECT_EQ(provider->loads, 3);

    // Counts the handles on these pixels. Peeking adds one, held by peeked, and clearing drops the
    // cache's own, so the count goes from n to n + 1 and back to n.
    const long handles = first->image.handleCount();
    auto peeked = store->peek({3, 1, 1});
    ASSERT_TRUE(peeked.has_value());
    EXPECT_EQ(first->image.handleCount(), handles + 1);
    RasterTileStore::clearMemoryCaches();
    EXPECT_EQ(first->image.handleCount(), handles);  // the cache's handle went
    EXPECT_FALSE(store->peek({3, 1, 1}).has_value());
}

TEST(RasterTileStore, MissingTileThenFoundByARefresh) {
    cartoweave::testing::ManualEngineClock clock;
    auto provider = std::make_shared<ScriptedProvider>(uniqueKey("raster-absent"));
    auto disk = std::make_shared<MemoryByteCache>();
    auto store = RasterTileStore::create(Task<std::shared_ptr<ByteCache>>::fromValue(disk), {provider, 512, {}}, clock);
    std::vector<TileKey> changed;
    store->onTileChanged = [&](const TileKey& k) { changed.push_back(k); };
    const TileKey key{5, 4, 4};
    // One answer is enough: the second request below is met from the remembered absence and makes
    // no load.
    provider->script = {TileResponseNotFound{}};
    EXPECT_FALSE(waitFor(store->obtain(key, nullptr)).has_value());
    EXPECT_TRUE(store->knownAbsent(key));
    auto again = store->obtain(key, nullptr);
    ASSERT_TRUE(again.isReady());
    EXPECT_FALSE(again.result().has_value());
    EXPECT_EQ(provider->loads, 1);

    // The absent marker on disk has expired; the source now has the tile.
    for (auto& [k, entry] : disk->entries) entry.second = true;
    provider->script = {TileResponseData{pngBytes(8, 8)}};
    // A remembered absence can be refreshed like a stale tile; the change callback then reports
    // that the tile has appeared.
    store->revalidateIfStale(key);
    ASSERT_TRUE(pumpUntil([&] { return !changed.empty(); }));
    // The absence has to be forgotten once a tile is found, or obtain would go on answering with
    // nothing.
    EXPECT_FALSE(store->knownAbsent(key));
    const auto tile = waitFor(store->obtain(key, nullptr));
    ASSERT_TRUE(tile.has_value());
    EXPECT_EQ(tile->image.width(), 8);
}

// The layer bounds how many refreshes run at once by waiting on what the
// store adapters hand back: their task ends with the refresh itself, not
// when it was merely started.
TEST(StoreAdapters, RevalidationEndsWithTheRefresh) {
    Fixture f;
    // Both stores write to this one disk cache under the same tile key. The two entries counted
    // below show that they do not overwrite each other.
    auto disk = std::make_shared<MemoryByteCache>();
    const TileKey key{8, 5, 5};

    auto vectorProvider = std::make_shared<ScriptedProvider>(uniqueKey("adapter-vector"));
    vectorProvider->fallback = TileResponseData{tileBytes("old")};
    auto vectorStore = f.store(vectorProvider, Task<std::shared_ptr<ByteCache>>::fromValue(disk));
    ASSERT_NE(waitFor(vectorStore->obtain(key, nullptr, 0)), nullptr);
    // A copy left in memory would make the revalidation skip its refresh. The raster side clears
    // its caches for the same reason.
    vectorStore->memory()->remove(key);
    std::shared_ptr<VectorSource> vectorSource = vectorSourceOf(vectorStore);

    auto rasterProvider = std::make_shared<ScriptedProvider>(uniqueKey("adapter-raster"));
    rasterProvider->fallback = TileResponseData{pngBytes(4, 4)};
    auto rasterStore =
        RasterTileStore::create(Task<std::shared_ptr<ByteCache>>::fromValue(disk), {rasterProvider, 256, {}}, f.clock);
    ASSERT_TRUE(waitFor(rasterStore->obtain(key, nullptr)).has_value());
    RasterTileStore::clearMemoryCaches();
    std::shared_ptr<RasterSource> rasterSource = rasterSourceOf(rasterStore);

    ASSERT_EQ(disk->entries.size(), 2u);
    for (auto& [k, entry] : disk->entries) entry.second = true;
    struct Case {
        const char* what;
        std::shared_ptr<ScriptedProvider> provider;
        // Wraps the call, so that both adapters go through the same checks although their source
        // types differ.
        std::function<Task<void>()> revalidate;
    };
    const Case cases[] = {
        {"vector", vectorProvider, [&] { return vectorSource->revalidateIfStale(key); }},
        {"raster", rasterProvider, [&] { return rasterSource->revalidateIfStale(key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.provider->hold = true;
        const int loads = c.provider->loads;
        Task<void> refresh = c.revalidate();
        // The load has started by the time the call returns, so the next check sees a refresh that
        // is under way and unanswered.
        ASSERT_EQ(c.provider->loads, loads + 1);
        EXPECT_FALSE(refresh.isReady()) << "ended while the source had not answered";
        // Answers with the same bytes as before: the task has to end even if the refresh brings
        // nothing new.
        c.provider->held.front().setValue(c.provider->fallback);
        EXPECT_TRUE(pumpUntil([&] { return refresh.isReady(); }));
        EXPECT_FALSE(refresh.failed());
    }
}

}  // namespace
}  // namespace cartoweave
