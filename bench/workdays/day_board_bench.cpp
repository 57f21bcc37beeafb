// The driver's day board with 40 trips of 10 stops and 20 later trips: the
// compare of an idle poll, whose reply equals what is shown (budget 1 ms and
// no redraw), and a full rebuild of every card (budget 16 ms, one frame).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <ctime>

#include "application/app/workdays/driver_journey_cards.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::dayboard;

namespace {

struct Board {
    std::vector<Json> trips;
    std::vector<Json> upcoming;
    StopsByTrip stops;
};

Json tripOf(const std::string& id, const char* status, int day) {
    return Json{{"id", id},
                {"status", status},
                {"origin", "Zaragoza"},
                {"destination", "Valencia"},
                {"scheduled_at", "2026-03-" + std::to_string(10 + day) + "T08:00:00Z"},
                {"trailer_plate", "R-1001-BBC"},
                {"activity_kind", "cargo_transport"},
                {"work_order", std::stoi(id.substr(2))}};
}

Board bigBoard() {
    Board board;
    const auto addStops = [&](const std::string& id) {
        Json stops = Json::array();
        for (int i = 0; i < 10; ++i) {
            stops.push_back({{"id", id + "-s" + std::to_string(i)},
                             {"kind", i == 0 ? "load" : (i == 9 ? "unload" : "other")},
                             {"business_name", "Almacenes " + std::to_string(i)},
                             {"place", "Calle " + std::to_string(i) + ", Zaragoza"},
                             {"appointment_at", "2026-03-02T08:00:00Z"},
                             {"dock", i % 3 == 0 ? Json(std::to_string(i)) : Json(nullptr)},
                             {"arrived_at", i < 3 ? Json("2026-03-02T08:00:00Z") : Json(nullptr)},
                             {"finished_at", i < 2 ? Json("2026-03-02T09:00:00Z") : Json(nullptr)}});
        }
        board.stops[id] = std::move(stops);
    };
    for (int i = 0; i < 40; ++i) {
        const std::string id = "t-" + std::to_string(100 + i);
        board.trips.push_back(tripOf(id, i == 0 ? "in_progress" : (i < 30 ? "scheduled" : "closed"), 0));
        addStops(id);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string id = "u-" + std::to_string(200 + i);
        board.upcoming.push_back(tripOf(id, "scheduled", 1 + i % 5));
        addStops(id);
    }
    return board;
}

void IdlePollCompare(benchmark::State& state) {
    const Board shown = bigBoard();
    const Board reply = bigBoard();
    int redraws = 0;
    for (auto _ : state) {
        const bool same = sameTrips(reply.trips, shown.trips) && sameTrips(reply.upcoming, shown.upcoming) &&
                          sameStops(reply.stops, shown.stops);
        if (!same) ++redraws;
        benchmark::DoNotOptimize(same);
    }
    state.counters["redraws"] = redraws;
}
BENCHMARK(IdlePollCompare)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void FullCardRebuild(benchmark::State& state) {
    const Board board = bigBoard();
    const CardActions actions;
    const WallTime now(std::chrono::seconds(1'772'500'000));
    for (auto _ : state) {
        std::vector<QWidget*> cards;
        for (const BoardEntry& entry : boardEntries(board.trips, board.upcoming, board.stops)) {
            if (!entry.trip) continue;
            CardInputs inputs{*entry.trip, stopsOf(board.stops, *entry.trip), entry.number};
            inputs.completed = entry.completed;
            cards.push_back(boardCard(std::move(inputs), board.stops, actions, now));
        }
        state.PauseTiming();
        for (QWidget* card : cards) delete card;
        // The board's event loop runs between redraws: nothing piles up.
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(FullCardRebuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
