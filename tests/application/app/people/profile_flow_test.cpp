// The member profile, the coordinator profile and the profile settings end
// to end against the fake service: loading trips and their stops, moving a
// trip around an empty-trailer movement, a stale order, the coordinator's
// checks and polls, the save bodies, the state question and the passwords.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <string_view>

#include "application/api/korvelan_api_exception.h"
#include "application/app/people/member_profile_page.h"
#include "application/app/people/profile_settings_page.h"
#include "application/app/people/staff_profile_page.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/trip_driver_button.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/activity_badge.h"
#include "application/components/gradient_button.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/kept_rows.h"
#include "application/guide/user_guide_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Drives the profile and settings pages against a fake service held in the test, and judges them
// both by their widgets and by the requests the service recorded. A test signs in, builds the
// page's inputs, pushes the page on the navigator and spins the event loop until the page's own
// flags say the work is over. The clock is moved by hand, so a poll comes when a test advances it
// by one interval. Request counts add up over a test, so a check after several steps compares with
// a count taken before or with the running total.
class ProfileFlow : public ::testing::Test, public PeopleFixture {
protected:
    // The expected texts below are Spanish literals, so the language is set before any page builds
    // its labels.
    ProfileFlow() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // The inputs hold plain pointers to the fixture's objects, so sign in first: a later signIn
    // puts another object in `api` and this pointer would not follow it. The callbacks do nothing;
    // a test changes the fields it cares about before handing the inputs on.
    DriverProfileInputs inputsFor(const Json& member) {
        DriverProfileInputs inputs;
        inputs.api = api.get();
        inputs.member = member;
        // The co_return makes the lambda a coroutine that finishes at once. Without it the body
        // would end without returning the Task it promises.
        inputs.openTrip = [](Json) -> QCoro::Task<> { co_return; };
        inputs.onChat = [] {};
        inputs.onCall = [] {};
        inputs.navigator = navigator;
        inputs.lifecycle = &lifecycle;
        inputs.timers = &clock;
        inputs.clock = &clock;
        return inputs;
    }

    // Returns a page whose first load has ended and whose nearby cards are made. The result of the
    // wait is ignored, so a load that never ends shows up in the caller's own checks. The
    // navigator has the page from the push on; the tests leave the pointer alone once they pop it.
    SelectedDriverProfilePage* openProfile(DriverProfileInputs inputs) {
        auto* page = new SelectedDriverProfilePage(std::move(inputs));
        navigator->push(page);
        spinUntil([&] { return !page->loading(); });
        settleCards();
        return page;
    }

    // The cards near the view come on the turns after a load.
    static void settleCards() {
        // The limit of 100 turns keeps a list that never finishes from hanging the test. When
        // nothing is being made, no turn is spent.
        for (int turn = 0; turn < 100 && KeptRows::anyMaking(); ++turn) drainEvents();
    }

    static QString labelText(QWidget* page, const char* name) {
        auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
        if (label) return label->text();
        auto* button = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
        return button ? button->text() : QStringLiteral("<none>");
    }

    // Counts the stop requests of one trip since the service started recording, so 2 after a first
    // load of 1 means one more was sent.
    int stopReads(const char* trip) { return requests("GET", QStringLiteral("/trips/%1/stops").arg(trip)); }
};

// Gives a copy, which later requests cannot change. With no such request, or one without a JSON
// body, it gives a null value, and at() on that throws, so a caller's check fails instead of
// passing on nothing.
Json lastBody(FakeKorvelanService& service, const QByteArray& method, const QString& path) {
    const RecordedRequest* request = service.lastRequest(method, path);
    return request && request->json ? *request->json : Json();
}

}  // namespace

