// The planner's screen against the fake service: the address field's timing
// on the manual clock, weights typed into the real field, the saved-business
// pick and release, and the stop cards staying on their own stops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimeZone>

#include "application/app/trips/planner/address_field.h"
#include "application/app/trips/planner/address_input.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/i18n/tr.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Types as a keyboard does, any character included (QTest's key helpers
// take ASCII only).
void type(QWidget* widget, const QString& text) {
    // Each character goes as its own press and release with key code 0; the text carried by the
    // event is what the input inserts. sendEvent delivers at once and straight to the widget, so
    // the edit is done when this returns and the widget needs no focus. The loop goes by UTF-16
    // unit, so a character outside the basic plane would arrive as two halves.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Each test gets its own fake service, signed-in api and manual clock. Pauses in the fields pass
// only when a test advances the clock, while replies from the service arrive in real time, so
// tests mix advance() with waitForRequests() and spinUntil().
class TripPlannerScreen : public ::testing::Test, public ServiceFixture {
protected:
    // The session is stored before restore() is called, so that there is one to pick up when the
    // test body starts.
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // Counts address searches whatever their query, starting again from zero after
    // service.clearRequests().
    int searches() { return service.requestCount("GET", "/addresses/search"); }
    // Gives the query as sent, still percent-encoded, so expectations must be written encoded too.
    // It is empty when no search was recorded.
    QByteArray lastQuery() {
        const RecordedRequest* r = service.lastRequest("GET", "/addresses/search");
        return r ? r->rawQuery : QByteArray();
    }
    bool settled() { return service.waitForRequests(static_cast<int>(service.requests().size())); }

    // The fields and pages take this clock by reference in the test bodies, so as locals there
    // they go before it does.
    ManualClock clock;
    std::shared_ptr<KorvelanApi> api;
};

}  // namespace

TEST_F(TripPlannerScreen, AddressSearchWaitsForAPauseAndShowsOnlyTheNewestReply) {
    std::vector<Json> picked;
    AddressField field(
        *api, QString(), [&](const Json& s) { picked.push_back(s); }, clock);
    AddressInput* input = field.input();

    // Two letters start nothing; the third and a pause of 600 ms start one search.
    QTest::keyClicks(input, QStringLiteral("  Gr"));
    // Trimmed, the text is two letters long. Two seconds is far more than the 600 ms pause, so the
    // missing search comes from the length and not from too short a wait.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(searches(), 0);
    QTest::keyClicks(input, QStringLiteral("a"));
    // 599 ms and then 1 ms pin the pause from both sides: no search just before 600 ms, one
    // exactly at it.
    clock.advance(std::chrono::milliseconds(599));
    EXPECT_EQ(searches(), 0);
    clock.advance(std::chrono::milliseconds(1));
    // The clock covers only the pause. The request and its reply travel through the event loop, so
    // they have to be waited for in real time.
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(lastQuery(), QByteArray("q=Gra"));  // the spaces are neither counted nor sent
    ASSERT_TRUE(spinUntil([&] { return !field.searching(); }));
    EXPECT_FALSE(field.suggestions().empty());

    // Typing on clears the list at once; quick keystrokes make one search.
    service.clearRequests();
    // Nine keystrokes 200 ms apart take 1800 ms, three times the pause. A timer that ran on from
    // the first key would fire after the third one; a single search shows that each key starts the
    // pause again.
    for (const QChar c : QStringLiteral("n Vía 28 ")) {
        type(input, QString(c));
        EXPECT_TRUE(field.suggestions().empty());
        clock.advance(std::chrono::milliseconds(200));
    }
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(searches(), 1);
    // The closing space is trimmed, the inner ones become plus signs, and í goes as its two UTF-8
    // bytes, C3 AD.
    EXPECT_EQ(lastQuery(), QByteArray("q=Gran+V%C3%ADa+28"));
    ASSERT_TRUE(spinUntil([&] { return field.suggestions().size() == 1; }));
    EXPECT_EQ(field.attribution(), QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN"));

    // A reply for an earlier text that arrives after one more letter is not shown.
    service.clearRequests();
    // The input still holds the space typed last, so "2" makes the text "Gran Vía 28 2". That
    // exact query is held back by the service, which keeps the first of two searches open while
    // the second is made.
    service.script("GET", "/addresses/search?q=Gran+V%C3%ADa+28+2", FakeReply::stall());
    QTest::keyClicks(input, QStringLiteral("2"));
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(service.waitForStalled(1));
    QTest::keyClicks(input, QStringLiteral("8"));
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(service.waitForRequests(2));
    // The newer search is answered while the older one still hangs, so searching() has to follow
    // the newest request and not the number still open.
    ASSERT_TRUE(spinUntil([&] { return !field.searching(); }));
    ASSERT_EQ(field.suggestions().size(), 1u);
    // The late reply is complete, with an address and coordinates, so that it would make a proper
    // suggestion if the field took it. Being old has to be the reason it is dropped.
    service.releaseStalled(FakeReply::json(Json::array({{{"address", "Viejo"}, {"lat", 1}, {"lng", 2}}})));
    ASSERT_TRUE(service.waitForRequests(2));
    // Something that must not happen cannot be waited for with a condition, so the event loop is
    // given its chance to deliver the late reply before the list is checked again.
    drainEvents();
    QTest::qWait(0);
    ASSERT_EQ(field.suggestions().size(), 1u);
    EXPECT_EQ(field.suggestions()[0]["address"], "Gran Vía 28, 28013 Madrid");

    // Picking hands over the coordinates, closes the list and starts no search.
    service.clearRequests();
    input->setText(QStringLiteral("Zona Franca"));
    // The typed space counts as the user's edit and starts the pause. It is trimmed from the
    // query, so the search is for "Zona Franca".
    QTest::keyClicks(input, QStringLiteral(" "));
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(spinUntil([&] { return field.suggestions().size() == 1; }));
    field.pick(0);
    EXPECT_EQ(input->text(), QStringLiteral("Zona Franca, Carrer 60 19, 08040 Barcelona"));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0]["lat"], 41.339);
    EXPECT_TRUE(field.suggestions().empty());
    EXPECT_EQ(field.attribution(), QString());
    // The pick has just put a new, longer text into the input. Were that taken for typing, another
    // search would start after 600 ms; five seconds later the count is still the one search made
    // before the pick.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(searches(), 1);
}

