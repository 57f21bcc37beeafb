// The demo company as one company: two members signed in at once against one
// service with the development demo, what one does asserted on the pages of
// the other. A planned trip in the dispatcher's assignments and the driver's
// calendar; a carrier's acceptance on traffic's autonomous-trips board; an
// absence requested by the driver and accepted by traffic; a deposited
// trailer assigned to the driver in his pickup list; a reported incident in
// the badge and the centre; chat badges and conversation lists, and a message
// and an incident on the dispatcher's shell badges and inbox; and a stop's
// progress in the dispatcher's board and schedule report, and on his fleet
// map's truck card and the driver's profile he opens from it. Each row is
// walked twice: on pages built for the other member's client, and between two
// signed-in shells reached through their buttons as their users reach them:
// the dispatcher's in this program, the driver's or the carrier's in a program
// of its own (this one run again for one OtherProgram test, pointed at this
// one's service).
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "application/app/chat/chat_inbox_page.h"
#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/trailer_pickup_page.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_report_page.h"
#include "application/app/people/member_profile_page.h"
#include "application/app/shell/notification_inbox.h"
#include "application/app/shell/offers_page.h"
#include "application/app/shell/shell_dock.h"
#include "application/app/shell/traffic_header.h"
#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/app/workdays/daily_billing_page.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/components/activity_badge.h"
#include "application/components/lazy_section_list.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/fake_service/fake_deposit_members.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/fake_service/fake_urgent.h"
#include "tests/support/wait.h"
#include "tests/support/widget_texts.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

std::string localZ(QDate day, int hour) {
    return QDateTime(day, QTime(hour, 0), Qt::LocalTime)
        .toUTC()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

// A weekday at least `days` from today.
QDate weekdayFrom(int days) {
    QDate day = QDate::currentDate().addDays(days);
    while (day.dayOfWeek() > 5) day = day.addDays(1);
    return day;
}

// The deposit of the trailer `plate` as traffic lists it; null without one.
Json depositOf(KorvelanApi& traffic, const char* plate) {
    for (const Json& row : runTask(traffic.getList(QStringLiteral("/deposits")))) {
        if (row.value("trailer_plate", "") == plate) return row;
    }
    return nullptr;
}

// Traffic assigns the trailer `plate`, stored in a depot, to `memberId`.
void assignDepositedTrailer(KorvelanApi& traffic, const char* plate, const char* memberId) {
    const Json deposit = depositOf(traffic, plate);
    ASSERT_TRUE(deposit.is_object());
    runTask(traffic.post(
        QStringLiteral("/deposits/") + QString::fromStdString(deposit.value("id", "")) + QStringLiteral("/assign"),
        {{"member_id", memberId}, {"expected_version", deposit.value("assignment_version", 0)}}));
}

// Whether Andrés has reached the unload of his trip under way (the demo
// has him there from a time of the morning on).
bool unloadReachedIn(FakeKorvelanService& service) {
    for (const Json& t : service.trips()) {
        if (t.value("id", "") != "t-101") continue;
        for (const Json& stop : t.value("stops", Json::array())) {
            if (stop.value("id", "") == "s-1012") return stop["arrived_at"].is_string();
        }
    }
    return false;
}

// Andrés ends his trip under way with its unload's remaining steps; GPS then
// places him no longer at the unload but at his parking, Parking Legazpi.
void leaveTheUnload(KorvelanApi& driver) {
    const Json unload = runTask(driver.getList(QStringLiteral("/trips/t-101/stops"))).back();
    for (const char* action : {"arrived", "start", "finish"}) {
        const char* recorded = std::string(action) == "arrived" ? "arrived_at"
                               : std::string(action) == "start" ? "started_at"
                                                                : "finished_at";
        if (unload[recorded].is_string()) continue;
        runTask(driver.post(QStringLiteral("/trips/t-101/stops/s-1012/progress"), {{"action", action}}));
    }
}

// Traffic's plan of a trip for Andrés on `day`.
Json plannedTrip(QDate day, const char* reference = "DEMO-7701") {
    return {{"reference", reference},
            {"assigned_member_id", "m-drv1"},
            {"trailer_plate", "R-1001-BBC"},
            {"stops", Json::array({{{"kind", "load"},
                                    {"place", "Plataforma Logística PLAZA, Zaragoza"},
                                    {"business_name", "Puerto Seco Zaragoza"},
                                    {"appointment_at", localZ(day, 9)}},
                                   {{"kind", "unload"},
                                    {"place", "Mercavalencia, València"},
                                    {"business_name", "Frutas Levante"},
                                    {"appointment_at", localZ(day, 14)}}})}};
}

// What a program of the other member is handed.
constexpr const char* kOtherService = "KORVELAN_OTHER_SERVICE";
constexpr const char* kOtherUser = "KORVELAN_OTHER_USER";
constexpr const char* kOtherMember = "KORVELAN_OTHER_MEMBER";
constexpr const char* kOtherCompany = "KORVELAN_OTHER_COMPANY";
constexpr const char* kOtherDay = "KORVELAN_OTHER_DAY";
constexpr const char* kOtherArgument = "KORVELAN_OTHER_ARGUMENT";

QCoro::Task<> nothing() { co_return; }

WallTime wallNow() { return WallTime(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch())); }

// A member's own shell: signed in on a device of its own, in a window of its
// own, against the service the client is pointed at.
struct OwnShell {
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
    AuthenticatedShell* shell = nullptr;
    ~OwnShell() {
        if (navigator) navigator->popToFirst();
        drainEvents();
        window.reset();
        drainEvents();
    }
};

std::unique_ptr<OwnShell> openShell(const QString& username, const Json& membership, const Json& company,
                                    ManualClock& clock, Lifecycle& lifecycle) {
    auto own = std::make_unique<OwnShell>();
    own->api = std::make_shared<KorvelanApi>(std::make_shared<MemorySecureStorage>());
    runTask(own->api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                            QString::fromLatin1(FakeKorvelanService::kDemoPassword), username));
    own->window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(own->window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pages = new QStackedWidget(own->window.get());
    layout->addWidget(pages);
    own->navigator = new Navigator(pages, own->window.get());
    ShellInputs inputs;
    inputs.api = own->api.get();
    inputs.membership = membership;
    inputs.company = company;
    ShellEnvironment environment;
    environment.clock = &clock;
    environment.timers = &clock;
    environment.lifecycle = &lifecycle;
    own->shell = new AuthenticatedShell(std::move(inputs), own->navigator,
                                        std::make_shared<KorvelanPhotoSource>(*own->api), environment);
    own->navigator->setRoot(own->shell);
    own->window->resize(QSize(1280, 720));
    own->window->show();
    EXPECT_TRUE(spinUntil([&] {
        return !own->shell->state().refreshing() && own->shell->firstFrameShown() &&
               !own->shell->members().assignmentCheckLoading();
    }));
    return own;
}

// --- Going about a shell as its user does ------------------------------------
// The page on top of `routes` once it is a `Page`.
template <typename Page>
Page* topAs(Navigator* routes) {
    Page* page = nullptr;
    spinUntil([&] {
        page = qobject_cast<Page*>(routes->widgetOf(routes->top()));
        return page != nullptr;
    });
    return page;
}
// The shell's section page once it is a `Page`.
template <typename Page>
Page* sectionAs(AuthenticatedShell* on) {
    Page* page = nullptr;
    spinUntil([&] {
        page = qobject_cast<Page*>(on->sectionPage());
        return page != nullptr;
    });
    return page;
}
// Clicks the shown, enabled button `name` under `root`.
bool press(QWidget* root, const QString& name) {
    QAbstractButton* button = nullptr;
    spinUntil([&] {
        button = root->findChild<QAbstractButton*>(name);
        return button && button->isVisibleTo(root) && button->isEnabled();
    });
    EXPECT_NE(button, nullptr) << name.toStdString();
    if (!button) return false;
    button->click();
    return true;
}
// The dialog `name` once shown over `root`'s window.
QDialog* shownDialog(QWidget* root, const QString& name) {
    QDialog* found = nullptr;
    spinUntil([&] {
        found = root->window()->findChild<QDialog*>(name);
        return found && found->isVisible();
    });
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}
bool calendarIdle(WorkCalendarPage* page) { return page->loaded() && !page->loading() && !page->busy(); }
// The driver's own work calendar: his profile from the day board's
// header, then "Jornada laboral".
WorkCalendarPage* ownCalendar(OwnShell& driver) {
    auto* board = sectionAs<DriverJourneysPage>(driver.shell);
    if (!board) return nullptr;
    board->headerButton(QStringLiteral("profile"))->click();
    auto* profile = sectionAs<SelectedDriverProfilePage>(driver.shell);
    if (!profile || !press(profile, QStringLiteral("profile-work-calendar"))) return nullptr;
    auto* calendar = topAs<WorkCalendarPage>(driver.navigator);
    if (calendar) {
        EXPECT_TRUE(spinUntil([&] { return calendarIdle(calendar); }));
    }
    return calendar;
}
// Steps a calendar's months forward to `day` and taps it.
void showDay(WorkCalendarPage* page, QDate day) {
    const QString cell = QStringLiteral("work-calendar-cell-") + work_calendar::dayKey(day);
    for (int step = 0; step < 12 && !page->findChild<QAbstractButton*>(cell); ++step) {
        ASSERT_TRUE(press(page, QStringLiteral("work-calendar-next")));
        ASSERT_TRUE(spinUntil([&] { return calendarIdle(page); }));
    }
    ASSERT_TRUE(press(page, cell));
    ASSERT_TRUE(spinUntil([&] { return calendarIdle(page) && page->selected() == day; }));
    drainEvents();
}
// What the calendar's cell of `day` tells a screen reader.
QString spokenDay(WorkCalendarPage* page, QDate day) {
    auto* cell = page->findChild<QAbstractButton*>(QStringLiteral("work-calendar-cell-") + work_calendar::dayKey(day));
    return cell ? cell->accessibleName() : QString();
}

