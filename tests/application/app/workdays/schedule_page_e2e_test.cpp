// The trip schedule report page against the fake service: every load asks
// for the road route; the 15 s tick reloads only a live or pending report,
// on top and in the foreground (manual clock, own lifecycle); the PDF is
// exported for the hash of a fresh read and saved under "horario-<id>.pdf";
// cancel, a reply that is no PDF, a stall; the page closed mid-request.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "application/app/workdays/journey_schedule_page.h"
#include "application/components/gradient_button.h"
#include "application/files/file_dialogs.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Takes the place of the system's file dialogs. A save request is answered at once with savePath,
// and an empty savePath stands for a user who cancels. The tests read asked and proposedName back
// to see whether, and with which name, the page came as far as asking.
class SaveAnswers final : public FileDialogs {
public:
    std::optional<QString> savePath;
    QString proposedName;
    int asked = 0;

    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString proposed, std::optional<QStringList>,
                                                 SaveFileType) override {
        ++asked;
        proposedName = proposed;
        // The answer is a copy, so savePath stays set for later calls until a test resets it.
        std::optional<QString> answer = savePath;
        co_return answer;
    }
};

class SchedulePage : public ::testing::Test, public ServiceFixture {
protected:
    // The session is stored before the client is made and restored, so restore has one to find.
    // The dialogs installed here are taken out again in TearDown, which keeps them from reaching
    // the next test.
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
        setFileDialogs(dialogs);
    }
    // The pages are popped before the stalled replies are let go, so those replies arrive with no
    // page on the navigator.
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        // The client outlives its requests: what is still under way ends
        // before it goes.
        service.releaseStalled();
        // This is real time with a running event loop. The manual clock moves timers alone and
        // would not bring the released replies in.
        QTest::qWait(300);
        drainEvents();
        setFileDialogs(nullptr);
    }

    // Opens the page with the fixture's lifecycle and clock and a plain base map. By default it
    // returns once the first load has ended, in success or failure; pass false when that load is
    // scripted to stall, since the wait could not end.
    JourneySchedulePage* open(const QString& tripId, bool wait = true) {
        JourneyScheduleEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) {
            return new PlainBaseMap(std::move(callbacks));
        };
        auto* page = new JourneySchedulePage(*api, tripId, &navigator, environment);
        navigator.push(page);
        if (wait) {
            // EXPECT, because gtest's ASSERT macros need a function that returns void. After a
            // timeout the page is still returned and the test goes on.
            EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        }
        return page;
    }
    // Tells the page's own loads from the read made for an export by their query. After one load
    // and one export, reads(id, true) and reads(id, false) are both 1.
    int reads(const QString& tripId, bool withRoute) {
        int count = 0;
        for (const RecordedRequest& r : service.requestsTo("GET", QStringLiteral("/trips/") + tripId + "/horario")) {
            // The match is exact: any query other than include_route=true counts as a read without
            // the route.
            if ((r.rawQuery == "include_route=true") == withRoute) ++count;
        }
        return count;
    }
    // Moves the clock, then runs the queued events, so a following check that nothing was sent has
    // given the timer its chance. It does not wait for a reply; tests that expect a load spin for
    // it. At 15 s a period, tick(45) covers three.
    void tick(int seconds = 15) {
        clock.advance(std::chrono::seconds(seconds));
        drainEvents();
    }

    // Members are destroyed from the last to the first, so the client, which the pages use by
    // reference, outlives the navigator, the lifecycle and the clock.
    std::shared_ptr<KorvelanApi> api;
    std::shared_ptr<SaveAnswers> dialogs = std::make_shared<SaveAnswers>();
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

