// The trip detail page and the trip invoice against the fake service over
// HTTPS: a driver records a trip's stops, the control-document question
// before a load, the refresh by the manual clock with the page on top or
// covered, copying a stop, and the invoice through every state and role.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "application/api/file_transfers.h"
#include "application/app/trips/detail/trip_invoice_page.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/components/gradient_button.h"
#include "application/components/text_button.h"
#include "application/files/file_dialogs.h"
#include "application/records/trip.h"
#include "platform/mapview/map_layer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Answers the file dialogs as the user would.
class AnsweringDialogs final : public FileDialogs {
public:
    // Stays empty until a test fills it, and an empty answer means the user closed the picker
    // without choosing a file.
    std::optional<QList<DialogFile>> picked;
    std::optional<QString> savePath;
    // Counts openFiles calls alone; saveFile leaves it as it is. Tests use it to prove that the
    // file picker was, or was not, reached.
    int opened = 0;
    // The name the page last suggested for saving. It is recorded even when savePath is empty and
    // the save counts as cancelled.
    QString proposedName;

    // Answers at once without suspending, and leaves picked in place, so the same answer serves
    // every later call until a test changes it.
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        ++opened;
        co_return picked;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString proposed, std::optional<QStringList>,
                                                 SaveFileType) override {
        proposedName = proposed;
        co_return savePath;
    }
};

// A base map that draws nothing and fetches nothing: these tests are about
// the page, not the map data.
class QuietBaseMap final : public MapLayer {
public:
    void paint(QPainter&, const MapFrame&) override {}
};

// The widget of that name that is on the page now (a rebuild leaves the old
// ones hidden until they are deleted).
template <typename W>
W* shown(QWidget* page, const QString& name) {
    // isVisibleTo asks whether the widget would show if the page did, so this works on pages that
    // were never put on screen. Plain isVisible would be false for all their children. Null means
    // that nothing of that name is on offer, which tests assert as often as they assert presence.
    for (W* widget : page->findChildren<W*>(name)) {
        if (widget->isVisibleTo(page)) return widget;
    }
    return nullptr;
}

// Lists the texts in the order findChildren returns the labels. An empty list means that no label
// of that name is on show.
QStringList shownTexts(QWidget* page, const QString& name) {
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(page)) texts << label->text();
    }
    return texts;
}

// An empty string stands for "this stop offers no step", so tests compare with QString() instead
// of handling a null button.
QString actionText(QWidget* page, const QString& stopId) {
    auto* button = shown<GradientButton>(page, QStringLiteral("stop-action-") + stopId);
    return button ? button->label() : QString();
}

// Runs the page against the fake service with time, app state and navigation held by the test.
// Nothing moves by itself: a refresh happens because a test advanced the clock or changed the
// lifecycle, and each such change is followed by settle() or a spinUntil before anything is
// checked.
class TripDetailService : public ::testing::Test, public ServiceFixture {
protected:
    void TearDown() override {
        // Pages leave before the fixture's members go, since each page holds pointers to the
        // clock, the lifecycle and the navigator. The loop empties the stack whatever number of
        // pages a test pushed, and draining the events lets deferred work finish while those
        // objects still exist.
        navigator.popToFirst();
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
        setFileDialogs(nullptr);
    }

    // Opens the page as the shell does and waits for its loads.
    TripStopsPage* open(KorvelanApi& api, const QString& tripId, bool traffic = false, bool contractor = false,
                        std::optional<Json> stops = std::nullopt) {
        // The page gets its arguments and its environment by move or by value, but the
        // environment's pointers and the lambda's captured fixture are borrowed and must stay
        // alive as long as the page.
        TripStopsArgs args;
        args.tripId = tripId;
        args.traffic = traffic;
        args.contractor = contractor;
        args.stops = std::move(stops);
        // Counts how often the page tells its opener that something changed. Tests wait on the
        // count as the sign that a recorded step has gone all the way through.
        args.onRefresh = [this]() -> QCoro::Task<> {
            ++shellRefreshes;
            co_return;
        };
        TripStopsEnvironment environment;
        // One manual clock is both the time source and the timer source, so a single advance()
        // moves the time and fires what falls due, and the two cannot drift apart.
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        // The callbacks are ignored, as the quiet layer has nothing to fetch or report.
        environment.routeBaseMap = [](PaleMapLayer::Callbacks) { return new QuietBaseMap; };
        auto* page = new TripStopsPage(api, &navigator, std::move(args), environment);
        // A fixed size before the push gives every test the same starting layout, in particular
        // the same width for wrapping.
        page->resize(480, 900);
        navigator.push(page);
        // settle() reports a timeout with EXPECT, so the page is returned even then, and the test
        // fails without crashing on a null page.
        settle(page);
        return page;
    }