class OneCompany : public ::testing::Test, public ServiceFixture {
protected:
    OneCompany() {
        // What the development service adds to the demo.
        service.addStaffDemo();
        addDepotMembers(service);
        addDayBoardDemo(service);
        giveEmptyMovementToFreeDriver(service);
        addIncidentDemo(service);
        addVehicleDemo(service);
        addUrgentDemo(service);
        clock.setWallTime(wallNow());
    }
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        service.releaseStalled();
        QTest::qWait(200);
        drainEvents();
    }

    WorkCalendarPage* calendar(KorvelanApi& api, WorkCalendarOptions options) {
        WorkCalendarEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        environment.clock = &clock;
        auto* page = new WorkCalendarPage(api, std::move(options), &navigator, environment);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return page->loaded() && !page->loading() && !page->busy(); }));
        return page;
    }
    QDialog* dialog(QWidget* page, const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            found = page->findChild<QDialog*>(name);
            return found && found->isVisible();
        });
        return found;
    }
    void click(QWidget* root, const QString& name) {
        auto* button = root->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    DailyBillingPage* board(KorvelanApi& api) {
        DailyBillingEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        environment.clock = &clock;
        auto* page = new DailyBillingPage(
            api, [](Json) { return nothing(); }, &navigator, environment);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->loading() && !page->inFlight(); }));
        return page;
    }
    const Json* boardRow(DailyBillingPage* page, const char* id) {
        for (const Json& row : page->drivers()) {
            if (row.value("id", "") == id) return &row;
        }
        return nullptr;
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

// The same company with the dispatcher in his own shell, as he works.
class OneCompanyShell : public ::testing::Test, public ShellFixture {
protected:
    OneCompanyShell() : ShellFixture(true) {
        service.addStaffDemo();
        addDepotMembers(service);
        addDayBoardDemo(service);
        giveEmptyMovementToFreeDriver(service);
        addIncidentDemo(service);
        addVehicleDemo(service);
        addUrgentDemo(service);
    }

    OwnShell& openOwn(const QString& memberId) {
        own = openShell(usernameOf(memberId), service.member(memberId), service.company(), clock, lifecycle);
        return *own;
    }
    // Runs `test` of OtherProgram as a program of its own, signed in as
    // `memberId` against this fixture's service, and expects it passed; its
    // output. This program's event loop serves its requests meanwhile.
    QString runOther(const QString& memberId, const QString& test, QDate day = {}, const QString& argument = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its runner's settings are its own (no colours, no shared output file).
        for (const QString& name : environment.keys()) {
            if (name.startsWith(QLatin1String("GTEST_"))) environment.remove(name);
        }
        environment.insert(QString::fromLatin1(kOtherService), service.baseUrl());
        environment.insert(QString::fromLatin1(kOtherUser), usernameOf(memberId));
        environment.insert(QString::fromLatin1(kOtherMember), QString::fromStdString(service.member(memberId).dump()));
        environment.insert(QString::fromLatin1(kOtherCompany), QString::fromStdString(service.company().dump()));
        if (day.isValid()) environment.insert(QString::fromLatin1(kOtherDay), day.toString(Qt::ISODate));
        if (!argument.isEmpty()) environment.insert(QString::fromLatin1(kOtherArgument), argument);
        QProcess other;
        other.setProcessEnvironment(environment);
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OtherProgram.") + test, QStringLiteral("--gtest_color=no")});
        EXPECT_TRUE(other.waitForStarted()) << other.errorString().toStdString();
        EXPECT_TRUE(spinUntil([&] { return other.state() == QProcess::NotRunning; }, 180000));
        const QString output = QString::fromUtf8(other.readAll());
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(other.exitCode(), 0) << output.toStdString();
        // Neither skipped nor filtered away.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
        return output;
    }
    // The unread counts of a chat list's rows as drawn: their sum, and the
    // row `id`'s in `ofRow` (-1 without one).
    static int chatUnread(ChatInboxPage* list, const std::string& id, int& ofRow) {
        drainEvents();
        int total = 0;
        ofRow = -1;
        const std::vector<Json> rows = list->shownRows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int unread = ChatInboxPage::unreadOf(rows[i]);
            total += unread;
            if (rows[i].value("id", "") == id) ofRow = unread;
            QWidget* row = list->list()->itemWidget(static_cast<int>(i));
            if (!row) continue;  // not built yet
            auto* badge = row->findChild<QLabel*>(QStringLiteral("chat-row-unread"));
            EXPECT_EQ(badge ? badge->text() : QString(), unread > 0 ? QString::number(unread) : QString())
                << rows[i].value("id", "");
        }
        return total;
    }
    static ChatInboxPage* chatList(AuthenticatedShell* shell) {
        shell->state().goSection(shell_section::kChat);
        auto* list = qobject_cast<ChatInboxPage*>(shell->sectionPage());
        EXPECT_NE(list, nullptr);
        if (list) {
            EXPECT_TRUE(spinUntil([&] { return list->loaded() && !list->loading(); }));
        }
        return list;
    }

    fleet::FleetState& fleet() { return shell->state().fleet(); }
    fleet::FleetPage* fleetPage() { return qobject_cast<fleet::FleetPage*>(shell->sectionPage()); }
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
    void quiet() {
        ASSERT_TRUE(spinUntil([&] {
            return !fleet().fleetLoading() && !fleet().liveLoading() && !fleet().catalogLoading() &&
                   !fleet().shiftLoadingId();
        }));
        drainEvents();
    }
    std::optional<Json> truckOf(const std::string& memberId) {
        for (const Json& row : fleet().fleetRows()) {
            if (row.value("member_id", "") == memberId) return row;
        }
        return std::nullopt;
    }
    // The lines of the selected truck's card as the map shows them.
    QStringList cardLines() {
        QStringList lines;
        for (auto* marker : fleetPage()->findChildren<fleet::LiveTruckMarkerWidget*>()) {
            if (!marker->marker().selected || marker->cardGeometry().isEmpty()) continue;
            for (const QWidget* part : marker->findChildren<QWidget*>()) {
                if (!part->accessibleName().isEmpty() && part->isVisibleTo(marker)) lines << part->accessibleName();
            }
        }
        return lines;
    }
    // The driver's profile opened from the card's "Ver perfil", loaded.
    SelectedDriverProfilePage* openProfileFromCard() {
        QAbstractButton* driver = nullptr;
        for (auto* marker : fleetPage()->findChildren<fleet::LiveTruckMarkerWidget*>()) {
            if (marker->marker().selected && !marker->cardGeometry().isEmpty())
                driver = marker->findChild<QAbstractButton*>(QStringLiteral("driverButton"));
        }
        EXPECT_NE(driver, nullptr);
        if (!driver) return nullptr;
        driver->click();
        SelectedDriverProfilePage* profile = nullptr;
        spinUntil([&] {
            profile = qobject_cast<SelectedDriverProfilePage*>(topPage());
            return profile && !profile->loading() && !profile->reloading();
        });
        return profile;
    }
    // The texts of the profile's trip card under `key` ("trip-…" for the
    // day's open trips, "finished-…" for the ended ones); empty without one.
    static QStringList profileCard(SelectedDriverProfilePage* profile, const QString& key) {
        QStringList texts;
        QWidget* card = profile->tripCard(key);
        if (!card) return texts;
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            if (label->isVisibleTo(card)) texts << label->text();
        }
        return texts;
    }

    // The dispatcher's shell on the fleet map, Andrés's truck selected.
    void selectAndresTruck() {
        open(QStringLiteral("m-disp"));
        ASSERT_TRUE(settled());
        ASSERT_NE(fleetPage(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return truckOf("m-drv1").has_value(); }));
        quiet();
        runTask(fleet().selectTruck(*truckOf("m-drv1")));
        quiet();
    }

    // The trips of Andrés's profile whose cards say "En curso".
    QStringList tripsUnderWay(SelectedDriverProfilePage* profile) {
        QStringList underWay;
        for (const Json& t : service.trips()) {
            if (t.value("assigned_member_id", "") != "m-drv1") continue;
            const QString id = QString::fromStdString(t.value("id", ""));
            const QStringList texts = profileCard(profile, QStringLiteral("trip-") + id);
            if (!texts.isEmpty() && texts.front() == QStringLiteral("En curso")) underWay << id;
        }
        return underWay;
    }

    // Last: its shell goes before the fixture's service and client.
    std::unique_ptr<OwnShell> own;
};

}  // namespace

TEST_F(OneCompany, APlannedTripIsInTheDispatchersAssignmentsAndTheDriversCalendar) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    const QDate day = weekdayFrom(3);
    const Json plan = plannedTrip(day);
    const Json saved = runTask(traffic.post(QStringLiteral("/trips/plan"), plan));
    ASSERT_TRUE(saved.contains("id"));

    // The dispatcher's "Viajes asignados por mí" on the trip's day.
    AssignmentsPanelEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.timers = &clock;
    environment.clock = &clock;
    environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) { return new PlainBaseMap(std::move(callbacks)); };
    environment.pickDay = [day](QDate, QDate, QDate) -> QCoro::Task<std::optional<QDate>> { co_return day; };
    auto* host = new QWidget;
    navigator.push(host);
    auto* panel = new TrafficAssignmentsPanel(
        std::nullopt, traffic, [](Json) { return nothing(); }, &navigator, std::move(environment), host);
    ASSERT_TRUE(spinUntil([&] { return !panel->inFlight(); }));
    runTask(panel->chooseDay());
    ASSERT_TRUE(spinUntil([&] { return !panel->inFlight() && panel->selectedDay() == day; }));
    QStringList cards;
    for (QWidget* card : panel->cards()) cards << labelTexts(card).join(QStringLiteral(" | "));
    EXPECT_TRUE(cards.contains(QStringLiteral("DEMO-7701 | Andrés Molina Ruiz · Pendiente")))
        << cards.join(u'\n').toStdString();

    // The driver's calendar on that day, as the planner's form promises.
    WorkCalendarOptions options;
    options.fromDate = day;
    WorkCalendarPage* page = calendar(driver, options);
    EXPECT_TRUE(labelTexts(page).contains(QStringLiteral("Viaje DEMO-7701")));
    EXPECT_FALSE(labelTexts(page).contains(QStringLiteral("No hay viajes para esta fecha.")));
}

TEST_F(OneCompany, APlannedTripOffersTrafficItsCompletion) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    const Json saved = runTask(traffic.post(QStringLiteral("/trips/plan"), plannedTrip(weekdayFrom(3))));
    const QString path = QStringLiteral("/trips/") + QString::fromStdString(saved.value("id", ""));
    const Json trip = runTask(traffic.get(path));

    // The trip's action as traffic sees it, and the completion through it.
    auto* host = new QWidget;
    navigator.push(host);
    bool done = false;
    auto* complete = new TrafficCompleteButton(
        traffic, trip, true,
        [&done]() -> QCoro::Task<> {
            done = true;
            co_return;
        },
        [](const QString& text) { ADD_FAILURE() << text.toStdString(); }, host);
    ASSERT_FALSE(complete->isHidden());
    ASSERT_NE(complete->button(), nullptr);
    EXPECT_EQ(complete->button()->text(), QStringLiteral("Marcar viaje completado"));
    complete->button()->click();
    ASSERT_TRUE(spinUntil([&] { return complete->dialog() && complete->dialog()->isVisible(); }));
    complete->dialog()
        ->findChild<QPlainTextEdit*>(QStringLiteral("traffic-complete-reason"))
        ->setPlainText(QStringLiteral("Descargado por otro conductor"));
    complete->dialog()->findChild<QPushButton*>(QStringLiteral("traffic-complete-confirm"))->click();
    ASSERT_TRUE(spinUntil([&] { return done && !complete->busy(); }));
    EXPECT_EQ(runTask(traffic.get(path)).value("status", ""), "closed");
}

