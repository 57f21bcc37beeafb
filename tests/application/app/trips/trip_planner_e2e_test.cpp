// The trip planner's saves against the fake service over HTTPS: the request
// of every mode with its body exactly as sent (keys in order), the loading of
// drivers and stored plans, and the distance estimate.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <algorithm>

#include "application/app/trips/planner/trip_planner_controller.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Friday 27 March 2026, 11:00 in Madrid: the defaults fall on Saturday the
// 28th, the day before summer time starts.
const WallTime kNow = WallTime(std::chrono::seconds(1'774'605'600));

// Names the zone explicitly, so the expected moment is right on both sides of the change: 08:00 on
// 28 March is 07:00 UTC, while 09:00 on the 29th is 07:00 UTC as well.
QDateTime madrid(int month, int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone("Europe/Madrid"));
}

class TripPlannerService : public ::testing::Test, public ServiceFixture {
protected:
    // The zone is only checked, not set: the process has to be started with it. A failed assertion
    // here keeps the test body from running. The session is saved before the client is made, so
    // that restore finds a signed-in dispatcher.
    void SetUp() override {
        ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Madrid")) << "the test pins TZ";
        clock.setWallTime(kNow);
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // Builds a controller on the fixture's client and clock, with the dialog for removals replaced
    // by a scripted answer. Nothing is loaded yet; most tests call load next, as the page would.
    std::unique_ptr<TripPlannerController> planner(TripPlannerArgs args) {
        auto controller = std::make_unique<TripPlannerController>(*api, std::move(args), clock);
        // Notes what the user would be asked and answers with the current value of `answer`, read
        // at the moment of the question, so a test can change its mind between two removals.
        controller->confirmRemoval = [this](QString label) -> QCoro::Task<bool> {
            asked << label;
            co_return answer;
        };
        return controller;
    }

    // Runs the reads of the mode to their end.
    void load(TripPlannerController& c) {
        // An autonomous trip has no driver list to read, and a stored plan exists only when a trip
        // was passed in. An offer with a trip of its own therefore reads the plan but no drivers.
        if (!c.args().autonomous) runTask(c.loadDrivers());
        if (c.args().trip) runTask(c.loadExistingPlan());
    }

    // The body of the last `method` request to `path`, as sent.
    std::string sentBody(const QByteArray& method, const QString& path) {
        // Gives the raw bytes and not parsed JSON, so that the order of the keys and the way
        // numbers are written are compared too. The marker makes a request that was not sent
        // visible in the failure text.
        const RecordedRequest* request = service.lastRequest(method, path);
        if (!request) return "<not sent>";
        return request->body.toStdString();
    }

    // Saves and gives what the page would close with (null when it stays).
    Json save(TripPlannerController& c) {
        // Stays null when submit ends without the `saved` signal, whether a check failed or the
        // service refused.
        Json reply;
        QObject::connect(&c, &TripPlannerController::saved, [&](const Json& r) { reply = r; });
        runTask(c.submit());
        return reply;
    }

    // Sets the texts only, as if typed by hand. The stop gets no coordinates from this, so its
    // body has no lat and lng until addressPicked supplies them.
    void fill(StopDraft& d, const char* address, const char* business) {
        d.address = QString::fromUtf8(address);
        d.businessName = QString::fromUtf8(business);
    }

    // A stored trip with fixed times, so that its bodies are golden.
    Json storeTrip(const std::string& status) {
        // Builds one stop. The order is passed as JSON and not as an integer, so that a test can
        // store 2.0 and see it accepted as 2.
        const auto stop = [](const char* id, const char* kind, Json order, const char* place, Json at) {
            return Json{{"id", id},
                        {"kind", kind},
                        {"order", order},
                        {"place", place},
                        {"business_name", "Almacén"},
                        {"appointment_at", at},
                        {"lat", 41.65},
                        {"lng", -0.88},
                        {"arrived_at", nullptr},
                        {"started_at", nullptr},
                        {"finished_at", nullptr}};
        };
        Json trip = Json{{"id", "t-gold"},
                         {"reference", "PED-77"},
                         {"references", Json::array({"PED-77", "EXT-1", "EXT-2"})},
                         {"status", status},
                         {"assigned_member_id", "m-drv1"},
                         {"trailer_plate", "R-7777-ZZZ"},
                         {"cargo_weight_kg", "12500.0"},
                         {"origin", "Zaragoza"},
                         {"destination", "Bilbao"},
                         // Sent out of order, one order written as 2.0, one stop without a time.
                         {"stops", Json::array({stop("s-3", "unload", 3, "Bilbao", "2026-03-30T09:00:00Z"),
                                                stop("s-1", "load", 1, "Zaragoza", "2026-03-28T07:00:00Z"),
                                                stop("s-2", "other", 2.0, "Logroño", nullptr)})}};
        // This is s-1, the loading stop, since the stops are stored out of order. Having been
        // reached, it can neither be removed nor change its kind.
        trip["stops"][1]["arrived_at"] = "2026-03-28T07:05:00Z";
        // The new trip is the last one in the store, and tests reach it through back() to spoil or
        // mend it.
        service.trips().push_back(trip);
        // The caller gets the trip without its stops, so the planner has to read them from the
        // service. Later edits to this copy do not reach the stored trip.
        Json shown = trip;
        shown.erase("stops");
        return shown;
    }

    // Set to a fixed moment in SetUp, so that default appointments and the check for a future
    // publication do not depend on the day of the run.
    ManualClock clock;
    std::shared_ptr<KorvelanApi> api;
    QStringList asked;
    bool answer = true;
};

}  // namespace

// Follows one plan from the defaults to the bytes sent. Texts are trimmed, blank extra references
// are dropped and empty fields go out as null.
TEST_F(TripPlannerService, CreateSendsThePlanWithUtcAppointmentsAcrossTheMarchChange) {
    auto c = planner({.assignedMemberId = QStringLiteral("m-drv1")});
    load(*c);
    EXPECT_EQ(c->title(), QStringLiteral("Programar viaje"));
    EXPECT_EQ(c->selectedMemberId, QStringLiteral("m-drv1"));
    ASSERT_EQ(c->stops.size(), 2u);
    EXPECT_EQ(c->stops[0]->appointment, madrid(3, 28, 8));
    EXPECT_EQ(c->stops[1]->appointment, madrid(3, 28, 12));

    c->reference = QStringLiteral("  PED-900 ");
    c->additionalReferences = {QStringLiteral(" EXT-1 "), QStringLiteral("  "), QStringLiteral("EXT-2")};
    c->trailerPlate = QStringLiteral(" R-1234-BBC ");
    c->setCargoWeightText(QStringLiteral("12.500"));
    fill(*c->stops[0], "Calle de Alcalá 45, 28014 Madrid", "Frutas Castilla");
    // Attaches coordinates to the first stop only; in the expected body it is the only one with
    // lat and lng.
    c->addressPicked(c->stops[0],
                     Json{{"address", "Calle de Alcalá 45, 28014 Madrid"}, {"lat", 40.419}, {"lng", -3.697}});
    c->stops[0]->dock = QStringLiteral(" 4 ");
    // A new stop goes to the end, two hours after the one before it, here 12:00 plus two. It is an
    // unloading stop, so the former last one can become "other" while the plan still ends in
    // unloading.
    c->addStop();
    ASSERT_EQ(c->stops.size(), 3u);
    EXPECT_EQ(c->stops[2]->appointment, madrid(3, 28, 14));
    c->stops[1]->kind = QStringLiteral("other");
    fill(*c->stops[1], "Gran Vía 28, 28013 Madrid", "");
    // Summer time starts in the night: 09:00 on the 29th is 07:00 UTC.
    c->setAppointment(c->stops[2], madrid(3, 29, 9));
    fill(*c->stops[2], "Avenida Diagonal 640, 08017 Barcelona", "Terminal");
    c->stops[2]->warehousePhone = QStringLiteral("+34 600 000 000");

    const Json reply = save(*c);
    // The offset is taken for each appointment on its own day: 08:00 on the 28th and 09:00 on the
    // 29th are both sent as 07:00 UTC.
    EXPECT_EQ(sentBody("POST", "/trips/plan"),
              R"({"cargo_weight_kg":12500,"reference":"PED-900","additional_references":["EXT-1","EXT-2"],)"
              R"("assigned_member_id":"m-drv1","trailer_plate":"R-1234-BBC","stops":[)"
              R"({"kind":"load","lat":40.419,"lng":-3.697,"place":"Calle de Alcalá 45, 28014 Madrid",)"
              R"("business_tax_id":null,"business_name":"Frutas Castilla","appointment_at":"2026-03-28T07:00:00.000Z",)"
              R"("reference":null,"dock":"4","notes":null,"warehouse_phone":null},)"
              R"({"kind":"other","place":"Gran Vía 28, 28013 Madrid","business_tax_id":null,"business_name":null,)"
              R"("appointment_at":"2026-03-28T11:00:00.000Z","reference":null,"dock":null,"notes":null,)"
              R"("warehouse_phone":null},)"
              R"({"kind":"unload","place":"Avenida Diagonal 640, 08017 Barcelona","business_tax_id":null,)"
              R"("business_name":"Terminal","appointment_at":"2026-03-29T07:00:00.000Z","reference":null,)"
              R"("dock":null,"notes":null,"warehouse_phone":"+34 600 000 000"}]})");
    EXPECT_EQ(readText(reply, "reference"), "PED-900");
    EXPECT_FALSE(readId(reply, "id").empty());
}

// A lone comma is a decimal sign, so "1,000" is 1. A lone dot before three digits separates
// thousands, so "1.500" is 1500, unless the number starts with 0, as in "0.500". With both signs
// present the last one is the decimal sign: "1.234,5" is 1234.5 and "12,500.75" is 12500.75.
TEST_F(TripPlannerService, EveryWeightCaseTypedReachesTheBodyAsTheServiceReadsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"12500", "12500"},    {"12 500", "12500"},       {"12\u00a0500", "12500"}, {"12.500", "12500"},
        {"1.500", "1500"},     {"0.500", "0.5"},          {"12,5", "12.5"},         {"1,000", "1"},
        {"1.234,5", "1234.5"}, {"12,500.75", "12500.75"}, {"100000", "100000"},     {"", "null"},
    };
    for (const auto& [typed, expected] : cases) {
        auto c = planner({});
        load(*c);
        c->reference = QStringLiteral("W");
        fill(*c->stops[0], "Zaragoza", "A");
        fill(*c->stops[1], "Bilbao", "B");
        c->setCargoWeightText(QString::fromUtf8(typed));
        save(*c);
        const RecordedRequest* sent = service.lastRequest("POST", "/trips/plan");
        ASSERT_NE(sent, nullptr) << typed;
        // Compares the text of the number, because 12500 and 12500.0 would be equal as values but
        // not as sent. An empty field must send an explicit null.
        EXPECT_EQ(sent->json->at("cargo_weight_kg").dump(), expected) << typed;
        // Without this, a save that sent nothing in the next round would find this round's request
        // and could pass on it.
        service.clearRequests();
    }
    // The limits and the malformed texts: just above the maximum, zero, negative, a repeated
    // comma, dots without groups of three digits, mixed signs that do not fit together, and a unit
    // typed along.
    for (const char* typed : {"100000,5", "0", "-5", "1,2,3", "1.2.3", "1,5.25", "12kg"}) {
        auto c = planner({});
        load(*c);
        bool focused = false;
        QObject::connect(c.get(), &TripPlannerController::checksFailed, [&] { focused = true; });
        c->reference = QStringLiteral("W");
        fill(*c->stops[0], "Zaragoza", "A");
        fill(*c->stops[1], "Bilbao", "B");
        // An error left from before. The failed check must clear it, because the weight error
        // stands at its own input and the general text would be out of date.
        c->errorText = QStringLiteral("antes");
        c->setCargoWeightText(QString::fromUtf8(typed));
        save(*c);
        EXPECT_EQ(c->cargoWeightError, QStringLiteral("Introduce un peso válido en kg (mayor que 0 y hasta 100000)."))
            << typed;
        EXPECT_FALSE(c->errorText) << typed;
        EXPECT_TRUE(focused) << typed;
        EXPECT_EQ(service.requestCount("POST", "/trips/plan"), 0) << typed;
        // A valid weight clears the error while typing, without another save.
        c->setCargoWeightText(QStringLiteral("1"));
        EXPECT_FALSE(c->cargoWeightError);
    }
}

