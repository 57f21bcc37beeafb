// The trailer pieces against the fake service over HTTPS: the saved plate
// field's search, choice, saving and picker; a driver's trailer card with its
// preview and confirmation; the truck-plate dialog of a member profile.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "application/api/korvelan_api.h"
#include "application/app/trailers/driver_trailer_assignment.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "tests/application/app/trip_changes/change_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class Trailers : public ::testing::Test, public ChangeService {
protected:
    // Puts a fresh field into the host window and gives it the focus. The wait's result is not
    // checked here, so a test that depends on the focus asserts it itself.
    SavedPlateField* field(KorvelanApi& api, bool readOnly = false) {
        SavedPlateField::Settings settings;
        settings.label = QStringLiteral("Matrícula del remolque");
        settings.readOnly = readOnly;
        // The field's delays run on the manual clock: a search falls due when a test advances it,
        // not when real time passes.
        settings.timers = &clock;
        auto* shown = place(new SavedPlateField(api, settings));
        // Qt gives the keyboard focus to a widget only in the active window, so the host is made
        // active before setFocus().
        QApplication::setActiveWindow(host);
        shown->input()->setFocus();
        spinUntil([&] { return shown->input()->hasFocus(); });
        drainEvents();
        return shown;
    }

    // Counts the requests that reached the service, so a search started and a search held back can
    // be told apart.
    int searches() { return service.requestCount("GET", QStringLiteral("/vehicle-plates")); }

    ManualClock clock;
};

}  // namespace

TEST_F(Trailers, TypingSearchesOnceAfterAPauseAndChoosingSendsNothing) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    SavedPlateField* plate = field(*traffic);
    ASSERT_TRUE(plate->input()->hasFocus());
    plate->input()->setText(QStringLiteral("   "));
    clock.advance(std::chrono::milliseconds(300));
    drainEvents();
    EXPECT_EQ(searches(), 0);  // blanks search nothing

    // The second text comes 100 ms after the first, within the pause, and the clock then moves one
    // full delay from there. A single request for "r-7" shows that the new text replaced the
    // waiting search for "r-".
    plate->input()->setText(QStringLiteral("r-"));
    clock.advance(std::chrono::milliseconds(100));
    plate->input()->setText(QStringLiteral("r-7"));
    clock.advance(std::chrono::milliseconds(SavedPlateField::kSearchDelayMs));
    ASSERT_TRUE(spinUntil([&] { return !plate->suggestions().isEmpty(); }));
    ASSERT_EQ(searches(), 1);
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/vehicle-plates"))->rawQuery,
              QByteArray("kind=trailer&q=r-7"));
    // The search finds plates regardless of case, although the query went out in lower case as
    // typed.
    EXPECT_EQ(plate->suggestions(), (QStringList{"R-7002-PRK", "R-7003-LBR"}));
    EXPECT_FALSE(plate->loading());

    auto rows = plate->findChildren<QPushButton*>(QStringLiteral("saved-plate-suggestion"));
    ASSERT_EQ(rows.size(), 2);
    rows[1]->click();
    EXPECT_EQ(plate->text(), QStringLiteral("R-7003-LBR"));
    // "R-7003-LBR" has ten characters, so the cursor stands behind the last one, ready for more
    // typing.
    EXPECT_EQ(plate->input()->cursorPosition(), 10);
    EXPECT_TRUE(plate->suggestions().isEmpty());
    EXPECT_TRUE(plate->input()->hasFocus());
    // A text put into the input normally starts a search, as the calls above show. Choosing a row
    // also changes the text but must not, so even a full second later the count is still 1.
    clock.advance(std::chrono::seconds(1));
    drainEvents();
    EXPECT_EQ(searches(), 1);

    // A query with a blank and an ampersand goes encoded.
    plate->input()->setText(QStringLiteral("A B&C"));
    clock.advance(std::chrono::milliseconds(SavedPlateField::kSearchDelayMs));
    // Both conditions are needed: the request is counted when it arrives, while the field is busy
    // until the reply has been taken in.
    ASSERT_TRUE(spinUntil([&] { return searches() == 2 && !plate->loading(); }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/vehicle-plates"))->rawQuery,
              QByteArray("kind=trailer&q=A%20B%26C"));
}