// The plate is 50,000 letters without a space, so it cannot be wrapped at a word. The button's
// size hint has to stay within the page while its tooltip still holds the whole plate, so the two
// cannot simply share one full-width text.
TEST_F(ProfileFlow, ALongPlateKeepsTheHeaderWithinThePage) {
    signIn(QStringLiteral("lider"));
    const QString plate(50'000, u'P');
    auto* page = openProfile(inputsFor(Json{{"id", "m-x"}, {"plate", plate.toStdString()}}));
    drainEvents();
    auto* plateLine = page->findChild<QPushButton*>(QStringLiteral("profile-second-line"));
    ASSERT_NE(plateLine, nullptr);
    EXPECT_LE(plateLine->sizeHint().width(), page->width());
    EXPECT_EQ(plateLine->toolTip(), plate);
    EXPECT_EQ(widthFaults(page->window(), page->window()->width()), QStringList());
}

// Runs the same page over three members, once as a driver's profile and twice in coordinator mode,
// and goes back to the first page after each so that one case leaves nothing on the navigator for
// the next.
TEST_F(ProfileFlow, HeaderFallbacksAndCoordinatorMode) {
    signIn(QStringLiteral("lider"));
    struct Case {
        const char* label;
        Json member;
        bool coordinator;
        const char* secondLine;
        const char* phone;
        const char* identity;
        // Outside coordinator mode the call button stays enabled without a telephone, as in the
        // first row. In coordinator mode it follows the telephone: off for the owner who has none,
        // on for the dispatcher who has one.
        bool callEnabled;
    };
    // None of the three carries a full_name, so the name line has to fall back to "Conductor" in
    // each case, the coordinators included.
    const Case cases[] = {
        {"a bare driver", Json{{"id", "m-x"}}, false, "Matrícula · Sin matrícula", "Sin teléfono",
         "DNI / NIE · Pendiente", true},
        {"an owner without a telephone", Json{{"id", "m-y"}, {"role", "owner"}}, true, "Líder", "Sin teléfono",
         "<none>", false},
        {"a dispatcher", Json{{"id", "m-z"}, {"role", "dispatcher"}, {"telephone", "600 1"}}, true, "Jefe de tráfico",
         "600 1", "<none>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the page exists, so that a list read made while opening it would count
        // against coordinator mode.
        const int tripReads = requests("GET", QStringLiteral("/trips"));
        DriverProfileInputs inputs = inputsFor(c.member);
        inputs.trafficProfile = c.coordinator;
        auto* page = openProfile(std::move(inputs));
        EXPECT_EQ(labelText(page, "profile-name"), QStringLiteral("Conductor"));
        EXPECT_EQ(labelText(page, "profile-second-line"), QString::fromUtf8(c.secondLine));
        EXPECT_EQ(labelText(page, "profile-phone"), QString::fromUtf8(c.phone));
        EXPECT_EQ(labelText(page, "profile-identity"), QString::fromUtf8(c.identity));
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("profile-call"))->isEnabled(), c.callEnabled);
        // Coordinator mode loads nothing and runs no timer.
        EXPECT_EQ(page->polling(), !c.coordinator);
        // The events are drained before counting because a load started by the page could still be
        // waiting for its turn. Without that, a late read would go unnoticed.
        if (c.coordinator) {
            drainEvents();
            EXPECT_EQ(requests("GET", QStringLiteral("/trips")), tripReads);
            EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("profile-progress")), nullptr);
            // Tab 3 offers no edit on another coordinator.
            page->selectSegment(3);
            EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("profile-edit")), nullptr);
            // The chosen tab takes the highlight, however it was chosen.
            EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("profile-tab-3"))->isChecked());
            EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("profile-tab-0"))->isChecked());
        }
        // The second segment never becomes the selected tab, nor takes its highlight.
        const int before = page->selectedTab();
        const auto segment = [&](int i) {
            return page->findChild<QPushButton*>(QStringLiteral("profile-tab-%1").arg(i));
        };
        segment(1)->click();
        EXPECT_EQ(page->selectedTab(), before);
        EXPECT_TRUE(segment(before)->isChecked());
        EXPECT_FALSE(segment(1)->isChecked());
        // The click opens another page some turns later. Going back before it arrived would let it
        // land on the navigator during the next case.
        ASSERT_TRUE(spinUntil([&] { return !navigator->isOnTop(page); }));
        navigator->popToFirst();
        drainEvents();
    }
}

// Follows three trips through a load, a poll with a failed stop request, a poll with a failed list
// and a good poll. Trips and stops already held have to survive each failure, while the error text
// is set by a failed list but not by a failed stop request.
TEST_F(ProfileFlow, AReloadAsksStopsOnlyForTripsWithoutThemAndKeepsThoseThatFail) {
    signIn(QStringLiteral("lider"));
    const QDate today = QDate::currentDate();
    // Ten in the morning local time, written in UTC, so the trip falls on the local today whatever
    // the time zone. In a zone two hours ahead it is sent as 08:00Z and read back as 10:00.
    const QString at = QDateTime(today, QTime(10, 0)).toUTC().toString(Qt::ISODate);
    // This trip brings its stops, so no request is made for them. They come as order 2, order 1
    // and a plain string: the page has to drop the string and sort the rest, which leaves two
    // stops with s-a1 first.
    const Json carried = {{"id", "t-a"},
                          {"status", "scheduled"},
                          {"scheduled_at", at.toStdString()},
                          {"stops", Json::array({{{"id", "s-a2"}, {"order", 2}, {"kind", "unload"}},
                                                 {{"id", "s-a1"}, {"order", 1}, {"kind", "load"}},
                                                 "junk"})}};
    const Json bare = {{"id", "t-101"}, {"status", "scheduled"}, {"scheduled_at", at.toStdString()}};
    // This one has no stops either, yet none are asked for: it is closed and its day is long past.
    // Lacking stops is therefore not enough to cause a request.
    const Json old = {{"id", "t-old"}, {"status", "closed"}, {"scheduled_at", "2020-01-01T08:00:00Z"}};
    const QString list = QStringLiteral("/trips?member_id=m-drv1&include_activity=true");
    // The 7 at the end is no trip and has to be skipped, which is why three trips are expected
    // from four entries. kAlways keeps this reply standing for the polls that follow the first
    // load.
    service.script("GET", list, FakeReply::json(Json::array({carried, bare, old, 7})), FakeKorvelanService::kAlways);
    auto* page = openProfile(inputsFor(service.member(QStringLiteral("m-drv1"))));
    ASSERT_FALSE(page->errorText().has_value());
    EXPECT_EQ(page->trips().size(), 3u);
    EXPECT_EQ(stopReads("t-a"), 0);
    EXPECT_EQ(stopReads("t-101"), 1);
    EXPECT_EQ(stopReads("t-old"), 0);
    const Json& sorted = page->stopsByTrip().at("t-a");
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].at("id"), "s-a1");
    ASSERT_EQ(page->stopsByTrip().count("t-101"), 1u);
    // A copy, because the reload below may replace the page's map and a reference would then
    // compare the new stops with themselves, or refer to something gone.
    const Json kept = page->stopsByTrip().at("t-101");
    ASSERT_FALSE(kept.empty());

    // A tick whose stop request fails keeps that trip's stops, silently.
    service.script("GET", QStringLiteral("/trips/t-101/stops"), FakeReply::error(500, QStringLiteral("Caído")));
    clock.advance(std::chrono::seconds(SelectedDriverProfilePage::kPollSeconds));
    // The request is counted when it reaches the service, before the page has dealt with the
    // reply. Waiting for the end of the reload as well makes sure the failure was handled before
    // the stops are compared.
    ASSERT_TRUE(spinUntil([&] { return stopReads("t-101") == 2 && !page->reloading(); }));
    EXPECT_EQ(page->stopsByTrip().at("t-101"), kept);
    EXPECT_FALSE(page->errorText().has_value());

    // A failed list keeps the trips and shows the error; the next good one clears it.
    service.clearScripts();
    service.script("GET", list, FakeReply::error(500, QStringLiteral("Caído")));
    clock.advance(std::chrono::seconds(SelectedDriverProfilePage::kPollSeconds));
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value(); }));
    EXPECT_EQ(page->trips().size(), 3u);
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("profile-error")), nullptr);
    clock.advance(std::chrono::seconds(SelectedDriverProfilePage::kPollSeconds));
    ASSERT_TRUE(spinUntil([&] { return !page->errorText().has_value() && !page->reloading(); }));
}

