// The saved-business list and editor against the fake service: the search
// with its pause, picking a row into the planner's company field, creating
// with coordinates that count only for the picked address, and removing
// with an undo.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/documents/deca_page.h"
#include "application/app/trips/planner/address_field.h"
#include "application/app/trips/planner/address_input.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/trips/planner/saved_businesses_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/components/form_layout.h"
#include "application/components/text_button.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Types as a keyboard does, any character included (QTest's key helpers
// take ASCII only).
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // The event has no key code (0) and carries only its text, which is what a text input
        // inserts. That lets a letter such as the "í" of "Gran Vía" through.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Gives each test a restored session against the fake service, a navigator, and a clock that moves
// only when the test advances it, so pauses and expiries need no real waiting.
class SavedBusinesses : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }
    void TearDown() override {
        // Pages still stacked are popped and their pending events handled while the api and the
        // clock exist; both are used by the pages and by the coroutines waiting on them.
        navigator.popToFirst();
        drainEvents();
    }

    // Makes the list the navigator's root and returns once its first load is over, so the callers
    // can read the rows at once.
    SavedBusinessesPage& openList(const QString& query = QString()) {
        list = new SavedBusinessesPage(*api, &navigator, std::nullopt, query, clock);
        navigator.setRoot(list);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(spinUntil([&] { return !list->busy(); }));
        return *list;
    }
    // The list laid in `window`, edge to edge, as a page of the program.
    SavedBusinessesPage& openListIn(QWidget& window) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        SavedBusinessesPage& page = openList();
        // The page becomes a child of the window, which would delete it on its own destruction
        // although it is still the navigator's root. A test that uses this helper therefore calls
        // setParent(nullptr) on the page before its window goes out of scope.
        page.setParent(&window);
        layout->addWidget(&page);
        return page;
    }
    QStringList names() const {
        QStringList out;
        for (const Json& b : list->rows()) out << qText(readText(b, "name"));
        return out;
    }
    template <typename T>
    T* top() const {
        // Null when the page on top is of another type, so the same call serves as the condition
        // of a wait and as access to the page.
        return qobject_cast<T*>(navigator.widgetOf(navigator.top()));
    }

    // Members are destroyed in reverse order, so the navigator goes before the clock and the api
    // that its pages refer to. Keep this order.
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Navigator navigator;
    // A guarded pointer, because the page may be deleted by its owner while the fixture still
    // exists; it then reads as null.
    QPointer<SavedBusinessesPage> list;
};

}  // namespace

TEST_F(SavedBusinesses, TheListSearchesAfterAPauseAndClosesWithTheTappedBusiness) {
    SavedBusinessesPage& page = openList();
    // The first load is a search too, with an empty text: the parameter is sent, not left out.
    EXPECT_EQ(service.lastRequest("GET", "/businesses")->rawQuery, QByteArray("q="));
    EXPECT_EQ(page.rows().size(), 5u);

    service.clearRequests();
    QTest::keyClicks(page.searchInput(), QStringLiteral("zara"));
    EXPECT_TRUE(page.rows().empty()) << "typing empties the rows at once";
    // The pause is 300 ms after the last key: at 299 nothing has been sent, and one more
    // millisecond releases the search. The four letters typed lead to one request, not four.
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(service.requestCount("GET", "/businesses"), 0);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return !page.busy() && !page.rows().empty(); }));
    EXPECT_EQ(service.requestCount("GET", "/businesses"), 1);
    EXPECT_EQ(names(), QStringList({"Puerto Seco Zaragoza"}));

    std::optional<Json> chosen;
    // The signal carries an optional: a page closed without a choice would leave `chosen` empty,
    // just as if it had not closed at all.
    QObject::connect(&page, &SavedBusinessesPage::closed, [&](const std::optional<Json>& b) { chosen = b; });
    // findChild returns the first match, and after the search there is only one row, so this is
    // b-3.
    page.findChild<QPushButton*>(QStringLiteral("business-row"))->click();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ((*chosen)["id"], "b-3");
}

