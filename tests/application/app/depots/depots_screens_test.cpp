// The depots page, a trip's deposit card and the deposit start page as a user
// sees them, with the fake service's demo inventory: shown in real windows on
// a private Xvfb, read back from the X server and saved under
// build/screenshots/. The test starts the display and runs this program again
// on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/trailers/deposit_start_page.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_deposit_card.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/components/ui_theme.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_deposit_members.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both halves of the program use this one name: the parent hands it to runScreensChild and isChild
// asks about it, so the two tests agree on which of them runs.
constexpr const char* kChildVariable = "KORVELAN_DEPOTS_SCREENS_CHILD";
// The shots are picked by index below, so a new name belongs at the end; one put in the middle
// would shift the later indexes and save pictures under the wrong names. The list order is not the
// shooting order: the members sheet [10] and the details dialog [11] are taken before the assign
// page [9].
const QStringList kShots = {
    QStringLiteral("depots_directory"),
    QStringLiteral("depots_parking_all"),
    QStringLiteral("depots_parking_assigned"),
    QStringLiteral("depots_driver_view"),
    QStringLiteral("deposit_card_en_route"),
    QStringLiteral("deposit_card_stored"),
    QStringLiteral("deposit_start_chooser"),
    QStringLiteral("depots_correction_assigned"),
    QStringLiteral("depots_undo"),
    QStringLiteral("depots_assign_page"),
    QStringLiteral("depots_members_sheet"),
    QStringLiteral("depots_details_dialog"),
    QStringLiteral("depots_relocation_page"),
    QStringLiteral("depots_move_confirmation"),
    QStringLiteral("depots_inventory_loaded"),
    QStringLiteral("depots_inventory_stock_notice"),
    QStringLiteral("depots_inventory_coupled"),
};

// KORVELAN_SCREENSHOT_DIR has to be a string literal, because it is joined to the slash at compile
// time. For "depots_undo" the result is that directory followed by "/depots_undo.png".
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

// The child test builds this as a plain local object, not through TEST_F, and all its scenes share
// the one service and navigator. Members are destroyed in reverse order, so the navigator goes
// before the lifecycle and the clock whose addresses the pages were given.
class Screens : public ServiceFixture {
public:
    // Shows the window first and reads its frame afterwards, since the place and size on the
    // screen are known only then. A picture that cannot be saved is an EXPECT failure, so the
    // remaining shots are still taken.
    void shoot(QWidget* window, const QString& name, QSize size = QSize(520, 1000)) {
        showOnScreen(window, size);
        const QRect rect = window->frameGeometry();
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }

    // Pushes the page and returns it once its first load is over and nothing else is running, so
    // its rows can be read at once. Without a key it opens the directory; with a key such as
    // "pin-7" it opens that one place.
    DepositsPage* open(KorvelanApi& api, bool driverView, std::optional<QString> key = std::nullopt,
                       std::optional<QString> title = std::nullopt) {
        DepositsPageOptions options;
        options.driverView = driverView;
        // The co_return makes this empty lambda a coroutine; without it the body would have to
        // build and return a Task itself.
        options.openTrip = [](Json) -> QCoro::Task<> { co_return; };
        options.parkingKey = std::move(key);
        options.title = std::move(title);
        auto* page = new DepositsPage(api, &navigator, std::move(options), {&lifecycle, &clock});
        navigator.push(page);
        spinUntil([&] { return !page->firstLoad() && !page->busy(); });
        return page;
    }

    // Gives the service's trip with this id, or a null Json when no trip has it. A trip without an
    // id counts as "" and so matches only an empty id.
    Json trip(const QString& id) {
        for (const Json& t : service.trips()) {
            if (t.value("id", "") == id.toStdString()) return t;
        }
        return {};
    }

