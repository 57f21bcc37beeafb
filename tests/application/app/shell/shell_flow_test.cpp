// The signed-in shell end to end against the fake service: layouts by role,
// sections and the back stack, the polls and when they hold off, the own
// menu's sign-out, language and photo, and stale list loads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/account/legal_documents_page.h"
#include "application/app/shell/language_sheet.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/shell_dock.h"
#include "application/app/shell/shell_header.h"
#include "application/app/shell/traffic_header.h"
#include "application/components/activity_badge.h"
#include "application/components/korvelan_brand.h"
#include "application/components/placeholder_page.h"
#include "application/files/file_selection.h"
#include "application/guide/user_guide_page.h"
#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/tr.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Fixture for tests that drive the whole signed-in shell. A test calls open() with a member id,
// waits for settled(), acts on the state or on a widget, then compares widgets, section history
// and the requests the fake service recorded. The helpers go through `shell` at each call, so
// after another open() in a loop they read whatever it points to then.
class Shell : public ::testing::Test, public ShellFixture {
protected:
    AuthenticatedShellState& state() { return shell->state(); }
    // Gives an empty string when there is no section page, so a comparison with an expected name
    // fails cleanly instead of dereferencing null.
    QString pageName() { return shell->sectionPage() ? shell->sectionPage()->objectName() : QString(); }
    // A null widget counts as hidden, so a layout may lack a header or dock altogether and still
    // match an expected false.
    bool visible(QWidget* widget) { return widget && widget->isVisible(); }
    // Advances the manual clock in steps, letting the requests it starts go out.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 500ms) {
        // Goes in whole steps: 2 s at the default 500 ms makes four, and a total that is no
        // multiple of the step runs over, 1200 ms advancing 1500 ms. Draining after each step lets
        // replies be handled between ticks; one big jump would give them no chance to.
        for (auto done = 0ms; done < total; done += step) {
            clock.advance(step);
            drainEvents();
        }
    }
    // Sends Escape straight to the shell, so keyboard focus plays no part. sendEvent returns once
    // the key is handled, which is why the tests check the section right after it without waiting.
    void pressBack() {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(shell, &escape);
    }
};

}  // namespace

// Opens the shell once per role and compares layout, bars, first page and fleet timer with a table
// row. The driver's home is the row with no bar at all, so its other sections are checked
// separately at the end.
TEST_F(Shell, EachRoleGetsItsLayout) {
    struct Case {
        const char* member;
        ShellLayout layout;
        bool trafficHeader, header, dock;
        const char* page;
    };
    const Case cases[] = {
        {"m-owner", ShellLayout::Traffic, true, false, false, "fleet-page"},
        {"m-disp", ShellLayout::Traffic, true, false, false, "fleet-page"},
        {"m-drv1", ShellLayout::Driver, false, false, false, "driver-day-board"},
        {"m-ctr", ShellLayout::Contractor, false, true, true, "offers-page"},
    };
    // SCOPED_TRACE puts the member id into any failure message of the pass, since the same
    // expectations run for each row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        open(QString::fromLatin1(c.member));
        ASSERT_TRUE(settled());
        EXPECT_EQ(state().layout(), c.layout);
        EXPECT_EQ(visible(shell->trafficHeader()), c.trafficHeader);
        EXPECT_EQ(visible(shell->header()), c.header);
        EXPECT_EQ(visible(shell->dock()), c.dock);
        EXPECT_EQ(pageName(), QString::fromLatin1(c.page));
        // The timer is tied to the layout, not to the header: the contractor has a header too and
        // must have no fleet timer.
        EXPECT_EQ(state().hasFleetTimer(), c.layout == ShellLayout::Traffic);
        if (c.header) {
            EXPECT_FALSE(shell->header()->backButton()->isVisible()) << "no way back from home";
        }
    }
    // A driver's other sections have the header and the dock.
    open(QStringLiteral("m-drv1"));
    // The section change takes effect before goSection returns; the bars and the page are checked
    // with no wait.
    state().goSection(shell_section::kJourneys);
    EXPECT_TRUE(visible(shell->header()));
    EXPECT_TRUE(visible(shell->dock()));
    EXPECT_TRUE(shell->header()->backButton()->isVisible());
    EXPECT_EQ(pageName(), QStringLiteral("driver-trips-page"));
}

