// Trail colours, trail lines, the trail cache and the recorded traffic waits.
#include "application/app/fleet/live_road_trail_cache.h"
#include "application/app/fleet/recorded_traffic_waits.h"
#include "application/components/map_colours.h"
#include "tests/application/app/fleet/fleet_fixtures.h"

#include <gtest/gtest.h>

#include <QSet>

namespace korvelan::fleet {
namespace {

using namespace testing;

// The plate decides the row's colour key and the shift id its trail key, so a test can vary the
// two apart from the points.
Json rowWithTrail(const std::string& shift, const std::string& plate, Json trail) {
    return {{"shift_id", shift}, {"plate", plate}, {"motion", {{"road_trail", std::move(trail)}}}};
}

// All points carry the same time, kT0, so tests tell them apart by position and flags alone.
Json trailPoint(double metres, Json flags = Json::object()) { return point(north(metres), kT0, std::move(flags)); }

// Works out the expected slot apart from the class under test. Taking the remainder by 2^31 at
// every step keeps h * 31 plus a character far inside 64 bits and never negative, so the final
// remainder is a valid slot from 0 to 4. For "AB": 65, then 65 * 31 + 66 = 2081, which gives slot
// 1.
int keyHash(const QString& key) {
    qint64 h = 0;
    for (QChar c : key) h = (h * 31 + c.unicode()) % (qint64(1) << 31);
    return int(h % 5);
}

TEST(FleetTrailColours, KeysFromPlateThenIdsThenUnknown) {
    struct Case {
        Json row;
        const char* key;
    };
    // Plates are compared by their letters and digits in upper case, so different spellings of one
    // plate share a key. A plate of dashes leaves nothing and a truck_id of one space is blank
    // after trimming, so the third row falls through to vehicle_id, whose number becomes text.
    const Case cases[] = {
        {{{"plate", "1234-abc"}}, "plate:1234ABC"},
        {{{"plate", "1234 ABC"}}, "plate:1234ABC"},
        {{{"plate", "--"}, {"truck_id", " "}, {"vehicle_id", 12}}, "vehicle_id:12"},
        {{{"member_id", " m7 "}, {"shift_id", "s"}}, "member_id:m7"},
        {{{"id", "x"}}, "id:x"},
        {Json::object(), "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(FleetTrailColours::colourKey(c.row), QString::fromUtf8(c.key));
}

// Five different slots for five trucks means that a key whose hash slot is already taken moves to
// a free one. Only when none is free, as for F6, do two trucks share a colour.
TEST(FleetTrailColours, FiveTrucksTakeFiveColoursAndASixthItsHashSlot) {
    FleetTrailColours colours;
    Json rows = Json::array();
    for (const char* plate : {"A1", "B2", "C3", "D4", "E5"}) rows.push_back({{"plate", plate}});
    colours.assign(rows);
    QSet<int> used;
    for (const auto slot : colours.assignedSlots()) used.insert(slot);
    EXPECT_EQ(used.size(), 5);
    // The first key in order takes its hash's slot.
    EXPECT_EQ(colours.slotOf(QStringLiteral("plate:A1")), keyHash(QStringLiteral("plate:A1")));

    colours.assign(Json::array({{{"plate", "F6"}}}));
    EXPECT_EQ(colours.slotOf(QStringLiteral("plate:F6")), keyHash(QStringLiteral("plate:F6")));
    // Slots are kept: the same trucks again change nothing.
    const auto before = colours.assignedSlots();
    // These rows leave out F6, which also has to keep its slot for the two maps to be equal.
    colours.assign(rows);
    EXPECT_EQ(colours.assignedSlots(), before);
}

// A stretch takes its colour from the point it ends at: with only the point at 20 m congested, 10
// to 20 is red and 20 to 30 is the truck's colour again. Lines that meet at a colour change repeat
// the shared point so that no gap shows, while a break repeats none.
TEST(LiveRoadTrails, SplitsAtBreaksAndTrafficAndSkipsInvalidPoints) {
    FleetTrailColours colours;
    const Json plain = Json::object();
    const Json congested = {{"congested", true}};
    struct Case {
        const char* name;
        Json trail;
        std::vector<std::vector<double>> runs;  // metres of each line's points
        std::vector<int> colourKinds;           // 0 truck, 1 amber, 2 red
    };
    // An invalid point also cuts the line. In the last case the point at 0 m is left alone before
    // the cut, and a run of one point draws nothing, so only 20 to 30 remains. A latitude of 100
    // is out of range, and one given as text is not taken as a number.
    const Case cases[] = {
        {"a break before the third point",
         Json::array({trailPoint(0), trailPoint(10), trailPoint(20, {{"break_before", true}}), trailPoint(30)}),
         {{0, 10}, {20, 30}},
         {0, 0}},
        {"normal, normal, congested, normal",
         Json::array({trailPoint(0), trailPoint(10), trailPoint(20, congested), trailPoint(30)}),
         {{0, 10}, {10, 20}, {20, 30}},
         {0, 2, 0}},
        {"slowed and congested: congested wins",
         Json::array({trailPoint(0), trailPoint(10, {{"slowed", true}}),
                      trailPoint(20, {{"slowed", true}, {"congested", true}})}),
         {{0, 10}, {10, 20}},
         {1, 2}},
        {"one point", Json::array({trailPoint(0)}), {}, {}},
        {"invalid points only", Json::array({Json{{"lat", 100}, {"lng", 0}}, Json{{"lat", "40"}, {"lng", 0}}}), {}, {}},
        {"an invalid point in the middle",
         Json::array({trailPoint(0), Json{{"lat", 100}}, trailPoint(20), trailPoint(30)}),
         {{20, 30}},
         {0}},
    };
    const QColor truck = colours.truckColour(QStringLiteral("plate:X1"));
    // Indexed by colourKinds, so the order must stay truck, amber, red.
    const QColor kinds[] = {truck, theme::map::kSlowed, theme::map::kCongested};
    for (const Case& c : cases) {
        const auto lines = buildLiveRoadTrails(rowWithTrail("s", "X1", c.trail), colours);
        // The loops below index the expected runs by the built lines, so a different count has to
        // end the test here rather than read past the end.
        ASSERT_EQ(lines.size(), c.runs.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(std::size_t(lines[i]->points.size()), c.runs[i].size()) << c.name << " line " << i;
            for (std::size_t k = 0; k < c.runs[i].size(); ++k)
                EXPECT_EQ(lines[i]->points[qsizetype(k)], north(c.runs[i][k])) << c.name;
            EXPECT_EQ(lines[i]->color, kinds[c.colourKinds[i]]) << c.name << " line " << i;
            EXPECT_EQ(lines[i]->width, 5);
            EXPECT_EQ(lines[i]->borderWidth, 1.5);
        }
    }
}

TEST(LiveRoadTrailCache, ReusesLinesOfUnchangedTrailsAndRebuildsChangedOnes) {
    LiveRoadTrailCache cache;
    // Each trail makes two lines, amber from 0 to 10 and the truck's colour from 10 to 20, hence
    // four for the two rows.
    const Json trail = Json::array({trailPoint(0), trailPoint(10, {{"slowed", true}}), trailPoint(20)});
    const Json rows = Json::array({rowWithTrail("s1", "A1", trail), rowWithTrail("s2", "B2", trail)});
    const auto built = cache.build(rows);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0]->size() + built[1]->size(), 4u);
    const TrailLines first = cache.cachedFor(rows[0]);
    ASSERT_EQ(first->size(), 2u);

    // Copied anew with the same content: the same line objects.
    const Json copy = parseJson(rows.dump());
    cache.build(copy);
    EXPECT_EQ(cache.cachedFor(copy[0]), first);

    // One point turns from slowed to congested: rebuilt.
    Json changed = copy;
    // The point keeps its slowed flag as well; congested outranks it, so the line ending there
    // turns red.
    changed[0]["motion"]["road_trail"][1]["congested"] = true;
    cache.build(changed);
    const TrailLines rebuilt = cache.cachedFor(changed[0]);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->at(0)->color, theme::map::kCongested);
    EXPECT_EQ(cache.cachedFor(changed[1]), cache.cachedFor(copy[1]));

