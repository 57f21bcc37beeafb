// The work calendar against the fake service: the month path with the member
// encoded, notes and every absence write with their bodies, a refused write
// that shows the service's text without a reload, a note kept after a failed
// save, the 15 s tick skipped while a write runs, and the page closed while
// its request stalls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "application/app/workdays/work_calendar_page.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Keys here are counted from today's local date, so key(0) is today in the form the page uses to
// index its days and its unsaved notes.
QString key(int offset) { return work_calendar::dayKey(QDate::currentDate().addDays(offset)); }

// Fixture that runs one signed-in page at a time on a navigator, with the fake service behind a
// real api object. The page is built on references and pointers to these members, so TearDown pops
// whatever is still open before any of them is destroyed.
class WorkCalendar : public ::testing::Test, public ServiceFixture {
protected:
    // The order matters: pages go first, then stalled replies are let out, then the wait and the
    // drain let late replies and deferred work run while the api, clock and lifecycle still exist.
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        service.releaseStalled();
        QTest::qWait(200);
        drainEvents();
    }

    // Signs in as the given member, pushes a page and waits for its first load, which the page
    // starts by itself. Pass wait as false when the service has been told to stall that load,
    // since the wait could then never succeed.
    WorkCalendarPage* open(const QString& me, WorkCalendarOptions options = {}, bool wait = true) {
        saveSession(me);
        api = makeApi();
        // The session saved above has to be restored before the page exists, because the page
        // sends its first read without being asked.
        runTask(api->restore());
        WorkCalendarEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        environment.clock = &clock;
        // The scale is read once, here, so a test that wants another one must set textScale before
        // it calls open().
        environment.textScale = textScale;
        // The tests derive their days from QDate::currentDate(), so the manual clock starts at the
        // real time too; after this they move it with advance().
        clock.setWallTime(std::chrono::system_clock::now());
        auto* page = new WorkCalendarPage(*api, std::move(options), &navigator, environment);
        navigator.push(page);
        if (wait) {
            // An EXPECT is used because the fatal ASSERT macros need a function that returns void.
            // Both flags are asked for: loaded() says that a month has arrived, loading() that no
            // further read is still running.
            EXPECT_TRUE(spinUntil([&] { return page->loaded() && !page->loading(); }));
        }
        return page;
    }
    // Counts all month reads of the test so far, the one made by open() included. That is why the
    // first reload is awaited as 2 and not as 1.
    int monthReads() { return static_cast<int>(service.requestsTo("GET", QStringLiteral("/work-calendar")).size()); }
    // Spins until the named dialog exists below the page and is visible. The outcome of the wait
    // is not reported: on a timeout the result is null or a dialog that exists but is hidden, so
    // callers check the pointer before they use it.
    QDialog* dialog(WorkCalendarPage* page, const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            found = page->findChild<QDialog*>(name);
            return found && found->isVisible();
        });
        return found;
    }
    // A missing button ends only this helper, not the calling test, which goes on after the
    // recorded failure. Note that click() does nothing on a disabled button.
    void click(QWidget* root, const QString& name) {
        auto* button = root->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    // Picks first..last in the open range picker and confirms.
    void pickRange(WorkCalendarPage* page, QDate first, QDate last) {
        // The picker must already be on its way, opened by a launched chooseVacation(); this only
        // waits for it to appear.
        QDialog* picker = dialog(page, QStringLiteral("bounded-range-picker"));
        ASSERT_NE(picker, nullptr);
        auto* calendar = picker->findChild<QCalendarWidget*>(QStringLiteral("bounded-range-calendar"));
        // The calendar's signal is emitted directly, which spares the test from finding a day's
        // cell on the screen. Two clicks make a range, the first day and then the last, so their
        // order counts.
        emit calendar->clicked(first);
        emit calendar->clicked(last);
        picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    // The page is given the object itself and not this pointer, so the pointer must keep it alive
    // for as long as a page uses it.
    std::shared_ptr<KorvelanApi> api;
    qreal textScale = 1.0;
    // Serves the page both as its timers and as its clock, so one advance() moves the refresh tick
    // and the page's time together.
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

TEST_F(WorkCalendar, TheMonthIsAskedForTheMemberEncodedAndFlagsFollowTheViewer) {
    // Scripted for a single read, as kAlways is not passed. The later reads get the service's own
    // data, which the last check on days() relies on.
    service.script("GET", QStringLiteral("/work-calendar"), FakeReply::json({{"days", Json::array()}}));
    WorkCalendarOptions options;
    options.memberId = QStringLiteral("m drv&1");
    // Only the month of this date reaches the service: 15 January 2026 becomes month=2026-01.
    options.fromDate = QDate(2026, 1, 15);
    WorkCalendarPage* page = open(QStringLiteral("m-disp"), options);
    const RecordedRequest* first = service.lastRequest("GET", QStringLiteral("/work-calendar"));
    ASSERT_NE(first, nullptr);
    // The raw query is compared because decoding would hide the point. The space must travel as
    // %20 and the ampersand as %26; a bare ampersand would end member_id at "m drv" and begin
    // another parameter.
    EXPECT_EQ(first->rawQuery, QByteArray("month=2026-01&member_id=m%20drv%261"));
    EXPECT_EQ(page->calendarMemberId(), QStringLiteral("m drv&1"));

    // Back from January: December of the year before.
    page->stepMonth(-1);
    ASSERT_TRUE(spinUntil([&] { return monthReads() == 2 && !page->loading(); }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/work-calendar"))->queryValue(QStringLiteral("month")),
              QStringLiteral("2025-12"));

    // A driver's own calendar: requests allowed, no managing, no member sent.
    WorkCalendarPage* own = open(QStringLiteral("m-drv1"));
    // The parameter must be missing altogether; an empty member_id would give an empty string here
    // and not nullopt.
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/work-calendar"))->queryValue(QStringLiteral("member_id")),
              std::nullopt);
    EXPECT_TRUE(own->canRequestVacation());
    EXPECT_FALSE(own->canManageVacations());
    // With no memberId in the options the page answers with the signed-in member.
    EXPECT_EQ(own->calendarMemberId(), QStringLiteral("m-drv1"));
    EXPECT_FALSE(own->days().empty());
}

// What a day's cell says to assistive technology and what its detail shows,
// by the day's record.
TEST_F(WorkCalendar, CellNamesAndDayDetailFollowTheDaysRecord) {
    // Takes a local wall time and sends it as UTC, so the page has to convert it back. In Madrid's
    // winter time utcAt(4, 8, 5) goes out as 07:05Z and must be shown as 08:05.
    const auto utcAt = [](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute)).toUTC().toString(Qt::ISODate).toStdString();
    };
    Json days = Json::array();
    days.push_back({{"date", "2026-03-03"}, {"worked", true}, {"work_minutes", 135}, {"vacation_status", "approved"}});
    days.push_back({{"date", "2026-03-04"},
                    {"worked", true},
                    {"work_minutes", 60},
                    {"performed_trip_count", 2},
                    {"shifts",
                     {{{"started_at", utcAt(4, 8, 5)}, {"active", true}, {"plate", "1234 KLM"}},
                      {{"started_at", utcAt(4, 6, 0)}, {"finished_at", utcAt(4, 7, 30)}, {"source", "traffic"}}}}});
    // The minutes are text, not a number, and count as zero: the detail reads 0 min although the
    // string says 90. The worked flag is read apart from them, so the cell still speaks of a
    // worked day.
    days.push_back({{"date", "2026-03-05"}, {"worked", true}, {"work_minutes", "90"}, {"vacation_status", "pending"}});
    // A day recorded as not worked reads like the 2nd, which has no record at all: no working day
    // registered, and not a duration of 0 min.
    days.push_back({{"date", "2026-03-06"}, {"worked", false}, {"work_minutes", 0}});
    service.script("GET", QStringLiteral("/work-calendar"), FakeReply::json({{"days", days}}),
                   FakeKorvelanService::kAlways);
    WorkCalendarOptions options;
    options.fromDate = QDate(2026, 3, 2);
    WorkCalendarPage* page = open(QStringLiteral("m-drv1"), options);

    // Each row gives the day, the cell's spoken name and the detail's texts. The shifts of the 4th
    // are expected in the order of the reply, 08:05 before 06:00, with the running one showing its
    // state where an end time would stand.
    const struct {
        int day;
        QString spoken;
        QString worked;
        QStringList shifts;
        QString trips;
    } cases[] = {
        {2, "2026-03-02", "Sin jornada registrada", {}, "Viajes con actividad: 0"},
        {3,
         "2026-03-03, día trabajado, vacaciones aceptadas",
         "Jornada registrada: 2 h 15 min",
         {},
         "Viajes con actividad: 0"},
        {4,
         "2026-03-04, día trabajado",
         "Jornada registrada: 1 h",
         {"08:05 – Activa", "06:00 – 07:30"},
         "Viajes con actividad: 2"},
        {5,
         "2026-03-05, día trabajado, vacaciones pendientes",
         "Jornada registrada: 0 min",
         {},
         "Viajes con actividad: 0"},
        {6, "2026-03-06", "Sin jornada registrada", {}, "Viajes con actividad: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        page->selectDay(QDate(2026, 3, c.day));
        // Pads the day to two digits, 3 becoming 03, as the cells' object names have it. Inside
        // the loop this name hides the key() helper.
        const QString key = QStringLiteral("2026-03-%1").arg(c.day, 2, 10, QChar(u'0'));
        auto* cell = page->findChild<QAbstractButton*>(QStringLiteral("work-calendar-cell-") + key);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->accessibleName(), c.spoken);
        // Looked up again after each selection, so the test does not depend on whether the page
        // reuses the detail widget or builds a new one.
        auto* detail = page->findChild<QWidget*>(QStringLiteral("work-calendar-detail"));
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("work-calendar-worked"))->text(), c.worked);
        QStringList shifts;
        for (const QLabel* shift : detail->findChildren<QLabel*>(QStringLiteral("work-calendar-shift"))) {
            shifts << shift->text();
        }
        EXPECT_EQ(shifts, c.shifts);
        EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("work-calendar-trip-count"))->text(), c.trips);
        // None of these days has trips.
        EXPECT_NE(detail->findChild<QLabel*>(QStringLiteral("work-calendar-no-trips")), nullptr);
        QStringList texts;
        for (const QLabel* label : detail->findChildren<QLabel*>()) texts << label->text();
        // Comparing with the day checks both directions: the texts must be there on the 4th and
        // gone on the others, so anything left over from the 4th would show up on the 5th.
        EXPECT_EQ(texts.contains(QStringLiteral("Jornada de tráfico")), c.day == 4);
        EXPECT_EQ(texts.contains(QStringLiteral("Matrícula: 1234 KLM")), c.day == 4);
    }
}

