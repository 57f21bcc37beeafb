// The inventory trailer form against the fake service over HTTPS: opened
// from the depots page, the bodies it saves, the service's refusals with
// their confirmations and resends, the stock position notice with the move
// it offers, and the edits of an empty and a loaded trailer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>

#include "application/app/depots/deposits_page.h"
#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_deposit_members.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

using Side = EmptyTrailerForm::Side;

// gtest builds a fresh fixture for every test, and the tests rely on it: they check exact request
// counts and move or replace trailers of the demo inventory. The pages get references and pointers
// to the members here, so TearDown has to clear the pages away first.
class InventoryForm : public ::testing::Test, public ServiceFixture {
protected:
    // Signs the dispatcher in without a login page: tokens issued by the service are put into a
    // memory store, and restore() picks them up from there. The tokens must be written before
    // restore() runs, and the depot members are added before any page can load the inventory.
    void SetUp() override {
        addDepotMembers(service);
        auto device = std::make_shared<MemorySecureStorage>();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
        runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
        api = std::make_shared<KorvelanApi>(device);
        runTask(api->restore());
    }
    // Dialogs go first, since a test that stopped at a failed ASSERT may leave one open over its
    // page. The pages follow, one pop at a time, until the navigator is empty.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        // Runs the deferred deletions now, while api, lifecycle and clock still exist. api is the
        // last member and so the first to be destroyed, and the pages hold a reference to it.
        drainEvents();
    }

    // Opens one place by its key, either a parking such as "pin-7" or a dock such as "dock:pin-8",
    // and returns the page once its rows are loaded. The title may be left out, as the dock test
    // does.
    DepositsPage* parking(const QString& key, std::optional<QString> title = std::nullopt) {
        DepositsPageOptions options;
        options.parkingKey = key;
        options.title = std::move(title);
        auto* page = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->firstLoad() && !page->busy(); }));
        return page;
    }

    // Waits first for the form that a launched action pushes, then for the end of its loading,
    // because fields filled earlier could be overwritten. It may return null, so each caller
    // asserts the pointer before using it.
    EmptyTrailerForm* form() {
        auto* shown = topOf<EmptyTrailerForm>(navigator);
        EXPECT_NE(shown, nullptr);
        if (shown) {
            EXPECT_TRUE(spinUntil([&] { return !shown->loading(); }));
        }
        return shown;
    }

    static void fill(EmptyTrailerForm* f, const char* plate, const char* title) {
        f->plateInput()->setText(QString::fromUtf8(plate));
        f->titleField()->setText(QString::fromUtf8(title));
    }

    static void fillCompanies(EmptyTrailerForm* f) {
        f->businessField(Side::Loading)->setText(QStringLiteral("Harinas del Ebro"));
        f->addressField(Side::Loading)->setText(QStringLiteral("Zaragoza"));
        f->businessField(Side::Unloading)->setText(QStringLiteral("Conservas Segura"));
        f->addressField(Side::Unloading)->setText(QStringLiteral("Murcia"));
    }

    // Answers the dialog `name` with its yes or no button.
    static void answer(const char* name, bool yes) {
        QDialog* dialog = shownDialog(QString::fromLatin1(name));
        ASSERT_NE(dialog, nullptr) << name;
        dialog->findChild<QPushButton*>(yes ? QStringLiteral("dialog-yes") : QStringLiteral("dialog-no"))->click();
    }

    int count(const char* method, const char* path) { return service.requestCount(method, QString::fromUtf8(path)); }
    // Reads the body without checking that there is one, so it may be called only after such a
    // request has certainly been sent, for example once the saved form has closed.
    Json last(const char* method, const char* path) {
        return *service.lastRequest(method, QString::fromUtf8(path))->json;
    }
    // The QPointer turns null when the form is destroyed, so this is true only once it is really
    // deleted, not merely hidden or covered. After a true result the caller's own pointer is
    // dangling and must not be used.
    bool gone(EmptyTrailerForm* f) {
        const QPointer<EmptyTrailerForm> watched(f);
        return spinUntil([&] { return !watched; });
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    std::shared_ptr<KorvelanApi> api;
};

}  // namespace

