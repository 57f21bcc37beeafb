// The extra-work offers against the fake service. The form: the body at the
// fake with its keys in order for both kinds, with and without parking,
// delivery and hours; the checks at their fields; a parking picked and then
// edited by hand; a refusal; one publication at a time; the offer on a
// driver's list. The report: the month's bounds, the person filter, periods
// that overlap, a missing amount, opening a trip; pages closed mid-request.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/components/field_error.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// A QDateTime made from a date and a time is local, so 10:00 here is ten o'clock on the machine's
// own calendar, whatever its time zone.
WallTime wallAt(const QDateTime& moment) { return WallTime(std::chrono::milliseconds(moment.toMSecsSinceEpoch())); }

// The order is part of what is checked, so the keys are taken as the Json iterates them and not
// sorted.
std::vector<std::string> keysOf(const Json& body) {
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Signs in as m-disp, stops the clock on a 13th of December and puts an empty root under the
// pages. Pages get the api by reference and the clock by pointer, and their pickers are replaced
// by answers the test sets beforehand.
class Extras : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
        // The form's first service day and the report's month are taken from this clock, so it is
        // set before a page opens.
        clock.setWallTime(wallAt(QDateTime(QDate(2026, 12, 13), QTime(10, 0))));
        root = new QWidget;
        navigator.setRoot(root);
    }
    void TearDown() override {
        while (navigator.depth() > 1) navigator.pop();
        // Requests still held by the fake are let go after the pages are popped, and the wait
        // gives their replies time to arrive while the service and api still exist.
        service.releaseStalled();
        QTest::qWait(200);
        drainEvents();
    }

    ExtraOfferForm* openForm() {
        ExtraOfferEnvironment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        // Records the day and the bounds the form proposed, then answers with nextDay. An empty
        // nextDay is a picker closed without a choice.
        environment.pickDay = [this](QDate initial, QDate first, QDate last) -> QCoro::Task<std::optional<QDate>> {
            offeredDays.push_back({initial, first, last});
            co_return nextDay;
        };
        environment.pickTime = [this](QTime initial) -> QCoro::Task<std::optional<QTime>> {
            offeredTimes.push_back(initial);
            co_return nextTime;
        };
        auto* form = new ExtraOfferForm(*api, &navigator, std::move(environment));
        // The form is also the connection's context, so the connection ends with the form.
        QObject::connect(form, &ExtraOfferForm::published, form, [this](const Json& offer) { published = offer; });
        navigator.push(form);
        form->resize(480, 1000);
        return form;
    }
    // Goes through key presses, so the field sees an edit by the user and not a value set by code.
    // The selection makes the new text replace the old one. An empty text presses nothing, so it
    // leaves the field as it was.
    void type(QLineEdit* input, const QString& text) {
        input->setFocus();
        input->selectAll();
        QTest::keyClicks(input, text);
    }
    void fillPlaces(ExtraOfferForm& form, const QString& origin = QStringLiteral("Getafe"),
                    const QString& destination = QStringLiteral("Toledo")) {
        type(form.originField()->input(), origin);
        type(form.destinationField()->input(), destination);
    }
    // The answer is set before the form asks, since the picker gives back nextTime when it is
    // called.
    std::optional<QTime> pickTime(ExtraOfferForm& form, QCoro::Task<> (ExtraOfferForm::*choose)(), QTime time) {
        nextTime = time;
        runTask((form.*choose)());
        return nextTime;
    }
    // Points into the fake's record of the last publication, and is null when there was none or it
    // had no JSON. A test that publishes again copies the body first.
    const Json* lastBody() {
        const RecordedRequest* last = service.lastRequest("POST", QStringLiteral("/extra-offers"));
        return last && last->json ? &*last->json : nullptr;
    }
    int posts() { return service.requestCount("POST", QStringLiteral("/extra-offers")); }

    // Without wait the page is returned while it is still loading, which a test with a stalled
    // reply needs: waiting there would run into the time limit.
    ExtrasReportPage* openReport(std::optional<QString> memberId, bool filter, bool wait = true) {
        ExtrasReportEnvironment environment;
        environment.clock = &clock;
        environment.pickRange = [this](DateRange, QDate, QDate) -> QCoro::Task<std::optional<DateRange>> {
            co_return nextRange;
        };
        auto* page = new ExtrasReportPage(
            *api, std::move(memberId), filter,
            [this](Json trip) -> QCoro::Task<> {
                // Opening a trip is passed to the page as a callback, so the test notes the id and
                // shows no further page.
                opened << qText(readId(trip, "id"));
                co_return;
            },
            &navigator, std::move(environment));
        navigator.push(page);
        page->resize(480, 1000);
        if (wait) {
            EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        }
        return page;
    }
    // Kept raw, so the order of the parameters and their percent encoding can both be compared.
    QString reportQuery() {
        const RecordedRequest* last = service.lastRequest("GET", QStringLiteral("/extras/report"));
        return last ? QString::fromLatin1(last->rawQuery) : QString();
    }

    // Declared before the navigator and so destroyed after it, as is the clock: pages hold on to
    // both.
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Navigator navigator;
    QPointer<QWidget> root;
    std::optional<QDate> nextDay;
    std::optional<QTime> nextTime;
    std::optional<DateRange> nextRange;
    std::vector<std::tuple<QDate, QDate, QDate>> offeredDays;
    std::vector<QTime> offeredTimes;
    std::optional<Json> published;
    QStringList opened;
};

}  // namespace