TEST_F(OneCompany, ACarrierTakesAnOfferOfTheBoardAndTrafficSeesItAccepted) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    KorvelanApi& carrier = *clientOf(QStringLiteral("m-ctr"));

    // The carrier is offered what the board published, and nothing else.
    const Json offers = runTask(carrier.getList(QStringLiteral("/offers")));
    QStringList references;
    for (const Json& offer : offers) references << QString::fromStdString(offer.value("reference", ""));
    EXPECT_EQ(references, QStringList({"AUT-2401", "AUT-2402"}));
    runTask(carrier.post(QStringLiteral("/offers/a-demo-1/accept")));

    auto* board = new AutonomousTripsPage(traffic, &navigator, nullptr, &lifecycle, clock, clock);
    navigator.push(board);
    ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->inFlight(); }));
    QStringList published;
    for (const Json& t : board->trips()) published << QString::fromStdString(t.value("reference", ""));
    EXPECT_EQ(published, QStringList({"AUT-2402"}));
    board->chooseScope(QStringLiteral("accepted"));
    ASSERT_TRUE(spinUntil(
        [&] { return !board->loading() && !board->inFlight() && board->scope() == QLatin1String("accepted"); }));
    QStringList accepted;
    for (const Json& t : board->trips()) accepted << QString::fromStdString(t.value("reference", ""));
    EXPECT_TRUE(accepted.contains(QStringLiteral("AUT-2401"))) << accepted.join(u' ').toStdString();
    EXPECT_TRUE(accepted.contains(QStringLiteral("AUT-2404")));

    // It is the carrier's trip now, and his own list says so.
    const Json mine = runTask(carrier.getList(QStringLiteral("/offers/mine")));
    QStringList own;
    for (const Json& offer : mine) own << QString::fromStdString(offer.value("reference", ""));
    EXPECT_TRUE(own.contains(QStringLiteral("AUT-2401")));
    const Json trip = runTask(carrier.get(QStringLiteral("/trips/t-a-demo-1")));
    EXPECT_EQ(trip.value("reference", ""), "AUT-2401");
}

TEST_F(OneCompany, AnAbsenceTheDriverAsksForIsTheOneTrafficAccepts) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    const QDate day = weekdayFrom(21);

    WorkCalendarPage* own = calendar(driver, {});
    launch(own->chooseVacation(std::nullopt));
    QDialog* kinds = dialog(own, QStringLiteral("vacation-kind-sheet"));
    ASSERT_NE(kinds, nullptr);
    click(kinds, QStringLiteral("vacation-kind-day_off"));
    QDialog* picker = dialog(own, QStringLiteral("bounded-range-picker"));
    ASSERT_NE(picker, nullptr) << "the chooser closed without going on to the dates";
    auto* days = picker->findChild<QCalendarWidget*>(QStringLiteral("bounded-range-calendar"));
    emit days->clicked(day);
    emit days->clicked(day);
    picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(spinUntil([&] { return !own->busy() && !own->loading() && own->selected() == day; }));
    std::optional<Json> asked;
    for (const Json& request : own->vacations()) {
        if (request.value("from_date", "") == work_calendar::dayKey(day).toStdString()) asked = request;
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->value("kind", ""), "day_off");
    EXPECT_EQ(asked->value("status", ""), "pending");
    const QString id = QString::fromStdString(asked->value("id", ""));

    // Traffic is told of it, and sees it on the driver's calendar and accepts it.
    const Json told = runTask(traffic.get(QStringLiteral("/notifications?order=chronological")))["items"].front();
    EXPECT_EQ(told.value("kind", ""), "vacation_requested");
    EXPECT_EQ(told.value("vacation_id", ""), id.toStdString());
    WorkCalendarOptions options;
    options.memberId = QStringLiteral("m-drv1");
    options.fromDate = day;
    WorkCalendarPage* managed = calendar(traffic, options);
    QWidget* card = managed->findChild<QWidget*>(QStringLiteral("vacation-card-") + id);
    ASSERT_NE(card, nullptr);
    click(card, QStringLiteral("vacation-approve"));
    QDialog* ask = dialog(managed, QStringLiteral("work-calendar-confirm"));
    ASSERT_NE(ask, nullptr);
    click(ask, QStringLiteral("work-calendar-confirm-yes"));
    ASSERT_TRUE(spinUntil([&] {
        return service.lastRequest("PATCH", QStringLiteral("/vacations/") + id) && !managed->busy() &&
               !managed->loading();
    })) << "the confirmation closed without the decision";

    // The driver's next read shows it accepted.
    runTask(own->load());
    std::optional<Json> seen;
    for (const Json& request : own->vacations()) {
        if (request.value("id", "") == id.toStdString()) seen = request;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->value("status", ""), "approved");
    EXPECT_EQ(own->days().at(work_calendar::dayKey(day)).value("vacation_status", ""), "approved");
    const Json decided = runTask(driver.get(QStringLiteral("/notifications?order=chronological")))["items"].front();
    EXPECT_EQ(decided.value("kind", ""), "vacation_approved");
    EXPECT_EQ(decided.value("vacation_id", ""), id.toStdString());
}

TEST_F(OneCompany, ADepositedTrailerAssignedToTheDriverIsInHisPickupList) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    ASSERT_NO_FATAL_FAILURE(assignDepositedTrailer(traffic, "R-3004-JKL", "m-drv1"));
    leaveTheUnload(driver);

    auto* page = new TrailerPickupPage(driver, &navigator, {&clock});
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return page->record() && !page->loading(); }));
    page->setKind(QStringLiteral("loaded"));
    page->setQuery(QStringLiteral("3004"));
    const std::vector<Json> shown = page->shownItems();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown.front().value("trailer_plate", ""), "R-3004-JKL");
    EXPECT_TRUE(page->canTap(shown.front())) << "he stands at its parking";
}

TEST_F(OneCompany, AReportedIncidentCountsInTheBadgeAsInTheCentre) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    auto traffic = clientOf(QStringLiteral("m-disp"));
    runTask(driver.post(QStringLiteral("/incidents"),
                        {{"kind", "breakdown"}, {"trip_id", "t-101"}, {"details", "Pinchazo en la A-23."}}));

    IncidentPageInputs inputs;
    inputs.api = traffic.get();
    inputs.navigator = &navigator;
    inputs.traffic = true;
    inputs.lifecycle = &lifecycle;
    inputs.timers = &clock;
    inputs.clock = &clock;
    inputs.openTrip = [](Json) { return nothing(); };
    auto* centre = new IncidentCenterPage(inputs, std::nullopt);
    navigator.push(centre);
    ASSERT_TRUE(spinUntil([&] { return !centre->firstLoad(); }));
    const auto unseen = std::count_if(centre->incidents().begin(), centre->incidents().end(),
                                      [](const Json& incident) { return incident.value("unseen", false); });
    const Json counts = runTask(traffic->get(QStringLiteral("/activity-counts")));
    EXPECT_EQ(counts.value("incidents", -1), unseen);
    EXPECT_TRUE(centre->summaryText().endsWith(QString::number(unseen) + QStringLiteral(" sin ver")))
        << centre->summaryText().toStdString();
    EXPECT_EQ(counts["incidents_by_trip"].value("t-101", 0), 3) << counts.dump();
}

TEST_F(OneCompany, ChatBadgesAreTheConversationListsUnreadCounts) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    const auto unread = [](KorvelanApi& api) {
        int total = 0;
        for (const Json& row : runTask(api.getList(QStringLiteral("/chat/conversations"))))
            total += row.value("unread_count", 0);
        return total;
    };
    const auto badge = [](KorvelanApi& api) { return runTask(api.get(QStringLiteral("/activity-counts")))["chat"]; };
    EXPECT_EQ(badge(driver), unread(driver));
    const int before = unread(traffic);
    EXPECT_EQ(badge(traffic), before);

    // A message of the driver is unread for traffic until read.
    runTask(driver.post(QStringLiteral("/chat/messages"), {{"receiver_id", "private-m-disp"},
                                                           {"body", "Llego tarde a la descarga."},
                                                           {"client_id", std::string(48, 'a')}}));
    EXPECT_EQ(unread(traffic), before + 1);
    EXPECT_EQ(badge(traffic), before + 1);
    const Json messages = runTask(traffic.getList(QStringLiteral("/chat/with/private-m-drv1")));
    ASSERT_FALSE(messages.empty());
    runTask(traffic.post(QStringLiteral("/chat/with/private-m-drv1/read"),
                         {{"message_ids", Json::array({messages.back().value("id", "")})}}));
    EXPECT_EQ(badge(traffic), unread(traffic));
    EXPECT_EQ(unread(traffic), before);
}

TEST_F(OneCompany, AStopsProgressReachesTheDispatchersBoardAndScheduleReport) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    DailyBillingPage* page = board(traffic);
    const Json* before = boardRow(page, "m-drv1");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->value("in_progress", -1), 1);
    const int completed = before->value("completed", -1);
    EXPECT_EQ(before->value("shift_state", ""), "active");
    // The billing board's driver is the company's member.
    EXPECT_EQ(before->value("full_name", ""), "Andrés Molina Ruiz");
    EXPECT_EQ(before->value("plate", ""), "1234 KLM");

    const auto speed = [&traffic] {
        for (const Json& row : runTask(traffic.getList(QStringLiteral("/fleet/vehicles")))) {
            if (row.value("member_id", "") == "m-drv1") return row["motion"].value("speed_kmh", -1);
        }
        return -1;
    };
    // On his way to the unload, or standing at it once he has arrived there.
    if (unloadReachedIn(service)) EXPECT_EQ(speed(), 0);
    else EXPECT_GT(speed(), 0) << "on his way to the unload";

    // The unload stop's remaining steps (its arrival may be recorded already).
    const Json stop = runTask(driver.getList(QStringLiteral("/trips/t-101/stops"))).back();
    for (const char* action : {"arrived", "start", "finish"}) {
        if (std::string(action) == "arrived" && stop["arrived_at"].is_string()) continue;
        runTask(driver.post(QStringLiteral("/trips/t-101/stops/s-1012/progress"), {{"action", action}}));
    }
    runTask(page->reload());
    const Json* after = boardRow(page, "m-drv1");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->value("in_progress", -1), 0);
    EXPECT_EQ(after->value("completed", -1), completed + 1);
    // On the fleet map his truck stands at the unload.
    EXPECT_EQ(speed(), 0);

    JourneyScheduleEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.timers = &clock;
    environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) { return new PlainBaseMap(std::move(callbacks)); };
    auto* schedule = new JourneySchedulePage(traffic, QStringLiteral("t-101"), &navigator, environment);
    navigator.push(schedule);
    ASSERT_TRUE(spinUntil([&] { return !schedule->loading() && schedule->report(); }));
    const Json stops = (*schedule->report())["segments"][0]["stops"];
    ASSERT_EQ(stops.size(), 2U);
    EXPECT_TRUE(stops[1]["arrived_at"].is_string());
    EXPECT_TRUE(stops[1]["finished_at"].is_string());
}

