// A trip's driver change, trailer change, cargo cancellation and delivery
// refusal against the fake service over HTTPS: what each write sends, the
// service's refusals shown where the user acts, and one request however
// often the user presses.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "application/api/korvelan_api.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/delivery_refusal.h"
#include "application/app/trips/changes/trip_driver_button.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/trip_changes/change_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Runs the trip change controls against the fake service from ChangeService and checks both ends:
// what the user sees and what the service recorded. A test builds a control from a trip read
// through the API, presses it, finds the dialog by its object name and answers it. A saved change
// calls the reload callback, which stores the new trip and raises `changes`, so most waits hang on
// that count. A refusal leaves the count alone and is looked for in the dialog or the snack
// instead. The trip a control was built with stays as it was read, so editing the service's copy
// afterwards plays another user's change.
class TripChanges : public ::testing::Test, public ChangeService {
protected:
    // The caller's reload: reads the trip again, as the detail page does.
    std::function<QCoro::Task<>()> reloadInto(KorvelanApi& api, const QString& id) {
        // `api` is captured by reference, so the client must outlive the control that holds this
        // callback. The id is copied into the closure, and the closure itself must stay alive
        // until the coroutine ends, because a lambda coroutine reads its captures from there and
        // not from its own frame.
        return [this, &api, id]() -> QCoro::Task<> {
            QCoro::Task<Json> reading = api.get(QStringLiteral("/trips/") + id);
            reloaded = co_await std::move(reading);
            // Raised after the answer is stored, so a test that has seen `changes == 1` can read
            // `reloaded` at once. A read that throws doesn't get here and isn't counted.
            ++changes;
        };
    }

    // A missing button is recorded as a failure under its name, but null is still returned,
    // because EXPECT does not leave the function. Callers press the result directly, so `root`
    // must be a dialog already checked for null and the name one it really has.
    static QPushButton* button(QWidget* root, const QString& name) {
        auto* found = root->findChild<QPushButton*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Replaces the whole text instead of inserting at the cursor, so a second call in the same
    // dialog leaves nothing of the first. No key events are sent; the test that depends on focus
    // and Enter uses QTest::keyClicks instead.
    static void type(QPlainTextEdit* field, const QString& text) { field->setPlainText(text); }

    // The trailer dialog's input.
    static QLineEdit* plateInput(QDialog* dialog) {
        return dialog->findChild<QLineEdit*>(QStringLiteral("trailer-change-plate"));
    }

    // t-102's driver button, as traffic sees it.
    TripDriverButton* driverButtonOfT102(KorvelanApi& traffic) {
        // The trip is read here, once, and handed to the button. What a test later writes into the
        // service's t-102 is therefore a change this button hasn't seen until its reload.
        const Json t102 = runTask(traffic.get(QStringLiteral("/trips/t-102")));
        return place(new TripDriverButton(traffic, t102, reloadInto(traffic, QStringLiteral("t-102"))));
    }

    // Traffic changes t-102's trailer to `plate` and saves: the trailer
    // button, the change dialog and the confirmation the service asks for
    // (null when a dialog did not open).
    struct AskedTransfer {
        // Kept in the result because the reload callback refers to this client. The caller must
        // hold the struct for as long as it uses the button or the dialogs.
        std::shared_ptr<KorvelanApi> traffic;
        Json trip;  // t-102 as traffic read it
        TripTrailerButton* trailerButton = nullptr;
        QDialog* dialog = nullptr;
        QDialog* confirm = nullptr;
    };
    AskedTransfer askTransfer(const QString& plate) {
        AskedTransfer asked;
        asked.traffic = clientOf(QStringLiteral("m-disp"));
        asked.trip = runTask(asked.traffic->get(QStringLiteral("/trips/t-102")));
        asked.trailerButton = place(new TripTrailerButton(*asked.traffic, asked.trip, true,
                                                          reloadInto(*asked.traffic, QStringLiteral("t-102"))));
        asked.trailerButton->click();
        asked.dialog = dialog(QStringLiteral("trailer-change-dialog"));
        // Leaves before the plate input is looked up in a null dialog. The button and the trip are
        // already filled in, `confirm` stays null, and the caller's ASSERT on it reports the
        // failure.
        if (!asked.dialog) return asked;
        plateInput(asked.dialog)->setText(plate);
        button(asked.dialog, QStringLiteral("trailer-change-save"))->click();
        asked.confirm = dialog(QStringLiteral("trailer-assignment-confirm"));
        return asked;
    }

    // The trip as the last reload read it. It holds no trip until `changes` has grown, so wait for
    // the count before reading fields from it.
    Json reloaded;
    // Completed reloads, not requests sent: a refused or cancelled change leaves it as it is.
    // GoogleTest builds a new fixture for each test, so it starts at 0.
    int changes = 0;
};

}  // namespace