TEST_F(TripPlannerService, EveryFailedCheckIsBlamedOnItsInputAtOnceAndFollowsEdits) {
    using F = PlannerField;
    // Turns the errors into tuples that can be compared and printed. The index is the position of
    // the stop or extra reference, counted from 0, and -1 for an input that exists once.
    const auto blamed = [](const TripPlannerController& c) {
        std::vector<std::tuple<F, int, std::string>> out;
        for (const PlannerFieldError& e : c.shownFieldErrors())
            out.emplace_back(e.field, e.index, e.text.toStdString());
        return out;
    };
    auto c = planner({});
    load(*c);
    c->addStop();
    fill(*c->stops[0], "Zaragoza", "A");
    fill(*c->stops[1], " ", "B");
    fill(*c->stops[2], "Bilbao", "C");
    c->stops[2]->kind = QStringLiteral("other");
    // One minute before the stop it follows, the smallest clear breach of the order in time. The
    // extra reference below is 81 characters long, one more than allowed.
    c->setAppointment(c->stops[2], c->stops[1]->appointment.addSecs(-60));
    c->additionalReferences = {QString(81, u'x')};
    EXPECT_TRUE(blamed(*c).empty()) << "nothing is blamed before a save";

    runTask(c->submit());
    const std::vector<std::tuple<F, int, std::string>> all = {
        {F::ExtraReference, 0, "Máximo 80 caracteres por referencia."},
        {F::Reference, -1, "Introduce la referencia del viaje."},
        {F::StopKind, 2, "El viaje debe empezar en carga y terminar en descarga."},
        {F::StopAddress, 1, "Introduce la dirección de la parada 2."},
        {F::StopAppointment, 2, "Las citas deben estar en orden cronológico."}};
    // A save reports all failures together, in the order of the checks and not by stop: stop index
    // 2 is blamed for its kind before stop index 1 for its address.
    EXPECT_EQ(blamed(*c), all);
    EXPECT_EQ(c->errorText, QStringLiteral("Máximo 80 caracteres por referencia.")) << "the first, as before";
    EXPECT_EQ(service.requestCount("POST", "/trips/plan"), 0);

    // Mending an input takes its error away at once; the others stay.
    c->reference = QStringLiteral("PED-7");
    c->additionalReferences = {QStringLiteral("OC-1")};
    c->stops[2]->kind = QStringLiteral("unload");
    // The errors are worked out again from the current inputs, so mending three of them leaves the
    // address and the appointment without another save.
    EXPECT_EQ(blamed(*c), decltype(all)({all[3], all[4]}));

    // A price with letters is blamed as soon as it is typed.
    auto a = planner({.autonomous = true});
    load(*a);
    a->priceText = QStringLiteral("12 euros");
    // No save has been tried here. A text that cannot be a price is blamed at once, unlike the
    // missing inputs above, which wait for the first save.
    EXPECT_EQ(blamed(*a), decltype(all)({{F::Price, -1, "Introduce un precio válido."}}));
    a->priceText = QStringLiteral("12,5");
    EXPECT_TRUE(blamed(*a).empty());
}