// The row height is 64 times the scale, with the scale held between 1 and 1.5. So 0.8 stays at 64,
// 1.25 gives 80, and 2.0 stops at 96 where an unbounded row would reach 128.
TEST_F(WorkCalendar, GridRowsGrowWithTheTextScaleUpToOneAndAHalf) {
    service.script("GET", QStringLiteral("/work-calendar"), FakeReply::json({{"days", Json::array()}}),
                   FakeKorvelanService::kAlways);
    const std::pair<qreal, int> cases[] = {{0.8, 64}, {1.0, 64}, {1.25, 80}, {2.0, 96}};
    for (const auto& [scale, height] : cases) {
        SCOPED_TRACE(scale);
        textScale = scale;
        WorkCalendarOptions options;
        options.fromDate = QDate(2026, 3, 2);
        WorkCalendarPage* page = open(QStringLiteral("m-drv1"), options);
        auto* cell = page->findChild<QAbstractButton*>(QStringLiteral("work-calendar-cell-2026-03-02"));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->height(), height);
        // The page has to be gone before the next open() replaces the api it was built on.
        navigator.pop();
        drainEvents();
    }
}

// A trip's card shows outside text, which may be one word of any length: it
// stays no wider than the page, shows a cut text, and still opens the trip from
// anywhere on it.
TEST_F(WorkCalendar, ATripCardWithALongWordFitsThePageAndOpensTheTrip) {
    // One unbroken word gives word wrap no place to break, so only shortening the text can keep
    // the card narrow.
    const std::string word(5'000, 'W');
    Json trip = {{"id", "t-long"}, {"reference", word}, {"origin", word}, {"destination", "Zaragoza"}};
    Json days = Json::array();
    days.push_back({{"date", "2026-03-04"}, {"performed_trip_count", 1}, {"trips", Json::array({trip})}});
    service.script("GET", QStringLiteral("/work-calendar"), FakeReply::json({{"days", days}}),
                   FakeKorvelanService::kAlways);
    QStringList opened;
    WorkCalendarOptions options;
    options.fromDate = QDate(2026, 3, 4);
    // Records the id of the trip that is handed over, so the test can tell which trip was opened
    // and that it was opened once.
    options.onOpenTrip = [&opened](Json chosen) -> QCoro::Task<> {
        opened << qText(readId(chosen, "id"));
        co_return;
    };
    WorkCalendarPage* page = open(QStringLiteral("m-drv1"), options);
    page->resize(480, 800);
    page->show();
    // Widths mean something only after the window has been shown and laid out at its 480 pixels,
    // hence the wait and the drain before anything is measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    drainEvents();

    auto* card = page->findChild<QPushButton*>(QStringLiteral("work-calendar-trip-t-long"));
    ASSERT_NE(card, nullptr);
    EXPECT_LE(card->width(), page->width());
    const QList<QLabel*> lines = card->findChildren<QLabel*>();
    QLabel* title = nullptr;
    for (QLabel* line : lines) {
        if (line->text().isEmpty()) continue;  // the chevron
        if (line->text().startsWith(QStringLiteral("Viaje "))) title = line;
        // Fewer characters than the word proves the cut. A title with the whole word would have
        // 5,006, counting the six of its prefix.
        EXPECT_LT(line->text().size(), qsizetype(word.size())) << line->text().left(40).toStdString();
        // The minimum hint is checked besides the visible width because a label that asks for its
        // full text would push the card wider in another layout pass.
        EXPECT_LE(line->minimumSizeHint().width(), card->width());
    }
    ASSERT_NE(title, nullptr);

    // The click is sent to the title label and not to the card, so it opens the trip only if it
    // gets from the child to the button around it.
    QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("t-long")});
}