TEST_F(InventoryForm, AddsAnEmptyTrailerToTheParkingShown) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    // The argument says whether the new trailer is loaded. The call is launched because the test
    // itself has to fill in and save the form that it opens.
    launch(legazpi->addTrailer(false));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->parkingNameField()->text(), QStringLiteral("Parking Legazpi"));
    EXPECT_EQ(f->choiceId(), QStringLiteral("parking:pin-7"));
    // isVisibleTo(f) asks whether the field would be seen if the form were, so the answer depends
    // on the form's own rules and not on a window being on the screen.
    EXPECT_FALSE(f->dockField()->isVisibleTo(f));
    EXPECT_FALSE(f->businessField(Side::Loading)->isVisibleTo(f));

    // The spaces are there on purpose: the body below must hold "R-4801-NEW" and "Lona 13,6"
    // without them.
    fill(f, " R-4801-NEW ", " Lona 13,6 ");
    f->descriptionField()->setPlainText(QStringLiteral("Puerta revisada"));
    launch(f->save());
    ASSERT_TRUE(gone(f));
    // Whole dumps are compared, so a key too many fails as surely as a wrong value; a parking, for
    // instance, must send no "dock". The one description typed goes out twice, as "description"
    // and as "notes".
    EXPECT_EQ(last("POST", "/empty-trailers").dump(), (Json{{"title", "Lona 13,6"},
                                                            {"description", "Puerta revisada"},
                                                            {"trailer_plate", "R-4801-NEW"},
                                                            {"parking_name", "Parking Legazpi"},
                                                            {"parking_address", "Paseo de la Chopera 2, Madrid"},
                                                            {"parking_pin_id", "pin-7"},
                                                            {"notes", "Puerta revisada"},
                                                            {"empty_confirmed", true}})
                                                          .dump());
    // The page shows the available trailers, the new one among them.
    ASSERT_TRUE(spinUntil([&] { return !legazpi->busy() && legazpi->section() == DepositSection::Available; }));
    // Waits separately for the row, since the section can already have changed while the list does
    // not yet hold the new trailer.
    EXPECT_TRUE(spinUntil([&] {
        for (const Json& r : legazpi->rows())
            if (r.value("trailer_plate", "") == "R-4801-NEW") return true;
        return false;
    }));
}

