// The people operations of the shell end to end against the fake service:
// opening a member by role and state, a changed profile reaching every
// holder, the truck-assignment notice and its acknowledgement, the roster's
// spacing, and the two summaries.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string_view>

#include "application/api/korvelan_api_exception.h"
#include "application/app/people/member_profile_page.h"
#include "application/app/people/staff_directory.h"
#include "application/app/shell/members.h"
#include "application/app/shell/members_model.h"
#include "application/app/shell/shell_support.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/workdays/daily_billing_page.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Drives the people operations of a signed-in shell on a manual clock and judges them by the
// navigator's top page, the shell's state and the requests the fake service recorded. A test opens
// the shell as one member, starts an operation and spins the event loop until its page, dialog or
// request appears. Operations that stay open until the user closes something are started with
// launch; runTask is for those that must end by themselves. Where earlier requests would blur a
// count, it is read before the step and compared afterwards.
class Members : public ::testing::Test, public ShellFixture {
protected:
    AuthenticatedShellState& state() { return shell->state(); }
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
    // Empty while the navigator has no widget for its top entry, so a wait may compare names in
    // mid-change. The shell must have been opened first.
    QString topName() { return topPage() ? topPage()->objectName() : QString(); }
    // Moves in small steps and drains events after each, so that timers and replies set off by one
    // step are handled before the next. The total is rounded up to whole steps: 1200 ms in steps
    // of 500 ms moves the clock 1500 ms.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 500ms) {
        for (auto done = 0ms; done < total; done += step) {
            clock.advance(step);
            drainEvents();
        }
    }
    // The day of the shell's clock, and the clock put on noon of `day`.
    QDate clockDate() const {
        // Read in local time, as setClockDate builds its noon, so that the two agree on the day.
        return QDateTime::fromMSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count())
            .date();
    }
    void setClockDate(QDate day) {
        // Noon leaves twelve hours on either side, so a test can advance the clock by minutes and
        // stay on `day`.
        const QDateTime noon(day, QTime(12, 0));
        clock.setWallTime(WallTime(std::chrono::milliseconds(noon.toMSecsSinceEpoch())));
    }
    // The owner's shell with the roster loaded.
    void openOwner() {
        open(QStringLiteral("m-owner"));
        ASSERT_TRUE(settled());
        ASSERT_TRUE(
            spinUntil([&] { return static_cast<qsizetype>(state().members().size()) == service.memberIds().size(); }));
    }
    // A superior gives `memberId` the truck `plate`, through the service.
    void assignTruck(const QString& memberId, const QString& plate) {
        // A client of its own makes the change, apart from the session the test then opens as the
        // member.
        auto owner = makeApi();
        runTask(owner->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                             QString::fromLatin1(FakeKorvelanService::kDemoPassword), QStringLiteral("lider")));
        runTask(owner->patch(QStringLiteral("/members/") + memberId, Json{{"plate", plate.toStdString()}}));
    }
};

}  // namespace

