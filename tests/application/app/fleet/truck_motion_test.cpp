// Fixes from rows, paths and the per-truck movement: the smoothing rules'
// edge cases as exact vectors.
#include "application/app/fleet/geodesic_distance.h"
#include "application/app/fleet/truck_motion_track.h"
#include "tests/application/app/fleet/fleet_fixtures.h"

#include <gtest/gtest.h>

namespace korvelan::fleet {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Checks the steps that turn a service row into a moving truck marker. A row becomes a
// TruckMapFix, two successive fixes become a TruckMotionPath through receivedPath, or nothing when
// the marker has to jump, and a TruckMotionTrack plays such a path out. Two clocks run side by
// side: service time stamps fixes and path points, animation time drives the marker, and accept
// takes both. Many cases lie on one north line, so their metres can be added up by hand.
AnimationTime ms(long long v) { return std::chrono::duration_cast<AnimationTime>(milliseconds(v)); }

TEST(GeodesicDistance, MatchesKnownDistancesInWholeMetres) {
    // Madrid Puerta del Sol to Barcelona Plaça de Catalunya, about 505 km.
    const double madridBarcelona = geodesicMeters({40.4168, -3.7038}, {41.3874, 2.1686});
    EXPECT_NEAR(madridBarcelona, 505000, 2000);
    EXPECT_EQ(madridBarcelona, std::round(madridBarcelona));
    EXPECT_EQ(geodesicMeters({40, -3}, {40, -3}), 0);
    // One degree of longitude on the equator: 111 319.49 m on WGS 84.
    EXPECT_EQ(geodesicMeters({0, 0}, {0, 1}), 111319);
    // Antipodes do not converge: not a finite result, so 0.
    EXPECT_EQ(geodesicMeters({0, 0}, {0.5, 179.7}), 0);
}

TEST(TruckMapFix, ReadsKeyPositionTimeAndPath) {
    // The text entry between the two points has to keep its place, marked as not an object.
    // Dropped in silence, it would leave two points that look like neighbours.
    const Json trail = Json::array({point(north(0), kT0), "junk", point(north(10), kT0 + 5s)});
    const Json row = {{"member_id", 7},
                      {"plate", "1234 ABC"},
                      {"active", false},
                      {"motion",
                       {{"road_position", {{"lat", 40.1}, {"lng", -3.6}, {"recorded_at", iso(kT0 + 9s)}}},
                        {"road_trail", trail},
                        {"live_positions", Json::array()},
                        {"in_facility_zone", true}}}};
    const auto fix = TruckMapFix::fromRow(row);
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->key, QStringLiteral("7:1234 ABC"));
    EXPECT_EQ(fix->position, (LatLng{40.1, -3.6}));
    EXPECT_EQ(fix->time, kT0 + 9s);
    EXPECT_TRUE(fix->stale);  // the working day ended
    EXPECT_TRUE(fix->inFacilityZone);
    EXPECT_FALSE(fix->hasLivePositions);
    ASSERT_EQ(fix->pathPoints.size(), 3u);
    EXPECT_FALSE(fix->pathPoints[1].isObject);
    EXPECT_EQ(fix->trailEndAt, kT0 + 5s);

    // Only a plate: a colon and the plate. No road position: no fix.
    EXPECT_EQ(TruckMapFix::fromRow({{"plate", "X"}, {"motion", {{"road_position", {{"lat", 1}, {"lng", 2}}}}}})->key,
              QStringLiteral(":X"));
    EXPECT_FALSE(TruckMapFix::fromRow({{"plate", "X"}, {"motion", {{"road_position", {{"lat", 91}, {"lng", 2}}}}}}));
    EXPECT_FALSE(TruckMapFix::fromRow({{"plate", "X"}, {"motion", nullptr}}));
}

