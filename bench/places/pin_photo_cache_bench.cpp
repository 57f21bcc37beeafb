// The place photo cache taking a new place list of 2,000 places (the budget
// is 2 ms): all photos cached with the same versions, every version changed,
// and 2,000 listed over 2,000 cached places that are no longer listed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "application/app/places/pin_photo_cache.h"

using namespace korvelan;
using namespace korvelan::places;

namespace {

// Times the cache's accept() against three kinds of new list. placeList() makes lists that differ
// only in id range or photo version, and fill() brings a cache to the state where the photos of a
// list are stored. The unchanged case can reuse one cache for all passes, while the other two
// build and fill a new one with the timing paused, since accept() alters what they start from.
constexpr int kPlaces = 2000;

// Awaits nothing, so no network or disk time comes in. The bytes are not a real image; about 8 MB
// are stored for a full list.
QCoro::Task<QByteArray> benchPhotoBytes() { co_return QByteArray(4096, 'j'); }

Json placeList(int firstId, int version) {
    Json places = Json::array();
    for (int id = firstId; id < firstId + kPlaces; ++id) {
        places.push_back({{"id", "pin-" + std::to_string(id)},
                          {"title", "Almacén " + std::to_string(id)},
                          {"lat", 40.4},
                          {"lng", -3.7},
                          {"has_photo", true},
                          {"photo_version", version}});
    }
    return places;
}

// Every place of the list asked for and its photo stored.
void fill(MapPinPhotoCache& cache, const Json& places) {
    // The cache gets the list before any photo is asked for, so the requests are for places it has
    // been told about.
    cache.accept(places);
    for (const Json& place : places) cache.get(place["id"].get<std::string>(), [] { return benchPhotoBytes(); }, {});
    QElapsedTimer waited;
    waited.start();
    // Pumps events until nothing is running or queued. After 60 seconds it returns with the cache
    // only partly filled.
    while ((cache.running() > 0 || cache.waiting() > 0) && waited.elapsed() < 60'000) {
        QCoreApplication::processEvents();
    }
}

void acceptUnchanged(benchmark::State& state) {
    MapPinPhotoCache cache;
    const Json places = placeList(0, 1);
    fill(cache, places);
    for (auto _ : state) cache.accept(places);
    // Shows whether the fill was complete: 2000 entries if every photo was stored.
    state.counters["entries"] = double(cache.size());
}

void acceptAllChanged(benchmark::State& state) {
    const Json before = placeList(0, 1);
    // Same ids with version 2 instead of 1, so each cached photo is out of date.
    const Json after = placeList(0, 2);
    std::unique_ptr<MapPinPhotoCache> cache;
    for (auto _ : state) {
        state.PauseTiming();
        // Replacing the pointer also destroys the cache of the pass before, which therefore stays
        // out of the timing.
        cache = std::make_unique<MapPinPhotoCache>();
        fill(*cache, before);
        state.ResumeTiming();
        cache->accept(after);
        benchmark::DoNotOptimize(cache->size());
    }
}

void acceptOtherPlaces(benchmark::State& state) {
    const Json before = placeList(0, 1);
    // Ids 2000 to 3999, none of which is in `before`.
    const Json after = placeList(kPlaces, 1);
    std::unique_ptr<MapPinPhotoCache> cache;
    for (auto _ : state) {
        state.PauseTiming();
        cache = std::make_unique<MapPinPhotoCache>();
        fill(*cache, before);
        state.ResumeTiming();
        cache->accept(after);
        benchmark::DoNotOptimize(cache->size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("MapPinPhotoCache.accept/2000/Unchanged", acceptUnchanged)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MapPinPhotoCache.accept/2000/AllChanged", acceptAllChanged)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("MapPinPhotoCache.accept/2000/OtherPlaces", acceptOtherPlaces)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