TEST_F(OneCompanyShell, AStopsProgressReachesTheDispatchersTruckCardAndTheDriversProfile) {
    clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
    // His truck's card on the fleet map: on his way to the unload.
    ASSERT_NO_FATAL_FAILURE(selectAndresTruck());
    const QRegularExpression moving(QStringLiteral("^≈ [1-9][0-9]* km/h$"));
    QStringList card = cardLines();
    EXPECT_TRUE(card.contains(QStringLiteral("Andrés Molina Ruiz"))) << card.join(u'|').toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("1234 KLM")));
    // The trailer he pulls is his trip's, not one of the simulation's own.
    EXPECT_TRUE(card.join(u'|').contains(QStringLiteral("R-1001-BBC"))) << card.join(u'|').toStdString();
    // On his way to the unload, or standing at it once he has arrived there.
    if (unloadReachedIn(service))
        EXPECT_TRUE(card.contains(QStringLiteral("≈ 0 km/h"))) << card.join(u'|').toStdString();
    else EXPECT_NE(card.indexOf(moving), -1) << card.join(u'|').toStdString();
    // His profile from the card's "Ver perfil": the trip under way.
    SelectedDriverProfilePage* profile = openProfileFromCard();
    ASSERT_NE(profile, nullptr);
    QStringList trip = profileCard(profile, QStringLiteral("trip-t-101"));
    ASSERT_FALSE(trip.isEmpty());
    EXPECT_EQ(trip.front(), QStringLiteral("En curso")) << trip.join(u'|').toStdString();
    EXPECT_TRUE(profileCard(profile, QStringLiteral("finished-t-101")).isEmpty());
    // One trip under way at a time: none of his other trips, nor an empty
    // movement (shown under way until registered), says so too.
    QStringList underWay = tripsUnderWay(profile);
    for (EmptyMovementCard* movement : profile->findChildren<EmptyMovementCard*>()) {
        if (movement->isVisibleTo(profile) && labelTexts(movement).contains(QStringLiteral("En curso")))
            underWay << movement->objectName();
    }
    EXPECT_EQ(underWay.join(u' ').toStdString(), "t-101");
    navigator->pop();
    drainEvents();

    // The driver, in his own program, records the remaining steps of the
    // trip from his day board until it ends.
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriverEndsHisTripUnderWay"));

    // The map's next reads stand his truck still at the unload. A read is
    // skipped while the shell refreshes, and a live position taken before
    // the progress may show him moving a moment longer: a few reads.
    for (int read = 0; read < 5 && !cardLines().contains(QStringLiteral("≈ 0 km/h")); ++read) {
        ASSERT_TRUE(spinUntil([&] { return !shell->state().refreshing(); }));
        runTask(fleet().updateLiveFleet());
        runTask(fleet().updateFleet());
        quiet();
    }
    card = cardLines();
    EXPECT_TRUE(card.contains(QStringLiteral("Andrés Molina Ruiz"))) << card.join(u'|').toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("≈ 0 km/h"))) << card.join(u'|').toStdString();
    // And his profile, opened again, has the trip among the ended ones.
    profile = openProfileFromCard();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profileCard(profile, QStringLiteral("trip-t-101")).isEmpty());
    trip = profileCard(profile, QStringLiteral("finished-t-101"));
    ASSERT_FALSE(trip.isEmpty());
    EXPECT_EQ(trip.front(), QStringLiteral("Completado")) << trip.join(u'|').toStdString();
    EXPECT_TRUE(trip.contains(QStringLiteral("Mercavalencia, Valencia")));
}

TEST_F(OneCompanyShell, WhatTheDriverSendsAndReportsIsOnTheDispatchersBadgesAndInbox) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const auto shown = [this](TrafficHeader::Button button) {
        return shell->trafficHeader()->badge(button)->badgeShownText();
    };
    const auto unreadChat = [&traffic] {
        int total = 0;
        for (const Json& row : runTask(traffic.getList(QStringLiteral("/chat/conversations"))))
            total += row.value("unread_count", 0);
        return total;
    };
    const auto unreadNotifications = [&traffic] {
        return runTask(traffic.get(QStringLiteral("/notifications"))).value("unread_count", -1);
    };
    const int chat = unreadChat();
    const int notifications = unreadNotifications();
    ASSERT_GT(chat, 0);
    EXPECT_EQ(shown(TrafficHeader::Chat), ActivityBadge::badgeText(chat));
    EXPECT_EQ(shown(TrafficHeader::Notifications), ActivityBadge::badgeText(notifications));

    // A message of the driver and an incident he reports.
    runTask(driver.post(QStringLiteral("/chat/messages"), {{"receiver_id", "private-m-disp"},
                                                           {"body", "Llego tarde a la descarga."},
                                                           {"client_id", std::string(48, 'b')}}));
    runTask(driver.post(QStringLiteral("/incidents"),
                        {{"kind", "breakdown"}, {"trip_id", "t-101"}, {"details", "Pinchazo en la A-23."}}));
    runTask(shell->state().refreshIncidentBadge());
    drainEvents();
    EXPECT_EQ(shown(TrafficHeader::Chat), ActivityBadge::badgeText(chat + 1));
    EXPECT_EQ(shown(TrafficHeader::Notifications), ActivityBadge::badgeText(notifications + 1));

    // His inbox has the incident first, counted unread.
    shell->state().goSection(shell_section::kNotifications);
    auto* inbox = qobject_cast<NotificationInbox*>(shell->sectionPage());
    ASSERT_NE(inbox, nullptr);
    ASSERT_TRUE(spinUntil([&] { return inbox->loadedOnce(); }));
    drainEvents();
    EXPECT_EQ(inbox->titleLabel()->text(), QStringLiteral("Notificaciones · %1").arg(notifications + 1));
    ASSERT_FALSE(inbox->items().empty());
    EXPECT_EQ(inbox->items().front().value("kind", ""), "incident");
    QStringList texts;
    for (const QLabel* label : inbox->list()->widget()->findChildren<QLabel*>()) {
        if (label->isVisibleTo(inbox)) texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Nueva incidencia"))) << texts.join(u'|').toStdString();
}

TEST_F(OneCompanyShell, TheDispatchersChatListCountsWhatTheDriverSentAsHisBadgeDoes) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    runTask(driver.post(QStringLiteral("/chat/messages"), {{"receiver_id", "private-m-disp"},
                                                           {"body", "Llego tarde a la descarga."},
                                                           {"client_id", std::string(48, 'c')}}));
    runTask(shell->state().refreshIncidentBadge());
    ChatInboxPage* list = chatList(shell);
    ASSERT_NE(list, nullptr);
    const auto shownBadge = [this] { return shell->trafficHeader()->badge(TrafficHeader::Chat)->badgeShownText(); };
    int fromDriver = -1;
    int total = chatUnread(list, "private-m-drv1", fromDriver);
    EXPECT_GE(fromDriver, 1);
    EXPECT_TRUE(spinUntil([&] { return shownBadge() == ActivityBadge::badgeText(total); })) << total;
    const int unreadBefore = fromDriver - 1;

    // His message read, the row and the badge drop together.
    const Json messages = runTask(traffic.getList(QStringLiteral("/chat/with/private-m-drv1")));
    ASSERT_FALSE(messages.empty());
    runTask(traffic.post(QStringLiteral("/chat/with/private-m-drv1/read"),
                         {{"message_ids", Json::array({messages.back().value("id", "")})}}));
    runTask(list->load());
    runTask(shell->state().refreshIncidentBadge());
    total = chatUnread(list, "private-m-drv1", fromDriver);
    EXPECT_EQ(fromDriver, unreadBefore);
    EXPECT_TRUE(spinUntil([&] { return shownBadge() == ActivityBadge::badgeText(total); })) << total;
}

TEST_F(OneCompanyShell, TheDriversOwnShellHasOneTripUnderWayAndTheDispatchersMessage) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    OwnShell& driver = openOwn(QStringLiteral("m-drv1"));
    auto* board = qobject_cast<DriverJourneysPage*>(driver.shell->sectionPage());
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->reloading(); }));
    drainEvents();

    // His day board: one trip under way; an empty movement would read so
    // too until registered, so he has none pending beside it.
    QStringList underWay;
    for (const QString& key : board->shownKeys()) {
        QWidget* card = board->shownCard(key);
        if (!card) continue;
        if (auto* movement = qobject_cast<EmptyMovementCard*>(card)) {
            if (labelTexts(movement).contains(QStringLiteral("En curso"))) underWay << key;
            continue;
        }
        const auto* status = card->findChild<QLabel*>(QStringLiteral("trip-status"));
        if (status && status->text() == QStringLiteral("En curso")) underWay << key;
    }
    ASSERT_EQ(underWay.size(), 1) << underWay.join(u' ').toStdString();
    EXPECT_TRUE(underWay.front().contains(QStringLiteral("t-101"))) << underWay.front().toStdString();

    // The dispatcher writes from his shell's client; the driver's badge and
    // his chat list count it alike.
    auto* badge = qobject_cast<ActivityBadge*>(board->headerButton(QStringLiteral("chat"))->parentWidget());
    ASSERT_NE(badge, nullptr);
    // The shell's first read of the counts may still be on its way.
    const int before = runTask(driver.api->get(QStringLiteral("/activity-counts"))).value("chat", -1);
    ASSERT_TRUE(spinUntil([&] { return badge->count() == before; })) << badge->count() << " " << before;
    runTask(api->post(QStringLiteral("/chat/messages"), {{"receiver_id", "private-m-drv1"},
                                                         {"body", "Te cambio la descarga al muelle 7."},
                                                         {"client_id", std::string(48, 'd')}}));
    runTask(driver.shell->state().refreshIncidentBadge());
    EXPECT_TRUE(spinUntil([&] { return badge->count() == before + 1; })) << badge->count();
    const QString shown = badge->badgeShownText();
    ChatInboxPage* list = chatList(driver.shell);
    ASSERT_NE(list, nullptr);
    int fromTraffic = -1;
    EXPECT_EQ(ActivityBadge::badgeText(chatUnread(list, "private-m-disp", fromTraffic)), shown);
    EXPECT_GE(fromTraffic, 1);
}

