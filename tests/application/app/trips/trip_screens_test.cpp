// The trip cards and the order menu as a user sees them: shown in real
// windows on a private Xvfb, read back from the X server and saved under
// build/screenshots/. The test starts the display and runs this program
// again on it (the child part below), so that the rest of the tests keep
// their offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/transport_schedule_card.h"
#include "application/app/trips/trip_order_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/ui_strings.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Two tests divide the work by kChildVariable: the parent hands that mark, a gtest filter, the
// picture paths and a screen size to runScreensChild, and the child builds the widgets and saves
// what the screen shows. kShots ties them together, as the parent turns the list into paths and
// the child writes to the same entries by index. The child's three blocks follow one path: build a
// page, show it, wait until it is exposed, settle, grab its area. Each block owns its page, so a
// page and its cards are gone before the next block puts its own at the same place.
constexpr const char* kChildVariable = "KORVELAN_TRIPS_SCREENS_CHILD";
// The child picks these by index: 0 the empty-movement card, 1 the schedule card, 2 the menu, 3
// the dialog. Reordering them would save a picture under another one's name, and a new name needs
// a grab of its own in the child.
const QStringList kShots = {QStringLiteral("trips_empty_movement"), QStringLiteral("trips_schedule_card"),
                            QStringLiteral("trips_order_menu"), QStringLiteral("trips_position_dialog")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// Both tests ask this with opposite signs, so in either process exactly one of them skips.
bool isChild() { return isScreensChild(kChildVariable); }

// A page of the harness: the cards on the page background, as a screen lays them out.
QWidget* harnessPage(int width) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, theme::kPageBackground);
    page->setPalette(palette);
    // The height is left to the layout, so a page grows with its cards; the menu block sets a
    // height of its own.
    page->setFixedWidth(width);
    return page;
}

}  // namespace

TEST(TripScreens, CardsAndOrderMenuUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter already keeps this test out of the child run; the skip above also stops it from
    // starting a further child when the mark is set without a filter.
    runScreensChild(kChildVariable, QStringLiteral("TripScreensChild.*"), paths, QSize(1600, 1200));
}

