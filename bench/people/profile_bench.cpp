// A member profile with 60 trips (40 of the day with 8 stops each and 20
// upcoming): applying a finished reload to the page (budget 16 ms, one
// frame). The 5-second poll mostly brings the same day (nothing to redraw);
// a change touches one trip or its stops (one card made anew); the first
// load, or a day where every trip changed, makes every card anew (those
// near the view at once, the others when they come near). Against them
// the old way, every reload drawing everything anew; beside them, working
// out the lists alone. A first load and an all-changed reload through the
// shown page are also timed turn by turn (first screen within 50 ms, no
// later turn over 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "application/api/korvelan_api.h"
#include "application/app/people/member_profile_page.h"
#include "application/i18n/ui_strings.h"
#include "bench/support/load_turns.h"
#include "platform/storage/secure_storage.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

using namespace korvelan;

namespace {

struct Load {
    std::vector<Json> trips;
    profile_trips::StopsByTrip stops;
};

Load sixtyTrips() {
    Load load;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < 60; ++i) {
        const bool upcoming = i >= 40;
        const QDate day = upcoming ? today.addDays(1 + i % 5) : today;
        const std::string at = QDateTime(day, QTime(6 + i % 12, 0)).toUTC().toString(Qt::ISODate).toStdString();
        const std::string id = "t-" + std::to_string(100 + i);
        const char* status = upcoming ? "scheduled" : (i == 0 ? "in_progress" : (i < 30 ? "scheduled" : "closed"));
        load.trips.push_back({{"id", id},
                              {"status", status},
                              {"origin", "Zaragoza"},
                              {"destination", "Valencia"},
                              {"scheduled_at", at},
                              {"loading_at", at},
                              {"activity_kind", i % 10 == 5 ? "empty_trailer_movement" : "cargo_transport"},
                              {"work_order", upcoming ? Json(nullptr) : Json(i + 1)}});
        Json stops = Json::array();
        for (int s = 0; s < 8; ++s) {
            stops.push_back({{"id", id + "-s" + std::to_string(s)},
                             {"order", s + 1},
                             {"kind", s == 0 ? "load" : (s == 7 ? "unload" : "other")},
                             {"business_name", "Almacenes " + std::to_string(s)},
                             {"place", "Calle " + std::to_string(s) + ", Zaragoza"},
                             {"appointment_at", at},
                             {"dock", s % 3 == 0 ? Json(std::to_string(s)) : Json(nullptr)}});
        }
        load.stops[id] = std::move(stops);
    }
    return load;
}

// Every trip's first stop under another name: every card changes.
Load renamed(Load load) {
    for (auto& [id, stops] : load.stops) stops[0]["business_name"] = "Muelle norte " + id;
    return load;
}

// One trip of the day changed: t-103 starts, and a stop of t-104 got a dock.
Load oneChanged(Load load) {
    for (Json& trip : load.trips) {
        if (trip["id"] == "t-103") trip["status"] = "in_progress";
    }
    load.stops["t-104"][1]["dock"] = "7";
    return load;
}

struct ProfileUnderTest {
    KorvelanApi api{std::make_shared<MemorySecureStorage>()};
    ManualClock clock{std::chrono::system_clock::now()};
    Lifecycle lifecycle;
    std::unique_ptr<SelectedDriverProfilePage> page;

    ProfileUnderTest() {
        DriverProfileInputs inputs;
        inputs.api = &api;
        inputs.member = {{"id", "m-1"}, {"full_name", "Andrés Molina"}, {"plate", "1234 KLM"}, {"state", "active"}};
        inputs.openTrip = [](Json) -> QCoro::Task<> { co_return; };
        inputs.editTrip = inputs.openTrip;
        inputs.onChat = [] {};
        inputs.onCall = [] {};
        inputs.lifecycle = &lifecycle;
        inputs.timers = &clock;
        inputs.clock = &clock;
        page = std::make_unique<SelectedDriverProfilePage>(std::move(inputs));
        page->resize(1100, 900);
    }
};

// Applies `a` and `b` in turn; the first application is not measured.
void alternate(benchmark::State& state, const Load& a, const Load& b) {
    ProfileUnderTest profile;
    profile.page->applyLoad(a.trips, a.stops);
    bool second = true;
    for (auto _ : state) {
        const Load& load = second ? b : a;
        profile.page->applyLoad(load.trips, load.stops);
        second = !second;
        state.PauseTiming();
        // The page's event loop runs between loads: what was dropped goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["cards_made"] = profile.page->cardsMade();
}

// The baseline: every reload drawing the whole page and every card anew.
void ReloadDrawingEverything(benchmark::State& state) {
    const Load load = sixtyTrips();
    ProfileUnderTest profile;
    profile.page->applyLoad(load.trips, load.stops);
    for (auto _ : state) {
        profile.page->applyLoad(load.trips, load.stops);
        profile.page->redrawAll();
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["cards_made"] = profile.page->cardsMade();
}
BENCHMARK(ReloadDrawingEverything)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ReloadUnchanged(benchmark::State& state) {
    const Load load = sixtyTrips();
    alternate(state, load, load);
}
BENCHMARK(ReloadUnchanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ReloadOneTripChanged(benchmark::State& state) {
    const Load load = sixtyTrips();
    alternate(state, load, oneChanged(load));
}
BENCHMARK(ReloadOneTripChanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ReloadEveryTripChanged(benchmark::State& state) {
    const Load load = sixtyTrips();
    alternate(state, load, renamed(load));
}
BENCHMARK(ReloadEveryTripChanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A first load (from a day without trips) and a reload where every trip
// changed, through the page shown at its size and timed turn by turn: the
// first screen (budget 50 ms) and the longest later turn (16 ms).
void loadTurns(benchmark::State& state, bool fromEmpty) {
    const Load load = sixtyTrips();
    const Load other = renamed(load);
    ProfileUnderTest profile;
    profile.page->show();
    profile.page->applyLoad(load.trips, load.stops);
    QCoreApplication::processEvents();
    bench::LoadTurns turns;
    bool second = false;
    for (auto _ : state) {
        if (fromEmpty) {
            profile.page->applyLoad({}, {});
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const Load& next = fromEmpty || !second ? load : other;
        second = !second;
        std::vector<Json> trips = next.trips;
        profile_trips::StopsByTrip stops = next.stops;
        state.SetIterationTime(turns.run([&] { profile.page->applyLoad(std::move(trips), std::move(stops)); }));
    }
    turns.report(state);
}

void FirstLoadTurns(benchmark::State& state) { loadTurns(state, true); }
BENCHMARK(FirstLoadTurns)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void EveryTripChangedTurns(benchmark::State& state) { loadTurns(state, false); }
BENCHMARK(EveryTripChangedTurns)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void ListsAlone(benchmark::State& state) {
    const Load load = sixtyTrips();
    const QDate today = QDate::currentDate();
    for (auto _ : state) {
        const profile_trips::TripLists lists = profile_trips::tripLists(load.trips, load.stops, today);
        benchmark::DoNotOptimize(profile_trips::tripNumbers(lists.today, load.stops));
    }
}
BENCHMARK(ListsAlone)->Unit(benchmark::kMillisecond);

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