// From here on the other member sees each row in a shell of his own, going
// there as he would: the shell's buttons to the page, then the page's rows.

namespace {

// --- The other member's side -------------------------------------------------
// Each is walked in the other member's own shell, in a program of its own
// (OtherProgram below), while this one serves and plays the dispatcher.

// The two trips traffic planned for the driver, `todays` for today and
// `days` for `day`, on his day board and in his calendar.
void driverSeesThePlannedTrips(OwnShell& driver, QDate day, const QString& todays, const QString& days) {
    // His day board: today's among the day's, the other's among the coming.
    auto* board = sectionAs<DriverJourneysPage>(driver.shell);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->reloading(); }));
    drainEvents();
    const QStringList keys = board->shownKeys();
    EXPECT_TRUE(keys.contains(QStringLiteral("ordered-trip-") + todays)) << keys.join(u' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("upcoming-trip-") + days)) << keys.join(u' ').toStdString();
    for (const QString& key : {QStringLiteral("ordered-trip-") + todays, QStringLiteral("upcoming-trip-") + days}) {
        QWidget* card = board->shownCard(key);
        ASSERT_NE(card, nullptr) << key.toStdString();
        // The trailer of the plan.
        QStringList named;
        for (const QWidget* part : card->findChildren<QWidget*>()) named << part->accessibleName();
        EXPECT_TRUE(named.contains(QStringLiteral("R-1001-BBC"))) << key.toStdString();
    }
    QWidget* coming = board->shownCard(QStringLiteral("upcoming-label-") + days);
    ASSERT_NE(coming, nullptr);
    EXPECT_TRUE(labelTexts(coming).contains(QStringLiteral("Viaje programado")))
        << labelTexts(coming).join(u'|').toStdString();

    // His calendar on the other's day.
    WorkCalendarPage* calendar = ownCalendar(driver);
    ASSERT_NE(calendar, nullptr);
    showDay(calendar, day);
    const QStringList shown = labelTexts(calendar);
    EXPECT_TRUE(shown.contains(QStringLiteral("Viaje DEMO-7701"))) << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("No hay viajes para esta fecha.")));
}

// The offers of the carrier's home, visible ones, by id.
QStringList offered(OffersPage* offers) {
    drainEvents();
    static const QRegularExpression card(QStringLiteral("^offer-(a-demo-[0-9]+)$"));
    QStringList ids;
    for (QWidget* widget : offers->findChildren<QWidget*>(card)) {
        if (widget->isVisibleTo(offers)) ids << card.match(widget->objectName()).captured(1);
    }
    ids.sort();
    return ids;
}

// The carrier's home offers what traffic published, and nothing else; he
// accepts the first, his shell takes him to his profile, and his offers list
// it among his accepted trips.
void carrierTakesTheFirstOffer(OwnShell& carrier) {
    auto* offers = sectionAs<OffersPage>(carrier.shell);
    ASSERT_NE(offers, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !offered(offers).isEmpty(); }));
    EXPECT_EQ(offered(offers), QStringList({"a-demo-1", "a-demo-2"}));
    ASSERT_TRUE(press(offers, QStringLiteral("offer-accept-a-demo-1")));
    ASSERT_TRUE(spinUntil([&] { return carrier.shell->state().section() == shell_section::kProfile; }));
    carrier.shell->dock()->entry(0)->click();
    offers = sectionAs<OffersPage>(carrier.shell);
    ASSERT_NE(offers, nullptr);
    QWidget* accepted = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (accepted = offers->findChild<QWidget*>(QStringLiteral("accepted-a-demo-1"))); }));
    EXPECT_TRUE(labelTexts(accepted).contains(QStringLiteral("Referencia · AUT-2401")))
        << labelTexts(accepted).join(u'|').toStdString();
    EXPECT_EQ(offered(offers), QStringList({"a-demo-2"}));
}

// The driver asks for a day off on `day` from his calendar; `id` is the
// request's.
void driverAsksForADayOff(OwnShell& driver, QDate day, QString& id) {
    WorkCalendarPage* own = ownCalendar(driver);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(press(own, QStringLiteral("vacation-request")));
    QDialog* kinds = shownDialog(own, QStringLiteral("vacation-kind-sheet"));
    ASSERT_NE(kinds, nullptr);
    ASSERT_TRUE(press(kinds, QStringLiteral("vacation-kind-day_off")));
    QDialog* picker = shownDialog(own, QStringLiteral("bounded-range-picker"));
    ASSERT_NE(picker, nullptr) << "the chooser closed without going on to the dates";
    auto* days = picker->findChild<QCalendarWidget*>(QStringLiteral("bounded-range-calendar"));
    emit days->clicked(day);
    emit days->clicked(day);
    picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(spinUntil([&] { return calendarIdle(own) && own->selected() == day; }));
    drainEvents();
    EXPECT_TRUE(spokenDay(own, day).endsWith(QStringLiteral(", vacaciones pendientes")))
        << spokenDay(own, day).toStdString();
    for (const Json& request : own->vacations()) {
        if (request.value("from_date", "") == work_calendar::dayKey(day).toStdString())
            id = QString::fromStdString(request.value("id", ""));
    }
    EXPECT_FALSE(id.isEmpty());
}

// The driver's calendar, read afresh, has `day` off accepted.
void driverSeesTheDayOffAccepted(OwnShell& driver, QDate day) {
    WorkCalendarPage* own = ownCalendar(driver);
    ASSERT_NE(own, nullptr);
    showDay(own, day);
    EXPECT_TRUE(spokenDay(own, day).endsWith(QStringLiteral(", vacaciones aceptadas")))
        << spokenDay(own, day).toStdString();
    const auto request = std::find_if(own->vacations().begin(), own->vacations().end(), [day](const Json& row) {
        return row.value("from_date", "") == work_calendar::dayKey(day).toStdString();
    });
    ASSERT_NE(request, own->vacations().end());
    EXPECT_EQ(request->value("status", ""), "approved");
}

// The driver's day board: "Llevar remolque", the loaded ones, a search for
// 3004: the trailer traffic assigned him, his to take.
void driverSeesTheTrailerToPickUp(OwnShell& driver) {
    auto* board = sectionAs<DriverJourneysPage>(driver.shell);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->reloading(); }));
    ASSERT_TRUE(press(board, QStringLiteral("handover-take")));
    auto* pickup = topAs<TrailerPickupPage>(driver.navigator);
    ASSERT_NE(pickup, nullptr);
    ASSERT_TRUE(spinUntil([&] { return pickup->record() && !pickup->loading(); }));
    ASSERT_TRUE(press(pickup, QStringLiteral("pickup-kind-loaded")));
    auto* search = pickup->findChild<QLineEdit*>(QStringLiteral("pickup-search"));
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, QStringLiteral("3004"));
    drainEvents();
    const std::vector<Json> shown = pickup->shownItems();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown.front().value("trailer_plate", ""), "R-3004-JKL");
    std::vector<QAbstractButton*> cards;
    for (auto* card : pickup->findChildren<QAbstractButton*>(QStringLiteral("pickup-card"))) {
        if (card->isVisibleTo(pickup)) cards.push_back(card);
    }
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_TRUE(labelTexts(cards.front()).join(u' ').contains(QStringLiteral("R-3004-JKL")))
        << labelTexts(cards.front()).join(u'|').toStdString();
    EXPECT_TRUE(cards.front()->isEnabled()) << "he stands at its parking";
}

// The driver's day board, loaded.
DriverJourneysPage* dayBoard(OwnShell& driver) {
    auto* board = sectionAs<DriverJourneysPage>(driver.shell);
    if (board) {
        EXPECT_TRUE(spinUntil([&] { return !board->loading() && !board->reloading() && !board->progressBusy(); }));
        drainEvents();
    }
    return board;
}