TEST_F(Trailers, AReplyAfterTheFocusWentIsDropped) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    SavedPlateField* plate = field(*traffic);
    // Holds the reply back, so the focus can leave while the search is still on its way.
    service.script("GET", QStringLiteral("/vehicle-plates"), FakeReply::stall());
    plate->input()->setText(QStringLiteral("R"));
    clock.advance(std::chrono::milliseconds(SavedPlateField::kSearchDelayMs));
    // The request must have reached the service before the focus moves; otherwise the test might
    // only show that no search was sent.
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(plate->loading());
    // A child of the host but not in its layout, and added after the host was shown, so it needs
    // its own show() before it can take the focus.
    auto* other = new QLineEdit(host);
    other->show();
    other->setFocus();
    ASSERT_TRUE(spinUntil([&] { return !plate->input()->hasFocus(); }));
    service.releaseStalled();
    // Even a dropped reply ends the loading state. The suggestions are looked at only after that,
    // when the reply can no longer be pending.
    ASSERT_TRUE(spinUntil([&] { return !plate->loading(); }));
    drainEvents();
    EXPECT_TRUE(plate->suggestions().isEmpty());
}

TEST_F(Trailers, ReadOnlyFieldOffersNothing) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    SavedPlateField* plate = field(*traffic, true);
    // In an editable field this text would start a search once the delay is over; a full second
    // passes here without one.
    plate->input()->setText(QStringLiteral("R-7"));
    clock.advance(std::chrono::seconds(1));
    drainEvents();
    EXPECT_EQ(searches(), 0);
    EXPECT_FALSE(plate->saveButton()->isVisibleTo(host));
    EXPECT_FALSE(plate->browseButton()->isVisibleTo(host));
}