    // A truck missing from a build loses its entry but keeps its colour.
    const int slot = *cache.colours().slotOf(QStringLiteral("plate:B2"));
    // A build drops the entries of trucks its rows lack. Looking one up afterwards gives an empty
    // list, never a null pointer, so callers can dereference the result.
    cache.build(Json::array({changed[0]}));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.cachedFor(changed[1])->empty());
    EXPECT_EQ(cache.colours().slotOf(QStringLiteral("plate:B2")), slot);
    EXPECT_EQ(cache.cachedFor(Json{{"shift_id", "none"}}), noTrailLines());
}

TEST(LiveRoadTrailCache, ASharedReadIsSettledByIdentityAndAnyOtherByItsPoints) {
    LiveRoadTrailCache cache;
    const Json trail = Json::array({trailPoint(0), trailPoint(10), trailPoint(20)});
    const auto read = std::make_shared<const Json>(Json::array({rowWithTrail("s1", "A1", trail)}));
    // This overload takes the read as a shared pointer, which lets it recognise the same object
    // without comparing points.
    const auto built = cache.build(read);
    ASSERT_EQ(built.size(), 1u);
    // The very read again (an unchanged reply): the same lines.
    EXPECT_EQ(cache.build(read), built);
    // A plain build in between changes the entries; the same read after it
    // is looked at again, not answered from before.
    Json moved = *read;
    // Same shift id, so this build replaces the entry that the shared read had filled.
    moved[0]["motion"]["road_trail"][2] = trailPoint(30);
    const TrailLines movedLines = cache.build(moved).at(0);
    EXPECT_NE(movedLines, built[0]);
    const auto again = cache.build(read);
    EXPECT_NE(again.at(0), movedLines);
    EXPECT_EQ(cache.cachedFor((*read)[0]), again.at(0));
    // A new read with equal points keeps the line objects.
    EXPECT_EQ(cache.build(std::make_shared<const Json>(*read)), again);
    // No read at all forgets every truck.
    EXPECT_TRUE(cache.build(std::shared_ptr<const Json>()).empty());
    EXPECT_EQ(cache.size(), 0u);
}