TEST_F(WorkCalendar, ANoteIsPostedForTheSelectedDayAndKeptWhenItsSaveFails) {
    WorkCalendarOptions options;
    options.memberId = QStringLiteral("m-drv1");
    WorkCalendarPage* page = open(QStringLiteral("m-disp"), options);
    page->selectDay(QDate::currentDate());

    // Spaces only: the dialog stays.
    launch(page->addNote());
    QDialog* note = dialog(page, QStringLiteral("work-calendar-note"));
    ASSERT_NE(note, nullptr);
    note->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("   "));
    click(note, QStringLiteral("work-calendar-note-save"));
    // Gives the dialog the chance to close, so that finding it still visible afterwards means
    // something.
    drainEvents();
    EXPECT_TRUE(note->isVisible());

    // Only the next post fails; the second save below is answered by the service itself.
    service.script("POST", QStringLiteral("/work-calendar/notes"), FakeReply::error(500, QStringLiteral("x")));
    note->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("  Espera de dos horas  "));
    click(note, QStringLiteral("work-calendar-note-save"));
    // The error text is what shows that the save ran and failed. busy() alone could be false
    // simply because the save had not begun.
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && page->errorText(); }));
    // Counted after the failure, so the successful save further down has to account for exactly
    // one more read.
    const int reads = monthReads();
    // The text is kept trimmed and under the day it was written for, and it is the trimmed form
    // that the next dialog offers.
    EXPECT_EQ(page->unsavedNotes().at(key(0)), QStringLiteral("Espera de dos horas"));

    // The next note of that day starts with the refused text; now it goes.
    launch(page->addNote());
    note = dialog(page, QStringLiteral("work-calendar-note"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("Espera de dos horas"));
    click(note, QStringLiteral("work-calendar-note-save"));
    ASSERT_TRUE(spinUntil([&] { return monthReads() == reads + 1 && !page->busy() && !page->loading(); }));
    const RecordedRequest* post = service.lastRequest("POST", QStringLiteral("/work-calendar/notes"));
    ASSERT_NE(post, nullptr);
    // The whole body is compared, so a field too many fails as well. The member is named because a
    // dispatcher is writing on somebody else's calendar.
    EXPECT_EQ(*post->json,
              (Json{{"day", key(0).toStdString()}, {"body", "Espera de dos horas"}, {"member_id", "m-drv1"}}));
    EXPECT_TRUE(page->unsavedNotes().empty());
    // These days come from the reload after the save, so the note has made the round trip through
    // the service.
    const Json& today = page->days().at(key(0));
    EXPECT_EQ(today["notes"].back()["body"], "Espera de dos horas");
}