TEST_F(SavedBusinesses, ThePlannerCompanyFieldPicksFromTheList) {
    // The lambda object is gone when this statement ends, while the planner stays open. The body
    // therefore uses its capture only in the call before the first suspension and afterwards
    // touches nothing but its own local task.
    launch([this]() -> QCoro::Task<> {
        QCoro::Task<std::optional<Json>> planning = openTripPlanner(navigator, *api, {});
        co_await std::move(planning);
    }());
    ASSERT_TRUE(spinUntil([&] { return top<TripPlannerPage>() != nullptr; }));
    TripPlannerPage* planner = top<TripPlannerPage>();
    StopCard* card = planner->findChild<StopCard*>();
    ASSERT_NE(card, nullptr);
    SavedBusinessField* field = card->businessField();
    field->input()->setText(QStringLiteral("Frutas"));
    ASSERT_FALSE(field->listButton()->isHidden());
    field->listButton()->click();
    ASSERT_TRUE(spinUntil([&] { return top<SavedBusinessesPage>() && !top<SavedBusinessesPage>()->busy(); }));
    // The text already typed in the company field becomes the search of the list, so the user does
    // not type it again.
    EXPECT_EQ(top<SavedBusinessesPage>()->searchInput()->text(), QStringLiteral("Frutas"));
    top<SavedBusinessesPage>()->findChild<QPushButton*>(QStringLiteral("business-row"))->click();
    // The wait asks for the same planner object, so the list was laid over the planner and did not
    // replace it.
    ASSERT_TRUE(spinUntil([&] { return top<TripPlannerPage>() == planner; }));
    // The draft is filled after the list has closed, so it needs a wait of its own. The name and
    // the address are read only after the tax id has arrived.
    ASSERT_TRUE(spinUntil([&] { return card->draft()->businessTaxId == QStringLiteral("B46123456"); }));
    EXPECT_EQ(card->draft()->businessName, QStringLiteral("Frutas Levante"));
    EXPECT_TRUE(card->draft()->address.startsWith(QStringLiteral("Mercavalencia")));
    // Closes the planner, so that the coroutine launched at the start can end.
    navigator.pop();
}

TEST_F(SavedBusinesses, ThePlannerTheListAndTheEditorEachHaveAVisibleWayBack) {
    navigator.setRoot(new QWidget);
    // Two levels tell two things apart: the outer one is empty while the planner is open, and the
    // inner one is empty when it closed without a plan.
    std::optional<std::optional<Json>> planned;
    // `out` is written after the suspension, so it is a parameter and not a capture. The
    // parameters are references, so what they name has to live until the planner has closed.
    launch([](Navigator& nav, KorvelanApi& service, std::optional<std::optional<Json>>& out) -> QCoro::Task<> {
        QCoro::Task<std::optional<Json>> planning = openTripPlanner(nav, service, {});
        out = co_await std::move(planning);
    }(navigator, *api, planned));
    ASSERT_TRUE(spinUntil([&] { return top<TripPlannerPage>() != nullptr; }));
    TripPlannerPage* planner = top<TripPlannerPage>();
    // Finds the button by name, checks that it shows, and clicks it. A failed assertion leaves
    // only this lambda, so a missing button shows up in the waits that follow as well.
    const auto back = [](QWidget* page, const char* name) {
        auto* button = page->findChild<TextButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisibleTo(page)) << name;
        EXPECT_EQ(button->label(), QStringLiteral("Volver"));
        button->click();
    };

    // The list from the company field, and the editor over the list.
    StopCard* card = planner->findChild<StopCard*>();
    card->businessField()->listButton()->click();
    ASSERT_TRUE(spinUntil([&] { return top<SavedBusinessesPage>() && !top<SavedBusinessesPage>()->busy(); }));
    SavedBusinessesPage* list = top<SavedBusinessesPage>();
    // Launched and not run to its end, because the test itself has to close the editor that this
    // call opens.
    launch(list->create());
    ASSERT_TRUE(spinUntil([&] { return top<BusinessEditorPage>() != nullptr; }));
    back(top<BusinessEditorPage>(), "business-editor-back");
    ASSERT_TRUE(spinUntil([&] { return top<SavedBusinessesPage>() == list; }));
    EXPECT_EQ(service.requestCount("POST", "/businesses"), 0);
    back(list, "businesses-back");
    ASSERT_TRUE(spinUntil([&] { return top<TripPlannerPage>() == planner; }));
    EXPECT_EQ(card->draft()->businessName, QString()) << "leaving the list picks nothing";
    back(planner, "planner-back");
    ASSERT_TRUE(spinUntil([&] { return planned.has_value(); }));
    // The planner did finish, and with no plan: the outer value is there, the inner one is not.
    // The navigator is back at its empty root page.
    EXPECT_FALSE(planned->has_value());
    EXPECT_EQ(navigator.depth(), 1u);
    EXPECT_EQ(service.requestCount("POST", "/trips/plan"), 0);
}