    // The host window lives on the stack and, through its layout, becomes the parent of the card.
    // Both are gone when this method returns, so the picture has to be taken inside it.
    void card(KorvelanApi& api, Json shownTrip, const QString& name) {
        QWidget window;
        theme::setUpPage(&window, QStringLiteral("deposit-card-host"));
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new TrailerDepositCard(api, &navigator, std::move(shownTrip), {}, true));
        // The stretch takes the height left over in the 560 pixel window, which keeps the card at
        // the top instead of pulling it apart.
        column->addStretch(1);
        shoot(&window, name, QSize(480, 560));
    }

    // A dialog over its page, as the user sees the two.
    void shootDialog(QWidget* page, QDialog* dialog, const QString& name) {
        // ASSERT leaves only this helper, not the test that called it. That is why the callers
        // look the dialog up again and test the pointer before they reject it.
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        settle();
        // Qt reports a dialog as visible before the X server has necessarily drawn it. The pause
        // between the two rounds of events gives the server time, so the grab does not catch a
        // half-drawn window.
        QTest::qWait(150);
        settle();
        // The union of the two frames keeps the whole dialog in the picture even where it reaches
        // past the edge of the page. The page must already be on the screen, or its frame means
        // nothing.
        const QRect rect = page->frameGeometry().united(dialog->frameGeometry());
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

// The skip keeps a child from starting a child of its own, should its filter ever let this test
// through as well.
TEST(DepotsScreens, PagesUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("DepotsScreensChild.*"), paths, QSize(1400, 1200), 180000);
}