    // t-102 opened by its driver, who has arrived at the loading: the next
    // step of s-1021 is "Entrada carga" (null when it is not).
    // Andrés's trip under way has ended, so that he may start the next one.
    void endTripUnderWay() {
        // Edits the service's own data in place, so it has to run before the page or a request
        // reads the trip.
        for (Json& t : service.trips()) {
            if (t.value("id", "") != "t-101") continue;
            for (Json& stop : t["stops"]) {
                for (const char* key : {"arrived_at", "started_at", "finished_at"}) {
                    // Stamps that are already strings stay; just the gaps are filled. After this
                    // every stop has arrived, started and finished.
                    if (!stop[key].is_string()) stop[key] = "2024-03-05T10:00:00Z";
                }
            }
            t["status"] = "open";
        }
    }

    // Leaves known counts behind for the caller: shellRefreshes is 1 and one progress request, the
    // arrival, has been sent for s-1021. Later checks in the tests build on both numbers.
    TripStopsPage* openAtLoadingEntry(KorvelanApi& driver) {
        endTripUnderWay();
        TripStopsPage* page = open(driver, QStringLiteral("t-102"));
        click(page, QStringLiteral("stop-action-s-1021"));
        if (!spinUntil([&] { return shellRefreshes == 1; })) return nullptr;
        settle(page);
        // Null instead of a page that is at the wrong step, so that the caller's ASSERT_NE stops
        // the test here and not at some later, more puzzling check.
        return actionText(page, QStringLiteral("s-1021")) == QStringLiteral("Entrada carga") ? page : nullptr;
    }

    // Waits until the page has its trip and no read of it is left.
    void settle(TripStopsPage* page) {
        // trip() keeps the wait from passing on a page that has not received its trip yet. The
        // last condition means a stalled reply must be released before settle() is called, or the
        // wait runs out.
        EXPECT_TRUE(spinUntil([&] {
            const TripStopsController& c = page->controller();
            return c.trip() && !c.loading() && !c.busy() && !c.refreshing() && service.stalledCount() == 0;
        }));
    }

    // Counts requests as they reach the service, whether it accepted or refused the step.
    int progressPosts(const QString& tripId, const QString& stopId) {
        return service.requestCount("POST", QStringLiteral("/trips/%1/stops/%2/progress").arg(tripId, stopId));
    }

    // The ASSERT leaves this helper only; the test body runs on unless it checks for a fatal
    // failure. QAbstractButton::click() does nothing on a disabled button, just as a real tap
    // would not.
    void click(QWidget* page, const QString& name) {
        auto* button = shown<QAbstractButton>(page, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }

    // Members are destroyed in reverse order, so the navigator goes before the clock and the
    // lifecycle that its pages point to.
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    // Runs on through the whole test and is not reset, so waits name the running total: 1 after
    // the first recorded step, 2 after the second.
    int shellRefreshes = 0;
};

}  // namespace

TEST_F(TripDetailService, ADriverArrivesStartsAndFinishesTheLastStop) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = open(*driver, QStringLiteral("t-101"));
    // The load is done: only the unload offers its step, traffic-free.
    EXPECT_EQ(actionText(page, QStringLiteral("s-1011")), QString());
    ASSERT_EQ(actionText(page, QStringLiteral("s-1012")), QStringLiteral("Llegada descarga"));

    // The two lists run in parallel: the label at i is on the button before the tap, and the
    // action at i is what that tap sends. At i = 1 the button reads "Entrada descarga" and the
    // body is {"action": "start"}.
    const QStringList steps = {"Llegada descarga", "Entrada descarga", "Salida descarga"};
    const QStringList sent = {"arrived", "start", "finish"};
    for (int i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(actionText(page, QStringLiteral("s-1012")), steps[i]);
        click(page, QStringLiteral("stop-action-s-1012"));
        // While it runs the button says so and a second tap sends nothing.
        EXPECT_EQ(actionText(page, QStringLiteral("s-1012")), QStringLiteral("Registrando…"));
        // No events have been processed since the first tap, so its request is still open. The
        // count of i + 1 posts below would be too high if this tap sent one as well.
        click(page, QStringLiteral("stop-action-s-1012"));
        // Waits for both signs, as the report to the opener and the end of the busy state need not
        // come in the same turn of the event loop.
        ASSERT_TRUE(spinUntil([&] { return shellRefreshes == i + 1 && !page->controller().busy(); }));
        settle(page);
        // Holds the posts of all rounds so far; the newest is at the back.
        const auto posts = service.requestsTo("POST", QStringLiteral("/trips/t-101/stops/s-1012/progress"));
        ASSERT_EQ(posts.size(), std::size_t(i + 1));
        EXPECT_EQ(posts.back().json, (Json{{"action", sent[i].toStdString()}}));
    }
    // Every stop is finished: the trip waits for its delivery note.
    EXPECT_EQ(actionText(page, QStringLiteral("s-1012")), QString());
    EXPECT_EQ(shownTexts(page, QStringLiteral("trip-header-status")),
              QStringList{QStringLiteral("Viaje abierto · Pendiente de albarán")});
    EXPECT_FALSE(page->controller().errorText());
}

