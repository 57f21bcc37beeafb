// A new trip for a driver from the signed-in shell, against the fake
// service: the sheet that asks for the way, the planner in create mode for
// the driver, and the automatic way from a sample order to the confirmation.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "application/app/trips/automatic/automatic_trip_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/placeholder_page.h"
#include "application/components/text_button.h"
#include "tests/application/app/trips/trip_board_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Puts a file dialog with a prepared answer in place for the whole test and removes it afterwards.
// The tests share choose(), which goes from the board to the page behind either entry of the
// sheet.
class CreateTrip : public ::testing::Test, public TripBoardFixture {
protected:
    void SetUp() override { setFileDialogs(dialogs); }
    void TearDown() override { setFileDialogs(nullptr); }

    QWidget* top() const { return navigator->widgetOf(navigator->top()); }
    // Starts the creation and answers the sheet with the entry `name`.
    void choose(const char* name) {
        // Launched rather than run to its end, because the creation stays suspended until the
        // sheet is answered a few lines below.
        launch(actions().createTrip(QStringLiteral("m-drv1")));
        // The sheet appears only once the coroutine has got that far, so the null check comes
        // before the visibility check.
        ASSERT_TRUE(spinUntil([&] { return actions().createSheet() && actions().createSheet()->isVisible(); }));
        auto* entry = actions().createSheet()->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(entry, nullptr) << name;
        entry->click();
    }

    std::shared_ptr<AnsweringFileDialogs> dialogs = std::make_shared<AnsweringFileDialogs>();
};

}  // namespace

TEST_F(CreateTrip, TheManualWayOpensThePlannerForTheDriverAndLeavingItChangesNothing) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    choose("create-trip-manual");
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripPlannerPage*>(top()) != nullptr; }));
    auto* planner = qobject_cast<TripPlannerPage*>(top());
    EXPECT_EQ(planner->controller().mode(), TripPlannerMode::Create);
    EXPECT_EQ(planner->controller().args().assignedMemberId, QStringLiteral("m-drv1"));
    // Popping the planner ends the creation without a saved trip, so the shell must come back with
    // no confirmation.
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return top() == shell; })) << top()->objectName().toStdString();
    // Pending events are handled before the check, so that a late confirmation would still be
    // noticed.
    drainEvents();
    EXPECT_FALSE(shell->snackBar()->isVisible());
}

TEST_F(CreateTrip, BothWaysCanBeLeftByTheirVisibleBackControl) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // Each pass has to end with the shell on top again, since the next one starts a new creation
    // from there.
    for (const char* entry : {"create-trip-manual", "create-trip-automatic"}) {
        choose(entry);
        ASSERT_TRUE(spinUntil([&] { return top() != shell && top()->isVisible(); })) << entry;
        QWidget* page = top();
        // The two pages name their back control differently, so the name follows from the type of
        // the page that opened.
        auto* back = page->findChild<TextButton*>(
            QLatin1String(qobject_cast<TripPlannerPage*>(page) ? "planner-back" : "automatic-back"));
        ASSERT_NE(back, nullptr) << entry;
        EXPECT_TRUE(back->isVisible()) << entry;
        EXPECT_EQ(back->label(), QStringLiteral("Volver"));
        back->click();
        ASSERT_TRUE(spinUntil([&] { return top() == shell; })) << entry;
        drainEvents();
        EXPECT_FALSE(shell->snackBar()->isVisible()) << entry;
    }
}