// One dialog stays open through four attempts: nothing chosen, a driver the service refuses, a
// trip changed meanwhile, and at last a save that succeeds. Their order matters, because each
// attempt starts from the selection and the service state the previous one left.
TEST_F(TripChanges, DriverChangeSendsTheDriverTheUserSaw) {
    // A driver who refuses new trips is not offered; a contractor without
    // approved documents is, and the service refuses him (below).
    service.member(QStringLiteral("m-ctr"))["documents_approved"] = false;
    service.addMember(Json{{"id", "m-drv3"},
                           {"role", "driver"},
                           {"state", "active"},
                           {"full_name", "Bruno Sanz"},
                           {"assignments_allowed", false}},
                      QStringLiteral("conductor3"), QStringLiteral("x"));
    auto traffic = clientOf(QStringLiteral("m-disp"));
    auto* driverButton = driverButtonOfT102(*traffic);
    driverButton->click();
    QDialog* dialog = this->dialog(QStringLiteral("driver-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The opener is disabled while its dialog is open, so a second press can't open another. Its
    // becoming enabled again is used below as the sign that the change has run to its end.
    EXPECT_FALSE(driverButton->isEnabled());
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("driver-change-choice"));
    // The drivers arrive after the dialog has opened, so the items can be read only once the
    // choice is shown. isVisibleTo asks about the choice relative to the dialog, whatever the
    // state of the window itself.
    ASSERT_TRUE(spinUntil([&] { return choice->isVisibleTo(dialog); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("driver-change-trip")), QStringLiteral("Viaje PED-1002"));
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i) offered << choice->itemText(i);
    // Neither the driver added above nor m-drv1, who already has the trip, is in the list. The
    // selections below rely on this order: index 0 is m-drv2 and index 1 is the contractor m-ctr.
    EXPECT_EQ(offered,
              (QStringList{"Irina Popescu · 5678 BCD", "Marc Vidal Soler · 9012 FGH", "Nuria Vega Campos · 3456 JKL"}));

    // Nothing chosen: nothing sent.
    button(dialog, QStringLiteral("driver-change-save"))->click();
    // Read straight after the click, with no wait, so the check has to answer within the press
    // itself and not after a reply.
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("driver-change-error")), QStringLiteral("Selecciona un conductor."));

    // The contractor without documents: the service's refusal, in the dialog.
    choice->setCurrentIndex(1);
    button(dialog, QStringLiteral("driver-change-save"))->click();
    // Waits for the exact text, because the label still holds the message of the empty choice. A
    // wait for any text at all would end before the service had answered.
    ASSERT_TRUE(spinUntil([&] {
        return shownLabel(dialog, QStringLiteral("driver-change-error")) == QStringLiteral("Conductor no disponible");
    }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(changes, 0);

    // Someone else changed the driver meanwhile: the service refuses.
    trip(QStringLiteral("t-102"))["assigned_member_id"] = "m-ctr";
    choice->setCurrentIndex(0);
    button(dialog, QStringLiteral("driver-change-save"))->click();
    ASSERT_TRUE(
        spinUntil([&] { return !shownLabel(dialog, QStringLiteral("driver-change-error")).contains("Selecciona"); }));
    ASSERT_TRUE(spinUntil([&] { return !shownLabel(dialog, QStringLiteral("driver-change-error")).isEmpty(); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("driver-change-error")),
              QStringLiteral("El conductor del viaje ha cambiado. Vuelve a abrir el viaje."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(changes, 0);

    // With the trip as the user saw it, a double press sends one change.
    trip(QStringLiteral("t-102"))["assigned_member_id"] = "m-drv1";
    // Set after the button read the trip, so the message about the issued document, checked at the
    // end, can't come from the copy the button was built with.
    trip(QStringLiteral("t-102"))["deca_issued"] = true;
    // The two refused attempts posted to the same path. Without this the count below would be 3
    // instead of 1.
    service.clearRequests();
    // Both presses happen before the test waits for anything, so the second one meets a change
    // still under way and must be dropped.
    button(dialog, QStringLiteral("driver-change-save"))->click();
    button(dialog, QStringLiteral("driver-change-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1 && driverButton->isEnabled(); }));
    const auto posts = service.requestsTo("POST", QStringLiteral("/trips/t-102/reassign-driver"));
    ASSERT_EQ(posts.size(), 1u);
    // Index 0 is still selected from the refused attempt, so m-drv2 goes out without being chosen
    // again. The expected driver is still m-drv1, from the trip the button was given.
    EXPECT_EQ(posts[0].json, (Json{{"member_id", "m-drv2"}, {"expected_member_id", "m-drv1"}}));
    EXPECT_EQ(reloaded.value("assigned_member_id", ""), "m-drv2");
    EXPECT_EQ(snack(), QStringLiteral("Carta de porte emitida: revisión documental requerida"));
}

// An id can be unusable in three ways, and each added driver has one of them: the field missing,
// null or empty. Such a member must drop out of the list without making the rest of it fail to
// load.
TEST_F(TripChanges, MembersWithoutAnIdAreLeftOutOfTheDriverList) {
    for (const char* id : {"m-drv3", "m-drv4", "m-drv5"}) {
        service.addMember(Json{{"id", id}, {"role", "driver"}, {"state", "active"}, {"full_name", "Sin id"}},
                          QString::fromLatin1(id), QStringLiteral("x"));
    }
    // The drivers are added with proper ids first because service.member finds them by id; the ids
    // are spoiled afterwards.
    service.member(QStringLiteral("m-drv3")).erase("id");
    service.member(QStringLiteral("m-drv4"))["id"] = nullptr;
    service.member(QStringLiteral("m-drv5"))["id"] = "";
    auto traffic = clientOf(QStringLiteral("m-disp"));
    auto* driverButton = driverButtonOfT102(*traffic);
    driverButton->click();
    QDialog* dialog = this->dialog(QStringLiteral("driver-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("driver-change-choice"));
    // Ends on the list or on an error, whichever comes first. If loading fails, the next check
    // then prints the message instead of the test running into a bare timeout.
    ASSERT_TRUE(spinUntil([&] {
        return choice->isVisibleTo(dialog) || !shownLabel(dialog, QStringLiteral("driver-change-error")).isEmpty();
    }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("driver-change-error")), QString());
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i) offered << choice->itemText(i);
    EXPECT_EQ(offered,
              (QStringList{"Irina Popescu · 5678 BCD", "Marc Vidal Soler · 9012 FGH", "Nuria Vega Campos · 3456 JKL"}));

    // Saving the first row checks that the index still leads to the right member. If the rows were
    // skipped in the list but counted when the choice is looked up, another id than m-drv2 could
    // be sent.
    choice->setCurrentIndex(0);
    button(dialog, QStringLiteral("driver-change-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/trips/t-102/reassign-driver"))->json,
              (Json{{"member_id", "m-drv2"}, {"expected_member_id", "m-drv1"}}));
}

TEST_F(TripChanges, ScriptedRefusalOfTheDriverChangeIsShownInTheDialog) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    auto* driverButton = driverButtonOfT102(*traffic);
    // The scripted answer replaces the service's own decision for this path, so m-drv2, whom the
    // service accepts in the tests above, is refused here. The script names only the POST, so the
    // driver list still loads normally.
    service.script("POST", QStringLiteral("/trips/t-102/reassign-driver"),
                   FakeReply::error(422, QStringLiteral("Conductor no disponible")));
    driverButton->click();
    QDialog* dialog = this->dialog(QStringLiteral("driver-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("driver-change-choice"));
    ASSERT_TRUE(spinUntil([&] { return choice->count() > 0; }));
    choice->setCurrentIndex(0);
    button(dialog, QStringLiteral("driver-change-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !shownLabel(dialog, QStringLiteral("driver-change-error")).isEmpty(); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("driver-change-error")), QStringLiteral("Conductor no disponible"));
    // Closing without saving changes nothing.
    button(dialog, QStringLiteral("driver-change-cancel"))->click();
    // The enabled button shows that the whole change has ended. Checking `changes` before that
    // could miss a reload still to come.
    ASSERT_TRUE(spinUntil([&] { return driverButton->isEnabled(); }));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(trip(QStringLiteral("t-102")).value("assigned_member_id", ""), "m-drv1");
}

TEST_F(TripChanges, TrailerChangeChecksThePlateAndSendsTheOneSeen) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    // Cleared before the trip is read, so the button starts without a plate. That is why the input
    // opens empty and the request further down carries an empty `expected_plate` rather than null.
    trip(QStringLiteral("t-102"))["trailer_plate"] = nullptr;
    const Json t102 = runTask(traffic->get(QStringLiteral("/trips/t-102")));
    auto* trailerButton =
        place(new TripTrailerButton(*traffic, t102, true, reloadInto(*traffic, QStringLiteral("t-102"))));
    trailerButton->click();
    QDialog* dialog = this->dialog(QStringLiteral("trailer-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(plateInput(dialog)->text(), QString());
    // The last two samples have a separator other than the hyphen that the accepted plates here
    // use. The message is expected right after the click, and the count below shows that none of
    // the three presses sent a request.
    for (const char* wrong : {"ab", "R_7003", "R.7003"}) {
        plateInput(dialog)->setText(QString::fromUtf8(wrong));
        button(dialog, QStringLiteral("trailer-change-save"))->click();
        EXPECT_EQ(shownLabel(dialog, QStringLiteral("trailer-change-error")),
                  QStringLiteral("Introduce la matrícula real del remolque."))
            << wrong;
    }
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trips/t-102/trailer")), 0);

    // The outer blanks are dropped, the inner one is closed up and the letters are raised, while
    // the hyphen stays: " r-7003 lbr " is sent as "R-7003LBR". The second press must add no
    // request.
    plateInput(dialog)->setText(QStringLiteral(" r-7003 lbr "));
    button(dialog, QStringLiteral("trailer-change-save"))->click();
    button(dialog, QStringLiteral("trailer-change-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1 && trailerButton->isEnabled(); }));
    const auto patches = service.requestsTo("PATCH", QStringLiteral("/trips/t-102/trailer"));
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].json, (Json{{"trailer_plate", "R-7003LBR"}, {"expected_plate", ""}}));
    EXPECT_EQ(reloaded.value("trailer_plate", ""), "R-7003LBR");
    EXPECT_EQ(snack(), QString());  // the service asked for no revision
}

// Covers the longer way of saving a trailer that already belongs to someone: preview, confirmation
// dialog, confirm request, reload. The plate entered is held by another driver, so the save alone
// doesn't complete the change.
TEST_F(TripChanges, TrailerOfAnotherDriverIsTransferredThroughPreviewAndConfirm) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    trip(QStringLiteral("t-102"))["deca_issued"] = true;
    const Json t102 = runTask(traffic->get(QStringLiteral("/trips/t-102")));
    auto* trailerButton =
        place(new TripTrailerButton(*traffic, t102, true, reloadInto(*traffic, QStringLiteral("t-102"))));
    trailerButton->click();
    QDialog* dialog = this->dialog(QStringLiteral("trailer-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(plateInput(dialog)->text(), QStringLiteral("R-1001-BBC"));
    plateInput(dialog)->setText(QStringLiteral("R-3003-FGH"));  // Irina's
    button(dialog, QStringLiteral("trailer-change-save"))->click();

    QDialog* confirm = this->dialog(QStringLiteral("trailer-assignment-confirm"));
    ASSERT_NE(confirm, nullptr);
    QStringList lines;
    for (QLabel* label : confirm->findChildren<QLabel*>(QStringLiteral("trailer-assignment-line")))
        lines << label->text();
    // Compared as a whole list, so an extra, missing or reordered line fails. The replaced
    // trailer, R-1001-BBC, is the one the change dialog opened with.
    EXPECT_EQ(lines, (QStringList{"Asignado actualmente a Irina Popescu.", "Se asignará a Andrés Molina Ruiz.",
                                  "Sustituirá al remolque R-1001-BBC.",
                                  "Se transferirán las descargas pendientes. El historial anterior se conservará."}));
    const auto previews = service.requestsTo("POST", QStringLiteral("/trailer-assignments/preview"));
    ASSERT_EQ(previews.size(), 1u);
    // The preview names the driver who is to receive the trailer, m-drv1 of this trip, and not the
    // one who holds it now.
    EXPECT_EQ(previews[0].json, (Json{{"member_id", "m-drv1"}, {"trailer_plate", "R-3003-FGH"}}));
    button(confirm, QStringLiteral("trailer-assignment-confirm-button"))->click();

    ASSERT_TRUE(spinUntil([&] { return changes == 1 && trailerButton->isEnabled(); }));
    const auto confirms = service.requestsTo("POST", QStringLiteral("/trailer-assignments/confirm"));
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].json->value("confirmed", false), true);
    // The content of the state isn't compared, just that one is sent along with `confirmed`.
    EXPECT_FALSE(confirms[0].json->value("expected_state", "").empty());
    // The trip is reloaded with the trailer, and the message is the service's.
    EXPECT_EQ(reloaded.value("trailer_plate", ""), "R-3003-FGH");
    EXPECT_EQ(snack(), QStringLiteral("Remolque actualizado. Revisa la carta de porte emitida."));
    EXPECT_FALSE(dialogShown(QStringLiteral("trailer-change-dialog")));
}

TEST_F(TripChanges, AConfirmedTransferAsksForTheRevisionWhateverTheConfirmationAnswers) {
    // An empty object has no field that could ask for a revision. The snack must still be the one
    // from the transfer above, so after a confirmed transfer the text can't depend on what the
    // confirmation returns.
    service.script("POST", QStringLiteral("/trailer-assignments/confirm"), FakeReply::json(Json::object()));
    const AskedTransfer asked = askTransfer(QStringLiteral("R-3003-FGH"));  // Irina's
    ASSERT_NE(asked.confirm, nullptr);
    button(asked.confirm, QStringLiteral("trailer-assignment-confirm-button"))->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1 && asked.trailerButton->isEnabled(); }));
    EXPECT_EQ(snack(), QStringLiteral("Remolque actualizado. Revisa la carta de porte emitida."));
}

// Two ways to end with the service's refusal in the change dialog: the user declines the
// confirmation, or the trip has no driver and no confirmation is offered. Neither may send a
// confirm request or reload the trip.
TEST_F(TripChanges, DecliningTheConfirmationKeepsTheServicesRefusal) {
    const AskedTransfer asked = askTransfer(QStringLiteral("R-7002-PRK"));  // parked
    ASSERT_NE(asked.dialog, nullptr);
    QDialog* dialog = asked.dialog;
    QDialog* confirm = asked.confirm;
    // A reference into `asked`, which therefore has to live until the end of the test; the second
    // button further down uses the same client.
    KorvelanApi& traffic = *asked.traffic;
    ASSERT_NE(confirm, nullptr);
    // Just the start of the first line is compared, so what follows the place is left open.
    // first() needs a list that isn't empty, so the dialog must have at least one such line.
    EXPECT_TRUE(confirm->findChildren<QLabel*>(QStringLiteral("trailer-assignment-line"))
                    .first()
                    ->text()
                    .startsWith(QStringLiteral("Posicionado en Parking Norte.")));
    button(confirm, QStringLiteral("trailer-assignment-cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return !shownLabel(dialog, QStringLiteral("trailer-change-error")).isEmpty(); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("trailer-change-error")),
              QStringLiteral("El remolque R-7002-PRK ya está registrado en Parking Norte. · Muelle 4 · Cargado"));
    EXPECT_TRUE(dialog->isVisible());
    // The preview alone writes nothing. This request is the one that would move the trailer, and
    // declining must keep it from being sent.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trailer-assignments/confirm")), 0);
    EXPECT_EQ(changes, 0);

    // A trip without driver never asks: the refusal is the error.
    button(dialog, QStringLiteral("trailer-change-cancel"))->click();
    // The first change has to be over before the next dialog is looked up, because both dialogs
    // have the same object name.
    ASSERT_TRUE(spinUntil([&] { return asked.trailerButton->isEnabled(); }));
    trip(QStringLiteral("t-102"))["assigned_member_id"] = nullptr;
    // `asked.trip` was read before the driver was removed and still names m-drv1. The copy is
    // changed as well, so that the second button and the service agree that nobody drives this
    // trip.
    Json orphan = asked.trip;
    orphan["assigned_member_id"] = nullptr;
    auto* second = place(new TripTrailerButton(traffic, orphan, true, reloadInto(traffic, QStringLiteral("t-102"))));
    second->click();
    dialog = this->dialog(QStringLiteral("trailer-change-dialog"));
    ASSERT_NE(dialog, nullptr);
    plateInput(dialog)->setText(QStringLiteral("R-3003-FGH"));
    button(dialog, QStringLiteral("trailer-change-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !shownLabel(dialog, QStringLiteral("trailer-change-error")).isEmpty(); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("trailer-change-error")),
              QStringLiteral("El remolque está asignado a otro conductor. Confirma el cambio."));
    // Still 1, the preview from the first half of the test: saving for a trip without a driver
    // added none.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trailer-assignments/preview")), 1);
}

// The button can be pressed when its flag for traffic is set and the trip is still open: disabled
// with the flag off, disabled for "closed", enabled for "in_depot". Its accessible name is the
// plate, or "Remolque" when the plate is empty. Only the local copy of the trip is edited, and the
// empty callbacks are enough because nothing is pressed.
TEST_F(TripChanges, TrailerButtonShowsThePlateAndIsOnlyForTraffic) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    Json t = runTask(traffic->get(QStringLiteral("/trips/t-102")));
    auto* driverView = place(new TripTrailerButton(*traffic, t, false, {}));
    EXPECT_FALSE(driverView->isEnabled());
    EXPECT_EQ(driverView->accessibleName(), QStringLiteral("R-1001-BBC"));
    t["status"] = "closed";
    EXPECT_FALSE(place(new TripTrailerButton(*traffic, t, true, {}))->isEnabled());
    t["status"] = "in_depot";
    t["trailer_plate"] = "";
    auto* depot = place(new TripTrailerButton(*traffic, t, true, {}));
    EXPECT_TRUE(depot->isEnabled());
    EXPECT_EQ(depot->accessibleName(), QStringLiteral("Remolque"));
}

TEST_F(TripChanges, ATrailerWithALongPlateBesideTheCancellationKeepsItsRow) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    Json t = runTask(traffic->get(QStringLiteral("/trips/t-102")));
    // No real plate is this long. If the row took its width from the text, it would push the
    // cancel button far beyond the window.
    t["trailer_plate"] = std::string(50'000, 'R');
    auto* row = place(new CargoCancellationButton(*traffic, t, true, true, {}));
    // The width check would mean little if the row had no cancel button beside the trailer, so its
    // presence is required first.
    ASSERT_NE(row->findChild<QPushButton*>(QStringLiteral("cargo-cancel")), nullptr);
    // Lets pending layout work finish; measuring earlier could see sizes from before the row was
    // laid out.
    drainEvents();
    // In the width the test window was given.
    EXPECT_EQ(widthFaults(row->window(), 480), QStringList());
}

// Follows t-102 through scheduled, paused, scheduled, paused and cancelled, with the driver asking
// and traffic deciding. `changes` goes to 1, 2 and 3 with the request, the resumption and the
// confirmation made through the rows.
TEST_F(TripChanges, CargoCancellationRequestPauseResumeAndConfirm) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    auto traffic = clientOf(QStringLiteral("m-disp"));
    // A row shows the trip it was built with, so after every change of status the trip is read
    // again and a new row placed. Pointers to the previous row's buttons are of no use for the new
    // status.
    const auto show = [&](KorvelanApi& api, bool asTraffic) {
        const Json t = runTask(api.get(QStringLiteral("/trips/t-102")));
        return place(new CargoCancellationButton(api, t, asTraffic, false, reloadInto(api, QStringLiteral("t-102"))));
    };
    // Serves dialogs with and without a reason field, filling the field when there is one. ASSERT
    // leaves just this lambda, so a missing dialog shows up in the caller as a wait that doesn't
    // end well.
    const auto answer = [&](const QString& reason, const char* confirmName = "cargo-dialog-confirm") {
        QDialog* dialog = this->dialog(QStringLiteral("cargo-dialog"));
        ASSERT_NE(dialog, nullptr);
        if (auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("cargo-reason"))) type(field, reason);
        button(dialog, QString::fromUtf8(confirmName))->click();
    };
    const QString request = QStringLiteral("/trips/t-102/cancellation/request");

    // A reason of blanks and two letters sends nothing.
    CargoCancellationButton* row = show(*driver, false);
    ASSERT_EQ(row->cancelButton()->text(), QStringLiteral("Cancelar carga"));
    row->cancelButton()->click();
    EXPECT_FALSE(row->cancelButton()->isEnabled());
    answer(QStringLiteral("   ab  "));
    // The row answers a reason that is too short, with a snack once it can be used again. The
    // delivery refusal works differently and shows the same text inside its dialog.
    ASSERT_TRUE(spinUntil([&] { return row->cancelButton()->isEnabled(); }));
    EXPECT_EQ(snack(), QStringLiteral("Indica un motivo"));
    EXPECT_EQ(service.requestCount("POST", request), 0);
    // "Cancelar" sends nothing either.
    row->cancelButton()->click();
    button(this->dialog(QStringLiteral("cargo-dialog")), QStringLiteral("cargo-dialog-cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return row->cancelButton()->isEnabled(); }));
    EXPECT_EQ(service.requestCount("POST", request), 0);

    row->cancelButton()->click();
    answer(QStringLiteral("  Rueda pinchada "));
    ASSERT_TRUE(spinUntil([&] { return changes == 1 && row->cancelButton()->isEnabled(); }));
    ASSERT_EQ(service.requestCount("POST", request), 1);
    // The blanks around the reason are cut before sending: "  Rueda pinchada " becomes "Rueda
    // pinchada".
    EXPECT_EQ(service.lastRequest("POST", request)->json, (Json{{"note", "Rueda pinchada"}}));
    EXPECT_EQ(reloaded.value("status", ""), "paused");

    // Paused: the driver only reads the notice; traffic decides.
    row = show(*driver, false);
    ASSERT_NE(row->pausedNotice(), nullptr);
    EXPECT_EQ(row->pausedNotice()->text(), QStringLiteral("En pausa · Pendiente de confirmación"));
    // Buttons that don't apply are absent, not merely disabled, so callers of these getters must
    // expect null. For the driver of a paused trip both are.
    EXPECT_EQ(row->cancelButton(), nullptr);
    EXPECT_EQ(row->resumeButton(), nullptr);
    row = show(*traffic, true);
    ASSERT_NE(row->resumeButton(), nullptr);
    EXPECT_EQ(row->cancelButton()->text(), QStringLiteral("Confirmar cancelación"));
    row->resumeButton()->click();
    answer({});
    ASSERT_TRUE(spinUntil([&] { return changes == 2; }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/trips/t-102/cancellation/resume"))->json, Json::object());
    EXPECT_EQ(reloaded.value("status", ""), "scheduled");

    // Asked again and confirmed: the dialog shows the driver's reason.
    runTask(driver->post(request, Json{{"note", "Carga no lista"}}));
    row = show(*traffic, true);
    row->cancelButton()->click();
    QDialog* dialog = this->dialog(QStringLiteral("cargo-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("cargo-dialog-content")), QStringLiteral("Carga no lista"));
    // The driver has already given the reason, so traffic reads it and is asked for none, and the
    // confirm request has an empty body.
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>(QStringLiteral("cargo-reason")), nullptr);
    answer({});
    ASSERT_TRUE(spinUntil([&] { return changes == 3; }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/trips/t-102/cancellation/confirm"))->json, Json::object());
    EXPECT_EQ(reloaded.value("status", ""), "cancelled");
}

// Traffic needs no pause and no second decision: one dialog takes t-101 straight to cancelled,
// through a path of its own and not the driver's request path. The second half checks what a
// refused cancellation leaves behind.
TEST_F(TripChanges, TrafficCancelsARunningTripDirectly) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    const Json t101 = runTask(traffic->get(QStringLiteral("/trips/t-101")));
    auto* row =
        place(new CargoCancellationButton(*traffic, t101, true, true, reloadInto(*traffic, QStringLiteral("t-101"))));
    // The fourth constructor argument is true here, and the row then carries the trailer button
    // next to the cancellation.
    ASSERT_NE(row->trailerButton(), nullptr);
    EXPECT_EQ(row->cancelButton()->text(), QStringLiteral("Cancelar viaje"));
    row->cancelButton()->click();
    QDialog* dialog = this->dialog(QStringLiteral("cargo-dialog"));
    ASSERT_NE(dialog, nullptr);
    type(dialog->findChild<QPlainTextEdit*>(QStringLiteral("cargo-reason")), QStringLiteral("Cliente anula"));
    auto* confirm = button(dialog, QStringLiteral("cargo-dialog-confirm"));
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    const QString path = QStringLiteral("/trips/t-101/cancellation/cancel");
    EXPECT_EQ(service.requestCount("POST", path), 1);
    EXPECT_EQ(service.lastRequest("POST", path)->json, (Json{{"note", "Cliente anula"}}));
    EXPECT_EQ(reloaded.value("status", ""), "cancelled");

    // A refusal reaches the user as a snack, and the row is usable again.
    const Json t102 = runTask(traffic->get(QStringLiteral("/trips/t-102")));
    row =
        place(new CargoCancellationButton(*traffic, t102, true, false, reloadInto(*traffic, QStringLiteral("t-102"))));
    service.script("POST", QStringLiteral("/trips/t-102/cancellation/cancel"),
                   FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción.")));
    row->cancelButton()->click();
    dialog = this->dialog(QStringLiteral("cargo-dialog"));
    ASSERT_NE(dialog, nullptr);
    type(dialog->findChild<QPlainTextEdit*>(QStringLiteral("cargo-reason")), QStringLiteral("Cliente anula"));
    button(dialog, QStringLiteral("cargo-dialog-confirm"))->click();
    ASSERT_TRUE(spinUntil([&] { return row->cancelButton()->isEnabled(); }));
    EXPECT_EQ(snack(), QStringLiteral("El viaje ya no admite esta acción."));
    // Still the 1 from t-101: the refused cancellation of t-102 must not reload the trip.
    EXPECT_EQ(changes, 1);
}

// Drives the refusal through the whole page rather than a lone control, because the page has to
// swap the control's buttons after each write. The delivery is refused, resumed and refused again,
// so a resumed stop must offer the refusal once more.
TEST_F(TripChanges, DeliveryRefusalOnTheTripPageGoesActiveResumedActive) {
    Json& stop = trip(QStringLiteral("t-101"))["stops"][1];
    // Written before the page reads the trip, so the stop loads as already arrived at. The trip's
    // own schedule supplies a timestamp in the service's format.
    stop["arrived_at"] = trip(QStringLiteral("t-101"))["scheduled_at"];
    auto traffic = clientOf(QStringLiteral("m-disp"));
    // The page's environment points to the clock and the lifecycle, so they must outlive the page.
    // Declared before the navigator, they are destroyed after it. Nothing in the test moves the
    // clock.
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    TripStopsArgs args;
    args.tripId = QStringLiteral("t-101");
    args.traffic = true;
    args.onRefresh = []() -> QCoro::Task<> { co_return; };
    TripStopsEnvironment environment;
    environment.clock = &clock;
    environment.timers = &clock;
    environment.lifecycle = &lifecycle;
    auto* page = new TripStopsPage(*traffic, &navigator, std::move(args), environment);
    page->resize(480, 900);
    navigator.push(page);
    // A loaded trip isn't enough: a load, write or refresh still running could change the page
    // between two checks. Failure comes back as false, so callers wrap this in ASSERT_TRUE.
    const auto settled = [&] {
        return spinUntil([&] {
            const TripStopsController& c = page->controller();
            return c.trip() && !c.loading() && !c.busy() && !c.refreshing();
        });
    };
    // Looked up anew at each use and limited to visible controls, since the page may replace the
    // control when the trip changes. Don't keep the pointer across a write, and expect null in
    // between, as the waits below do.
    const auto control = [&]() -> DeliveryRefusalControl* {
        for (auto* c : page->findChildren<DeliveryRefusalControl*>(QStringLiteral("delivery-refusal-s-1012"))) {
            if (c->isVisibleTo(page)) return c;
        }
        return nullptr;
    };
    // Used for both refusing and resuming, which share the dialog and the rule about the reason.
    // Every call first tries " ab ", whose two letters are too few, then saves the real reason
    // with a double press.
    const auto write = [&](QPushButton* opener, const QString& reason) {
        ASSERT_NE(opener, nullptr);
        opener->click();
        QDialog* dialog = this->dialog(QStringLiteral("refusal-dialog"));
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("refusal-reason-field"));
        type(field, QStringLiteral(" ab "));
        button(dialog, QStringLiteral("refusal-save"))->click();
        EXPECT_EQ(shownLabel(dialog, QStringLiteral("refusal-reason-check")), QStringLiteral("Indica un motivo"));
        type(field, reason);
        button(dialog, QStringLiteral("refusal-save"))->click();
        button(dialog, QStringLiteral("refusal-save"))->click();
        // The texts after << are read only when the wait has failed, which means the dialog is
        // still shown and can be asked for its messages. On success `dialog` isn't touched again.
        ASSERT_TRUE(spinUntil([&] { return !dialogShown(QStringLiteral("refusal-dialog")); }))
            << shownLabel(dialog, QStringLiteral("refusal-error")).toStdString() << "|"
            << shownLabel(dialog, QStringLiteral("refusal-reason-check")).toStdString() << "|"
            << service.requests().back().path.toStdString();
    };
    const auto title = [&] { return shownLabel(control(), QStringLiteral("refusal-title")); };
    ASSERT_TRUE(settled());
    ASSERT_NE(control(), nullptr);
    const QString refusePath = QStringLiteral("/trips/t-101/stops/s-1012/delivery-refusal");

    write(control()->refuseButton(), QStringLiteral("  Palés dañados "));
    ASSERT_EQ(service.requestCount("POST", refusePath), 1) << service.requests().back().path.toStdString();
    // The resume button appearing is the sign that the page has taken in the refusal. `control()`
    // is tested first because the lookup may find nothing while the page is being updated.
    ASSERT_TRUE(spinUntil([&] { return control() && control()->resumeButton(); }))
        << service.requests().back().path.toStdString() << " " << trip(QStringLiteral("t-101"))["stops"][1].dump();
    EXPECT_EQ(service.lastRequest("POST", refusePath)->json, (Json{{"reason", "Palés dañados"}}));
    EXPECT_EQ(title(), QStringLiteral("Entrega rechazada / Devolución"));
    EXPECT_EQ(shownLabel(control(), QStringLiteral("refusal-reason")), QStringLiteral("Palés dañados"));
    EXPECT_EQ(shownLabel(control(), QStringLiteral("refusal-goods")), QStringLiteral("Mercancía sin descargar"));
    EXPECT_EQ(control()->refuseButton(), nullptr);
    const Json& incidents = trip(QStringLiteral("t-101"))["incidents"];
    // The refusal also leaves an incident on the trip in the service, one for the double press and
    // not two.
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].value("kind", ""), "delivery_refusal");

    write(control()->resumeButton(), QStringLiteral("Cliente acepta"));
    ASSERT_TRUE(spinUntil([&] { return control() && control()->refuseButton(); }));
    // The new button can appear while the page is still working, so the next write waits until
    // everything has come to rest.
    ASSERT_TRUE(settled());
    EXPECT_EQ(service.requestCount("POST", refusePath + QStringLiteral("/resume")), 1);
    EXPECT_EQ(title(), QStringLiteral("Descarga reanudada por tráfico"));

    write(control()->refuseButton(), QStringLiteral("Rechazo de nuevo"));
    ASSERT_TRUE(spinUntil([&] { return control() && control()->resumeButton(); }));
    EXPECT_EQ(title(), QStringLiteral("Entrega rechazada / Devolución"));
    // The first refusal and this one. The resumption went to the path ending in /resume and
    // doesn't count here.
    EXPECT_EQ(service.requestCount("POST", refusePath), 2);
    // Popped while the client, clock and lifecycle still exist, so that events the page has left
    // behind are handled before they are gone.
    navigator.pop();
    drainEvents();
}

TEST_F(TripChanges, ARefusedRefusalStaysInTheDialog) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    bool called = false;
    auto* control = place(new DeliveryRefusalControl(*driver, QStringLiteral("t-101"), QStringLiteral("s-1012"), false,
                                                     true, std::nullopt, [&]() -> QCoro::Task<> {
                                                         // Stands in for the reload. The flag is a local
                                                         // captured by reference, and it must still be false
                                                         // after a refused save followed by a cancel.
                                                         called = true;
                                                         co_return;
                                                     }));
    control->refuseButton()->click();
    QDialog* dialog = this->dialog(QStringLiteral("refusal-dialog"));
    ASSERT_NE(dialog, nullptr);
    service.script("POST", QStringLiteral("/trips/t-101/stops/s-1012/delivery-refusal"),
                   FakeReply::error(409, QStringLiteral("El viaje ya no admite esta acción.")));
    type(dialog->findChild<QPlainTextEdit*>(QStringLiteral("refusal-reason-field")), QStringLiteral("Palés"));
    button(dialog, QStringLiteral("refusal-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !shownLabel(dialog, QStringLiteral("refusal-error")).isEmpty(); }));
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("refusal-error")),
              QStringLiteral("El viaje ya no admite esta acción."));
    // The reason has to survive the refusal, so the user can try again without writing it a second
    // time.
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>(QStringLiteral("refusal-reason-field"))->toPlainText(),
              QStringLiteral("Palés"));
    button(dialog, QStringLiteral("refusal-cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return control->refuseButton()->isEnabled(); }));
    EXPECT_FALSE(called);
}

// Five dialogs, each confirmed by button and by Enter, make ten runs from the same table.
// Whichever way is used, a run must send exactly one request, reload once and end with the dialog
// destroyed. Text is entered with key events here, because where the focus stands decides what
// Enter does.
TEST_F(TripChanges, EachChangeDialogConfirmsThroughItsButtonAndByEnter) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    auto traffic = clientOf(QStringLiteral("m-disp"));
    const auto tripOf = [&](KorvelanApi& api, const char* id) {
        return runTask(api.get(QStringLiteral("/trips/") + QString::fromLatin1(id)));
    };
    const auto reload = [this](KorvelanApi& api, const char* id) { return reloadInto(api, QString::fromLatin1(id)); };
    struct Case {
        // Runs inside the loop, after the service's trips have been restored, so the trip it reads
        // is fresh in each run.
        const char* name;
        // Places the control and clicks what opens its dialog.
        std::function<void()> open;
        const char* dialog;
        // What the user enters before confirming, leaving the focus where
        // the user leaves it.
        std::function<void(QDialog*)> fill;
        const char* confirm;
        QByteArray method;
        const char* path;
        Json sent;
    };
    // Builds the `fill` step for a dialog with a reason field. The returned lambda keeps the two
    // pointers, which is enough because string literals live as long as the program.
    const auto reason = [](const char* field, const char* text) {
        return [field, text](QDialog* dialog) {
            auto* edit = dialog->findChild<QPlainTextEdit*>(QString::fromLatin1(field));
            ASSERT_NE(edit, nullptr);
            // The field must have the focus as soon as the dialog opens, so the user can write
            // without clicking into it first.
            ASSERT_TRUE(edit->hasFocus());
            QTest::keyClicks(edit, QString::fromUtf8(text));
            // Out of the reason, whose Enter breaks the line, onto the
            // confirming button.
            QTest::keyClick(edit, Qt::Key_Tab);
        };
    };
    const Case cases[] = {
        {"cargo cancellation asked with a reason",
         [&] {
             place(
                 new CargoCancellationButton(*driver, tripOf(*driver, "t-102"), false, false, reload(*driver, "t-102")))
                 ->cancelButton()
                 ->click();
         },
         "cargo-dialog", reason("cargo-reason", "Rueda pinchada"), "cargo-dialog-confirm", "POST",
         "/trips/t-102/cancellation/request", Json{{"note", "Rueda pinchada"}}},
        {"paused trip resumed",
         [&] {
             // The pause is made here and not once before the table, because both runs of this
             // case start from restored trips. The request goes to another path than the one
             // counted, and posting it directly causes no reload.
             runTask(
                 driver->post(QStringLiteral("/trips/t-102/cancellation/request"), Json{{"note", "Carga no lista"}}));
             place(new CargoCancellationButton(*traffic, tripOf(*traffic, "t-102"), true, false,
                                               reload(*traffic, "t-102")))
                 ->resumeButton()
                 ->click();
         },
         "cargo-dialog", [](QDialog*) {}, "cargo-dialog-confirm", "POST", "/trips/t-102/cancellation/resume",
         Json::object()},
        {"driver changed",
         [&] { place(new TripDriverButton(*traffic, tripOf(*traffic, "t-102"), reload(*traffic, "t-102")))->click(); },
         "driver-change-dialog",
         [](QDialog* dialog) {
             auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("driver-change-choice"));
             ASSERT_TRUE(spinUntil([&] { return choice->count() > 0; }));
             // Enter is tried with the focus on the choice, where the user would be after picking
             // a driver, so the choice must not keep the key to itself.
             choice->setFocus();
             choice->setCurrentIndex(0);
         },
         "driver-change-save", "POST", "/trips/t-102/reassign-driver",
         Json{{"member_id", "m-drv2"}, {"expected_member_id", "m-drv1"}}},
        {"trailer changed",
         [&] {
             place(new TripTrailerButton(*traffic, tripOf(*traffic, "t-102"), true, reload(*traffic, "t-102")))
                 ->click();
         },
         "trailer-change-dialog",
         [](QDialog* dialog) {
             auto* input = plateInput(dialog);
             ASSERT_TRUE(input->hasFocus());
             // A plate refused here keeps the dialog open, by Enter too.
             input->selectAll();
             QTest::keyClicks(input, QStringLiteral("ab"));
             QTest::keyClick(input, Qt::Key_Return);
             ASSERT_EQ(shownLabel(dialog, QStringLiteral("trailer-change-error")),
                       QStringLiteral("Introduce la matrícula real del remolque."));
             ASSERT_TRUE(dialog->isVisible());
             input->selectAll();
             // Here the hyphens are typed and kept and only the letters are raised, giving
             // R-7003-LBR. The refused "ab" must have sent nothing, since the loop expects a
             // single PATCH.
             QTest::keyClicks(input, QStringLiteral("r-7003-lbr"));
         },
         "trailer-change-save", "PATCH", "/trips/t-102/trailer",
         Json{{"trailer_plate", "R-7003-LBR"}, {"expected_plate", "R-1001-BBC"}}},
        {"delivery refused",
         [&] {
             place(new DeliveryRefusalControl(*driver, QStringLiteral("t-101"), QStringLiteral("s-1012"), false, true,
                                              std::nullopt, reload(*driver, "t-101")))
                 ->refuseButton()
                 ->click();
         },
         "refusal-dialog", reason("refusal-reason-field", "Cliente rechaza"), "refusal-save", "POST",
         "/trips/t-101/stops/s-1012/delivery-refusal", Json{{"reason", "Cliente rechaza"}}},
    };
    // A copy, taken before any case has written to the service, from which each run restores the
    // trips.
    const Json demoTrips = service.trips();
    for (const Case& c : cases) {
        for (const bool byEnter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byEnter ? ", by Enter" : ", through its button"));
            // The cases change the same trips: a cancellation asked for in one run would leave
            // t-102 paused for the next.
            service.trips() = demoTrips;
            service.clearRequests();
            changes = 0;
            c.open();
            // QPointer turns null when the dialog is deleted, so the wait below can tell a
            // destroyed dialog from one that is merely hidden.
            QPointer<QDialog> dialog = this->dialog(QString::fromLatin1(c.dialog));
            ASSERT_NE(dialog, nullptr);
            // The window must be active for its widgets to report the focus that `fill` checks and
            // for Enter to act as it would for a user.
            QApplication::setActiveWindow(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            // An ASSERT inside `fill` leaves just that lambda. This macro ends the test as well,
            // so a half-filled dialog isn't confirmed.
            ASSERT_NO_FATAL_FAILURE(c.fill(dialog));
            ASSERT_NO_FATAL_FAILURE(
                answerDialog(dialog, byEnter, dialog->findChild<QPushButton*>(QString::fromLatin1(c.confirm))));
            // The wait may fail with the dialog open or already gone, so the message checks the
            // pointer before asking for the error text.
            ASSERT_TRUE(spinUntil([&] { return changes == 1 && !dialog; }))
                << (dialog ? shownLabel(dialog, QStringLiteral("trailer-change-error")).toStdString() : "");
            const auto sent = service.requestsTo(c.method, QString::fromLatin1(c.path));
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].json, c.sent);
        }
    }
}