// The role is written into the fake service's member record before open(). A null role reads as
// "driver" while an unknown one keeps its own text, yet both end in the Driver layout. A traffic
// role given later through setOwnProfile switches layout and header at once.
TEST_F(Shell, AMissingOrUnknownRoleGetsTheDriverLayoutAndANewRoleKeepsTheTimers) {
    for (const Json& role : {Json(nullptr), Json("inspector")}) {
        SCOPED_TRACE(role.dump());
        // member() hands back the service's own record, so the change has to come before open() to
        // be part of what the shell receives.
        service.member(QStringLiteral("m-drv2"))["role"] = role;
        open(QStringLiteral("m-drv2"));
        EXPECT_EQ(state().role(), role.is_null() ? QStringLiteral("driver") : QStringLiteral("inspector"));
        EXPECT_EQ(state().layout(), ShellLayout::Driver);
        EXPECT_EQ(pageName(), QStringLiteral("driver-day-board"));
    }
    // A reloaded profile with a traffic role changes the screen, not the timers.
    Json profile = service.member(QStringLiteral("m-drv2"));
    // Changes the test's copy of the profile; the service's record keeps the role from the last
    // pass of the loop.
    profile["role"] = "dispatcher";
    state().setOwnProfile(profile);
    EXPECT_EQ(state().layout(), ShellLayout::Traffic);
    EXPECT_TRUE(visible(shell->trafficHeader()));
    // The timers were set up for the driver layout at the start, and replacing the profile does
    // not start the fleet one.
    EXPECT_FALSE(state().hasFleetTimer());
}

TEST_F(Shell, TheDayBoardsExtrasButtonOpensTheExtraTrips) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // Looked up by object name from the window down, because the button belongs to the day board
    // and the shell has no accessor for it here.
    auto* extras = window->findChild<QToolButton*>(QStringLiteral("day-board-extras"));
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->toolTip(), QStringLiteral("Viajes extra"));
    extras->click();
    EXPECT_EQ(state().section(), shell_section::kOffers);
}

// The history holds the sections that were left, oldest first, without the current one. goSection
// pushes the section being left, backSection takes the last one back, and going home clears the
// list.
TEST_F(Shell, SectionsFormABackStackThatHomeEmpties) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    TrafficHeader* header = shell->trafficHeader();
    EXPECT_FALSE(header->backButton()->isVisible()) << "home";

    state().goSection(shell_section::kChat);
    state().goSection(shell_section::kProfile);
    // From home to chat to profile: home and then chat were left, the profile is current and so
    // not listed.
    EXPECT_EQ(state().sectionHistory(), QStringList({"home", "chat"}));
    state().goSection(shell_section::kProfile);
    EXPECT_EQ(state().sectionHistory(), QStringList({"home", "chat"})) << "the same section changes nothing";
    EXPECT_FALSE(visible(shell->trafficHeader())) << "the own profile has no header";
    // Unwinds the list {home, chat}: the first step back shows chat, the second home, and a third
    // finds nothing to go back to and stays on home.
    state().backSection();
    EXPECT_EQ(state().section(), shell_section::kChat);
    EXPECT_TRUE(header->backButton()->isVisible());
    state().backSection();
    EXPECT_EQ(state().section(), shell_section::kHome);
    state().backSection();
    EXPECT_EQ(state().section(), shell_section::kHome);

    state().goSection(shell_section::kMembers);
    state().goSection(shell_section::kChat);
    // Members comes up a second time here. The earlier visit is not cut out of the history, so the
    // way back from it is chat, members, home.
    state().goSection(shell_section::kMembers);
    EXPECT_EQ(state().sectionHistory(), QStringList({"home", "members", "chat"})) << "a section may repeat";
    state().goSection(shell_section::kHome);
    EXPECT_TRUE(state().sectionHistory().isEmpty());

    // The header's buttons: highlighted section, and a reload with it.
    const int fleetReads = requests("GET", QStringLiteral("/fleet/vehicles"));
    // A real click on the header button, so both effects are covered: the change of section and
    // the reload, seen as one more read of the fleet rows than before.
    header->button(TrafficHeader::Drivers)->click();
    EXPECT_EQ(state().section(), shell_section::kMembers);
    EXPECT_TRUE(header->highlighted(TrafficHeader::Drivers));
    EXPECT_FALSE(header->highlighted(TrafficHeader::Chat));
    EXPECT_TRUE(seen("GET", QStringLiteral("/fleet/vehicles"), fleetReads + 1));
    header->button(TrafficHeader::Notifications)->click();
    EXPECT_EQ(pageName(), QStringLiteral("notifications-page"));
    EXPECT_FALSE(visible(shell->trafficHeader())) << "the inbox has no header";
}

