// The dispatcher's fleet map end to end against the fake service's simulated
// fleet: the page drawn from the one fleet state, unchanged reads that
// rebuild nothing, the live feed's back-off, the selection following a truck,
// the search that stays on the device when it can, and the map's controls.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <map>
#include <string>

#include "application/app/fleet/fleet_display_controls.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/fleet_shift_log.h"
#include "application/app/fleet/pin_feed.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailers_page.h"
#include "application/components/placeholder_page.h"
#include "application/core/service_time.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/marker_layer.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_fleet.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Show and hide events a widget gets.
class ShowsAndHides : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) ++count;
        return QObject::eventFilter(watched, event);
    }
};

class FleetFlow : public ::testing::Test, public ShellFixture {
protected:
    FleetState& fleet() { return shell->state().fleet(); }
    FleetPage* page() { return qobject_cast<FleetPage*>(shell->sectionPage()); }
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 500ms) {
        for (auto done = 0ms; done < total; done += step) {
            clock.advance(step);
            drainEvents();
        }
    }
    // The dispatcher's shell with the demo fleet read and drawn; the device
    // clock agrees with the simulation's.
    void openDispatcher() {
        clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
        open(QStringLiteral("m-disp"));
        ASSERT_TRUE(settled());
        ASSERT_TRUE(spinUntil([&] {
            return fleet().fleetRows().size() == std::size_t(FleetSimulation::kDemoTrucks) &&
                   fleet().fleetCatalog().size() > 12 && !fleet().catalogLoading();
        }));
        // The map's places feed has asked for its box and had its answer.
        if (ViewportPins* pins = fleet().pinFeed(); pins && pins->debouncing()) advance(200ms, 200ms);
        ASSERT_TRUE(spinUntil([&] { return !placesLoading(); }));
        drainEvents();
    }
    bool placesLoading() { return fleet().pinFeed() && fleet().pinFeed()->loading(); }
    // Lets every read a tick started come back.
    void quiet() {
        ASSERT_TRUE(spinUntil([&] {
            return !fleet().fleetLoading() && !fleet().liveLoading() && !fleet().catalogLoading() &&
                   !fleet().shiftLoadingId() && !placesLoading();
        }));
        drainEvents();
    }
    Json row(int index) { return fleet().fleetRows()[std::size_t(index)]; }
    // Searches of the places by text; the map's own feed asks for the places
    // of its box at the same path.
    int placeSearches() const {
        int count = 0;
        for (const RecordedRequest& request : service.requestsTo("GET", QStringLiteral("/pins")))
            count += request.queryValue(QStringLiteral("search")).has_value() ? 1 : 0;
        return count;
    }
};

}  // namespace

TEST_F(FleetFlow, ThePageShowsTheFleetAndAnUnchangedFleetRebuildsNothing) {
    openDispatcher();
    ASSERT_NE(page(), nullptr);
    // Twelve live trucks; the three parked catalogue trucks with a position.
    EXPECT_EQ(page()->trucks()->samples().size(), 12);
    EXPECT_EQ(page()->parkedLayer()->markers().size(), 3);
    EXPECT_FALSE(page()->pendingNotice()->isVisible());
    EXPECT_FALSE(page()->errorCard()->isVisible());
    EXPECT_FALSE(page()->resultsCard()->isVisible());
    // A refresh leaves hidden cards alone: one shown and hidden again would
    // repaint the map under it and its shadow.
    ShowsAndHides cards;
    page()->errorCard()->installEventFilter(&cards);
    page()->resultsCard()->installEventFilter(&cards);
    emit fleet().changed();
    drainEvents();
    EXPECT_EQ(cards.count, 0);

    quiet();
    const qint64 rebuilds = shell->state().rebuilds();
    const int reads = requests("GET", QStringLiteral("/fleet/vehicles"));
    const int live = requests("GET", QStringLiteral("/fleet/live-positions"));
    // A tick while a read is on its way sends none: let each one end.
    for (int second = 0; second < 4; ++second) {
        advance(1s, 1s);
        quiet();
    }
    EXPECT_EQ(requests("GET", QStringLiteral("/fleet/vehicles")), reads + 2);
    EXPECT_EQ(requests("GET", QStringLiteral("/fleet/live-positions")), live + 4);
    const RecordedRequest* last = service.lastRequest("GET", QStringLiteral("/fleet/vehicles"));
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->header("If-None-Match").isEmpty()) << "the reload asks with its entity tag (a 304)";
    EXPECT_EQ(shell->state().rebuilds(), rebuilds) << "a 304 and equal live positions rebuild nothing";

    // A failed reload shows its card over the map; the next one, even a 304,
    // takes it away and the trucks stay.
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::error(500, QStringLiteral("Fallo")));
    advance(2s);
    quiet();
    ASSERT_TRUE(fleet().fleetError().has_value());
    EXPECT_TRUE(page()->errorCard()->isVisible());
    EXPECT_EQ(page()->trucks()->samples().size(), 12);
    advance(2s);
    quiet();
    EXPECT_FALSE(fleet().fleetError().has_value());
    EXPECT_FALSE(page()->errorCard()->isVisible());
}