// Talks to the service directly, with no page. The page tests rely on this order of steps, so it
// is pinned down here on its own.
TEST_F(TripDetailService, TheServiceRecordsOnlyTheNextStepOfTheNextStop) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    // Sends one step as m-drv1 and turns the outcome into a number: the status of the refusal, 0
    // if the error carried none, or 200 when the post returned without throwing.
    const auto refusal = [&](const QString& stop, const char* action) {
        try {
            runTask(driver->post(QStringLiteral("/trips/t-102/stops/%1/progress").arg(stop), {{"action", action}}));
        } catch (const KorvelanApiException& error) {
            return error.statusCode().value_or(0);
        }
        return 200;
    };
    endTripUnderWay();
    // These calls build on each other. The first two must change nothing, or the arrival in the
    // third would not be accepted; the fourth repeats the third and is refused because the stop
    // has moved on.
    EXPECT_EQ(refusal(QStringLiteral("s-1022"), "arrived"), 409);  // the load comes first
    EXPECT_EQ(refusal(QStringLiteral("s-1021"), "start"), 409);    // not arrived yet
    EXPECT_EQ(refusal(QStringLiteral("s-1021"), "arrived"), 200);
    EXPECT_EQ(refusal(QStringLiteral("s-1021"), "arrived"), 409);  // a stale screen's second tap
    auto other = clientOf(QStringLiteral("m-drv2"));
    try {
        runTask(other->post(QStringLiteral("/trips/t-102/stops/s-1021/progress"), {{"action", "start"}}));
        // Without this line a post that went through would skip the catch block and the test would
        // pass.
        ADD_FAILURE() << "another driver recorded a step";
    } catch (const KorvelanApiException& error) {
        // A driver the trip does not belong to gets 404, as if it did not exist, and not the 409
        // of a step out of order.
        EXPECT_EQ(error.statusCode(), 404);
    }
}

TEST_F(TripDetailService, StartingALoadWithoutConsignmentNoteAsksFirst) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = openAtLoadingEntry(*driver);
    ASSERT_NE(page, nullptr);

    // Dismissed: nothing is sent and the button is back.
    click(page, QStringLiteral("stop-action-s-1021"));
    QDialog* dialog = nullptr;
    // The assignment is the condition: the wait ends once a visible dialog has been found and
    // stored.
    ASSERT_TRUE(spinUntil([&] { return (dialog = shown<QDialog>(page, QStringLiteral("load-document-dialog"))); }));
    // The page asked the service for the trip's document before it raised the question.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-102/deca")), 1);
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return !page->controller().busy(); }));
    // The one post is the arrival made by openAtLoadingEntry, so the dismissed dialog added none.
    EXPECT_EQ(progressPosts(QStringLiteral("t-102"), QStringLiteral("s-1021")), 1);
    EXPECT_EQ(actionText(page, QStringLiteral("s-1021")), QStringLiteral("Entrada carga"));

    // "Ya dispongo del documento": the start is recorded.
    click(page, QStringLiteral("stop-action-s-1021"));
    // The first round's dialog may still be a child of the page, but shown() passes over hidden
    // ones, so this finds the new one.
    ASSERT_TRUE(spinUntil([&] { return (dialog = shown<QDialog>(page, QStringLiteral("load-document-dialog"))); }));
    click(dialog, QStringLiteral("load-document-have"));
    // 1 came from the arrival, so 2 means that the start was recorded.
    ASSERT_TRUE(spinUntil([&] { return shellRefreshes == 2; }));
    settle(page);
    EXPECT_EQ(progressPosts(QStringLiteral("t-102"), QStringLiteral("s-1021")), 2);
    EXPECT_EQ(actionText(page, QStringLiteral("s-1021")), QStringLiteral("Salida carga"));
}