// Checks a move of a trip in three ways: positions that change nothing, a real move with the body
// it sends, and a move based on an order that has since changed on the service.
TEST_F(ProfileFlow, MovesAroundAnEmptyMovementAndAStaleOrder) {
    addDayBoardDemo(service);
    signIn(QStringLiteral("lider"));
    auto* page = openProfile(inputsFor(service.member(QStringLiteral("m-drv1"))));
    ASSERT_FALSE(page->errorText().has_value());
    // The order: t-101, t-108, t-102, t-103 with the movement t-109 after t-101.
    const auto orderButton = [&](const char* id) {
        return page->findChild<QWidget*>(QStringLiteral("profile-order-") + QLatin1String(id));
    };
    ASSERT_NE(orderButton("t-108"), nullptr);
    EXPECT_EQ(orderButton("t-109"), nullptr);

    // To 0, beyond the list, or where it is: nothing is read or sent.
    for (int position : {0, 5, 2}) {
        runTask(page->moveProfileTrip(QStringLiteral("t-108"), position));
        EXPECT_EQ(requests("GET", QStringLiteral("/trip-work-order")), 0) << position;
        EXPECT_EQ(requests("PATCH", QStringLiteral("/trip-work-order")), 0) << position;
    }

    runTask(page->moveProfileTrip(QStringLiteral("t-108"), 1));
    ASSERT_EQ(requests("PATCH", QStringLiteral("/trip-work-order")), 1);
    const Json body = lastBody(service, "PATCH", QStringLiteral("/trip-work-order"));
    EXPECT_EQ(body.at("member_id"), "m-drv1");
    // The movement keeps its slot while the trips flow around it. The day was t-101, t-109, t-108,
    // t-102, t-103, with t-109 in the second slot. Moving t-108 to 1 orders the trips t-108,
    // t-101, t-102, t-103, and these fill the slots other than the second. The movement has to be
    // sent too, although it has no number of its own.
    EXPECT_EQ(body.at("trip_ids"), (Json::array({"t-108", "t-109", "t-101", "t-102", "t-103"})));
    // The move is followed by a reload, and the number checked below is that of the reloaded card,
    // so both have to be over.
    ASSERT_TRUE(spinUntil([&] { return !page->moving() && !page->reloading(); }));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("profile-trip-t-108"))->property("tripNumber").toInt(), 1);

    // Another user changes the order meanwhile: refused, nothing written, reloaded.
    for (Json& trip : service.trips()) {
        if (trip.value("id", "") == "t-103") trip["work_order"] = 0;
    }
    const int reads = requests("GET", QStringLiteral("/trips"));
    runTask(page->moveProfileTrip(QStringLiteral("t-102"), 1));
    // Still the one request of the first move, so the refused move sent none.
    EXPECT_EQ(requests("PATCH", QStringLiteral("/trip-work-order")), 1);
    EXPECT_GT(requests("GET", QStringLiteral("/trips")), reads);
    EXPECT_FALSE(page->moving());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("profile-trip-t-103"))->property("tripNumber").toInt(), 1);
}

