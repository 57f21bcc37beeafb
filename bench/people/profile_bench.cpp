// A member profile with 60 trips (40 of the day with 8 stops each and 20
// upcoming): applying a finished reload to the page, the lists, numbers and
// every trip card built again (budget 16 ms, one frame), beside working out
// the lists alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <cstdlib>
#include <ctime>

#include "application/api/korvelan_api.h"
#include "application/app/people/member_profile_page.h"
#include "application/i18n/ui_strings.h"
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

void ReloadApplied(benchmark::State& state) {
    const Load load = sixtyTrips();
    KorvelanApi api{std::make_shared<MemorySecureStorage>()};
    ManualClock clock{std::chrono::system_clock::now()};
    Lifecycle lifecycle;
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
    SelectedDriverProfilePage page(std::move(inputs));
    page.resize(1100, 900);
    for (auto _ : state) {
        page.applyLoad(load.trips, load.stops);
        state.PauseTiming();
        // The page's event loop runs between loads: the old content goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(ReloadApplied)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