// handleBackRequest returns true when it leaves the request to others, which is the case on home.
// Elsewhere the shell takes it, going one section back and loading again.
TEST_F(Shell, ABackRequestOnHomeIsNotTakenAndElsewhereGoesBackAndReloads) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(state().handleBackRequest()) << "home may close";
    state().goSection(shell_section::kChat);
    state().goSection(shell_section::kOffers);
    // A refresh still running could add a read of the trips after the count is taken and be
    // mistaken for the one the back key causes.
    ASSERT_TRUE(spinUntil([&] { return !state().refreshing(); }));
    const int reads = requests("GET", QStringLiteral("/trips"));
    // The path was home, chat, offers, so the first press lands on chat and the second on home.
    pressBack();
    EXPECT_EQ(state().section(), shell_section::kChat);
    EXPECT_TRUE(seen("GET", QStringLiteral("/trips"), reads + 1));
    pressBack();
    EXPECT_EQ(state().section(), shell_section::kHome);

    // The dock: "Viajes" leads home and reloads; the current entry is marked.
    state().goSection(shell_section::kProfile);
    ShellDock* dock = shell->dock();
    // Dock entries are addressed by position: 2 is the one marked for the own profile, 0 the one
    // that leads home.
    EXPECT_TRUE(dock->current(2));
    // Same care as above: the running refresh must end before the reads are counted, or the dock's
    // reload could not be told from it.
    ASSERT_TRUE(spinUntil([&] { return !state().refreshing(); }));
    const int before = requests("GET", QStringLiteral("/trips"));
    dock->entry(0)->click();
    EXPECT_EQ(state().section(), shell_section::kHome);
    EXPECT_TRUE(dock->current(0));
    EXPECT_TRUE(seen("GET", QStringLiteral("/trips"), before + 1));
}