// A step pressed while the page reloads supersedes that reload: whatever
// becomes of the step, the page ends up neither loading nor stuck, and the
// periodic refresh goes on.
TEST_F(TripDetailService, AStepPressedDuringAReloadEndsTheLoadingWhateverItsOutcome) {
    struct Case {
        const char* outcome;
        const char* answer;  // the load-document dialog's button; nullptr: dismissed
        bool refused;        // the service refuses the step
        bool byEnter = false;
    };
    // The cases share one page, which works because none of them gets the start accepted: s-1021
    // is still at "Entrada carga" after each, where the next case begins.
    const Case cases[] = {
        {"dismissed", nullptr, false},
        {"sent to create the consignment note", "load-document-create", false},
        {"refused", "load-document-have", true},
        {"refused, answered by Enter", "load-document-have", true, true},
    };
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = openAtLoadingEntry(*driver);
    ASSERT_NE(page, nullptr);
    const TripStopsController& controller = page->controller();
    const QString stops = QStringLiteral("/trips/t-102/stops");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // Scripted before the key press, so that the reload is sure to be held open while the step
        // is pressed.
        service.script("GET", QStringLiteral("/trips/t-102"), FakeReply::stall());
        QTest::keyClick(page, Qt::Key_F5);
        ASSERT_TRUE(service.waitForStalled(1));
        ASSERT_TRUE(controller.loading());

        // The refusal has to be in place before the tap, since answering the dialog sends the step
        // straight away.
        if (c.refused)
            service.script("POST", stops + QStringLiteral("/s-1021/progress"),
                           FakeReply::error(409, QStringLiteral("Paso no permitido.")));
        click(page, QStringLiteral("stop-action-s-1021"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = shown<QDialog>(page, QStringLiteral("load-document-dialog"))); }));
        if (c.answer) {
            // answerDialog can fail fatally inside its own body; the wrapper makes such a failure
            // end this test too.
            ASSERT_NO_FATAL_FAILURE(
                answerDialog(dialog, c.byEnter, dialog->findChild<QPushButton*>(QString::fromLatin1(c.answer))));
        } else {
            dialog->reject();
        }
        // The step must finish while the reload is still stalled, which shows that it does not
        // wait for it.
        ASSERT_TRUE(spinUntil([&] { return !controller.busy(); }));
        // The superseded reply arrives only now. Draining the events gives the page the chance to
        // act on it before the checks, so a late reply that upset the state would be seen.
        service.releaseStalled();
        ASSERT_TRUE(spinUntil([&] { return service.stalledCount() == 0; }));
        drainEvents();
        ASSERT_FALSE(controller.loading());
        // An error is shown in exactly the refused cases; dismissing the dialog or going off to
        // create the document is no error.
        EXPECT_EQ(controller.errorText().has_value(), c.refused);

        // Counted after the old reload is over, so the one extra read can come only from the
        // periodic refresh, due after 15 seconds.
        const int before = service.requestCount("GET", stops);
        clock.advance(std::chrono::seconds(15));
        EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", stops) == before + 1; }))
            << "the periodic refresh goes on";
        settle(page);
        EXPECT_EQ(actionText(page, QStringLiteral("s-1021")), QStringLiteral("Entrada carga"));
    }
    // One arrival, then 0 + 0 + 1 + 1 over the four cases.
    EXPECT_EQ(progressPosts(QStringLiteral("t-102"), QStringLiteral("s-1021")), 3)
        << "the arrival and the two refused starts";
}

TEST_F(TripDetailService, RefreshRunsOnlyOnTopInTheForeground) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = open(*driver, QStringLiteral("t-101"));
    const QString stops = QStringLiteral("/trips/t-101/stops");
    // The opening load has already read the stops, so later reads are counted from this baseline.
    const int first = service.requestCount("GET", stops);
    const auto refreshes = [&] { return service.requestCount("GET", stops) - first; };
    const auto advance = [&](int seconds) {
        clock.advance(std::chrono::seconds(seconds));
        settle(page);
    };

    advance(15);
    EXPECT_EQ(refreshes(), 1);
    // The document check follows full loads only.
    EXPECT_TRUE(
        spinUntil([&] { return service.requestCount("GET", QStringLiteral("/trips/t-101/deca/current")) == 1; }));

    // Covered by another page: nothing.
    auto* cover = new QWidget;
    navigator.push(cover);
    // 45 seconds is three refresh periods, enough for a timer that still ran to show itself.
    advance(45);
    EXPECT_EQ(refreshes(), 1);
    navigator.pop();
    advance(15);
    // Exactly one more: the periods missed while covered are not made up for afterwards.
    EXPECT_EQ(refreshes(), 2);

    // In the background nothing; back in the foreground at once.
    lifecycle.setState(LifecycleState::Hidden);
    advance(45);
    EXPECT_EQ(refreshes(), 2);
    // The clock does not move here, so the third read can come only from the return to the
    // foreground.
    lifecycle.setState(LifecycleState::Resumed);
    settle(page);
    EXPECT_EQ(refreshes(), 3);
}

TEST_F(TripDetailService, OpenTripsStopRefreshingCancelledOnesDoNot) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* open1 = open(*driver, QStringLiteral("t-104"));
    // Four refresh periods pass and the count of reads stays at that of the first load.
    clock.advance(std::chrono::seconds(60));
    settle(open1);
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-104/stops")), 1);  // the first load only
    navigator.pop();

    auto other = clientOf(QStringLiteral("m-drv2"));
    TripStopsPage* cancelled = open(*other, QStringLiteral("t-202"));
    clock.advance(std::chrono::seconds(15));
    settle(cancelled);
    // Advanced in two steps with a settle between them, so that the first refresh is complete
    // before the second falls due.
    clock.advance(std::chrono::seconds(15));
    settle(cancelled);
    // The first load and one read for each of the two periods.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-202/stops")), 3);
}