// Takes snapshots of which widget stands for which key and compares them across polls: an
// unchanged day, changed contents, a changed order and a removed trip. A rebuilt card would lose
// its widget's state, so identity is what is tested here, not just looks.
TEST_F(ProfileFlow, ReloadsKeepTheCardsOfUnchangedTrips) {
    addDayBoardDemo(service);
    signIn(QStringLiteral("lider"));
    auto* page = openProfile(inputsFor(service.member(QStringLiteral("m-drv1"))));
    ASSERT_FALSE(page->errorText().has_value());
    ASSERT_NE(page->tripCards(), nullptr);
    const KeptRows& cards = *page->tripCards();
    using Shown = std::map<QString, QPointer<QWidget>>;
    // The snapshot holds guarded pointers. A deleted card turns null in older snapshots, so a new
    // widget that happens to get the same address is not mistaken for the old one.
    const auto shown = [&] {
        Shown out;
        // Each card as made, at once for one out of the view.
        for (const QString& key : cards.keys()) out[key] = page->tripCard(key);
        return out;
    };
    // Waits for a new list request and for the end of the reload. Testing the reload flag alone
    // would succeed before the poll had begun. It gives false when the wait runs out, which is why
    // callers assert on it.
    const auto poll = [&] {
        const int reads = requests("GET", QStringLiteral("/trips"));
        clock.advance(std::chrono::seconds(SelectedDriverProfilePage::kPollSeconds));
        const bool polled =
            spinUntil([&] { return requests("GET", QStringLiteral("/trips")) > reads && !page->reloading(); });
        settleCards();
        return polled;
    };
    // Returns a reference into the service's store, so that an assignment to it changes what the
    // next poll brings. The explicit return type matters: without it the lambda would return a
    // copy and the edits would be lost.
    const auto trip = [&](const char* id) -> Json& {
        for (Json& t : service.trips()) {
            if (t.value("id", "") == id) return t;
        }
        ADD_FAILURE() << id;
        // A reference has to be returned even for an unknown id. The failure is already recorded,
        // so the first trip merely stands in to let the test go on.
        return service.trips()[0];
    };
    // Gives the place of a key in the list, or the number of keys when it is missing. The
    // iterators come from separate calls, so this needs keys() to give the same container each
    // time.
    const auto place = [&](const char* key) {
        const auto found = std::find(cards.keys().begin(), cards.keys().end(), QString::fromLatin1(key));
        return found - cards.keys().begin();
    };
    const Shown first = shown();
    for (const char* key : {"trip-t-101", "trip-t-102", "trip-t-103", "movement-t-109", "upcoming-t-112"})
        ASSERT_EQ(first.count(QString::fromLatin1(key)), 1u) << key;

    // A poll that brought the same day makes nothing and moves nothing.
    ASSERT_TRUE(poll());
    EXPECT_EQ(shown(), first);

    // A changed trip and a trip whose stops changed are made anew, in their
    // places and shown; every other card stays the same widget.
    trip("t-102")["closing_note"] = "Cliente cerrado.";
    trip("t-103")["stops"][0]["dock"] = "9";
    ASSERT_TRUE(poll());
    drainEvents();
    Shown second = shown();
    EXPECT_EQ(second.size(), first.size());
    // A card deleted since the first snapshot reads null here and so counts as different from its
    // successor. The test fails both when a changed card was kept and when an unchanged one was
    // remade.
    for (const auto& [key, widget] : first) {
        const bool changed = key == QLatin1String("trip-t-102") || key == QLatin1String("trip-t-103");
        EXPECT_EQ(second[key] != widget, changed) << key.toStdString();
    }
    // Shown in the list (a card out of the view stands hidden until scrolled to).
    EXPECT_TRUE(cards.shows(QStringLiteral("trip-t-102")));
    EXPECT_TRUE(cards.shows(QStringLiteral("trip-t-103")));
    const auto docks = second[QStringLiteral("trip-t-103")]->findChildren<QLabel*>(QStringLiteral("profile-stop-dock"));
    ASSERT_FALSE(docks.isEmpty());
    // The stored dock is just "9"; the card puts the word before it.
    EXPECT_EQ(docks.first()->text(), QStringLiteral("Muelle 9"));

    // A new working order: the cards follow it and are numbered again; the
    // ones above them stay.
    EXPECT_LT(place("trip-t-102"), place("trip-t-103"));
    // Only the order of these two is turned round, 4 before 5. They are numbered 3 and 4 because
    // t-101 and t-108 come before them and the movement between takes no number.
    trip("t-102")["work_order"] = 5;
    trip("t-103")["work_order"] = 4;
    ASSERT_TRUE(poll());
    EXPECT_LT(place("trip-t-103"), place("trip-t-102"));
    EXPECT_EQ(page->tripCard(QStringLiteral("trip-t-103"))->property("tripNumber").toInt(), 3);
    EXPECT_EQ(page->tripCard(QStringLiteral("trip-t-102"))->property("tripNumber").toInt(), 4);
    EXPECT_EQ(page->tripCard(QStringLiteral("trip-t-101")), second[QStringLiteral("trip-t-101")]);
    EXPECT_EQ(page->tripCard(QStringLiteral("movement-t-109")), second[QStringLiteral("movement-t-109")]);

    // A trip that went takes its card with it at once.
    auto& all = service.trips();
    // Goes by index and reads the size anew each round, since erasing would invalidate iterators
    // held across the loop.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].value("id", "") == "t-108") all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ASSERT_TRUE(poll());
    EXPECT_EQ(page->tripCard(QStringLiteral("trip-t-108")), nullptr);
    // The key being gone from the list is not enough: the widget itself must have left the page's
    // tree by now, not on some later turn.
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("profile-trip-t-108")), nullptr);
    EXPECT_EQ(page->tripCard(QStringLiteral("upcoming-t-112")), second[QStringLiteral("upcoming-t-112")]);
}

// The profile of a coordinator is read again from the service before it is shown. The scripted
// replies here answer one request each, so the retry and the later polls fall back on the
// service's own record.
TEST_F(ProfileFlow, ACoordinatorIsCheckedPolledAndRetried) {
    signIn(QStringLiteral("lider"));
    const auto open = [&](const Json& member) {
        StaffProfileInputs inputs;
        inputs.api = api.get();
        inputs.member = member;
        inputs.navigator = navigator;
        inputs.lifecycle = &lifecycle;
        inputs.timers = &clock;
        inputs.clock = &clock;
        auto* page = new StaffProfilePage(std::move(inputs));
        navigator->push(page);
        spinUntil([&] { return !page->loading(); });
        return page;
    };
    // The member became a driver meanwhile.
    service.script("GET", QStringLiteral("/staff/members/m-disp/profile"),
                   FakeReply::json(Json{{"id", "m-disp"}, {"role", "driver"}}));
    StaffProfilePage* page = open(service.member(QStringLiteral("m-disp")));
    EXPECT_EQ(page->errorText().value_or(QString()), QStringLiteral("Conductor no encontrado"));
    // Visibility is asked relative to the page, so the answer does not depend on whether the
    // window itself is on screen.
    EXPECT_TRUE(page->retryButton()->isVisibleTo(page));
    EXPECT_EQ(page->profilePage(), nullptr);
    page->retryButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page->profilePage() != nullptr; }));

    // A failed poll hides the profile behind the error until a poll succeeds.
    service.script("GET", QStringLiteral("/staff/members/m-disp/profile"), FakeReply::error(500, QStringLiteral("x")));
    clock.advance(std::chrono::seconds(StaffProfilePage::kPollSeconds));
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value(); }));
    EXPECT_TRUE(page->waitText()->isVisibleTo(page));
    clock.advance(std::chrono::seconds(StaffProfilePage::kPollSeconds));
    ASSERT_TRUE(spinUntil([&] { return !page->errorText().has_value(); }));
    // The failed poll hid the profile, and the good one has to bring it back into view.
    ASSERT_NE(page->profilePage(), nullptr);
    EXPECT_TRUE(page->profilePage()->isVisibleTo(page));
    navigator->popToFirst();
    drainEvents();

    // A numeric id is the same id.
    service.script("GET", QStringLiteral("/staff/members/7/profile"),
                   FakeReply::json(Json{{"id", 7}, {"role", "dispatcher"}, {"full_name", "Rosa Gil"}}));
    // Just the id is passed in, as a number. The request path has to carry it as the text 7, and
    // the reply's numeric 7 has to be accepted as the same member.
    page = open(Json{{"id", 7}});
    EXPECT_FALSE(page->errorText().has_value());
    ASSERT_NE(page->profilePage(), nullptr);
}

