// The polled list pages through their real widgets, at the sizes their users
// reach: the incident centre with 2,000 incidents, the vehicle directory with
// 1,000 trucks, a parking of the depots page with 500 rows and the daily
// board with 500 drivers of 5 trips. For each, a poll that brings the same
// reply (budget 1 ms), a poll where one row changed (16 ms) and one search
// keystroke (16 ms), and a first load of the whole list (its first screenful
// within 50 ms, no later turn over 16 ms). The incident centre and the daily
// board also time a reply of the same records in new bytes, which their pages
// compare record by record. A pass counts until the events it queued have
// run, as the user waits for them too.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "application/api/same_body_reads.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/people/incident_center_page.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/app/workdays/daily_billing_page.h"
#include "bench/support/large_lists.h"
#include "bench/support/load_turns.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

Json trucksReply() {
    Json list = Json::array();
    for (int i = 0; i < 1000; ++i) {
        Json truck{{"plate", std::to_string(1000 + i) + "-BC" + std::to_string(i % 10)},
                   {"truck_id", "t-" + std::to_string(i)},
                   {"vehicle_version", 1},
                   {"driver_name", "Conductor " + std::to_string(i) + " Gómez"},
                   {"active", i % 3 == 0},
                   {"operational", i % 17 != 0}};
        if (i % 2 == 0) truck["last_position"] = {{"recorded_at", "2026-03-02T08:00:00Z"}};
        list.push_back(std::move(truck));
    }
    return list;
}

Json depotReply() {
    Json list = Json::array();
    for (int i = 0; i < 500; ++i) {
        const bool loaded = i % 2 == 0;
        Json row{{"id", "d-" + std::to_string(i)},
                 {"storage_key", "p-1"},
                 {"parking_name", "Nave Norte"},
                 {"parking_address", "Calle Mayor 1, Zaragoza"},
                 {"trailer_plate", "R-" + std::to_string(1000 + i) + "-BBC"},
                 {"state", loaded ? "stored" : "available"},
                 {"kind", loaded ? "loaded" : "empty"},
                 {"created_at", "2026-03-02T08:00:00Z"},
                 {"reason", "Descanso del conductor"}};
        if (loaded) {
            row["trip_reference"] = "PED-" + std::to_string(i);
            row["trip_origin"] = "Zaragoza";
            row["trip_destination"] = "Valencia";
        }
        list.push_back(std::move(row));
    }
    return list;
}

// One page of the list, shown in a window of its own over a client of the
// fake service; its timers never fire, so only the benchmark feeds it.
struct Stage {
    ServiceFixture fixture;
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock{std::chrono::system_clock::now()};
    Lifecycle lifecycle;
    std::unique_ptr<QWidget> page;

    Stage() {
        fixture.saveSession(QStringLiteral("m-disp"));
        api = fixture.makeApi();
        runTask(api->restore());
    }
    ~Stage() {
        page.reset();
        drainEvents();
    }
    void show(QWidget* made) {
        page.reset(made);
        page->resize(480, 900);
        page->show();
        QTest::qWait(200);  // the page's own first load, which the benchmark then replaces
        drainEvents();
    }
};

using Feed = std::function<void(QWidget*, const Json&)>;
using Change = std::function<void(Json&, int)>;