TEST_F(TripDetailService, ARefreshOverlappingAStepIsDiscarded) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = open(*driver, QStringLiteral("t-101"));
    // A copy taken before the step, so it keeps the old stops when the service's data moves on.
    // The index relies on t-101 being the service's first trip.
    const Json staleStops = service.trips()[0]["stops"];
    service.script("GET", QStringLiteral("/trips/t-101/stops"), FakeReply::stall());
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(service.waitForStalled(1));
    // The periodic refresh has its own flag, apart from loading(), which the F5 reload sets.
    ASSERT_TRUE(page->controller().refreshing());

    click(page, QStringLiteral("stop-action-s-1012"));
    // The step completes while the older refresh is still held, which puts the two replies in the
    // wrong order on purpose.
    ASSERT_TRUE(spinUntil([&] { return shellRefreshes == 1; }));
    EXPECT_EQ(actionText(page, QStringLiteral("s-1012")), QStringLiteral("Entrada descarga"));
    // The refresh comes back with the stops from before the step.
    service.releaseStalled(FakeReply::json(staleStops));
    ASSERT_TRUE(spinUntil([&] { return !page->controller().refreshing(); }));
    drainEvents();
    // Had the stale stops been applied, the button would have gone back to "Llegada descarga".
    EXPECT_EQ(actionText(page, QStringLiteral("s-1012")), QStringLiteral("Entrada descarga"));
}

TEST_F(TripDetailService, CopyingAStopGivesItsFourLinesAndARebuildKeepsTheScroll) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    // The opener hands over the stops it fetched: the first load asks only for the trip.
    const Json handed = Json::array({{{"id", "s-x"}, {"kind", "load"}, {"order", 1}, {"appointment_at", nullptr}},
                                     {{"id", "s-y"}, {"kind", "unload"}, {"order", 2}}});
    // The ids are unlike the service's own, so finding a copy button for s-x proves that the page
    // shows the stops it was handed.
    TripStopsPage* page = open(*driver, QStringLiteral("t-102"), false, false, handed);
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-102/stops")), 0);

    click(page, QStringLiteral("stop-copy-s-x"));
    // The null appointment and the three stamps that are absent altogether all read as
    // "Pendiente".
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Cita: Pendiente\nLlegada: Pendiente\nInicio: Pendiente\nFin: Pendiente"));
    EXPECT_EQ(page->snackBar()->text(), QStringLiteral("Copiado"));
    EXPECT_TRUE(page->snackBar()->isVisibleTo(page));
    // The message goes at exactly kSnackTime on the manual clock, with no real waiting.
    clock.advance(TripStopsPage::kSnackTime);
    EXPECT_FALSE(page->snackBar()->isVisibleTo(page));

    // A later load asks for the stops again; the page keeps its place.
    page->resize(480, 300);
    // The lower height makes the content overflow, and showing the page gives it a real layout;
    // without both there may be no scroll range to test.
    page->show();
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 0; }));
    // The middle, so that a jump to the top or to the end would both be noticed.
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    runTask(page->controller().load());
    settle(page);
    // The handed stops served the first load alone: the count goes from 0 to 1 with this one.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-102/stops")), 1);
    EXPECT_EQ(bar->value(), place);
}

TEST_F(TripDetailService, TheRouteMapSurvivesRebuilds) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = open(*driver, QStringLiteral("t-101"));
    // The map can appear after the trip itself has loaded, so settle() alone does not promise it.
    ASSERT_TRUE(spinUntil([&] { return page->routeMap() != nullptr; }));
    QWidget* map = page->routeMap();
    const int before = page->rebuildCount();
    clock.advance(std::chrono::seconds(15));
    settle(page);
    // Shows that a rebuild really took place; without it the same pointer below would prove
    // nothing.
    EXPECT_GT(page->rebuildCount(), before);
    EXPECT_EQ(page->routeMap(), map);
    EXPECT_TRUE(map->isVisibleTo(page));
}

