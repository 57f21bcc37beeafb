// Speed of the tile data path: archive directories, tile ids, the memory
// cache against a plain map-plus-list, and the disk cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <list>
#include <random>
#include <unordered_map>

#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/core/lru_cache.h"
#include "cartoweave/src/provider/pmtiles_format.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/pmtiles_writer.h"

using namespace cartoweave;

// Encoding happens once before the loop, so the timing covers only the decode. The item count is
// entries, not directories, which makes the rates for 10,000 and 100,000 entries directly
// comparable.
static void BM_PmTilesDirectoryDecode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Bytes encoded = testing::encodeDirectory(testing::syntheticEntries(n));
    for (auto _ : state) {
        PmTilesDirectory d = PmTilesDirectory::decode(encoded);
        benchmark::DoNotOptimize(d.entries().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_PmTilesDirectoryDecode)->Arg(10'000)->Arg(100'000);

static void BM_PmTilesDirectoryFind(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const PmTilesDirectory d(testing::syntheticEntries(n));
    // One past the last entry's id, so the modulo below can still draw that id: a last id of 99
    // gives 0 to 99. The directory must not be empty, since back() needs an entry.
    const std::uint64_t maxId = d.entries().back().tileId + 1;
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> ids(4096);
    for (auto& id : ids) id = rng() % maxId;
    std::size_t i = 0;
    for (auto _ : state) {
        // The ids are drawn before the loop to keep the random generator out of the timing. Their
        // count is a power of two, so the mask wraps the index: 4095 is followed by 0.
        auto e = d.find(ids[i++ & 4095]);
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PmTilesDirectoryFind)->Arg(10'000)->Arg(100'000);

static void BM_ZxyToTileId(benchmark::State& state) {
    const auto z = state.range(0);
    std::mt19937_64 rng(11);
    std::vector<std::pair<std::int64_t, std::int64_t>> xy(4096);
    // Both coordinates stay below 2^z, the tile range of the zoom: at zoom 4 they run from 0 to
    // 15. The fixed seed repeats the same pairs in every run.
    for (auto& p : xy)
        p = {static_cast<std::int64_t>(rng() % (1ull << z)), static_cast<std::int64_t>(rng() % (1ull << z))};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = xy[i++ & 4095];
        benchmark::DoNotOptimize(zxyToTileId(z, p.first, p.second));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ZxyToTileId)->Arg(4)->Arg(14)->Arg(26);

namespace {
// Keys drawn so that about three quarters of the gets hit.
std::vector<int> workload() {
    // A fixed seed gives both cache benchmarks the same key sequence. With 1400 equally likely
    // keys and room for 1024, a full cache holds about 73 % of them.
    std::mt19937 rng(3);
    std::vector<int> keys(1 << 16);
    for (auto& k : keys) k = static_cast<int>(rng() % 1400);
    return keys;
}

// The plain baseline: a hash map into a list, no costs and no callbacks.
class MapListCache {
public:
    explicit MapListCache(std::size_t capacity) : _capacity(capacity) {}
    const int* get(int key) {
        auto it = _index.find(key);
        if (it == _index.end()) return nullptr;
        // Moves the node to the back, the most recently used end, without allocating; the iterator
        // kept in the index stays valid.
        _order.splice(_order.end(), _order, it->second);
        return &it->second->second;
    }
    // An existing entry is removed first, because emplace on the index would keep the old
    // iterator. With a capacity of 0 the new entry is evicted at once.
    void put(int key, int value) {
        if (auto it = _index.find(key); it != _index.end()) {
            _order.erase(it->second);
            _index.erase(it);
        }
        _order.emplace_back(key, value);
        _index.emplace(key, std::prev(_order.end()));
        while (_index.size() > _capacity) {
            // The index entry goes first, as its key is read from the front node that pop_front
            // destroys.
            _index.erase(_order.front().first);
            _order.pop_front();
        }
    }

private:
    std::size_t _capacity;
    std::list<std::pair<int, int>> _order;
    std::unordered_map<int, std::list<std::pair<int, int>>::iterator> _index;
};
}  // namespace

static void BM_LruCacheGetPut(benchmark::State& state) {
    const auto keys = workload();
    // Declared before the cache, so it outlives the cache whose callback refers to it.
    int evicted = 0;
    // The cost function yields 0 to 63, so 1024 values cost at most 64,512 together, well under 1
    // << 20.
    LruCache<int, int> cache(1024, {1 << 20, [](const int& v) -> std::int64_t { return v & 63; },
                                    [&](const int&, const int&) { ++evicted; }});
    std::size_t i = 0;
    for (auto _ : state) {
        const int k = keys[i++ & 0xFFFF];
        if (auto v = cache.get(k)) {
            benchmark::DoNotOptimize(*v);
        } else {
            cache.put(k, k);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    benchmark::DoNotOptimize(evicted);
}
BENCHMARK(BM_LruCacheGetPut);

static void BM_MapListBaselineGetPut(benchmark::State& state) {
    const auto keys = workload();
    MapListCache cache(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        const int k = keys[i++ & 0xFFFF];
        if (const int* v = cache.get(k)) {
            benchmark::DoNotOptimize(*v);
        } else {
            cache.put(k, k);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MapListBaselineGetPut);

namespace {
struct DiskFixture {
    DiskFixture() {
        // The random suffix keeps runs at the same time out of each other's folders.
        folder =
            std::filesystem::temp_directory_path() / ("cartoweave-bench-" + std::to_string(std::random_device()()));
        auto files = std::make_shared<LocalFileSystem>(std::make_shared<InlineExecutor>(), folder);
        cache = DiskCache::create(folder, std::chrono::seconds(1'209'600), 1ll << 40, files, clock);
        cache->initialize().result();
    }
    ~DiskFixture() {
        // With an error code, a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    cartoweave::testing::ManualEngineClock clock;
    std::filesystem::path folder;
    std::shared_ptr<DiskCache> cache;
};
}  // namespace

// Keys repeat after 500 puts, so from the 501st on each put writes a key already stored. Taking
// the result inside the loop includes it in the timing.
static void BM_DiskCachePut(benchmark::State& state) {
    DiskFixture f;
    const Bytes tile(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::size_t i = 0;
    for (auto _ : state)
        f.cache->put("pmtiles:https://tiles.example/a.pmtiles/14/" + std::to_string(i++ % 500), tile).result();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tile.size()));
}
BENCHMARK(BM_DiskCachePut)->Arg(16 * 1024);

static void BM_DiskCacheGet(benchmark::State& state) {
    DiskFixture f;
    const Bytes tile(static_cast<std::size_t>(state.range(0)), 0x5A);
    // Stores all 500 keys before timing starts, so the loop asks only for keys that were put.
    for (int i = 0; i < 500; ++i)
        f.cache->put("pmtiles:https://tiles.example/a.pmtiles/14/" + std::to_string(i), tile).result();
    std::size_t i = 0;
    for (auto _ : state) {
        auto bytes = f.cache->get("pmtiles:https://tiles.example/a.pmtiles/14/" + std::to_string(i++ % 500)).result();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tile.size()));
}
BENCHMARK(BM_DiskCacheGet)->Arg(16 * 1024);

BENCHMARK_MAIN();
