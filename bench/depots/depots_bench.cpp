// The depots page's work on a keystroke and the storage chooser's list: a
// directory search over 5,000 inventory rows (match, group, count), which
// must stay within 10 ms, and the chooser's filter and order over 2,000
// places, within 3 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "application/app/depots/deposit_directory.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Every value follows from the row number, so two runs give the same rows. With 5,000 rows,
// parkings 0 to 79 hold 42 rows and 80 to 119 hold 41. As 120 is a multiple of 5 and of 3, the
// rows of one parking share their state and load state.
std::vector<Json> inventory(int count) {
    const char* states[] = {"stored", "available", "en_route", "in_transit", "collected"};
    std::vector<Json> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int parking = i % 120;
        Json row{{"id", "inv-" + std::to_string(i)},
                 {"state", states[i % 5]},
                 {"load_state", i % 3 == 0 ? "empty" : "loaded"},
                 {"trailer_plate", "R-" + std::to_string(1000 + i) + "-AB"},
                 {"parking_name", "Parking número " + std::to_string(parking)},
                 {"parking_address", "Calle " + std::to_string(parking) + ", Madrid"},
                 {"trip_reference", "PED-" + std::to_string(i)}};
        // Here parking % 4 equals i % 4, so the rows of a parking either all carry its pin id or
        // all lack it: 30 of the 120 have one. Row 280 falls in parking 40 and gets "pin-40".
        if (parking % 4 == 0) row["parking_pin_id"] = "pin-" + std::to_string(parking);
        if (i % 7 == 0) row["assigned_driver_name"] = "Conductora " + std::to_string(i % 40);
        rows.push_back(std::move(row));
    }
    return rows;
}

void DirectoryKeystroke(benchmark::State& state) {
    const std::vector<Json> rows = inventory(static_cast<int>(state.range(0)));
    const QString queries[] = {QStringLiteral("12"), QStringLiteral("12-3"), QStringLiteral("parking número 4"),
                               QStringLiteral("conductora")};
    // Moves to the next query each round, so the time reported is an average over the four and not
    // the cost of the slowest.
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(depots::depositDirectory(rows, queries[at++ % 4]));
    }
}
BENCHMARK(DirectoryKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond);

void ChooserList(benchmark::State& state) {
    Json pins = Json::array();
    for (int i = 0; i < state.range(0); ++i) {
        pins.push_back(Json{{"id", i},
                            {"kind", "parking"},
                            {"title", "Parking Área " + std::to_string(i)},
                            {"address", "Avenida de Logroño " + std::to_string(i) + ", Madrid"},
                            {"visited", i % 3 == 0}});
    }
    // Converted once before the loop, so the rounds time the filter and order alone.
    const std::vector<StorageChoice> choices = storageParkingChoices(pins);
    // The typed texts differ in case from the places' titles and addresses, and "area 1" also
    // lacks the accent of "Área".
    const QString queries[] = {QString(), QStringLiteral("area 1"), QStringLiteral("logroño 19")};
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storageChoices(choices, queries[at++ % 3]));
    }
}
BENCHMARK(ChooserList)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Set before the benchmarks run, so both work under the same language.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