TEST_F(TripPlannerScreen, AddressSearchNoticesAndAttribution) {
    AddressField field(*api, QString(), nullptr, clock);
    // Runs one whole search. Clearing first keeps the text of the previous call out of the query.
    // The text needs three letters or more, or no search starts and the wait runs out. The wait
    // asks for a message or a list as well as for the end of the search, so it cannot pass on a
    // field that has simply not begun.
    const auto typeAndWait = [&](const QString& text) {
        field.input()->clear();
        QTest::keyClicks(field.input(), text);
        clock.advance(std::chrono::milliseconds(600));
        EXPECT_TRUE(service.waitForRequests(static_cast<int>(service.requests().size()) + 0));
        EXPECT_TRUE(spinUntil([&] { return !field.searching() && (field.message() || !field.suggestions().empty()); }));
    };
    typeAndWait(QStringLiteral("rungis"));
    // These credits differ from the ones shown for "Gran Vía 28" in the test above, so the line
    // follows the results and is not a fixed caption.
    EXPECT_EQ(field.attribution(), QStringLiteral("© OpenStreetMap contributors · Photon"));
    // Three entries, none usable: one has no address, one is a string instead of an object, one
    // has an empty address. The field must skip them without failing and then treat the reply like
    // an empty list.
    service.script("GET", "/addresses/search?q=sin+direccion",
                   FakeReply::json(Json::array({{{"lat", 1}}, "texto", {{"address", ""}}})));
    typeAndWait(QStringLiteral("sin direccion"));
    EXPECT_EQ(field.message(), QStringLiteral("Sin resultados. Puedes escribir calle y número."));
    // A failed search has its own message, apart from the one for no results. The service's own
    // words, "Caído", are not shown, and the typed text stays so that the user can go on by hand.
    service.script("GET", "/addresses/search?q=caido", FakeReply::error(503, QStringLiteral("Caído")));
    typeAndWait(QStringLiteral("caido"));
    EXPECT_EQ(field.message(), QStringLiteral("Búsqueda no disponible. Puedes escribir calle y número."));
    EXPECT_EQ(field.text(), QStringLiteral("caido"));
}