// The smallest offer that may go out. Hours are sent as null when not chosen, while the run count,
// parking, delivery and business ids have no key at all.
TEST_F(Extras, PublishesADayOfWorkWithNothingOptional) {
    QPointer<ExtraOfferForm> form = openForm();
    fillPlaces(*form);
    // Zero is a valid price: it is sent as 0 cents and not taken for an empty field.
    type(form->priceInput(), QStringLiteral("0"));
    runTask(form->save());
    ASSERT_NE(lastBody(), nullptr);
    const Json& body = *lastBody();
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"work_type", "title", "description", "origin", "destination", "delivery_mode",
                                        "service_date", "start_time", "end_time", "price_cents"}));
    EXPECT_EQ(body["work_type"], "jornada");
    EXPECT_EQ(body["delivery_mode"], "direct");
    EXPECT_EQ(body["service_date"], "2026-12-13");
    EXPECT_TRUE(body["start_time"].is_null());
    EXPECT_TRUE(body["end_time"].is_null());
    EXPECT_EQ(body["price_cents"], 0);
    // The page closed with the created offer.
    ASSERT_TRUE(published);
    EXPECT_EQ(readText(*published, "origin"), "Getafe");
    // Either outcome means closed: the form may already be deleted, which the QPointer shows, or
    // only be off the top.
    EXPECT_TRUE(spinUntil([&] { return !form || !navigator.isOnTop(form); }));
}