TEST_F(FleetFlow, TheHeaderLiesOverTheTopOfTheMapAndGoesBackAboveOtherSections) {
    openDispatcher();
    auto* header = shell->findChild<QWidget*>(QStringLiteral("traffic-header"));
    ASSERT_NE(header, nullptr);
    const auto topIn = [this](const QWidget* widget) { return widget->mapTo(shell, QPoint(0, 0)).y(); };
    // The map reaches the window's top, under the header; the mode bar stands
    // below the header.
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(topIn(page()->map()), topIn(header));
    EXPECT_GE(topIn(page()->modeBar()), topIn(header) + header->height());

    // Another section's page stands below the header; back home it lies over the map again.
    shell->state().goSection(shell_section::kJourneys);
    drainEvents();
    ASSERT_EQ(page(), nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_GE(topIn(shell->sectionPage()), topIn(header) + header->height());
    shell->state().goSection(shell_section::kHome);
    drainEvents();
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(topIn(page()->map()), topIn(header));
}

TEST_F(FleetFlow, AFailedShiftReadOrShiftLogSaysSoInTheUiLanguage) {
    // The service's refusal without a message of its own: the client's
    // sentence, or the generic text, in the language of the screen.
    const struct {
        const char* name;
        FakeReply reply;
        QString shown;
    } cases[] = {
        {"no detail", FakeReply::json(Json::object(), 500), QStringLiteral("Operation not completed (500).")},
        {"an empty detail", FakeReply::error(500, QString()), QStringLiteral("Operation not completed. Try again.")},
    };
    for (const auto& c : cases) {
        openDispatcher();
        quiet();
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        const Json truck = row(0);
        const QString path =
            QStringLiteral("/fleet/shifts/") + QString::fromStdString(truck["shift_id"].get<std::string>());
        service.script("GET", path, c.reply);
        runTask(fleet().selectTruck(truck));
        quiet();
        EXPECT_TRUE(shell->snackBar()->isVisible()) << c.name;
        EXPECT_EQ(shell->snackBar()->text(), c.shown) << c.name;
        shell->snackBar()->clear();
        service.script("GET", path, c.reply);
        runTask(fleet().showFleetShiftLog());
        drainEvents();
        EXPECT_EQ(shell->snackBar()->text(), c.shown) << c.name << ", shift log";
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
}

TEST_F(FleetFlow, AFailedLiveReadPausesTheLiveFeed) {
    const struct {
        int status;
        std::chrono::seconds pause;
    } cases[] = {{404, 60s}, {500, 3s}};
    for (const auto& c : cases) {
        openDispatcher();
        quiet();
        service.script("GET", QStringLiteral("/fleet/live-positions"),
                       FakeReply::error(c.status, QStringLiteral("No")));
        const int before = requests("GET", QStringLiteral("/fleet/live-positions"));
        advance(1s, 1s);
        quiet();
        ASSERT_EQ(requests("GET", QStringLiteral("/fleet/live-positions")), before + 1) << c.status;
        advance(c.pause - 1s, 1s);
        quiet();
        EXPECT_EQ(requests("GET", QStringLiteral("/fleet/live-positions")), before + 1) << c.status;
        advance(1s, 1s);
        quiet();
        EXPECT_EQ(requests("GET", QStringLiteral("/fleet/live-positions")), before + 2) << c.status;
    }
}

TEST_F(FleetFlow, LivePositionsAreKeptByAWindowAroundTheCurrentTime) {
    // The window follows the device's clock, whatever the trucks' clocks say:
    // one truck an hour ahead merges alone into nothing, and a feed that lags
    // behind the window merges nothing at all.
    const struct {
        const char* name;
        std::chrono::seconds first;
        std::chrono::seconds others;
        bool firstMerged;
        bool othersMerged;
    } cases[] = {
        {"one truck's clock an hour ahead", 1h, 0s, false, true},
        {"the whole feed 20 s late", -20s, -20s, false, false},
        {"the whole feed 7 s late", -7s, -7s, true, true},
    };
    for (const auto& c : cases) {
        openDispatcher();
        quiet();
        // A minute after the polled rows' positions, so that every live row
        // is newer than its polled one and only the window decides.
        clock.setWallTime(clock.now() + 60s);
        // The tick comes one second from now and reads this reply.
        const WallTime tick = clock.now() + 1s;
        Json live = service.fleetSimulation().livePositions();
        ASSERT_GT(live.size(), 2u);
        std::map<std::string, double> moved;
        for (std::size_t i = 0; i < live.size(); ++i) {
            Json& road = live[i]["motion"]["road_position"];
            road["lat"] = road["lat"].get<double>() + 0.01;
            road["at"] = formatUtcTime(std::chrono::time_point_cast<std::chrono::microseconds>(
                                           tick + (i == 0 ? c.first : c.others)))
                             .toStdString();
            moved[live[i]["shift_id"].get<std::string>()] = road["lat"].get<double>();
        }
        service.script("GET", QStringLiteral("/fleet/live-positions"), FakeReply::json(live));
        advance(1s, 1s);
        quiet();
        const std::string firstShift = live[0]["shift_id"].get<std::string>();
        int othersMerged = 0;
        for (const Json& row : fleet().fleetRows()) {
            const std::string shift = row.value("shift_id", std::string());
            if (!moved.count(shift)) continue;
            const bool merged = row["motion"]["road_position"]["lat"] == moved[shift];
            if (shift == firstShift) EXPECT_EQ(merged, c.firstMerged) << c.name;
            else othersMerged += merged ? 1 : 0;
        }
        EXPECT_EQ(othersMerged, c.othersMerged ? int(live.size()) - 1 : 0) << c.name;
    }
}

TEST_F(FleetFlow, TheSelectionFollowsItsTruck) {
    openDispatcher();
    quiet();
    runTask(fleet().selectTruck(row(0)));
    quiet();
    ASSERT_TRUE(fleet().selectedTruck());
    EXPECT_EQ(fleet().blackStops().size(), 2u) << "the selected truck's shift was read";
    EXPECT_EQ(page()->blackStopLayer()->markers().size(), 2);
    // Each is the route maps' stop marker: a dot on the stop and a white
    // label below it, with nothing at its sides.
    for (const Marker& stop : page()->blackStopLayer()->markers()) {
        ASSERT_EQ(stop.size, QSizeF(170, 80));
        QImage drawn(170, 80, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        stop.content->paint(painter, QRectF(0, 0, 170, 80));
        painter.end();
        EXPECT_LT(qGray(drawn.pixel(85, 40)), 60) << "the dot";
        EXPECT_GT(qGray(drawn.pixel(85, 60)), 230) << "the white label";
        EXPECT_EQ(qAlpha(drawn.pixel(40, 40)), 0) << "no pill across the stop";
    }
    EXPECT_EQ(page()->trucks()->samples().size(), 12);

    // The same truck under a new shift: still selected, and its shift read at once.
    const std::string plate = row(0)["plate"].get<std::string>();
    Json rows = fleet().fleetRows();
    rows[0]["shift_id"] = "sh-new";
    rows[0]["plate"] = plate + "-";  // the same plate key written otherwise
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::json(rows));
    service.script("GET", QStringLiteral("/fleet/shifts/sh-new"),
                   FakeReply::json(Json{{"points", Json::array()}, {"black_stops", Json::array()}}));
    advance(2s);
    quiet();
    ASSERT_TRUE(fleet().selectedTruck());
    EXPECT_EQ((*fleet().selectedTruck())["shift_id"], "sh-new");
    EXPECT_EQ(requests("GET", QStringLiteral("/fleet/shifts/sh-new")), 1);

    // Gone from the rows but in the catalogue: the parked vehicle is selected.
    rows.erase(rows.begin());
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::json(rows));
    advance(2s);
    quiet();
    EXPECT_FALSE(fleet().selectedTruck());
    ASSERT_TRUE(fleet().selectedParkedVehicle());
    EXPECT_TRUE(samePlate(*fleet().selectedParkedVehicle(), Json{{"plate", plate}}));

    // Back on the road: the truck is selected again.
    advance(2s);
    quiet();
    ASSERT_TRUE(fleet().selectedTruck());
    EXPECT_FALSE(fleet().selectedParkedVehicle());

    // Neither in the rows nor in the catalogue: deselected, stops emptied.
    Json other = row(1);
    other["plate"] = "0000 ZZZ";
    other["shift_id"] = "sh-gone";
    runTask(fleet().selectTruck(other));
    quiet();
    rows = fleet().fleetRows();
    rows[2]["driver_name"] = "Otro Conductor";  // a reload that changes something
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::json(rows));
    const int before = requests("GET", QStringLiteral("/fleet/vehicles"));
    advance(2s);
    quiet();
    ASSERT_EQ(requests("GET", QStringLiteral("/fleet/vehicles")), before + 1);
    EXPECT_FALSE(fleet().selectedTruck());
    EXPECT_FALSE(fleet().selectedParkedVehicle());
    EXPECT_TRUE(fleet().blackStops().empty());
}

