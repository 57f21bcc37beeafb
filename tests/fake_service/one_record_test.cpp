// The development service tells each thing from one record, as a real
// service would: a trailer (who pulls it, where it stands, what it carries),
// where GPS places a driver, a traffic member's working day, a planned
// trip's assignee and an incident's trip.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "tests/fake_service/fake_fleet.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/fake_service/fake_korvelan_service.h"

using namespace korvelan::testing;

namespace {

// The status stays 0 when no HTTP answer came, so a comparison with a real status fails. The body
// is null for an empty answer.
struct Answer {
    int status = 0;
    Json body;
};

// The demo company over HTTPS, with each member's session.
class DemoCompany : public ::testing::Test {
protected:
    // Adds the service's own authority to the default ones; call() puts this configuration on each
    // request, without which the handshake would fail.
    DemoCompany() { ssl.setCaCertificates(QSslCertificate::fromPath(FakeKorvelanService::caFile())); }

    // Sends one request as the given member and waits for the answer in a local event loop. A
    // token is issued for each call, so one test can speak as a driver and as the dispatcher in
    // turn.
    Answer call(const char* memberId, const QByteArray& method, const QString& path, const Json& body = nullptr) {
        QNetworkRequest request(QUrl(service->baseUrl() + path));
        request.setSslConfiguration(ssl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        const QString token = service->issueTokens(QString::fromLatin1(memberId)).accessToken;
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // A null body sends no bytes at all, while an empty object sends "{}".
        QNetworkReply* reply = network.sendCustomRequest(
            request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        // A reply that is already finished has given its signal, and the loop would then wait for
        // the ten-second timer.
        if (!reply->isFinished()) loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        // Parsing without exceptions: text that is not JSON gives a discarded value instead of
        // ending the test with a throw.
        answer.body = bytes.isEmpty() ? Json() : Json::parse(bytes.toStdString(), nullptr, false);
        reply->deleteLater();
        return answer;
    }
    // A wrong status is recorded as a failure but does not stop the test, because a gtest
    // assertion that returns cannot be used in a function with a result. The caller then goes on
    // with the body of the error.
    Json get(const char* memberId, const QString& path) {
        const Answer answer = call(memberId, "GET", path);
        EXPECT_EQ(answer.status, 200) << path.toStdString() << " " << answer.body.dump();
        return answer.body;
    }

    // The driver's own trailers and the item of `plate` among them (null without it).
    Json myTrailers(const char* driver) { return get(driver, QStringLiteral("/me/trailers")); }
    // Null stands for a plate that is not in the list, so callers test the result with is_object()
    // where absence is possible.
    static Json itemOf(const Json& record, const std::string& plate) {
        for (const Json& item : record.value("items", Json::array())) {
            if (item.value("trailer_plate", "") == plate) return item;
        }
        return nullptr;
    }
    // Takes `plate`; for a trailer that can start a route, says whether it is loaded for it.
    Answer take(const char* driver, const std::string& plate, std::optional<bool> loadedForRoute = std::nullopt) {
        // Source and id come from the offer the driver sees right now, so the trailer has to be in
        // his list even when the pickup itself is expected to be refused.
        const Json item = itemOf(myTrailers(driver), plate);
        EXPECT_TRUE(item.is_object()) << plate << " is not offered";
        Json body{{"source", item.value("source", "")}, {"id", item.value("id", Json())}, {"expected_plate", plate}};
        // Yes and no both send the route's token along with the answer; without a value neither
        // field is sent.
        if (loadedForRoute) {
            body["loaded_for_route"] = *loadedForRoute;
            body["route_token"] = item["pickup_route"].value("token", "");
        }
        return call(driver, "POST", QStringLiteral("/me/trailers/take"), body);
    }
    // The driver's trips that are still to be done.
    std::vector<Json> openTrips(const char* driver) {
        // Asks as the dispatcher, so it shows what traffic sees. A trip in any other state, such
        // as "closed", is left out.
        std::vector<Json> out;
        for (const Json& trip : get("m-disp", QStringLiteral("/trips?member_id=") + QString::fromLatin1(driver))) {
            const std::string status = trip.value("status", "");
            if (status == "scheduled" || status == "in_progress" || status == "paused") out.push_back(trip);
        }
        return out;
    }
    // The id of the inventory's row of `plate`.
    std::string inventoryId(const std::string& plate) {
        // Empty when no row has the plate. Also used for a trailer that a driver is pulling, which
        // is why assigned ones are asked for too.
        for (const Json& row : get("m-disp", QStringLiteral("/deposits?directory=true&include_assigned=true"))) {
            if (row.value("trailer_plate", "") == plate) return row.value("id", "");
        }
        return {};
    }
    // Leaves the coupled trailer at the parking GPS places the driver in.
    void drop(const char* driver) {
        // Plate and place are taken from the driver's own record, so he must be pulling a trailer
        // and be at a known place. A failed assertion leaves this helper only, and the test runs
        // on.
        const Json record = myTrailers(driver);
        const Answer answer = call(driver, "POST", QStringLiteral("/me/trailers/drop"),
                                   {{"dock", nullptr},
                                    {"expected_plate", record["current"]["trailer_plate"]},
                                    {"location_pin_id", record["parking"]["parking_pin_id"]}});
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
    }
    // conductor1 records `actions` on the unload stop of PED-1001.
    void unload(std::initializer_list<const char*> actions) {
        // The actions are sent in the order given, and the first one refused ends the helper.
        for (const char* action : actions) {
            const Answer answer =
                call("m-drv1", "POST", QStringLiteral("/trips/t-101/stops/s-1012/progress"), {{"action", action}});
            ASSERT_EQ(answer.status, 200) << action << " " << answer.body.dump();
        }
    }
    // Found by the driver and not by the plate, so the row can be asked which trailer it names.
    Json truckOf(const char* memberId) {
        for (const Json& row : get("m-disp", QStringLiteral("/fleet/vehicles"))) {
            if (row.value("member_id", "") == memberId) return row;
        }
        return nullptr;
    }

    // A new demo company in place of the one so far.
    void startAfresh() {
        // Destroys the old service before the new one is built; the assignment alone would have
        // both alive for a moment. call() asks for the base URL each time and so follows the new
        // service.
        service.reset();
        service = std::make_unique<FakeKorvelanService>();
    }

    // gtest builds the fixture anew for each test, so no test sees what another one changed. The
    // service is declared before the network manager and so outlives it.
    std::unique_ptr<FakeKorvelanService> service = std::make_unique<FakeKorvelanService>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager network;
};

}  // namespace

// Checks the code that a program acts on, the sentence that the driver reads and the plate as a
// field of its own, then reads the list again to see that the refusal left no trace.
TEST_F(DemoCompany, APickupWhileATrailerIsCoupledIsRefusedWithWhatToDropFirst) {
    // conductor1 stands at Parking Legazpi pulling R-1001-BBC.
    ASSERT_EQ(myTrailers("m-drv1")["current"]["trailer_plate"], "R-1001-BBC");
    const Answer refused = take("m-drv1", "R-4111-VAC");
    EXPECT_EQ(refused.status, 409);
    const Json detail = refused.body.value("detail", Json::object());
    EXPECT_EQ(detail.value("code", ""), "trailer_already_coupled");
    EXPECT_EQ(detail.value("message", ""), "Deja primero el remolque R-1001-BBC que llevas enganchado.");
    EXPECT_EQ(detail.value("trailer_plate", ""), "R-1001-BBC");
    // Nothing changed: he pulls his trailer, the other still waits to be taken.
    const Json after = myTrailers("m-drv1");
    EXPECT_EQ(after["current"]["trailer_plate"], "R-1001-BBC");
    EXPECT_TRUE(itemOf(after, "R-4111-VAC").is_object());
}

// Reads the plate from three separate answers, the driver's list, his assignment and the fleet's
// vehicles, and then from each open trip.
TEST_F(DemoCompany, AfterASwapTheTripsTheTruckAndTheDriverTellOnePlate) {
    drop("m-drv1");
    const Answer taken = take("m-drv1", "R-4111-VAC");
    ASSERT_EQ(taken.status, 200) << taken.body.dump();

    EXPECT_EQ(myTrailers("m-drv1")["current"]["trailer_plate"], "R-4111-VAC");
    EXPECT_EQ(get("m-disp", QStringLiteral("/members/m-drv1/trailer-assignment"))["trailer_plate"], "R-4111-VAC");
    EXPECT_EQ(truckOf("m-drv1").value("trailer_plate", ""), "R-4111-VAC");
    // His open trips go on with it, but PED-1001, whose goods stand in the
    // trailer he left: that one names no trailer.
    const std::vector<Json> open = openTrips("m-drv1");
    // With two or more open trips at least one is not PED-1001, so the loop below cannot pass on
    // the trip left behind alone.
    EXPECT_GT(open.size(), 1u);
    for (const Json& trip : open) {
        const bool left = trip.value("id", "") == "t-101";
        // The default is a null Json and not an empty string: a plate may be present but null,
        // which would not convert to a string. A missing plate and a null one count as the same.
        EXPECT_EQ(trip.value("trailer_plate", Json()), left ? Json() : Json("R-4111-VAC")) << trip.dump();
    }
    // The trailer he left stands where he left it, and only there.
    EXPECT_EQ(itemOf(myTrailers("m-drv1"), "R-1001-BBC").value("parking_name", ""), "Parking Legazpi");
}

TEST_F(DemoCompany, ATrailerIsLoadedForItsUnloadUntilTheUnloadIsDone) {
    // An empty destination means that the field must be absent, not that it is blank.
    struct Case {
        const char* name;
        std::vector<const char*> steps;  // of PED-1001's unload, which R-1001-BBC carries
        const char* source;
        const char* destination;
    };
    // With no steps the goods are still on board and the source is "loaded"; after all three steps
    // it is "empty".
    for (const Case& c : {Case{"before the unload", {}, "loaded", "Distribuciones Turia"},
                          Case{"after the unload", {"arrived", "start", "finish"}, "empty", ""}}) {
        SCOPED_TRACE(c.name);
        // Each case needs its own company, as the one before has already dropped the trailer.
        startAfresh();
        for (const char* step : c.steps) unload({step});
        // Dropped so that the trailer stands among the items, whose source field tells loaded from
        // empty.
        drop("m-drv1");
        const Json left = itemOf(myTrailers("m-drv1"), "R-1001-BBC");
        ASSERT_TRUE(left.is_object()) << myTrailers("m-drv1").dump();
        EXPECT_EQ(left.value("source", ""), c.source);
        if (*c.destination) {
            EXPECT_EQ(left.value("destination", ""), c.destination);
            EXPECT_EQ(left.value("destination_address", ""), "Mercavalencia, Valencia");
        } else {
            EXPECT_FALSE(left.contains("destination")) << left.dump();
        }
    }
}

TEST_F(DemoCompany, ThePickupPageAndTheFleetMapPlaceADriverAlike) {
    // Where his own trailers place each driver, and what the dispatcher's map says of his truck.
    const auto parkingOf = [&](const char* driver) { return myTrailers(driver)["parking"]; };
    // A business the truck is at goes before a parking. The result is an empty string when the map
    // gives neither.
    const auto placeOnMap = [&](const char* driver) {
        const Json truck = truckOf(driver);
        if (truck.contains("facility_presence")) return truck["facility_presence"].value("company_name", "");
        return truck.value("parking_presence", Json::object()).value("parking_name", "");
    };
    // conductor1 between his stops, at his parking.
    EXPECT_EQ(parkingOf("m-drv1").value("parking_name", ""), "Parking Legazpi");
    EXPECT_EQ(placeOnMap("m-drv1"), "Parking Legazpi");
    // The default of -1 makes a missing speed fail instead of passing for a standing truck.
    EXPECT_EQ(truckOf("m-drv1")["motion"].value("speed_kmh", -1), 0);
    // The self-employed driver at a customer's site.
    EXPECT_EQ(parkingOf("m-ctr").value("parking_name", ""), "Cliente Arganzuela");
    EXPECT_EQ(placeOnMap("m-ctr"), "Cliente Arganzuela");
    // conductor2 at the roadside: his last good fix is where his truck stands.
    const Json roadside = myTrailers("m-drv2");
    EXPECT_TRUE(roadside["parking"].is_null());
    const Json truck = truckOf("m-drv2");
    EXPECT_EQ(truck["parking_presence"].value("status", ""), "outside");
    // A millionth of a degree of latitude is about eleven centimetres, so only rounding is
    // forgiven.
    EXPECT_NEAR(truck["last_position"]["lat"].get<double>(), roadside["roadside_drop"]["lat"].get<double>(), 1e-6);
    EXPECT_NEAR(truck["last_position"]["lng"].get<double>(), roadside["roadside_drop"]["lng"].get<double>(), 1e-6);
    // Arrived at his unload, both place conductor1 at its business, with a dock to name.
    const Json atLegazpi = itemOf(myTrailers("m-drv1"), "R-4111-VAC");
    // The item was read just above because the list no longer holds it after the arrival, while
    // the pickup tried from afar still needs its id.
    unload({"arrived"});
    EXPECT_EQ(parkingOf("m-drv1").value("parking_name", ""), "Distribuciones Turia");
    EXPECT_EQ(parkingOf("m-drv1").value("requires_dock", false), true);
    EXPECT_EQ(placeOnMap("m-drv1"), "Distribuciones Turia");
    // The parking's trailers are out of his reach there.
    EXPECT_FALSE(itemOf(myTrailers("m-drv1"), "R-4111-VAC").is_object());
    // Sent directly, because take() would first report that the trailer is not offered.
    const Answer far = call("m-drv1", "POST", QStringLiteral("/me/trailers/take"),
                            {{"source", "empty"}, {"id", atLegazpi["id"]}, {"expected_plate", "R-4111-VAC"}});
    // Here the detail is a plain sentence, not an object with a code as in the other refusals.
    EXPECT_EQ(far.body["detail"], "Acércate al remolque para confirmar la recogida por GPS.");
}

TEST_F(DemoCompany, AParkingRefusesToRegisterATrailerADriverPulls) {
    // Everything but the plate is the same in each call, so a different answer can only come from
    // what the service knows about that trailer.
    const auto registerEmpty = [&](const std::string& plate) {
        return call("m-disp", "POST", QStringLiteral("/empty-trailers"),
                    {{"title", "Lona"},
                     {"description", ""},
                     {"trailer_plate", plate},
                     {"parking_name", "Parking Ventas"},
                     {"parking_address", "Calle de Alcalá 237, Madrid"},
                     {"parking_pin_id", "pin-16"},
                     {"notes", ""},
                     {"empty_confirmed", true}});
    };
    // The demo's coupled trailers, and one a driver has just taken.
    drop("m-drv1");
    // The drop has to come first, since a pickup with a trailer still coupled gets 409.
    ASSERT_EQ(take("m-drv1", "R-4111-VAC").status, 200);
    // The third plate was free when the company started, so its refusal shows that the check
    // follows the present state and not the starting data.
    for (const auto& [plate, driver] :
         {std::pair{"R-3003-FGH", "Irina Popescu"}, std::pair{"R-9012-FGH", "Marc Vidal Soler"},
          std::pair{"R-4111-VAC", "Andrés Molina Ruiz"}}) {
        SCOPED_TRACE(plate);
        const Answer refused = registerEmpty(plate);
        EXPECT_EQ(refused.status, 409);
        const Json detail = refused.body.value("detail", Json::object());
        EXPECT_EQ(detail.value("code", ""), "trailer_already_coupled");
        EXPECT_EQ(detail.value("message", ""), "El remolque está enganchado a un conductor.");
        EXPECT_EQ(detail.value("driver_name", ""), driver);
    }
    // The trailer he left is parked: registered there, so not again here.
    EXPECT_EQ(registerEmpty("R-1001-BBC").body["detail"].value("code", ""), "trailer_already_parked");
    // A trailer nobody has is registered.
    EXPECT_EQ(registerEmpty("R-5555-NEW").status, 201);
}

TEST_F(DemoCompany, ATripTrafficPlansIsADriversWhichTrafficMayComplete) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The base time is UTC, so the literal Z is true. at(5) is 18000 seconds after the test began.
    const auto at = [&now](int hours) {
        return now.addSecs(hours * 3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
    };
    // Planned without a trailer, with the load in one hour and the unload in five.
    const Answer planned = call("m-disp", "POST", QStringLiteral("/trips/plan"),
                                {{"reference", "DEMO-7901"},
                                 {"assigned_member_id", "m-drv2"},
                                 {"trailer_plate", nullptr},
                                 {"stops", Json::array({{{"kind", "load"},
                                                         {"place", "Coslada"},
                                                         {"business_name", "Logística Centro"},
                                                         {"appointment_at", at(1)}},
                                                        {{"kind", "unload"},
                                                         {"place", "Valencia"},
                                                         {"business_name", "Frutas Levante"},
                                                         {"appointment_at", at(5)}}})}});
    ASSERT_EQ(planned.status, 200) << planned.body.dump();
    const QString path = QStringLiteral("/trips/") + QString::fromStdString(planned.body.value("id", ""));
    // The record carries the role the completion is offered for.
    EXPECT_EQ(get("m-disp", path).value("assigned_member_role", ""), "driver");
    const Answer completed = call("m-disp", "POST", path + QStringLiteral("/complete-by-traffic"),
                                  {{"note", "Descargado por otro conductor"}});
    EXPECT_EQ(completed.status, 200) << completed.body.dump();
    // Read back from the trip itself, because the answer to the completion alone would not show
    // that it was stored.
    EXPECT_EQ(get("m-disp", path).value("status", ""), "closed");
}

TEST_F(DemoCompany, ANewIncidentTellsItsTripsPlacesAndDay) {
    addIncidentDemo(*service);
    // The report names the trip and nothing of its places or time, so those can only reach the
    // incident from the trip's record.
    const Answer reported = call("m-drv1", "POST", QStringLiteral("/incidents"),
                                 {{"trip_id", "t-102"}, {"kind", "other"}, {"details", "Rueda pinchada."}});
    ASSERT_EQ(reported.status, 201) << reported.body.dump();
    Json trip;
    // The expected time comes straight from the service's own trips, as it has no fixed value to
    // write here.
    for (const Json& t : service->trips()) {
        if (t.value("id", "") == "t-102") trip = t;
    }
    const QString path = QStringLiteral("/incidents/") + QString::fromStdString(reported.body.value("id", ""));
    // The one who reported it and the dispatcher must both be told the same.
    for (const char* viewer : {"m-drv1", "m-disp"}) {
        SCOPED_TRACE(viewer);
        const Json incident = get(viewer, path);
        EXPECT_EQ(incident.value("origin", ""), "Valencia");
        EXPECT_EQ(incident.value("destination", ""), "Murcia");
        EXPECT_EQ(incident["scheduled_at"], trip["scheduled_at"]);
        EXPECT_EQ(incident.value("trip_status", ""), "scheduled");
    }
}

TEST_F(DemoCompany, ATrafficMembersWorkingDayHasOneLengthOnTheCardAndTheCalendar) {
    // The whole minutes of a shift as the card counts them.
    const auto minutesOf = [](const Json& shift) {
        // A running shift is measured up to now, so its length grows while the test runs; a
        // finished one ends at its recorded time.
        const QDateTime start =
            QDateTime::fromString(QString::fromStdString(shift.value("started_at", "")), Qt::ISODate);
        const QDateTime end =
            shift.value("active", false)
                ? QDateTime::currentDateTimeUtc()
                : QDateTime::fromString(QString::fromStdString(shift.value("finished_at", "")), Qt::ISODate);
        // Whole minutes, the rest dropped: 125 seconds count as 2.
        return start.secsTo(end) / 60;
    };
    // The calendar's record of the day the shift started.
    const auto dayOf = [&](const Json& shift) {
        // The calendar goes by local days while the shift carries UTC. Two hours ahead of UTC, a
        // start at 22:30 belongs to the next day.
        const QDate day = QDateTime::fromString(QString::fromStdString(shift.value("started_at", "")), Qt::ISODate)
                              .toLocalTime()
                              .date();
        const Json calendar =
            get("m-disp", QStringLiteral("/work-calendar?month=") + day.toString(QStringLiteral("yyyy-MM")));
        for (const Json& record : calendar["days"]) {
            if (record.value("date", "") == day.toString(Qt::ISODate).toStdString()) return record;
        }
        return Json();
    };
    const auto checkOneLength = [&](const char* when) {
        SCOPED_TRACE(when);
        const Json shift = get("m-disp", QStringLiteral("/traffic/shifts/current"));
        const Json day = dayOf(shift);
        // Null means that the calendar has no record for the day. The assertion leaves this lambda
        // only.
        ASSERT_TRUE(day.is_object());
        EXPECT_TRUE(day.value("worked", false));
        ASSERT_FALSE(day["shifts"].empty());
        const Json& last = day["shifts"].back();
        EXPECT_EQ(last["started_at"], shift["started_at"]);
        // The defaults differ on purpose of the comparison: a flag missing on both sides gives
        // true against false and fails.
        EXPECT_EQ(last.value("active", true), shift.value("active", false));
        // Compares the whole day's total with this one shift, so it holds only while the demo
        // gives the dispatcher no other work that day. One minute is allowed because the clock
        // moves between the requests.
        EXPECT_NEAR(day.value("work_minutes", -1), minutesOf(shift), 1) << day.dump();
    };
    checkOneLength("running");
    const Json shift = get("m-disp", QStringLiteral("/traffic/shifts/current"));
    ASSERT_EQ(call("m-disp", "POST",
                   QStringLiteral("/traffic/shifts/") + QString::fromStdString(shift.value("id", "")) +
                       QStringLiteral("/finish"),
                   Json::object())
                  .status,
              200);
    // The same address must still give the shift once it is finished, now with its end, or there
    // would be nothing to compare.
    checkOneLength("finished");
}

TEST_F(DemoCompany, AfterADropNoOpenTripNamesTheTrailerLeft) {
    drop("m-drv1");
    const std::vector<Json> open = openTrips("m-drv1");
    // Without an open trip the loop below would pass having checked nothing.
    ASSERT_FALSE(open.empty());
    // A null plate is as good as another trailer's here; only the plate he left is wrong.
    for (const Json& trip : open) EXPECT_NE(trip.value("trailer_plate", Json()), "R-1001-BBC") << trip.dump();
    EXPECT_TRUE(myTrailers("m-drv1")["current"].is_null());
}

TEST_F(DemoCompany, TheDriverWhoPicksUpALoadedTrailerHasItsTrip) {
    // The trip id and the destination decide how the trip is looked for further down, and an empty
    // destination marks the case in which no trip may appear.
    struct Case {
        const char* name;
        std::string plate;
        std::optional<bool> loadedForRoute;
        const char* tripId;        // the trip the trailer names; empty: one made for its goods
        const char* destination;   // where its goods go; empty: none, it was taken empty
        const char* deposit = "";  // a trip's deposit traffic assigns him first
    };
    for (const Case& c : {
             // This trailer is dropped and then taken back, so it must return with the trip it
             // had, not with a second one.
             Case{"the trailer he left, with its trip", "R-1001-BBC", std::nullopt, "t-101", "Mercavalencia, Valencia"},
             Case{"goods no trip names", "R-4102-LGZ", std::nullopt, "", "Avenida de la Libertad 8, Murcia"},
             Case{"loaded for its route", "R-4101-LGZ", true, "", "Calle del Puerto 12, Valencia"},
             Case{"empty, says the driver", "R-4101-LGZ", false, "", ""},
             Case{"another driver's leg left in deposit", "R-3004-JKL", std::nullopt, "", "Sevilla", "dep-203"},
         }) {
        SCOPED_TRACE(c.name);
        startAfresh();
        // The deposit goes to conductor1 before anything is counted or taken.
        if (*c.deposit) {
            const Answer assigned =
                call("m-disp", "POST", QStringLiteral("/deposits/%1/assign").arg(QLatin1String(c.deposit)),
                     {{"member_id", "m-drv1"}, {"expected_version", 0}});
            ASSERT_EQ(assigned.status, 200) << assigned.body.dump();
        }
        // Counted after the assignment, so a trip that this one brings is not mistaken for one
        // made by the pickup.
        const std::size_t before = openTrips("m-drv1").size();
        drop("m-drv1");
        const Answer taken = take("m-drv1", c.plate, c.loadedForRoute);
        ASSERT_EQ(taken.status, 200) << taken.body.dump();
        std::vector<Json> with;
        for (const Json& trip : openTrips("m-drv1")) {
            // Both sides are Json, so a trip whose plate is null simply does not match.
            if (trip.value("trailer_plate", Json()) == Json(c.plate)) with.push_back(trip);
        }
        if (!*c.destination) {
            // R-4101-LGZ taken as empty makes no trip: he has as many open ones as before, though
            // the trailer is coupled.
            EXPECT_EQ(openTrips("m-drv1").size(), before);
            EXPECT_EQ(myTrailers("m-drv1")["current"]["trailer_plate"], c.plate);
            continue;
        }
        // One trip carries its goods, his, and the driver's own list of the day has it.
        Json trip;
        for (const Json& t : with) {
            // By id where the trip is known beforehand, otherwise by where the goods go, since a
            // trip made by the pickup has an id the test cannot foresee.
            if (*c.tripId ? t.value("id", "") == c.tripId : t.value("destination", "") == c.destination) trip = t;
        }
        ASSERT_TRUE(trip.is_object()) << c.plate;
        EXPECT_EQ(trip.value("assigned_member_id", ""), "m-drv1");
        bool onHisDay = false;
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        // Asked as the driver and for today's local date, where openTrips() asks as the dispatcher
        // and for no particular day.
        for (const Json& t : get("m-drv1", QStringLiteral("/trips?day=") + today + QStringLiteral("&daily_board=true")))
            onHisDay = onHisDay || t.value("id", "") == trip.value("id", "");
        EXPECT_TRUE(onHisDay);
        // Left again, the trailer still stands loaded for that trip.
        drop("m-drv1");
        // Dropping must not part the goods from their trip: the item has to show the same
        // destination that the trip had.
        const Json left = itemOf(myTrailers("m-drv1"), c.plate);
        EXPECT_EQ(left.value("source", ""), "loaded");
        EXPECT_EQ(left.value("destination_address", ""), c.destination);
    }
}

// Two loaded trailers and one driver: the unload is recorded on a trip whose trailer he is no
// longer pulling, and the one behind his truck must not be emptied by it.
TEST_F(DemoCompany, ATrailerKeepsItsGoodsWhenAnotherTripUnloads) {
    // conductor1 leaves PED-1001's goods in R-1001-BBC and takes R-4102-LGZ,
    // loaded for Murcia; then PED-1001's unload is recorded.
    drop("m-drv1");
    ASSERT_EQ(take("m-drv1", "R-4102-LGZ").status, 200);
    unload({"arrived", "start", "finish"});
    // Dropped so that both trailers can be read from one list.
    drop("m-drv1");
    const Json record = myTrailers("m-drv1");
    const Json taken = itemOf(record, "R-4102-LGZ");
    EXPECT_EQ(taken.value("source", ""), "loaded") << taken.dump();
    EXPECT_EQ(taken.value("destination", ""), "Conservas Segura");
    // PED-1001's own trailer stays loaded too, because it stood parked while the unload was
    // recorded.
    EXPECT_EQ(itemOf(record, "R-1001-BBC").value("source", ""), "loaded");
}

TEST_F(DemoCompany, TrafficLinksAnEmptyTrailerOnlyToADriverWhoPullsNone) {
    // The path holds the id of the inventory row, looked up once while the trailer is free and
    // used for all three attempts.
    const QString couple = QStringLiteral("/empty-trailers/") + QString::fromStdString(inventoryId("R-4113-VAC")) +
                           QStringLiteral("/couple");
    // conductor2 pulls R-3003-FGH.
    const Answer refused = call("m-disp", "POST", couple, {{"member_id", "m-drv2"}});
    EXPECT_EQ(refused.status, 409);
    const Json detail = refused.body.value("detail", Json::object());
    EXPECT_EQ(detail.value("code", ""), "trailer_already_coupled");
    // This sentence is for traffic and so names the driver, whereas the one for a driver's own
    // pickup speaks to him.
    EXPECT_EQ(detail.value("message", ""), "Irina Popescu ya lleva enganchado el remolque R-3003-FGH.");
    // The refused link must leave him with the trailer he had.
    EXPECT_EQ(myTrailers("m-drv2")["current"]["trailer_plate"], "R-3003-FGH");
    // Once conductor1 left his, the link is his one trailer, wherever it is told.
    drop("m-drv1");
    // Accepted only because the drop left conductor1 without a trailer.
    ASSERT_EQ(call("m-disp", "POST", couple, {{"member_id", "m-drv1"}}).status, 200);
    EXPECT_EQ(myTrailers("m-drv1")["current"]["trailer_plate"], "R-4113-VAC");
    EXPECT_EQ(get("m-disp", QStringLiteral("/members/m-drv1/trailer-assignment"))["trailer_plate"], "R-4113-VAC");
    // Now there are two grounds to refuse, as conductor2 still pulls his and the trailer itself is
    // taken; only the status is checked.
    EXPECT_EQ(call("m-disp", "POST", couple, {{"member_id", "m-drv2"}}).status, 409);
    const QString uncouple = QStringLiteral("/empty-trailers/") + QString::fromStdString(inventoryId("R-4113-VAC")) +
                             QStringLiteral("/uncouple");
    ASSERT_EQ(call("m-disp", "POST", uncouple, Json::object()).status, 200);
    // Uncoupling by traffic must show in the driver's own record, just as a drop of his own does.
    EXPECT_TRUE(myTrailers("m-drv1")["current"].is_null());
}