TEST_F(Trailers, SavingAndBrowsingPlates) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    SavedPlateField* plate = field(*traffic);
    // An empty plate goes too; the service's answer is shown.
    plate->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/vehicle-plates"))->json,
              (Json{{"kind", "trailer"}, {"plate", ""}}));
    EXPECT_EQ(snack(), QStringLiteral("Indica una matrícula."));
    // The blanks around the plate are gone in the request below, but its lower case stays: this
    // field trims and leaves the letters as they are.
    plate->selectPlate(QStringLiteral(" r-8008-new "));
    plate->saveButton()->click();
    // Waits for the new text and not just for any snack, as the one about the missing plate may
    // still be showing.
    ASSERT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Matrícula guardada"); }));
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/vehicle-plates"))->json,
              (Json{{"kind", "trailer"}, {"plate", "r-8008-new"}}));

    plate->browseButton()->click();
    QDialog* sheet = dialog(QStringLiteral("saved-plate-sheet"));
    ASSERT_NE(sheet, nullptr);
    auto* picker = sheet->findChild<SavedPlatePicker*>();
    // The picker loads by itself when it opens, with an empty query, and so lists plates before
    // anything is typed.
    ASSERT_TRUE(spinUntil([&] { return picker->rows().size() == 6; }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/vehicle-plates"))->rawQuery, QByteArray("kind=trailer&q="));
    // The picker's query goes untrimmed.
    picker->search()->setText(QStringLiteral("PRK "));
    clock.advance(std::chrono::milliseconds(SavedPlatePicker::kSearchDelayMs));
    // Waits for the exact list, since the six rows of the first load stay until the new reply
    // comes.
    ASSERT_TRUE(spinUntil([&] { return picker->rows() == QStringList{"R-7002-PRK"}; }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/vehicle-plates"))->rawQuery,
              QByteArray("kind=trailer&q=PRK%20"));
    // Rows of the first load may still wait for their deletion.
    for (QPushButton* row : sheet->findChildren<QPushButton*>(QStringLiteral("saved-plate-row"))) {
        if (row->text() == QStringLiteral("R-7002-PRK")) {
            row->click();
            break;
        }
    }
    ASSERT_TRUE(spinUntil([&] { return plate->text() == QStringLiteral("R-7002-PRK"); }));
}

TEST_F(Trailers, DriverTrailerCardPreviewsAndConfirms) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    auto* card = place(new DriverTrailerAssignmentCard(*traffic, QStringLiteral("m-drv1"), true));
    // A plate is there only once the first load has answered, so this also waits for the card to
    // be ready.
    ASSERT_TRUE(spinUntil([&] { return card->plate().has_value(); }));
    EXPECT_EQ(shownLabel(card, QStringLiteral("driver-trailer-plate")), QStringLiteral("R-1001-BBC"));
    auto* action = card->findChild<QToolButton*>(QStringLiteral("driver-trailer-action"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Editar remolque"));

    // Someone moves the trailer while the user reads the preview: the
    // confirmation is refused and the plate stays.
    action->click();
    QDialog* ask = dialog(QStringLiteral("assignment-plate-dialog"));
    ASSERT_NE(ask, nullptr);
    // Typed with blanks and in lower case; the preview request below carries "R-7003-LBR", so this
    // dialog trims and raises the letters before sending.
    ask->findChild<QLineEdit*>(QStringLiteral("assignment-plate-input"))->setText(QStringLiteral("  r-7003-lbr  "));
    ask->findChild<QPushButton*>(QStringLiteral("assignment-plate-continue"))->click();
    QDialog* confirm = dialog(QStringLiteral("trailer-assignment-confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/trailer-assignments/preview"))->json,
              (Json{{"member_id", "m-drv1"}, {"trailer_plate", "R-7003-LBR"}}));
    // Plays the other user directly through the API while the card's confirmation is open. The
    // preview returns an `expected_state`, which the confirmation has to send back; once this one
    // goes through, the state held by the open dialog is out of date.
    const Json other = runTask(traffic->post(QStringLiteral("/trailer-assignments/preview"),
                                             Json{{"member_id", "m-drv2"}, {"trailer_plate", "R-7003-LBR"}}));
    runTask(traffic->post(QStringLiteral("/trailer-assignments/confirm"),
                          Json{{"member_id", "m-drv2"},
                               {"trailer_plate", "R-7003-LBR"},
                               {"expected_state", other.at("expected_state")},
                               {"confirmed", true}}));
    confirm->findChild<QPushButton*>(QStringLiteral("trailer-assignment-confirm-button"))->click();
    // The error alone is not enough: the card must also be idle again before its button is used a
    // second time.
    ASSERT_TRUE(spinUntil([&] { return card->errorText().has_value() && !card->busy(); }));
    EXPECT_EQ(*card->errorText(), QStringLiteral("El remolque ha cambiado. Revisa el cambio de nuevo."));
    EXPECT_EQ(shownLabel(card, QStringLiteral("driver-trailer-plate")), QStringLiteral("R-1001-BBC"));

    // Seen again, it is confirmed with the new preview and reloaded.
    action->click();
    ask = dialog(QStringLiteral("assignment-plate-dialog"));
    ASSERT_NE(ask, nullptr);
    ask->findChild<QLineEdit*>(QStringLiteral("assignment-plate-input"))->setText(QStringLiteral("r-7003-lbr"));
    ask->findChild<QPushButton*>(QStringLiteral("assignment-plate-continue"))->click();
    confirm = dialog(QStringLiteral("trailer-assignment-confirm"));
    ASSERT_NE(confirm, nullptr);
    // The line names the trailer's new holder, which shows that the second attempt asked for a new
    // preview instead of using the first one again.
    EXPECT_EQ(confirm->findChildren<QLabel*>(QStringLiteral("trailer-assignment-line")).first()->text(),
              QStringLiteral("Asignado actualmente a Irina Popescu."));
    confirm->findChild<QPushButton*>(QStringLiteral("trailer-assignment-confirm-button"))->click();
    ASSERT_TRUE(spinUntil([&] { return card->plate() == QStringLiteral("R-7003-LBR") && !card->busy(); }));
    EXPECT_FALSE(card->errorText().has_value());

    // Read-only: only a refresh; a driver without trailer reads "Sin remolque".
    auto* own = place(new DriverTrailerAssignmentCard(*traffic, QStringLiteral("m-drv2"), false));
    // A card without a trailer never gets a plate to wait for, so the end of its load is taken
    // from the signal instead.
    QSignalSpy loaded(own, &DriverTrailerAssignmentCard::loaded);
    ASSERT_TRUE(spinUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(shownLabel(own, QStringLiteral("driver-trailer-plate")), QStringLiteral("Sin remolque"));
    EXPECT_EQ(own->findChild<QToolButton*>(QStringLiteral("driver-trailer-action"))->toolTip(),
              QStringLiteral("Actualizar"));

    // The card and a saved plate field follow a change of language.
    SavedPlateField::Settings settings;
    settings.label = korvelan::tr("Matrícula del remolque");
    // Stands on its own, outside the host window, and is destroyed at the end of the test. It is
    // created before the language changes, so its label has to follow.
    SavedPlateField plateField(*traffic, settings);
    SavedPlateField* field = &plateField;
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    const QString german = UiStrings::lookup(QStringLiteral("de"), QStringLiteral("Matrícula del remolque"));
    // If the German table had no entry and gave back the Spanish text, the comparisons below would
    // hold even for labels that never changed.
    ASSERT_NE(german, QStringLiteral("Matrícula del remolque"));
    EXPECT_EQ(shownLabel(own, QStringLiteral("driver-trailer-title")), german);
    EXPECT_EQ(shownLabel(own, QStringLiteral("driver-trailer-plate")),
              UiStrings::lookup(QStringLiteral("de"), QStringLiteral("Sin remolque")));
    EXPECT_EQ(shownLabel(field, QStringLiteral("saved-plate-label")), german);
    // The language is shared by the whole process, so it goes back to Spanish for the tests that
    // follow; the field has to follow this change too.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(shownLabel(field, QStringLiteral("saved-plate-label")), QStringLiteral("Matrícula del remolque"));
}

TEST_F(Trailers, TruckPlateDialogChecksAndSendsUpperCase) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    // Stores the new plate in the service's member record and answers with that record, so the
    // result the dialog hands back comes from the service and not from the input.
    service.addSessionRoute("PATCH", "/members/{id}",
                            [this](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                                Json& record = service.member(captures.value(QStringLiteral("id")));
                                record["plate"] = request.json->value("plate", "");
                                return FakeReply::json(record);
                            });
    place(new QWidget);
    // The outer optional tells whether the edit has finished, the inner one is what it returned. A
    // single optional could not tell a dialog still open from an edit that ended without a record.
    std::optional<std::optional<Json>> result;
    // The lambda captures nothing and gets all it needs as parameters. A coroutine's parameters
    // live in its frame, while captures would belong to the temporary lambda, which is gone once
    // this statement ends. `result` is passed by reference and must outlive the edit.
    launch([](QWidget* over, KorvelanApi& api, Json member, std::optional<std::optional<Json>>& out) -> QCoro::Task<> {
        QCoro::Task<std::optional<Json>> editing = editProfileTruckPlate(over, api, member, false);
        out = co_await std::move(editing);
    }(host, *traffic, service.member(QStringLiteral("m-drv1")), result));
    QDialog* dialog = this->dialog(QStringLiteral("truck-plate-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("truck-plate-input"));
    EXPECT_EQ(input->text(), QStringLiteral("1234 KLM"));
    EXPECT_EQ(input->maxLength(), 20);
    // Only two letters remain once the blanks are off. The dialog shows its error and, as the
    // count of 0 confirms, sends nothing.
    input->setText(QStringLiteral("  ab  "));
    dialog->findChild<QPushButton*>(QStringLiteral("truck-plate-save"))->click();
    EXPECT_EQ(shownLabel(dialog, QStringLiteral("truck-plate-error")),
              QStringLiteral("Necesitas una matrícula de camión real"));
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/members/m-drv1")), 0);
    // The same open dialog takes a second try: "  1234 abc " is sent as "1234 ABC", trimmed and in
    // capitals.
    input->setText(QStringLiteral("  1234 abc "));
    dialog->findChild<QPushButton*>(QStringLiteral("truck-plate-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->value("plate", ""), "1234 ABC");
    EXPECT_EQ(service.lastRequest("PATCH", QStringLiteral("/members/m-drv1"))->json, (Json{{"plate", "1234 ABC"}}));
}

TEST_F(Trailers, PlateDialogsConfirmThroughTheirButtonsAndByEnter) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    service.addSessionRoute("PATCH", "/members/{id}",
                            [this](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                                Json& record = service.member(captures.value(QStringLiteral("id")));
                                record["plate"] = request.json->value("plate", "");
                                return FakeReply::json(record);
                            });
    // Answers the dialog of that name, once shown, after `fill` (which
    // leaves the focus where the user leaves it) by `confirm` or by Enter.
    const auto answer = [this](const char* name, const std::function<void(QDialog*)>& fill, const char* confirm,
                               bool byEnter) {
        // Turns null when the dialog is deleted, which is what the last wait of this lambda looks
        // for.
        QPointer<QDialog> shown = dialog(QString::fromLatin1(name));
        ASSERT_NE(shown, nullptr) << name;
        QApplication::setActiveWindow(shown);
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        // An ASSERT inside `fill` returns only from `fill`; this wrapper makes its failure end the
        // answer as well.
        ASSERT_NO_FATAL_FAILURE(fill(shown));
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(shown, byEnter, shown->findChild<QPushButton*>(QString::fromLatin1(confirm))));
        ASSERT_TRUE(spinUntil([&] { return !shown; })) << name;
    };
    const auto typeInto = [](const char* input, const char* text) {
        // Captures bare pointers, which is enough because the callers pass string literals, and
        // those last as long as the program.
        return [input, text](QDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(input));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            // The dialog may open with the present plate filled in; with all of it selected, the
            // typed keys replace it instead of adding to it.
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(text));
        };
    };
    // The whole sequence runs twice against the same service, so the second round starts from the
    // plates the first one saved.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through their buttons");
        // A saved plate, chosen on its row.
        SavedPlateField* plate = field(*traffic);
        plate->browseButton()->click();
        ASSERT_NO_FATAL_FAILURE(answer(
            "saved-plate-sheet",
            [](QDialog* sheet) {
                QPushButton* chosen = nullptr;
                // The rows come with a reply from the service, so the search is repeated until the
                // wanted one is there and visible.
                ASSERT_TRUE(spinUntil([&] {
                    for (QPushButton* row : sheet->findChildren<QPushButton*>(QStringLiteral("saved-plate-row"))) {
                        if (row->text() == QStringLiteral("R-7002-PRK") && row->isVisible()) chosen = row;
                    }
                    return chosen != nullptr;
                }));
                // The rows share one object name and answer() looks its button up by name, so the
                // chosen row gets a name of its own.
                chosen->setObjectName(QStringLiteral("chosen-row"));
                chosen->setFocus();  // as Tab leaves it
            },
            "chosen-row", byEnter));
        ASSERT_TRUE(spinUntil([&] { return plate->text() == QStringLiteral("R-7002-PRK"); }));

        // A member's truck plate.
        place(new QWidget);
        std::optional<std::optional<Json>> edited;
        launch(
            [](QWidget* over, KorvelanApi& api, Json member, std::optional<std::optional<Json>>& out) -> QCoro::Task<> {
                QCoro::Task<std::optional<Json>> editing = editProfileTruckPlate(over, api, member, false);
                out = co_await std::move(editing);
            }(host, *traffic, service.member(QStringLiteral("m-drv1")), edited));
        // Each round types a different plate; with the same one, the second round could not show
        // that its save had any effect.
        const char* truck = byEnter ? "5678 ent" : "5678 btn";
        ASSERT_NO_FATAL_FAILURE(
            answer("truck-plate-dialog", typeInto("truck-plate-input", truck), "truck-plate-save", byEnter));
        ASSERT_TRUE(spinUntil([&] { return edited.has_value(); }));
        ASSERT_TRUE(edited->has_value());
        EXPECT_EQ((*edited)->value("plate", ""), QString::fromLatin1(truck).toUpper().toStdString());

        // A driver's trailer: its plate, then the confirmation of the move.
        const QString trailer = byEnter ? QStringLiteral("R-7003-LBR") : QStringLiteral("R-3003-FGH");
        auto* card = place(new DriverTrailerAssignmentCard(*traffic, QStringLiteral("m-drv1"), true));
        // The new card loads the driver's present trailer first; its action is used once that is
        // done and the card is idle.
        ASSERT_TRUE(spinUntil([&] { return card->plate().has_value() && !card->busy(); }));
        card->findChild<QToolButton*>(QStringLiteral("driver-trailer-action"))->click();
        ASSERT_NO_FATAL_FAILURE(answer("assignment-plate-dialog",
                                       typeInto("assignment-plate-input", byEnter ? "r-7003-lbr" : "r-3003-fgh"),
                                       "assignment-plate-continue", byEnter));
        // Nothing to fill in here: the confirmation is answered with the focus where the dialog
        // itself puts it.
        ASSERT_NO_FATAL_FAILURE(answer(
            "trailer-assignment-confirm", [](QDialog*) {}, "trailer-assignment-confirm-button", byEnter));
        // The plate changes only after the confirmation and the reload, so this waits for the end
        // of the whole chain.
        ASSERT_TRUE(spinUntil([&] { return card->plate() == trailer && !card->busy(); }));
        EXPECT_FALSE(card->errorText().has_value());
    }
}