TEST_F(InventoryForm, AddsALoadedTrailerAtACustomersDock) {
    DepositsPage* dock = parking(QStringLiteral("dock:pin-8"));
    launch(dock->addTrailer(true));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    // The opener's "dock:" goes; the place wants a dock.
    EXPECT_EQ(f->placeId(), QStringLiteral("pin-8"));
    // The form keeps the bare id "pin-8" for the service and builds the choice id from the kind of
    // place and that id, here "dock:pin-8".
    EXPECT_EQ(f->choiceId(), QStringLiteral("dock:pin-8"));
    EXPECT_TRUE(f->dockField()->isVisibleTo(f));
    fill(f, "R-4802-NEW", "Frigorífico");
    fillCompanies(f);
    launch(f->save());
    // Checked right after the launch, with no wait: the missing dock is found before anything is
    // sent, which the count of 0 confirms.
    EXPECT_EQ(f->error(), QStringLiteral("Indica el muelle para dejar el remolque en esta empresa."));
    EXPECT_EQ(count("POST", "/loaded-trailers"), 0);

    // A chosen business keeps its id through its own fill; typing in the
    // other side's address forgets that side's.
    f->businessField(Side::Loading)->select(Json{{"id", 31}, {"name", "Aceites Sur"}, {"address", "Getafe"}});
    f->businessField(Side::Unloading)
        ->select(Json{{"id", "b-2"}, {"name", "Conservas Segura"}, {"address", "Murcia"}, {"tax_id", "B30111222"}});
    f->addressField(Side::Unloading)->setText(QStringLiteral("Murcia, nave 2"));
    // setText() does not emit textEdited, which Qt sends only for a user's typing. The signal is
    // therefore emitted by hand, and it is what makes the form forget the chosen id.
    emit f->addressField(Side::Unloading)->textEdited(QStringLiteral("Murcia, nave 2"));
    // The times are local, and the UTC times expected below hold only where the system zone
    // follows Spanish time. The clocks go forward between the two: 22:15 on the 29th is UTC+1 and
    // becomes 21:15, while 04:00 on the 30th is UTC+2 and becomes 02:00. The 5 h 45 min on the
    // wall clock are really 4 h 45 min.
    f->setAppointment(Side::Loading, QDateTime(QDate(2025, 3, 29), QTime(22, 15), QTimeZone::systemTimeZone()));
    f->setAppointment(Side::Unloading, QDateTime(QDate(2025, 3, 30), QTime(4, 0), QTimeZone::systemTimeZone()));
    f->dockField()->setText(QStringLiteral(" 6 "));
    launch(f->save());
    ASSERT_TRUE(gone(f));
    // The body shows how each value is put in shape. The numeric id 31 goes out as the text "31",
    // and the tax id the first business lacks as "". The edited address turns the unloading id
    // into null but leaves its tax id in place, and the dock " 6 " is trimmed to "6".
    EXPECT_EQ(
        last("POST", "/loaded-trailers").dump(),
        (Json{
             {"title", "Frigorífico"},
             {"description", ""},
             {"trailer_plate", "R-4802-NEW"},
             {"parking_name", "Cliente Arganzuela"},
             {"parking_address", "Paseo de las Acacias 45, Madrid"},
             {"parking_pin_id", "pin-8"},
             {"dock", "6"},
             {"notes", ""},
             {"loading_at", "2025-03-29T21:15:00.000Z"},
             {"unloading_at", "2025-03-30T02:00:00.000Z"},
             {"loading_company", {{"id", "31"}, {"name", "Aceites Sur"}, {"address", "Getafe"}, {"tax_id", ""}}},
             {"unloading_company",
              {{"id", nullptr}, {"name", "Conservas Segura"}, {"address", "Murcia, nave 2"}, {"tax_id", "B30111222"}}}})
            .dump());
    ASSERT_TRUE(spinUntil([&] { return !dock->busy() && dock->section() == DepositSection::Loaded; }));
}

TEST_F(InventoryForm, ParkingChoiceAndDockRule) {
    // From the directory: no parking at all.
    DepositsPageOptions options;
    // With no parking key in the options the page opens as the directory, so the form gets no
    // place to start from.
    auto* directory = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(directory);
    ASSERT_TRUE(spinUntil([&] { return !directory->firstLoad(); }));
    launch(directory->addTrailer(false));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->choiceId());
    EXPECT_TRUE(f->parkingNameField()->text().isEmpty());
    // The number is that of the destinations in the fake service's inventory; a place added there
    // has to be counted here too.
    EXPECT_EQ(f->destinations().size(), 7u);

    // Finds a destination by its choice id, and gives a null Json when the list has none.
    const auto choice = [&](const char* id) {
        for (const Json& c : f->destinations())
            if (c["choice_id"] == id) return c;
        return Json();
    };
    // A dock is typed before any place is chosen, so that the check after the choice can tell an
    // emptied field from one that was never filled.
    f->dockField()->setText(QStringLiteral("4"));
    f->chooseLocation(choice("dock:pin-14"));
    EXPECT_TRUE(f->dockField()->isVisibleTo(f));
    EXPECT_TRUE(f->dockField()->text().isEmpty());  // a new choice empties the dock
    EXPECT_EQ(f->parkingAddressField()->text(), QStringLiteral("Calle de San Cipriano 33, Madrid"));
    // The dock is filled once more before changing to a parking. The field is then hidden, and the
    // check at the end of the test makes sure that this "4" does not reach the body.
    f->dockField()->setText(QStringLiteral("4"));
    f->chooseLocation(choice("parking:pin-16"));
    EXPECT_FALSE(f->dockField()->isVisibleTo(f));
    EXPECT_EQ(f->choiceId(), QStringLiteral("parking:pin-16"));

    // A hand edit of the place's name forgets the choice.
    f->parkingNameField()->setText(QStringLiteral("Parking Ventas norte"));
    // Setting the text alone would keep the choice, because the form reacts to textEdited;
    // emitting it stands for the typing.
    emit f->parkingNameField()->textEdited(QStringLiteral("Parking Ventas norte"));
    EXPECT_FALSE(f->choiceId());
    fill(f, "R-4803-NEW", "Lona");
    launch(f->save());
    ASSERT_TRUE(gone(f));
    const Json sent = last("POST", "/empty-trailers");
    // A place typed by hand still sends the pin key, with null as its value, whereas the dock key
    // is left out entirely.
    EXPECT_EQ(sent["parking_pin_id"], nullptr);
    EXPECT_FALSE(sent.contains("dock"));
}