TEST_F(TripPlannerScreen, WeightsTypedIntoTheFieldAndTheRefusedOneTakesTheFocus) {
    // Each pair is the typed text and the number expected in the request. With two kinds of
    // separator the last one is the decimal mark, so "1.234,5" is 1234.5 and "12,500.75" is
    // 12500.75. A dot after a lone zero is decimal too: "0.500" is 0.5 and not 500.
    const std::pair<const char*, const char*> cases[] = {
        {"12 500", "12500"}, {"1.234,5", "1234.5"}, {"12,500.75", "12500.75"}, {"0.500", "0.5"}};
    for (const auto& [typed, expected] : cases) {
        // Every weight gets a new page, because result() stays set after a save and would let the
        // next wait pass at once.
        TripPlannerPage page(*api, {}, clock, clock);
        page.resize(480, 800);
        page.show();
        ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
        TripPlannerController& c = page.controller();
        QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("planner-reference")), QStringLiteral("PED-1"));
        // The addresses are written into the drafts directly. The save reads the drafts, so no
        // address search has to be run here.
        c.stops[0]->address = QStringLiteral("Zaragoza");
        c.stops[1]->address = QStringLiteral("Bilbao");
        QTest::keyClicks(page.weightInput(), QString::fromUtf8(typed));
        page.mainButton()->click();
        ASSERT_TRUE(spinUntil([&] { return page.result().has_value(); })) << typed;
        const RecordedRequest* sent = service.lastRequest("POST", "/trips/plan");
        ASSERT_NE(sent, nullptr);
        // The comparison is on the JSON text, which also fixes how the number is written: a whole
        // weight goes as 12500, not as 12500.0 or as a quoted string.
        EXPECT_EQ(sent->json->at("cargo_weight_kg").dump(), expected) << typed;
        EXPECT_EQ(sent->json->at("reference"), "PED-1");
    }

    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 700);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
    auto* reference = page.findChild<QLineEdit*>(QStringLiteral("planner-reference"));
    // The focus starts on the reference, and click() does not move it, so finding it on the weight
    // afterwards shows that the refused save put it there.
    reference->setFocus();
    QTest::keyClicks(reference, QStringLiteral("PED-2"));
    page.controller().stops[0]->address = QStringLiteral("Zaragoza");
    page.controller().stops[1]->address = QStringLiteral("Bilbao");
    // "12,500.75" above has the same two separators and reads, but here a single digit stands
    // between them, which is no group of thousands. One Backspace leaves "1,5.2", refused for the
    // same reason, while "1,5" reads as 1.5.
    QTest::keyClicks(page.weightInput(), QStringLiteral("1,5.25"));
    page.mainButton()->click();
    auto* note = page.findChild<FieldNote*>(QStringLiteral("planner-weight-error"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Introduce un peso válido en kg (mayor que 0 y hasta 100000)."));
    EXPECT_TRUE(page.weightInput()->hasFocus() || QApplication::focusWidget() == page.weightInput());
    // The error stays while the weight still does not read, and goes as
    // soon as it does.
    QTest::keyClick(page.weightInput(), Qt::Key_Backspace);
    EXPECT_TRUE(note->isVisible());
    page.weightInput()->selectAll();
    QTest::keyClicks(page.weightInput(), QStringLiteral("1,5"));
    EXPECT_FALSE(note->isVisible());
}

TEST_F(TripPlannerScreen, NumbersWithLettersAreRefusedAtTheirFieldAsTheyAreTyped) {
    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 800);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
    auto* note = page.findChild<FieldNote*>(QStringLiteral("planner-weight-error"));
    ASSERT_NE(note, nullptr);
    // The letters must stay in the field and be refused. If they were silently dropped, "12,59"
    // would be left, a good weight, and no note would appear.
    QTest::keyClicks(page.weightInput(), QStringLiteral("12abc,5e9"));
    EXPECT_TRUE(note->isVisible()) << "before any save";
    EXPECT_EQ(note->text(), QStringLiteral("Introduce un peso válido en kg (mayor que 0 y hasta 100000)."));
    page.weightInput()->clear();
    QTest::keyClicks(page.weightInput(), QStringLiteral("12,5"));
    EXPECT_FALSE(note->isVisible());

    // The carrier's kilometres, as the price beside them.
    TripPlannerPage autonomous(*api, {.autonomous = true}, clock, clock);
    autonomous.resize(480, 800);
    autonomous.show();
    drainEvents();
    auto* distance = autonomous.findChild<QLineEdit*>(QStringLiteral("planner-distance"));
    ASSERT_NE(distance, nullptr);
    QTest::keyClicks(distance, QStringLiteral("12km"));
    // Reads the errors from the controller's own list, limited to the distance. Comparing the
    // whole list also fails if the same error is reported twice.
    const auto distanceErrors = [&] {
        QStringList texts;
        for (const PlannerFieldError& e : autonomous.controller().shownFieldErrors())
            if (e.field == PlannerField::Distance) texts << e.text;
        return texts;
    };
    EXPECT_EQ(distanceErrors(), QStringList{QStringLiteral("Introduce kilómetros mayores que cero.")});
    distance->clear();
    QTest::keyClicks(distance, QStringLiteral("120,5"));
    EXPECT_TRUE(distanceErrors().isEmpty());
}