// The first id that is present and not null wins, in the order shift, member, plate, and numbers
// become text. Rows with none of them all get the key "null".
TEST(LiveRoadTrailCache, TrailKeysAndFingerprints) {
    EXPECT_EQ(LiveRoadTrailCache::trailKey({{"shift_id", 5}, {"member_id", "m"}}), QStringLiteral("5"));
    EXPECT_EQ(LiveRoadTrailCache::trailKey({{"shift_id", nullptr}, {"member_id", "m"}}), QStringLiteral("m"));
    EXPECT_EQ(LiveRoadTrailCache::trailKey({{"plate", "P"}}), QStringLiteral("P"));
    EXPECT_EQ(LiveRoadTrailCache::trailKey(Json::object()), QStringLiteral("null"));

    const Json trail = Json::array({trailPoint(0, {{"break_before", true}}), "skip", trailPoint(5, {{"slowed", true}}),
                                    Json{{"lat", 95}, {"lng", 0}, {"congested", true}}});
    const TrailGeometry geometry(trail);
    // Three numbers per point: latitude, longitude and a sum of flags, 1 for a break, 2 for
    // congested, 4 for slowed and 8 for a valid position. The text entry adds nothing. The point
    // at latitude 95 is stored as 0, 0 without the 8 but keeps its congested flag, giving 2.
    EXPECT_EQ(geometry.packed(),
              (std::vector<double>{north(0).latitude, kLng0, 1 + 8, north(5).latitude, kLng0, 4 + 8, 0, 0, 2}));
    EXPECT_TRUE(geometry.matches(trail));
    Json longer = trail;
    longer.push_back(trailPoint(9));
    EXPECT_FALSE(geometry.matches(longer));
    Json shorter = trail;
    // The entry removed is the invalid point, which still counts when trails are compared.
    shorter.erase(3);
    EXPECT_FALSE(geometry.matches(shorter));
}

TEST(RecordedTrafficWaits, DrawsVerifiedWaitsOfTwoMinutesOrMore) {
    const auto wait = [](double start, double end, bool verified, bool congested) {
        return Json{
            {"lat", 40.1},           {"lng", -3.5}, {"start", start}, {"end", end}, {"traffic_verified", verified},
            {"congested", congested}};
    };
    // Only the first and fourth waits pass: exactly 120 s is enough, 119 s is not, 190 s
    // unverified is dropped, and a start given as text disqualifies its wait. The fourth lasts 295
    // s without congestion, so it is drawn amber. A row that is not an object is passed over.
    const Json rows = Json::array(
        {{{"motion",
           {{"traffic_waits",
             Json::array(
                 {wait(0, 120, true, true), wait(0, 119, true, true), wait(10, 200, false, true),
                  wait(5, 300, true, false),
                  Json{{"lat", 40}, {"lng", -3}, {"start", "0"}, {"end", 500}, {"traffic_verified", true}}})}}}},
         "not a row"});
    const auto circles = RecordedTrafficWaits::circlesOf(rows);
    ASSERT_EQ(circles.size(), 2);
    EXPECT_EQ(circles[0].color, theme::map::kCongested);
    EXPECT_EQ(circles[1].color, theme::map::kSlowed);
    EXPECT_EQ(circles[0].radius, 4);
    EXPECT_EQ(circles[0].borderWidth, 1.5);
    EXPECT_EQ(circles[0].point, (LatLng{40.1, -3.5}));
}

}  // namespace
}  // namespace korvelan::fleet