TEST_F(WorkCalendar, ANewRequestIsPostedWithItsKindAndShowsTheMonthWhereItStarts) {
    WorkCalendarPage* page = open(QStringLiteral("m-drv1"));
    // Two months ahead is outside the month on show, so the page has to move there to display the
    // new request.
    const QDate first = QDate::currentDate().addMonths(2);
    // An empty argument starts a new request and asks for its kind first; the manager's test
    // passes an existing request instead and goes straight to the dates.
    launch(page->chooseVacation(std::nullopt));
    QDialog* kinds = dialog(page, QStringLiteral("vacation-kind-sheet"));
    ASSERT_NE(kinds, nullptr);
    click(kinds, QStringLiteral("vacation-kind-medical"));
    pickRange(page, first, first.addDays(2));
    // The post is looked for first because busy() and loading() are also false before the write
    // has started.
    ASSERT_TRUE(spinUntil([&] {
        return service.lastRequest("POST", QStringLiteral("/vacations")) && !page->busy() && !page->loading();
    }));
    const RecordedRequest* post = service.lastRequest("POST", QStringLiteral("/vacations"));
    ASSERT_NE(post, nullptr);
    // Both ends of the range are sent as picked, and no member is named, since drivers ask for
    // themselves.
    EXPECT_EQ(*post->json, (Json{{"from_date", work_calendar::dayKey(first).toStdString()},
                                 {"to_date", work_calendar::dayKey(first.addDays(2)).toStdString()},
                                 {"kind", "medical"}}));
    EXPECT_EQ(page->selected(), first);
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/work-calendar"))->queryValue(QStringLiteral("month")),
              work_calendar::monthKey(first));

    // The requester cancels a pending one after saying yes; "Volver" sends nothing.
    const Json pending = page->vacations().front();
    ASSERT_EQ(pending["status"], "pending");
    launch(page->cancelRequest(pending));
    QDialog* ask = dialog(page, QStringLiteral("work-calendar-confirm"));
    ASSERT_NE(ask, nullptr);
    click(ask, QStringLiteral("work-calendar-confirm-back"));
    // Lets the first question close before the second one opens, since both are found by the same
    // object name.
    drainEvents();
    launch(page->cancelRequest(pending));
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog(page, QStringLiteral("work-calendar-confirm")), true));  // by Enter
    const QString cancelPath = QStringLiteral("/vacations/") +
                               QString::fromStdString(pending["id"].get<std::string>()) + QStringLiteral("/cancel");
    ASSERT_TRUE(
        spinUntil([&] { return service.lastRequest("POST", cancelPath) && !page->busy() && !page->loading(); }));
    const auto cancels = service.requestsTo("POST", QStringLiteral("/vacations/") +
                                                        QString::fromStdString(pending["id"].get<std::string>()) +
                                                        QStringLiteral("/cancel"));
    // Exactly one post in total proves that the question answered with "Volver" sent none.
    ASSERT_EQ(cancels.size(), 1U);
    // The cancellation carries an empty JSON object, not a missing body.
    EXPECT_EQ(*cancels.front().json, Json::object());
}