TEST_F(FleetFlow, AShiftReadWhileAnotherRunsIsDroppedAndCaughtUpAfter) {
    openDispatcher();
    quiet();
    const auto shiftPath = [&](int index) {
        return QStringLiteral("/fleet/shifts/") + QString::fromStdString(row(index)["shift_id"].get<std::string>());
    };
    service.script("GET", shiftPath(1), FakeReply::stall());
    runTask(fleet().selectTruck(row(1)));
    ASSERT_TRUE(service.waitForStalled(1));
    // Another truck chosen while the first read runs: its read is not sent.
    runTask(fleet().selectTruck(row(0)));
    drainEvents();
    EXPECT_EQ(fleet().shiftLoadingId(), QString::fromStdString(row(1)["shift_id"].get<std::string>()));
    EXPECT_EQ(requests("GET", shiftPath(0)), 0);
    // The first read's end starts the one of the truck now selected.
    service.releaseStalled();
    quiet();
    EXPECT_EQ(requests("GET", shiftPath(0)), 1);
    EXPECT_EQ(requests("GET", shiftPath(1)), 1);
    ASSERT_TRUE(fleet().selectedTruck());
    EXPECT_EQ((*fleet().selectedTruck())["shift_id"], row(0)["shift_id"]);
    EXPECT_EQ(fleet().blackStops().size(), 2u);
}