// From his trip under way's "Incidencias del viaje", "Comunicar incidencia":
// "Llegada tarde".
void driverReportsALateArrival(OwnShell& driver) {
    DriverJourneysPage* board = dayBoard(driver);
    ASSERT_NE(board, nullptr);
    QWidget* card = board->shownCard(QStringLiteral("ordered-trip-t-101"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(press(card, QStringLiteral("trip-incidents")));
    QDialog* sheet = shownDialog(board, QStringLiteral("own-incidents-sheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(press(sheet, QStringLiteral("own-incidents-report")));
    QPointer<IncidentReportPage> report = topAs<IncidentReportPage>(driver.navigator);
    ASSERT_NE(report, nullptr);
    auto* kind = report->findChild<QComboBox*>(QStringLiteral("incident-report-kind"));
    ASSERT_NE(kind, nullptr);
    const int late = kind->findData(QStringLiteral("late_arrival"));
    ASSERT_GE(late, 0);
    kind->setCurrentIndex(late);
    emit kind->activated(late);
    QTest::keyClicks(report->findChild<QPlainTextEdit*>(QStringLiteral("incident-report-details")),
                     QStringLiteral("Atasco en la A-23: llego con 40 minutos de retraso."));
    ASSERT_TRUE(press(report, QStringLiteral("incident-report-send")));
    // Sent, the form closes.
    EXPECT_TRUE(spinUntil([&] { return !report || driver.navigator->widgetOf(driver.navigator->top()) != report; }));
}

// The remaining steps of his trip under way, recorded from its card on his
// day board until it is among the ended ones.
void driverEndsHisTripUnderWay(OwnShell& driver) {
    DriverJourneysPage* board = dayBoard(driver);
    ASSERT_NE(board, nullptr);
    const QString ended = QStringLiteral("finished-trip-t-101");
    for (int step = 0; step < 4 && !board->shownKeys().contains(ended); ++step) {
        QWidget* card = board->shownCard(QStringLiteral("ordered-trip-t-101"));
        ASSERT_NE(card, nullptr) << board->shownKeys().join(u' ').toStdString();
        ASSERT_TRUE(press(card, QStringLiteral("stop-progress")));
        ASSERT_TRUE(spinUntil([&] { return !board->progressBusy() && !board->reloading(); }));
        drainEvents();
    }
    EXPECT_TRUE(board->shownKeys().contains(ended)) << board->shownKeys().join(u' ').toStdString();
}

// The other member as a program of its own: the tests below run this one
// again for one of these, pointed at their service; run alone, they skip.
class OtherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const QString address = qEnvironmentVariable(kOtherService);
        if (address.isEmpty()) GTEST_SKIP() << "the other member's side of the two-program tests";
        AppConfiguration::setCompiledAddressForTesting(address);
        AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        clock.setWallTime(wallNow());
        own = openShell(qEnvironmentVariable(kOtherUser), Json::parse(qEnvironmentVariable(kOtherMember).toStdString()),
                        Json::parse(qEnvironmentVariable(kOtherCompany).toStdString()), clock, lifecycle);
    }
    void TearDown() override {
        own.reset();
        AppConfiguration::setCompiledAddressForTesting(std::nullopt);
        AppConfiguration::setExtraAuthorityFileForTesting(std::nullopt);
    }
    static QDate day() { return QDate::fromString(qEnvironmentVariable(kOtherDay), Qt::ISODate); }
    static QString argument() { return qEnvironmentVariable(kOtherArgument); }

    ManualClock clock;
    Lifecycle lifecycle;
    std::unique_ptr<OwnShell> own;
};

}  // namespace

TEST_F(OtherProgram, TheDriversBoardAndCalendarHaveThePlannedTrips) {
    const QStringList trips = argument().split(u' ');
    ASSERT_EQ(trips.size(), 2);
    driverSeesThePlannedTrips(*own, day(), trips[0], trips[1]);
}

TEST_F(OtherProgram, TheCarrierTakesTheFirstOffer) { carrierTakesTheFirstOffer(*own); }

TEST_F(OtherProgram, TheDriverAsksForADayOff) {
    QString id;
    driverAsksForADayOff(*own, day(), id);
    // For the program that runs this one.
    std::printf("vacation-request: %s\n", qPrintable(id));
    std::fflush(stdout);
}

TEST_F(OtherProgram, TheDriversCalendarHasTheDayOffAccepted) { driverSeesTheDayOffAccepted(*own, day()); }

TEST_F(OtherProgram, TheDriversPickupListHasTheAssignedTrailer) { driverSeesTheTrailerToPickUp(*own); }

TEST_F(OtherProgram, TheDriverReportsALateArrival) { driverReportsALateArrival(*own); }

TEST_F(OtherProgram, TheDriverEndsHisTripUnderWay) { driverEndsHisTripUnderWay(*own); }

TEST_F(OneCompanyShell, APlannedTripIsOnTheDispatchersAssignmentsAndInTheDriversCalendarInHisOwnProgram) {
    clock.setWallTime(wallNow());
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // One for today, one for tomorrow: the last day the assignments offer.
    const QDate day = QDate::currentDate().addDays(1);
    const Json todays = runTask(api->post(QStringLiteral("/trips/plan"), plannedTrip(day.addDays(-1), "DEMO-7702")));
    const Json days = runTask(api->post(QStringLiteral("/trips/plan"), plannedTrip(day)));
    ASSERT_TRUE(todays.contains("id") && days.contains("id"));

    // His own profile: "Viajes asignados por mí", today's, then the other's day.
    shell->trafficHeader()->button(TrafficHeader::Profile)->click();
    auto* profile = sectionAs<SelectedDriverProfilePage>(shell);
    ASSERT_NE(profile, nullptr);
    const auto panel = [profile] { return profile->findChild<TrafficAssignmentsPanel*>(); };
    const auto shownCards = [&panel] {
        drainEvents();
        QStringList cards;
        for (QWidget* card : panel()->cards()) cards << labelTexts(card).join(QStringLiteral(" | "));
        return cards;
    };
    ASSERT_TRUE(spinUntil([&] { return panel() && !panel()->inFlight(); }));
    EXPECT_EQ(panel()->selectedDay(), day.addDays(-1));
    EXPECT_TRUE(shownCards().contains(QStringLiteral("DEMO-7702 | Andrés Molina Ruiz · Pendiente")))
        << shownCards().join(u'\n').toStdString();
    ASSERT_TRUE(press(panel(), QStringLiteral("assignments-day")));
    QDialog* picker = shownDialog(panel(), QStringLiteral("bounded-date-picker"));
    ASSERT_NE(picker, nullptr);
    picker->findChild<QCalendarWidget*>(QStringLiteral("bounded-date-calendar"))->setSelectedDate(day);
    picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(spinUntil([&] { return panel() && !panel()->inFlight() && panel()->selectedDay() == day; }));
    EXPECT_TRUE(shownCards().contains(QStringLiteral("DEMO-7701 | Andrés Molina Ruiz · Pendiente")))
        << shownCards().join(u'\n').toStdString();
    EXPECT_FALSE(shownCards().join(u'\n').contains(QStringLiteral("DEMO-7702")));

    // The driver's own day board and calendar, as the planner's form promises.
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriversBoardAndCalendarHaveThePlannedTrips"), day,
             QString::fromStdString(todays.value("id", "") + " " + days.value("id", "")));
}

TEST_F(OneCompanyShell, ACarrierTakesAnOfferInHisOwnProgramAndTrafficSeesItAccepted) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());

    // Traffic's "Viajes autónomos" publishes two, the carrier's offers.
    shell->trafficHeader()->button(TrafficHeader::Journeys)->click();
    auto* board = sectionAs<AutonomousTripsPage>(shell);
    ASSERT_NE(board, nullptr);
    const auto shownIn = [board](const char* scope) {
        EXPECT_TRUE(press(board, QStringLiteral("autonomous-chip-") + QLatin1String(scope)));
        EXPECT_TRUE(spinUntil(
            [&] { return !board->loading() && !board->inFlight() && board->scope() == QLatin1String(scope); }));
        QStringList references;
        for (const Json& t : board->trips()) references << QString::fromStdString(t.value("reference", ""));
        return references;
    };
    EXPECT_EQ(shownIn("available"), QStringList({"AUT-2401", "AUT-2402"}));

    runOther(QStringLiteral("m-ctr"), QStringLiteral("TheCarrierTakesTheFirstOffer"));

    // Traffic's next reads: taken off the published, among the accepted.
    const QStringList taken = shownIn("accepted");
    EXPECT_TRUE(taken.contains(QStringLiteral("AUT-2401"))) << taken.join(u' ').toStdString();
    EXPECT_TRUE(taken.contains(QStringLiteral("AUT-2404")));
    EXPECT_EQ(shownIn("available"), QStringList({"AUT-2402"}));
}

TEST_F(OneCompanyShell, AnAbsenceTheDriverAsksForInHisOwnProgramIsAcceptedInTheDispatchersShell) {
    clock.setWallTime(wallNow());
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QDate day = weekdayFrom(21);

    static const QRegularExpression asked(QStringLiteral("vacation-request: (\\S+)"));
    const QString id =
        asked.match(runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriverAsksForADayOff"), day)).captured(1);
    ASSERT_FALSE(id.isEmpty());

    // Traffic's inbox tells of it and leads to the driver's calendar, where
    // he accepts it.
    runTask(shell->state().refreshIncidentBadge());
    shell->trafficHeader()->button(TrafficHeader::Notifications)->click();
    auto* inbox = sectionAs<NotificationInbox>(shell);
    ASSERT_NE(inbox, nullptr);
    ASSERT_TRUE(spinUntil([&] { return inbox->loadedOnce() && !inbox->loading(); }));
    drainEvents();
    std::optional<Json> told;
    for (const Json& item : inbox->items()) {
        if (item.value("vacation_id", "") == id.toStdString()) told = item;
    }
    ASSERT_TRUE(told);
    EXPECT_EQ(told->value("kind", ""), "vacation_requested");
    QWidget* row = inbox->list()->widget()->findChild<QWidget*>(QString::fromStdString(told->value("id", "")));
    ASSERT_NE(row, nullptr);
    QTest::keyClick(row, Qt::Key_Return);
    auto* managed = topAs<WorkCalendarPage>(navigator);
    ASSERT_NE(managed, nullptr);
    ASSERT_TRUE(spinUntil([&] { return calendarIdle(managed); }));
    EXPECT_EQ(managed->calendarMemberId(), QStringLiteral("m-drv1"));
    EXPECT_TRUE(spokenDay(managed, day).endsWith(QStringLiteral(", vacaciones pendientes")))
        << spokenDay(managed, day).toStdString();
    QWidget* card = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (card = managed->findChild<QWidget*>(QStringLiteral("vacation-card-") + id)); }));
    ASSERT_TRUE(press(card, QStringLiteral("vacation-approve")));
    QDialog* ask = shownDialog(managed, QStringLiteral("work-calendar-confirm"));
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(press(ask, QStringLiteral("work-calendar-confirm-yes")));
    ASSERT_TRUE(spinUntil([&] {
        return service.lastRequest("PATCH", QStringLiteral("/vacations/") + id) && calendarIdle(managed);
    })) << "the confirmation closed without the decision";
    drainEvents();
    EXPECT_TRUE(spokenDay(managed, day).endsWith(QStringLiteral(", vacaciones aceptadas")))
        << spokenDay(managed, day).toStdString();

    // The driver's next read of his calendar shows it accepted.
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriversCalendarHasTheDayOffAccepted"), day);
}

TEST_F(OneCompanyShell, ADepositedTrailerTheDispatcherAssignsIsInThePickupListOfTheDriversOwnProgram) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    Json deposit;
    for (const Json& row : runTask(api->getList(QStringLiteral("/deposits")))) {
        if (row.value("trailer_plate", "") == "R-3004-JKL") deposit = row;
    }
    ASSERT_TRUE(deposit.is_object());
    runTask(api->post(
        QStringLiteral("/deposits/") + QString::fromStdString(deposit.value("id", "")) + QStringLiteral("/assign"),
        {{"member_id", "m-drv1"}, {"expected_version", deposit.value("assignment_version", 0)}}));
    leaveTheUnload(*clientOf(QStringLiteral("m-drv1")));
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriversPickupListHasTheAssignedTrailer"));
}

