// The incident report, centre and detail pages and the vehicle directory end
// to end against the fake service's incident and truck demos.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_detail_page.h"
#include "application/app/people/incident_report_page.h"
#include "application/app/people/people_dialog.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/components/placeholder_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Plays the incident report, centre and detail pages and the vehicle directory through whole
// flows, from a press on a widget to the request the fake service recorded and the state the page
// shows afterwards. The open helpers sign a user in, push a page and wait for its first load; a
// returned pointer is good only until the page is popped. Work runs asynchronously, so results are
// waited for with spinUntil, and the events are drained before a check that no further request was
// sent. Time for polling comes from the fixture's clock.
class IncidentFlow : public ::testing::Test, public PeopleFixture {
protected:
    IncidentFlow() {
        addIncidentDemo(service);
        addVehicleDemo(service);
    }

    // The page gets plain pointers to members of the fixture. One clock serves both as timer
    // source and as time of day, so clock.advance moves the two together. A trip that a page wants
    // opened is only noted in openedTrips.
    IncidentPageInputs inputs(bool traffic) {
        IncidentPageInputs in;
        in.api = api.get();
        in.navigator = navigator;
        in.traffic = traffic;
        in.lifecycle = &lifecycle;
        in.timers = &clock;
        in.clock = &clock;
        in.openTrip = [this](Json trip) {
            openedTrips.push_back(std::move(trip));
            return nothingMore();
        };
        return in;
    }
    IncidentCenterPage* openCenter(const QString& user, bool traffic, std::optional<QString> tripId = {}) {
        signIn(user);
        auto* page = new IncidentCenterPage(inputs(traffic), std::move(tripId));
        navigator->push(page);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns a page. After a timeout the test therefore goes on with a page
        // that has not loaded.
        EXPECT_TRUE(spinUntil([&] { return !page->firstLoad(); }));
        return page;
    }
    IncidentDetailPage* openDetail(const QString& user, bool traffic, const QString& id) {
        signIn(user);
        auto* page = new IncidentDetailPage(inputs(traffic), id);
        navigator->push(page);
        // All three are needed: the incident is there, its read report has been sent, and no
        // request is still running. A test that clicked earlier could meet a busy page or count
        // the read of the opening load as its own.
        EXPECT_TRUE(spinUntil([&] { return page->incident() && reads(id) > 0 && !page->busy(); }));
        return page;
    }
    int reads(const QString& id) {
        return requests("POST", QStringLiteral("/incidents/") + id + QStringLiteral("/read"));
    }
    // Call it only once the incident is loaded, which openDetail waits for. A missing status reads
    // as an empty text.
    std::string status(IncidentDetailPage* page) { return page->incident()->value("status", ""); }
    // A failed ASSERT in here ends only this helper and not the test that called it. The enabled
    // check matters because a click on a disabled button does nothing and would show up later as a
    // wait that times out.
    void click(QPushButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::vector<Json> openedTrips;
};

}  // namespace