TEST_F(Members, AMemberOpensByRoleAndState) {
    openOwner();
    // The service keeps this state for both contractor cases. The active one differs only in the
    // copy handed to showMember, so its outcome shows that the record passed in decides which page
    // opens.
    service.member(QStringLiteral("m-ctr"))["state"] = "pending_review";
    Json reviewed = service.member(QStringLiteral("m-ctr"));
    Json activeContractor = reviewed;
    activeContractor["state"] = "active";
    struct Case {
        const char* label;
        Json member;
        const char* page;      // the page pushed; "" when none
        bool documentsAction;  // the profile offers the contractor's documents
    };
    const Case cases[] = {
        {"a colleague coordinator", service.member(QStringLiteral("m-disp")), "staff-profile-page", false},
        {"a driver", service.member(QStringLiteral("m-drv1")), "member-profile-page", false},
        {"a contractor under review", reviewed, "contractor-documents-page", false},
        {"an active contractor", activeContractor, "member-profile-page", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        launch(shell->members().showMember(c.member));
        ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String(c.page); }));
        if (auto* profile = qobject_cast<SelectedDriverProfilePage*>(topPage())) {
            // onDocuments is a callback that may be unset; whether it is set must agree with the
            // contractor flag checked next.
            EXPECT_EQ(static_cast<bool>(profile->inputs().onDocuments), c.documentsAction);
            EXPECT_EQ(profile->inputs().contractor, c.documentsAction);
            // A driver's and a contractor's profile both plan a new trip for them.
            EXPECT_TRUE(profile->inputs().addTrip);
            if (profile->inputs().addTrip) {
                launch(profile->inputs().addTrip());
                ASSERT_TRUE(spinUntil([&] { return shell->tripActions().createSheet() != nullptr; }));
                // The sheet has to be gone and the profile on top again before the pop below,
                // which takes whatever is on top.
                shell->tripActions().createSheet()->reject();
                ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String(c.page); }));
            }
        }
        // The reload of the case before has ended, so this one is not skipped.
        ASSERT_TRUE(spinUntil([&] { return !state().refreshing(); }));
        // Read only once the earlier reload is over, or its /trips request could pass for the one
        // this page causes by closing.
        const int tripsBefore = requests("GET", QStringLiteral("/trips"));
        navigator->pop();
        ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));
        // A member's profile or documents reload the shell once closed; a
        // colleague coordinator's page does not.
        const bool reloads = std::string_view(c.page) != "staff-profile-page";
        if (reloads) {
            EXPECT_TRUE(seen("GET", QStringLiteral("/trips"), tripsBefore + 1));
        }
    }

    // The own entry opens no page: the own profile section.
    launch(shell->members().showMember(service.member(QStringLiteral("m-owner"))));
    ASSERT_TRUE(spinUntil([&] { return state().section() == shell_section::kProfile; }));
    EXPECT_TRUE(navigator->isOnTop(shell));
}

TEST_F(Members, ADriverOrContractorOpensNoMember) {
    for (const char* id : {"m-drv1", "m-ctr"}) {
        open(QString::fromLatin1(id));
        ASSERT_TRUE(settled());
        // runTask returns only because nothing opens: a pushed page would keep the operation
        // waiting for its close.
        runTask(shell->members().showMember(service.member(QStringLiteral("m-drv2"))));
        // A depth of 1 is the shell alone.
        EXPECT_EQ(navigator->depth(), 1u) << id;
    }
}

TEST_F(Members, AChangedProfileReachesTheRosterAndTheExtrasCopyLeavesItAlone) {
    openOwner();
    state().goSection(shell_section::kMembers);
    auto* directory = qobject_cast<StaffDirectory*>(shell->sectionPage());
    ASSERT_NE(directory, nullptr);
    // The section exists before its rows do, so the wait is for the row itself.
    ASSERT_TRUE(spinUntil([&] { return directory->rowOf(QStringLiteral("m-drv1")) != nullptr; }));
    // The tour points at the directory's "Crear conductor".
    EXPECT_EQ(shell->addDriverButton(), directory->createButton());

    // The extras chip: the member's extras report opens over the profile at
    // once, the list's map gets no marker.
    const Json listed = *state().membersModel().find(QStringLiteral("m-drv1"));
    launch(shell->members().showMemberExtras(listed));
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("extras-report-page"); }));
    // The report lies over the profile, so one pop uncovers the profile and a later one the shell.
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("member-profile-page"); }));
    auto* profile = qobject_cast<SelectedDriverProfilePage*>(topPage());
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->inputs().openExtrasOnStart);
    // The whole record is compared with the copy taken before, so a single added key would show.
    EXPECT_EQ(*state().membersModel().find(QStringLiteral("m-drv1")), listed);

    // The page saves a new name: the roster holds it, and the shell reloads.
    const Json saved = runTask(api->patch(QStringLiteral("/members/m-drv1"), Json{{"full_name", "Andrés Molina"}}));
    const int refreshes = static_cast<int>(state().refreshGeneration());
    // The patch above went straight to the service; this call is what tells the shell about the
    // new name.
    profile->setUpdatedMember(saved);
    // Checked without spinning: the roster must hold the saved record as soon as the call returns,
    // not after the reload.
    EXPECT_EQ(*state().membersModel().find(QStringLiteral("m-drv1")), saved);
    EXPECT_GT(state().refreshGeneration(), refreshes);
    navigator->pop();
    // Back on top, the directory's next reload shows it.
    ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));
    // Counted once the shell is on top again, so that only a load made after the return can
    // satisfy the wait.
    const int staffLoads = requests("GET", QStringLiteral("/staff"));
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/staff")) > staffLoads; }));
    ASSERT_TRUE(spinUntil([&] {
        // The section may have been built again meanwhile.
        directory = qobject_cast<StaffDirectory*>(shell->sectionPage());
        QWidget* row = directory ? directory->rowOf(QStringLiteral("m-drv1")) : nullptr;
        auto* name = row ? row->findChild<QLabel*>(QStringLiteral("staff-row-name")) : nullptr;
        // Row and label are looked up afresh on each try, and a null at any stage only means not
        // yet.
        return name && name->text() == QStringLiteral("Andrés Molina");
    }));
}