// A long unbroken text from the service or another client (a pasted code, a
// place typed without spaces) breaks where it must: it never widens the page,
// nor the map that shares the page, whose pictures grow with its width.
TEST_F(TripDetailService, HostileUnbrokenStopTextsNeverWidenThePageOrItsMap) {
    const QString unbroken(5000, u'W');
    // The texts go into the service's data before the client reads them, so they take the same
    // path as real ones.
    for (Json& t : service.trips()) {
        if (t.value("id", "") != "t-101") continue;
        for (Json& stop : t["stops"]) {
            for (const char* key : {"place", "business_name", "dock", "reference", "warehouse_phone", "notes"}) {
                stop[key] = unbroken.toStdString();
            }
        }
    }
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* page = open(*driver, QStringLiteral("t-101"));
    page->show();
    ASSERT_TRUE(spinUntil([&] { return page->routeMap() && page->routeMap()->isVisible(); }));
    drainEvents();
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("trip-stops-scroll"));
    ASSERT_NE(scroll, nullptr);
    // The viewport's width, not the page's: it leaves out the frame and a vertical scroll bar, so
    // it is the room the content really has.
    const int room = scroll->viewport()->width();
    EXPECT_LE(scroll->widget()->width(), room);
    EXPECT_LE(page->routeMap()->width(), room);
    // A run longer than anyone writes shows its start, broken into lines.
    const QString shownStart(WrapAnywhereLabel::kLongestRun, u'W');
    int shownWhole = 0;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Picks out the labels that carry at least the first kLongestRun letters of the run, which
        // skips ordinary captions and hidden leftovers of a rebuild.
        if (!label->isVisibleTo(page) || !label->text().contains(shownStart)) continue;
        ++shownWhole;
        EXPECT_LE(label->width(), room);
        // Fitting the width is not enough, as a label cut to one line would fit too. More than
        // twenty lines' height shows that the text was wrapped.
        EXPECT_GT(label->height(), 20 * label->fontMetrics().height()) << "broken into lines";
    }
    // Six fields of each stop were filled. The floor keeps the loop from passing because it found
    // no such label.
    EXPECT_GE(shownWhole, 6);
}

// --- The invoice ---------------------------------------------------------

namespace {

// Adds the file dialogs and a trip with no invoice yet. The inherited TearDown takes the dialogs
// out again, so they do not reach the next test.
class TripInvoiceService : public TripDetailService {
protected:
    void SetUp() override {
        // Shared with the application, so the test can change the answers while pages are already
        // using them.
        dialogs = std::make_shared<AnsweringDialogs>();
        setFileDialogs(dialogs);
        ASSERT_TRUE(folder.isValid());
    }

    // The role is handed to the page apart from the client, so a test can combine one user's
    // session with another role's view. The trip is read anew for each page.
    TripInvoicePage* invoicePage(KorvelanApi& api, const QString& role) {
        const Json trip = runTask(api.get(QStringLiteral("/trips/t-303")));
        auto* page = new TripInvoicePage(api, &navigator, trip, role);
        navigator.push(page);
        waitIdle(page);
        return page;
    }

    // Like click(), this leaves just the helper when it fails; the calling test continues.
    void waitIdle(TripInvoicePage* page) {
        ASSERT_TRUE(spinUntil([&] { return !page->controller().loading() && !page->controller().working(); }));
    }

    // Empty when no state is on show, for example before there is an invoice.
    QString stateOn(TripInvoicePage* page) {
        const QStringList texts = shownTexts(page, QStringLiteral("invoice-state"));
        return texts.isEmpty() ? QString() : texts.first();
    }

    // For actions that run to their end unaided. The upload goes through click() instead, because
    // its number dialog has to be answered first.
    void press(TripInvoicePage* page, const QString& name) {
        click(page, name);
        waitIdle(page);
    }

    std::shared_ptr<AnsweringDialogs> dialogs;
    QTemporaryDir folder;
};

}  // namespace

