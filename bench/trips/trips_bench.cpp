// A day board's work over a large list: which of 5,000 trips stand on the
// day's board, then the day order of those trips. A board refreshes every few
// seconds, so this has to stay well inside a frame budget (20 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "application/app/trips/board_visibility.h"
#include "application/core/json_value.h"

using namespace korvelan;

namespace {

// Trips of every status over three weeks around the day, most with stops and
// progress times, some with work orders and activity dates.
Json makeTrips(int count) {
    static const char* statuses[] = {"scheduled", "in_progress", "paused",      "open",
                                     "closed",    "cancelled",   "transferred", "in_depot"};
    Json trips = Json::array();
    for (int i = 0; i < count; ++i) {
        const int day = 1 + (i * 7) % 21;
        char scheduled[32];
        std::snprintf(scheduled, sizeof scheduled, "2024-03-%02dT%02d:%02d:00Z", day, (i * 5) % 24, (i * 13) % 60);
        Json trip = {{"id", "t-" + std::to_string(i)},
                     {"status", statuses[i % 8]},
                     {"scheduled_at", scheduled},
                     {"work_order", i % 3 == 0 ? Json(i % 17) : Json(nullptr)}};
        if (i % 4 == 3) trip["activity_dates"] = Json::array({std::string(scheduled).substr(0, 10)});
        if (i % 8 == 4) trip["closed_at"] = scheduled;
        Json stops = Json::array();
        for (int s = 0; s < 3; ++s) {
            stops.push_back({{"id", std::to_string(s)},
                             {"arrived_at", scheduled},
                             {"started_at", scheduled},
                             {"finished_at", s == 2 ? Json(nullptr) : Json(scheduled)}});
        }
        trip["stops"] = std::move(stops);
        trips.push_back(std::move(trip));
    }
    return trips;
}

void BoardMembershipAndDayOrder(benchmark::State& state) {
    const Json trips = makeTrips(static_cast<int>(state.range(0)));
    const QDate day(2024, 3, 11);
    std::size_t shown = 0;
    for (auto _ : state) {
        std::vector<const Json*> board;
        for (const Json& trip : trips) {
            if (belongsToDailyBoard(trip, day)) board.push_back(&trip);
        }
        sortProfileTrips(board);
        shown = board.size();
        benchmark::DoNotOptimize(board.data());
    }
    state.counters["on_board"] = static_cast<double>(shown);
}
BENCHMARK(BoardMembershipAndDayOrder)->Arg(5000)->Unit(benchmark::kMillisecond);

// The day order alone, of every one of the trips (a profile's whole list).
void DayOrderOfAll(benchmark::State& state) {
    const Json trips = makeTrips(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<const Json*> all;
        all.reserve(trips.size());
        for (const Json& trip : trips) all.push_back(&trip);
        sortProfileTrips(all);
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(DayOrderOfAll)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The days are Madrid's, as in the tests.
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