TEST_F(OneCompanyShell, AnIncidentTheDriverReportsCountsOnTheFleetMapAsInTheCentre) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    ASSERT_NE(fleetPage(), nullptr);
    // The driver reports it from his trip under way, in his own program.
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriverReportsALateArrival"));
    ASSERT_NE(service.lastRequest("POST", QStringLiteral("/incidents")), nullptr);
    runTask(shell->state().refreshIncidentBadge());
    drainEvents();

    // The map's badge, then the centre its button opens.
    auto* button = fleetPage()->findChild<QToolButton*>(QStringLiteral("fleet-mode-incidents"));
    ASSERT_NE(button, nullptr);
    auto* badge = qobject_cast<ActivityBadge*>(button->parentWidget());
    ASSERT_NE(badge, nullptr);
    const int counted = badge->count();
    ASSERT_TRUE(press(fleetPage(), QStringLiteral("fleet-mode-incidents")));
    auto* centre = topAs<IncidentCenterPage>(navigator);
    ASSERT_NE(centre, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !centre->firstLoad(); }));
    drainEvents();
    const auto unseen = std::count_if(centre->incidents().begin(), centre->incidents().end(),
                                      [](const Json& incident) { return incident.value("unseen", false); });
    EXPECT_GT(unseen, 0);
    // His among them, unseen.
    const auto his = std::find_if(centre->incidents().begin(), centre->incidents().end(), [](const Json& incident) {
        return incident.value("details", "").find("Atasco en la A-23") != std::string::npos;
    });
    ASSERT_NE(his, centre->incidents().end());
    EXPECT_EQ(his->value("kind", ""), "late_arrival");
    EXPECT_TRUE(his->value("unseen", false));
    EXPECT_EQ(counted, unseen);
    auto* summary = centre->findChild<QLabel*>(QStringLiteral("incident-center-summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->text().endsWith(QString::number(unseen) + QStringLiteral(" sin ver")))
        << summary->text().toStdString();
}

TEST_F(OneCompanyShell, AStopsProgressReachesTheDispatchersBillingBoardAndScheduleReport) {
    clock.setWallTime(wallNow());
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());

    // "Conductores", then the billing board: Andrés on his way.
    shell->trafficHeader()->button(TrafficHeader::Drivers)->click();
    ASSERT_TRUE(spinUntil([&] { return shell->state().section() == shell_section::kMembers; }));
    ASSERT_TRUE(press(shell->sectionPage(), QStringLiteral("staff-billing")));
    auto* billing = topAs<DailyBillingPage>(navigator);
    ASSERT_NE(billing, nullptr);
    const auto idle = [billing] { return !billing->loading() && !billing->inFlight(); };
    ASSERT_TRUE(spinUntil(idle));
    drainEvents();
    const auto card = [billing] {
        return billing->findChild<QAbstractButton*>(QStringLiteral("daily-billing-card-m-drv1"));
    };
    // "Completados: N · Asignados: M", N as a number.
    const auto completed = [&card] {
        static const QRegularExpression count(QStringLiteral("^Completados: ([0-9]+) · "));
        for (const QString& text : labelTexts(card())) {
            const QRegularExpressionMatch match = count.match(text);
            if (match.hasMatch()) return match.captured(1).toInt();
        }
        return -1;
    };
    const auto progress = [&card] {
        const auto* line = card()->findChild<QLabel*>(QStringLiteral("daily-billing-progress-line"));
        return line ? line->text() : QString();
    };
    const auto route = [&card] { return card()->findChild<QLabel*>(QStringLiteral("daily-billing-route")); };
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(labelTexts(card()).contains(QStringLiteral("Andrés Molina Ruiz")));
    EXPECT_TRUE(labelTexts(card()).contains(QStringLiteral("1234 KLM")));
    ASSERT_NE(route(), nullptr) << labelTexts(card()).join(u'|').toStdString();
    const int before = completed();
    EXPECT_GE(before, 0) << labelTexts(card()).join(u'|').toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral(" en curso"))) << progress().toStdString();

    // The driver, in his own program, records the remaining steps of the
    // trip from his day board until it ends.
    runOther(QStringLiteral("m-drv1"), QStringLiteral("TheDriverEndsHisTripUnderWay"));

    // The board's refresh: one more trip done, none under way.
    ASSERT_TRUE(press(billing, QStringLiteral("daily-billing-reload")));
    ASSERT_TRUE(spinUntil(idle));
    drainEvents();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(completed(), before + 1) << labelTexts(card()).join(u'|').toStdString();
    EXPECT_FALSE(progress().contains(QStringLiteral(" en curso"))) << progress().toStdString();
    EXPECT_EQ(route(), nullptr) << labelTexts(card()).join(u'|').toStdString();

    // His card opens his profile; the ended trip opens its page, and that
    // its schedule report, with the unload's times.
    card()->click();
    auto* profile = topAs<SelectedDriverProfilePage>(navigator);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !profile->loading() && !profile->reloading() && profile->tripCards(); }));
    QWidget* ended = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (ended = profile->tripCard(QStringLiteral("finished-t-101"))); }));
    ASSERT_TRUE(press(ended, QStringLiteral("profile-trip-title")));
    QWidget* trip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        trip = topPage();
        return trip != profile && trip->findChild<QAbstractButton*>(QStringLiteral("trip-schedule"));
    }));
    ASSERT_TRUE(press(trip, QStringLiteral("trip-schedule")));
    auto* schedule = topAs<JourneySchedulePage>(navigator);
    ASSERT_NE(schedule, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !schedule->loading() && schedule->report(); }));
    const Json stops = (*schedule->report())["segments"][0]["stops"];
    ASSERT_EQ(stops.size(), 2U);
    EXPECT_TRUE(stops[1]["arrived_at"].is_string());
    EXPECT_TRUE(stops[1]["finished_at"].is_string());
}

namespace {

// One trip under way, told alike by every view of the company: the driver
// starts a trip traffic planned for today and records its first two steps
// ("Llegada carga", "Entrada carga"), and the dispatcher's daily board, the
// driver's profile opened from his truck, his work calendar's day and his
// truck's card all name that trip, the same trips done and the same trailer.
class SameTripEverywhere : public OneCompanyShell {
protected:
    static std::string utc(const QDateTime& at) {
        return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
    }
    // Traffic plans a trip for Andrés today: loading at Logística Centro in
    // Coslada, unloading at Frutas Levante.
    static QString planToday(KorvelanApi& traffic) {
        const QDateTime now = QDateTime::currentDateTime();
        const Json plan = {
            {"reference", "DEMO-7801"},
            {"assigned_member_id", "m-drv1"},
            {"trailer_plate", "R-1001-BBC"},
            {"cargo_weight_kg", 14200},
            {"stops", Json::array({{{"kind", "load"},
                                    {"place", "Centro de Transportes de Coslada, Calle Rumanía 1, 28821 Coslada"},
                                    {"business_name", "Logística Centro"},
                                    {"lat", 40.4280},
                                    {"lng", -3.5510},
                                    {"appointment_at", utc(now.addSecs(20 * 60))}},
                                   {{"kind", "unload"},
                                    {"place", "Mercavalencia, Carrer del Tramuntana 26, 46013 València"},
                                    {"business_name", "Frutas Levante"},
                                    {"lat", 39.4380},
                                    {"lng", -0.3790},
                                    {"appointment_at", utc(now.addSecs(5 * 3600))}}})}};
        return QString::fromStdString(runTask(traffic.post(QStringLiteral("/trips/plan"), plan)).value("id", ""));
    }
    // The driver records `action` on the trip's next stop.
    static void record(KorvelanApi& driver, const QString& trip, const char* action) {
        std::string next;
        for (const Json& stop : runTask(driver.getList(QStringLiteral("/trips/") + trip + QStringLiteral("/stops")))) {
            if (stop.value("finished_at", Json()).is_null()) {
                next = stop.value("id", "");
                break;
            }
        }
        ASSERT_FALSE(next.empty());
        runTask(driver.post(QStringLiteral("/trips/") + trip + QStringLiteral("/stops/") +
                                QString::fromStdString(next) + QStringLiteral("/progress"),
                            {{"action", action}}));
    }
    // The driver ends his trip under way: the unload's remaining steps.
    static void endTripUnderWay(KorvelanApi& driver) {
        const Json unload = runTask(driver.getList(QStringLiteral("/trips/t-101/stops"))).back();
        for (const char* action : {"arrived", "start", "finish"}) {
            if (std::string(action) == "arrived" && unload["arrived_at"].is_string()) continue;
            record(driver, QStringLiteral("t-101"), action);
        }
    }
    // Andrés's freight trips done today: every stop done or closed, with
    // activity today.
    QStringList doneToday() {
        const QDate today = QDate::currentDate();
        const auto on = [&today](const Json& value) {
            return value.is_string() &&
                   QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate)
                           .toLocalTime()
                           .date() == today;
        };
        QStringList done;
        for (const Json& t : service.trips()) {
            const std::string status = t.value("status", "");
            if (t.value("assigned_member_id", "") != "m-drv1" || (status != "open" && status != "closed") ||
                t.value("activity_kind", "") == "empty_trailer_movement")
                continue;
            bool active = on(t.value("closed_at", Json()));
            for (const Json& day : t.value("activity_dates", Json::array()))
                active = active || day == today.toString(Qt::ISODate).toStdString();
            for (const Json& stop : t.value("stops", Json::array())) {
                for (const char* key : {"arrived_at", "started_at", "finished_at"}) active = active || on(stop[key]);
            }
            if (active) done << QString::fromStdString(t.value("id", ""));
        }
        return done;
    }
    // The driver starts today's trip after ending the one under way.
    QString startTodaysTrip() {
        KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
        const QString trip = planToday(*clientOf(QStringLiteral("m-disp")));
        // One trip at a time: while PED-1001 is under way the new one waits,
        // and the driver is told why.
        try {
            record(driver, trip, "arrived");
            ADD_FAILURE() << "a second trip under way";
        } catch (const KorvelanApiException& refused) {
            EXPECT_EQ(UiStrings::serverError(refused.message()),
                      QStringLiteral("Termina antes el viaje PED-1001, que está en curso."));
        }
        endTripUnderWay(driver);
        record(driver, trip, "arrived");
        record(driver, trip, "start");
        return trip;
    }
};

}  // namespace