TEST(TruckMapFix, DevicePositionTakesLiveGpsOrTheLastRawPosition) {
    Json row = {{"shift_id", "s"},
                {"last_position", {{"lat", 41}, {"lng", -4}, {"recorded_at", iso(kT0)}}},
                {"motion", {{"road_position", {{"lat", 40}, {"lng", -3}, {"at", iso(kT0 + 1s)}}}}}};
    // The second argument asks for the device's own position. While the road position is not
    // marked as live GPS, the last raw position wins, and its recording time comes with it, so
    // place and time stay from one source.
    EXPECT_EQ(TruckMapFix::fromRow(row, true)->position, (LatLng{41, -4}));
    EXPECT_EQ(TruckMapFix::fromRow(row, true)->time, kT0);
    row["motion"]["position_source"] = "gps-live";
    EXPECT_EQ(TruckMapFix::fromRow(row, true)->position, (LatLng{40, -3}));
    EXPECT_EQ(TruckMapFix::fromRow(row, false)->position, (LatLng{40, -3}));
}

TEST(TruckMotionPath, InterpolatesPositionAndTimeByDistance) {
    const TruckMotionPath path({north(0), north(100), north(300)}, {kT0, kT0 + 10s, kT0 + 20s});
    ASSERT_EQ(path.cumulative().size(), 3u);
    const double first = path.cumulative()[1];
    EXPECT_NEAR(first, 100, 1);
    EXPECT_NEAR(path.length(), 300, 1);
    struct Case {
        double progress;
        double metres;
    };
    // With points at 0, 100 and 300 m, progress is a share of distance and not of points: 0.5 is
    // 150 m, which lies a quarter into the second segment. Progress below 0 or above 1 is held at
    // the ends.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{0.25, 75}, Case{0.5, 150}, Case{1, 300}, Case{2, 300}}) {
        EXPECT_NEAR(path.at(c.progress).latitude, north(c.metres).latitude, 1.5 * kDegPerMetre) << c.progress;
    }
    // Halfway through the second segment's length share: between 10 s and 20 s.
    const double target = first + (path.length() - first) / 2;
    // The target is 100 + 200 / 2 = 200 m, two thirds of the length. Time is interpolated inside
    // the segment, so half of the 10 s between its ends gives 15 s, where two thirds of the whole
    // 20 s would give 13.3 s.
    EXPECT_EQ(path.timeAt(target / path.length()), kT0 + 15s);
    EXPECT_EQ(path.timeAt(0), kT0);
    EXPECT_EQ(path.timeAt(1), kT0 + 20s);

    const TruckMotionPath untimed({north(0), north(100)}, {kT0, std::nullopt});
    EXPECT_FALSE(untimed.timeAt(0.5));
}

TEST(TruckMotionPath, RemainingStartsAtTheShownPointAndKeepsWhatLiesAhead) {
    const TruckMotionPath path({north(0), north(100), north(200), north(300)}, {kT0, kT0 + 1s, kT0 + 2s, kT0 + 3s});
    const auto rest = path.remaining(0.5);
    ASSERT_EQ(rest.size(), 3u);  // the middle, then the 200 m and 300 m points
    EXPECT_EQ(rest[1], north(200));
    EXPECT_EQ(path.remainingTimes(0.5).size(), 3u);
    EXPECT_EQ(path.remainingTimes(0.5)[2], kT0 + 3s);
    EXPECT_EQ(path.remaining(1).size(), 1u);
    EXPECT_EQ(path.remaining(0).size(), 4u);
}

TEST(TruckMotionPath, PointsWithinHalfAMetreHaveNoLength) {
    const TruckMotionPath path({north(0), north(0.2), north(0.4)}, {kT0, kT0 + 1s, kT0 + 2s});
    EXPECT_EQ(path.length(), 0);
    for (double p : {0.0, 0.3, 1.0}) EXPECT_EQ(path.at(p), north(0)) << p;
    // Without length there is no distance to share the time out by: 0.3 already gives the last
    // time, and only the start gives the first.
    EXPECT_EQ(path.timeAt(0.3), kT0 + 2s);
    EXPECT_EQ(path.timeAt(0), kT0);
}