// The full body: every optional part is filled, so the key list below is the longest the form is
// seen to send.
TEST_F(Extras, PublishesRunsThroughAPickedParkingWithDeliveryAndHours) {
    ExtraOfferForm* form = openForm();
    form->setWorkType(QStringLiteral("viajes"));
    EXPECT_TRUE(form->runCountInput()->isVisibleTo(form));
    // Choosing "viajes" brings up the count with 2 in it.
    EXPECT_EQ(form->runCountInput()->text(), QStringLiteral("2"));
    type(form->runCountInput(), QStringLiteral("3"));
    form->titleInput()->setText(QStringLiteral("  Extra de sábado "));
    // One business has a number as id and the other a string. Each must come back in the body with
    // its own type.
    form->originField()->select(parseJson(R"({"id": 41, "name": "Frutas Getafe"})"));
    form->destinationField()->select(parseJson(R"({"id": "b-9", "name": "Almacén Toledo"})"));
    EXPECT_EQ(pickTime(*form, &ExtraOfferForm::chooseStart, QTime(6, 0)), QTime(6, 0));
    pickTime(*form, &ExtraOfferForm::chooseEnd, QTime(14, 30));
    // What the pickers open at while nothing is chosen: 6:00 for the start and 13:00 for the end.
    // The delivery hour further down opens at 8:00.
    EXPECT_EQ(offeredTimes, (std::vector<QTime>{QTime(6, 0), QTime(13, 0)}));
    nextDay = QDate(2026, 12, 14);
    runTask(form->chooseDeliveryDate());
    pickTime(*form, &ExtraOfferForm::chooseDeliveryTime, QTime(7, 30));
    EXPECT_EQ(offeredTimes.back(), QTime(8, 0));
    form->parkingSwitch()->click();
    // The saved parkings are fetched once the switch is on, so the list fills some time later.
    ASSERT_TRUE(spinUntil([&] { return !form->parkings().empty(); }));
    form->pickParking(parseJson(R"({"choice_id": "parking:p-7", "pin_id": 7, "title": "Parking Villaverde"})"));
    EXPECT_EQ(form->parkingNameInput()->text(), QStringLiteral("Parking Villaverde"));
    EXPECT_EQ(form->parkingAddressInput()->text(), QString()) << "no address: empty";
    // A decimal comma and half a cent: 0,125 is 12.5 cents, which rounds up to the 13 in the body.
    type(form->priceInput(), QStringLiteral("0,125"));
    form->descriptionInput()->setPlainText(QStringLiteral(" Recogida a las 6 "));
    runTask(form->save());
    ASSERT_NE(lastBody(), nullptr);
    const Json& body = *lastBody();
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"work_type", "run_count", "title", "description", "origin", "destination",
                                        "delivery_mode", "origin_business_id", "destination_business_id",
                                        "parking_name", "parking_pin_id", "parking_address", "delivery_date",
                                        "delivery_time", "service_date", "start_time", "end_time", "price_cents"}));
    EXPECT_EQ(body["run_count"], 3);
    EXPECT_EQ(body["title"], "Extra de sábado");
    EXPECT_EQ(body["description"], "Recogida a las 6");
    EXPECT_EQ(body["origin_business_id"], 41) << "as received";
    EXPECT_EQ(body["destination_business_id"], "b-9");
    EXPECT_EQ(body["delivery_mode"], "parking");
    // The pin came as the number 7 and goes out as text, unlike the business ids, which keep their
    // type.
    EXPECT_EQ(body["parking_pin_id"], "7");
    EXPECT_EQ(body["parking_address"], "");
    EXPECT_EQ(body["delivery_date"], "2026-12-14");
    EXPECT_EQ(body["delivery_time"], "07:30");
    EXPECT_EQ(body["start_time"], "06:00");
    EXPECT_EQ(body["end_time"], "14:30");
    EXPECT_EQ(body["price_cents"], 13);

    // The offer is then on conductor1's list, its route resolved.
    auto driverStorage = std::make_shared<MemorySecureStorage>();
    const TokenPair tokens = service.issueTokens(QStringLiteral("m-drv1"));
    runTask(driverStorage->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
    runTask(driverStorage->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
    KorvelanApi driver(driverStorage);
    runTask(driver.restore());
    const Json offers = runTask(driver.getList(QStringLiteral("/offers")));
    ASSERT_TRUE(published);
    const auto found = std::find_if(offers.begin(), offers.end(),
                                    [&](const Json& o) { return readId(o, "id") == readId(*published, "id"); });
    // The iterator is read in the next step, so the offer must have been found.
    ASSERT_NE(found, offers.end());
    // The delivery day is read from the offer's route_data, where the service puts it, and not
    // from the top level it was sent in.
    EXPECT_EQ(readText(readMap(*found, "route_data"), "delivery_date"), "2026-12-14");
}

TEST_F(Extras, ParkingRowsSendOnlyWhatIsShownAndPicked) {
    ExtraOfferForm* form = openForm();
    fillPlaces(*form);
    type(form->priceInput(), QStringLiteral("200"));
    form->setThroughParking(true);
    form->pickParking(parseJson(R"({"pin_id": "p-3", "title": "Parking Norte", "address": "Calle 1"})"));
    // A hand edit of the picked name parts from the saved parking.
    form->parkingNameInput()->setFocus();
    // Puts the cursor at the end with nothing selected, so the keys add to the name. type() would
    // replace it whole. The address stays, and only the link to the saved parking is dropped.
    form->parkingNameInput()->end(false);
    QTest::keyClicks(form->parkingNameInput(), QStringLiteral(" B"));
    EXPECT_FALSE(form->draft().parkingPinId);
    // A failed publication leaves the form open with its values, so the same form can be saved a
    // second time below.
    service.script("POST", QStringLiteral("/extra-offers"), FakeReply::error(500, QStringLiteral("x")));
    runTask(form->save());
    const Json edited = *lastBody();
    EXPECT_FALSE(edited.contains("parking_pin_id"));
    EXPECT_EQ(edited["parking_name"], "Parking Norte B");
    EXPECT_EQ(edited["parking_address"], "Calle 1");

    // Off: direct, and none of the kept parking values go.
    form->setThroughParking(false);
    EXPECT_FALSE(form->parkingNameInput()->isVisibleTo(form));
    // The delivery day cleared with its "Quitar horario" sends neither key.
    nextDay = QDate(2026, 12, 20);
    runTask(form->chooseDeliveryDate());
    nextTime = QTime(9, 0);
    runTask(form->chooseDeliveryTime());
    // One button clears the delivery's day and hour together, which is why neither key may appear.
    form->findChild<QPushButton*>(QStringLiteral("extra-clear-delivery"))->click();
    service.script("POST", QStringLiteral("/extra-offers"), FakeReply::error(500, QStringLiteral("x")));
    runTask(form->save());
    const Json direct = *lastBody();
    EXPECT_EQ(direct["delivery_mode"], "direct");
    // The parking keys are missing because the switch is off, the delivery keys because they were
    // cleared.
    for (const char* key : {"parking_name", "parking_pin_id", "parking_address", "delivery_date", "delivery_time"})
        EXPECT_FALSE(direct.contains(key)) << key;
    EXPECT_EQ(form->parkingNameInput()->text(), QStringLiteral("Parking Norte B")) << "kept, unsent";
}

TEST_F(Extras, ChecksShowAtTheirFieldsAndSendNothing) {
    ExtraOfferForm* form = openForm();
    // Needed for the isVisible() check near the end: a label counts as visible only when its
    // window is shown.
    form->show();
    form->setWorkType(QStringLiteral("viajes"));
    form->setThroughParking(true);
    // One letter is too short for a place and an empty one is missing; both give the same text.
    // Further down "Ge" and "To", with two letters, pass.
    fillPlaces(*form, QStringLiteral("G"), QString());
    // One cent above the largest price. 100000 itself is accepted later.
    type(form->priceInput(), QStringLiteral("100000,01"));
    const auto shown = [form](ExtraOfferField field) { return form->fieldError(field)->text(); };
    // Below the range, above it, and not a whole number. The other fields stay wrong in every
    // round, so each save must report all five errors at once and not stop at the first.
    for (const char* runs : {"0", "21", "2.5"}) {
        type(form->runCountInput(), QString::fromUtf8(runs));
        runTask(form->save());
        EXPECT_EQ(shown(ExtraOfferField::RunCount), QStringLiteral("Indica entre 1 y 20 viajes")) << runs;
        EXPECT_EQ(shown(ExtraOfferField::Origin), QStringLiteral("Completa este campo"));
        EXPECT_EQ(shown(ExtraOfferField::Destination), QStringLiteral("Completa este campo"));
        EXPECT_EQ(shown(ExtraOfferField::ParkingName), QStringLiteral("Completa este campo"));
        EXPECT_EQ(shown(ExtraOfferField::Price), QStringLiteral("Indica un importe válido"));
    }
    EXPECT_EQ(posts(), 0);
    type(form->priceInput(), QStringLiteral("-1"));
    type(form->runCountInput(), QStringLiteral("20"));
    runTask(form->save());
    // A mended field loses its error on the next save even though others are still wrong.
    EXPECT_EQ(shown(ExtraOfferField::RunCount), QString()) << "mended";
    EXPECT_EQ(shown(ExtraOfferField::Price), QStringLiteral("Indica un importe válido"));
    type(form->priceInput(), QStringLiteral("100000"));
    fillPlaces(*form, QStringLiteral("Ge"), QStringLiteral("To"));
    type(form->parkingNameInput(), QStringLiteral("P1"));

    // Only a start: the interval; then the same hour twice.
    pickTime(*form, &ExtraOfferForm::chooseStart, QTime(14, 0));
    runTask(form->save());
    EXPECT_EQ(form->errorText(), QStringLiteral("Indica un intervalo válido de inicio y fin."));
    pickTime(*form, &ExtraOfferForm::chooseEnd, QTime(14, 0));
    runTask(form->save());
    // The end must come after the start. The same hour is refused just like a missing end.
    EXPECT_EQ(form->errorText(), QStringLiteral("Indica un intervalo válido de inicio y fin."));
    pickTime(*form, &ExtraOfferForm::chooseEnd, QTime(15, 0));

    // A delivery day left behind a later service day.
    nextDay = QDate(2026, 12, 15);
    runTask(form->chooseDeliveryDate());
    nextDay = QDate(2026, 12, 18);
    runTask(form->chooseServiceDate());
    // The service day can go from the clock's today, the 13th, up to the last day offered, and the
    // picker opens on the day chosen so far.
    EXPECT_EQ(offeredDays.back(), std::make_tuple(QDate(2026, 12, 13), QDate(2026, 12, 13), QDate(2100, 1, 1)));
    EXPECT_TRUE(form->deliveryDateButton()->text().contains(QStringLiteral("15"))) << "the old day still shows";
    nextDay.reset();
    runTask(form->chooseDeliveryDate());
    // The earliest delivery is now the 18th, so the picker opens there and not on the old 15th.
    // Closing it keeps the 15th in the draft, and the save has to catch that.
    EXPECT_EQ(offeredDays.back(), std::make_tuple(QDate(2026, 12, 18), QDate(2026, 12, 18), QDate(2100, 1, 1)));
    EXPECT_EQ(form->draft().deliveryDate, QDate(2026, 12, 15)) << "a cancelled picker changes nothing";
    runTask(form->save());
    EXPECT_EQ(form->errorText(), QStringLiteral("La descarga no puede ser anterior a la carga."));
    EXPECT_EQ(posts(), 0);

    // The service's refusal: its text above the button, the input kept.
    nextDay = QDate(2026, 12, 18);
    // Unloading on the loading day itself is allowed: the form now sends, and the refusal comes
    // from the service.
    runTask(form->chooseDeliveryDate());
    service.script("POST", QStringLiteral("/extra-offers"),
                   FakeReply::json(parseJson(R"({"detail": [{"loc": ["body", "origin"], "msg": "too short"}]})"), 422));
    runTask(form->save());
    // A 422 whose detail is a list of field errors is shown as one general sentence, not with the
    // service's own wording.
    EXPECT_EQ(form->errorText(), QStringLiteral("Revisa los datos del formulario."));
    EXPECT_TRUE(form->errorLabel()->isVisible());
    EXPECT_TRUE(form->publishButton()->isEnabled());
    EXPECT_EQ(form->priceInput()->text(), QStringLiteral("100000"));
    EXPECT_TRUE(navigator.isOnTop(form));
}

TEST_F(Extras, OnePublicationAtATimeAndAPageClosedMidRequest) {
    QPointer<ExtraOfferForm> form = openForm();
    fillPlaces(*form);
    type(form->priceInput(), QStringLiteral("19,99"));
    service.script("POST", QStringLiteral("/extra-offers"), FakeReply::stall());
    // Started without waiting for it, because the reply is held back and runTask would not return.
    launch(form->save());
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(form->saving());
    EXPECT_FALSE(form->publishButton()->isEnabled());
    EXPECT_EQ(form->publishButton()->text(), QStringLiteral("Publicando…"));
    // A second save while the first is under way ends at once and sends nothing, so the count
    // stays at one.
    runTask(form->save());
    EXPECT_EQ(posts(), 1);
    navigator.pop();
    drainEvents();
    // The form is gone before its reply is released. That order is the point of the test: the
    // reply must find nobody and touch nothing.
    EXPECT_FALSE(form);
    service.releaseStalled();
    QTest::qWait(200);
    drainEvents();
    EXPECT_FALSE(published) << "a result after the page went is dropped";
}

TEST_F(Extras, ReportAsksForTheMonthAndThePersonChosen) {
    ExtrasReportPage* page = openReport(std::nullopt, true);
    // The clock says the 13th, and the report asks for the whole month, first and last day
    // included.
    EXPECT_EQ(reportQuery(), QStringLiteral("from_date=2026-12-01&to_date=2026-12-31"));
    ASSERT_TRUE(spinUntil([&] { return page->peopleFilter()->count() > 1; }));
    EXPECT_GE(page->peopleFilter()->findData(QStringLiteral("m-ctr")), 1);
    EXPECT_EQ(page->peopleFilter()->findData(QStringLiteral("m-disp")), -1) << "drivers and contractors only";
    EXPECT_EQ(page->peopleFilter()->itemText(0), QStringLiteral("Todos los conductores"));
    EXPECT_TRUE(page->peopleFilter()->isVisibleTo(page));
    page->selectMember(QStringLiteral("m-drv1"));
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(reportQuery(), QStringLiteral("from_date=2026-12-01&to_date=2026-12-31&member_id=m-drv1"));
    EXPECT_EQ(page->peopleFilter()->currentData().toString(), QStringLiteral("m-drv1"));
    // No person takes member_id out of the query altogether; it is not sent empty.
    page->selectMember(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(reportQuery(), QStringLiteral("from_date=2026-12-01&to_date=2026-12-31"));

    // A leap February ends on the 29th.
    clock.setWallTime(wallAt(QDateTime(QDate(2028, 2, 10), QTime(9, 0))));
    // The space and the slash show that an id is percent-encoded before it goes into the query.
    // The page was asked for a filter too, but with one person fixed it stays hidden.
    ExtrasReportPage* one = openReport(QStringLiteral("m drv/1"), true);
    EXPECT_EQ(reportQuery(), QStringLiteral("from_date=2028-02-01&to_date=2028-02-29&member_id=m%20drv%2F1"));
    EXPECT_FALSE(one->peopleFilter()->isVisibleTo(one)) << "one person: no filter";
}

TEST_F(Extras, OnlyTheNewestPeriodApplies) {
    ExtrasReportPage* page = openReport(std::nullopt, false);
    // Matches on the query, so only November's request is held. October's, for the same path, gets
    // its own answer below.
    service.scriptWhen(
        "GET",
        [](const RecordedRequest& r) {
            return r.path.endsWith(QStringLiteral("/extras/report")) && r.rawQuery.contains("2026-11-01");
        },
        FakeReply::stall());
    nextRange = DateRange{QDate(2026, 11, 1), QDate(2026, 11, 30)};
    launch(page->choose());
    ASSERT_TRUE(service.waitForStalled(1));
    service.script("GET", QStringLiteral("/extras/report?from_date=2026-10-01&to_date=2026-10-31"),
                   FakeReply::json(parseJson(R"({"items": [{"title": "Octubre"}, 3], "total_extras": 1})")));
    nextRange = DateRange{QDate(2026, 10, 1), QDate(2026, 10, 31)};
    // The newer period runs to its end while the older request is still open. Loading must be over
    // then, without waiting for the one that was overtaken.
    runTask(page->choose());
    EXPECT_FALSE(page->loading());
    service.releaseStalled(FakeReply::json(parseJson(R"({"items": [], "total_extras": 9})")));
    QTest::qWait(200);
    drainEvents();
    // November's late reply says 9 and October's said 1. Taking the last one to arrive would put
    // November's figures under October's dates.
    EXPECT_EQ(records::readWhole(page->report(), "total_extras"), 1) << "the overtaken reply is dropped";
    EXPECT_FALSE(page->loading());
    // The scripted items hold an object and the number 3. The number is no item and gets no row.
    EXPECT_EQ(page->itemList()->findChildren<QWidget*>(QStringLiteral("extra-item")).size(), 1);
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("extras-pick-period"))
                    ->text()
                    .contains(QStringLiteral("2026-10-01 — 2026-10-31")));
    // No amount is none: 0.00 €; no trip: no "Ver detalles".
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("extras-amount"))->text(),
              QStringLiteral("Importe acordado: 0.00 €"));
    EXPECT_TRUE(page->itemList()->findChildren<QPushButton*>().isEmpty());
}

