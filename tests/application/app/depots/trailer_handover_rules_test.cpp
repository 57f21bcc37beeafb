// The hand-over's rules without the service: which trailers the pickup list
// shows, the bodies of a take and a drop, the dock check, the accuracy in
// whole metres, the roadside request ids and the "Desde" time.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <cstdint>
#include <limits>

#include "application/app/depots/trailer_handover.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// An item is shown when its source equals the chosen kind and its plate contains the query,
// whatever the case. The query is used as typed: " ab" does not match 1234AB, because the space
// counts.
TEST(TrailerPickupFilter, KindAndUntrimmedPlateQuery) {
    struct Case {
        const char* item;
        const char* kind;
        const char* query;
        bool shown;
    };
    const Case cases[] = {
        {R"({"source": "loaded", "trailer_plate": "1234-AB"})", "loaded", "ab", true},
        {R"({"source": "loaded", "trailer_plate": "1234-AB"})", "loaded", "", true},
        {R"({"source": "loaded", "trailer_plate": "1234AB"})", "loaded", " ab", false},
        {R"({"source": "loaded", "trailer_plate": "1234AB"})", "empty", "", false},
        {R"({"source": "empty", "trailer_plate": "R-1-X"})", "empty", "R-1", true},
        // A source the page does not know is never listed.
        {R"({"source": "parking_site", "trailer_plate": "R-1"})", "loaded", "", false},
        {R"({"source": "parking_site", "trailer_plate": "R-1"})", "empty", "", false},
        {R"({"trailer_plate": "R-1"})", "loaded", "", false},
        // Without a plate only the empty query passes.
        {R"({"source": "empty"})", "empty", "", true},
        {R"({"source": "empty"})", "empty", "a", false},
    };
    for (const Case& c : cases) {
        // The quotes round the query in the failure text make a leading space visible.
        EXPECT_EQ(handover::pickupShows(Json::parse(c.item), QString::fromUtf8(c.kind), QString::fromUtf8(c.query)),
                  c.shown)
            << c.item << " kind " << c.kind << " query '" << c.query << "'";
    }
}

// The body takes source and id as they are, sends trailer_plate as expected_plate and leaves out
// the rest, such as can_take. The id stays a number if it came as one.
TEST(TrailerTakeBody, RouteKeysOnlyWithARoute) {
    const Json plain = Json::parse(R"({"source": "empty", "id": 7, "trailer_plate": "R-7", "can_take": true})");
    EXPECT_EQ(handover::takeBody(plain, std::nullopt),
              Json::parse(R"({"source": "empty", "id": 7, "expected_plate": "R-7"})"));
    // A copy, changed step by step, so each check differs from the one before in a single point.
    Json routed = plain;
    routed["source"] = "loaded";
    routed["pickup_route"] = Json::parse(R"({"available": true, "token": "tk-1"})");
    EXPECT_EQ(handover::takeBody(routed, true),
              Json::parse(R"({"source": "loaded", "id": 7, "expected_plate": "R-7", "loaded_for_route": true,
                              "route_token": "tk-1"})"));
    // The answer "not for this route" is sent as false and not left out. A missing key would read
    // as null here, which does not equal false.
    EXPECT_EQ(handover::takeBody(routed, false)["loaded_for_route"], false);
    // A null route is no route.
    routed["pickup_route"] = nullptr;
    EXPECT_FALSE(handover::takeBody(routed, false).contains("loaded_for_route"));
}

// The first argument says whether a dock is required. No value means the answer cannot be accepted
// yet, while a null dock is a valid answer where none is required.
TEST(TrailerDropDialog, DockAnswers) {
    EXPECT_EQ(handover::dockAnswer(true, QStringLiteral("  12 ")), Json::parse(R"({"dock": "12"})"));
    EXPECT_EQ(handover::dockAnswer(true, QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(handover::dockAnswer(true, QString()), std::nullopt);
    // Text typed where no dock is required is ignored: " 4 " still gives null.
    EXPECT_EQ(handover::dockAnswer(false, QStringLiteral(" 4 ")), Json::parse(R"({"dock": null})"));
    EXPECT_EQ(handover::dockAnswer(false, QString()), Json::parse(R"({"dock": null})"));
}

// The body is the dialog's answer plus the plate from the record. The parking adds its pin as
// location_pin_id; the roadside record has none, so that key is absent and not null.
TEST(TrailerDropBody, ParkingAndRoadside) {
    const Json parking = Json::parse(R"({"current": {"trailer_plate": "R-1"},
        "parking": {"parking_name": "P", "parking_pin_id": 9, "location_type": "parking"}})");
    EXPECT_EQ(handover::dropBody(parking, Json{{"dock", nullptr}}),
              Json::parse(R"({"dock": null, "expected_plate": "R-1", "location_pin_id": 9})"));
    const Json roadside = Json::parse(R"({"current": {"trailer_plate": "R-1"},
        "parking": {"parking_name": "Calle", "location_type": "roadside"}})");
    const Json answer = Json::parse(R"({"roadside_confirmed": true, "position_id": 3, "request_id": "ab"})");
    EXPECT_EQ(handover::dropBody(roadside, answer),
              Json::parse(R"({"roadside_confirmed": true, "position_id": 3, "request_id": "ab",
                              "expected_plate": "R-1"})"));
}