TEST_F(InventoryForm, ALoadedSaveOfAnEmptyTrailerAsksThenReplacesIt) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    // The row is kept before the form is used. Once the trailer is replaced, the same plate finds
    // the loaded entry, and the id of the empty one could no longer be read from the page.
    const Json registeredEmpty = rowOf(legazpi, "R-4112-VAC");
    launch(legazpi->addTrailer(true));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    fill(f, "R-4112-VAC", "Lona");
    fillCompanies(f);

    // "Cancelar": nothing more is sent, no error.
    launch(f->save());
    QDialog* question = shownDialog(QStringLiteral("inventory-empty-confirmation"));
    ASSERT_NE(question, nullptr);
    QStringList texts;
    for (QLabel* label : question->findChildren<QLabel*>()) texts << label->text();
    // mid(1) drops the first label found in the dialog, so only the lines after it are compared,
    // in their order.
    EXPECT_EQ(texts.mid(1),
              (QStringList{QStringLiteral("El remolque R-4112-VAC ya está registrado en Parking Legazpi."),
                           QStringLiteral("Este remolque figura vacío. ¿Quieres retirarlo de disponibles y registrarlo "
                                          "cargado en Parking Legazpi?")}));
    answer("inventory-empty-confirmation", false);
    // Turning the question down also ends the save; waiting for that makes sure the checks below
    // see the final state and not one in passing.
    ASSERT_TRUE(spinUntil([&] { return !f->saving(); }));
    EXPECT_FALSE(f->error());
    EXPECT_EQ(count("POST", "/loaded-trailers"), 1);
    const Json first = last("POST", "/loaded-trailers");

    launch(f->save());
    answer("inventory-empty-confirmation", true);
    ASSERT_TRUE(gone(f));
    // The three requests are the save that was cancelled, the second save that was refused in the
    // same way, and the resend after the yes.
    EXPECT_EQ(count("POST", "/loaded-trailers"), 3);
    Json resent = last("POST", "/loaded-trailers");
    EXPECT_EQ(resent["replace_empty_id"], registeredEmpty["id"]);
    resent.erase("replace_empty_id");
    EXPECT_EQ(resent, first);  // the same body, only the replaced id added
    ASSERT_TRUE(spinUntil([&] { return !legazpi->busy() && legazpi->section() == DepositSection::Loaded; }));
    // The plate is still in the list but now as loaded, so the resend took the place of the empty
    // entry.
    EXPECT_EQ(rowOf(legazpi, "R-4112-VAC")["load_state"], "loaded");
}

