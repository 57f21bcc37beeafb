// The fleet state's rules that need no service: the live cache's window and
// merge, plate keys, the map start's view and its one device-position
// attempt, and how a signal time is written.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "application/app/fleet/fleet_live_positions.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/fleet_start_view.h"
#include "application/app/fleet/fleet_state.h"
#include "application/i18n/ui_strings.h"
#include "application/records/fleet_vehicle.h"

using namespace korvelan;
using namespace korvelan::fleet;
using namespace std::chrono_literals;

namespace {

// A fixed instant keeps the window tests independent of the real clock. The cases shift it by
// single microseconds, so a row's time has to survive being written as text and read back at that
// precision.
const ServiceTime kNow = ServiceTime(std::chrono::seconds(1'760'000'000));

std::string iso(ServiceTime t) { return formatUtcTime(t).toStdString(); }

// Builds one row as the live source sends it. The shift id and latitude are Json, not typed
// values, so a case can pass a wrong type such as the text "40.5" or the number 1.
Json liveRow(Json shift, std::string member, Json lat, ServiceTime at, Json extra = Json::object()) {
    Json motion = {{"road_position", {{"lat", lat}, {"lng", -3.7}, {"at", iso(at)}}}, {"speed_kmh", 50}};
    // Extra keys go in last, so an extra named speed_kmh would replace the default of 50.
    for (const auto& [key, value] : extra.items()) motion[key] = value;
    return {{"shift_id", shift}, {"member_id", member}, {"motion", motion}};
}

// Builds the row the live one is merged into. Its latitude of 40.0 differs from the live rows'
// values, so the latitude alone tells which position won, and road_trail exists only here, to show
// what a merge leaves in place.
Json polledRow(ServiceTime at) {
    return {{"shift_id", "sh-1"},
            {"member_id", "m-1"},
            {"plate", "1234 ABC"},
            {"motion",
             {{"road_position", {{"lat", 40.0}, {"lng", -3.0}, {"at", iso(at)}}},
              {"speed_kmh", 10},
              {"road_trail", Json::array()}}}};
}

}  // namespace

TEST(LiveFleetPositions, KeepsPositionsInsideTheWindowToTheMicrosecond) {
    // Both ends of the window are inclusive: a row 8 s old or 5 s ahead is kept, and one
    // microsecond further either way drops it.
    const struct {
        std::chrono::microseconds offset;
        bool kept;
    } cases[] = {
        {-8s, true}, {-8s - 1us, false}, {5s, true}, {5s + 1us, false}, {0s, true},
    };
    for (const auto& c : cases) {
        LiveFleetPositions live;
        live.update(Json::array({liveRow("sh-1", "m-1", 40.5, kNow + c.offset)}));
        // The polled position is 60 s old, older than each live row here, so only the window
        // decides whether the live latitude appears. contains() is read after this call because
        // apply() is the one that is given the time.
        const Json merged = live.apply(Json::array({polledRow(kNow - 60s)}), kNow);
        EXPECT_EQ(live.contains("sh-1"), c.kept) << c.offset.count();
        EXPECT_EQ(merged[0]["motion"]["road_position"]["lat"] == 40.5, c.kept) << c.offset.count();
    }
}

TEST(LiveFleetPositions, MergesOnlyAValidNewerOrEqualPositionOfTheSameDriver) {
    // Each refused case departs from the accepted first row in one respect, so a failure points to
    // the rule that broke.
    const struct {
        const char* name;
        Json live;
        bool merged;
    } cases[] = {
        {"equal times: live wins", liveRow("sh-1", "m-1", 40.5, kNow), true},
        {"older live row", liveRow("sh-1", "m-1", 40.5, kNow - 1s), false},
        {"another driver", liveRow("sh-1", "m-2", 40.5, kNow), false},
        {"latitude 91", liveRow("sh-1", "m-1", 91, kNow), false},
        {"latitude not a number", liveRow("sh-1", "m-1", "40.5", kNow), false},
        {"numeric shift id", liveRow(1, "m-1", 40.5, kNow), false},
    };
    for (const auto& c : cases) {
        LiveFleetPositions live;
        live.update(Json::array({c.live}));
        Json polled = polledRow(kNow);
        // The polled row takes the same id as the live one, number or text. In the numeric case
        // both hold 1, so the refusal comes from the id's type and not from two ids that differ.
        polled["shift_id"] = c.live["shift_id"].is_number() ? Json(1) : Json("sh-1");
        const Json merged = live.apply(Json::array({polled}), kNow);
        EXPECT_EQ(merged[0]["motion"]["road_position"]["lat"] == 40.5, c.merged) << c.name;
        // Keys only the polled motion has survive a merge.
        EXPECT_TRUE(merged[0]["motion"].contains("road_trail")) << c.name;
    }
}

TEST(LiveFleetPositions, ALaterRowOfTheSameShiftReplacesTheEarlierAndOthersPassThrough) {
    LiveFleetPositions live;
    // Both sh-1 rows carry the same time, so their order in the array decides and 40.2 wins. The
    // text entry and the row whose motion is not an object must be skipped without stopping the
    // rows after them.
    live.update(Json::array({liveRow("sh-1", "m-1", 40.1, kNow), "junk", liveRow("sh-1", "m-1", 40.2, kNow),
                             Json{{"shift_id", "sh-2"}, {"motion", "none"}}}));
    EXPECT_EQ(live.size(), 1u);
    // The 7 stands for a polled entry that is no object. It has to come back unchanged at its own
    // index, since callers may match rows by position.
    const Json merged = live.apply(Json::array({polledRow(kNow - 1s), 7}), kNow);
    EXPECT_EQ(merged[0]["motion"]["road_position"]["lat"], 40.2);
    EXPECT_EQ(merged[1], 7);
}

TEST(LiveFleetPositions, WritingInPlaceGivesTheSameRowsAsAMergedCopy) {
    // The fleet tick writes into rows the state owns; the result must be the
    // merge's, row for row, whatever the cache holds.
    LiveFleetPositions live;
    // The three live rows cover the three outcomes: sh-1 is 1 s newer than its polled row and
    // merges, sh-2 belongs to another driver, and sh-3 is 1 s older than its polled row.
    Json reply = Json::array({liveRow("sh-1", "m-1", 40.5, kNow, {{"in_traffic", true}}),
                              liveRow("sh-2", "m-9", 41.0, kNow), liveRow("sh-3", "m-3", 42.0, kNow - 1s)});
    live.update(std::move(reply));
    Json second = polledRow(kNow - 1s);
    second["shift_id"] = "sh-2";  // another driver: untouched
    Json third = polledRow(kNow);
    third["shift_id"] = "sh-3";
    third["member_id"] = "m-3";  // newer than its live row: untouched
    // This row matches sh-1 and its driver but has no motion to merge into. The test fixes no
    // outcome of its own for it, only that both ways of merging agree.
    Json withoutMotion = {{"shift_id", "sh-1"}, {"member_id", "m-1"}};
    const Json rows = Json::array({polledRow(kNow - 1s), second, third, "junk", withoutMotion});
    // apply() returns a copy and leaves rows as they were, so rows can still serve below as the
    // untouched reference.
    const Json expected = live.apply(rows, kNow);
    Json inPlace = rows;
    EXPECT_TRUE(live.applyInPlace(inPlace, kNow));
    EXPECT_EQ(inPlace, expected);
    EXPECT_EQ(inPlace[0]["motion"]["in_traffic"], true);
    EXPECT_EQ(inPlace[0]["motion"]["road_trail"], Json::array()) << "polled-only keys survive";
    EXPECT_EQ(inPlace[1], rows[1]);
    EXPECT_EQ(inPlace[2], rows[2]);
    // Nothing left to write: no change reported, nothing touched.
    EXPECT_FALSE(live.applyInPlace(inPlace, kNow));
    // After the first pass the rows hold the live positions with equal times, and on equal times
    // the live row wins. A second pass must therefore report a change by comparing values, not by
    // finding a row that may be merged.
    EXPECT_FALSE(live.applyChanges(inPlace, kNow).has_value());
}

TEST(PlateKey, TheDirectorysKeyIgnoresCaseAndSignsAndNeverMatchesAMissingPlate) {
    // One key for the fleet and the vehicle directory.
    EXPECT_EQ(records::fleet::plateKeyOf(Json{{"plate", "1234-abc x"}}), "1234ABCX");
    // A missing plate yields the same key as the text "null" would. Comparing keys alone would
    // match the two, which is why samePlate has to look at the plate itself as well.
    EXPECT_EQ(records::fleet::plateKeyOf(Json::object()), "NULL");
    // Only plain Latin letters and digits stay in the key, so the ñ is dropped together with the
    // dashes.
    EXPECT_EQ(records::fleet::plateKeyOf(Json{{"plate", "m-4567-ñ"}}), "M4567");
    EXPECT_TRUE(samePlate(Json{{"plate", "1234 ABC"}}, Json{{"plate", "1234abc"}}));
    // A plate sent as a number matches the same digits sent as text.
    EXPECT_TRUE(samePlate(Json{{"plate", 4711}}, Json{{"plate", "4711"}}));
    EXPECT_FALSE(samePlate(Json::object(), Json::object()));
    EXPECT_FALSE(samePlate(Json{{"plate", nullptr}}, Json{{"plate", nullptr}}));
    EXPECT_FALSE(samePlate(Json::object(), Json{{"plate", "null"}})) << "a missing plate is no plate called null";
    EXPECT_FALSE(samePlate(Json{{"plate", "--"}}, Json{{"plate", ""}}));
}

TEST(DispatcherMapView, ComesFromTheTimeZoneOrTheLocale) {
    // The zone is tried first: "fr" with Europe/Madrid gives 40.4168 at zoom 6. A zone without a
    // view leaves it to the country, as "pt" with UTC gives 39.6 at zoom 7. With neither, as "ro"
    // with CET, the view falls back to 40.4168 at zoom 11.5 and is not regional.
    const struct {
        const char* country;
        const char* zone;
        double lat;
        double zoom;
        bool regional;
    } cases[] = {
        {"fr", "Europe/Madrid", 40.4168, 6.0, true},
        {"ro", "CET", 40.4168, 11.5, false},
        {"ro", "Europe/Bucharest", 45.9432, 6.5, true},
        {"", "America/Lima", 40.4168, 11.5, false},
        {"pt", "UTC", 39.6, 7.0, true},
        {"xx", "Atlantic/Canary", 28.2916, 7.0, true},
    };
    for (const auto& c : cases) {
        const DispatcherMapView view = dispatcherMapView(QString::fromLatin1(c.country), QString::fromLatin1(c.zone));
        EXPECT_DOUBLE_EQ(view.center.latitude, c.lat) << c.country << " " << c.zone;
        EXPECT_DOUBLE_EQ(view.zoom, c.zoom) << c.country << " " << c.zone;
        EXPECT_EQ(view.regional, c.regional) << c.country << " " << c.zone;
    }
}

namespace {

// A location source that answers when the test says so.
class ScriptedLocation final : public DeviceLocation {
public:
    // Counts its calls although it is const, hence the mutable counter. The count shows whether a
    // second attempt gets as far as asking for permission.
    LocationPermission permission() const override {
        ++permissionReads;
        return granted;
    }
    // Stores the callback instead of calling it, so a case can claim the map or move the clock
    // while the request is still open.
    void currentPosition(Duration limit, std::function<void(std::optional<DevicePosition>)> done) override {
        ++requests;
        lastLimit = limit;
        pending = std::move(done);
    }
    void answer(std::optional<DevicePosition> position) {
        // The callback is taken out before it runs, so one request is answered at most once. With
        // no open request this does nothing, which is what the denied case relies on.
        if (auto done = std::exchange(pending, nullptr)) done(position);
    }

    LocationPermission granted = LocationPermission::WhileInUse;
    mutable int permissionReads = 0;
    int requests = 0;
    Duration lastLimit{0};
    std::function<void(std::optional<DevicePosition>)> pending;
};

}  // namespace

TEST(DispatcherMapStart, MakesOneAttemptThatAClaimOrTheTimeLimitEnds) {
    ManualClock clock;
    // Stamped once, before the loop. The clock is shared by the cases, so after the 7 s case this
    // fix is 7 s old, and the later cases that need an exact age build their own position.
    const DevicePosition good{40.3, -3.6, 50, clock.now()};
    struct Case {
        const char* name;
        LocationPermission permission;
        std::function<void(ScriptedLocation&, DispatcherMapStart&)> run;
        bool handed;
    };
    const Case cases[] = {
        {"a usable fix", LocationPermission::Always, [&](auto& l, auto&) { l.answer(good); }, true},
        {"denied: never asked", LocationPermission::Denied, [&](auto& l, auto&) { l.answer(good); }, false},
        {"claimed meanwhile", LocationPermission::WhileInUse,
         [&](auto& l, auto& s) {
             // The claim has to come before the answer, since the case is about a good fix that
             // arrives too late to move the map.
             s.claim();
             l.answer(good);
         },
         false},
        {"after 7 s", LocationPermission::WhileInUse,
         [&](auto& l, auto&) {
             // The clock moves while the request is open. The fix itself is only 7 s old, so it is
             // the time limit that refuses it, not its age.
             clock.advance(7s);
             l.answer(good);
         },
         false},
        {"121 s old", LocationPermission::WhileInUse,
         [&](auto& l, auto&) {
             l.answer(DevicePosition{40.3, -3.6, 50, clock.now() - 121s});
         },
         false},
        {"5001 m accuracy", LocationPermission::WhileInUse,
         [&](auto& l, auto&) {
             l.answer(DevicePosition{40.3, -3.6, 5001, clock.now()});
         },
         false},
    };
    for (const Case& c : cases) {
        ScriptedLocation location;
        location.granted = c.permission;
        DispatcherMapStart start(dispatcherMapView({}, {}), location, clock, clock);
        int handed = 0;
        // The scripted source never answers by itself, so nothing is handed over until the case
        // runs.
        start.resolve([&](LatLng) { ++handed; });
        c.run(location, start);
        EXPECT_EQ(handed, c.handed ? 1 : 0) << c.name;
        EXPECT_EQ(start.resolvedByPosition(), c.handed) << c.name;
        EXPECT_LE(location.requests, 1) << c.name;
        // A denied permission makes no request and leaves lastLimit at zero, so the limit is
        // compared only when a request was made.
        if (location.requests) {
            EXPECT_EQ(location.lastLimit, DispatcherMapStart::kFixLimit) << c.name;
        }
        // A second attempt does nothing, whatever became of the first.
        start.resolve([&](LatLng) { ++handed; });
        // Had the second resolve() opened a new request, this answer would raise the count. A
        // single permission read shows that the second attempt ends before it asks for anything.
        location.answer(good);
        EXPECT_EQ(handed, c.handed ? 1 : 0) << c.name;
        EXPECT_EQ(location.permissionReads, 1) << c.name;
    }
}

TEST(SignalTime, WritesTodayAsTimeAndOtherDaysWithTheDate) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Madrid is one hour ahead of UTC on this date, so 08:05Z reads 09:05.
    const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0), QTimeZone("Europe/Madrid"));
    const WallTime now = WallTime(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
    EXPECT_EQ(FleetState::signalTime(Json("2026-03-10T08:05:00Z"), now), QStringLiteral("09:05"));
    // 21:30 UTC is 22:30 in Madrid on the 9th, the day before now, so day and month are put in
    // front.
    EXPECT_EQ(FleetState::signalTime(Json("2026-03-09T21:30:00+00:00"), now), QStringLiteral("09/03 22:30"));
    EXPECT_EQ(FleetState::signalTime(Json(), now), QStringLiteral("Sin señal"));
    // Text that is no time reads the same as a missing value, rather than showing raw input.
    EXPECT_EQ(FleetState::signalTime(Json("ayer"), now), QStringLiteral("Sin señal"));
}