TEST_F(CreateTrip, ASavedTripIsConfirmedOverThePageItWasStartedFrom) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // The member's profile stands over the shell while the trip is planned.
    pushPlaceholder(*navigator, QStringLiteral("Perfil"));
    // Taken after the push, so this is the profile page and not the shell. The planner must give
    // way to this same widget later.
    QWidget* profile = top();
    choose("create-trip-manual");
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripPlannerPage*>(top()) != nullptr; }));
    // This reference is valid only while the planner exists, so it is not used after the submit
    // has been launched.
    TripPlannerController& c = qobject_cast<TripPlannerPage*>(top())->controller();
    // The form is filled in once the drivers have loaded, so the submit does not run alongside
    // that load.
    ASSERT_TRUE(spinUntil([&] { return !c.loadingDrivers; }));
    c.reference = QStringLiteral("PED-77");
    // A planner opened in create mode already has at least two stops, so both indexes exist
    // without adding any.
    c.stops[0]->address = QStringLiteral("Zaragoza");
    c.stops[1]->address = QStringLiteral("Bilbao");
    launch(c.submit());
    ASSERT_TRUE(spinUntil([&] { return top() == profile; }));
    QLabel* snack = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // Looked up again on each turn, because the label may not exist yet. The search starts at
        // the profile's window, since the message has to appear over the page on top.
        snack = profile->window()->findChild<QLabel*>(QStringLiteral("floating-snack"));
        return snack && snack->isVisible();
    }));
    EXPECT_EQ(snack->text(), QStringLiteral("Viaje programado: PED-77"));
    bool stored = false;
    // The missing-key default makes a trip without a reference compare as an empty text instead of
    // throwing.
    for (const Json& trip : service.trips()) stored = stored || trip.value("reference", "") == "PED-77";
    EXPECT_TRUE(stored);
    // Takes the profile off again, so the fixture is torn down with the shell alone on the
    // navigator.
    navigator->popToFirst();
    drainEvents();
}

TEST_F(CreateTrip, TheAutomaticWayEndsWithTheConfirmedTripAndItsOriginal) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    QFile sample(QStringLiteral(KORVELAN_LOAD_ORDERS_DIR "/orden-dos-paginas.pdf"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    DialogFile file;
    file.name = QStringLiteral("orden-dos-paginas.pdf");
    file.bytes = sample.readAll();
    file.size = file.bytes->size();
    // The answer is prepared before the page asks for a file, so choose() gets it without a real
    // dialog.
    dialogs->answer = QList<DialogFile>{file};

    choose("create-trip-automatic");
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<AutomaticTripPage*>(top()) != nullptr; }));
    auto* automatic = qobject_cast<AutomaticTripPage*>(top());
    // This can run to its end, unlike review() below, which opens the planner and waits for it.
    runTask(automatic->controller().choose());
    // The two-page sample yields one proposal per page, and review() then goes on with the chosen
    // one.
    ASSERT_EQ(automatic->controller().candidates.size(), 2u);
    launch(automatic->controller().review());
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripPlannerPage*>(top()) != nullptr; }));
    // The planner is deleted once it has gone from the top.
    QPointer<TripPlannerPage> planner = qobject_cast<TripPlannerPage*>(top());
    EXPECT_EQ(planner->controller().args().assignedMemberId, QStringLiteral("m-drv1"));
    // Cleared before the submit, so the attachment count below covers this one save and not the
    // earlier reading of the PDF.
    service.clearRequests();
    ASSERT_TRUE(spinUntil([&] { return !planner->controller().loadingDrivers; }));
    launch(planner->controller().submit());
    // Three ways out: the planner is already deleted, another page is on top, or an error is
    // shown. The null check comes first because the last condition reads the planner.
    ASSERT_TRUE(spinUntil([&] { return !planner || top() != planner || planner->controller().errorText; }));
    if (planner) {
        // If the planner is still alive, a refused submit fails here with its own text instead of
        // as a timeout in the next wait.
        ASSERT_FALSE(planner->controller().errorText) << planner->controller().errorText->toStdString();
    }

    ASSERT_TRUE(spinUntil([&] { return top() == shell && shell->snackBar()->isVisible(); }))
        << top()->objectName().toStdString();
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("Viaje confirmado: OC-24-1187"));
    const RecordedRequest* plan = service.lastRequest("POST", "/trips/plan");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ((*plan->json)["assigned_member_id"], "m-drv1");
    int attachments = 0;
    // Each comparison adds 0 or 1, so the sum counts the uploads. Exactly 1 means the original was
    // attached, and only once.
    for (const RecordedRequest& r : service.requests()) attachments += r.path.endsWith(QStringLiteral("/documents"));
    EXPECT_EQ(attachments, 1);
}