TEST_F(TripPlannerScreen, TheDockAndInstructionsWrapALongTextAndGrowWithIt) {
    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 800);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
    auto* notes = page.findChild<QPlainTextEdit*>(QStringLiteral("planner-stop-notes"));
    ASSERT_NE(notes, nullptr);
    // Taken while the field is empty, as the height to grow from.
    const int twoLines = notes->height();
    EXPECT_EQ(notes->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    type(notes, QStringLiteral("Muelle 4, rampa trasera; preguntar por Ana en recepción antes de "
                               "descargar y dejar los palés vacíos junto a la báscula."));
    drainEvents();
    EXPECT_GT(notes->height(), twoLines) << "a long text shows, not only its first two lines";
    // Sixty letters without a space offer no word boundary to wrap at, so the line must break
    // inside the word. A horizontal scroll bar with a maximum of 0 means that nothing sticks out
    // to the side.
    QTest::keyClicks(notes, QString(60, u'x'));
    drainEvents();
    EXPECT_LE(notes->horizontalScrollBar()->maximum(), 0) << "a long word wraps too";
}

TEST_F(TripPlannerScreen, EveryErrorShowsAtItsInputAndTheFirstTakesTheFocus) {
    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 700);
    page.show();
    // A widget gets the application's focus only in the active window, so without this step the
    // focus check further down could not succeed.
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
    TripPlannerController& c = page.controller();
    c.stops[0]->address = QStringLiteral("Zaragoza");
    // Three faults at once: the reference is left empty, the weight is "12kg" and the second stop
    // has no address. The first stop is filled, so the address error must name stop 2 and no
    // other.
    c.stops[1]->address = QString();
    // The focus is put on the button, where a user's press would leave it, so that its later place
    // on the reference is a real move.
    page.mainButton()->setFocus();
    QTest::keyClicks(page.weightInput(), QStringLiteral("12kg"));
    page.mainButton()->click();

    // Collects the visible notes as findChildren meets them in the widget tree, so the comparison
    // below checks their order as well as their texts.
    const auto shownNotes = [&] {
        QStringList texts;
        for (FieldNote* note : page.findChildren<FieldNote*>()) {
            if (note->isVisible()) texts << note->text();
        }
        return texts;
    };
    // Adds 1 for each visible outline and 0 for each hidden one; the number has to match that of
    // the notes.
    const auto outlines = [&] {
        int count = 0;
        for (QWidget* w : page.findChildren<QWidget*>(QStringLiteral("field-error-outline"))) count += w->isVisible();
        return count;
    };
    EXPECT_EQ(shownNotes(), QStringList({QStringLiteral("Introduce la referencia del viaje."),
                                         QStringLiteral("Introduce un peso válido en kg (mayor que 0 y hasta 100000)."),
                                         QStringLiteral("Introduce la dirección de la parada 2.")}));
    EXPECT_EQ(outlines(), 3);
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("planner-error"))->isVisible())
        << "nothing is said only below the last input";
    auto* reference = page.findChild<QLineEdit*>(QStringLiteral("planner-reference"));
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == reference; })) << "the highest error first";
    // The save is refused on the page itself, before anything is sent.
    EXPECT_EQ(service.requestCount("POST", "/trips/plan"), 0);

    // Typing a reference clears its own error without another save. The weight and the address
    // keep theirs, so three become two.
    QTest::keyClicks(reference, QStringLiteral("PED-9"));
    EXPECT_EQ(shownNotes().size(), 2);
    EXPECT_EQ(outlines(), 2);
}