TEST_F(TripPlannerService, EditLoadsTheStoredPlanAndSendsRemovalsInOrder) {
    const Json trip = storeTrip("scheduled");
    auto c = planner({.trip = trip});
    // The plan counts as loading from construction on, before the read has begun, so the button
    // does not offer to save a form that is still incomplete.
    EXPECT_TRUE(c->loadingPlan);
    EXPECT_EQ(c->mainButtonLabel(), QStringLiteral("Cargando viaje…"));
    load(*c);
    EXPECT_FALSE(c->planLoadFailed);
    EXPECT_EQ(c->title(), QStringLiteral("Editar viaje asignado"));
    EXPECT_EQ(c->mainButtonLabel(), QStringLiteral("Guardar modificaciones"));
    // The service stores the weight as the text "12500.0"; the input shows it without the empty
    // decimals.
    EXPECT_EQ(c->cargoWeightText, QStringLiteral("12500"));
    // The stored list repeats the main reference in first place, and it must not appear a second
    // time among the extra ones.
    EXPECT_EQ(c->additionalReferences, QStringList({"EXT-1", "EXT-2"}));
    ASSERT_EQ(c->stops.size(), 3u);
    // Sorted by the order field, not by position: the service holds s-3 first.
    EXPECT_EQ(c->stops[0]->id, QStringLiteral("s-1"));
    EXPECT_EQ(c->stops[1]->id, QStringLiteral("s-2"));
    EXPECT_TRUE(c->stops[0]->progressed);
    EXPECT_FALSE(c->canRemove(c->stops[0]));
    // A stop stored without a time is not given one behind the user's back.
    EXPECT_FALSE(c->stops[1]->appointmentSet);
    EXPECT_EQ(c->validate(), QStringLiteral("Selecciona la fecha y hora de la parada 2."));

    // Removing a stored stop asks with its name; "Cancelar" keeps it.
    answer = false;
    runTask(c->removeStop(c->stops[1]));
    EXPECT_EQ(asked, QStringList({"Almacén"}));
    EXPECT_EQ(c->stops.size(), 3u);
    answer = true;
    c->addStop();  // new, removed without asking
    runTask(c->removeStop(c->stops[3]));
    // Still one question: a stop that was added but not yet saved goes without asking, and its
    // removal is not reported to the service either.
    EXPECT_EQ(asked.size(), 1);
    // Without a business name the question falls back to the address of the stop.
    c->stops[1]->businessName.clear();
    runTask(c->removeStop(c->stops[1]));
    EXPECT_EQ(asked.last(), QStringLiteral("Logroño"));
    c->addStop();
    c->stops[2]->kind = QStringLiteral("other");
    fill(*c->stops[2], "Vitoria", "");
    c->setAppointment(c->stops[2], madrid(3, 30, 13));
    c->stops[1]->kind = QStringLiteral("other");
    // This is s-3: after s-2 went, it moved up to index 1, and the new stop for Vitoria follows
    // it.
    runTask(c->removeStop(c->stops[1]));
    // Only stored stops are listed, in the order in which they were removed.
    EXPECT_EQ(c->removedStopIds, QStringList({"s-2", "s-3"}));
    // The plan now ends with the new stop, which was set to "other"; it must end in unloading or
    // the save would be refused.
    c->stops.back()->kind = QStringLiteral("unload");
    c->selectedMemberId.reset();  // "Sin conductor asignado"

    const Json reply = save(*c);
    // The kept stop carries its id, so the service updates it, while the new one has none. A trip
    // without a driver sends an explicit null, and the removed ids close the body.
    EXPECT_EQ(sentBody("PATCH", "/trips/t-gold/plan"),
              R"({"cargo_weight_kg":12500,"reference":"PED-77","additional_references":["EXT-1","EXT-2"],)"
              R"("assigned_member_id":null,"trailer_plate":"R-7777-ZZZ","stops":[)"
              R"({"id":"s-1","kind":"load","lat":41.65,"lng":-0.88,"place":"Zaragoza","business_tax_id":null,)"
              R"("business_name":"Almacén","appointment_at":"2026-03-28T07:00:00.000Z","reference":null,"dock":null,)"
              R"("notes":null,"warehouse_phone":null},)"
              R"({"kind":"unload","place":"Vitoria","business_tax_id":null,"business_name":null,)"
              R"("appointment_at":"2026-03-30T11:00:00.000Z","reference":null,"dock":null,"notes":null,)"
              R"("warehouse_phone":null}],"removed_stop_ids":["s-2","s-3"]})");
    EXPECT_EQ(readText(reply, "id"), "t-gold");
}