TEST(TruckMotionPath, CrossesTheAntimeridianTheShortWay) {
    const TruckMotionPath path({{10, 179.9}, {10, -179.9}});
    EXPECT_LT(path.length(), 25000);  // 0.2° of longitude, not 359.8°
    EXPECT_NEAR(path.at(0.25).longitude, 179.95, 1e-9);
    // The midpoint lies on the antimeridian, which can be written as 180 or -180, so only the size
    // is compared. Three quarters of 0.2° is 0.15°, and 179.9 + 0.15 = 180.05 has to wrap to
    // -179.95.
    EXPECT_NEAR(std::fabs(path.at(0.5).longitude), 180, 1e-9);
    EXPECT_NEAR(path.at(0.75).longitude, -179.95, 1e-9);
}

// Two recent fixes 10 s apart with 12 recorded points between them.
struct Pair {
    TruckMapFix from;
    TruckMapFix to;
};
// The recorded points are given to the newer fix. An extra point replaces the seventh of the 12
// instead of being added, so the count stays the same. The default null leaves the trail as it is.
Pair tenSecondsApart(double metres, Json extraPoint = nullptr) {
    const ServiceTime t1 = kT0 + 10s;
    Json trail = trailBetween(0, metres, kT0, t1, 12);
    if (!extraPoint.is_null()) trail[6] = extraPoint;
    return {fixAt(0, kT0), fixAt(metres, t1, trail)};
}

TEST(ReceivedPath, FollowsPlausibleRecordedPointsElseFallsBack) {
    const ServiceTime now = kT0 + 11s;
    // 500 m in 10 s stays under the allowed 55 * 10 + 30 = 580 m; the 600 m of the first jump case
    // below does not.
    const auto along = tenSecondsApart(500);
    const auto path = receivedPath(along.from, along.to, now);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->points().size(), 14u);  // the two fixes and the 12 points
    EXPECT_EQ(path->timestamps()[1], along.to.pathPoints[0].at);

    struct Case {
        const char* name;
        Pair pair;
        ServiceTime now;
    };
    // The future fix is stamped 10 s against a now of 4 s, and the old one is 41 - 10 = 31 s old.
    // The last case moves 10 m, less than the 30 m allowance, so it is the missing interval and
    // not the speed that rules it out.
    const Case jumps[] = {
        {"faster than 55 m/s plus 30 m", tenSecondsApart(600), now},
        {"a break inside the interval", tenSecondsApart(500, point(north(250), kT0 + 5s, {{"break_before", true}})),
         now},
        {"an invalid point inside the interval",
         tenSecondsApart(500, Json{{"lat", 95}, {"lng", 0}, {"at", iso(kT0 + 5s)}}), now},
        {"a fix 6 s in the future", tenSecondsApart(500), kT0 + 4s},
        {"a fix older than 30 s", tenSecondsApart(500), kT0 + 41s},
        {"a predecessor 31 s older", {fixAt(0, kT0 - 21s), fixAt(500, kT0 + 10s)}, now},
        {"the same time", {fixAt(0, kT0 + 10s), fixAt(10, kT0 + 10s)}, now},
    };
    for (const Case& c : jumps) EXPECT_FALSE(receivedPath(c.pair.from, c.pair.to, c.now)) << c.name;

    auto stale = tenSecondsApart(500);
    stale.from.stale = true;
    EXPECT_FALSE(receivedPath(stale.from, stale.to, now));
    auto untimed = tenSecondsApart(500);
    untimed.to.time.reset();
    EXPECT_FALSE(receivedPath(untimed.from, untimed.to, now));
}