TEST_F(TripPlannerScreen, ASavedBusinessFillsTheStopAndEditingTheNameTakesBackOnlyWhatCameFromIt) {
    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 900);
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    TripPlannerController& c = page.controller();
    // A card is looked up by the address of its draft, not by its position in the list.
    StopCard* card = page.cardOf(c.stops[1].get());
    ASSERT_NE(card, nullptr);
    SavedBusinessField* business = card->businessField();
    business->input()->setFocus();
    QTest::keyClicks(business->input(), QStringLiteral("frutas"));
    // The business search answers to a pause of 300 ms here, half of what the address search waits
    // for.
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(spinUntil([&] { return business->suggestions().size() == 1; }));
    EXPECT_EQ(service.lastRequest("GET", "/businesses")->rawQuery, QByteArray("q=frutas"));
    business->select(business->suggestions()[0]);
    // A reference to the live draft, not a copy: the checks after the later edits read the same
    // object again, so the stop must stay in the list until the end of the test.
    const StopDraft& d = *c.stops[1];
    EXPECT_EQ(d.businessName, QStringLiteral("Frutas Levante"));
    EXPECT_EQ(d.address, QStringLiteral("Mercavalencia, Carrer del Tramuntana 26, 46013 València"));
    EXPECT_EQ(d.businessTaxId, QStringLiteral("B46123456"));
    EXPECT_EQ(d.warehousePhone, QStringLiteral("+34 961 234 567"));
    EXPECT_TRUE(d.coordinatesValid());
    EXPECT_EQ(card->addressField()->text(), d.address);

    // The user changes the phone, then edits the company name away.
    c.stops[1]->warehousePhone = QStringLiteral("+34 600 111 222");
    business->input()->setFocus();
    // The first changed letter releases the business. Address, tax number and coordinates still
    // match what it brought, so they are emptied; the changed phone stays, and so does the name as
    // typed.
    QTest::keyClicks(business->input(), QStringLiteral(" Sur"));
    EXPECT_TRUE(d.address.isEmpty());
    EXPECT_TRUE(d.businessTaxId.isEmpty());
    EXPECT_EQ(d.warehousePhone, QStringLiteral("+34 600 111 222"));
    EXPECT_FALSE(d.lat);
    EXPECT_EQ(d.businessName, QStringLiteral("Frutas Levante Sur"));
}

TEST_F(TripPlannerScreen, RemoveButtonsFollowTheStopsAndCardsStayOnTheirOwnStop) {
    TripPlannerPage page(*api, {}, clock, clock);
    page.resize(480, 900);
    page.show();
    TripPlannerController& c = page.controller();
    // isVisibleTo() asks whether the button would show with the page, so a card scrolled out of
    // view does not matter. With two stops none can be removed; the third brings the button to
    // every card.
    EXPECT_FALSE(page.cardOf(c.stops[0].get())->removeButton()->isVisibleTo(&page));
    c.addStop();
    ASSERT_EQ(c.stops.size(), 3u);
    for (const StopDraftPtr& d : c.stops) EXPECT_TRUE(page.cardOf(d.get())->removeButton()->isVisibleTo(&page));
    StopCard* last = page.cardOf(c.stops[2].get());
    // The text marks the third card, so that it can be recognised once it has moved up.
    type(last->addressField()->input(), QStringLiteral("Bilbao"));
    EXPECT_EQ(last->removeButton()->text(), QStringLiteral("Eliminar descarga"));
    EXPECT_EQ(last->appointmentButton()->text().left(6), QStringLiteral("Cita: "));
    page.cardOf(c.stops[1].get())->removeButton()->click();
    // Stops added on the page go without a question, so no dialog is answered here; stored stops
    // do ask, as a later test shows. The third draft moves from index 2 to 1 and must keep the
    // very same card and its text, which cards reused by position would not do.
    ASSERT_TRUE(spinUntil([&] { return c.stops.size() == 2; }));
    EXPECT_EQ(page.cardOf(c.stops[1].get()), last);
    EXPECT_EQ(last->addressField()->text(), QStringLiteral("Bilbao"));
    // Two stops and 28 more make the limit of 30. A further addStop() does nothing and reports no
    // error.
    for (int i = 0; i < 28; ++i) c.addStop();
    EXPECT_EQ(c.stops.size(), 30u);
    c.addStop();
    EXPECT_EQ(c.stops.size(), 30u);
    for (int i = 0; i < 30; ++i) c.addReference();
    EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("planner-add-reference"))->isEnabled());
    EXPECT_EQ(c.additionalReferences.size(), 30);
}