TEST_F(SavedBusinesses, TheEditorChecksSendsNullsAndKeepsCoordinatesOnlyForThePickedAddress) {
    SavedBusinessesPage& page = openList();
    launch(page.create());
    ASSERT_TRUE(spinUntil([&] { return top<BusinessEditorPage>() != nullptr; }));
    BusinessEditorPage* editor = top<BusinessEditorPage>();

    // One letter is too short for a name, so saving fails although the address is filled in. The
    // "Y" typed further down makes it "XY", and the mark goes.
    editor->nameInput()->setText(QStringLiteral("X"));
    editor->addressField()->input()->setText(QStringLiteral("Calle Mayor 1"));
    runTask(editor->save());
    EXPECT_EQ(editor->errorText(), QStringLiteral("Completa el nombre y la dirección."));
    EXPECT_EQ(service.requestCount("POST", "/businesses"), 0);
    // Said at the input that lacks it, not below the form.
    const auto notes = [&] {
        QStringList texts;
        for (FieldNote* note : editor->findChildren<FieldNote*>()) {
            // Visibility is asked relative to the editor, so the answer does not depend on whether
            // the window around it is on screen.
            if (note->isVisibleTo(editor)) texts << note->text();
        }
        return texts;
    };
    EXPECT_EQ(notes(), QStringList({QStringLiteral("Completa el nombre y la dirección.")}));
    EXPECT_FALSE(editor->findChild<QLabel*>(QStringLiteral("business-editor-error"))->isVisibleTo(editor));
    QTest::keyClicks(editor->nameInput(), QStringLiteral("Y"));
    EXPECT_TRUE(notes().isEmpty()) << "mended, the mark goes";

    // An address picked from the search, then changed by hand: no coordinates.
    editor->nameInput()->setText(QStringLiteral("  Almacén Norte  "));
    AddressInput* address = editor->addressField()->input();
    address->setFocus();
    address->clear();
    type(address, QStringLiteral("Gran Vía 28"));
    // The address search waits for a pause in the typing, and the test clock moves only by hand;
    // without this step no suggestions would come.
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(spinUntil([&] { return !editor->addressField()->suggestions().empty(); }));
    editor->addressField()->pick(0);
    // Picking the suggestion fills in "Gran Vía 28, 28013 Madrid". The added " bis" makes it
    // another address, so the coordinates that came with the pick no longer apply and lat and lng
    // go out as null.
    QTest::keyClicks(address, QStringLiteral(" bis"));
    // The tax id is put in capitals while it is typed, so the input already shows "B12" before
    // anything is saved.
    QTest::keyClicks(editor->taxIdInput(), QStringLiteral("b12"));
    EXPECT_EQ(editor->taxIdInput()->text(), QStringLiteral("B12"));
    runTask(editor->save());
    ASSERT_TRUE(spinUntil([&] { return top<SavedBusinessesPage>() == &page && !page.busy(); }));
    const RecordedRequest* created = service.lastRequest("POST", "/businesses");
    ASSERT_NE(created, nullptr);
    // The raw text is compared, which also fixes the order of the keys and that empty inputs are
    // sent as null instead of being left out.
    EXPECT_EQ(
        created->body.toStdString(),
        R"({"name":"Almacén Norte","legal_name":null,"fiscal_address":null,"address":"Gran Vía 28, 28013 Madrid bis",)"
        R"("tax_id":"B12","telephone":null,"lat":null,"lng":null})");
    EXPECT_TRUE(names().contains(QStringLiteral("Almacén Norte")));

    // Editing another input of a located business sends its coordinates again.
    Json zaragoza;
    for (const Json& b : page.rows()) {
        // A copy, because the rows may be replaced when the list is read again, while the
        // comparison below still needs the original values.
        if (b["id"] == "b-3") zaragoza = b;
    }
    launch(page.edit(zaragoza));
    ASSERT_TRUE(spinUntil([&] { return top<BusinessEditorPage>() != nullptr; }));
    top<BusinessEditorPage>()->telephoneInput()->setText(QStringLiteral("+34 976 000 000"));
    runTask(top<BusinessEditorPage>()->save());
    const RecordedRequest* edited = service.lastRequest("PATCH", "/businesses/b-3");
    ASSERT_NE(edited, nullptr);
    // The address was not touched in this edit, so the latitude sent must equal the one the
    // business already had.
    EXPECT_EQ((*edited->json)["lat"], zaragoza["lat"]);
    EXPECT_EQ((*edited->json)["telephone"], "+34 976 000 000");
}