// The scenes run as one sequence and each takes its own pages off the navigator before the next
// begins. Changes made in the service stay, such as the applied correction of R-4111-VAC, so
// moving a scene can change what later ones show. A failed ASSERT here ends the sequence and
// leaves the later pictures untaken.
TEST(DepotsScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    // Reading pixels back needs a real X server, so another Qt platform such as offscreen must
    // stop the test here.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto traffic = screens.clientOf(QStringLiteral("m-disp"));
    auto driver = screens.clientOf(QStringLiteral("m-drv1"));

    DepositsPage* directory = screens.open(*traffic, false);
    screens.shoot(directory, kShots[0]);
    screens.navigator.pop();

    DepositsPage* parking = screens.open(*traffic, false, QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    screens.shoot(parking, kShots[1]);
    // Switches the section within the page already shown, so the second picture comes from the
    // same window without opening the place again.
    parking->setSection(DepositSection::Assigned);
    screens.shoot(parking, kShots[2]);
    screens.navigator.pop();

    DepositsPage* driverView = screens.open(*driver, true);
    screens.shoot(driverView, kShots[3]);
    screens.navigator.pop();

    screens.card(*driver, screens.trip(QStringLiteral("t-206")), kShots[4]);
    screens.card(*driver, screens.trip(QStringLiteral("t-204")), kShots[5]);

    auto* start = new DepositStartPage(*driver, screens.trip(QStringLiteral("t-101")), {});
    screens.navigator.push(start);
    // The chooser offers the loaded places, so it is opened only after they have arrived.
    spinUntil([&] { return start->placesLoaded(); });
    start->resize(720, 900);
    start->move(20, 20);
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start));
    // choose() is launched, not awaited: the chooser stays open until somebody answers it, and
    // this test still has to photograph it and then close it itself.
    launch(start->picker()->choose());
    spinUntil([&] { return start->picker()->chooser() && start->picker()->chooser()->isVisible(); });
    settle();
    QTest::qWait(150);
    settle();
    // A fixed area from the screen's corner holds both windows. The page starts at (20, 20) and is
    // 720 by 900, so it ends near (740, 920), inside the 900 by 1000 grabbed.
    EXPECT_TRUE(grabScreen(QRect(0, 0, 900, 1000)).save(shotPath(kShots[6])));
    // The chooser is closed while its page still exists; popping first would take the page away
    // under an open dialog.
    start->picker()->chooser()->reject();
    settle();
    screens.navigator.pop();
    drainEvents();
    // The actions of traffic users.
    addDepotMembers(screens.service);
    // The place is opened again, after the depot members were added, so that its rows come from
    // the extended data. This page then stays on the navigator under the two corrections, the
    // sheet and the details dialog, until the pop after them.
    DepositsPage* legazpi = screens.open(*traffic, false, QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    legazpi->resize(520, 1000);
    legazpi->move(20, 20);
    legazpi->show();
    // correct() puts its page on the navigator, and topOf waits for it there. The call is launched
    // so that the test can go on and work that page.
    launch(legazpi->correct(rowOf(legazpi, "R-4102-LGZ")));
    auto* correction = topOf<InventoryCorrectionPage>(screens.navigator);
    ASSERT_NE(correction, nullptr);
    correction->setMode(QStringLiteral("empty_here"));
    correction->reasonField()->setPlainText(QStringLiteral("Descargado ayer en el parking; el cliente lo confirmó."));
    correction->cancelPickupBox()->setChecked(true);
    screens.shoot(correction, kShots[7], QSize(520, 820));
    // The page is left without apply(), so this correction is only filled in and photographed;
    // nothing is changed for R-4102-LGZ.
    screens.navigator.pop();
    drainEvents();

    launch(legazpi->correct(rowOf(legazpi, "R-4111-VAC")));
    correction = topOf<InventoryCorrectionPage>(screens.navigator);
    ASSERT_NE(correction, nullptr);
    correction->reasonField()->setPlainText(QStringLiteral("Vendido a otra empresa"));
    // This second correction is really applied, because the page offers an undo only after a
    // change has gone through.
    launch(correction->apply());
    // Both conditions are needed: the offer may be there while the page is still busy, and the
    // picture should show it at rest.
    spinUntil([&] { return legazpi->undoOffered() && !legazpi->busy(); });
    screens.shoot(legazpi, kShots[8]);

    launch(legazpi->linkTrailer(rowOf(legazpi, "R-4112-VAC")));
    screens.shootDialog(legazpi, shownDialog(QStringLiteral("coupling-driver-sheet")), kShots[10]);
    if (QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"))) sheet->reject();
    drainEvents();

    launch(legazpi->editDetails(rowOf(legazpi, "R-4101-LGZ")));
    screens.shootDialog(legazpi, shownDialog(QStringLiteral("trailer-details-dialog")), kShots[11]);
    if (QDialog* details = shownDialog(QStringLiteral("trailer-details-dialog"))) details->reject();
    drainEvents();
    screens.navigator.pop();
    drainEvents();

    DepositsPage* ventas = screens.open(*traffic, false, QStringLiteral("pin-16"), QStringLiteral("Parking Ventas"));
    launch(ventas->assign(rowOf(ventas, "R-4202-VTS")));
    auto* assign = topOf<DepositAssignPage>(screens.navigator);
    ASSERT_NE(assign, nullptr);
    spinUntil([&] { return !assign->loading(); });
    screens.shoot(assign, kShots[9], QSize(520, 1100));
    // Two pages are on the navigator here, the assign page above the parking, so two pops are
    // needed to leave it as the next scene expects.
    screens.navigator.pop();
    screens.navigator.pop();
    drainEvents();

    auto* relocation =
        new MoveTrailerPage(*traffic, &screens.navigator, {QStringLiteral("inc-41"), "dock:pin-14", "12"}, {});
    screens.navigator.push(relocation);
    spinUntil([&] { return !relocation->loading(); });
    // In Spain the clocks jump from 02:00 to 03:00 on 30 March 2025, so 03:30 exists that night
    // while 02:30 does not.
    relocation->setDeclaredTime(QDateTime(QDate(2025, 3, 30), QTime(3, 30)));
    relocation->parkedBox()->setChecked(true);
    screens.shoot(relocation, kShots[12], QSize(520, 980));
    screens.navigator.pop();
    drainEvents();

    DepositsPage* ventas2 = screens.open(*traffic, false, QStringLiteral("pin-16"), QStringLiteral("Parking Ventas"));
    auto* move = new MoveStockTrailerPage(*traffic, &screens.navigator,
                                          {rowOf(ventas2, "R-4211-VAC"), "parking:pin-7", std::nullopt}, {});
    screens.navigator.push(move);
    spinUntil([&] { return !move->loading(); });
    // The page is placed and shown by hand because shootDialog, unlike shoot, does not show it and
    // reads its frame as it stands.
    move->resize(520, 820);
    move->move(20, 20);
    move->show();
    move->reasonField()->setPlainText(QStringLiteral("Lo dejó el conductor en Legazpi"));
    move->unhitchedBox()->setChecked(true);
    launch(move->save());
    screens.shootDialog(move, shownDialog(QStringLiteral("move-stock-confirmation")), kShots[13]);
    // The question is turned down, so the move of R-4211-VAC is not confirmed, and the dialog is
    // closed before the two pages beneath it go.
    if (QDialog* question = shownDialog(QStringLiteral("move-stock-confirmation"))) question->reject();
    drainEvents();
    screens.navigator.pop();
    screens.navigator.pop();
    drainEvents();

    // The inventory trailer form: a loaded trailer with its companies.
    using Side = EmptyTrailerForm::Side;
    // Opens the form directly, without a depots page under it, and returns it once it has loaded.
    // The texts come as UTF-8 and go through fromUtf8 because names and addresses carry accents.
    // The place may have the "dock:" prefix, as in "dock:pin-8".
    const auto openForm = [&](bool loaded, const char* name, const char* address, const char* place, bool dock) {
        InventoryTrailerArgs args;
        args.loaded = loaded;
        args.parkingName = QString::fromUtf8(name);
        args.parkingAddress = QString::fromUtf8(address);
        args.placeId = QString::fromUtf8(place);
        args.dock = dock;
        auto* form = new EmptyTrailerForm(*traffic, &screens.navigator, std::move(args), {}, screens.clock);
        screens.navigator.push(form);
        spinUntil([&] { return !form->loading(); });
        return form;
    };
    EmptyTrailerForm* loadedForm = openForm(true, "Parking Legazpi", "Paseo de la Chopera 2, Madrid", "pin-7", false);
    loadedForm->plateInput()->setText(QStringLiteral("R-4802-NEW"));
    loadedForm->titleField()->setText(QStringLiteral("Frigorífico 13,6 m"));
    // One side is chosen as a saved business, which brings its address along, and the other is
    // typed as plain text. The picture so shows both ways of filling a company.
    loadedForm->businessField(Side::Loading)
        ->select(Json{{"id", "b-1"},
                      {"name", "Harinas del Ebro"},
                      {"address", "Polígono Malpica, Zaragoza"},
                      {"tax_id", "B50123456"}});
    loadedForm->businessField(Side::Unloading)->setText(QStringLiteral("Distribuciones Turia"));
    loadedForm->addressField(Side::Unloading)->setText(QStringLiteral("Calle de Colón 12, Valencia"));
    loadedForm->setAppointment(Side::Loading, QDateTime(QDate(2025, 3, 29), QTime(22, 15)));
    screens.shoot(loadedForm, kShots[14], QSize(520, 1150));
    // isVisible() is true only when the window and every parent are shown, so this check has to
    // come after shoot has put the form on the screen.
    EXPECT_TRUE(loadedForm->businessField(Side::Unloading)->isVisible());
    screens.navigator.pop();
    drainEvents();

    // A customer's dock, and a trailer already registered elsewhere.
    EmptyTrailerForm* dockForm =
        openForm(false, "Cliente Arganzuela", "Paseo de las Acacias 45, Madrid", "dock:pin-8", true);
    // This plate is already registered at Parking Ventas, so the save below does not add a trailer
    // but brings back the position that the notice shows.
    dockForm->plateInput()->setText(QStringLiteral("R-4203-VTS"));
    dockForm->titleField()->setText(QStringLiteral("Lona"));
    // The place is a dock, and without a dock number the form would stop with an error before it
    // asked the service.
    dockForm->dockField()->setText(QStringLiteral("4"));
    dockForm->resize(520, 1000);
    dockForm->move(20, 20);
    dockForm->show();
    launch(dockForm->save());
    spinUntil([&] { return dockForm->stockPosition().has_value() && !dockForm->saving(); });
    EXPECT_TRUE(dockForm->dockField()->isVisible());
    EXPECT_TRUE(dockForm->stockNotice()->isVisible());
    screens.shoot(dockForm, kShots[15]);
    screens.navigator.pop();
    drainEvents();

    // The coupled-trailer question of a loaded save.
    EmptyTrailerForm* coupled = openForm(true, "Parking Legazpi", "Paseo de la Chopera 2, Madrid", "pin-7", false);
    coupled->plateInput()->setText(QStringLiteral("R-1001-BBC"));
    coupled->titleField()->setText(QStringLiteral("Lona"));
    coupled->businessField(Side::Loading)->setText(QStringLiteral("Harinas del Ebro"));
    coupled->addressField(Side::Loading)->setText(QStringLiteral("Zaragoza"));
    coupled->businessField(Side::Unloading)->setText(QStringLiteral("Conservas Segura"));
    coupled->addressField(Side::Unloading)->setText(QStringLiteral("Murcia"));
    coupled->resize(520, 900);
    coupled->move(20, 20);
    coupled->show();
    // save() is launched because it waits for the answer to the question about the coupled
    // trailer, which is photographed and turned down next.
    launch(coupled->save());
    screens.shootDialog(coupled, shownDialog(QStringLiteral("inventory-coupled-confirmation")), kShots[16]);
    if (QDialog* question = shownDialog(QStringLiteral("inventory-coupled-confirmation"))) question->reject();
    drainEvents();
    screens.navigator.pop();
    drainEvents();
}