// Checks the counts on the badges first, then takes a baseline of rebuilds and requests and lets 2
// + 2 + 1 seconds pass. That gives two fleet reads and one read of the counts, all with unchanged
// content, and the rebuild counter must stand still.
TEST_F(Shell, CountsShowOnTheBadgesAndAnUnchangedPollRebuildsNothing) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return state().unreadChat() == 5; }));
    EXPECT_EQ(state().unreadNotifications(), 3);
    EXPECT_EQ(state().openIncidents(), 2);
    // Both open incidents belong to the same trip, so the map has a single entry whose value
    // equals the total of 2.
    EXPECT_EQ(state().incidentsByTrip(), (std::map<QString, int>{{"tr-1", 2}}));
    EXPECT_EQ(shell->trafficHeader()->badge(TrafficHeader::Chat)->badgeShownText(), QStringLiteral("5"));
    EXPECT_EQ(shell->trafficHeader()->badge(TrafficHeader::Notifications)->badgeShownText(), QStringLiteral("3"));
    EXPECT_FALSE(shell->trafficHeader()->badge(TrafficHeader::Map)->isBadgeShown());
    // The read is counted when it arrives, before its answer is taken in.
    ASSERT_TRUE(
        spinUntil([&] { return requests("GET", QStringLiteral("/offers")) >= 1 && !state().offers().empty(); }));
    EXPECT_EQ(state().offers().size(), 3u) << "the contractors' offers are left out";

    // Rebuilds from replies already received must be done before the baseline is read, or they
    // would count as caused by the polls below.
    drainEvents();
    const qint64 rebuilds = state().rebuilds();
    const int counts = requests("GET", QStringLiteral("/activity-counts"));
    const int fleet = requests("GET", QStringLiteral("/fleet/vehicles"));
    // Every second tick reads the fleet rows; the counts come every 5 s.
    // A tick while a read is still on its way sends none: let each one end.
    advance(2s);
    ASSERT_TRUE(seen("GET", QStringLiteral("/fleet/vehicles"), fleet + 1));
    ASSERT_TRUE(spinUntil([&] { return !state().fleetLoading(); }));
    advance(2s);
    ASSERT_TRUE(seen("GET", QStringLiteral("/fleet/vehicles"), fleet + 2));
    ASSERT_TRUE(spinUntil([&] { return !state().fleetLoading(); }));
    // Completes the 5 s since the baseline, at which the counts are due; the two earlier advances
    // reach 4 s only.
    advance(1s);
    ASSERT_TRUE(seen("GET", QStringLiteral("/activity-counts"), counts + 1));
    // The request was seen, but its answer may still be waiting in the event queue. Without this
    // the rebuild count could be compared before the poll had any effect.
    drainEvents();
    EXPECT_EQ(state().rebuilds(), rebuilds) << "nothing new, nothing rebuilt";

    // A count of the wrong kind keeps the old counts.
    service.script("GET", QStringLiteral("/activity-counts"),
                   FakeReply::json(Json{{"incidents", "many"}, {"notifications", 0}, {"chat", 0}}));
    // Runs the refresh to its end without a clock tick. The reply is refused as a whole: its chat
    // value 0 is a proper number, yet the unread count stays 5 because "many" stands beside it.
    runTask(state().refreshIncidentBadge());
    EXPECT_EQ(state().unreadChat(), 5);
}

// Two separate reasons to hold off the polls are tried in turn: another page on top of the shell,
// then a hidden application. Resuming must poll at once, without a clock advance.
TEST_F(Shell, ACoveredShellPollsNothingAndAResumePollsAtOnce) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // Waited for so that the start's heartbeat is out before the request list is cleared; a late
    // one would spoil the counts below.
    ASSERT_TRUE(seen("POST", QStringLiteral("/activity/heartbeat"), 1)) << "the start pulses";
    advance(2s);  // the fleet tick reads the rows while the shell is on top
    ASSERT_TRUE(seen("GET", QStringLiteral("/fleet/vehicles"), 2));
    drainEvents();

    auto* page = new PlaceholderPage(QStringLiteral("Detalle"));
    navigator->push(page);
    // From here the list holds what is sent while covered or hidden, so the expected numbers are
    // plain zeros.
    service.clearRequests();
    // Long enough for four periods of the 5 s counts and for several fleet ticks.
    advance(20s);
    EXPECT_EQ(requests("GET", QStringLiteral("/activity-counts")), 0);
    EXPECT_EQ(requests("GET", QStringLiteral("/offers")), 0);
    EXPECT_EQ(requests("GET", QStringLiteral("/fleet/vehicles")), 0);

    // The shell is on top again, so during the next 10 s the hidden state alone keeps the polls
    // away.
    navigator->pop();
    lifecycle.setState(LifecycleState::Hidden);
    advance(10s);
    // Counts requests to any path since the list was cleared, so uncovering the shell must not
    // have sent one either.
    EXPECT_EQ(service.requests().size(), 0u) << "nothing in the background";
    // 32 s since the start's heartbeat: the resume pulses too.
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(seen("GET", QStringLiteral("/activity-counts"), 1));
    ASSERT_TRUE(seen("GET", QStringLiteral("/fleet/vehicles"), 1));
    ASSERT_TRUE(seen("POST", QStringLiteral("/activity/heartbeat"), 1));
    EXPECT_EQ(requests("GET", QStringLiteral("/offers")), 0) << "offers wait for their own tick";
}