TEST_F(TripPlannerScreen, TheDriverListOfARunningTripIsShownButLocked) {
    Json trip;
    for (const Json& t : service.trips()) {
        if (t["id"] == "t-101") trip = t;
    }
    // Without its stops the trip must have its plan loaded by the page, so the stops read below
    // come from the service.
    trip.erase("stops");
    TripPlannerPage page(*api, {.trip = trip}, clock, clock);
    page.show();
    // Both loads have to end: the driver's entry needs the list of drivers, and the stops need the
    // plan.
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers && !page.controller().loadingPlan; }));
    auto* drivers = page.findChild<QComboBox*>(QStringLiteral("planner-driver"));
    EXPECT_FALSE(drivers->isEnabled());
    EXPECT_EQ(drivers->itemText(0), QStringLiteral("Sin conductor asignado"));
    // The lock does not lose the choice. The box is disabled but still stands on the trip's
    // driver, while the entry for no driver keeps the first place.
    EXPECT_EQ(drivers->currentData().toString(), QStringLiteral("m-drv1"));
    EXPECT_EQ(page.mainButton()->label(), QStringLiteral("Guardar modificaciones"));
    // The stop already reached keeps its kind and cannot be removed.
    const StopDraftPtr& first = page.controller().stops[0];
    EXPECT_TRUE(first->progressed);
    EXPECT_FALSE(page.cardOf(first.get())->kindChoice()->isEnabled());
}

TEST_F(TripPlannerScreen, TheDayPickerKeepsItsBoundsAndALoadedDateOutsideThemStaysAsLoaded) {
    Json trip{{"id", "t-far"}, {"reference", "PED-FAR"}, {"status", "scheduled"}};
    Json stored = trip;
    stored["stops"] = Json::array({Json{{"id", "f-1"},
                                        {"kind", "load"},
                                        {"order", 1},
                                        {"place", "Zaragoza"},
                                        {"appointment_at", "2040-05-02T08:00:00Z"}},
                                   Json{{"id", "f-2"},
                                        {"kind", "unload"},
                                        {"order", 2},
                                        {"place", "Bilbao"},
                                        {"appointment_at", "2040-05-02T12:00:00Z"}}});
    // The service must know the trip before the page is made, because the page loads the plan for
    // the trip it was given without stops.
    service.trips().push_back(stored);
    TripPlannerPage page(*api, {.trip = trip}, clock, clock);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingPlan && !page.controller().loadingDrivers; }));
    const StopDraftPtr first = page.controller().stops[0];
    page.cardOf(first.get())->appointmentButton()->click();
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (calendar = page.findChild<QCalendarWidget*>("planner-day-picker")); }));
    // The stored day in 2040 lies beyond the last day allowed, so the calendar can only stand on
    // that last day, 1 January 2036. That day is a matter of display and must not reach the draft
    // unless it is accepted.
    EXPECT_EQ(calendar->minimumDate(), QDate(2024, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2036, 1, 1));
    EXPECT_EQ(calendar->selectedDate(), QDate(2036, 1, 1));
    // The pointer turns null if the dialog is deleted, so the wait below may see it either hidden
    // or gone.
    QPointer<QDialog> picker = qobject_cast<QDialog*>(calendar->window());
    picker->reject();
    ASSERT_TRUE(spinUntil([&] { return !picker || !picker->isVisible(); }));
    // Nothing picked: the stop keeps the date it was loaded with, and sends it.
    page.mainButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page.result().has_value(); }));
    // The same moment goes back as was loaded, now written in UTC with milliseconds. Had opening
    // the picker touched the draft, this would be a day in 2036.
    EXPECT_EQ(service.lastRequest("PATCH", "/trips/t-far/plan")->json->at("stops")[0]["appointment_at"],
              "2040-05-02T08:00:00.000Z");

    // A date picked inside the bounds, then a time: the appointment is set.
    TripPlannerPage again(*api, {.trip = trip}, clock, clock);
    again.show();
    ASSERT_TRUE(spinUntil([&] { return !again.controller().loadingPlan; }));
    const StopDraftPtr stop = again.controller().stops[1];
    again.cardOf(stop.get())->appointmentButton()->click();
    // The search runs on the second page and writes the variable anew at each try, so the calendar
    // of the first dialog is not read again.
    ASSERT_TRUE(spinUntil([&] { return (calendar = again.findChild<QCalendarWidget*>("planner-day-picker")); }));
    calendar->setSelectedDate(QDate(2030, 6, 1));
    qobject_cast<QDialog*>(calendar->window())->accept();
    QTimeEdit* time = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (time = again.findChild<QTimeEdit*>("planner-time-picker")); }));
    time->setTime(QTime(9, 45));
    qobject_cast<QDialog*>(time->window())->accept();
    ASSERT_TRUE(spinUntil([&] { return stop->appointment.date() == QDate(2030, 6, 1); }));
    EXPECT_EQ(stop->appointment.time(), QTime(9, 45));
    EXPECT_EQ(again.cardOf(stop.get())->appointmentButton()->text(), QStringLiteral("Cita: 01/06/2030 09:45"));
}