TEST_F(IncidentFlow, ReportRefusesTwoLettersSendsThreeTrimmedAndPostsOncePerPress) {
    signIn(QStringLiteral("conductor1"));
    int sent = 0;
    auto* page =
        new IncidentReportPage(*api, navigator, Json{{"id", "t-101"}, {"reference", "PED-1001"}}, [&] { ++sent; });
    navigator->push(page);
    EXPECT_TRUE(page->priorityNote()->isVisibleTo(page));  // "unloading" is chosen first
    page->setKind(QStringLiteral("gps"));
    EXPECT_FALSE(page->priorityNote()->isVisibleTo(page));

    // Six characters, but two once trimmed: the minimum of three counts the trimmed text.
    page->detailsField()->setPlainText(QStringLiteral("  ab  "));
    click(page->sendButton());
    drainEvents();
    EXPECT_EQ(page->errorText(), QStringLiteral("Describe qué ha ocurrido (mínimo 3 caracteres)."));
    EXPECT_EQ(requests("POST", QStringLiteral("/incidents")), 0);
    // Still too short as typed on, the message stays; long enough, it goes.
    QTest::keyClicks(page->detailsField(), QStringLiteral(" "));
    EXPECT_TRUE(page->errorText().has_value());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("incident-report-error"))->isVisibleTo(page));
    QTest::keyClicks(page->detailsField(), QString(297, u'x'));
    EXPECT_FALSE(page->errorText().has_value()) << "the length message stays with 299 characters typed";
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("incident-report-error"))->isVisibleTo(page));

    page->detailsField()->setPlainText(QStringLiteral("  abc \n"));
    // A successful send closes and deletes the page, so the pointer has to turn null by itself;
    // page must not be used after the wait.
    QPointer<IncidentReportPage> guard(page);
    launch(page->submit());
    launch(page->submit());  // a second press while sending
    ASSERT_TRUE(spinUntil([&] { return sent == 1 && !guard; }));
    drainEvents();
    // Checked after the events are drained, so a second post that was merely late would be counted
    // too.
    EXPECT_EQ(requests("POST", QStringLiteral("/incidents")), 1);
    const RecordedRequest* posted = service.lastRequest("POST", QStringLiteral("/incidents"));
    ASSERT_TRUE(posted && posted->json);
    EXPECT_EQ(posted->json->dump(), R"({"trip_id":"t-101","kind":"gps","details":"abc"})");
}

TEST_F(IncidentFlow, ReportFailureKeepsTheFormAndANumericTripIdIsSentAsANumber) {
    signIn(QStringLiteral("conductor1"));
    service.script("POST", QStringLiteral("/incidents"), FakeReply::error(500, QStringLiteral("boom")));
    auto* page = new IncidentReportPage(*api, navigator, Json{{"id", 2001}}, [] {});
    navigator->push(page);
    page->detailsField()->setPlainText(QStringLiteral("Sin muelle libre"));
    launch(page->submit());
    // Waiting for both keeps the check of the button below from running while the page still
    // counts as sending.
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value() && !page->sending(); }));
    EXPECT_EQ(page->detailsField()->toPlainText(), QStringLiteral("Sin muelle libre"));
    EXPECT_TRUE(page->sendButton()->isEnabled());
    // The number 2001 and the text "2001" are different Json values, so an id turned into text on
    // the way would fail here.
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/incidents"))->json->at("trip_id"), Json(2001));
}

TEST_F(IncidentFlow, CentreOfOneTripMatchesTextAndNumericTripIds) {
    IncidentCenterPage* page = openCenter(QStringLiteral("trafico"), true, QStringLiteral("t-101"));
    std::set<std::string> ids;
    for (const Json& incident : page->incidents()) ids.insert(incident["id"]);
    EXPECT_EQ(ids, (std::set<std::string>{"inc-1", "inc-6"}));
    EXPECT_EQ(page->summaryText(), QStringLiteral("2 abiertas · 2 sin ver"));
    navigator->pop();

    // The page takes the filter as text, so 2001 has to match an id that is a number in the
    // incident.
    page = openCenter(QStringLiteral("trafico"), true, QStringLiteral("2001"));
    ASSERT_EQ(page->incidents().size(), 1u);
    EXPECT_EQ(page->incidents()[0]["id"], "inc-3");
}