TEST(TrailerDriverRecord, ShiftRoadsideAndPlate) {
    // A missing or null shift_active counts as a working day; only an explicit false ends it here.
    EXPECT_TRUE(handover::shiftActive(Json::object()));
    EXPECT_TRUE(handover::shiftActive(Json::parse(R"({"shift_active": null})")));
    EXPECT_FALSE(handover::shiftActive(Json::parse(R"({"shift_active": false})")));
    // No parking at all, or a null one, is treated as a roadside drop.
    EXPECT_TRUE(handover::roadsideDrop(Json::object()));
    EXPECT_TRUE(handover::roadsideDrop(Json::parse(R"({"parking": null})")));
    // A roadside spot stays roadside even with a name.
    EXPECT_TRUE(
        handover::roadsideDrop(Json::parse(R"({"parking": {"parking_name": "A", "location_type": "roadside"}})")));
    EXPECT_FALSE(handover::roadsideDrop(Json::parse(R"({"parking": {"parking_name": "A"}})")));
    EXPECT_EQ(handover::currentPlate(Json::parse(R"({"current": null})")), QString());
    // A plate that comes as a number is turned into text, not dropped.
    EXPECT_EQ(handover::currentPlate(Json::parse(R"({"current": {"trailer_plate": 1234}})")), QStringLiteral("1234"));
}

TEST(TrailerRoadsideDialog, AccuracyInWholeMetres) {
    // Halves round up: 7.5 gives 8 and 8.5 gives 9, where rounding to the even number would give
    // 8. An accuracy that is missing or sent as text gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"accuracy_m": 7.5})", "±8 m"}, {R"({"accuracy_m": 7.4})", "±7 m"}, {R"({"accuracy_m": 8.5})", "±9 m"},
        {R"({"accuracy_m": 12})", "±12 m"}, {R"({"accuracy_m": "7"})", ""},     {R"({})", ""},
    };
    for (const auto& [position, shown] : cases)
        EXPECT_EQ(handover::accuracyText(Json::parse(position)), QString::fromUtf8(shown)) << position;
    // What a hostile service may send: never cast past a whole number.
    const std::pair<Json, const char*> hostile[] = {
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {1e300, "±1000000000000 m"},
        {-1e300, "±-1000000000000 m"},
        {std::numeric_limits<double>::infinity(), "±1000000000000 m"},
        {std::numeric_limits<std::uint64_t>::max(), "±1000000000000 m"},
    };
    // The numbers are put into the object directly, because JSON text cannot express infinity or
    // not-a-number.
    for (const auto& [accuracy, shown] : hostile)
        EXPECT_EQ(handover::accuracyText(Json{{"accuracy_m", accuracy}}), QString::fromUtf8(shown)) << accuracy.dump();
}

TEST(TrailerRoadsideDrop, RequestIds) {
    // Each byte becomes two lower-case digits with its leading zero kept: 00 gives "00" and 0f
    // gives "0f". Without that, ids would vary in length.
    EXPECT_EQ(handover::hexId(QByteArray::fromHex("000f10ff")), QStringLiteral("000f10ff"));
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    // Fifty ids, each of 32 digits, must all differ. The set drops duplicates, so one repeat would
    // leave it smaller than 50.
    for (int i = 0; i < 50; ++i) {
        const QString id = handover::newRequestId();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(TrailerPickupCard, StoredTime) {
    // The form of the date depends on the language, so it is fixed before anything is compared.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    const Json notATime = "ayer";
    // Text that is not a time and a missing value both show a dash instead of an error or the raw
    // text.
    EXPECT_EQ(handover::storedTime(&notATime), QStringLiteral("—"));
    EXPECT_EQ(handover::storedTime(nullptr), QStringLiteral("—"));
    const Json time = "2025-03-04T08:05:00Z";
    // Local time of the tests' pinned zone (Madrid, one hour ahead in March).
    EXPECT_EQ(handover::storedTime(&time), QStringLiteral("4/3/25 09:05"));
}

}  // namespace
