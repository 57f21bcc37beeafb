// Saving a driver's day order against the fake service over HTTPS, and the
// demo trip store that the shell and the boards read.
#include <gtest/gtest.h>

#include <QDate>
#include <set>

#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/trip_work_order.h"
#include "application/records/trip.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Each test works on the fixture's fake service, so an order saved by one client can be read back
// by another, and the requests can be counted.
class TripOrderService : public ::testing::Test, public ServiceFixture {
protected:
    // A signed-in client of `memberId`.
    QStringList serviceOrder(KorvelanApi& client, const QString& memberId) {
        // Asks the service itself for the stored order, so the checks do not rely on what a client
        // believes it saved. This is a request too: tests that count requests must count before
        // they call it. Passing both values to a single arg call keeps a percent sign in the id
        // from being taken as a placeholder.
        const Json reply = runTask(client.get(
            QStringLiteral("/trip-work-order?member_id=%1&day=%2").arg(memberId, workDay(QDate::currentDate()))));
        QStringList ids;
        for (const std::string& id : records::readTexts(reply, "trip_ids")) ids << QString::fromStdString(id);
        return ids;
    }

    // Runs a task that is expected to fail and gives the text of the failure. The marker returned
    // otherwise cannot match a real message, so a save that wrongly succeeds shows up in the
    // comparison. Exceptions of other types are not caught and fail the test.
    QString failureOf(QCoro::Task<> task) {
        try {
            runTask(std::move(task));
        } catch (const KorvelanApiException& error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }

    // The real date, because the demo store holds trips for the current day.
    const QDate today = QDate::currentDate();
};

}  // namespace

// Saving takes two steps: it reads the list again, and only if that still equals the order the
// user was shown does it send the new one, together with the revision from that same read.
TEST_F(TripOrderService, SavesANewOrderWithTheRevisionItRead) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    const QStringList shown = serviceOrder(*driver, QStringLiteral("m-drv1"));
    ASSERT_EQ(shown, QStringList({"t-101", "t-102", "t-103"}));
    // Drops the sign-in and the first read, so that the count below covers the save alone.
    service.clearRequests();

    const QStringList moved = {"t-101", "t-103", "t-102"};
    runTask(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, shown, moved));
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[0].method, QByteArray("GET"));
    const RecordedRequest* patch = service.lastRequest("PATCH", QStringLiteral("/trip-work-order"));
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(patch->json);
    // The whole body is compared, so an extra field fails as well as a missing one.
    EXPECT_EQ(*patch->json, (Json{{"member_id", "m-drv1"},
                                  {"day", workDay(today).toStdString()},
                                  {"revision", 1},
                                  {"trip_ids", Json::array({"t-101", "t-103", "t-102"})}}));
    EXPECT_EQ(serviceOrder(*driver, QStringLiteral("m-drv1")), moved);

    // The trips now carry their places.
    const Json trip = runTask(driver->get(QStringLiteral("/trips/t-103")));
    // Places count from 1: t-103 was moved to second position and now carries 2.
    EXPECT_EQ(records::trip::workOrder(trip), 2.0);
}

// Equal lists end the save before any request. The two-trip list would even be stale against the
// three trips stored, but that goes unnoticed because nothing is read. Two empty lists count as
// unchanged too.
TEST_F(TripOrderService, AnUnchangedOrderSendsNothing) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    service.clearRequests();
    runTask(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, {"t-101", "t-102"}, {"t-101", "t-102"}));
    runTask(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, {}, {}));
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(TripOrderService, AListChangedElsewhereIsNotOverwritten) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    // A second client of the same member, so that the conflict is between two devices and has
    // nothing to do with permissions.
    auto otherDevice = clientOf(QStringLiteral("m-drv1"));
    const QStringList shown = serviceOrder(*driver, QStringLiteral("m-drv1"));

    // Another device saves a different order after this list was shown.
    runTask(persistTripOrder(*otherDevice, QStringLiteral("m-drv1"), today, shown, {"t-103", "t-101", "t-102"}));
    service.clearRequests();

    // The read returns t-103, t-101, t-102, which differs from `shown`, so the save stops with a
    // message and sends no PATCH. Without this comparison the newer revision just read would go
    // out with the older order and overwrite the other device's work.
    EXPECT_EQ(failureOf(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, shown, {"t-102", "t-101", "t-103"})),
              QStringLiteral("La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo."));
    // Counted before serviceOrder is called, which would add a GET of its own.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trip-work-order")), 1);
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trip-work-order")), 0);
    EXPECT_EQ(serviceOrder(*driver, QStringLiteral("m-drv1")), QStringList({"t-103", "t-101", "t-102"}));

    // A list that lost a trip is stale too.
    EXPECT_EQ(
        failureOf(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, {"t-103", "t-101"}, {"t-101", "t-103"})),
        QStringLiteral("La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo."));
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trip-work-order")), 0);
}