TEST_F(Extras, ReportErrorsKeepTheLastGoodReportAndTripsOpen) {
    // Read once and used for both the clock and the scripted query, so the two name the same month
    // even if the day changes during the test.
    const QDate today = QDate::currentDate();
    clock.setWallTime(wallAt(QDateTime(today, QTime(12, 0))));
    ExtrasReportPage* page = openReport(std::nullopt, true);
    const Json good = page->report();
    ASSERT_EQ(records::readWhole(good, "total_extras"), 5);
    EXPECT_EQ(records::readWhole(good, "completed_extras"), 2);
    EXPECT_EQ(page->monthTotal()->text(), QStringLiteral("5"));
    service.script("GET",
                   QStringLiteral("/extras/report?from_date=") + monthOf(today).first.toString(Qt::ISODate) +
                       QStringLiteral("&to_date=") + monthOf(today).last.toString(Qt::ISODate),
                   FakeReply::error(500, QStringLiteral("Fallo")));
    runTask(page->load());
    EXPECT_TRUE(page->errorText());
    // A failed load sets the error beside the report and does not empty it.
    EXPECT_EQ(page->report(), good);
    // Five items with a trip, one without.
    const QList<QPushButton*> details = page->itemList()->findChildren<QPushButton*>();
    EXPECT_EQ(details.size(), 5);
    runTask(page->openItemTrip(parseJson(R"({"trip_id": "t-106"})")));
    EXPECT_EQ(opened, QStringList{QStringLiteral("t-106")});
    // An item without a trip_id is ignored quietly.
    runTask(page->openItemTrip(parseJson(R"({"title": "sin viaje"})")));
    // The page hands the id to the callback and does not fetch the trip for itself.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/")), 0);
}

TEST_F(Extras, AReportClosedMidRequest) {
    // Scripted before the page is made, since the page sends its first request on opening.
    service.script("GET", QStringLiteral("/extras/report?from_date=2026-12-01&to_date=2026-12-31"), FakeReply::stall());
    QPointer<ExtrasReportPage> page = openReport(std::nullopt, true, false);
    ASSERT_TRUE(service.waitForStalled(1));
    navigator.pop();
    drainEvents();
    EXPECT_FALSE(page);
    // The reply arrives for a page that no longer exists. Nothing is compared afterwards: the test
    // holds if the late reply is dropped without reaching the deleted page.
    service.releaseStalled();
    QTest::qWait(200);
    drainEvents();
}