// The day and time pickers and the removal question answer through their own
// buttons and by Enter; the answers are read before their dialogs go (they
// are deleted on close), and a trip for today is planned and saved.
TEST_F(TripPlannerScreen, PickersAndTheRemovalQuestionAnswerByTheirButtonsAndByEnter) {
    clock.setWallTime(WallTime(std::chrono::seconds(1'797'415'200)));  // 16 December 2026, 10:00 UTC
    TripPlannerPage page(*api, {}, clock, clock);
    // Today comes from the page's clock, set before the page was built, and not from the date of
    // the machine running the test.
    const QDate today = page.controller().now().date();
    page.resize(480, 900);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers; }));
    TripPlannerController& c = page.controller();
    QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("planner-reference")), QStringLiteral("PED-HOY"));
    c.stops[0]->address = QStringLiteral("Zaragoza");
    c.stops[1]->address = QStringLiteral("Bilbao");
    // The first round presses the buttons and sets stop 1 to 07:05; the second uses Enter and sets
    // stop 2 to 18:45. Different times show that each answer reached its own stop.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "by the button");
        const StopDraftPtr stop = c.stops[byEnter ? 1 : 0];
        const QTime at(byEnter ? 18 : 7, byEnter ? 45 : 5);
        page.cardOf(stop.get())->appointmentButton()->click();
        // Guarded pointers, because the dialogs delete their contents on closing. They turn null
        // by themselves, which is what the checks after each answer look at.
        QPointer<QCalendarWidget> calendar;
        ASSERT_TRUE(spinUntil([&] { return (calendar = page.findChild<QCalendarWidget*>("planner-day-picker")); }));
        calendar->setSelectedDate(today);
        calendar->setFocus();
        // A fatal failure inside a helper ends only the helper. The macro ends this test as well,
        // before it goes on with a dialog that was not answered.
        ASSERT_NO_FATAL_FAILURE(answerDialog(calendar, byEnter));
        QPointer<QTimeEdit> time;
        ASSERT_TRUE(spinUntil([&] { return (time = page.findChild<QTimeEdit*>("planner-time-picker")); }));
        EXPECT_FALSE(calendar) << "the day picker's dialog went";
        time->setTime(at);
        time->setFocus();
        ASSERT_NO_FATAL_FAILURE(answerDialog(time, byEnter));
        EXPECT_FALSE(time) << "the time picker's dialog went";
        EXPECT_TRUE(spinUntil([&] { return stop->appointment == QDateTime(today, at, QTimeZone::systemTimeZone()); }))
            << stop->appointment.toString(Qt::ISODate).toStdString();
    }
    page.mainButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page.result().has_value(); }));
    const Json& sent = service.lastRequest("POST", "/trips/plan")->json->at("stops");
    for (const auto& [index, at] : {std::pair{0, QTime(7, 5)}, std::pair{1, QTime(18, 45)}}) {
        const QDateTime expected(today, at, QTimeZone::systemTimeZone());
        // The sent text is parsed and compared as a moment in time, so the expectation holds
        // whatever time zone the machine is in.
        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(sent[index]["appointment_at"].get<std::string>()),
                                        Qt::ISODateWithMs),
                  expected)
            << index;
    }

    // A stored trip of four stops: the question before removing a stored one.
    Json trip{{"id", "t-four"}, {"reference", "PED-4"}, {"status", "scheduled"}};
    Json stored = trip;
    stored["stops"] = Json::array();
    // Two removals follow, from four stops to three and from three to two. A shorter trip would
    // not do, since with two stops left the remove button is hidden.
    for (int i = 1; i <= 4; ++i) {
        stored["stops"].push_back(Json{{"id", "q-" + std::to_string(i)},
                                       {"kind", i == 1 ? "load" : "unload"},
                                       {"order", i},
                                       {"place", "Parada " + std::to_string(i)},
                                       {"appointment_at", "2030-05-02T08:00:00Z"}});
    }
    service.trips().push_back(stored);
    TripPlannerPage again(*api, {.trip = trip}, clock, clock);
    again.resize(480, 900);
    again.show();
    ASSERT_TRUE(spinUntil([&] { return !again.controller().loadingPlan; }));
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "by the button");
        const std::size_t before = again.controller().stops.size();
        again.cardOf(again.controller().stops.back().get())->removeButton()->click();
        QPointer<QDialog> question;
        ASSERT_TRUE(spinUntil([&] { return (question = again.findChild<QDialog*>("planner-remove-stop-dialog")); }));
        // The confirming button is passed by name, so the round by button cannot press the one
        // that keeps the stop.
        ASSERT_NO_FATAL_FAILURE(answerDialog(
            question, byEnter, question->findChild<QPushButton*>(QStringLiteral("planner-remove-confirm"))));
        ASSERT_TRUE(spinUntil([&] { return again.controller().stops.size() == before - 1; }));
        // The next round looks for a dialog of the same name, so the old one must be gone first or
        // it could be found again.
        ASSERT_TRUE(spinUntil([&] { return !question; }));
    }
}