// Runs the sign-out twice, with working and with failing device storage. Both must end in exactly
// one logout being reported; the removal of the stored user name is checked in the first pass
// only.
TEST_F(Shell, TheOwnMenuSignOutForgetsTheUserNameAndAlwaysCompletes) {
    for (const bool storageFails : {false, true}) {
        SCOPED_TRACE(storageFails ? "the device storage fails" : "as usual");
        logouts = 0;
        open(QStringLiteral("m-owner"));
        ASSERT_TRUE(settled());
        const QString usernameKey = KorvelanApi::kUsernamePrefix + QStringLiteral("DEMO");
        // The name must be there beforehand, or finding it gone after the sign-out would prove
        // nothing.
        ASSERT_EQ(stored(usernameKey), QStringLiteral("lider"));
        state().goSection(shell_section::kProfile);
        OwnMenuButton* menu = shell->ownMenu();
        ASSERT_NE(menu, nullptr) << "the own profile holds the own menu";
        EXPECT_FALSE(menu->values().contains(QStringLiteral("summary")));
        // Made to fail after the stored name has been read and just before the sign-out, so that
        // opening the shell still works with a good storage. It is lifted again before anything
        // else is read.
        storage->setUnavailable(storageFails);
        menu->choose(QStringLiteral("logout"));
        ASSERT_TRUE(spinUntil([&] { return logouts == 1; }));
        storage->setUnavailable(false);
        if (!storageFails) {
            EXPECT_FALSE(stored(usernameKey).has_value());
            EXPECT_FALSE(api->signedIn());
        }
    }
}