TEST_F(FleetFlow, TheCatalogueIsReadAtMostEveryFiveSecondsUnlessForced) {
    openDispatcher();
    quiet();
    const QString path = QStringLiteral("/fleet/catalog");
    const int first = requests("GET", path);
    runTask(fleet().updateFleetCatalog());
    quiet();
    EXPECT_EQ(requests("GET", path), first) << "read moments ago";
    runTask(fleet().updateFleetCatalog(true));
    quiet();
    EXPECT_EQ(requests("GET", path), first + 1) << "forced";
    // Three seconds on, a forced read fails: the spacing still counts from
    // the read before, so the fleet's tick reads it again five seconds after
    // that one, not five after the failure.
    advance(3s);
    quiet();
    EXPECT_EQ(requests("GET", path), first + 1) << "the ticks within five seconds read nothing";
    service.script("GET", path, FakeReply::error(500, QStringLiteral("No")));
    runTask(fleet().updateFleetCatalog(true));
    quiet();
    EXPECT_EQ(requests("GET", path), first + 2);
    // Each tick must find the fleet's own read done, or it skips.
    for (int step = 0; step < 8; ++step) {
        advance(500ms);
        quiet();
    }
    EXPECT_EQ(requests("GET", path), first + 3);
    EXPECT_FALSE(fleet().fleetCatalog().empty()) << "the failure kept the catalogue";
}

TEST_F(FleetFlow, ATapOnTheMapDeselectsATruckOrAParkedVehicle) {
    openDispatcher();
    quiet();
    const LatLng empty{40.0, -3.0};
    runTask(fleet().selectTruck(row(0)));
    quiet();
    ASSERT_TRUE(fleet().selectedTruck());
    emit page()->map()->tapped(empty, QPointF(5, 5));
    drainEvents();
    EXPECT_FALSE(fleet().selectedTruck());
    fleet().selectParkedVehicle(fleet().fleetCatalog()[0]);
    ASSERT_TRUE(fleet().selectedParkedVehicle());
    emit page()->map()->tapped(empty, QPointF(5, 5));
    drainEvents();
    EXPECT_FALSE(fleet().selectedParkedVehicle());
    EXPECT_TRUE(fleet().fleetFramed()) << "a tap keeps the camera where the user left it";
}

TEST_F(FleetFlow, TrucksWaitingForARoadPositionShowTheNotice) {
    openDispatcher();
    quiet();
    EXPECT_FALSE(page()->pendingNotice()->isVisible());
    // A shift the live feed does not know, so that nothing merges a road
    // position back over it.
    Json rows = fleet().fleetRows();
    rows[3]["shift_id"] = "sh-waiting";
    rows[3]["motion"].erase("road_position");
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::json(rows));
    advance(2s);
    quiet();
    EXPECT_TRUE(page()->pendingNotice()->isVisible());
    EXPECT_EQ(page()->pendingNotice()->text(), QStringLiteral("Posiciones pendientes de confirmar en carretera"));
    // Confirmed on the road again: the notice goes.
    advance(2s);
    quiet();
    EXPECT_FALSE(page()->pendingNotice()->isVisible());
}