TEST_F(SameTripEverywhere, TheTripHeStartedIsTheOneUnderWayOnEveryView) {
    clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
    const QString trip = startTodaysTrip();
    const QStringList done = doneToday();
    EXPECT_TRUE(done.contains(QStringLiteral("t-101")));
    // His truck stands at the loading dock of the trip's first stop, with
    // the trailer he has coupled, the trip's.
    ASSERT_NO_FATAL_FAILURE(selectAndresTruck());
    const QStringList card = cardLines();
    EXPECT_TRUE(card.contains(QStringLiteral("≈ 0 km/h"))) << card.join(u'|').toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("En muelle · Logística Centro"))) << card.join(u'|').toStdString();
    EXPECT_TRUE(card.join(u'|').contains(QStringLiteral("R-1001-BBC"))) << card.join(u'|').toStdString();
    const std::optional<Json> truck = truckOf("m-drv1");
    ASSERT_TRUE(truck);
    EXPECT_NEAR((*truck)["last_position"].value("lat", 0.0), 40.4280, 1e-6);

    // His profile from the card: the new trip alone under way, PED-1001 and
    // the others done today among the ended ones.
    SelectedDriverProfilePage* profile = openProfileFromCard();
    ASSERT_NE(profile, nullptr);
    const QStringList running = profileCard(profile, QStringLiteral("trip-") + trip);
    ASSERT_FALSE(running.isEmpty());
    EXPECT_EQ(running.front(), QStringLiteral("En curso")) << running.join(u'|').toStdString();
    const QStringList underWay = tripsUnderWay(profile);
    EXPECT_EQ(underWay, QStringList{trip});
    for (const QString& id : done) {
        EXPECT_FALSE(profileCard(profile, QStringLiteral("finished-") + id).isEmpty()) << id.toStdString();
    }
    navigator->pop();
    drainEvents();

    // The daily board: the same trip under way, after the same trips done.
    DailyBillingEnvironment boardEnvironment;
    boardEnvironment.lifecycle = &lifecycle;
    boardEnvironment.timers = &clock;
    boardEnvironment.clock = &clock;
    auto* board = new DailyBillingPage(
        *api, [](Json) { return nothing(); }, navigator, boardEnvironment);
    navigator->push(board);
    ASSERT_TRUE(spinUntil([&] { return !board->loading() && !board->inFlight(); }));
    drainEvents();
    const Json* row = nullptr;
    for (const Json& r : board->drivers()) {
        if (r.value("id", "") == "m-drv1") row = &r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value("in_progress", -1), 1);
    EXPECT_EQ(row->value("completed", -1), done.size()) << done.join(u' ').toStdString();
    auto* boardCard = board->findChild<QAbstractButton*>(QStringLiteral("daily-billing-card-m-drv1"));
    ASSERT_NE(boardCard, nullptr);
    auto* progress = boardCard->findChild<QLabel*>(QStringLiteral("daily-billing-progress-line"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->text(), QStringLiteral("Viaje %1 en curso").arg(done.size() + 1));
    auto* route = boardCard->findChild<QLabel*>(QStringLiteral("daily-billing-route"));
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->text().contains(QStringLiteral("Coslada"))) << route->text().toStdString();
    navigator->pop();
    drainEvents();

    // His work calendar's day: the trip with its activity, the trips done,
    // a trip not started yet as planned, and the count of those with activity.
    WorkCalendarEnvironment calendarEnvironment;
    calendarEnvironment.lifecycle = &lifecycle;
    calendarEnvironment.timers = &clock;
    calendarEnvironment.clock = &clock;
    WorkCalendarOptions options;
    options.memberId = QStringLiteral("m-drv1");
    options.fromDate = QDate::currentDate();
    auto* calendar = new WorkCalendarPage(*api, std::move(options), navigator, calendarEnvironment);
    navigator->push(calendar);
    ASSERT_TRUE(spinUntil([&] { return calendar->loaded() && !calendar->loading() && !calendar->busy(); }));
    drainEvents();
    const auto summary = [calendar](const QString& id) {
        auto* card = calendar->findChild<QWidget*>(QStringLiteral("work-calendar-trip-") + id);
        return card ? labelTexts(card).join(u'|') : QString();
    };
    EXPECT_TRUE(summary(trip).contains(QStringLiteral("Actividad registrada"))) << summary(trip).toStdString();
    for (const QString& id : done) {
        EXPECT_TRUE(summary(id).contains(QStringLiteral("Actividad registrada"))) << id.toStdString();
    }
    EXPECT_TRUE(summary(QStringLiteral("t-102")).endsWith(QStringLiteral("Programado")))
        << summary(QStringLiteral("t-102")).toStdString();
    int withActivity = 0;
    for (auto* card : calendar->findChildren<QWidget*>()) {
        if (card->objectName().startsWith(QStringLiteral("work-calendar-trip-")) &&
            labelTexts(card).join(u'|').contains(QStringLiteral("Actividad registrada")))
            ++withActivity;
    }
    EXPECT_TRUE(labelTexts(calendar).contains(QStringLiteral("Viajes con actividad: %1").arg(withActivity)))
        << labelTexts(calendar).join(u'|').toStdString();
}

TEST_F(SameTripEverywhere, APickupRefusedForACoupledTrailerTellsTheDriverWhy) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    ASSERT_NO_FATAL_FAILURE(assignDepositedTrailer(traffic, "R-3004-JKL", "m-drv1"));
    leaveTheUnload(driver);

    // He stands at its parking, still pulling R-1001-BBC: the take is
    // refused, and the page says which trailer to drop first.
    Navigator pages;
    auto* page = new TrailerPickupPage(driver, &pages, {&clock});
    pages.push(page);
    ASSERT_TRUE(spinUntil([&] { return page->record() && !page->loading(); }));
    page->setKind(QStringLiteral("loaded"));
    page->setQuery(QStringLiteral("3004"));
    ASSERT_EQ(page->shownItems().size(), 1U);
    launch(page->take(page->shownItems().front()));
    QDialog* confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("pickup-confirm-dialog") && widget->isVisible())
                confirm = qobject_cast<QDialog*>(widget);
        }
        return confirm != nullptr;
    }));
    auto* yes = confirm->findChild<QPushButton*>(QStringLiteral("dialog-answer-1"));
    ASSERT_NE(yes, nullptr);
    yes->click();
    ASSERT_TRUE(spinUntil([&] { return !page->taking() && !page->loading(); }));
    ASSERT_TRUE(page->error());
    EXPECT_EQ(*page->error(), QStringLiteral("Deja primero el remolque R-1001-BBC que llevas enganchado."));
    EXPECT_EQ(page->errorLine()->text(), *page->error());
    // The refusal names its code, so it reads in the driver's language too.
    try {
        runTask(driver.post(
            QStringLiteral("/me/trailers/take"),
            {{"source", "loaded"}, {"id", page->shownItems().front()["id"]}, {"expected_plate", "R-3004-JKL"}}));
        ADD_FAILURE() << "the take went through";
    } catch (const KorvelanApiException& refused) {
        ASSERT_TRUE(refused.detail().has_value());
        EXPECT_EQ(refused.detail()->value("code", ""), "trailer_already_coupled");
        EXPECT_EQ(refused.detail()->value("trailer_plate", ""), "R-1001-BBC");
        UiStrings::setCurrentLanguage(QStringLiteral("ro"));
        EXPECT_EQ(UiStrings::serverError(refused.message()),
                  QStringLiteral("Lasă mai întâi remorca R-1001-BBC pe care o ai cuplată."));
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    pages.pop();
    drainEvents();
}

TEST_F(SameTripEverywhere, ANewTripsConsignmentNoteIsDraftedFromItsOwnStops) {
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    const QString trip = planToday(traffic);
    const Json planned = runTask(traffic.getList(QStringLiteral("/trips/") + trip + QStringLiteral("/stops"))).front();
    const Json fields =
        runTask(traffic.get(QStringLiteral("/trips/") + trip + QStringLiteral("/deca/draft")))["fields"];
    // Its shipper and loading business are its load stop's (a saved
    // business, with its tax id), its consignee its unload's.
    EXPECT_EQ(fields.value("contractual_shipper_name", ""), "Logística Centro");
    EXPECT_EQ(fields.value("contractual_shipper_tax_id", ""), "B28765432");
    EXPECT_EQ(fields.value("loading_business_name", ""), "Logística Centro");
    EXPECT_EQ(fields.value("consignee_name", ""), "Frutas Levante");
    // Its own goods and time; nothing of another trip.
    EXPECT_EQ(fields.value("cargo_weight_kg", 0), 14200);
    EXPECT_TRUE(fields["cargo_description"].is_null()) << fields.dump();
    EXPECT_EQ(fields.value("transport_date", ""), planned.value("appointment_at", ""));
    EXPECT_EQ(fields.value("trailer_plate", ""), "R-1001-BBC");
    EXPECT_EQ(fields.dump().find("Harinas"), std::string::npos) << fields.dump();
}

TEST_F(SameTripEverywhere, ADayOffAcceptedForTodayMakesHimAbsentInTheDepotPicker) {
    KorvelanApi& driver = *clientOf(QStringLiteral("m-drv1"));
    KorvelanApi& traffic = *clientOf(QStringLiteral("m-disp"));
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    const Json asked = runTask(
        driver.post(QStringLiteral("/vacations"), {{"kind", "day_off"}, {"from_date", today}, {"to_date", today}}));
    const QString id = QString::fromStdString(asked.value("id", ""));
    // Traffic is told of a day off, and whose.
    const Json told = runTask(traffic.get(QStringLiteral("/notifications?order=chronological")))["items"].front();
    EXPECT_EQ(UiStrings::notice(told), QStringLiteral("Solicitud de día libre · Andrés Molina Ruiz"));

    const Json deposit = depositOf(traffic, "R-3004-JKL");
    ASSERT_TRUE(deposit.is_object());
    Navigator pages;
    auto* picker = new DepositAssignPage(traffic, nullptr, &pages, deposit);
    pages.push(picker);
    const auto availability = [picker] {
        for (const Json& person : picker->people()) {
            if (person.value("id", "") == "m-drv1") return assignmentAvailability(person);
        }
        return QString();
    };
    ASSERT_TRUE(spinUntil([&] { return !picker->loading(); }));
    EXPECT_EQ(availability(), QStringLiteral("Puede recibir viaje"));

    // Accepted, the day is his day off everywhere: absent in the picker, and
    // he hears of it by its own name.
    runTask(traffic.patch(QStringLiteral("/vacations/") + id,
                          {{"status", "approved"}, {"expected_from_date", today}, {"expected_to_date", today}}));
    runTask(picker->load());
    EXPECT_EQ(availability(), QStringLiteral("Ausente hoy"));
    const Json decided = runTask(driver.get(QStringLiteral("/notifications?order=chronological")))["items"].front();
    EXPECT_EQ(UiStrings::notice(decided), QStringLiteral("Día libre aceptado · Andrés Molina Ruiz"));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_EQ(UiStrings::notice(decided), QStringLiteral("Day off approved · Andrés Molina Ruiz"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    pages.pop();
    drainEvents();
}