TEST_F(TripPlannerScreen, CaptionsFollowALanguageChange) {
    TripPlannerPage page(*api, {}, clock, clock);
    // Looks for an exact text among the page's labels, hidden ones included.
    const auto shows = [&](const QString& text) {
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
        return false;
    };
    ASSERT_TRUE(shows(QStringLiteral("Datos del viaje")));
    // The language changes while the page is already standing, so its existing labels have to take
    // the new texts.
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    for (const char* source :
         {"Datos del viaje", "Referencia de transporte", "Matrícula del remolque", "Calle, número y localidad",
          "Nombre de la empresa / almacén", "Operación", "Muelle e instrucciones (opcional)"}) {
        const QString translated = korvelan::tr(source);
        // tr() giving back the Spanish text would let the next check pass on a page that had not
        // changed at all, so each caption must first prove to have a translation.
        EXPECT_NE(translated, QString::fromUtf8(source));
        EXPECT_TRUE(shows(translated)) << source;
    }
    StopCard* card = page.findChild<StopCard*>();
    ASSERT_NE(card, nullptr);
    // Entries of a combo box are not labels and escape the search above, so they are checked on
    // their own.
    EXPECT_EQ(card->kindChoice()->itemText(0), korvelan::tr("Carga"));
    EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("planner-driver"))->itemText(0),
              korvelan::tr("Sin conductor asignado"));
}

TEST_F(TripPlannerScreen, TheAddressInputIsOneLineGrowingToTwo) {
    AddressField field(*api, QString(), nullptr, clock);
    field.resize(320, 200);
    field.show();
    AddressInput* input = field.input();
    // The height of the empty input, compared with again once a long text has been replaced by a
    // short one.
    const int oneLine = input->height();
    EXPECT_EQ(input->shownLines(), 1);
    type(input, QStringLiteral("Polígono Industrial Cobo Calleja, Calle Ferrocarril 7, 28947 Fuenlabrada"));
    EXPECT_EQ(input->shownLines(), 2);
    EXPECT_GT(input->height(), oneLine);
    QTest::keyClicks(input, QString(400, u'x'));
    EXPECT_EQ(input->shownLines(), 2) << "never more than two";
    // The many letters run into the length limit: the text ends exactly at kMaxLength and what is
    // typed beyond it is dropped.
    EXPECT_EQ(field.text().size(), AddressField::kMaxLength);

    // Return does not break the address; the program's changes are not edits.
    int edits = 0;
    // Connected before setText(), so that a change made by the program would be counted if it were
    // reported as an edit.
    QObject::connect(input, &AddressInput::textEdited, [&] { ++edits; });
    field.setText(QStringLiteral("Gran Vía 28"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(field.text(), QStringLiteral("Gran Vía 28"));
    EXPECT_EQ(edits, 0);
    // The input shrinks back as well: after the long text it returns to the one line and the
    // height it started with.
    EXPECT_EQ(input->shownLines(), 1);
    EXPECT_EQ(input->height(), oneLine);
    // Two keystrokes, the space and the digit, give two edits. text() keeps the inner space as
    // typed.
    QTest::keyClicks(input, QStringLiteral(" 2"));
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(field.text(), QStringLiteral("Gran Vía 28 2"));
}