TEST_F(WorkCalendar, AManagerMovesAndDecidesWithTheDatesAsLoadedAndARefusalDoesNotReload) {
    WorkCalendarOptions options;
    options.memberId = QStringLiteral("m-drv2");
    // The focused request is put at the head of the list, so front() below is vac-1.
    options.focusRequestId = QStringLiteral("vac-1");
    WorkCalendarPage* page = open(QStringLiteral("m-disp"), options);
    ASSERT_TRUE(page->canManageVacations());
    ASSERT_FALSE(page->vacations().empty());
    // A copy, on purpose: it keeps the dates from before the move and serves later as the outdated
    // request.
    const Json request = page->vacations().front();
    ASSERT_EQ(request["id"], "vac-1");
    const QDate from = QDate::fromString(QString::fromStdString(request["from_date"].get<std::string>()), Qt::ISODate);

    launch(page->chooseVacation(request));
    pickRange(page, from.addDays(1), from.addDays(3));
    ASSERT_TRUE(spinUntil([&] {
        return service.lastRequest("PATCH", QStringLiteral("/vacations/vac-1")) && !page->busy() && !page->loading();
    }));
    const RecordedRequest* move = service.lastRequest("PATCH", QStringLiteral("/vacations/vac-1"));
    ASSERT_NE(move, nullptr);
    // The new dates travel with the ones the page had loaded. The service can thus tell whether
    // somebody changed the request in between.
    EXPECT_EQ(*move->json, (Json{{"from_date", work_calendar::dayKey(from.addDays(1)).toStdString()},
                                 {"to_date", work_calendar::dayKey(from.addDays(3)).toStdString()},
                                 {"expected_from_date", request["from_date"]},
                                 {"expected_to_date", request["to_date"]}}));

    // Deciding with the dates shown before the move: the service refuses.
    const int reads = monthReads();
    launch(page->decide(request, QStringLiteral("approved")));
    QDialog* ask = dialog(page, QStringLiteral("work-calendar-confirm"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Aceptar vacaciones"));
    click(ask, QStringLiteral("work-calendar-confirm-yes"));
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value() && !page->busy(); }));
    // The approval did reach the service, so the refusal is the service's answer and not a check
    // made by the page.
    EXPECT_EQ(service.lastRequest("PATCH", QStringLiteral("/vacations/vac-1"))->json->value("status", ""), "approved");
    ASSERT_TRUE(page->errorText());
    EXPECT_EQ(*page->errorText(),
              QStringLiteral("Las fechas de la solicitud han cambiado. Actualiza e inténtalo de nuevo."));
    EXPECT_EQ(monthReads(), reads);

    // With the dates as loaded now it goes through.
    const Json moved = page->vacations().front();
    launch(page->decide(moved, QStringLiteral("rejected")));
    click(dialog(page, QStringLiteral("work-calendar-confirm")), QStringLiteral("work-calendar-confirm-yes"));
    ASSERT_TRUE(spinUntil([&] { return monthReads() == reads + 1 && !page->busy() && !page->loading(); }));
    EXPECT_EQ(*service.lastRequest("PATCH", QStringLiteral("/vacations/vac-1"))->json,
              (Json{{"status", "rejected"},
                    {"expected_from_date", moved["from_date"]},
                    {"expected_to_date", moved["to_date"]}}));
    // The message of the refused decision must not outlive the one that succeeded.
    EXPECT_FALSE(page->errorText());
}