TEST_F(Members, TheDirectoryOpensTheInvitationTheUrgentMessageAndBilling) {
    openOwner();
    state().goSection(shell_section::kMembers);
    auto* directory = qobject_cast<StaffDirectory*>(shell->sectionPage());
    ASSERT_NE(directory, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !directory->loading(); }));
    struct Case {
        const char* button;
        const char* page;
    };
    for (const Case& c :
         {Case{"staff-invite", "invite-contractor-page"}, Case{"staff-billing", "daily-billing-page"}}) {
        QTest::mouseClick(directory->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String(c.page); })) << c.page;
        navigator->pop();
        ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));
    }
    Json driver;
    for (const Json& member : directory->members()) {
        // Taken from the directory's own list, so that select gets a record as this page holds it.
        if (member.value("id", "") == "m-drv1") driver = member;
    }
    // The operation lasts as long as its dialog, hence launch; the dialog is an entry of the
    // navigator and is closed with pop.
    launch(directory->select(QStringLiteral("urgent"), driver));
    // The composing dialog for that member.
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("urgent-compose-dialog"); }));
    EXPECT_EQ(topPage()->findChild<QLabel*>(QStringLiteral("urgent-compose-member"))->text(),
              QString::fromStdString(driver.value("full_name", "")));
    navigator->pop();
}

// The board opened from the shell runs on the shell's clock and timers: it
// shows the clock's day and its refresh follows the clock.
TEST_F(Members, TheBillingBoardRunsOnTheShellsClock) {
    openOwner();
    const QString path = QStringLiteral("/fleet/daily-activity");
    // The fixture's day, long past, and today, the day of the demo's trips.
    for (const QDate day : {clockDate(), QDate::currentDate()}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        // The loop's list was evaluated before its first pass, so moving the clock here does not
        // alter the days still to come.
        setClockDate(day);
        launch(shell->members().openBilling());
        ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("daily-billing-page"); }));
        auto* board = qobject_cast<DailyBillingPage*>(topPage());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->selectedDay(), day);
        ASSERT_TRUE(spinUntil([&] { return !board->loading(); }));
        // The board showing the right day is not enough: the request itself must have asked for
        // it.
        const RecordedRequest* read = service.lastRequest("GET", path);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->queryValue(QStringLiteral("day")), day.toString(Qt::ISODate));
        const int reads = requests("GET", path);
        // Exactly one refresh period, so exactly one more read is expected. The clock moves only
        // by hand, so a board on real timers would not refresh within the wait.
        advance(std::chrono::duration_cast<std::chrono::milliseconds>(DailyBillingPage::kRefreshPeriod));
        EXPECT_TRUE(spinUntil([&] { return requests("GET", path) == reads + 1; }))
            << "no refresh on the shell's timers";
        navigator->pop();
        ASSERT_TRUE(spinUntil([&] { return navigator->isOnTop(shell); }));
    }
}