TEST_F(InventoryForm, ACoupledTrailerOffersAMoveWhenEmptyAndIsConfirmedWhenLoaded) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    // Empty: the refusal's text and "Mover remolque", which opens the stock move.
    launch(legazpi->addTrailer(false));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    fill(f, "R-1001-BBC", "Lona");
    launch(f->save());
    ASSERT_TRUE(spinUntil([&] { return !f->saving(); }));
    // For an empty trailer the refusal is shown as the form's error together with the offer to
    // move, whereas the loaded save further down asks in a dialog.
    EXPECT_EQ(f->error(), QStringLiteral("El remolque está enganchado a un conductor."));
    EXPECT_TRUE(f->moveOffered());
    auto* offer = f->findChild<QPushButton*>(QStringLiteral("inventory-move-offer"));
    ASSERT_TRUE(offer && offer->isVisibleTo(f));
    // shownDialog gives up only when its wait is over, so this check spends the whole wait to show
    // that no dialog came.
    EXPECT_EQ(shownDialog(QStringLiteral("inventory-coupled-confirmation")), nullptr);
    offer->click();
    auto* move = topOf<MoveStockTrailerPage>(navigator);
    ASSERT_NE(move, nullptr);
    // The plate is handed over when the page is opened and can be read at once. The destination is
    // checked only after loading, when the form's place has become "pin-7".
    EXPECT_EQ(move->previewBody()["trailer_plate"], "R-1001-BBC");
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    EXPECT_EQ(move->previewBody()["destination_pin_id"], "pin-7");
    navigator.pop();  // back without a move: the form stays as it was
    // Waits until the form is on top again and its save has ended, because the offer's action goes
    // on for a moment after the move page is popped.
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) == f && !f->saving(); }));
    EXPECT_TRUE(f->error());
    // Leaves the form unsaved, so the same parking page can open a new one for the loaded case
    // with the trailer still coupled.
    navigator.pop();
    drainEvents();

    // Loaded: the dialog; "Cancelar" leaves no error, yes sends again.
    launch(legazpi->addTrailer(true));
    f = form();
    ASSERT_NE(f, nullptr);
    fill(f, "R-1001-BBC", "Lona");
    fillCompanies(f);
    launch(f->save());
    QDialog* question = shownDialog(QStringLiteral("inventory-coupled-confirmation"));
    ASSERT_NE(question, nullptr);
    QStringList texts;
    for (QLabel* label : question->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts.mid(1), (QStringList{QStringLiteral("El remolque R-1001-BBC está asignado a Andrés Molina Ruiz."),
                                         QStringLiteral("Viaje · PED-1001"),
                                         QStringLiteral("¿Confirmas que el remolque está cargado y desenganchado en "
                                                        "Parking Legazpi? Se conservará el viaje y no se marcará la "
                                                        "descarga como realizada.")}));
    answer("inventory-coupled-confirmation", false);
    ASSERT_TRUE(spinUntil([&] { return !f->saving(); }));
    EXPECT_FALSE(f->error());
    // The same refusal must leave no trace in the loaded case: neither an error nor the offer to
    // move from the empty case.
    EXPECT_FALSE(f->moveOffered());

    launch(f->save());
    answer("inventory-coupled-confirmation", true);
    ASSERT_TRUE(gone(f));
    Json resent = last("POST", "/loaded-trailers");
    // The resend carries the confirmation and also the coupling, member and trip that it applies
    // to, so the service can tell which coupling the user agreed to.
    EXPECT_EQ(resent["confirm_coupled_parking"], true);
    EXPECT_EQ(resent["expected_coupling_id"], "cpl-1001");
    EXPECT_EQ(resent["expected_member_id"], "m-drv1");
    EXPECT_EQ(resent["expected_trip_id"], "t-101");
    for (const char* key :
         {"confirm_coupled_parking", "expected_coupling_id", "expected_member_id", "expected_trip_id"})
        resent.erase(key);
    EXPECT_EQ(resent["trailer_plate"], "R-1001-BBC");
    // The two confirmations stay apart: one for a coupled trailer must not also claim to replace
    // an empty entry.
    EXPECT_FALSE(resent.contains("replace_empty_id"));
}

