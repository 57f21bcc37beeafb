// "Mis viajes" for a fixed day and a contractor's open trip on its action
// sheet, as a user sees them: the signed-in shell against the fake service in
// a real window on a private Xvfb, read back from the X server and saved
// under build/screenshots/. The test starts the display and runs this
// program again on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "application/app/trips/board/driver_trips_page.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "tests/application/app/trips/trip_board_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_TRIP_BOARD_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("trips_my_trips_day"), QStringLiteral("trips_contractor_open_sheet")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

class TripBoardScreensChild : public ::testing::Test, public TripBoardFixture {};

}  // namespace

TEST(TripBoardScreens, MyTripsAndTheSheetUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("TripBoardScreensChild.*"), paths, QSize(1400, 1000));
}

TEST_F(TripBoardScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));

    // A fixed day of a driver, whatever today is.
    const QDate day(2025, 3, 7);
    const Json dayTrips = Json::array({
        {{"id", "f-1"},
         {"reference", "PED-0701"},
         {"status", "closed"},
         {"origin", "Zaragoza"},
         {"destination", "Valencia"}},
        {{"id", "f-2"},
         {"reference", "PED-0702"},
         {"status", "in_progress"},
         {"origin", "Valencia, Mercavalencia"},
         {"destination", "Murcia, Polígono Oeste"}},
        {{"id", "f-3"},
         {"reference", "PED-0703"},
         {"status", "scheduled"},
         {"origin", "Murcia"},
         {"destination", "Cartagena"}},
        {{"id", "f-4"},
         {"reference", "PED-0704"},
         {"status", "in_depot"},
         {"origin", "Cartagena"},
         {"destination", "Almería"}},
    });
    service.addSessionRoute(
        "GET", "/trips", [dayTrips, day](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const bool fixed = request.queryValue(QStringLiteral("day")) == day.toString(Qt::ISODate);
            return FakeReply::json(fixed ? dayTrips : Json::array());
        });
    open(QStringLiteral("m-drv2"), QSize(480, 860));
    ASSERT_TRUE(settled());
    window->move(20, 20);
    shell->state().goSection(QStringLiteral("journeys"));
    shell->state().setSelectedDay(day);
    runTask(shell->state().refresh());
    auto* page = qobject_cast<DriverTripsPage*>(shell->sectionPage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->cards().size(), 4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[0])));

    // Marc's unloaded trip, waiting for its delivery notes.
    open(QStringLiteral("m-ctr"), QSize(480, 860));
    ASSERT_TRUE(settled());
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Json trip = storeTrip(QStringLiteral("t-305"));
    trip["closing_note"] = "Descargado en el muelle 2; falta el albarán sellado.";
    TripActionSheet* sheet = openSheet(trip);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    settle();
    // The picture is of the cargo controls above the contractor's close, none
    // of them cut short.
    auto* cargo = sheet->findChild<CargoCancellationButton*>();
    ASSERT_NE(cargo, nullptr);
    for (QWidget* control :
         {static_cast<QWidget*>(cargo->cancelButton()), static_cast<QWidget*>(cargo->trailerButton()),
          sheet->entryButton(TripSheetEntry::CloseTrip)}) {
        ASSERT_NE(control, nullptr);
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_GE(control->width(), control->sizeHint().width());
    }
    EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[1])));
    sheet->reject();
    ASSERT_TRUE(idle(QStringLiteral("t-305")));
}