TEST(ReceivedPath, TooManyPointsBetweenFixesMakeAJump) {
    const ServiceTime t1 = kT0 + 10s;
    const auto crowded = Pair{fixAt(0, kT0), fixAt(500, t1, trailBetween(0, 500, kT0, t1, 257))};
    EXPECT_FALSE(receivedPath(crowded.from, crowded.to, t1));
    // 256 is the last count that is accepted. Speed and interval match the crowded pair, so only
    // the number of points separates the two.
    const auto full = Pair{fixAt(0, kT0), fixAt(500, t1, trailBetween(0, 500, kT0, t1, 256))};
    ASSERT_TRUE(receivedPath(full.from, full.to, t1));
    EXPECT_EQ(receivedPath(full.from, full.to, t1)->points().size(), 258u);
}

TEST(ReceivedPath, ImplausibleDetoursBecomeAStraightLine) {
    const ServiceTime t1 = kT0 + 10s;
    const ServiceTime now = t1;
    // A missing path also gives false, so a pass means a straight line and not a jump, which
    // receivedPath reports by returning nothing.
    const auto straightOf = [&](const TruckMapFix& to) {
        const auto path = receivedPath(fixAt(0, kT0), to, now);
        return path && path->points().size() == 2;
    };
    // Nothing recorded in between.
    EXPECT_TRUE(straightOf(fixAt(400, t1)));
    // A detour of 200 m out and back on a 100 m move: longer than 3 s + 80 and 300.
    Json detour = Json::array({point(north(200), kT0 + 3s), point(north(300), kT0 + 5s), point(north(100), kT0 + 8s)});
    // Through 0, 200, 300 and back to 100 m the recorded way is 500 m long, above the 3 * 100 + 80
    // = 380 m allowed for this move.
    EXPECT_TRUE(straightOf(fixAt(100, t1, detour)));
    // The recorded points start 200 m away from the old fix on a 50 m move.
    Json farStart = Json::array({point(north(-200), kT0 + 3s), point(north(40), kT0 + 8s)});
    EXPECT_TRUE(straightOf(fixAt(50, t1, farStart)));
    // They end 100 m short of the new fix.
    Json farEnd = Json::array({point(north(100), kT0 + 3s), point(north(300), kT0 + 8s)});
    // Here the recorded way of 100 + 200 + 100 m is as long as the straight 400 m, so its length
    // cannot be the ground; the open 100 m at the end is.
    EXPECT_TRUE(straightOf(fixAt(400, t1, farEnd)));
    // In a facility zone without live positions the recorded road is not followed.
    TruckMapFix inYard = fixAt(500, t1, trailBetween(0, 500, kT0, t1, 12));
    inYard.inFacilityZone = true;
    EXPECT_TRUE(straightOf(inYard));
}

TEST(TruckMotionTrack, FirstMovementsTakeTheirLengthFromIntervalAndCadence) {
    struct Case {
        const char* name;
        bool live;
        long long intervalMs;
        double metres;
        double cadence;
        long long durationMs;
    };
    const Case cases[] = {
        {"live, 1000 ms", true, 1000, 20, 1000, 1500},
        {"live, 200 ms", true, 200, 5, 720, 1220},
        {"recorded, 10000 ms", false, 10000, 300, 1000, 6500},
    };
    // A live movement lasts the cadence plus 500 ms in both live rows: 1000 + 500 and 720 + 500.
    // The 720 lies 35 % of the way from 1000 to the new interval of 200, so one quick fix moves
    // the cadence only in part. The recorded 10 s interval leaves it at 1000.
    for (const Case& c : cases) {
        const ServiceTime t1 = kT0 + milliseconds(c.intervalMs);
        TruckMotionTrack track(fixAt(0, kT0, Json::array(), c.live));
        track.accept(fixAt(c.metres, t1, Json::array({point(north(0), kT0)}), c.live), ms(0), t1, true);
        EXPECT_DOUBLE_EQ(track.cadenceMs(), c.cadence) << c.name;
        EXPECT_EQ(track.duration(), ms(c.durationMs)) << c.name;
        EXPECT_TRUE(track.moving(ms(1))) << c.name;
        EXPECT_FALSE(track.moving(ms(c.durationMs))) << c.name;
    }
}