TEST_F(TripPlannerService, AStoredPlanThatCannotBeOrderedBlocksTheSaveUntilItLoads) {
    Json trip = storeTrip("scheduled");
    // An order of 2.5 is no position, so the reply as a whole is refused instead of showing the
    // stops in a guessed order.
    service.trips().back()["stops"][0]["order"] = 2.5;
    auto c = planner({.trip = trip});
    load(*c);
    EXPECT_TRUE(c->planLoadFailed);
    EXPECT_EQ(c->errorText, QStringLiteral("Respuesta inesperada del servidor."));
    EXPECT_EQ(c->stops.size(), 2u);  // the defaults with the trip's own data
    EXPECT_EQ(c->reference, QStringLiteral("PED-77"));
    // The form shows two default stops, not the three stored ones. Sending them would put a plan
    // the user has not seen in place of the real one, so the save stays blocked.
    runTask(c->submit());
    EXPECT_EQ(service.requestCount("PATCH", "/trips/t-gold/plan"), 0);

    service.trips().back()["stops"][0]["order"] = 3;
    // Loading again is the way out: a good reply clears the block and the error, and replaces the
    // default stops with the stored ones.
    runTask(c->loadExistingPlan());
    EXPECT_FALSE(c->planLoadFailed);
    EXPECT_FALSE(c->errorText);
    EXPECT_EQ(c->stops.size(), 3u);
}