TEST_F(IncidentFlow, CentreCountsOpenAndUnseenAndShowsResolvedUnderTodas) {
    IncidentCenterPage* page = openCenter(QStringLiteral("trafico"), true);
    // Ten incidents: two resolved; six not opened by traffic yet.
    EXPECT_EQ(page->summaryText(), QStringLiteral("8 abiertas · 6 sin ver"));
    // A header hangs on a row that opens a group and is no row of its own, so row counts are
    // incident counts: 8 open ones, and 10 once the two resolved are shown. The same heading can
    // open more than one group.
    const auto headers = [&] {
        QStringList list;
        for (const IncidentListRow& row : page->rows()) {
            if (row.header) list << *row.header;
        }
        return list;
    };
    EXPECT_EQ(headers(), (QStringList{"PRIORIDAD", "OTRAS INCIDENCIAS", "OTRAS INCIDENCIAS"}));
    EXPECT_EQ(page->rows().size(), 8u);
    EXPECT_EQ(page->cardOf(QStringLiteral("inc-5")), nullptr);
    QTest::mouseClick(page->allSegment(), Qt::LeftButton);
    EXPECT_EQ(page->rows().size(), 10u);
    EXPECT_EQ(headers().last(), QStringLiteral("RESUELTAS"));
    EXPECT_NE(page->cardOf(QStringLiteral("inc-5")), nullptr);
    EXPECT_EQ(page->summaryText(), QStringLiteral("8 abiertas · 6 sin ver"));  // whatever the view

    // Still under the view of all ten incidents. A text without a match leaves no rows and brings
    // up the empty note instead of a blank page.
    page->searchField()->setText(QStringLiteral("irina"));
    EXPECT_EQ(page->rows().size(), 2u);
    page->searchField()->setText(QStringLiteral("nadie así"));
    EXPECT_TRUE(page->rows().empty());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("incident-center-empty"))->isVisibleTo(page));
}

TEST_F(IncidentFlow, CentreDoesNotPollUnderADetailPageAndLoadsOnReturn) {
    IncidentCenterPage* page = openCenter(QStringLiteral("trafico"), true);
    const int first = requests("GET", QStringLiteral("/incidents"));
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/incidents")) == first + 1; }));

    launch(page->open(page->incidents()[0]));
    ASSERT_TRUE(
        spinUntil([&] { return qobject_cast<IncidentDetailPage*>(navigator->widgetOf(navigator->top())) != nullptr; }));
    // Five seconds brought one load above, so thirty would bring more if the covered page still
    // polled.
    clock.advance(30s);
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/incidents")), first + 1);
    navigator->pop();
    // The clock is not moved here: the load comes from the return itself and not from a timer.
    EXPECT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/incidents")) == first + 2; }));
    // The load's reply comes before the page goes to the background, so that
    // the load on return is not one still running.
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));

    // In the background: nothing; back in front: one load at once.
    lifecycle.setState(LifecycleState::Paused);
    clock.advance(30s);
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/incidents")), first + 2);
    lifecycle.setState(LifecycleState::Resumed);
    // Again exactly one: the polls missed in the background are not made up for.
    EXPECT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/incidents")) == first + 3; }));
}

TEST_F(IncidentFlow, UnpaidTripIsMarkedPaidByTrafficAndConfirmedByTheDriver) {
    IncidentDetailPage* page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-2"));
    // An unpaid trip is not closed by a plain resolve; the traffic side takes it to
    // pending_confirmation, and the driver's confirmation takes it to resolved.
    EXPECT_EQ(page->control(QStringLiteral("incident-resolve")), nullptr);
    click(page->control(QStringLiteral("incident-mark-paid")));
    ASSERT_TRUE(spinUntil([&] { return status(page) == "pending_confirmation" && !page->busy(); }));
    EXPECT_EQ(page->control(QStringLiteral("incident-mark-paid")), nullptr);
    // Every load reports the incident read: the opening one and the reload.
    EXPECT_TRUE(spinUntil([&] { return reads(QStringLiteral("inc-2")) == 2; }));
    navigator->pop();

    // The service kept the incident's state, so the driver's page opens on the step the traffic
    // user left.
    page = openDetail(QStringLiteral("conductor1"), false, QStringLiteral("inc-2"));
    click(page->control(QStringLiteral("incident-payment-received")));
    ASSERT_TRUE(spinUntil([&] { return status(page) == "resolved" && !page->busy(); }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/incidents/inc-2/confirm-payment"))->json->dump(),
              R"({"received":true})");
    EXPECT_EQ(page->control(QStringLiteral("incident-payment-received")), nullptr);
}

TEST_F(IncidentFlow, ADriverForcingMarkPaidIsRefusedAndTheErrorShowsOverTheIncident) {
    IncidentDetailPage* page = openDetail(QStringLiteral("conductor1"), false, QStringLiteral("inc-2"));
    EXPECT_EQ(page->control(QStringLiteral("incident-mark-paid")), nullptr);
    // The driver has no button for this, so the action is called directly to reach the service's
    // own refusal.
    launch(page->action(QStringLiteral("mark-paid")));
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value() && !page->busy(); }));
    EXPECT_EQ(requests("POST", QStringLiteral("/incidents/inc-2/mark-paid")), 1);
    // The refusal changes nothing in the incident, and the error stands beside its content instead
    // of replacing it.
    EXPECT_EQ(status(page), "open");
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("incident-detail-error")), nullptr);
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("incident-detail-label")), nullptr);
}