TEST_F(InventoryForm, ATrailerRegisteredElsewhereShowsWhereAndMovesHere) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    launch(legazpi->addTrailer(false));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    fill(f, "R-4203-VTS", "Lona");
    launch(f->save());
    // The position arrives with the answer to the save, so the test waits for it and for the save
    // to end before it reads the notice.
    ASSERT_TRUE(spinUntil([&] { return f->stockPosition().has_value() && !f->saving(); }));
    // A trailer registered at another place is reported in the notice and not as an error, so the
    // error must stay empty.
    EXPECT_FALSE(f->error());
    QStringList lines;
    for (QLabel* label : f->stockNotice()->findChildren<QLabel*>(QStringLiteral("inventory-stock-line")))
        lines << label->text();
    // The lines come in a fixed order: where the trailer is, its load, its state, and last that
    // nothing has been changed.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("El remolque R-4203-VTS ya está registrado en Parking Ventas."),
                                  QStringLiteral("Cargado"), QStringLiteral("En traslado"),
                                  QStringLiteral("No se ha cambiado la ubicación del remolque.")}));
    auto* moveHere = f->findChild<QPushButton*>(QStringLiteral("inventory-move-here"));
    ASSERT_TRUE(moveHere && moveHere->isVisibleTo(f));

    // Moved here through the stock move: both pages go and the depots page reloads.
    moveHere->click();
    auto* move = topOf<MoveStockTrailerPage>(navigator);
    ASSERT_NE(move, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    move->reasonField()->setPlainText(QStringLiteral("Está en Legazpi"));
    move->unhitchedBox()->setChecked(true);
    launch(move->save());
    answer("move-stock-confirmation", true);
    // The form closes although its own save never went through, because the finished move has
    // already brought the trailer to this place.
    ASSERT_TRUE(gone(f));
    EXPECT_EQ(last("POST", "/trailer-stock-moves/confirm")["destination_pin_id"], "pin-7");
    // The one request is the first save, which was refused; after the move the form must not send
    // the trailer again.
    EXPECT_EQ(count("POST", "/empty-trailers"), 1);
    // All three conditions are tested in one wait, since the pages close and the list reloads in
    // steps. The row must also name Parking Legazpi, so finding the plate alone is not enough.
    ASSERT_TRUE(spinUntil([&] {
        bool here = false;
        for (const Json& r : legazpi->rows())
            here = here || (r.value("trailer_plate", "") == "R-4203-VTS" && r["parking_name"] == "Parking Legazpi");
        return navigator.widgetOf(navigator.top()) == legazpi && !legazpi->busy() && here;
    }));
}

TEST_F(InventoryForm, EditsAnEmptyTrailerAsLoadedOrEmpty) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    const Json loose = rowOf(legazpi, "R-4111-VAC");
    const QString id = QString::fromStdString(loose["id"].get<std::string>());

    // "Cargado" and back to "Vacío": the empty trailer's own PATCH.
    launch(legazpi->editInventory(loose));
    EmptyTrailerForm* f = form();
    ASSERT_NE(f, nullptr);
    // An edit cannot change the place: the name is read-only and the picker is hidden, so moving a
    // trailer stays a matter for the stock move.
    EXPECT_TRUE(f->parkingNameField()->isReadOnly());
    EXPECT_FALSE(f->findChild<QWidget*>(QStringLiteral("inventory-picker"))->isVisibleTo(f));
    EXPECT_EQ(f->titleField()->text(), QStringLiteral("R-4111-VAC"));  // no title: the plate
    f->setLoaded(true);
    EXPECT_TRUE(f->businessField(Side::Loading)->isVisibleTo(f));
    fillCompanies(f);
    // Back to empty after the companies were filled in: what was typed is now hidden, and the body
    // must not contain it.
    f->setLoaded(false);
    launch(f->save());
    ASSERT_TRUE(gone(f));
    // The temporary strings behind constData() live until the end of this whole statement, so the
    // pointer is valid while last() uses it.
    const Json patched = last("PATCH", ("/empty-trailers/" + id).toUtf8().constData());
    EXPECT_EQ(patched["empty_confirmed"], true);
    EXPECT_FALSE(patched.contains("loading_company"));
    ASSERT_TRUE(spinUntil([&] { return !legazpi->busy() && legazpi->section() == DepositSection::Available; }));

    // "Cargado": a loaded trailer replacing the empty entry.
    launch(legazpi->editInventory(rowOf(legazpi, "R-4111-VAC")));
    f = form();
    ASSERT_NE(f, nullptr);
    f->setLoaded(true);
    fillCompanies(f);
    launch(f->save());
    ASSERT_TRUE(gone(f));
    // Turning an empty trailer into a loaded one is a new POST that names the entry it replaces,
    // not a PATCH of it. The id equals that of the row read at the start, so the first edit had
    // kept it.
    const Json posted = last("POST", "/loaded-trailers");
    EXPECT_EQ(posted["replace_empty_id"], loose["id"]);
    EXPECT_EQ(posted["trailer_plate"], "R-4111-VAC");
    EXPECT_EQ(posted["loading_company"]["name"], "Harinas del Ebro");
    ASSERT_TRUE(spinUntil([&] { return !legazpi->busy() && legazpi->section() == DepositSection::Loaded; }));
}