// Both pages stay open through the whole exchange, and neither learns of the other's action by
// itself here: each refreshes before it goes on, which is why the order of refresh and press
// matters.
TEST_F(TripInvoiceService, TheInvoiceGoesThroughEveryStateAcrossRoles) {
    auto carrierApi = clientOf(QStringLiteral("m-ctr"));
    auto trafficApi = clientOf(QStringLiteral("m-disp"));
    TripInvoicePage* carrier = invoicePage(*carrierApi, QStringLiteral("contractor"));
    EXPECT_NE(shown<QWidget>(carrier, QStringLiteral("invoice-none")), nullptr);
    EXPECT_FALSE(carrier->controller().error());

    // Attaching: the number, trimmed, then the PDF.
    const QByteArray pdf = "%PDF-1.4 factura";
    // The capital extension is deliberate: the file is taken as a PDF, and its name reaches the
    // service and the later download unchanged.
    dialogs->picked = QList<DialogFile>{{QStringLiteral("F-17.PDF"), pdf.size(), pdf, {}}};
    click(carrier, QStringLiteral("invoice-upload"));
    ASSERT_TRUE(spinUntil([&] { return carrier->numberDialog() != nullptr; }));
    carrier->numberDialog()->field()->setText(QStringLiteral("  F-2024/17  "));
    carrier->numberDialog()->accept();
    // Waits for the request first. The page may still count as idle right after accept(), so
    // waitIdle alone could return before the upload has begun.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", QStringLiteral("/trips/t-303/invoice")) == 1; }));
    waitIdle(carrier);
    const RecordedRequest* upload = service.lastRequest("POST", QStringLiteral("/trips/t-303/invoice"));
    // Each part is checked for null before it is read, so a missing one fails the test instead of
    // crashing it.
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(upload->part("invoice_number"), nullptr);
    EXPECT_EQ(upload->part("invoice_number")->body, QByteArray("F-2024/17"));
    ASSERT_NE(upload->part("file"), nullptr);
    EXPECT_EQ(upload->part("file")->filename, QByteArray("F-17.PDF"));
    EXPECT_EQ(upload->part("file")->contentType, QByteArray("application/pdf"));
    EXPECT_EQ(stateOn(carrier), QStringLiteral("Factura emitida · Pendiente de pago"));
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-upload")), nullptr);
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-mark-paid")), nullptr);  // traffic's action

    TripInvoicePage* traffic = invoicePage(*trafficApi, QStringLiteral("dispatcher"));
    EXPECT_EQ(stateOn(traffic), QStringLiteral("Factura emitida · Pendiente de pago"));
    press(traffic, QStringLiteral("invoice-mark-paid"));
    EXPECT_EQ(stateOn(traffic), QStringLiteral("Tráfico indicó pago · Esperando confirmación"));
    EXPECT_EQ(shown<QWidget>(traffic, QStringLiteral("invoice-mark-paid")), nullptr);

    // The carrier's page still shows the unpaid state from its upload; after this read it offers
    // the two answers to the payment notice.
    runTask(carrier->controller().refresh());
    press(carrier, QStringLiteral("invoice-not-received"));
    EXPECT_EQ(stateOn(carrier), QStringLiteral("Pago no recibido · Reclamación abierta"));
    // The answer travels in the query string, so that is where it is checked.
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/trips/t-303/invoice/confirm-payment"))->rawQuery,
              QByteArray("received=false"));

    // The dispatcher is offered "Marcar como pagada" again.
    runTask(traffic->controller().refresh());
    press(traffic, QStringLiteral("invoice-mark-paid"));
    runTask(carrier->controller().refresh());
    press(carrier, QStringLiteral("invoice-received"));
    EXPECT_EQ(stateOn(carrier), QStringLiteral("Pagada y confirmada"));

    // Paid: everybody downloads, under the invoice's own name.
    const QString target = folder.path() + QStringLiteral("/saved.pdf");
    // Set before the press, because the fake dialog answers the moment it is asked.
    dialogs->savePath = target;
    press(carrier, QStringLiteral("invoice-download"));
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("F-17.PDF"));
    EXPECT_FALSE(carrier->controller().error()) << carrier->controller().error().value_or(QString()).toStdString();
    // Compares what is on disk with the bytes uploaded at the start, which covers the whole way
    // through the service and back.
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), pdf);

    // A viewer who is neither the carrier nor traffic reads and downloads only.
    TripInvoicePage* reader = invoicePage(*trafficApi, QStringLiteral("driver"));
    EXPECT_EQ(stateOn(reader), QStringLiteral("Pagada y confirmada"));
    EXPECT_NE(shown<QWidget>(reader, QStringLiteral("invoice-download")), nullptr);
    // With no path the save dialog counts as cancelled, and the page reports that through error().
    dialogs->savePath.reset();
    press(reader, QStringLiteral("invoice-download"));
    EXPECT_EQ(reader->controller().error(), QStringLiteral("Guardado cancelado."));
}

TEST_F(TripInvoiceService, ACancelledOrEmptyNumberNeverAsksForTheFile) {
    auto carrierApi = clientOf(QStringLiteral("m-ctr"));
    TripInvoicePage* carrier = invoicePage(*carrierApi, QStringLiteral("contractor"));
    // First a rejected dialog, then an accepted one holding only spaces, which trim to nothing.
    // Both must end the same way.
    for (const bool accept : {false, true}) {
        click(carrier, QStringLiteral("invoice-upload"));
        ASSERT_TRUE(spinUntil([&] { return carrier->numberDialog() != nullptr; }));
        carrier->numberDialog()->field()->setText(QStringLiteral("   "));
        if (accept) {
            carrier->numberDialog()->accept();
        } else {
            carrier->numberDialog()->reject();
        }
        // The next round needs the old dialog gone, or its own wait would find that one. The drain
        // then lets a picker request already on its way be counted.
        ASSERT_TRUE(spinUntil([&] { return carrier->numberDialog() == nullptr; }));
        drainEvents();
    }
    EXPECT_EQ(dialogs->opened, 0);
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-303/invoice")), 0);
    // The field stops at a sane length.
    click(carrier, QStringLiteral("invoice-upload"));
    ASSERT_TRUE(spinUntil([&] { return carrier->numberDialog() != nullptr; }));
    // QLineEdit applies its maximum length to setText as well, so 200 digits are cut down to the
    // limit.
    carrier->numberDialog()->field()->setText(QString(200, u'7'));
    EXPECT_EQ(carrier->numberDialog()->field()->text().size(), TripInvoiceController::kMaxNumberLength);
    carrier->numberDialog()->reject();
}