// Renames the coordinator twice through polls and checks that the inner page and its panels are
// updated in place instead of built again.
TEST_F(ProfileFlow, ACoordinatorsChangedProfileKeepsTheTabAndItsPanels) {
    signIn(QStringLiteral("lider"));
    StaffProfileInputs inputs;
    inputs.api = api.get();
    inputs.member = service.member(QStringLiteral("m-disp"));
    inputs.navigator = navigator;
    inputs.lifecycle = &lifecycle;
    inputs.timers = &clock;
    inputs.clock = &clock;
    auto* page = new StaffProfilePage(std::move(inputs));
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->profilePage() != nullptr; }));
    // Guarded pointers: if the inner page were rebuilt, these would turn null and differ from the
    // widgets found afterwards.
    QPointer<SelectedDriverProfilePage> shown = page->profilePage();
    QPointer<TrafficWorkCard> workCard = shown->findChild<TrafficWorkCard*>();
    QPointer<TrafficAssignmentsPanel> assignments = shown->findChild<TrafficAssignmentsPanel*>();
    ASSERT_TRUE(workCard && assignments);

    // A poll brings the coordinator under a new name: the same page follows
    // it, with its work card and the assignments panel as they were.
    const auto renamedTo = [&](const char* name) {
        Json renamed = service.member(QStringLiteral("m-disp"));
        renamed["full_name"] = name;
        service.clearScripts();
        service.script("GET", QStringLiteral("/staff/members/m-disp/profile"), FakeReply::json(renamed),
                       FakeKorvelanService::kAlways);
        clock.advance(std::chrono::seconds(StaffProfilePage::kPollSeconds));
        // The check for null comes first, so that a page deleted by the poll ends in a timed-out
        // wait and a failed assertion rather than in a crash.
        return spinUntil([&] { return shown && shown->person().value("full_name", "") == name; });
    };
    ASSERT_TRUE(renamedTo("Rosa Gil Martín"));
    EXPECT_EQ(page->profilePage(), shown.data());
    EXPECT_EQ(shown->findChild<TrafficWorkCard*>(), workCard.data());
    EXPECT_EQ(shown->findChild<TrafficAssignmentsPanel*>(), assignments.data());

    // The chosen tab stays chosen across the next change.
    shown->selectSegment(3);
    ASSERT_TRUE(renamedTo("Rosa Gil"));
    EXPECT_EQ(page->profilePage(), shown.data());
    EXPECT_EQ(shown->selectedTab(), 3);
    EXPECT_EQ(shown->findChild<TrafficWorkCard*>(), workCard.data());
}

// Opens the driver's own profile with two unseen incidents and then with none. The trip has an
// entry in the map both times, so a count of 0 has to behave like nothing unseen: no pulse and an
// empty badge.
TEST_F(ProfileFlow, TheOwnProfilePulsesForUnseenIncidentsAndOffersNoTrafficButtons) {
    signIn(QStringLiteral("conductor1"));
    for (const int unseen : {2, 0}) {
        SCOPED_TRACE(unseen);
        DriverProfileInputs inputs = inputsFor(service.member(QStringLiteral("m-drv1")));
        inputs.own = true;
        inputs.unseenIncidentsByTrip = {{QStringLiteral("t-101"), unseen}};
        inputs.tripIncidents = [](Json) -> QCoro::Task<> { co_return; };
        // Given or not, an own profile shows none of traffic's trip buttons.
        inputs.editTrip = [](Json) -> QCoro::Task<> { co_return; };
        auto* page = openProfile(std::move(inputs));
        auto* card = page->findChild<QWidget*>(QStringLiteral("profile-trip-t-101"));
        ASSERT_NE(card, nullptr);
        auto* icon = card->findChild<IncidentPulseIcon*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->unseen(), unseen > 0);
        if (unseen > 0) {
            // It breathes only while some of it is in view, once the page has settled.
            for (QWidget* w = icon->parentWidget(); w; w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(icon);
            }
            // The result is ignored on purpose: the check after the block reports a missing pulse,
            // and also covers the case without unseen incidents.
            spinUntil([&] { return icon->pulsing(); });
        }
        EXPECT_EQ(icon->pulsing(), unseen > 0);
        auto* badge = card->findChild<ActivityBadge*>();
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(ActivityBadge::badgeText(badge->count()), unseen > 0 ? QStringLiteral("2") : QString());
        EXPECT_EQ(card->findChild<TripDriverButton*>(), nullptr);
        EXPECT_EQ(card->findChild<TrafficCompleteButton*>(), nullptr);
        EXPECT_EQ(card->findChild<TripTrailerButton*>(), nullptr);
        EXPECT_EQ(card->findChild<CargoCancellationButton*>(), nullptr);
        EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("profile-trip-edit")), nullptr);
        navigator->pop();
        drainEvents();
    }
}