TEST_F(TripOrderService, AMemberIdIsEncodedInTheQueryAndSentAsItIsInTheBody) {
    // Each odd character would harm an unencoded query: the ampersand would start a second day
    // parameter, the hash would cut the address off, and a plus sign may be read as a space.
    const QString oddId = QStringLiteral("m/1&day=x+ñ #");
    auto dispatcher = clientOf(QStringLiteral("m-disp"));
    // The service's list for that member, whatever the query.
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path == QStringLiteral("/trip-work-order"); },
        FakeReply::json(Json{{"trip_ids", Json::array({"a", "b"})}, {"revision", "rev-7"}}));
    service.scriptWhen(
        "PATCH", [](const RecordedRequest& r) { return r.path == QStringLiteral("/trip-work-order"); },
        FakeReply::json(Json::object()));
    service.clearRequests();

    // The list passed as shown must equal the scripted reply, a then b, or the save would stop as
    // stale before the PATCH. The day is fixed so that the raw query can be compared byte for
    // byte.
    runTask(persistTripOrder(*dispatcher, oddId, QDate(2024, 3, 5), {"a", "b"}, {"b", "a"}));
    const RecordedRequest* get = service.lastRequest("GET", QStringLiteral("/trip-work-order"));
    ASSERT_NE(get, nullptr);
    // The letter ñ takes two escapes, because it is two bytes in UTF-8.
    EXPECT_EQ(get->rawQuery, QByteArray("member_id=m%2F1%26day%3Dx%2B%C3%B1%20%23&day=2024-03-05"));
    EXPECT_EQ(get->queryValue(QStringLiteral("member_id")), oddId);
    EXPECT_EQ(get->queryValue(QStringLiteral("day")), QStringLiteral("2024-03-05"));
    const RecordedRequest* patch = service.lastRequest("PATCH", QStringLiteral("/trip-work-order"));
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(patch->json);
    EXPECT_EQ(patch->json->at("member_id"), oddId.toStdString());
    // The revision is text here and a number in the first test: the client hands it back untouched
    // and must not interpret it.
    EXPECT_EQ(patch->json->at("revision"), "rev-7");  // as received
    EXPECT_EQ(patch->json->at("trip_ids"), Json::array({"b", "a"}));
}

TEST_F(TripOrderService, RefusalsOfTheServicePassThrough) {
    auto driver = clientOf(QStringLiteral("m-drv2"));
    // A driver may not order another driver's day.
    const QString refused =
        failureOf(persistTripOrder(*driver, QStringLiteral("m-drv1"), today, {"t-101", "t-102"}, {"t-102", "t-101"}));
    EXPECT_EQ(refused, QStringLiteral("No puedes ordenar los viajes de otro miembro."));
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/trip-work-order")), 0);
}

TEST_F(TripOrderService, TheDemoStoreHasTodaysTripsInEveryStatus) {
    auto dispatcher = clientOf(QStringLiteral("m-disp"));
    const Json day = runTask(dispatcher->getList(QStringLiteral("/trips?day=%1").arg(workDay(today))));
    // Sets, so that several trips with the same status or member count once and the order of the
    // list does not matter.
    std::set<std::string> statuses;
    std::set<std::string> members;
    for (const Json& trip : day) {
        EXPECT_TRUE(belongsToDailyBoard(trip, today)) << trip.dump();
        // A plain day list comes without stops; they are sent only when include_stops asks for
        // them.
        EXPECT_FALSE(trip.contains("stops"));
        statuses.insert(records::trip::status(trip));
        members.insert(records::trip::assignedMemberId(trip));
    }
    // Equality works both ways: a status missing from the demo data fails, and so does a new one
    // that this list does not know.
    EXPECT_EQ(statuses, (std::set<std::string>{"scheduled", "in_progress", "paused", "open", "closed", "cancelled",
                                               "transferred", "in_depot"}));
    // The demo company's drivers and contractor.
    EXPECT_EQ(members, (std::set<std::string>{"m-drv1", "m-drv2", "m-ctr"}));
    // Every member that a trip names must exist in the store, or the screens would have no one to
    // show for it.
    for (const std::string& id : members) EXPECT_NO_THROW(service.member(QString::fromStdString(id)));

    // A driver sees their own trips, with stops in order when asked.
    auto driver = clientOf(QStringLiteral("m-drv1"));
    const Json own = runTask(
        driver->getList(QStringLiteral("/trips?day=%1&include_stops=true&daily_board=true").arg(workDay(today))));
    // Without this, an empty list would pass the loop below with nothing checked.
    ASSERT_FALSE(own.empty());
    bool sawEmptyMovement = false;
    for (const Json& trip : own) {
        EXPECT_EQ(records::trip::assignedMemberId(trip), "m-drv1");
        // Starting at -1 lets a first stop with order 0 pass. The comparison is strict, so two
        // stops with the same order fail.
        std::int64_t previous = -1;
        for (const Json* stop : records::trip::stops(trip)) {
            EXPECT_GT(records::stop::order(*stop), previous);
            previous = records::stop::order(*stop);
        }
        sawEmptyMovement = sawEmptyMovement || isEmptyTrailerMovement(trip, trip.at("stops"));
    }
    EXPECT_TRUE(sawEmptyMovement);

    const Json upcoming = runTask(driver->getList(
        QStringLiteral("/trips?member_id=m-drv1&upcoming_after=%1&include_stops=true").arg(workDay(today))));
    // Fatal on a mismatch, because the next check takes the first element.
    ASSERT_EQ(upcoming.size(), 1u);
    EXPECT_TRUE(isUpcomingAssignedTrip(upcoming[0], today));

    const Json stops = runTask(driver->getList(QStringLiteral("/trips/t-101/stops")));
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(records::stop::kind(stops[0]), "load");
    // Wraps the read, which returns JSON, in a task without a result, the kind failureOf takes.
    // The client is a parameter and not a capture, so the coroutine keeps its own copy for as long
    // as it runs.
    EXPECT_EQ(failureOf([](std::shared_ptr<KorvelanApi> c) -> QCoro::Task<> {
                  QCoro::Task<Json> reading = c->get(QStringLiteral("/trips/t-201"));
                  co_await std::move(reading);
              }(driver)),
              QStringLiteral("Viaje no encontrado."));
}
