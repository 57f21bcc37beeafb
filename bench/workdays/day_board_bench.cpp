// The driver's day board with 40 trips of 10 stops and 20 later trips: the
// compare of an idle poll, whose reply equals what is shown (budget 1 ms and
// no redraw), a full rebuild of every card, and a first load of the cards
// into the board's kept column (its first screen within 50 ms, no later turn
// over 16 ms). The cards are the real ones, with the cargo-cancellation
// button and the trailer-deposit card each carries.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_detail_slots.h"
#include "application/app/workdays/driver_journey_cards.h"
#include "application/components/kept_rows.h"
#include "application/i18n/ui_strings.h"
#include "bench/support/load_turns.h"
#include "platform/storage/secure_storage.h"

using namespace korvelan;
using namespace korvelan::dayboard;

namespace {

// The three inputs that boardEntries() takes. Stops are kept apart from the trips, under the
// trip's id, so an id given to a trip here must also be its key in stops.
struct Board {
    std::vector<Json> trips;
    std::vector<Json> upcoming;
    StopsByTrip stops;
};

// The id needs a two-character prefix followed by a number, because work_order is parsed from its
// third character on: "t-100" gives 100, and an id with no digits there makes std::stoi throw. The
// day is added to 10 inside a March date, so it has to stay between 0 and 21 to give a real day.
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

// Uses neither the clock nor random values, so two calls give equal boards. IdlePollCompare
// depends on that.
Board bigBoard() {
    Board board;
    const auto addStops = [&](const std::string& id) {
        Json stops = Json::array();
        for (int i = 0; i < 10; ++i) {
            // The stops mix the states a card can show: stops 0 and 1 are finished, stop 2 has an
            // arrival but no finish, and 3 to 9 are untouched. Stops 0, 3, 6 and 9 have a dock;
            // the rest hold an explicit null.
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
        // Trip 0 is in progress, 1 to 29 are scheduled and 30 to 39 are closed, all on 10 March.
        board.trips.push_back(tripOf(id, i == 0 ? "in_progress" : (i < 30 ? "scheduled" : "closed"), 0));
        addStops(id);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string id = "u-" + std::to_string(200 + i);
        // The later trips fall on 11 to 15 March, four on each day. Their "u-" prefix keeps their
        // ids apart from the "t-" ones in the shared stops map.
        board.upcoming.push_back(tripOf(id, "scheduled", 1 + i % 5));
        addStops(id);
    }
    return board;
}

// Compares two boards built separately, so the contents are equal but the objects are distinct, as
// with a new reply and the board on screen.
void IdlePollCompare(benchmark::State& state) {
    const Board shown = bigBoard();
    const Board reply = bigBoard();
    int redraws = 0;
    for (auto _ : state) {
        // The && stops at the first difference, so the full cost is measured while all three parts
        // are equal. A redraws counter above 0 means that some timings cover a compare that was
        // cut short.
        const bool same = sameTrips(reply.trips, shown.trips) && sameTrips(reply.upcoming, shown.upcoming) &&
                          sameStops(reply.stops, shown.stops);
        if (!same) ++redraws;
        benchmark::DoNotOptimize(same);
    }
    state.counters["redraws"] = redraws;
}
BENCHMARK(IdlePollCompare)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What the board gives its cards: a client (the cargo-cancellation button)
// and the trailer-deposit card.
struct RealActions {
    // Declared before actions, so it is destroyed after the callbacks that refer to it.
    KorvelanApi api{std::make_shared<MemorySecureStorage>()};
    CardActions actions;

    // The actions hold the address of this object's own api and capture this, so the object must
    // stay where it was built and outlive the cards made from it.
    RealActions() {
        actions.api = &api;
        actions.reload = []() -> QCoro::Task<> { co_return; };
        actions.depositCard = [this](const Json& trip, std::function<QCoro::Task<>()> onChanged) {
            return trailerDepositCard(api, nullptr, trip, std::move(onChanged), true);
        };
    }
};

void FullCardRebuild(benchmark::State& state) {
    const Board board = bigBoard();
    const RealActions real;
    // A fixed time in place of the clock gives each run the same cards to build.
    const WallTime now(std::chrono::seconds(1'772'500'000));
    for (auto _ : state) {
        std::vector<QWidget*> cards;
        for (const BoardEntry& entry : boardEntries(board.trips, board.upcoming, board.stops)) {
            // An entry may come without a trip, which is dereferenced just below; such entries get
            // no card here.
            if (!entry.trip) continue;
            CardInputs inputs{*entry.trip, stopsOf(board.stops, *entry.trip), entry.number};
            inputs.completed = entry.completed;
            cards.push_back(boardCard(std::move(inputs), board.stops, real.actions, now));
        }
        // The cards are deleted by hand, and outside the timing, so the figure covers building
        // alone.
        state.PauseTiming();
        for (QWidget* card : cards) delete card;
        // The board's event loop runs between redraws: nothing piles up.
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(FullCardRebuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A first load of every card into a kept column in a scroll area of the
// board's size, made at once or as the rows come near the view.
void firstLoad(benchmark::State& state, KeptRows::Making making) {
    const Board board = bigBoard();
    const RealActions real;
    const WallTime now(std::chrono::seconds(1'772'500'000));
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    auto* blocks = new QVBoxLayout;
    blocks->setSpacing(12);
    column->addLayout(blocks);
    column->addStretch(1);
    scroll.setWidget(list);
    scroll.resize(480, 900);
    // Showing the scroll area and running its events settles the sizes before any timing, so that
    // making rows near the view has a real view to go by.
    scroll.show();
    QCoreApplication::processEvents();
    bench::LoadTurns turns;
    for (auto _ : state) {
        auto cards = std::make_unique<KeptRows>(blocks, making);
        QCoreApplication::processEvents();
        // The iteration counts the time that run() returns, so the clearing further down is left
        // out. This works together with UseManualTime() at the registrations.
        state.SetIterationTime(turns.run([&] {
            for (const BoardEntry& entry : boardEntries(board.trips, board.upcoming, board.stops)) {
                if (!entry.trip) continue;
                CardInputs inputs{*entry.trip, stopsOf(board.stops, *entry.trip), entry.number};
                inputs.completed = entry.completed;
                // The inputs are captured by value because a card may be made after this loop step
                // has ended. The board and the actions are captured by reference, as both outlive
                // the cards.
                cards->place(entry.key, inputs, [inputs, &board, &real, now] {
                    return boardCard(inputs, board.stops, real.actions, now);
                });
            }
            cards->finish();
        }));
        cards->clear();
        cards.reset();
        // processEvents() without a running event loop leaves deferred deletions waiting, so they
        // are asked for by type here. Otherwise widgets of earlier iterations could pile up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    turns.report(state);
}

void FirstLoadMadeAtOnce(benchmark::State& state) { firstLoad(state, KeptRows::Making::AtOnce); }
BENCHMARK(FirstLoadMadeAtOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void FirstLoadMadeInView(benchmark::State& state) { firstLoad(state, KeptRows::Making::InView); }
BENCHMARK(FirstLoadMadeInView)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

// Written out in place of BENCHMARK_MAIN() because the order matters: the time zone is set before
// any local time is worked out, and the platform is chosen before QApplication reads it. The
// application object must exist before a benchmark makes its first widget.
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