TEST_F(WorkCalendar, TheTickSkipsWhileAWriteRunsOrThePageIsCovered) {
    WorkCalendarPage* page = open(QStringLiteral("m-drv1"));
    // One full period makes one tick, and with the read from open() that is the second.
    clock.advance(WorkCalendarPage::kRefreshPeriod);
    ASSERT_TRUE(spinUntil([&] { return monthReads() == 2 && !page->loading(); }));

    service.script("POST", QStringLiteral("/work-calendar/notes"), FakeReply::stall());
    launch(page->addNote());
    QDialog* note = dialog(page, QStringLiteral("work-calendar-note"));
    ASSERT_NE(note, nullptr);
    note->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("Día largo"));
    click(note, QStringLiteral("work-calendar-note-save"));
    // The post has arrived and hangs there, so the write is certainly running when the clock moves
    // on.
    ASSERT_TRUE(service.waitForStalled(1));
    ASSERT_TRUE(page->busy());
    // Two periods pass during the write. Their ticks are dropped and not saved up: after the
    // release the count rises to 3 only, through the reload that follows the note.
    clock.advance(WorkCalendarPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(monthReads(), 2);
    // A second write while one runs sends nothing.
    runTask(page->addNote());
    EXPECT_EQ(page->findChild<QDialog*>(QStringLiteral("work-calendar-note")), nullptr);
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return monthReads() == 3 && !page->busy() && !page->loading(); }));

    // Any widget on top will do: it covers the calendar on the navigator without closing it.
    auto* cover = new QWidget;
    navigator.push(cover);
    clock.advance(WorkCalendarPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(monthReads(), 3);
    // Back in the foreground it loads at once, whatever is on top.
    lifecycle.setState(LifecycleState::Hidden);
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return monthReads() == 4; }));
}

TEST_F(WorkCalendar, ClosedWhileItsLoadStallsTheLateReplyTouchesNothing) {
    service.script("GET", QStringLiteral("/work-calendar"), FakeReply::stall());
    // Does not wait for the load, which cannot end while its reply is held back.
    WorkCalendarPage* page = open(QStringLiteral("m-drv1"), {}, false);
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->loading());
    navigator.pop();
    // Lets the page's removal finish before the reply is released, so the reply finds no page.
    drainEvents();
    service.releaseStalled();
    // Time for the late reply to come in and be handled; without it the test could end before the
    // case it is about.
    QTest::qWait(200);
    drainEvents();
    // Getting this far is the real check, as a reply that still used the closed page could bring
    // the program down before this line.
    EXPECT_EQ(navigator.depth(), 0U);
}
