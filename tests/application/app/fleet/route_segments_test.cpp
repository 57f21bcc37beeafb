// Recorded samples and matched road segments: validity, order, colours,
// breaks and gaps.
#include "application/app/fleet/route_segments.h"
#include "application/components/map_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelan {
namespace {

// Feeds hand-written JSON to two readers and checks what survives. Recorded samples are filtered
// and sorted by time; matched points keep their order and are cut into coloured runs, which then
// become map lines. Colours are compared as plain RGBA values taken from the theme, so a changed
// shade does not break the tests, while two roles swapped would.
const QRgb kRoadNormal = theme::map::kRecordedRoad.rgba();
const QRgb kRoadSlowed = theme::map::kSlowed.rgba();
const QRgb kRoadCongested = theme::map::kCongested.rgba();

Json parsed(const char* text) { return parseJson(text); }

TEST(RouteSamplesTest, KeepsValidPointsOrderedByTime) {
    const Json points = parsed(R"([
        {"lat": 40.2, "lng": -3.2, "at": "2024-03-01T10:00:00Z"},
        {"lat": 40.0, "lng": -3.0, "at": "2024-03-01T08:00:00Z"},
        "not an object",
        {"lat": "40.1", "lng": -3.1, "at": "2024-03-01T09:00:00Z"},
        {"lat": 40.1, "lng": -3.1},
        {"lat": 40.1, "lng": -3.1, "at": "yesterday"},
        {"lat": 86, "lng": -3.1, "at": "2024-03-01T09:00:00Z"},
        {"lat": 40.1, "lng": 180.5, "at": "2024-03-01T09:00:00Z"},
        {"lat": 40.1, "lng": -3.1, "at": "2024-03-01T11:00:00+02:00"}
    ])");
    // Three of the nine entries remain. Text in place of a number, a missing or unreadable time,
    // latitude 86 and longitude 180.5 each drop their entry without affecting the others.
    const std::vector<RouteSample> samples = routeSamples(points);
    ASSERT_EQ(samples.size(), 3U);
    EXPECT_EQ(samples[0].position, (LatLng{40.0, -3.0})) << "the earliest first, wherever it stood";
    // 11:00 at +02:00 is 09:00 UTC, so the last entry of the list lands between 08:00 and 10:00.
    // Sorting by the written time would put it last.
    EXPECT_EQ(samples[1].position, (LatLng{40.1, -3.1})) << "09:00 UTC from its offset";
    EXPECT_EQ(samples[2].position, (LatLng{40.2, -3.2}));
    EXPECT_TRUE(routeSamples(parsed(R"({"lat": 1})")).empty()) << "not a list";
}

struct SegmentCase {
    const char* what;
    const char* points;
    // Each segment as its colour and the longitudes of its points.
    std::vector<std::pair<QRgb, std::vector<double>>> expected;
};

TEST(MatchedRoadSegmentsTest, ColoursBreaksAndGaps) {
    // A stretch takes its colour from the point it leads to: when point 3 is congested, 2 to 3 is
    // red and 3 to 4 is normal again. Neighbouring runs repeat the point where the colour changes,
    // so the drawn line has no hole there. In the gap case, point 3 stands between two invalid
    // ones and has no partner, so it yields no segment.
    const std::vector<SegmentCase> cases = {
        {"a congested verified stretch in the middle",
         R"([{"lat":40,"lng":1},{"lat":40,"lng":2},{"lat":40,"lng":3,"traffic_verified":true,"congested":true},
             {"lat":40,"lng":4}])",
         {{kRoadNormal, {1, 2}}, {kRoadCongested, {2, 3}}, {kRoadNormal, {3, 4}}}},
        {"slowed verified is amber; congestion wins over slowing",
         R"([{"lat":40,"lng":1},{"lat":40,"lng":2,"traffic_verified":true,"slowed":true},
             {"lat":40,"lng":3,"traffic_verified":true,"slowed":true,"congested":true}])",
         {{kRoadSlowed, {1, 2}}, {kRoadCongested, {2, 3}}}},
        {"flags count only as JSON true",
         R"([{"lat":40,"lng":1},{"lat":40,"lng":2,"congested":true},
             {"lat":40,"lng":3,"traffic_verified":"true","congested":true},
             {"lat":40,"lng":4,"traffic_verified":1,"slowed":true}])",
         {{kRoadNormal, {1, 2, 3, 4}}}},
        {"a break ends the line and starts again from the point",
         R"([{"lat":40,"lng":1},{"lat":40,"lng":2},{"lat":40,"lng":3,"break_before":true},{"lat":40,"lng":4}])",
         {{kRoadNormal, {1, 2}}, {kRoadNormal, {3, 4}}}},
        {"an invalid point leaves a gap; a lone valid point draws nothing",
         R"([{"lat":40,"lng":1},{"lat":40,"lng":2},{"lat":"x","lng":2.5},{"lat":40,"lng":3},{"lat":99,"lng":3.5},
             {"lat":40,"lng":5},{"lat":40,"lng":6}])",
         {{kRoadNormal, {1, 2}}, {kRoadNormal, {5, 6}}}},
        {"nothing from too few points", R"([{"lat":40,"lng":1}])", {}},
    };
    for (const SegmentCase& c : cases) {
        const std::vector<RoadSegment> segments = matchedRoadSegments(parsed(c.points));
        // Must be an ASSERT: the loop uses the same index for both lists and would read past the
        // end of the shorter one.
        ASSERT_EQ(segments.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].color.rgba(), c.expected[i].first) << c.what << " #" << i;
            std::vector<double> longitudes;
            for (const LatLng& p : segments[i].points) longitudes.push_back(p.longitude);
            EXPECT_EQ(longitudes, c.expected[i].second) << c.what << " #" << i;
        }
    }
    // Relies on the first table entry being the one with three runs and the congested one in the
    // middle, so new cases belong after it.
    const std::vector<Polyline> lines = roadSegmentLines(matchedRoadSegments(parsed(cases[0].points)));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1].color.rgba(), kRoadCongested);
    EXPECT_EQ(lines[1].width, 5);
    EXPECT_EQ(lines[1].borderWidth, 2.5);
    EXPECT_EQ(lines[1].borderColor, QColor(Qt::white));
}

}  // namespace
}  // namespace korvelan