TEST_F(Members, TheBillingBoardOpensTheDriverAsTheRosterHasThem) {
    openOwner();
    // The demo's trips are today's: the shell's clock stands on today.
    setClockDate(QDate::currentDate());
    launch(shell->members().openBilling());
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("daily-billing-page"); }));
    QPushButton* card = nullptr;
    // The card comes with the board's reply and is found by the member's id in its object name.
    ASSERT_TRUE(spinUntil([&] {
        card = topPage()->findChild<QPushButton*>(QStringLiteral("daily-billing-card-m-drv1"));
        return card != nullptr;
    }));
    // click() needs no position, so the card may lie outside the visible part of the board.
    card->click();
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("member-profile-page"); }));
    auto* profile = qobject_cast<SelectedDriverProfilePage*>(topPage());
    ASSERT_NE(profile, nullptr);
    // The board's row tells the day; the profile shows the member's own data.
    EXPECT_EQ(profile->inputs().member.value("telephone", ""), "+34 600 100 202");
    EXPECT_EQ(profile->inputs().member.value("identity_number", ""), "33333333P");
    // The first pop closes the profile, the second the board beneath it.
    navigator->pop();
    navigator->pop();
}

TEST_F(Members, TheTruckNoticeShowsOnceAndIsAcknowledgedOnce) {
    // Given before the shell opens, so that its own first check already finds the assignment.
    assignTruck(QStringLiteral("m-drv1"), QStringLiteral("7777 XYZ"));
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(spinUntil([&] { return shell->members().assignmentDialog() != nullptr; }));
    QDialog* dialog = shell->members().assignmentDialog();
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("vehicle-assignment-text"))->text(),
              QStringLiteral("Se te ha asignado el camión 7777 XYZ."));
    EXPECT_EQ(shell->state().profile().value("plate", ""), "7777 XYZ") << "the own profile is the reply's";

    // Neither Escape nor the polls close it or open another.
    QTest::keyClick(dialog, Qt::Key_Escape);
    advance(12s);
    // The same pointer, not merely some dialog: a notice closed and opened again would fail here.
    EXPECT_EQ(shell->members().assignmentDialog(), dialog);
    EXPECT_EQ(requests("GET", QStringLiteral("/me/vehicle-assignment")), 1) << "a covered shell asks nothing";
    EXPECT_EQ(requests("POST", QStringLiteral("/me/vehicle-assignment/va-1/acknowledge")), 0)
        << "acknowledged only once closed";

    // The cast is unchecked, so assignmentDialog() must go on returning a VehicleAssignmentDialog.
    // The notice is closed by its button because Escape was just shown not to do it.
    QTest::mouseClick(static_cast<VehicleAssignmentDialog*>(dialog)->okButton(), Qt::LeftButton);
    ASSERT_TRUE(seen("POST", QStringLiteral("/me/vehicle-assignment/va-1/acknowledge"), 1));
    // A later check asks again and finds nothing to show.
    ASSERT_TRUE(spinUntil([&] { return !shell->members().assignmentCheckLoading(); }));
    // Runs to its end without a user, which it can do only if no notice opens. It makes the second
    // GET: one from the opening, one from here.
    runTask(shell->members().checkVehicleAssignment());
    EXPECT_EQ(requests("GET", QStringLiteral("/me/vehicle-assignment")), 2);
    EXPECT_EQ(shell->members().assignmentDialog(), nullptr);
    EXPECT_EQ(requests("POST", QStringLiteral("/me/vehicle-assignment/va-1/acknowledge")), 1);
}

TEST_F(Members, TheTruckNoticeIsAcknowledgedByEnterAsByDeAcuerdo) {
    assignTruck(QStringLiteral("m-drv1"), QStringLiteral("7777 XYZ"));
    open(QStringLiteral("m-drv1"));
    // A QPointer, since the dialog may be deleted once answered; it then reads as null instead of
    // dangling.
    QPointer<QDialog> dialog;
    ASSERT_TRUE(spinUntil([&] { return (dialog = shell->members().assignmentDialog()) != nullptr; }));
    // An ASSERT that fails inside the helper leaves only the helper; this wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, true));
    ASSERT_TRUE(seen("POST", QStringLiteral("/me/vehicle-assignment/va-1/acknowledge"), 1));
    // A deleted notice and a hidden one both count as closed.
    EXPECT_FALSE(dialog && dialog->isVisible());
}