TEST(TripScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    // On another platform there would be no X server to read pictures back from, so the test stops
    // before it draws.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Set before the first widget is built, so that text taken in a constructor is Spanish too.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Gives a local wall time as UTC text, so the hour is the same in whatever zone the machine
    // runs: at(95) is 9:35 local and at(600) is 18:00. QTime wraps at midnight while the date
    // stays, so at(960) would be 0:00 of the same day, not of the next.
    const auto at = [](int minutesFromEight) {
        const QDateTime local(QDate(2024, 3, 5), QTime(8, 0).addSecs(minutesFromEight * 60), Qt::LocalTime);
        return local.toUTC().toString(Qt::ISODate).toStdString();
    };

    {  // The empty-movement card in three statuses.
        std::unique_ptr<QWidget> page(harnessPage(460));
        auto* column = new QVBoxLayout(page.get());
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(16);
        column->addWidget(new EmptyMovementCard([] {},
                                                Json{{"status", "in_progress"},
                                                     {"trailer_plate", "R-2002-DDF"},
                                                     {"origin", "Parking Norte"},
                                                     {"destination", "Harinas del Ebro"},
                                                     {"scheduled_at", at(0)}},
                                                Json::array({{{"reference", "RECOGIDA_REMOLQUE"},
                                                              {"place", "Parking Norte, Zaragoza"},
                                                              {"finished_at", at(10)}}})));
        // The closed trip passes no callback, and its two stops differ in kind of time: the first
        // has a finish at 8:10, the second just an arrival at 8:50.
        column->addWidget(new EmptyMovementCard(
            nullptr, Json{{"status", "closed"}, {"trailer_plate", "R-2002-DDF"}, {"origin", "Parking Norte"}},
            Json::array(
                {{{"reference", "RECOGIDA_REMOLQUE"}, {"business_name", "Parking Norte"}, {"finished_at", at(10)}},
                 {{"reference", "EMPTY_AT_LOAD"}, {"business_name", "Harinas del Ebro"}, {"arrived_at", at(50)}}})));
        column->addWidget(new EmptyMovementCard([] {},
                                                Json{{"status", "cancelled"},
                                                     {"origin", "Parking Henares"},
                                                     {"destination", "Coslada"},
                                                     {"scheduled_at", at(360)},
                                                     {"cancellation_reason", "Remolque averiado en el muelle 3."}},
                                                Json::array()));
        page->move(20, 20);
        page->show();
        // Showing a window under X is a request that the server answers later; a grab made before
        // the window is exposed could miss it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
        const QImage shot = grabScreen(page->frameGeometry());
        EXPECT_TRUE(shot.save(shotPath(kShots[0])));
    }

    {  // The schedule card with every stage kind.
        std::unique_ptr<QWidget> page(harnessPage(520));
        auto* column = new QVBoxLayout(page.get());
        column->setContentsMargins(16, 16, 16, 16);
        // The stages tell one day in order: loading from 8:00 to 9:35, storage from 11:00 to
        // 18:00, pickup by another driver at 18:00, unloading begun at 21:20. The unloading has no
        // finish, so the picture also holds a stage still under way.
        const Json transport = {
            {"reference", "PED-1001"},
            {"driver_name", "Andrés Molina Ruiz"},
            {"plate", "1234 KLM"},
            {"trailer_plate", "R-1001-BBC"},
            {"stages", Json::array({
                           {{"stage_kind", "origin"}, {"declared_only", true}, {"place", "Zaragoza"}},
                           {{"stage_kind", "load"},
                            {"kind", "load"},
                            {"business_name", "Harinas del Ebro"},
                            {"place", "Pol. Malpica, Zaragoza"},
                            {"arrived_at", at(0)},
                            {"started_at", at(20)},
                            {"finished_at", at(95)}},
                           {{"stage_kind", "storage"},
                            {"parking_name", "Parking Norte"},
                            {"dock", "4"},
                            {"stored_at", at(180)},
                            {"collected_at", at(600)}},
                           {{"stage_kind", "pickup"},
                            {"driver_name", "Irina Popescu"},
                            {"plate", "5678 BCD"},
                            {"collected_at", at(600)}},
                           {{"stage_kind", "unload"},
                            {"kind", "unload"},
                            {"business_name", "Distribuciones Turia"},
                            {"place", "Mercavalencia, Valencia"},
                            {"arrived_at", at(780)},
                            {"started_at", at(800)}},
                           {{"stage_kind", "destination"}, {"place", "Valencia"}},
                       })},
        };
        column->addWidget(new TransportScheduleCard(transport, true, nullptr));
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
        EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(kShots[1])));
    }

    {  // The "Mover viaje" menu of the second of three trips, and its dialog.
        std::unique_ptr<QWidget> page(harnessPage(360));
        page->setFixedHeight(260);
        auto* row = new QHBoxLayout(page.get());
        row->setContentsMargins(16, 16, 16, 16);
        // The move handler ends at once without a service, as this block looks at the widgets and
        // not at a move.
        auto* button = new TripOrderButton(2, 3, true, [](int) -> QCoro::Task<> { co_return; });
        row->addWidget(button, 0, Qt::AlignTop | Qt::AlignLeft);
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        button->click();
        ASSERT_TRUE(spinUntil([&] { return button->menu()->isVisible(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button->menu()));
        button->menu()->setActiveAction(button->menu()->actions()[0]);
        settle();
        // The menu is a window of its own and may reach past the page, so the area grabbed is the
        // smallest rectangle around both.
        const QRect area = page->frameGeometry().united(button->menu()->geometry());
        EXPECT_TRUE(grabScreen(area).save(shotPath(kShots[2])));

        // Triggering the third entry from code opens the dialog but does not close the menu as a
        // click would, so the menu is hidden by hand before the dialog is grabbed.
        button->menu()->actions()[2]->trigger();
        button->menu()->hide();
        TripPositionDialog* dialog = button->positionDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        settle();
        // Eight pixels are added on each side, so a dialog of 300 by 200 gives a picture of 316 by
        // 216.
        EXPECT_TRUE(grabScreen(dialog->frameGeometry().adjusted(-8, -8, 8, 8)).save(shotPath(kShots[3])));
        dialog->reject();
    }
}