TEST_F(IncidentFlow, ALateReplyOfAnOlderLoadIsDropped) {
    IncidentDetailPage* page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-2"));
    // A copy, not a reference: the page's own incident changes with the action below.
    const Json before = *page->incident();
    service.script("GET", QStringLiteral("/incidents/inc-2"), FakeReply::stall());
    launch(page->load());
    // The older load has to be under way before the action starts, or there would be no late reply
    // to drop.
    ASSERT_TRUE(service.waitForStalled(1));
    launch(page->action(QStringLiteral("mark-paid")));
    ASSERT_TRUE(spinUntil([&] { return status(page) == "pending_confirmation" && !page->busy(); }));
    // The older load now answers with the state before the payment.
    service.releaseStalled(FakeReply::json(before));
    drainEvents();
    // A reply that is rightly dropped gives nothing to wait for, so the test allows 50 ms in which
    // a wrongly accepted one would show.
    QTest::qWait(50);
    EXPECT_EQ(status(page), "pending_confirmation");
    EXPECT_EQ(page->control(QStringLiteral("incident-mark-paid")), nullptr);
}

TEST_F(IncidentFlow, TrailerMoveCardShowsDockAndDeclaredTimeOnlyWhenPresent) {
    IncidentDetailPage* page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-5"));
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("incident-move-dock")), nullptr);
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("incident-move-declared")), nullptr);
    navigator->pop();
    page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-41"));
    // The card itself is there, so the two missing labels mean missing data and not a missing
    // card.
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("incident-trailer-move")), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("incident-move-dock")), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("incident-move-declared")), nullptr);
    EXPECT_NE(page->control(QStringLiteral("incident-move-trailer")), nullptr);
}

TEST_F(IncidentFlow, AnsweringVolverToACancellationDecisionSendsNothing) {
    IncidentDetailPage* page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-4"));
    click(page->control(QStringLiteral("incident-confirm-cancellation")));
    // The question does not have to be up as soon as the click returns, so it is waited for before
    // one of its buttons is looked up.
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    click(page->dialog()->findChild<QPushButton*>(QStringLiteral("dialog-cancel")));
    drainEvents();
    EXPECT_EQ(requests("POST", QStringLiteral("/trips/t-103/cancellation/confirm")), 0);

    click(page->control(QStringLiteral("incident-resume-trip")));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    click(page->dialog()->findChild<QPushButton*>(QStringLiteral("dialog-confirm")));
    ASSERT_TRUE(spinUntil([&] { return status(page) == "resolved" && !page->busy(); }));
    EXPECT_EQ(requests("POST", QStringLiteral("/trips/t-103/cancellation/resume")), 1);
}