TEST_F(TripPlannerService, AnEmptyStopListFallsBackToTheTripsOwnPlaces) {
    Json trip = storeTrip("scheduled");
    service.trips().back()["stops"] = Json::array();
    // Set on the passed trip only, after it was stored. With no stops in the reply, the planner
    // takes places and times from this copy.
    trip["loading_at"] = "2026-03-30T06:00:00Z";
    trip["unloading_at"] = "no es una fecha";
    auto c = planner({.trip = trip});
    load(*c);
    ASSERT_EQ(c->stops.size(), 2u);
    EXPECT_EQ(c->stops[0]->address, QStringLiteral("Zaragoza"));
    EXPECT_EQ(c->stops[1]->address, QStringLiteral("Bilbao"));
    // 06:00 UTC on the 30th is 08:00 in summer time. The unloading time cannot be read, so that
    // stop keeps its default, 12:00 on the 28th.
    EXPECT_EQ(c->stops[0]->appointment, madrid(3, 30, 8));
    EXPECT_EQ(c->stops[1]->appointment, madrid(3, 28, 12));
}

TEST_F(TripPlannerService, TheDriverListOffersOnlyWhoMayTakeTheTrip) {
    // Takes one driver out of those who may be assigned. The first planner must leave this member
    // out, the second must keep them as the driver of a running trip.
    service.member(QStringLiteral("m-drv2"))["assignments_allowed"] = false;
    {
        auto c = planner({.assignedMemberId = QStringLiteral("m-drv2")});
        load(*c);
        QStringList ids;
        for (const Json& d : c->drivers) ids << qText(readId(d, "id"));
        EXPECT_EQ(ids, QStringList({"m-drv1", "m-ctr", "m-nuevo"}));
        // A preselected driver who may not take the trip is dropped; keeping the id would send a
        // driver who is not in the list.
        EXPECT_FALSE(c->selectedMemberId);
    }
    // The driver of a running trip stays listed (and the list is locked).
    Json trip = storeTrip("in_progress");
    trip["assigned_member_id"] = "m-drv2";
    auto c = planner({.trip = trip});
    load(*c);
    EXPECT_TRUE(c->activeEdit());
    // The trip in progress keeps its driver, although assignments are not allowed for them: the
    // three permitted members plus this one make four.
    EXPECT_EQ(c->selectedMemberId, QStringLiteral("m-drv2"));
    EXPECT_EQ(c->drivers.size(), 4u);
    // The first stop has already been reached, so its kind is settled; the second has not and
    // stays open.
    EXPECT_FALSE(c->kindEditable(c->stops[0]));
    EXPECT_TRUE(c->kindEditable(c->stops[1]));
}