TEST_F(FleetFlow, TheSearchStaysOnTheDeviceWhileSomethingMatches) {
    // The map shows no places of its own here, whatever box the camera
    // frames, so only the trucks can match on the device.
    service.scriptWhen(
        "GET",
        [](const RecordedRequest& r) {
            return r.path == QLatin1String("/pins") && !r.queryValue(QStringLiteral("search")).has_value();
        },
        FakeReply::json(Json::array()), FakeKorvelanService::kAlways);
    openDispatcher();
    quiet();
    QLineEdit* field = page()->searchField();
    const std::string plate = row(3)["plate"].get<std::string>();
    const Json last = row(3)["last_position"];

    // The start of a plate moves the camera to the truck; nothing is asked.
    field->setText(QString::fromStdString(plate.substr(0, plate.size() - 1)));
    advance(1s);
    const std::optional<MapCamera> camera = fleet().mapController().camera();
    ASSERT_TRUE(camera);
    EXPECT_NEAR(camera->center().latitude, last["lat"].get<double>(), 1e-6);
    EXPECT_DOUBLE_EQ(camera->zoom(), FleetState::kTruckZoom);
    EXPECT_TRUE(fleet().mapStart().claimed()) << "searching takes the camera over";

    // Two characters without a match ask nothing; three ask once, 600 ms
    // after the last keystroke.
    field->setText(QStringLiteral("qx"));
    advance(1s);
    EXPECT_EQ(placeSearches(), 0);
    field->setText(QStringLiteral("Muelle"));
    advance(500ms, 100ms);
    field->setText(QStringLiteral("Muelle "));
    advance(500ms, 100ms);
    EXPECT_EQ(placeSearches(), 0) << "typing on restarts the wait";
    advance(200ms, 100ms);
    ASSERT_TRUE(spinUntil([&] { return placeSearches() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !fleet().searchBusy(); }));
    ASSERT_EQ(fleet().searchResults().size(), 2u);
    EXPECT_EQ(fleet().searchResults()[0]["address"], "Muelle Mercamadrid · Avenida de Madrid 1, Madrid");
    EXPECT_TRUE(page()->resultsCard()->isVisible());
    EXPECT_EQ(page()->resultList()->count(), 2);

    // Picking a result marks it; clearing the field hides all of it at once.
    fleet().chooseSearchResult(fleet().searchResults()[0]);
    EXPECT_EQ(page()->searchLayer()->markers().size(), 1);
    field->clear();
    EXPECT_FALSE(page()->resultsCard()->isVisible());
    EXPECT_EQ(page()->searchLayer()->markers().size(), 0);

    // No place matches: the address search runs; nothing usable gives its message.
    field->setText(QStringLiteral("zzzz"));
    advance(700ms, 100ms);
    ASSERT_TRUE(seen("GET", QStringLiteral("/addresses/search"), 1));
    ASSERT_TRUE(spinUntil([&] { return !fleet().searchBusy() && fleet().searchMessage().has_value(); }));
    EXPECT_EQ(*fleet().searchMessage(), QStringLiteral("Sin resultados. Prueba calle, número y localidad."));
}

TEST_F(FleetFlow, ACompanyPlaceIsFoundOnTheMapOrThroughTheServiceAndNothingFoundIsSaid) {
    openDispatcher();
    quiet();
    fleet().setShowCompanies(true);
    fleet().mapController().move(LatLng{40.375, -3.655}, 14);
    advance(2s);
    quiet();
    // A demo place of the framed area: found on the device, the camera goes there.
    const auto listed = [&](const char* title) {
        for (const Json& pin : fleet().pins())
            if (pin.value("title", "") == title) return true;
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return listed("Muelle Mercamadrid"); }));
    QLineEdit* field = page()->searchField();
    field->setText(QStringLiteral("mercamadrid"));
    advance(1s);
    std::optional<MapCamera> camera = fleet().mapController().camera();
    ASSERT_TRUE(camera);
    EXPECT_NEAR(camera->center().latitude, 40.3690, 1e-6);
    EXPECT_NEAR(camera->center().longitude, -3.6460, 1e-6);
    EXPECT_DOUBLE_EQ(camera->zoom(), FleetState::kPlaceZoom);
    EXPECT_EQ(placeSearches(), 0);

    // One far from the framed area: the service finds it and it is listed.
    ASSERT_FALSE(listed("Papelera Chamartín"));
    field->setText(QStringLiteral("Papelera"));
    advance(700ms, 100ms);
    ASSERT_TRUE(spinUntil([&] { return placeSearches() == 1 && !fleet().searchBusy(); }));
    ASSERT_EQ(fleet().searchResults().size(), 1u);
    EXPECT_EQ(fleet().searchResults()[0]["address"], "Papelera Chamartín · Calle de Mauricio Legendre 16, Madrid");
    EXPECT_TRUE(page()->resultsCard()->isVisible());
    EXPECT_FALSE(fleet().searchMessage().has_value());

    // Nothing anywhere: the message says so under the field.
    field->setText(QStringLiteral("qqqq"));
    advance(700ms, 100ms);
    ASSERT_TRUE(spinUntil([&] { return !fleet().searchBusy() && fleet().searchMessage().has_value(); }));
    EXPECT_EQ(*fleet().searchMessage(), QStringLiteral("Sin resultados. Prueba calle, número y localidad."));
    EXPECT_TRUE(page()->resultsCard()->isVisible());
}

