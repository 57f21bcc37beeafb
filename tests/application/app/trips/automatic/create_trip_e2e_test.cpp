// A new trip for a driver from the signed-in shell, against the fake
// service: the sheet that asks for the way, the planner in create mode for
// the driver, and the automatic way from a sample order to the confirmation.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include "application/app/trips/automatic/automatic_trip_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "tests/application/app/trips/trip_board_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class CreateTrip : public ::testing::Test, public TripBoardFixture {
protected:
    void SetUp() override { setFileDialogs(dialogs); }
    void TearDown() override { setFileDialogs(nullptr); }

    QWidget* top() const { return navigator->widgetOf(navigator->top()); }
    // Starts the creation and answers the sheet with the entry `name`.
    void choose(const char* name) {
        launch(actions().createTrip(QStringLiteral("m-drv1")));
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
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return top() == shell; })) << top()->objectName().toStdString();
    drainEvents();
    EXPECT_FALSE(shell->snackBar()->isVisible());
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
    dialogs->answer = QList<DialogFile>{file};

    choose("create-trip-automatic");
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<AutomaticTripPage*>(top()) != nullptr; }));
    auto* automatic = qobject_cast<AutomaticTripPage*>(top());
    runTask(automatic->controller().choose());
    ASSERT_EQ(automatic->controller().candidates.size(), 2u);
    launch(automatic->controller().review());
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripPlannerPage*>(top()) != nullptr; }));
    auto* planner = qobject_cast<TripPlannerPage*>(top());
    EXPECT_EQ(planner->controller().args().assignedMemberId, QStringLiteral("m-drv1"));
    service.clearRequests();
    ASSERT_TRUE(spinUntil([&] { return !planner->controller().loadingDrivers; }));
    launch(planner->controller().submit());
    ASSERT_TRUE(spinUntil([&] { return top() != planner || planner->controller().errorText; }));
    ASSERT_FALSE(planner->controller().errorText) << planner->controller().errorText->toStdString();

    ASSERT_TRUE(spinUntil([&] { return top() == shell && shell->snackBar()->isVisible(); }))
        << top()->objectName().toStdString();
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("Viaje confirmado: OC-24-1187"));
    const RecordedRequest* plan = service.lastRequest("POST", "/trips/plan");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ((*plan->json)["assigned_member_id"], "m-drv1");
    int attachments = 0;
    for (const RecordedRequest& r : service.requests()) attachments += r.path.endsWith(QStringLiteral("/documents"));
    EXPECT_EQ(attachments, 1);
}