// Follows one choice from the own menu through the language sheet to the PATCH, the announced
// language, the profile and the snack bar. The request carries the chosen code, while the rest
// uses the service's answer where it gives one.
TEST_F(Shell, TheLanguageIsSentSavedAndAnnounced) {
    struct Case {
        const char* name;
        // Empty leaves the fake service to answer by itself; a value is scripted as the reply to
        // the PATCH.
        std::optional<FakeReply> reply;
        const char* chosen;
        const char* applied;
        bool byEnter = false;  // on the chosen row, else a click on it
    };
    // The rows cover an answer naming the language, an answer with no language, which falls back
    // to the choice, and "fr-BE", which must end as "fr". The last picks the language already in
    // use and still expects a request.
    const Case cases[] = {
        {"the service's answer", std::nullopt, "de", "de"},
        {"no answer uses the choice", FakeReply::json(Json::object()), "it", "it", true},
        {"a regional answer is normalised", FakeReply::json({{"preferred_language", "fr-BE"}}), "fr", "fr"},
        {"the language in use is sent again", std::nullopt, "es", "es", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The UI language is shared by the whole process and may be left changed by the previous
        // row. The sheet must start with "es" as its current row each time.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        languages.clear();
        open(QStringLiteral("m-drv1"));
        ASSERT_TRUE(settled());
        // The driver's home shows no header, so the own menu is reached from another section.
        state().goSection(shell_section::kJourneys);
        if (c.reply) service.script("PATCH", QStringLiteral("/me/language"), *c.reply);
        const int patches = requests("PATCH", QStringLiteral("/me/language"));
        shell->header()->ownMenu()->choose(QStringLiteral("language"));
        ASSERT_TRUE(spinUntil([&] { return shell->languageSheet() != nullptr; }));
        LanguageSheet* sheet = shell->languageSheet();
        EXPECT_TRUE(sheet->row(QStringLiteral("es"))->property("current").toBool());
        EXPECT_EQ(sheet->rows().size(), 8u);
        QPushButton* row = sheet->row(QString::fromLatin1(c.chosen));
        // Enter acts on the focused row, so the focus has to be set before the key is sent.
        if (c.byEnter) row->setFocus();
        // A fatal failure inside a helper returns from the helper alone. The wrapper ends this
        // test as well, instead of waiting for an announcement that cannot come.
        ASSERT_NO_FATAL_FAILURE(answerDialog(row, c.byEnter, row));
        ASSERT_TRUE(spinUntil([&] { return languages.size() == 1; }));
        EXPECT_EQ(requests("PATCH", QStringLiteral("/me/language")), patches + 1);
        EXPECT_EQ(service.lastRequest("PATCH", QStringLiteral("/me/language"))->json, Json({{"language", c.chosen}}));
        EXPECT_EQ(languages.front(), QString::fromLatin1(c.applied));
        EXPECT_EQ(qText(readText(*state().ownProfile(), "preferred_language")), QString::fromLatin1(c.applied));
        EXPECT_TRUE(shell->snackBar()->isVisible());
        EXPECT_EQ(shell->snackBar()->text(), KorvelanI18n::get(QStringLiteral("language_saved")));
    }
    // Put back for the tests that follow in the same process, several of which compare Spanish
    // texts.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

// Uploads go through uploadPhoto with the bytes already picked, so no file dialog is involved.
// After a good one the profile has the photo flag and version, and the photo itself is read back.
TEST_F(Shell, APhotoGoesUpAsPlainBytesAndMarksTheProfile) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR42mPQqHoPAAJfAZKhyPzWAAAAAElFTkSuQmCC");
    runTask(shell->uploadPhoto(PickedFile{QStringLiteral("yo.PNG"), png.size(), png}));
    const RecordedRequest* upload = service.lastRequest("POST", QStringLiteral("/me/photo"));
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(upload->part("file"), nullptr);
    // The type does not follow the file's extension: "yo.PNG" and, further down, "yo.webp" are
    // both sent as plain bytes, with the name unchanged.
    EXPECT_EQ(upload->part("file")->contentType, QByteArray("application/octet-stream"));
    EXPECT_EQ(upload->part("file")->filename, QByteArray("yo.PNG"));
    EXPECT_EQ(state().ownProfile()->value("has_profile_photo", false), true);
    EXPECT_EQ(state().ownProfile()->value("photo_version", 0), 1);
    EXPECT_EQ(state().ownPhoto(), png) << "the own photo is loaded again";

    // A reply without the flag still means a photo.
    service.script("POST", QStringLiteral("/me/photo"), FakeReply::json({{"photo_version", 7}}));
    runTask(shell->uploadPhoto(PickedFile{QStringLiteral("yo.webp"), png.size(), png}));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/me/photo"))->part("file")->contentType,
              QByteArray("application/octet-stream"));
    EXPECT_EQ(state().ownProfile()->value("has_profile_photo", false), true);
    // The version is the one the reply gave, 7, not the previous 1 plus one.
    EXPECT_EQ(state().ownProfile()->value("photo_version", 0), 7);

    // Too big: said, and nothing sent.
    const int uploads = requests("POST", QStringLiteral("/me/photo"));
    // One byte over the limit, the smallest size that must be refused.
    const QByteArray big(AuthenticatedShell::kPhotoLimit + 1, 'x');
    runTask(shell->uploadPhoto(PickedFile{QStringLiteral("big.jpg"), big.size(), big}));
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("La foto supera 10 MB."));
    // An empty file is not sent either; the count below covers both refused files.
    runTask(shell->uploadPhoto(PickedFile{QStringLiteral("empty.jpg"), 0, {}}));
    EXPECT_EQ(requests("POST", QStringLiteral("/me/photo")), uploads);
}