TEST_F(SchedulePage, ALiveReportReloadsOnTopAndInTheForegroundOnly) {
    JourneySchedulePage* page = open(QStringLiteral("t-101"));
    ASSERT_TRUE(page->report());
    EXPECT_EQ(reads("t-101", true), 1);
    EXPECT_EQ(reads("t-101", false), 0);
    EXPECT_TRUE(page->downloadButton()->isEnabled());
    fleet::RecordedRouteMap* map = page->body()->routeMap();
    ASSERT_NE(map, nullptr);

    tick();
    // Both conditions are needed: the count rises while the reply is still on its way, and loading
    // may be false before the request has begun.
    ASSERT_TRUE(spinUntil([&] { return reads("t-101", true) == 2 && !page->loading(); }));
    // The same hash and pending flag: the very same map.
    EXPECT_EQ(page->body()->routeMap(), map);

    // Covered: the ticks do nothing, and coming back does not load at once.
    auto* cover = new QWidget;
    navigator.push(cover);
    tick(45);
    EXPECT_EQ(reads("t-101", true), 2);
    navigator.pop();
    drainEvents();
    EXPECT_EQ(reads("t-101", true), 2);
    // One more period with the cover gone brings the third read.
    tick();
    ASSERT_TRUE(spinUntil([&] { return reads("t-101", true) == 3 && !page->loading(); }));

    lifecycle.setState(LifecycleState::Hidden);
    tick(45);
    EXPECT_EQ(reads("t-101", true), 3);
    lifecycle.setState(LifecycleState::Resumed);
    // The clock has not moved since Hidden ended: unlike uncovering, a return to the foreground
    // loads at once.
    ASSERT_TRUE(spinUntil([&] { return reads("t-101", true) == 4 && !page->loading(); }));
}

TEST_F(SchedulePage, APendingRouteReloadsUntilReadyAndAFinishedReportOnlyOnResume) {
    JourneySchedulePage* pending = open(QStringLiteral("t-104"));
    EXPECT_EQ(pending->body()->mapsMade(), 1);
    EXPECT_TRUE(pending->body()->texts().contains(QStringLiteral("Preparando la ruta por carretera…")));
    tick();
    ASSERT_TRUE(spinUntil([&] { return reads("t-104", true) == 2 && !pending->loading(); }));
    // The second read still finds the route pending, so the first map is kept; it is the third
    // that brings the new one.
    EXPECT_EQ(pending->body()->mapsMade(), 1);
    tick();
    ASSERT_TRUE(spinUntil([&] { return reads("t-104", true) == 3 && !pending->loading(); }));
    // Ready: a new map for the matched road, and the ticks stop.
    EXPECT_EQ(pending->body()->mapsMade(), 2);
    EXPECT_FALSE(pending->body()->texts().contains(QStringLiteral("Preparando la ruta por carretera…")));
    tick(60);
    EXPECT_EQ(reads("t-104", true), 3);
    navigator.pop();
    drainEvents();

    JourneySchedulePage* page = open(QStringLiteral("t-106"));
    tick(60);
    EXPECT_EQ(reads("t-106", true), 1);
    // Paused comes first so that Resumed is a real change of state.
    lifecycle.setState(LifecycleState::Paused);
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return reads("t-106", true) == 2 && !page->loading(); }));
    // The load on resume does not start the ticks: four more periods leave the count at 2.
    tick(60);
    EXPECT_EQ(reads("t-106", true), 2);
}

TEST_F(SchedulePage, AFailedFirstLoadShowsOnlyTheErrorAndAFailedReloadKeepsTheReport) {
    service.script("GET", QStringLiteral("/trips/t-101/horario"), FakeReply::error(500, QStringLiteral("boom")));
    JourneySchedulePage* page = open(QStringLiteral("t-101"));
    EXPECT_FALSE(page->report());
    ASSERT_TRUE(page->errorText());
    EXPECT_FALSE(page->downloadButton()->isEnabled());
    // isVisibleTo asks whether the body would show if the page did, so the check holds even when
    // no window is on screen.
    EXPECT_FALSE(page->body()->isVisibleTo(page));

    // The scripted failure served one request, so this load gets the service's usual report and
    // clears the error.
    runTask(page->load());
    ASSERT_TRUE(page->report());
    EXPECT_FALSE(page->errorText());
    service.script("GET", QStringLiteral("/trips/t-101/horario"),
                   FakeReply::error(409, QStringLiteral("Viaje no encontrado.")));
    runTask(page->load());
    EXPECT_TRUE(page->report());
    EXPECT_EQ(page->errorText(), QStringLiteral("Viaje no encontrado."));
}