TEST(FleetPageTexts, StatusLinesAndPathsOfATruck) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    const struct {
        // The order of the checks matters: a stale signal hides both its speed and its traffic
        // flag, and traffic comes before the plain speed.
        Json motion;
        const char* line;
    } cases[] = {
        {{{"stale", true}, {"speed_kmh", 80}, {"in_traffic", true}}, "Señal sin actualizar"},
        {{{"in_traffic", true}, {"speed_kmh", 12}}, "En atasco · ≈ 12 km/h"},
        {{{"speed_kmh", 61.5}}, "≈ 61.5 km/h"},
        {Json::object(), "Velocidad no disponible"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FleetPage::liveTruckLabel(Json{{"motion", c.motion}}), QString::fromUtf8(c.line)) << c.line;
    }
    const Json dock = {{"role", "dock"}, {"company_name", "Norte"}};
    const Json site = {{"role", "gate"}};
    EXPECT_EQ(FleetPage::facilityLabel(&dock), QStringLiteral("En muelle · Norte"));
    // A place without a company name still gets its label, with nothing after the separator.
    EXPECT_EQ(FleetPage::facilityLabel(&site), QStringLiteral("En recinto · "));
    EXPECT_FALSE(FleetPage::facilityLabel(nullptr));
    // The shift id is encoded as one path segment. Left as it is, the slash in "a/b c" would split
    // it into two.
    EXPECT_EQ(FleetPage::zoneEventsPath(QStringLiteral("a/b c")),
              QStringLiteral("/fleet/shifts/a%2Fb%20c/zone-events"));
}