TEST_F(SavedBusinesses, RemovingAsksAndCanBeUndone) {
    SavedBusinessesPage& page = openList();
    // Copied before the removal, because the row it comes from leaves the list.
    const Json first = page.rows()[0];
    bool answer = false;
    // Stands in for the question to the user. It reads `answer` by reference when it is asked, so
    // one hook serves both the refusal and the consent.
    page.confirmRemoval = [&]() -> QCoro::Task<bool> { co_return answer; };
    runTask(page.remove(first));
    // A refusal ends the removal before the service is asked at all.
    EXPECT_EQ(service.requestCount("POST", "/businesses/b-1/archive"), 0);

    answer = true;
    runTask(page.remove(first));
    EXPECT_EQ(service.requestCount("POST", "/businesses/b-1/archive"), 1);
    EXPECT_FALSE(names().contains(QStringLiteral("Frutas Levante")));
    ASSERT_FALSE(page.removalNotice()->isHidden());
    page.removalNotice()->findChild<QPushButton*>(QStringLiteral("businesses-undo"))->click();
    // The business counts as restored only when the list has been read again and shows it; the
    // restore request is checked after that.
    ASSERT_TRUE(spinUntil([&] { return names().contains(QStringLiteral("Frutas Levante")) && !page.busy(); }));
    EXPECT_EQ(service.requestCount("POST", "/businesses/b-1/restore"), 1);
    // Used, the notice goes.
    EXPECT_TRUE(!page.removalNotice() || page.removalNotice()->isHidden());
}

TEST_F(SavedBusinesses, TheRemovalQuestionConfirmsThroughItsButtonAndByEnter) {
    SavedBusinessesPage& page = openList();
    const Json first = page.rows()[0];
    // Both rounds remove the same business, so each has to end with the undo, or the second would
    // find nothing to remove.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Eliminar");
        // The recorded requests add up over the rounds, so each round compares with the count at
        // its own start: 0 before the first, 1 before the second.
        const int archived = service.requestCount("POST", "/businesses/b-1/archive");
        // Remembered so that the second round does not press the undo of the first. The guarded
        // pointer turns null if that notice is deleted meanwhile.
        const QPointer<QWidget> earlierNotice = page.removalNotice();
        launch(page.remove(first));
        QPointer<QDialog> ask;
        ASSERT_TRUE(spinUntil([&] {
            // The question is a window of its own, so it is looked for by object name among the
            // top-level widgets, and only once it is visible.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("business-remove-dialog") && widget->isVisible())
                    ask = qobject_cast<QDialog*>(widget);
            }
            return ask != nullptr;
        }));
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(ask, byEnter, ask->findChild<QPushButton*>(QStringLiteral("business-remove-confirm"))));
        ASSERT_TRUE(spinUntil(
            [&] { return service.requestCount("POST", "/businesses/b-1/archive") == archived + 1 && !page.busy(); }));
        // Undone, so that the next round removes it again: the notice of this
        // removal comes once the list is read again.
        QPushButton* undo = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            QWidget* notice = page.removalNotice();
            undo = notice && notice != earlierNotice
                       ? notice->findChild<QPushButton*>(QStringLiteral("businesses-undo"))
                       : nullptr;
            return undo != nullptr;
        }));
        undo->click();
        ASSERT_TRUE(spinUntil([&] { return names().contains(QStringLiteral("Frutas Levante")) && !page.busy(); }));
    }
}