TEST_F(Members, AShellLeftWhileTheNoticeShowsSendsNoAcknowledgement) {
    assignTruck(QStringLiteral("m-ctr"), QStringLiteral("8888 JKL"));
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(spinUntil([&] { return shell->members().assignmentDialog() != nullptr; }));
    QPointer<QDialog> dialog = shell->members().assignmentDialog();
    // The order is the point: the shell ends first, so the acceptance that follows comes too late
    // to be acknowledged.
    shell->end();
    dialog->accept();
    ASSERT_TRUE(spinUntil([&] { return !dialog; })) << "the notice goes for good";
    // Lets anything still queued by the acceptance run, so that the zero below is not just read
    // too early.
    drainEvents();
    EXPECT_EQ(requests("POST", QStringLiteral("/me/vehicle-assignment/va-1/acknowledge")), 0);
}

TEST_F(Members, TheRosterReloadsAtMostOnceAMinuteAndAFailureDoesNotWait) {
    openOwner();
    const QString members = QStringLiteral("/members");
    state().goSection(shell_section::kMembers);
    // Waits for the request and then for the load to end, so that the next advance does not meet a
    // reload still running.
    const auto answered = [&](int count) {
        return seen("GET", members, count) && spinUntil([&] { return !state().rosterLoading(); });
    };
    int before = requests("GET", members);
    // The fleet tick reloads the roster every second tick on this section.
    advance(2s);
    ASSERT_TRUE(answered(before + 1));
    // 58 s after the advance that brought the reload, still inside the minute, though many ticks
    // have passed.
    advance(58s);
    EXPECT_EQ(requests("GET", members), before + 1) << "within 60 s of a reload";

    // Scripted before the clock moves, because the tick sends the request during the advance.
    service.script("GET", members, FakeReply::error(500, QStringLiteral("Error interno")));
    // 58 s + 2 s = 60 s: the minute is over, and this reload gets the scripted error.
    advance(2s);
    ASSERT_TRUE(answered(before + 2));
    // Only 2 s later the roster is asked for again: the wait counts from a successful load.
    advance(2s);
    EXPECT_TRUE(answered(before + 3)) << "a failure starts no wait";
    EXPECT_EQ(static_cast<qsizetype>(state().members().size()), service.memberIds().size()) << "and keeps the list";

    // Not under a pushed page, and not on another section.
    before = requests("GET", members);
    pushShellPlaceholder(navigator, QStringLiteral("Detalle"), QStringLiteral("detail"));
    // 62 s is the full minute and one more 2 s round, so the spacing no longer holds a reload
    // back; only the covering page does.
    advance(62s);
    navigator->pop();
    // Follows the pop with no advance between them, so no tick can fall while the members section
    // is uncovered.
    state().goSection(shell_section::kHome);
    advance(62s);
    EXPECT_EQ(requests("GET", members), before);
}