// Two refreshes overlap. The older one's trips request is held back, a newer one loads the next
// day, and then the older fails. Its error must not reach the state or the error line, while a
// failure of the current refresh must.
TEST_F(Shell, AnOlderListLoadThatFailsLateChangesNothing) {
    // The first day's trips hang until a newer refresh has loaded another day.
    const QDate firstDay =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count())
            .date();
    // The day is part of the scripted path, so the next day's request is not held up. It has to be
    // scripted before open(), which already starts the first load.
    service.script("GET", QStringLiteral("/trips?day=") + AuthenticatedShellState::formattedDay(firstDay),
                   FakeReply::stall());
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(service.waitForStalled(1));
    // The refresh is expected to count as finished although its trips request is still hanging.
    ASSERT_TRUE(spinUntil([&] { return !state().refreshing(); }));
    EXPECT_EQ(state().selectedDay(), firstDay);
    state().setSelectedDay(firstDay.addDays(1));
    // Runs the newer refresh to its end while the old request is still held, which is the order
    // the test needs.
    runTask(state().refresh());
    // Two in all: the held request and the one for the next day.
    ASSERT_TRUE(seen("GET", QStringLiteral("/trips"), 2));
    ASSERT_TRUE(spinUntil([&] { return !state().members().empty(); }));

    service.releaseStalled(FakeReply::error(500, QStringLiteral("Error interno")));
    // The late error must have been delivered and handled before the checks, or they would pass
    // simply because nothing had arrived yet.
    ASSERT_TRUE(spinUntil([&] { return service.stalledCount() == 0; }));
    drainEvents();
    EXPECT_FALSE(state().loadError().has_value()) << "the older refresh's failure is dropped";
    EXPECT_FALSE(shell->errorLine()->isVisible());

    // A failure of the current refresh shows in red under the header.
    service.script("GET", QStringLiteral("/fleet/vehicles"), FakeReply::error(503, QStringLiteral("Mantenimiento")),
                   FakeKorvelanService::kAlways);
    runTask(state().refresh());
    // The failure was scripted for every read of the fleet rows; it is removed once the refresh
    // has ended, and the error must still be shown.
    service.clearScripts();
    EXPECT_TRUE(state().loadError().has_value());
    EXPECT_TRUE(shell->errorLine()->isVisible());
    EXPECT_FALSE(shell->errorLine()->text().isEmpty());
}

// The flag openingLegalDocuments spans the whole time the page is open, not just the loading. A
// second call during that time must neither fetch the documents again nor stack another page.
TEST_F(Shell, TheLegalDocumentsOpenOnceAtATime) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // launch starts the task without waiting for it, so the second call comes while the first is
    // still under way. runTask would not do, as the task goes on until the legal page is closed.
    launch(shell->openLegalDocuments());
    launch(shell->openLegalDocuments());
    // Depth 2 is the shell with one legal page on it; two pages would make 3.
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    EXPECT_TRUE(shell->openingLegalDocuments());
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/legal/current")), 1);
    auto* legal = qobject_cast<LegalDocumentsPage*>(navigator->widgetOf(navigator->top()));
    ASSERT_NE(legal, nullptr);
    EXPECT_EQ(legal->currentSection(), QStringLiteral("terms"));

    // Its guide button opens the guide for the member's own role, with the
    // reading to acknowledge; the legal page stays open beneath it.
    auto* toGuide = legal->findChild<QPushButton*>(QStringLiteral("legal-open-guide"));
    ASSERT_NE(toGuide, nullptr);
    toGuide->click();
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 3; }));
    auto* guidePage = qobject_cast<UserGuidePage*>(navigator->widgetOf(navigator->top()));
    ASSERT_NE(guidePage, nullptr);
    EXPECT_EQ(guidePage->controller().selectedRole(), QStringLiteral("driver"));
    EXPECT_TRUE(guidePage->controller().trackReading());
    // Closes the guide and uncovers the legal page, so the flag must still be set.
    navigator->pop();
    EXPECT_TRUE(shell->openingLegalDocuments());
    navigator->pop();
    // The task resumes after the page has been closed, so the flag falls a little later and has to
    // be waited for.
    ASSERT_TRUE(spinUntil([&] { return !shell->openingLegalDocuments(); }));
}