TEST_F(TripInvoiceService, TheNumberIsTakenThroughItsButtonAndByEnter) {
    auto carrierApi = clientOf(QStringLiteral("m-ctr"));
    TripInvoicePage* carrier = invoicePage(*carrierApi, QStringLiteral("contractor"));
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Elegir PDF");
        // Compared by difference, as the count runs on from the first round to the second.
        const int asked = dialogs->opened;
        click(carrier, QStringLiteral("invoice-upload"));
        ASSERT_TRUE(spinUntil([&] { return carrier->numberDialog() != nullptr; }));
        QLineEdit* field = carrier->numberDialog()->field();
        field->setText(QStringLiteral("F-2024/18"));
        // The field is where Enter goes, the button is what a click goes to; both have to lead to
        // the same result.
        ASSERT_NO_FATAL_FAILURE(answerDialog(
            field, byEnter, carrier->numberDialog()->findChild<QPushButton*>(QStringLiteral("invoice-number-choose"))));
        // The number was read before its dialog went: the file is asked for
        // next (and not chosen here, so nothing is sent).
        ASSERT_TRUE(spinUntil([&] { return dialogs->opened == asked + 1; }));
        waitIdle(carrier);
    }
    // picked was left empty, so both rounds ended at the file picker.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-303/invoice")), 0);
}

TEST_F(TripInvoiceService, OnlyA404MeansNoInvoice) {
    auto carrierApi = clientOf(QStringLiteral("m-ctr"));
    // A first read that fails offers no upload and claims no absence.
    service.script("GET", QStringLiteral("/trips/t-303/invoice"),
                   FakeReply::error(500, QStringLiteral("Error interno")), FakeKorvelanService::kAlways);
    // The failing reply must be scripted first, since the page reads its invoice while invoicePage
    // waits. It is set to repeat, so a second read would fail too.
    TripInvoicePage* carrier = invoicePage(*carrierApi, QStringLiteral("contractor"));
    EXPECT_TRUE(carrier->controller().error());
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-upload")), nullptr);
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-none")), nullptr);
    // It offers to read again; a read that works shows what the service says.
    ASSERT_NE(shown<QWidget>(carrier, QStringLiteral("invoice-retry")), nullptr);
    // Removes the repeating failure; otherwise the retry would meet it again.
    service.clearScripts();
    press(carrier, QStringLiteral("invoice-retry"));
    EXPECT_FALSE(carrier->controller().error());
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-retry")), nullptr);
    EXPECT_NE(shown<QWidget>(carrier, QStringLiteral("invoice-none")), nullptr);
    EXPECT_NE(shown<QWidget>(carrier, QStringLiteral("invoice-upload")), nullptr);

    // With an invoice shown, a failed reload keeps it.
    const QByteArray pdf = "%PDF-1.4";
    // Sent past the page on purpose: the page knows of the invoice only after the refresh that
    // follows.
    runTask(carrierApi->transfers().upload(pdf, QStringLiteral("/trips/t-303/invoice"), QStringLiteral("f.pdf"),
                                           QStringLiteral("application/pdf"),
                                           {{QStringLiteral("invoice_number"), QStringLiteral("A-1")}}));
    runTask(carrier->controller().refresh());
    ASSERT_TRUE(carrier->controller().invoice());
    // Without kAlways this failure serves one read, so the reload at the end of the test works
    // with nothing to clear.
    service.script("GET", QStringLiteral("/trips/t-303/invoice"), FakeReply::error(500, QStringLiteral("Error")));
    runTask(carrier->controller().refresh());
    // Invoice and error stand side by side: the failure is reported while the last known state
    // stays on show, and no upload is offered over it.
    EXPECT_TRUE(carrier->controller().invoice());
    EXPECT_TRUE(carrier->controller().error());
    EXPECT_EQ(stateOn(carrier), QStringLiteral("Factura emitida · Pendiente de pago"));
    EXPECT_EQ(shown<QWidget>(carrier, QStringLiteral("invoice-upload")), nullptr);
    // The title bar's reload (F5's twin) reads again.
    press(carrier, QStringLiteral("trip-invoice-reload"));
    EXPECT_FALSE(carrier->controller().error());
    EXPECT_TRUE(carrier->controller().invoice());
}

TEST_F(TripInvoiceService, TheDownloadNameEndsInPdf) {
    // The ending is matched without regard to case: "Factura.PdF" stays as it is, while
    // "factura-17" gains ".pdf". An absent name and a null one both fall back to "factura.pdf".
    const struct {
        Json invoice;
        const char* name;
    } cases[] = {
        {{{"filename", "Factura.PdF"}}, "Factura.PdF"},
        {{{"filename", "factura-17"}}, "factura-17.pdf"},
        {Json::object(), "factura.pdf"},
        {{{"filename", nullptr}}, "factura.pdf"},
    };
    for (const auto& c : cases) {
        // A failure prints the invoice as JSON, which tells the cases apart.
        EXPECT_EQ(TripInvoiceController::downloadName(c.invoice), QString::fromUtf8(c.name)) << c.invoice.dump();
    }
}