void unchangedPoll(benchmark::State& state, Stage& stage, const Json& reply, const Feed& feed) {
    feed(stage.page.get(), reply);
    drainEvents();
    for (auto _ : state) {
        state.PauseTiming();
        // A new reply of the same content, as a poll brings it; reading and
        // freeing it are the client's work, not the page's.
        auto copy = std::make_unique<const Json>(reply);
        state.ResumeTiming();
        feed(stage.page.get(), *copy);
        drainEvents();
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}

using ReadFeed = std::function<void(QWidget*, std::shared_ptr<const Json>)>;

// An unchanged poll as the client reads it: a new body of the very bytes of
// the last read, found the same as the kept one, hands back the value shown.
// The comparison of the bytes is timed with the page.
void unchangedRead(benchmark::State& state, Stage& stage, const Json& reply, const ReadFeed& feed) {
    const QString path = QStringLiteral("/polled");
    const std::string text = reply.dump();
    const QByteArray body(text.data(), static_cast<qsizetype>(text.size()));
    SameBodyReads reads;
    auto shown = std::make_shared<const Json>(reply);
    reads.remember(path, body, shown);
    feed(stage.page.get(), shown);
    drainEvents();
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<QByteArray>(body.constData(), body.size());
        state.ResumeTiming();
        std::shared_ptr<const Json> read = reads.find(path, *fresh);
        if (!read) {
            state.SkipWithError("the same bytes were not found the same");
            break;
        }
        feed(stage.page.get(), std::move(read));
        drainEvents();
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}

// A page that takes a read as the client hands it over keeps the value
// itself: freeing the one before is the page's work.
ReadFeed readFeed(const Feed& feed) {
    return [feed](QWidget* page, std::shared_ptr<const Json> read) { feed(page, *read); };
}

void oneRowChanged(benchmark::State& state, Stage& stage, Json reply, const ReadFeed& feed, const Change& change) {
    feed(stage.page.get(), std::make_shared<const Json>(reply));
    drainEvents();
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change(reply, ++tick);
        auto copy = std::make_shared<const Json>(reply);
        state.ResumeTiming();
        feed(stage.page.get(), copy);
        drainEvents();
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}

void keystroke(benchmark::State& state, Stage& stage, const Json& reply, const Feed& feed,
               const std::function<void(QWidget*, const QString&)>& search, const QString& shorter,
               const QString& longer) {
    feed(stage.page.get(), reply);
    search(stage.page.get(), shorter);
    drainEvents();
    bool typed = false;
    for (auto _ : state) {
        typed = !typed;
        search(stage.page.get(), typed ? longer : shorter);
        drainEvents();
    }
}

// A first load: the page shows an empty list, then the full reply. Timed
// turn by turn: the first screen (the turn that takes the reply, with the
// events it queued) and the longest of the turns that make the rest.
void firstLoad(benchmark::State& state, Stage& stage, const Json& empty, const Json& reply, const ReadFeed& feed) {
    bench::LoadTurns turns;
    for (auto _ : state) {
        feed(stage.page.get(), std::make_shared<const Json>(empty));
        drainEvents();
        auto copy = std::make_shared<const Json>(reply);
        state.SetIterationTime(turns.run([&] { feed(stage.page.get(), copy); }));
    }
    turns.report(state);
}

// --- The incident centre ---

QWidget* incidentCenter(Stage& stage) {
    IncidentPageInputs inputs;
    inputs.api = stage.api.get();
    inputs.traffic = true;
    inputs.lifecycle = &stage.lifecycle;
    inputs.timers = &stage.clock;
    inputs.clock = &stage.clock;
    return new IncidentCenterPage(std::move(inputs), std::nullopt);
}

const Feed kIncidentFeed = [](QWidget* page, const Json& reply) {
    static_cast<IncidentCenterPage*>(page)->showIncidents(reply);
};

const ReadFeed kIncidentRead = [](QWidget* page, std::shared_ptr<const Json> read) {
    static_cast<IncidentCenterPage*>(page)->showRead(std::move(read));
};

void IncidentCenterUnchangedPoll(benchmark::State& state) {
    Stage stage;
    stage.show(incidentCenter(stage));
    unchangedRead(state, stage, Json(bench::incidentRecords(2000, true)), kIncidentRead);
}

// A reply of the same records in other bytes: every record is compared.
void IncidentCenterEqualReplyNewBytes(benchmark::State& state) {
    Stage stage;
    stage.show(incidentCenter(stage));
    unchangedPoll(state, stage, Json(bench::incidentRecords(2000, true)), kIncidentFeed);
}

void IncidentCenterOneRowChanged(benchmark::State& state) {
    Stage stage;
    stage.show(incidentCenter(stage));
    oneRowChanged(state, stage, Json(bench::incidentRecords(2000, true)), kIncidentRead, [](Json& reply, int tick) {
        reply[1]["details"] = "Retraso en la descarga " + std::to_string(tick);
    });
}

void IncidentCenterKeystroke(benchmark::State& state) {
    Stage stage;
    stage.show(incidentCenter(stage));
    keystroke(
        state, stage, Json(bench::incidentRecords(2000, true)), kIncidentFeed,
        [](QWidget* page, const QString& text) { static_cast<IncidentCenterPage*>(page)->setSearch(text); },
        QStringLiteral("ped-1"), QStringLiteral("ped-12"));
}

void IncidentCenterFirstLoad(benchmark::State& state) {
    Stage stage;
    stage.show(incidentCenter(stage));
    firstLoad(state, stage, Json::array(), Json(bench::incidentRecords(2000, true)), kIncidentRead);
}

// --- The vehicle directory ---

QWidget* vehicleDirectory(Stage& stage) {
    VehicleDirectoryInputs inputs;
    inputs.api = stage.api.get();
    inputs.lifecycle = &stage.lifecycle;
    inputs.timers = &stage.clock;
    return new VehicleDirectoryPage(std::move(inputs));
}

const Feed kTruckFeed = [](QWidget* page, const Json& reply) {
    static_cast<VehicleDirectoryPage*>(page)->showEntries(reply);
};

void VehicleDirectoryUnchangedPoll(benchmark::State& state) {
    Stage stage;
    stage.show(vehicleDirectory(stage));
    unchangedPoll(state, stage, trucksReply(), kTruckFeed);
}

void VehicleDirectoryOneRowChanged(benchmark::State& state) {
    Stage stage;
    stage.show(vehicleDirectory(stage));
    oneRowChanged(state, stage, trucksReply(), readFeed(kTruckFeed),
                  [](Json& reply, int tick) { reply[1]["driver_name"] = "Conductor " + std::to_string(tick); });
}

void VehicleDirectoryKeystroke(benchmark::State& state) {
    Stage stage;
    stage.show(vehicleDirectory(stage));
    keystroke(
        state, stage, trucksReply(), kTruckFeed,
        [](QWidget* page, const QString& text) { static_cast<VehicleDirectoryPage*>(page)->setSearch(text); },
        QStringLiteral("12"), QStringLiteral("123"));
}

void VehicleDirectoryFirstLoad(benchmark::State& state) {
    Stage stage;
    stage.show(vehicleDirectory(stage));
    firstLoad(state, stage, Json::array(), trucksReply(), readFeed(kTruckFeed));
}

// --- A parking of the depots page ---

QWidget* depots(Stage& stage) {
    DepositsPageOptions options;
    options.parkingKey = QStringLiteral("p-1");
    options.title = QStringLiteral("Nave Norte");
    return new DepositsPage(*stage.api, nullptr, std::move(options), {&stage.lifecycle, &stage.clock});
}

const Feed kDepotFeed = [](QWidget* page, const Json& reply) { static_cast<DepositsPage*>(page)->showReply(reply); };

void DepotsUnchangedPoll(benchmark::State& state) {
    Stage stage;
    stage.show(depots(stage));
    unchangedPoll(state, stage, depotReply(), kDepotFeed);
}

void DepotsOneRowChanged(benchmark::State& state) {
    Stage stage;
    stage.show(depots(stage));
    oneRowChanged(state, stage, depotReply(), readFeed(kDepotFeed),
                  [](Json& reply, int tick) { reply[1]["reason"] = "Descanso " + std::to_string(tick); });
}

void DepotsKeystroke(benchmark::State& state) {
    Stage stage;
    stage.show(depots(stage));
    keystroke(
        state, stage, depotReply(), kDepotFeed,
        [](QWidget* page, const QString& text) { static_cast<DepositsPage*>(page)->setSearch(text); },
        QStringLiteral("12"), QStringLiteral("123"));
}

void DepotsFirstLoad(benchmark::State& state) {
    Stage stage;
    stage.show(depots(stage));
    firstLoad(state, stage, Json::array(), depotReply(), readFeed(kDepotFeed));
}

// --- The daily board ---

QWidget* dailyBoard(Stage& stage) {
    DailyBillingEnvironment environment;
    environment.lifecycle = &stage.lifecycle;
    environment.timers = &stage.clock;
    environment.clock = &stage.clock;
    return new DailyBillingPage(
        *stage.api, [](Json) -> QCoro::Task<> { co_return; }, nullptr, std::move(environment));
}

const Feed kDailyFeed = [](QWidget* page, const Json& reply) {
    static_cast<DailyBillingPage*>(page)->showReply(reply);
};

const ReadFeed kDailyRead = [](QWidget* page, std::shared_ptr<const Json> read) {
    static_cast<DailyBillingPage*>(page)->showRead(std::move(read));
};

void DailyBoardUnchangedPoll(benchmark::State& state) {
    Stage stage;
    stage.show(dailyBoard(stage));
    unchangedRead(state, stage, bench::dailyBoardReply(false), kDailyRead);
}

void DailyBoardEqualReplyNewBytes(benchmark::State& state) {
    Stage stage;
    stage.show(dailyBoard(stage));
    unchangedPoll(state, stage, bench::dailyBoardReply(false), kDailyFeed);
}

void DailyBoardOneRowChanged(benchmark::State& state) {
    Stage stage;
    stage.show(dailyBoard(stage));
    oneRowChanged(state, stage, bench::dailyBoardReply(false), kDailyRead, [](Json& reply, int tick) {
        reply["drivers"][1]["full_name"] = "Conductor " + std::to_string(tick);
    });
}

void DailyBoardFirstLoad(benchmark::State& state) {
    Stage stage;
    stage.show(dailyBoard(stage));
    firstLoad(state, stage, Json{{"drivers", Json::array()}}, bench::dailyBoardReply(false), kDailyRead);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto add = [](const char* name, void (*run)(benchmark::State&)) {
        auto* bench = benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->MinTime(1.0);
        // A first load is timed by its own turns.
        if (std::string(name).find("/FirstLoad") != std::string::npos) bench->UseManualTime();
    };
    add("IncidentCenter/UnchangedPoll", IncidentCenterUnchangedPoll);
    add("IncidentCenter/EqualReplyNewBytes", IncidentCenterEqualReplyNewBytes);
    add("IncidentCenter/OneRowChanged", IncidentCenterOneRowChanged);
    add("IncidentCenter/Keystroke", IncidentCenterKeystroke);
    add("IncidentCenter/FirstLoad", IncidentCenterFirstLoad);
    add("VehicleDirectory/UnchangedPoll", VehicleDirectoryUnchangedPoll);
    add("VehicleDirectory/OneRowChanged", VehicleDirectoryOneRowChanged);
    add("VehicleDirectory/Keystroke", VehicleDirectoryKeystroke);
    add("VehicleDirectory/FirstLoad", VehicleDirectoryFirstLoad);
    add("Depots/UnchangedPoll", DepotsUnchangedPoll);
    add("Depots/OneRowChanged", DepotsOneRowChanged);
    add("Depots/Keystroke", DepotsKeystroke);
    add("Depots/FirstLoad", DepotsFirstLoad);
    add("DailyBoard/UnchangedPoll", DailyBoardUnchangedPoll);
    add("DailyBoard/EqualReplyNewBytes", DailyBoardEqualReplyNewBytes);
    add("DailyBoard/OneRowChanged", DailyBoardOneRowChanged);
    add("DailyBoard/FirstLoad", DailyBoardFirstLoad);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