TEST(TruckMotionTrack, ShortCadenceIsClampedToTheLeastLength) {
    for (const auto& [live, expected] : {std::pair{false, 1200LL}, std::pair{true, 900LL}}) {
        TruckMotionTrack track(fixAt(0, kT0, Json::array(), live));
        // Fixes every 400 ms bring the cadence down to 400 ms.
        for (int i = 1; i <= 30; ++i) {
            const ServiceTime t = kT0 + milliseconds(400 * i);
            track.accept(fixAt(5.0 * i, t, Json::array({point(north(0), kT0)}), live), ms(400 * i), t, true);
        }
        EXPECT_NEAR(track.cadenceMs(), 400, 0.5);
        EXPECT_EQ(track.duration(), ms(expected)) << (live ? "live" : "recorded");
    }
}

TEST(TruckMotionTrack, SamePositionKeepsTheMovementOrTheRest) {
    TruckMotionTrack track(fixAt(0, kT0));
    track.accept(fixAt(300, kT0 + 10s), ms(0), kT0 + 10s, true);
    ASSERT_TRUE(track.moving(ms(100)));
    const double cadence = track.cadenceMs();
    // Same place, one second later: the fix's time moves on, but the running movement goes on and
    // the 1 s interval does not enter the cadence. Otherwise a truck that reports while standing
    // would keep changing the pace of its next movement.
    track.accept(fixAt(300, kT0 + 11s), ms(100), kT0 + 11s, true);
    EXPECT_TRUE(track.moving(ms(200)));
    EXPECT_EQ(track.fix().time, kT0 + 11s);
    EXPECT_EQ(track.cadenceMs(), cadence);

    track.snap();
    track.accept(fixAt(300, kT0 + 12s), ms(300), kT0 + 12s, true);
    EXPECT_FALSE(track.moving(ms(300)));
    EXPECT_EQ(track.positionAt(ms(300)), north(300));
}

TEST(TruckMotionTrack, EarlierFixesAreIgnoredAndJumpsRest) {
    TruckMotionTrack track(fixAt(0, kT0 + 10s));
    track.accept(fixAt(100, kT0 + 5s), ms(0), kT0 + 10s, true);
    EXPECT_EQ(track.fix().time, kT0 + 10s);
    EXPECT_EQ(track.positionAt(ms(0)), north(0));
    EXPECT_FALSE(track.lastAcceptAt());

    // Not animating: the marker jumps and rests at the new fix.
    track.accept(fixAt(100, kT0 + 12s), ms(50), kT0 + 12s, false);
    // 100 m in 2 s is within 55 * 2 + 30 = 140 m, so the last argument of accept, and not the
    // distance, makes this a jump.
    EXPECT_FALSE(track.moving(ms(50)));
    EXPECT_EQ(track.positionAt(ms(50)), north(100));
    EXPECT_EQ(track.lastAcceptAt(), ms(50));
}

TEST(TruckMotionTrack, ANewFixStartsFromWhereTheMarkerIsShown) {
    TruckMotionTrack track(fixAt(0, kT0));
    track.accept(fixAt(200, kT0 + 10s), ms(0), kT0 + 10s, true);
    const AnimationTime half = track.duration() / 2;
    const LatLng shown = track.positionAt(half);
    EXPECT_NEAR(shown.latitude, north(100).latitude, 2 * kDegPerMetre);
    track.accept(fixAt(400, kT0 + 20s), half, kT0 + 20s, true);
    // Exactly equal, not near: a difference would show as a jump of the marker at the moment the
    // new fix arrives.
    EXPECT_EQ(track.positionAt(half), shown);
    // Through the old fix, then on to the new one.
    ASSERT_EQ(track.path().points().size(), 3u);
    EXPECT_EQ(track.path().points()[1], north(200));
    EXPECT_EQ(track.path().points()[2], north(400));
    EXPECT_EQ(track.renderedAt(half + track.duration()), kT0 + 20s);
}

}  // namespace
}  // namespace korvelan::fleet