TEST_F(ProfileFlow, TheSecondTabOpensTheCalendarOfAContractorOrTheExtrasOfADriver) {
    signIn(QStringLiteral("lider"));
    for (const char* id : {"m-ctr", "m-drv1"}) {
        SCOPED_TRACE(id);
        DriverProfileInputs inputs = inputsFor(service.member(QString::fromLatin1(id)));
        // The string_view makes this a comparison of the text. Comparing the two char pointers
        // would ask whether the literals share an address. The page learns that the member is a
        // contractor from this flag.
        inputs.contractor = std::string_view(id) == "m-ctr";
        auto* page = openProfile(std::move(inputs));
        auto* tab = page->findChild<QPushButton*>(QStringLiteral("profile-tab-1"));
        ASSERT_NE(tab, nullptr);
        tab->click();
        ASSERT_TRUE(spinUntil([&] { return !navigator->isOnTop(page); }));
        QWidget* top = navigator->widgetOf(navigator->top());
        if (auto* calendar = qobject_cast<WorkCalendarPage*>(top)) {
            // Ties the kind of page to the member, so a calendar opened for the driver fails here
            // and an extras report opened for the contractor fails in the other branch.
            EXPECT_STREQ(id, "m-ctr");
            EXPECT_EQ(calendar->calendarMemberId(), QStringLiteral("m-ctr"));
            ASSERT_TRUE(spinUntil([&] { return calendar->loaded(); }));
            // Traffic's view of the member's days: no vacations to ask for or decide.
            EXPECT_TRUE(calendar->vacations().empty());
            EXPECT_FALSE(calendar->canRequestVacation());
        } else {
            auto* extras = qobject_cast<ExtrasReportPage*>(top);
            ASSERT_NE(extras, nullptr);
            EXPECT_STREQ(id, "m-drv1");
            EXPECT_EQ(extras->selectedMemberId(), std::optional<QString>(QStringLiteral("m-drv1")));
        }
        navigator->pop();
        ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(page); }));
        // The tab opened a page and stays unselected.
        EXPECT_NE(page->selectedTab(), 1);
        navigator->pop();
        drainEvents();
    }
}