TEST_F(SavedBusinesses, TheFieldsRowsEditAndRemoveWithAnUndoThatOutlivesTheField) {
    navigator.setRoot(new QWidget);
    // The window the field stands in, and where its notices go.
    QWidget host;
    host.resize(700, 500);
    auto* column = new QVBoxLayout(&host);
    // Guarded, because the test deletes the field half way through and the pointer must not
    // outlive it.
    QPointer<SavedBusinessField> field = new SavedBusinessField(
        *api, QStringLiteral("Frutas"), {}, {}, std::nullopt, QStringLiteral("Nombre de la empresa / almacén"), clock);
    field->setNavigator(&navigator);
    column->addWidget(field);
    runTask(field->refreshOptions());
    ASSERT_EQ(field->suggestions().size(), 1u);
    auto* options = field->findChild<QToolButton*>(QStringLiteral("business-options"));
    ASSERT_NE(options, nullptr);
    QStringList entries;
    // The entries are compared by object name, in menu order, which leaves their translated texts
    // out of it.
    for (QAction* action : options->menu()->actions()) entries << action->objectName();
    EXPECT_EQ(entries, (QStringList{"edit", "archive"}));

    // "Editar empresa": the editor, then the suggestions read again.
    options->menu()->findChild<QAction*>(QStringLiteral("edit"))->trigger();
    ASSERT_TRUE(spinUntil([&] { return top<BusinessEditorPage>() != nullptr; }));
    top<BusinessEditorPage>()->telephoneInput()->setText(QStringLiteral("+34 961 000 000"));
    // Cleared just before saving, so that the one GET waited for below can only be the suggestions
    // being read again after the edit.
    service.clearRequests();
    runTask(top<BusinessEditorPage>()->save());
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", "/businesses") == 1; }));
    EXPECT_EQ(service.requestCount("PATCH", "/businesses/b-1"), 1);

    // "Eliminar", asked and confirmed; the undo stays after the field closed.
    ASSERT_TRUE(spinUntil([&] { return field->findChild<QToolButton*>(QStringLiteral("business-options")); }));
    int asked = 0;
    field->confirmRemoval = [&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    drainEvents();
    field->findChild<QToolButton*>(QStringLiteral("business-options"))
        ->menu()
        ->findChild<QAction*>(QStringLiteral("archive"))
        ->trigger();
    // The notice is searched for in the host window, not in the field. That is what lets it
    // survive the field.
    ASSERT_TRUE(spinUntil([&] { return host.findChild<QWidget*>(QStringLiteral("businesses-removed")); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(service.requestCount("POST", "/businesses/b-1/archive"), 1);
    delete field;
    drainEvents();
    // Five minutes pass on the clock given to the field, and the notice must still be there: its
    // undo does not run out in that time.
    clock.advance(std::chrono::minutes(5));
    auto* notice = host.findChild<QWidget*>(QStringLiteral("businesses-removed"));
    ASSERT_NE(notice, nullptr);
    notice->findChild<QPushButton*>(QStringLiteral("businesses-undo"))->click();
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", "/businesses/b-1/restore") == 1; }));

    // With a trip id the rows only pick.
    auto* documentField = new SavedBusinessField(*api, QStringLiteral("Frutas"), {}, {}, QStringLiteral("t-101"),
                                                 QStringLiteral("Nombre de la empresa / almacén"), clock);
    // This field was built with the trip id t-101. That removes the options button from its rows
    // and adds trip_id=t-101 to its search, while the suggestions themselves still come.
    navigator.push(documentField);
    runTask(documentField->refreshOptions());
    ASSERT_FALSE(documentField->suggestions().empty());
    EXPECT_EQ(documentField->findChild<QToolButton*>(QStringLiteral("business-options")), nullptr);
    EXPECT_TRUE(service.lastRequest("GET", "/businesses")->rawQuery.contains("trip_id=t-101"));
}

// Every form with the field gets the whole field: "Elegir empresa guardada",
// "Empresas guardadas" and the rows' editor on the form's navigator. The
// issue form, a dialog, steps aside while the list is shown.
TEST_F(SavedBusinesses, EveryFormWithTheFieldOffersTheList) {
    navigator.setRoot(new QWidget);
    ExtraOfferEnvironment offerEnvironment;
    // The form's timers run on the test clock, so no pause in it ends by itself.
    offerEnvironment.timers = &clock;
    auto* offer = new ExtraOfferForm(*api, &navigator, offerEnvironment);
    navigator.push(offer);
    InventoryTrailerArgs loaded;
    loaded.loaded = true;
    auto* trailer = new EmptyTrailerForm(*api, &navigator, loaded, {});
    navigator.push(trailer);
    QWidget host;
    host.resize(700, 800);
    host.show();
    Json trip = Json::object();
    trip["id"] = "t-101";
    auto* issue = new DecaIssueForm(*api, trip, QStringLiteral("1"), false, Json::object(), QString(), false,
                                    QDate(2026, 12, 15), &navigator, &host);
    // The dialog is registered as an overlay and not pushed as a page. The navigator then knows
    // it, and it can step aside when a page is opened from it.
    navigator.pushOverlay(issue);
    issue->open();
    const struct {
        const char* form;
        QWidget* root;
        int fields;
    } forms[] = {{"extra offer", offer, 2}, {"empty trailer", trailer, 2}, {"consignment note", issue, 1}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        const auto fields = f.root->findChildren<SavedBusinessField*>();
        // The number in the table is a minimum: a form may gain another company field without
        // breaking this test, but not lose one.
        ASSERT_GE(fields.size(), f.fields);
        for (SavedBusinessField* field : fields) {
            EXPECT_FALSE(field->listButton()->isHidden());
            EXPECT_TRUE(field->pickAction()->isVisible());
            // All the forms must share the one navigator, or the list opened from a field would
            // land on a different stack.
            EXPECT_EQ(field->navigator(), &navigator);
        }
    }

    SavedBusinessField* party = issue->findChildren<SavedBusinessField*>().front();
    party->listButton()->click();
    ASSERT_TRUE(spinUntil([&] { return top<SavedBusinessesPage>() != nullptr; }));
    // The dialog is only hidden while the list is up, not closed: popping the list brings the same
    // object back.
    EXPECT_FALSE(issue->isVisible());
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return issue->isVisible(); }));
    issue->close();
    drainEvents();
}

// The suggestions grow up to 230 px and scroll beyond; removing two leaves
// one undo notice, the newer one.
TEST_F(SavedBusinesses, TheSuggestionBoxIsCappedAndOneUndoNoticeStays) {
    // Twelve more businesses that match "Frutas", enough for the box to reach its limit. More than
    // six are expected below, not an exact number.
    for (int i = 0; i < 12; ++i) {
        runTask(api->post(QStringLiteral("/businesses"),
                          Json{{"name", "Frutas Lote " + std::to_string(i)}, {"address", "Calle Mayor 1, Madrid"}}));
    }
    navigator.setRoot(new QWidget);
    QWidget host;
    host.resize(700, 900);
    auto* column = new QVBoxLayout(&host);
    auto* field = new SavedBusinessField(*api, QStringLiteral("Frutas"), {}, {}, std::nullopt,
                                         QStringLiteral("Nombre de la empresa / almacén"), clock);
    column->addWidget(field);
    column->addStretch(1);
    host.show();
    // The focus the shown window gives the field starts a search of its own.
    drainEvents();
    runTask(field->refreshOptions());
    ASSERT_GT(field->suggestions().size(), 6u);
    drainEvents();
    EXPECT_LE(field->suggestionBox()->height(), SavedBusinessField::kSuggestionsMaxHeight);
    auto* scroll = field->suggestionBox()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A scroll range above zero shows that the rows are taller than the box, so the height limit
    // was really put to use.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

    field->confirmRemoval = []() -> QCoro::Task<bool> { co_return true; };
    for (int removal = 0; removal < 2; ++removal) {
        auto* options = field->findChild<QToolButton*>(QStringLiteral("business-options"));
        ASSERT_NE(options, nullptr);
        // Counts the archive requests of any business by the end of their path, because the test
        // does not fix which suggestion comes first.
        const auto archives = [this] {
            return std::count_if(service.requests().begin(), service.requests().end(), [](const RecordedRequest& r) {
                return r.method == "POST" && r.path.endsWith(QLatin1String("/archive"));
            });
        };
        const auto archived = archives();
        options->menu()->findChild<QAction*>(QStringLiteral("archive"))->trigger();
        // The request alone is too early, as the notice follows it. In the second round a notice
        // may still be there from the first, so the count has to have grown too.
        ASSERT_TRUE(spinUntil([&] {
            return archives() == archived + 1 &&
                   !host.findChildren<QWidget*>(QStringLiteral("businesses-removed")).isEmpty();
        }));
        drainEvents();
    }
    // A widget given to deleteLater() stays a child of the host until its deferred delete is
    // handled. Forcing those events here keeps the replaced notice out of the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.findChildren<QWidget*>(QStringLiteral("businesses-removed")).size(), 1);
}

TEST_F(SavedBusinesses, AFailedRemovalIsASnackBarAndRemovesNothing) {
    SavedBusinessesPage& page = openList();
    page.confirmRemoval = []() -> QCoro::Task<bool> { co_return true; };
    // Only the archive call is made to fail, with a 503, so the list itself still loads as usual.
    service.script("POST", "/businesses/b-1/archive", FakeReply::error(503, QStringLiteral("x")));
    runTask(page.remove(page.rows()[0]));
    EXPECT_EQ(page.removalNotice(), nullptr);
    // The failure must not take over the page's own error state, and there is no notice because
    // there is nothing to undo.
    EXPECT_FALSE(page.errorText().has_value());
    EXPECT_TRUE(names().contains(QStringLiteral("Frutas Levante")));
}

TEST_F(SavedBusinesses, ACardWithEndlessTextsShowsTheStartOfEachLineInsideThePage) {
    // Fifty thousand copies of one character without a space, far beyond what a row can show, used
    // for the name, the address and the tax id alike.
    const QString endless(50'000, QChar(0x6F22));
    const Json business{{"id", "b-long"},
                        {"name", stdText(endless)},
                        {"address", stdText(QStringLiteral("Calle ") + endless)},
                        {"tax_id", stdText(endless)}};
    // Scripted before the page is opened, because the answer is meant for the empty search of its
    // first load.
    service.script("GET", QStringLiteral("/businesses?q="), FakeReply::json(Json::array({business})));
    QWidget window;
    SavedBusinessesPage& page = openListIn(window);
    window.resize(360, 720);
    window.show();
    drainEvents();
    auto* text = page.findChild<QLabel*>(QStringLiteral("business-row-text"));
    ASSERT_NE(text, nullptr);
    const QStringList lines = text->text().split(u'\n');
    ASSERT_EQ(lines.size(), 3) << "the name, the address and the tax id each keep a line";
    EXPECT_TRUE(lines[0].startsWith(endless.left(100)));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Calle ") + endless.left(100)));
    // U+2026 is the ellipsis: each line is cut on its own, so a long name cannot push the address
    // or the tax id out of the card.
    for (const QString& line : lines) EXPECT_TRUE(line.endsWith(QChar(0x2026)));
    EXPECT_LE(page.findChild<QPushButton*>(QStringLiteral("business-row"))->width(), window.width());
    EXPECT_LE(text->geometry().right(), window.width());
    // Taken out of the window before the window is destroyed, because the navigator still has this
    // page as its root.
    page.setParent(nullptr);
}

TEST_F(SavedBusinesses, EveryLineOfACardShowsWholeAtAnyWidth) {
    QWidget window;
    SavedBusinessesPage& page = openListIn(window);
    // One window goes from wide to narrow, so the same page has to be laid out anew at each width,
    // not just once when it is first shown.
    for (const int width : {1280, 800, 360}) {
        SCOPED_TRACE(width);
        window.resize(width, 720);
        window.show();
        drainEvents();
        const QList<QPushButton*> rows = page.findChildren<QPushButton*>(QStringLiteral("business-row"));
        ASSERT_EQ(rows.size(), 5);
        for (QPushButton* row : rows) {
            auto* text = row->findChild<QLabel*>(QStringLiteral("business-row-text"));
            ASSERT_NE(text, nullptr);
            EXPECT_GE(text->text().count(u'\n'), 1) << "the name and the address";
            // The label has the room its wrapped lines need, inside its row.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
            EXPECT_TRUE(row->rect().contains(text->geometry())) << text->text().toStdString();
        }
    }
    // As in the test above, the page has to leave the local window before that window deletes its
    // children.
    page.setParent(nullptr);
}