TEST_F(Members, TheSummariesCountWhatTheServiceSends) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    // The reply mixes a fractional number of minutes, a day off without minutes and an entry that
    // is no object; the last two must be passed over without failing the sheet.
    service.script("GET", QStringLiteral("/work-calendar?month=") + ShellMembers::monthKey(QDate::currentDate()),
                   FakeReply::json({{"days", Json::array({{{"worked", true}, {"work_minutes", 61}},
                                                          {{"worked", true}, {"work_minutes", 59.7}},
                                                          {{"worked", false}},
                                                          "not a day"})}}));
    launch(shell->members().staffSummary());
    ASSERT_TRUE(spinUntil([&] { return shell->members().summarySheet() != nullptr; }));
    QStringList lines;
    for (auto* line : shell->members().summarySheet()->findChildren<QLabel*>(QStringLiteral("summary-line")))
        lines << line->text();
    // 61 + 59.7 = 120.7 minutes, shown as 2 h 0 min: the fraction is dropped, as rounding would
    // give 121 and 2 h 1 min. Only the two entries marked as worked count as days.
    EXPECT_EQ(lines, QStringList({QStringLiteral("2 h 0 min"), QStringLiteral("2 días trabajados · ") +
                                                                   ShellMembers::monthKey(QDate::currentDate())}));
    // The sheet must be gone before the next summary starts, or the wait for that one would find
    // this one.
    shell->members().summarySheet()->reject();
    ASSERT_TRUE(spinUntil([&] { return shell->members().summarySheet() == nullptr; }));

    service.script("GET", QStringLiteral("/trips"),
                   FakeReply::json(Json::array({{{"status", "closed"}},
                                                {{"status", "open"}},
                                                {{"status", "cancelled"}},
                                                {{"status", "scheduled"}},
                                                {{"status", "in_progress"}}})));
    launch(shell->members().showPersonalSummary());
    ASSERT_TRUE(spinUntil([&] { return shell->members().summarySheet() != nullptr; }));
    lines.clear();
    for (auto* line : shell->members().summarySheet()->findChildren<QLabel*>(QStringLiteral("summary-line")))
        lines << line->text();
    // The three states with a line of their own add up to 3 of the 5 trips: scheduled and
    // in_progress count only in the total, not as open.
    EXPECT_EQ(lines, QStringList({QStringLiteral("Viajes totales: 5"), QStringLiteral("Cerrados: 1"),
                                  QStringLiteral("Viajes abiertos: 1"), QStringLiteral("Cancelados: 1")}));
    shell->members().summarySheet()->reject();
    ASSERT_TRUE(spinUntil([&] { return shell->members().summarySheet() == nullptr; }));

    // A reply of the wrong shape opens no sheet and says so.
    service.script("GET", QStringLiteral("/trips"), FakeReply::json(Json::array({"closed"})));
    // runTask instead of launch: with no sheet to close, the operation must end by itself, and
    // without throwing.
    runTask(shell->members().showPersonalSummary());
    EXPECT_EQ(shell->members().summarySheet(), nullptr);
    EXPECT_TRUE(shell->snackBar()->isVisible());
}

TEST_F(Members, AVacationOpensByItsRequestIdOrFailsInTheUiLanguage) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    // Only the request's id is handed over, so the member and the month checked below must come
    // from the request itself.
    launch(shell->members().openVacationCalendar(Json{{"target_id", "vac-1"}}));
    ASSERT_TRUE(spinUntil([&] { return topName() == QLatin1String("work-calendar-page"); }));
    // The member's calendar on the request's month, the request first.
    auto* calendar = qobject_cast<WorkCalendarPage*>(topPage());
    ASSERT_NE(calendar, nullptr);
    ASSERT_TRUE(spinUntil([&] { return calendar->loaded() && !calendar->loading(); }));
    const RecordedRequest* month = service.lastRequest("GET", QStringLiteral("/work-calendar"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->queryValue(QStringLiteral("member_id")), QStringLiteral("m-drv2"));
    // The month is that of the day two weeks ahead, not today's: on 20 March it is 3 April, so
    // April is expected.
    EXPECT_EQ(month->queryValue(QStringLiteral("month")), ShellMembers::monthKey(QDate::currentDate().addDays(14)));
    // Ends the test on an empty list, on which front() below would be undefined.
    ASSERT_FALSE(calendar->vacations().empty());
    EXPECT_EQ(calendar->vacations().front()["id"], "vac-1");
    EXPECT_EQ(calendar->selected(), QDate::currentDate().addDays(14));
    navigator->pop();

    // In Spanish the translated text and the source text would be the same, and the check could
    // not tell them apart.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    try {
        runTask(shell->members().openVacationCalendar(Json{{"kind", "vacation"}}));
        // Reached only if the call returns, which would mean that the missing id was accepted.
        ADD_FAILURE() << "no request id must fail";
    } catch (const KorvelanApiException& error) {
        EXPECT_EQ(error.message(), korvelan::tr("Solicitud no encontrada."));
        // Together with the line above: the message is the translation, and the translation
        // differs from the Spanish source.
        EXPECT_NE(error.message(), QStringLiteral("Solicitud no encontrada."));
    }
    // The language is set by a static call and not per shell, so it is put back for the tests that
    // compare Spanish texts.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