TEST_F(FleetFlow, TheDirectoryAndTheShiftLogLeadToTheTruck) {
    openDispatcher();
    quiet();
    const Json catalog = fleet().fleetCatalog();
    auto entry = [&](const std::string& plate) {
        for (const Json& e : catalog)
            if (e["plate"] == plate) return e;
        return Json();
    };
    auto choose = [&](Json chosen) {
        fleet().host().chooseVehicle = [chosen]() -> QCoro::Task<std::optional<Json>> { co_return chosen; };
        runTask(fleet().openVehicleDirectory());
        quiet();
    };
    // A truck on the road: its live row is selected. One in a depot: its
    // parked card. One that never sent a position: a message.
    choose(entry(row(1)["plate"].get<std::string>()));
    ASSERT_TRUE(fleet().selectedTruck());
    EXPECT_EQ((*fleet().selectedTruck())["shift_id"], row(1)["shift_id"]);
    choose(entry("5120 HJK"));
    EXPECT_FALSE(fleet().selectedTruck());
    ASSERT_TRUE(fleet().selectedParkedVehicle());
    const std::optional<MapCamera> camera = fleet().mapController().camera();
    ASSERT_TRUE(camera);
    EXPECT_NEAR(camera->center().latitude, 40.3478, 1e-6);
    choose(entry("7788 LMN"));
    EXPECT_TRUE(fleet().selectedParkedVehicle()) << "the selection is unchanged";
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("Sin posición GPS registrada"));

    // The shift log of a truck without verified stops.
    runTask(fleet().selectTruck(row(1)));
    quiet();
    runTask(fleet().showFleetShiftLog());
    drainEvents();
    auto* sheet = shell->findChild<FleetShiftLogSheet*>();
    ASSERT_NE(sheet, nullptr);
    QStringList texts;
    for (QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Puntos GPS registrados: 120"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Paradas en trayecto >5 min: 0")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No hay paradas en trayecto verificadas de más de 5 minutos.")));
    sheet->reject();
}