TEST_F(TripPlannerService, DispatchChecksInOrderAndSendsTheLoadedFlagLast) {
    const Json trailer{{"id", "e-1"},
                       {"trailer_plate", "R-5555-KKK"},
                       {"dock_company_name", nullptr},
                       {"parking_name", "Parking Norte"},
                       {"parking_address", "Calle Campezo 1, Madrid"},
                       {"dock", "12"}};
    // Dispatching a trailer reports one failure at a time, in a fixed order: loaded flag, driver,
    // companies and addresses, appointments. Each step below mends one input and expects the next
    // message.
    auto c = planner({.emptyTrailer = trailer});
    load(*c);
    EXPECT_FALSE(c->supportsCargoWeight());
    // No dock company is given, so the name of the parking place is used in its stead.
    EXPECT_EQ(c->stops[0]->businessName, QStringLiteral("Parking Norte"));
    EXPECT_EQ(c->stops[0]->dock, QStringLiteral("12"));
    // Unlike in a new plan, no default time is filled in; the user has to choose one.
    EXPECT_FALSE(c->stops[0]->appointmentSet);
    c->reference = QStringLiteral("DSP-1");
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("Confirma que el remolque está cargado antes de asignar el viaje."));
    c->trailerLoadedConfirmed = true;
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("Selecciona un conductor."));
    c->selectedMemberId = QStringLiteral("m-drv1");
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("Completa las empresas y direcciones de carga y descarga."));
    c->stops[1]->businessName = QStringLiteral("Super Tajo");
    c->stops[1]->address = QStringLiteral("Toledo");
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("Selecciona la fecha y hora de la parada 1."));
    c->setAppointment(c->stops[0], madrid(3, 28, 10));
    c->setAppointment(c->stops[1], madrid(3, 28, 10));  // equal times pass
    save(*c);
    // The request goes to the trailer's own address and has no weight field at all, not even null.
    // The confirmation follows the plan fields.
    EXPECT_EQ(sentBody("POST", "/empty-trailers/e-1/dispatch"),
              R"({"reference":"DSP-1","additional_references":[],"assigned_member_id":"m-drv1",)"
              R"("trailer_plate":"R-5555-KKK","stops":[)"
              R"({"kind":"load","place":"Calle Campezo 1, Madrid","business_tax_id":null,)"
              R"("business_name":"Parking Norte","appointment_at":"2026-03-28T09:00:00.000Z","reference":null,)"
              R"("dock":"12","notes":null,"warehouse_phone":null},)"
              R"({"kind":"unload","place":"Toledo","business_tax_id":null,"business_name":"Super Tajo",)"
              R"("appointment_at":"2026-03-28T09:00:00.000Z","reference":null,"dock":null,"notes":null,)"
              R"("warehouse_phone":null}],"cargo_loaded":true})");
}

TEST_F(TripPlannerService, CandidateReviewCarriesTheDocumentFieldsWithTheWeightTyped) {
    const Json candidate{
        {"reference", "LO-55"},
        {"document_fields", {{"shipper", "Frutas Levante"}, {"cargo_weight_kg", "9.000"}, {"pallets", 22}}},
        {"stops", Json::array({Json{{"kind", "load"},
                                    {"place", "Mercavalencia"},
                                    {"business_name", "Frutas Levante"},
                                    {"appointment_at", "2026-03-30T05:30:00Z"}},
                               "not a stop",
                               Json{{"kind", "unload"},
                                    {"place", "Rungis"},
                                    {"appointment_date", "2026-03-31"},
                                    {"warehouse_phone", "+33 1 00"}}})}};
    auto c = planner({.candidate = candidate});
    load(*c);
    // The weight read from a document follows the service's notation, where the dot is a decimal
    // sign, so "9.000" is 9. The same text typed by a user would mean nine thousand.
    EXPECT_EQ(c->cargoWeightText, QStringLiteral("9"));
    // The entry that is not an object is skipped, and the two real stops move together.
    ASSERT_EQ(c->stops.size(), 2u);
    EXPECT_TRUE(c->stops[0]->appointmentSet);
    // A date without a time is not enough: the stop counts as having no appointment until the user
    // sets one.
    EXPECT_FALSE(c->stops[1]->appointmentSet);
    c->setAppointment(c->stops[1], madrid(3, 31, 7));
    c->setCargoWeightText(QStringLiteral("12500"));
    save(*c);
    // The weight typed by the user replaces the one from the document in both places: as the text
    // "12500.0" among the import fields, where it moves to the end, and as a number in the plan.
    // The other document fields pass through unchanged.
    EXPECT_EQ(sentBody("POST", "/trips/plan"),
              R"({"import_fields":{"shipper":"Frutas Levante","pallets":22,"cargo_weight_kg":"12500.0"},)"
              R"("cargo_weight_kg":12500,"reference":"LO-55","additional_references":[],"assigned_member_id":null,)"
              R"("trailer_plate":null,"stops":[)"
              R"({"kind":"load","place":"Mercavalencia","business_tax_id":null,"business_name":"Frutas Levante",)"
              R"("appointment_at":"2026-03-30T05:30:00.000Z","reference":null,"dock":null,"notes":null,)"
              R"("warehouse_phone":null},)"
              R"({"kind":"unload","place":"Rungis","business_tax_id":null,"business_name":null,)"
              R"("appointment_at":"2026-03-31T05:00:00.000Z","reference":null,"dock":null,"notes":null,)"
              R"("warehouse_phone":"+33 1 00"}]})");
}