TEST_F(SchedulePage, ExportsThePdfOfAFreshReadAndSavesIt) {
    QTemporaryDir folder;
    dialogs->savePath = folder.filePath(QStringLiteral("saved.pdf"));
    JourneySchedulePage* page = open(QStringLiteral("t-101"));
    // The fresh read names another hash than the report shown.
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == "/trips/t-101/horario" && r.rawQuery.isEmpty(); },
        FakeReply::json({{"report_hash", 4711}, {"reference", "PED-1001"}}));
    // The click runs the download up to its first wait, so the busy label can be checked straight
    // after it, before any reply.
    page->downloadButton()->click();
    EXPECT_TRUE(page->downloading());
    EXPECT_EQ(page->downloadButton()->label(), QStringLiteral("Preparando PDF…"));
    EXPECT_FALSE(page->downloadButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !page->downloading(); }));
    EXPECT_FALSE(page->errorText());
    EXPECT_EQ(reads("t-101", false), 1);
    const RecordedRequest* post = service.lastRequest("POST", QStringLiteral("/trips/t-101/horario/pdf"));
    ASSERT_NE(post, nullptr);
    ASSERT_NE(post->part("report_hash"), nullptr);
    // The hash came as the JSON number 4711 and goes out as the plain text 4711. The shown
    // report's own hash would have been h-t-101-1.
    EXPECT_EQ(post->part("report_hash")->body, "4711");
    EXPECT_EQ(post->part("language")->body, "es");
    EXPECT_EQ(post->part("require_map")->body, "false");
    // The name is built from the trip's id, not from the reference PED-1001 in the reply.
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("horario-t-101.pdf"));
    QFile saved(*dialogs->savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("%PDF-"));
    // The shown report was not replaced by the fresh read.
    EXPECT_EQ(readText(*page->report(), "report_hash"), "h-t-101-1");

    // Cancelled: nothing written, nothing reported.
    dialogs->savePath.reset();
    runTask(page->download());
    // The dialog was asked a second time, so a cancel comes after the PDF has been fetched.
    EXPECT_EQ(dialogs->asked, 2);
    EXPECT_FALSE(page->errorText());

    // A reply that is no PDF.
    service.script("POST", QStringLiteral("/trips/t-101/horario/pdf"),
                   FakeReply::raw(200, "<html>proxy</html>", "text/html"));
    runTask(page->download());
    EXPECT_EQ(page->errorText(), QStringLiteral("No se pudo descargar el PDF."));
    // Status 200 is not enough: the HTML body is refused before the dialog, and the count stays at
    // 2.
    EXPECT_EQ(dialogs->asked, 2);
}

TEST_F(SchedulePage, AStalledExportTimesOutAndRefreshMeanwhileSendsNothing) {
    JourneySchedulePage* page = open(QStringLiteral("t-101"));
    service.script("POST", QStringLiteral("/trips/t-101/horario/pdf"), FakeReply::stall());
    page->downloadButton()->click();
    // Once the POST is held, the fresh read is over and the export's own limit is what the clock
    // runs against.
    ASSERT_TRUE(service.waitForStalled(1));
    runTask(page->load());
    tick();
    // Neither the direct load nor the tick sent a read during the export; the one counted is from
    // opening.
    EXPECT_EQ(reads("t-101", true), 1);
    clock.advance(JourneySchedulePage::kExportLimit);
    ASSERT_TRUE(spinUntil([&] { return !page->downloading(); }));
    EXPECT_EQ(page->errorText(), QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después."));
    EXPECT_EQ(dialogs->asked, 0);
    // Lets the held POST go, so that the next waitForStalled(1) is about the fresh read.
    service.releaseStalled();
    drainEvents();

    // The fresh read has its own limit.
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == "/trips/t-101/horario" && r.rawQuery.isEmpty(); },
        FakeReply::stall());
    page->downloadButton()->click();
    ASSERT_TRUE(service.waitForStalled(1));
    clock.advance(JourneySchedulePage::kFreshReadLimit);
    ASSERT_TRUE(spinUntil([&] { return !page->downloading(); }));
    EXPECT_EQ(page->errorText(), QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después."));
    // Still the POST of the first export: the second ended in its fresh read and had no hash to
    // send.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-101/horario/pdf")), 1);
    service.releaseStalled();
    drainEvents();
}

TEST_F(SchedulePage, ClosedWhileItsRequestsStall) {
    service.script("GET", QStringLiteral("/trips/t-101/horario"), FakeReply::stall());
    open(QStringLiteral("t-101"), false);
    ASSERT_TRUE(service.waitForStalled(1));
    navigator.pop();
    drainEvents();
    service.releaseStalled();
    drainEvents();

    JourneySchedulePage* page = open(QStringLiteral("t-101"));
    // Scripted after opening, so the page has a report and its button can start the export.
    service.script("POST", QStringLiteral("/trips/t-101/horario/pdf"), FakeReply::stall());
    page->downloadButton()->click();
    ASSERT_TRUE(service.waitForStalled(1));
    navigator.pop();
    drainEvents();
    service.releaseStalled();
    drainEvents();
    // The late PDF reply must not bring up a save dialog for a page that is gone.
    EXPECT_EQ(dialogs->asked, 0);
}