TEST_F(InventoryForm, EditsALoadedTrailerAndItsAppointments) {
    DepositsPage* legazpi = parking(QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    const Json stored = rowOf(legazpi, "R-4101-LGZ");
    const QString path = QStringLiteral("/loaded-trailers/") + QString::fromStdString(stored["id"].get<std::string>());
    // The clock is set before the form is built with it, to 15 June 2025, 15:06:40 UTC, so the
    // form does not depend on the day the test runs.
    clock.setWallTime(WallTime(std::chrono::seconds(1'750'000'000)));
    EmptyTrailerForm* f = nullptr;
    {
        // The form is built directly here, with the stored row as its entry, which makes it an
        // edit. The parking page only supplies that row.
        InventoryTrailerArgs args;
        args.entry = stored;
        args.loaded = true;
        args.parkingName = QStringLiteral("Parking Legazpi");
        f = new EmptyTrailerForm(*api, &navigator, std::move(args), {}, clock);
        navigator.push(f);
        ASSERT_TRUE(spinUntil([&] { return !f->loading(); }));
    }
    EXPECT_TRUE(f->plateInput()->isReadOnly());
    // The hidden chip means that a loaded trailer cannot be switched to empty in this form.
    EXPECT_FALSE(f->findChild<QWidget*>(QStringLiteral("inventory-chip-loaded"))->isVisibleTo(f));
    EXPECT_EQ(f->businessField(Side::Loading)->text(), QStringLiteral("Harinas del Ebro"));
    EXPECT_EQ(f->addressField(Side::Unloading)->text(), QStringLiteral("Valencia"));
    // An ASSERT, because clearing the appointment proves something only if there was one to begin
    // with.
    ASSERT_TRUE(f->side(Side::Unloading).appointment);

    // "Borrar" empties the unloading side; its choice starts at the loading appointment.
    auto* clear = f->findChild<QToolButton*>(QStringLiteral("inventory-unloading-clear"));
    ASSERT_TRUE(clear && clear->isVisibleTo(f));
    clear->click();
    EXPECT_FALSE(f->side(Side::Unloading).appointment);
    launch(f->chooseAppointment(Side::Unloading));
    QDialog* picker = shownDialog(QStringLiteral("bounded-date-picker"));
    ASSERT_NE(picker, nullptr);
    auto* calendar = picker->findChild<QCalendarWidget*>();
    // The picker's limits are the first days of 2000 and of 2101, both of which can still be
    // chosen.
    EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2101, 1, 1));
    EXPECT_EQ(calendar->selectedDate(), f->side(Side::Loading).appointment->date());
    // Closing the picker without a choice must leave the appointment empty and not take over the
    // day it happened to start on.
    picker->reject();
    drainEvents();
    EXPECT_FALSE(f->side(Side::Unloading).appointment);

    f->titleField()->setText(QStringLiteral("Harina en sacos"));
    launch(f->save());
    // Waits for the request itself, so that its body surely exists when it is read in the next
    // line.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("PATCH", path) == 1; }));
    const Json sent = *service.lastRequest("PATCH", path)->json;
    EXPECT_EQ(sent["title"], "Harina en sacos");
    EXPECT_EQ(sent["trailer_plate"], "R-4101-LGZ");
    EXPECT_TRUE(sent.contains("loading_at"));
    // A cleared appointment is left out of the body and not sent as null, while the untouched
    // loading time is still sent.
    EXPECT_FALSE(sent.contains("unloading_at"));
    EXPECT_EQ(sent["loading_company"]["address"], "Zaragoza");
    EXPECT_FALSE(sent.contains("replace_empty_id"));
}