// Goes through one settings page three times: refused for a bad identity number, declined at the
// question, and confirmed. The request count stays at 0 through the first two, so the body checked
// at the end belongs to the confirmed save.
TEST_F(ProfileFlow, ASuperiorsSaveAsksBeforeAStateChange) {
    // The driver is signed in elsewhere: a new access state ends that session.
    signIn(QStringLiteral("conductor1"));
    // Keeps the driver's session alive after the next signIn replaces `api`, so it can be tried
    // again once the driver is blocked.
    std::shared_ptr<KorvelanApi> driverSession = api;
    signIn(QStringLiteral("lider"));
    Json driver = service.member(QStringLiteral("m-drv1"));
    // Erased from the test's own copy. The page then has no earlier state to compare with and has
    // to ask even though the choice was not touched.
    driver.erase("state");
    std::optional<Json> saved;
    ProfileSettingsInputs inputs;
    inputs.api = api.get();
    inputs.member = driver;
    inputs.navigator = navigator;
    inputs.timers = &clock;
    inputs.onSaved = [&](const Json& reply) { saved = reply; };
    auto* page = new ProfileSettingsPage(std::move(inputs));
    navigator->push(page);
    QPointer<ProfileSettingsPage> guard(page);

    // A malformed identity number sends nothing.
    page->identityField()->setText(QStringLiteral("12.34567"));
    runTask(page->save());
    EXPECT_EQ(page->errorText().value_or(QString()), QStringLiteral("Completa el DNI/NIE del conductor en su perfil."));
    EXPECT_EQ(requests("PATCH", QStringLiteral("/members/m-drv1")), 0);

    // Without a state the member counts as changed: declined, nothing is sent.
    page->identityField()->setText(QStringLiteral("x1234567l"));
    // Launched rather than run to its end, because save() waits for the answer to the dialog.
    // runTask would wait for save() and the test would never get to press the button.
    launch(page->save());
    ASSERT_TRUE(spinUntil([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
    page->confirmation()->findChild<QPushButton*>(QStringLiteral("settings-state-cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    EXPECT_EQ(requests("PATCH", QStringLiteral("/members/m-drv1")), 0);

    page->extrasSwitch()->setChecked(true);
    // The choice is found by its stored value, not by its shown text, so the translation does not
    // matter.
    page->stateChoice()->setCurrentIndex(page->stateChoice()->findData(QStringLiteral("blocked")));
    launch(page->save());
    ASSERT_TRUE(spinUntil([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
    // Enter confirms the change of state.
    ASSERT_NO_FATAL_FAILURE(answerDialog(page->confirmation(), true));
    ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
    const Json body = lastBody(service, "PATCH", QStringLiteral("/members/m-drv1"));
    // Typed as x1234567l above and sent in capitals.
    EXPECT_EQ(body.at("identity_number"), "X1234567L");
    EXPECT_EQ(body.at("state"), "blocked");
    EXPECT_EQ(body.at("extras_allowed"), true);
    EXPECT_TRUE(body.contains("plate"));
    EXPECT_TRUE(body.contains("assignments_allowed"));
    EXPECT_EQ(saved->value("state", ""), "blocked");
    // A successful save closes the page, and the guard turns null once it is deleted. The page
    // pointer must not be used after this.
    ASSERT_TRUE(spinUntil([&] { return guard.isNull(); }));
    EXPECT_THROW(runTask(driverSession->get(QStringLiteral("/me"))), KorvelanApiException);
}

TEST_F(ProfileFlow, ASuperiorChangesOnlyTheMembersTheRuleLetsThemManage) {
    signIn(QStringLiteral("trafico"));  // a dispatcher: drivers and contractors only
    // Carries the right current password, so a refusal of the reset can come from the rule about
    // whom one may manage and not from a wrong proof.
    const Json reset{{"current_password", FakeKorvelanService::kDemoPassword}, {"new_password", "Nueva1234"}};
    for (const char* id : {"m-owner", "m-disp"}) {
        SCOPED_TRACE(id);
        const QString member = QStringLiteral("/members/") + QString::fromLatin1(id);
        for (const bool resetting : {false, true}) {
            // Caught by hand because the status and the message are checked too. An accepted
            // request runs on to the ADD_FAILURE, and an error without a status fails the
            // comparison with 403.
            try {
                if (resetting) runTask(api->post(member + QStringLiteral("/reset-password"), reset));
                else runTask(api->patch(member, Json{{"full_name", "Otro Nombre"}}));
                ADD_FAILURE() << "accepted";
            } catch (const KorvelanApiException& refused) {
                EXPECT_EQ(refused.statusCode(), std::optional<int>(403));
                // A text of the tables: shown as it is, not as the general failure.
                EXPECT_EQ(UiStrings::serverError(refused.message()),
                          QStringLiteral("No puedes gestionar esta cuenta."));
            }
        }
    }
    EXPECT_EQ(service.member(QStringLiteral("m-owner")).value("full_name", ""), "Lucía Prado Ferrer");
    // The counterpart: the same dispatcher may change a driver. A refusal would throw out of the
    // test and fail it.
    runTask(api->patch(QStringLiteral("/members/m-drv1"), Json{{"full_name", "Andrés Molina Ruiz"}}));
}

// A member without a role gets no identity field and is not held to the driver's rule, so the save
// goes through although the number is missing.
TEST_F(ProfileFlow, AMemberWithoutRoleIsNoDriverInTheSettings) {
    signIn(QStringLiteral("conductor1"));
    Json member = service.member(QStringLiteral("m-drv1"));
    member.erase("role");
    member.erase("identity_number");
    std::optional<Json> saved;
    ProfileSettingsInputs inputs;
    inputs.api = api.get();
    inputs.member = member;
    inputs.own = true;
    inputs.navigator = navigator;
    inputs.timers = &clock;
    inputs.onSaved = [&](const Json& reply) { saved = reply; };
    auto* page = new ProfileSettingsPage(std::move(inputs));
    navigator->push(page);
    EXPECT_EQ(page->identityField(), nullptr);
    // The guide opens for every role.
    page->guideRow()->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<UserGuidePage*>(navigator->widgetOf(navigator->top())); }));
    EXPECT_EQ(qobject_cast<UserGuidePage*>(navigator->widgetOf(navigator->top()))->controller().selectedRole(),
              QStringLiteral("all"));
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(page); }));
    // No identity number is asked for to save.
    runTask(page->save());
    // A failed save prints the page's own error text with the assertion.
    ASSERT_TRUE(saved.has_value()) << page->errorText().value_or(QString()).toStdString();
    // The key is sent even without a field for it, with an empty text; at() would throw if it were
    // left out. An own profile is saved under /me/profile, not under the member's id.
    EXPECT_EQ(lastBody(service, "PATCH", QStringLiteral("/me/profile")).at("identity_number"), "");
}

TEST_F(ProfileFlow, EveryRefusedSaveSaysWhyInView) {
    signIn(QStringLiteral("conductor1"));
    ProfileSettingsInputs inputs;
    inputs.api = api.get();
    inputs.member = service.member(QStringLiteral("m-drv1"));
    inputs.own = true;
    inputs.navigator = navigator;
    inputs.timers = &clock;
    auto* page = new ProfileSettingsPage(std::move(inputs));
    navigator->push(page);
    auto* error = page->findChild<QLabel*>(QStringLiteral("settings-error"));
    ASSERT_NE(error, nullptr);
    QScrollArea* scroll = nullptr;
    // Finds the scroll area whose contents hold the error label, since that is the viewport the
    // label has to be seen in.
    for (auto* area : page->findChildren<QScrollArea*>()) {
        if (area->widget() && area->widget()->isAncestorOf(error)) scroll = area;
    }
    ASSERT_NE(scroll, nullptr);
    // True when the whole label lies inside the viewport. Its corner is mapped into the viewport's
    // coordinates, so a label scrolled half out does not count.
    const auto inView = [&] {
        const QRect shown(error->mapTo(scroll->viewport(), QPoint(0, 0)), error->size());
        return error->isVisible() && scroll->viewport()->rect().contains(shown);
    };
    struct Case {
        const char* identity;
        const char* telephone;
        const char* shown;
        int patches;  // requests made by this case
    };
    // One refusal from each side. "XYZ" is turned down by the page itself, so no request goes out;
    // with a valid identity number the telephone "abcdef" reaches the service, which refuses it
    // after one request.
    const Case cases[] = {
        {"XYZ", "+34 600 100 299", "Completa el DNI/NIE del conductor en su perfil.", 0},
        {"12345678Z", "abcdef", "Teléfono no válido.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telephone);
        page->identityField()->setText(QString::fromUtf8(c.identity));
        page->phoneField()->setText(QString::fromUtf8(c.telephone));
        // Back to the top before each save, so that a position left by the case before cannot
        // satisfy the check.
        scroll->verticalScrollBar()->setValue(0);
        const int before = requests("PATCH", QStringLiteral("/me/profile"));
        runTask(page->save());
        EXPECT_EQ(requests("PATCH", QStringLiteral("/me/profile")), before + c.patches);
        EXPECT_EQ(error->text(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(spinUntil(inView));
    }
    // Neither refused save changed the stored number.
    EXPECT_EQ(service.member(QStringLiteral("m-drv1")).value("telephone", ""), "+34 600 100 202");
}

// The three fields of either form are, by index, the current password, the new one and its
// repetition. In a reset the current password is the superior's own.
TEST_F(ProfileFlow, PasswordsAnOwnChangeSignsOutAndAResetNeedsTheSuperiorsPassword) {
    // A superior's reset: a wrong proof is refused, the right one ends the member's sessions.
    signIn(QStringLiteral("conductor2"));
    std::shared_ptr<KorvelanApi> second = api;
    signIn(QStringLiteral("lider"));
    ProfileSettingsInputs reset;
    reset.api = api.get();
    reset.member = service.member(QStringLiteral("m-drv2"));
    reset.navigator = navigator;
    reset.timers = &clock;
    auto* superior = new ProfileSettingsPage(std::move(reset));
    navigator->push(superior);
    superior->resetField(0)->setText(QStringLiteral("mal"));
    superior->resetField(1)->setText(QStringLiteral("Nueva1234"));
    // Differs from the new password just in its first letter, so the comparison has to mind
    // capitals. The page finds this itself and sends nothing.
    superior->resetField(2)->setText(QStringLiteral("nueva1234"));
    runTask(superior->resetAccess());
    EXPECT_EQ(requests("POST", QStringLiteral("/members/m-drv2/reset-password")), 0);
    superior->resetField(2)->setText(QStringLiteral("Nueva1234"));
    runTask(superior->resetAccess());
    EXPECT_TRUE(superior->errorText().has_value());
    // A refused reset leaves the fields as typed; a successful one, further down, empties them.
    EXPECT_EQ(superior->resetField(0)->text(), QStringLiteral("mal"));
    superior->resetField(0)->setText(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    runTask(superior->resetAccess());
    EXPECT_FALSE(superior->errorText().has_value());
    EXPECT_TRUE(superior->resetField(0)->text().isEmpty());
    EXPECT_EQ(lastBody(service, "POST", QStringLiteral("/members/m-drv2/reset-password")).at("new_password"),
              "Nueva1234");
    EXPECT_THROW(runTask(second->get(QStringLiteral("/me"))), KorvelanApiException);
    // The page holds a plain pointer to the superior's api, which the next signIn replaces, so the
    // page is removed and its pending events are drained first.
    navigator->popToFirst();
    drainEvents();

    // One's own change: a current password of spaces is sent as typed and refused.
    signIn(QStringLiteral("conductor1"));
    bool signedOut = false;
    ProfileSettingsInputs own;
    own.api = api.get();
    own.member = service.member(QStringLiteral("m-drv1"));
    own.own = true;
    own.navigator = navigator;
    own.timers = &clock;
    // Sets a variable of the test through a reference, which is why that variable is declared
    // before the page.
    own.onPasswordChanged = [&]() -> QCoro::Task<> {
        signedOut = true;
        co_return;
    };
    auto* page = new ProfileSettingsPage(std::move(own));
    QPointer<ProfileSettingsPage> guard(page);
    navigator->push(page);
    EXPECT_EQ(page->identityField() != nullptr, true);
    page->passwordField(0)->setText(QStringLiteral("   "));
    page->passwordField(1)->setText(QStringLiteral("Cambio2026"));
    page->passwordField(2)->setText(QStringLiteral("Cambio2026"));
    runTask(page->password());
    // Three spaces are neither trimmed nor taken for an empty field: the request goes out with
    // them, and the refusal comes back from the service.
    EXPECT_EQ(lastBody(service, "POST", QStringLiteral("/auth/change-password")).at("current_password"), "   ");
    EXPECT_TRUE(page->errorText().has_value());
    page->passwordField(0)->setText(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    runTask(page->password());
    // The callback has run by the time password() is finished; the page is closed and deleted in
    // the turns after it.
    EXPECT_TRUE(signedOut);
    ASSERT_TRUE(spinUntil([&] { return guard.isNull(); }));
    // The old session is refused from now on.
    EXPECT_THROW(runTask(api->get(QStringLiteral("/me"))), KorvelanApiException);
}

// A stop with an empty name and address says so after its dot, and a dock
// typed with its word is not named twice.
TEST_F(ProfileFlow, AStopWithoutAddressAndADockTypedWithItsWordReadWhole) {
    addDayBoardDemo(service);
    // The stop is edited in the service's store before the page opens, so the first load already
    // brings it. The loop takes a reference; a copy would leave the store as it was.
    for (Json& trip : service.trips()) {
        if (trip.value("id", "") != "t-103") continue;
        Json& stop = trip["stops"][0];
        stop["business_name"] = "";
        // Two spaces, not an empty text: an address made of blanks has to count as missing too.
        stop["place"] = "  ";
        stop["dock"] = "Muelle 2";
    }
    signIn(QStringLiteral("lider"));
    auto* page = openProfile(inputsFor(service.member(QStringLiteral("m-drv1"))));
    // Asking for the card by key has it made even when it lies out of the view, so its labels can
    // be searched right away.
    QWidget* card = page->tripCard(QStringLiteral("trip-t-103"));
    ASSERT_NE(card, nullptr);
    const auto labels = card->findChildren<QPushButton*>(QStringLiteral("profile-stop-label"));
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels.first()->text().endsWith(QStringLiteral(" · Sin dirección")))
        << labels.first()->text().toStdString();
    const auto docks = card->findChildren<QLabel*>(QStringLiteral("profile-stop-dock"));
    ASSERT_FALSE(docks.isEmpty());
    // A stored "Muelle 2" is shown as it is, where a bare "9" would get the word put before it.
    EXPECT_EQ(docks.first()->text(), QStringLiteral("Muelle 2"));
}