TEST_F(IncidentFlow, TheCancellationQuestionAnswersThroughItsButtonsAndByEnter) {
    IncidentDetailPage* page = openDetail(QStringLiteral("trafico"), true, QStringLiteral("inc-4"));
    const QString path = QStringLiteral("/trips/t-103/cancellation/resume");
    // Answered without changing the trip, so that the question comes again.
    service.script("POST", path, FakeReply::json(Json::object()), 2);
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Confirmar");
        // Counted anew in each pass, so that each way of answering has to send exactly one
        // request.
        const int sent = requests("POST", path);
        click(page->control(QStringLiteral("incident-resume-trip")));
        // Turns null when the dialog is deleted. The wait at the end of the pass relies on this,
        // so that the next pass cannot pick up the old dialog.
        QPointer<QWidget> ask;
        ASSERT_TRUE(spinUntil([&] { return (ask = page->dialog()) && ask->isVisible(); }));
        // Without this wrapper a failed ASSERT inside the helper would end only the helper, and
        // the test would go on with an unanswered dialog.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(ask, byEnter, ask->findChild<QPushButton*>(QStringLiteral("dialog-confirm"))));
        ASSERT_TRUE(spinUntil([&] { return requests("POST", path) == sent + 1 && !page->busy(); }));
        ASSERT_TRUE(spinUntil([&] { return !ask; }));
    }
    // Enter on a focused "Cancelar" answers no: nothing is sent.
    const int sent = requests("POST", path);
    click(page->control(QStringLiteral("incident-resume-trip")));
    QPointer<QWidget> ask;
    ASSERT_TRUE(spinUntil([&] { return (ask = page->dialog()) && ask->isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(focusInDialog(ask->findChild<QPushButton*>(QStringLiteral("dialog-cancel"))));
    ASSERT_NO_FATAL_FAILURE(answerDialog(ask, true));
    ASSERT_TRUE(spinUntil([&] { return !ask; }));
    // The answer is taken up on a later turn: a yes would make the page busy.
    drainEvents();
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(requests("POST", path), sent);
}

TEST_F(IncidentFlow, TheTruckPlateIsSavedByEnterInItsField) {
    signIn(QStringLiteral("trafico"));
    VehicleDirectoryInputs in;
    in.api = api.get();
    in.navigator = navigator;
    in.lifecycle = &lifecycle;
    in.timers = &clock;
    auto* page = new VehicleDirectoryPage(std::move(in));
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->loaded(); }));
    Json entry;
    // Found by its plate and not by position, so the order of the directory may change.
    for (const Json& candidate : page->entries()) {
        if (candidate.value("plate", "") == "3321 MNP") entry = candidate;
    }
    ASSERT_FALSE(entry.is_null());
    launch(page->editTruck(entry));
    QPointer<QDialog> dialog;
    ASSERT_TRUE(spinUntil([&] { return (dialog = page->dialog()) && dialog->isVisible(); }));
    // In Qt a widget gets the keyboard focus only while its window is active, so the field could
    // not be sure of it before this wait.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* plate = dialog->findChild<QLineEdit*>();
    plate->setFocus(Qt::TabFocusReason);
    plate->selectAll();
    QTest::keyClicks(plate, QStringLiteral("3321 MNQ"));
    ASSERT_NO_FATAL_FAILURE(answerDialog(plate, true));
    ASSERT_TRUE(spinUntil([&] { return requests("PATCH", QStringLiteral("/fleet/trucks/t-n1")) == 1; }));
    EXPECT_EQ(service.lastRequest("PATCH", QStringLiteral("/fleet/trucks/t-n1"))->json->value("plate", ""), "3321 MNQ");
    navigator->pop();
}

