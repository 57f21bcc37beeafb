// The fleet map's place markers rebuilt for 300 places whose thumbnails the
// photo cache already holds (the budget is 8 ms, no image decoded again),
// against the same places drawn without photos in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include "application/app/fleet/pin_layer.h"
#include "application/app/places/pin_photo_cache.h"
#include "application/app/places/place_record.h"
#include "platform/mapview/marker_layer.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace korvelan::places;

namespace {

// Times the making of a full set of place markers and handing it to a marker layer. rebuild() is
// the common body: with photos it first fills a photo cache, without them it passes no image, and
// the rest of the loop is the same, so the difference between the two results is the cost of the
// photos. The picture store and the layer live across passes, so from the second pass on each
// rebuild meets what the one before left.
constexpr int kPlaces = 300;

QByteArray benchJpeg() {
    // A flat 256 × 192 picture encoded in memory, so that the cache has a real JPEG to decode.
    QImage image(256, 192, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

QCoro::Task<QByteArray> benchThumbnail() { co_return benchJpeg(); }

Json benchPlaces(bool photos) {
    Json places = Json::array();
    for (int i = 0; i < kPlaces; ++i) {
        // Places form a grid of 20 by 15 through the remainder and the whole-number division:
        // place 45 gets latitude 40.35 and longitude -3.78.
        places.push_back({{"id", "pin-" + std::to_string(i)},
                          {"title", "Almacén " + std::to_string(i)},
                          {"lat", 40.3 + (i % 20) * 0.01},
                          {"lng", -3.8 + (i / 20) * 0.01},
                          {"kind", i % 4 == 0 ? "parking" : "warehouse"},
                          {"visited", i % 3 != 0},
                          {"has_photo", photos},
                          {"photo_version", 1}});
    }
    return places;
}

// Every thumbnail read and decoded once, as after the first drawing.
void fillCache(MapPinPhotoCache& cache, const Json& places) {
    cache.accept(places);
    for (const Json& place : places) cache.get(pin::id(place), [] { return benchThumbnail(); }, {});
    QElapsedTimer waited;
    waited.start();
    while ((cache.running() > 0 || cache.waiting() > 0) && waited.elapsed() < 60'000) {
        QCoreApplication::processEvents();
    }
    // Comes after the wait, when the bytes are there to decode; otherwise the first timed pass
    // would pay for the decoding.
    for (const Json& place : places) cache.thumbnail(pin::id(place));
}

void rebuild(benchmark::State& state, bool photos) {
    const Json places = benchPlaces(photos);
    MapPinPhotoCache cache;
    if (photos) fillCache(cache, places);
    PlacePhotoContents contents;
    MarkerLayer layer;
    for (auto _ : state) {
        QList<Marker> markers;
        markers.reserve(kPlaces);
        for (const Json& place : places) {
            // Looked up under the same pin::id() key that fillCache() used. An empty value stands
            // for no photo.
            const std::optional<QImage> photo = photos ? cache.thumbnail(pin::id(place)) : std::nullopt;
            std::optional<Marker> marker = fleetPlaceMarker(place, std::nullopt, &contents, photo);
            // A place that yields no marker is left out, so the layer can receive fewer than 300.
            if (!marker) continue;
            // Captures the place by value, as the handler outlives this loop step; the copy is
            // part of the measured time.
            marker->onTap = [place] { benchmark::DoNotOptimize(place); };
            markers.append(std::move(*marker));
        }
        // Runs once all markers of this pass are made, so the store has seen each picture the pass
        // asked for.
        contents.prune();
        layer.setMarkers(std::move(markers));
    }
    state.counters["pictures"] = double(contents.size());
}

void withPhotos(benchmark::State& state) { rebuild(state, true); }
void withoutPhotos(benchmark::State& state) { rebuild(state, false); }

}  // namespace

BENCHMARK(withPhotos)->Name("FleetPlaceMarkers/300/CachedPhotos")->Unit(benchmark::kMillisecond);
BENCHMARK(withoutPhotos)->Name("FleetPlaceMarkers/300/NoPhotos")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