TEST_F(TripPlannerService, AutonomousOffersNewAndEditedWithTheEstimate) {
    auto c = planner({.autonomous = true});
    load(*c);
    EXPECT_FALSE(c->loadingDrivers);
    EXPECT_EQ(c->title(), QStringLiteral("Añadir viaje autónomo"));
    c->reference = QStringLiteral("AUT-1");
    c->stops[0]->address = QStringLiteral("Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza");
    // The address text is set first, because the picked coordinates belong to the text as it
    // stands at that moment.
    c->addressPicked(c->stops[0], Json{{"lat", 41.623}, {"lng", -0.978}});
    c->stops[1]->address = QStringLiteral("Gran Vía 28, 28013 Madrid");
    c->addressPicked(c->stops[1], Json{{"lat", 40.4203}, {"lng", -3.7036}});
    runTask(c->calculateKm());
    ASSERT_TRUE(c->distanceFromEstimate);
    // Kept for the expected body below, which must repeat exactly the number the user saw.
    const int km = c->distanceText.toInt();
    EXPECT_GT(km, 300);  // about 250 km in a straight line
    EXPECT_LT(km, 400);
    EXPECT_EQ(sentBody("POST", "/routes/estimate"),
              R"({"points":[{"lat":41.623,"lng":-0.978},{"lat":40.4203,"lng":-3.7036}]})");

    // An address edited after the estimate says the route changed.
    c->priceText = QStringLiteral("12,5");
    // Even a trailing space makes the address differ from the one that was estimated, so the
    // distance no longer counts as belonging to this route. Trimming it back makes the estimate
    // valid again, as the next message, about another input, shows.
    c->stops[1]->address += QStringLiteral(" ");
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("La ruta ha cambiado. Vuelve a calcular los kilómetros."));
    c->stops[1]->address = c->stops[1]->address.trimmed();
    c->schedulePublication = true;
    // The clock stands at 11:00 that day, so this is one hour in the past.
    c->publicationTime = madrid(3, 27, 10);  // before now
    runTask(c->submit());
    EXPECT_EQ(c->errorText, QStringLiteral("Elige una fecha futura para publicar."));
    c->publicationTime = madrid(3, 29, 10);
    EXPECT_EQ(c->mainButtonLabel(), QStringLiteral("Guardar y programar"));
    const Json offer = save(*c);
    // The price "12,5" goes out as 1250 cents and 10:00 in summer time as 08:00 UTC. A new offer
    // expects version 0, and the plan inside it has no weight field.
    EXPECT_EQ(sentBody("POST", "/autonomous-trips"),
              R"({"plan":{"reference":"AUT-1","additional_references":[],"assigned_member_id":null,)"
              R"("trailer_plate":null,"stops":[)"
              R"({"kind":"load","lat":41.623,"lng":-0.978,)"
              R"("place":"Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza","business_tax_id":null,)"
              R"("business_name":null,"appointment_at":"2026-03-28T07:00:00.000Z","reference":null,"dock":null,)"
              R"("notes":null,"warehouse_phone":null},)"
              R"({"kind":"unload","lat":40.4203,"lng":-3.7036,"place":"Gran Vía 28, 28013 Madrid",)"
              R"("business_tax_id":null,"business_name":null,"appointment_at":"2026-03-28T11:00:00.000Z",)"
              R"("reference":null,"dock":null,"notes":null,"warehouse_phone":null}]},)"
              R"("price_cents":1250,"distance_km":)" +
                  std::to_string(km) +
                  R"(,"automatic_distance":true,"publish_at":"2026-03-29T08:00:00.000Z","expected_version":0})");
    EXPECT_EQ(readText(offer, "status"), "scheduled");

    // The offer opened again, with a trip of its own: its version, a typed distance.
    Json edited = offer;
    // Cents become a text with two decimals for the input: 123450 shows as 1234.50.
    edited["price_cents"] = 123450;
    edited["publish_at"] = "2026-03-20T08:00:00Z";  // in the past
    Json offerTrip = storeTrip("scheduled");
    auto e = planner({.autonomous = true, .autonomousTrip = edited, .trip = offerTrip});
    load(*e);
    EXPECT_EQ(e->title(), QStringLiteral("Editar viaje autónomo"));
    EXPECT_EQ(e->priceText, QStringLiteral("1234.50"));
    // A publication time that has passed is not offered again, so the next save sends null for it.
    EXPECT_FALSE(e->schedulePublication);
    // The trip itself names a driver, but an autonomous offer does not take it over and sends
    // null.
    EXPECT_FALSE(e->selectedMemberId);
    // The second stored stop has no time, and without one the save would be refused. Noon on the
    // 29th lies between its two neighbours.
    e->setAppointment(e->stops[1], madrid(3, 29, 12));
    e->setDistanceText(QStringLiteral("410,5"));
    // 1234.50 divided by 410.5 is 3.0073, shown rounded to cents.
    EXPECT_EQ(e->pricePerKm(), QStringLiteral("3.01"));
    e->priceText = QStringLiteral("-1");
    runTask(e->submit());
    EXPECT_EQ(e->errorText, QStringLiteral("Introduce un precio válido."));
    // Zero is a valid price when it is typed; only negative or unreadable ones are refused.
    e->priceText = QStringLiteral("0");
    save(*e);
    const RecordedRequest* patch = service.lastRequest("PATCH", "/autonomous-trips/" + qText(readId(offer, "id")));
    ASSERT_NE(patch, nullptr);
    const Json body = *patch->json;
    EXPECT_EQ(body["price_cents"], 0);
    EXPECT_EQ(body["distance_km"].dump(), "410.5");
    // A distance typed by hand is marked as not automatic, and it keeps its decimal.
    EXPECT_EQ(body["automatic_distance"], false);
    EXPECT_EQ(body["publish_at"], nullptr);
    // The version comes from the reply to the first save, so the service can tell whether the
    // offer has changed since.
    EXPECT_EQ(body["expected_version"], 1);
    // Because the offer has a trip, the list of removed stops is sent even when it is empty.
    EXPECT_EQ(body["plan"]["removed_stop_ids"], Json::array());
    EXPECT_EQ(body["plan"]["assigned_member_id"], nullptr);
    EXPECT_FALSE(body["plan"].contains("cargo_weight_kg"));
}