// Inputs are compared by content: the service's unchanged records cause no rebuild, and a changed
// name reaches the header before setInputs returns.
TEST_F(Shell, NewMapsOfTheSameMemberReachTheScreenAndEqualOnesRebuildNothing) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    drainEvents();
    const qint64 rebuilds = state().rebuilds();
    state().setInputs(service.member(QStringLiteral("m-ctr")), service.company());
    EXPECT_EQ(state().rebuilds(), rebuilds);
    // A copy, so the rename stays out of the service's record and comes to the shell through
    // setInputs alone.
    Json renamed = service.member(QStringLiteral("m-ctr"));
    renamed["full_name"] = "Marc Vidal";
    state().setInputs(renamed, service.company());
    EXPECT_EQ(shell->header()->nameLabel()->toolTip(), QStringLiteral("Marc Vidal"));
}

// The brand over the name stays clear of the back arrow and of the name and
// role under it, in every language, at every text scale and width, with the
// longest names of the demo and longer.
TEST(TrafficHeaderLayout, TheBrandStaysClearOfTheBackArrowAndTheName) {
    // The box the text really paints, as the label may be larger than its text: the narrower of
    // text and label in width, centred in height. A label 40 high with a font 16 high gives a box
    // starting 12 below its top.
    const auto textBox = [](const QLabel* label, const QWidget* bar) {
        const QFontMetrics metrics(label->font());
        const int width = std::min(metrics.horizontalAdvance(label->text()), label->width());
        const QPoint at = label->mapTo(bar, QPoint(0, (label->height() - metrics.height()) / 2));
        return QRect(at, QSize(width, metrics.height()));
    };
    for (const char* language : {"es", "de"}) {
        UiStrings::setCurrentLanguage(QString::fromLatin1(language));
        for (const qreal scale : {1.0, 1.5}) {
            // With 2 languages, 2 scales, 6 widths and 2 names this lays out 48 bars, from wide
            // windows down to 480, where space is tightest.
            for (const int width : {1920, 1440, 1280, 860, 800, 480}) {
                for (const char* name : {"Lucía Prado Ferrer", "María de los Ángeles Fernández-Villaverde Sánchez"}) {
                    SCOPED_TRACE(std::string(language) + " " + std::to_string(scale) + " " + std::to_string(width) +
                                 " " + name);
                    // Built afresh for each case because the scale is given at construction.
                    TrafficHeader bar({}, scale);
                    bar.resize(width, TrafficHeader::kHeight);
                    // A section other than home, so that the back arrow is there to be kept clear
                    // of.
                    bar.setState({shell_section::kJourneys, QString::fromUtf8(name), korvelan::tr("Jefe de tráfico")});
                    const KorvelanBrand::Geometry g = bar.brand()->geometry();
                    const QSizeF painted(g.rowWidth * g.scale, g.rowHeight * g.scale);
                    // The painted brand, not its widget: the row's size times its scale, at the
                    // widget's left edge and centred in its box. A box 30 high with a row painted
                    // 20 high puts it 5 lower.
                    const QRectF brand(QPointF(bar.brand()->mapTo(&bar, QPoint(0, 0))) +
                                           QPointF(0, (bar.brand()->boxHeight() - painted.height()) / 2),
                                       painted);
                    // The bar is never shown, so isVisible would be false whatever the section;
                    // isHidden tells whether the button itself was switched off.
                    ASSERT_FALSE(bar.backButton()->isHidden());
                    EXPECT_FALSE(brand.intersects(QRectF(bar.backButton()->geometry())));
                    for (const char* line : {"traffic-header-name", "traffic-header-role"}) {
                        const QRect text = textBox(bar.findChild<QLabel*>(QLatin1String(line)), &bar);
                        EXPECT_FALSE(brand.intersects(QRectF(text))) << line;
                        // Being clear of the brand is not enough, since text pushed past the bar's
                        // edge would pass that check too.
                        EXPECT_TRUE(bar.rect().contains(text)) << line;
                    }
                }
            }
        }
    }
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