TEST_F(IncidentFlow, EditingAnUnregisteredTruckRegistersItThenPatchesTheReturnedVersion) {
    signIn(QStringLiteral("trafico"));
    std::optional<Json> chosen;
    VehicleDirectoryInputs in;
    in.api = api.get();
    in.navigator = navigator;
    in.lifecycle = &lifecycle;
    in.timers = &clock;
    // Captures by reference: chosen is declared before the page and has to live until the tap at
    // the end.
    in.onChosen = [&](const Json& entry) { chosen = entry; };
    auto* page = new VehicleDirectoryPage(std::move(in));
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->loaded(); }));
    int unregistered = -1;
    for (std::size_t i = 0; i < page->entries().size(); ++i) {
        if (page->entries()[i].value("plate", "") == "3321 MNP") unregistered = static_cast<int>(i);
    }
    ASSERT_GE(unregistered, 0);
    // No truck_id means that the truck is not registered yet, the condition for the extra request
    // below.
    EXPECT_FALSE(page->entries()[static_cast<std::size_t>(unregistered)].contains("truck_id"));

    launch(page->editTruck(page->entries()[static_cast<std::size_t>(unregistered)]));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    auto* dialog = qobject_cast<PeopleDialog*>(page->dialog());
    // The blanks around the plate must not reach the service; the PATCH below carries it trimmed.
    dialog->findChild<QLineEdit*>()->setText(QStringLiteral(" 3321 MNQ "));
    click(dialog->findChild<QPushButton*>(QStringLiteral("dialog-confirm")));
    ASSERT_TRUE(spinUntil([&] { return requests("PATCH", QStringLiteral("/fleet/trucks/t-n1")) == 1; }));
    const RecordedRequest* registered = service.lastRequest("POST", QStringLiteral("/fleet/trucks"));
    ASSERT_TRUE(registered && registered->json);
    EXPECT_EQ(registered->json->dump(), R"({"plate":"3321 MNP"})");  // the old plate
    // The order matters: the entry had no truck_id, so the id and the version 1 that the PATCH
    // uses have to come from the registration.
    EXPECT_LT(registered->sequence, service.lastRequest("PATCH", QStringLiteral("/fleet/trucks/t-n1"))->sequence);
    EXPECT_EQ(service.lastRequest("PATCH", QStringLiteral("/fleet/trucks/t-n1"))->json->dump(),
              R"({"plate":"3321 MNQ","expected_version":1})");

    // A tap hands the truck over and closes the page.
    ASSERT_TRUE(spinUntil([&] { return !page->dialog() && page->cardOf(0); }));
    QPointer<VehicleDirectoryPage> guard(page);
    QTest::mouseClick(page->cardOf(0), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(spinUntil([&] { return !guard; }));
}

TEST_F(IncidentFlow, AStaleVersionShowsTheServiceTextAndAssignIsOffForABrokenTruck) {
    signIn(QStringLiteral("trafico"));
    VehicleDirectoryInputs in;
    in.api = api.get();
    in.navigator = navigator;
    in.lifecycle = &lifecycle;
    in.timers = &clock;
    auto* page = new VehicleDirectoryPage(std::move(in));
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->loaded(); }));
    int broken = -1;
    for (std::size_t i = 0; i < page->entries().size(); ++i) {
        if (page->entries()[i].value("plate", "") == "2468 RTV") broken = static_cast<int>(i);
    }
    ASSERT_GE(broken, 0);
    QMenu* menu = page->menuFor(broken);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("vehicle-assign"))->isEnabled());

    Json stale = page->entries()[static_cast<std::size_t>(broken)];
    stale["vehicle_version"] = 1;  // read before someone else's change
    launch(page->settings(stale));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    // The truck is out of service, so the confirming button offers the way back, and the request
    // says operational true.
    EXPECT_NE(page->dialog()
                  ->findChild<QPushButton*>(QStringLiteral("dialog-confirm"))
                  ->text()
                  .indexOf(QStringLiteral("Camión funcional")),
              -1);
    click(page->dialog()->findChild<QPushButton*>(QStringLiteral("dialog-confirm")));
    ASSERT_TRUE(spinUntil([&] { return page->errorText().has_value() && !page->busy(); }));
    // The wording comes from the service; the old version 1 travels as expected_version and is
    // what it refuses.
    EXPECT_EQ(*page->errorText(), QStringLiteral("La asignación ha cambiado. Actualiza e inténtalo de nuevo."));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/fleet/trucks/t-x3/availability"))->json->dump(),
              R"({"operational":true,"expected_version":1})");
}