// An offer whose price does not read (another client's fault, or a hostile
// reply) opens with the price to be given: a pre-filled 0 would be published
// by the next save.
TEST_F(TripPlannerService, HostileAnUnreadablePriceIsNeverPreFilled) {
    // Text with a currency sign, null and an object: three shapes that give no number of cents.
    for (const Json& unreadable : {Json("1.234,50 €"), Json(nullptr), Json::object()}) {
        SCOPED_TRACE(unreadable.dump());
        auto c = planner({.autonomous = true, .autonomousTrip = Json{{"id", "a-x"}, {"price_cents", unreadable}}});
        EXPECT_EQ(c->priceText, QString());
        // The empty price already counts as an error before any save, so submitting this form as
        // it opened cannot publish it.
        const std::vector<PlannerFieldError> errors = c->fieldErrors();
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                [](const PlannerFieldError& e) { return e.field == PlannerField::Price; }));
    }
}

TEST_F(TripPlannerService, AStaleEstimateIsDroppedAndARefusalKeepsTheForm) {
    auto c = planner({.autonomous = true});
    c->reference = QStringLiteral("AUT-2");
    c->stops[0]->address = QStringLiteral("Zaragoza");
    c->addressPicked(c->stops[0], Json{{"lat", 41.65}, {"lng", -0.88}});
    c->stops[1]->address = QStringLiteral("Bilbao");
    c->addressPicked(c->stops[1], Json{{"lat", 43.26}, {"lng", -2.93}});
    // The value typed before the estimate, which must survive if the estimate is thrown away.
    c->distanceText = QStringLiteral("300");
    // The service holds the reply back until releaseStalled, which leaves time to change the route
    // while the request is open.
    service.script("POST", "/routes/estimate", FakeReply::stall());
    QCoro::Task<> estimate = c->calculateKm();
    bool done = false;
    // Marks the end of the estimate. It refers to locals of this test, so the test has to wait for
    // `done` before it may leave.
    auto watcher = [&]() -> QCoro::Task<> {
        co_await std::move(estimate);
        done = true;
    };
    // Started without waiting, unlike runTask, which would block here because the reply is being
    // held back.
    launch(watcher());
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(c->estimating);
    // Returns at once, since an estimate is already running; the count below shows that no second
    // request went out.
    runTask(c->calculateKm());  // a second tap does nothing
    EXPECT_EQ(service.requestCount("POST", "/routes/estimate"), 1);
    c->addStop();  // the route changes while the reply is on its way
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The reply belongs to a route of two stops and there are now three, so it is dropped without
    // an error. The typed distance stays and is not marked as estimated.
    EXPECT_EQ(c->distanceText, QStringLiteral("300"));
    EXPECT_FALSE(c->distanceFromEstimate);
    EXPECT_FALSE(c->estimating);

    // A stop without picked coordinates cannot be estimated.
    runTask(c->calculateKm());
    EXPECT_EQ(c->errorText, QStringLiteral("Elige cada dirección en las sugerencias para calcular los kilómetros, o "
                                           "escribe una distancia manual."));

    // The service refuses: its text shows, the form stays, saving may start again.
    c->stops.pop_back();
    // With the third stop removed again and a price given, the form passes its own checks, so the
    // refusal below can only come from the service.
    c->priceText = QStringLiteral("100");
    service.script("POST", "/autonomous-trips",
                   FakeReply::error(409, QStringLiteral("La oferta ha cambiado. Vuelve a abrirla.")));
    // Null means that `saved` was not emitted, so the page stays open with what the user typed.
    EXPECT_TRUE(save(*c).is_null());
    EXPECT_EQ(c->errorText, QStringLiteral("La oferta ha cambiado. Vuelve a abrirla."));
    EXPECT_FALSE(c->saving);
    EXPECT_EQ(c->reference, QStringLiteral("AUT-2"));
}