TEST_F(FleetFlow, TheDisplayControlsShowAndHideTheCompanyPlaces) {
    openDispatcher();
    FleetDisplayControls* controls = page()->displayControls();
    QToolButton* button = controls->companiesButton();
    EXPECT_EQ(button->objectName(), QStringLiteral("company-pins-visibility-toggle"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Mostrar empresas"));
    EXPECT_TRUE(button->isChecked()) << "hidden places show the button as selected";
    EXPECT_GE(button->minimumSize().width(), 40);
    button->click();
    EXPECT_TRUE(fleet().showCompanies());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Ocultar empresas"));
    EXPECT_FALSE(button->isChecked());
}

namespace {

// A fleet state over a map of its own, fed rows directly.
struct FramedMap {
    explicit FramedMap(DispatcherMapView start) {
        FleetHost host;
        host.shown = host.foreground = host.onTop = host.home = host.traffic = [] { return true; };
        host.refreshing = [] { return false; };
        state = std::make_unique<FleetState>(nullptr, std::move(host), start, noDeviceLocation(), clock, clock);
        MapOptions options;
        options.initialCenter = start.center;
        options.initialZoom = start.zoom;
        view = std::make_unique<MapView>(options, nullptr, clock, clock);
        view->setController(&state->mapController());
        view->resize(1000, 800);
        view->show();
        spinUntil([&] { return view->isLaidOut(); });
    }
    static Json truck(const char* shift, double lat, double lng) {
        return {{"shift_id", shift},
                {"plate", shift},
                {"motion", {{"road_position", {{"lat", lat}, {"lng", lng}, {"at", "2026-01-01T10:00:00Z"}}}}}};
    }
    MapCamera camera() const { return view->camera(); }

    ManualClock clock;
    std::unique_ptr<FleetState> state;
    std::unique_ptr<MapView> view;
};

}  // namespace

TEST(FleetCamera, TheFleetPlacesTheCameraOnceAndOnlyFromTheCityView) {
    const DispatcherMapView city = dispatcherMapView({}, {});
    FramedMap map(city);
    ASSERT_TRUE(map.view->isLaidOut());
    map.state->acceptFleetRows(Json::array({FramedMap::truck("a", 40.40, -3.70), FramedMap::truck("b", 40.45, -3.65)}));
    map.state->frameRoadFleet();
    EXPECT_TRUE(map.state->fleetFramed());
    const QPointF a = map.camera().project({40.40, -3.70});
    const QPointF b = map.camera().project({40.45, -3.65});
    EXPECT_TRUE(QRectF(35, 190, 1000 - 70, 800 - 335).adjusted(-1, -1, 1, 1).contains(a));
    EXPECT_TRUE(QRectF(35, 190, 1000 - 70, 800 - 335).adjusted(-1, -1, 1, 1).contains(b));
    EXPECT_LE(map.camera().zoom(), FleetState::kFrameZoom);
    const MapCamera framed = map.camera();
    map.state->acceptFleetRows(Json::array({FramedMap::truck("a", 40.30, -3.90)}));
    map.state->frameRoadFleet();
    EXPECT_EQ(map.camera(), framed) << "placed once in the life of the state";

    // A country view, or a user who took the map over, keeps the camera.
    for (const bool regional : {true, false}) {
        FramedMap other(regional ? dispatcherMapView(QStringLiteral("ES"), {}) : city);
        if (!regional) other.state->retainFleetCamera();
        const MapCamera before = other.camera();
        other.state->acceptFleetRows(Json::array({FramedMap::truck("a", 40.40, -3.70)}));
        other.state->frameRoadFleet();
        EXPECT_EQ(other.camera(), before) << regional;
    }
}

TEST_F(FleetFlow, TheMapAsksForThePlacesOfItsBoxAndDrawsThem) {
    openDispatcher();
    ASSERT_TRUE(spinUntil([&] { return fleet().mapReady(); }));
    ASSERT_TRUE(seen("GET", QStringLiteral("/pins"), 1)) << "the ready map asks for its places at once";
    // Once the camera has rested (the fleet framed), the last question is the
    // padded box around what the map shows.
    advance(400ms, 100ms);
    ASSERT_TRUE(spinUntil([&] { return !fleet().pinFeed()->loading() && !fleet().pins().empty(); }));
    const RecordedRequest* asked = service.lastRequest("GET", QStringLiteral("/pins"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(QString::fromLatin1(asked->rawQuery), fleet().pinFeed()->query());
    const LatLngBounds shown = page()->map()->camera().visibleBounds();
    const std::optional<PinBox> box = fleet().pinFeed()->lastBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(shown.south() >= box->minLat && shown.north() <= box->maxLat && shown.west() >= box->minLng &&
                shown.east() <= box->maxLng);
    EXPECT_TRUE(page()->placesLayer()->markers().isEmpty()) << "places are drawn only when asked for";

    page()->displayControls()->companiesButton()->click();
    // The facility's two areas are not drawn; every other place of the box is.
    int drawable = 0;
    for (const Json& pin : fleet().pins()) drawable += pin["facility_pin_id"].is_null() ? 1 : 0;
    const QList<Marker> markers = page()->placesLayer()->markers();
    ASSERT_EQ(markers.size(), drawable);
    ASSERT_GT(drawable, 20);
    const struct {
        const char* id;
        QSizeF size;
        QPointF alignment;
    } cases[] = {
        {"pin-3", {48, 56}, {0, -6.0 / 7.0}},  // a parking stands on its point
        {"pin-2", {54, 54}, {0, 0}},           // a place its drivers know
        {"pin-5", {44, 44}, {0, 0}},           // one they have not visited
        {"pin-6", {54, 54}, {0, 0}},           // no `visited` counts as known
    };
    for (const auto& c : cases) {
        const QString key = QStringLiteral("warehouse-pin:") + QLatin1String(c.id);
        const auto found = std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.key == key; });
        ASSERT_NE(found, markers.end()) << c.id;
        EXPECT_EQ(found->size, c.size) << c.id;
        EXPECT_EQ(found->alignment, c.alignment) << c.id;
    }

    // A move to another box asks again once the camera rests; places without
    // a usable position in the answer are skipped, never drawn at 0,0.
    service.script("GET", QStringLiteral("/pins"), FakeReply::json(Json::parse(R"([
        {"id": "a", "title": "Sin posición", "kind": "warehouse"},
        {"id": "b", "title": "Texto", "lat": "40.4", "lng": -3.7, "kind": "warehouse"},
        {"id": "c", "title": "Fuera", "lat": 91.0, "lng": -3.7, "kind": "warehouse"},
        {"id": "d", "title": "Bien", "lat": 41.65, "lng": -0.88, "kind": "parking"},
        7])")));
    const int before = requests("GET", QStringLiteral("/pins"));
    ASSERT_TRUE(fleet().mapController().move(LatLng{41.65, -0.88}, 13));
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/pins")), before) << "the feed waits for the camera to rest";
    advance(200ms, 100ms);
    ASSERT_TRUE(seen("GET", QStringLiteral("/pins"), before + 1));
    ASSERT_TRUE(spinUntil([&] { return page()->placesLayer()->markers().size() == 1; }));
    EXPECT_EQ(page()->placesLayer()->markers()[0].key, QStringLiteral("warehouse-pin:d"));
}

TEST_F(FleetFlow, PlacesAreAskedForAgainOnReloadOnGoingHomeAndOnResume) {
    openDispatcher();
    ASSERT_TRUE(spinUntil([&] { return fleet().mapReady(); }));
    const auto boxReads = [&] {
        return static_cast<int>(service.requestsTo("GET", QStringLiteral("/pins")).size()) - placeSearches();
    };
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"reload", [&] { launch(shell->state().refresh()); }},
        {"home",
         [&] {
             shell->state().goSection(shell_section::kChat);
             shell->state().goSection(shell_section::kHome);
         }},
        {"resume",
         [&] {
             lifecycle.setState(LifecycleState::Hidden);
             lifecycle.setState(LifecycleState::Resumed);
         }},
    };
    for (const auto& c : cases) {
        quiet();
        const int before = boxReads();
        c.act();
        // Well within the feed's own 30 s period.
        EXPECT_TRUE(spinUntil([&] { return boxReads() > before; })) << c.what;
    }
    // Covered by another page, the shell asks for nothing.
    quiet();
    pushPlaceholder(*navigator, QStringLiteral("Otra página"));
    const int before = boxReads();
    lifecycle.setState(LifecycleState::Hidden);
    lifecycle.setState(LifecycleState::Resumed);
    drainEvents();
    EXPECT_EQ(boxReads(), before);
}

TEST_F(FleetFlow, TheDockOpensTheRoadsideTrailersPage) {
    openDispatcher();
    // The fleet map shows the roadside trailers itself, above its other layers.
    const QList<MapLayer*> layers = page()->map()->layers();
    ASSERT_FALSE(layers.isEmpty());
    auto* trailers = qobject_cast<RoadsideTrailerLayer*>(layers.last());
    ASSERT_NE(trailers, nullptr);
    ASSERT_TRUE(spinUntil([&] { return trailers->markers().size() == 3; }));

    QToolButton* button = page()->roadsideButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Remolques en el mapa"));
    button->click();
    auto* roadside = qobject_cast<RoadsideTrailersPage*>(navigator->widgetOf(navigator->top()));
    ASSERT_NE(roadside, nullptr);
    ASSERT_TRUE(spinUntil([&] { return roadside->records().size() == 3; }));
    EXPECT_EQ(roadside->list()->count(), 3);
    // Escape leads back to the fleet map.
    EXPECT_TRUE(navigator->back());
    drainEvents();
    EXPECT_NE(page(), nullptr);
    EXPECT_TRUE(navigator->isOnTop(page()));
}

// The truck card's "Ver perfil" opens a demo driver's profile, and "Ver
// registro" finds the working day of a truck on the road and of one parked.
TEST_F(FleetFlow, TheTruckCardOpensTheDriverAndTheWorkingDay) {
    openDispatcher();
    quiet();
    runTask(fleet().selectTruck(row(0)));
    quiet();
    ASSERT_EQ((*fleet().selectedTruck())["member_id"], "m-drv1");
    fleet().openSelectedTruckDriver();
    ASSERT_TRUE(spinUntil([&] {
        QWidget* top = navigator->widgetOf(navigator->top());
        return top && top->objectName() == QLatin1String("member-profile-page");
    }));
    navigator->pop();
    quiet();

    const Json catalog = fleet().fleetCatalog();
    const auto parked =
        std::find_if(catalog.begin(), catalog.end(), [](const Json& e) { return e["plate"] == "5120 HJK"; });
    ASSERT_NE(parked, catalog.end());
    fleet().host().chooseVehicle = [chosen = *parked]() -> QCoro::Task<std::optional<Json>> { co_return chosen; };
    runTask(fleet().openVehicleDirectory());
    quiet();
    ASSERT_TRUE(fleet().selectedParkedVehicle());
    runTask(fleet().showFleetShiftLog());
    drainEvents();
    auto* sheet = shell->findChild<FleetShiftLogSheet*>();
    ASSERT_NE(sheet, nullptr) << "no working day for the parked truck";
    QStringList texts;
    for (QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Registro · Camión 5120 HJK"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Paradas en trayecto >5 min: 1")));
    sheet->reject();
}

// "Extras" and "Incidencias" show when they have the keyboard, as the other
// modes do, whatever colour the waiting offers give "Extras".
TEST_F(FleetFlow, TheModeBarShowsWhichButtonHasTheKeyboard) {
    openDispatcher();
    quiet();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* other = shell->findChild<QToolButton*>(QStringLiteral("fleet-mode-trucks"));
    ASSERT_NE(other, nullptr);
    for (const char* name : {"fleet-mode-extras", "fleet-mode-incidents"}) {
        auto* button = shell->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << name;
        other->setFocus(Qt::TabFocusReason);
        drainEvents();
        const QImage without = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_NE(button->grab().toImage(), without) << name << " shows no focus";
    }
}
