// The place record's readers apply one set of rules for missing, null and
// mistyped values, and its writers never send what readers only tolerate.
#include <gtest/gtest.h>

#include "application/app/places/place_record.h"

namespace korvelan::places {
namespace {

using records::Coordinate;

// Six entries leave two vertices. The text, the single number, the pair with "w" and the object
// are skipped one by one without discarding the rest, and the 7 after the first pair is ignored.
TEST(PlaceRecord, ZoneSkipsWhatIsNotAVertex) {
    const Json pin = Json::parse(R"({"zone": [[40.1, -3.5, 7], "x", [40.2], [40.3, "w"], {"lat": 1}, [40.4, -3.6]]})");
    const auto zone = pin::zone(pin);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(*zone, (std::vector<Coordinate>{{40.1, -3.5}, {40.4, -3.6}}));
    // A null or absent zone reads as no zone at all, not as an empty list.
    EXPECT_FALSE(pin::zone(Json::parse(R"({"zone": null})")).has_value());
    EXPECT_FALSE(pin::zone(Json::object()).has_value());
    // Written back with decimals, latitude first.
    EXPECT_EQ(zoneValue({{40, -3}}).dump(), "[[40.0,-3.0]]");
}

// A stage this program does not know, such as "gate", falls back to the plain zone, so a newer
// value in a record does no harm to reading it.
TEST(PlaceRecord, StagesReadSimpleAndUnknownAsThePlainZone) {
    const struct {
        const char* json;
        AutomationStage stage;
    } cases[] = {
        {R"({})", AutomationStage::Simple},
        {R"({"automation_role": null})", AutomationStage::Simple},
        {R"({"automation_role": "simple"})", AutomationStage::Simple},
        {R"({"automation_role": "gate"})", AutomationStage::Simple},
        {R"({"automation_role": "facility"})", AutomationStage::Facility},
        {R"({"automation_role": "waiting"})", AutomationStage::Waiting},
        {R"({"automation_role": "dock"})", AutomationStage::Dock},
        {R"({"automation_role": "exit"})", AutomationStage::Exit},
    };
    for (const auto& c : cases) EXPECT_EQ(pin::automationStage(Json::parse(c.json)), c.stage) << c.json;
    // The plain zone is never sent as "simple".
    EXPECT_TRUE(stageValue(AutomationStage::Simple).is_null());
    EXPECT_EQ(stageValue(AutomationStage::Dock), "dock");
}

TEST(PlaceRecord, AreasFlagsAndDefaults) {
    const Json area = Json::parse(R"({"id": 7, "facility_pin_id": 12, "has_photo": "true", "visited": false,
                                      "alternate_names": ["Nave 2", 3, null, "Muelle norte"], "photo_version": 4})");
    // Numeric ids and versions are read as text, 7 as "7" and 4 as "4", so callers compare one
    // type.
    EXPECT_EQ(pin::id(area), "7");
    EXPECT_TRUE(pin::isArea(area));
    EXPECT_EQ(pin::facilityId(area), std::optional<std::string>("12"));
    EXPECT_FALSE(pin::hasPhoto(area));  // only exactly true counts
    EXPECT_EQ(pin::photoVersion(area), std::optional<std::string>("4"));
    EXPECT_EQ(pin::visited(area), std::optional<bool>(false));
    // The number and the null are left out and the remaining names keep their order.
    EXPECT_EQ(pin::alternateNames(area), (QStringList{QStringLiteral("Nave 2"), QStringLiteral("Muelle norte")}));

    const Json bare = Json::parse(R"({"facility_pin_id": null, "lat": "40.1", "lng": -3.2})");
    EXPECT_FALSE(pin::isArea(bare));
    EXPECT_FALSE(pin::position(bare).has_value());  // numeric text is not a position
    EXPECT_TRUE(pin::title(bare).isEmpty());
    EXPECT_FALSE(pin::isParking(bare));
    // An absent permission stays unknown here, while canEditDetails() turns the same gap into a
    // plain no.
    EXPECT_FALSE(pin::canEdit(bare).has_value());
    EXPECT_FALSE(pin::canEditDetails(bare));
    // Unlike the false above, an absent flag gives no value, so "not visited" and "not said" stay
    // apart.
    EXPECT_FALSE(pin::visited(bare).has_value());
}

TEST(PlaceRecord, PathsEncodeIdsAndSearches) {
    // The slash inside an id is encoded, or it would split the id into two path segments.
    EXPECT_EQ(pinPath("a/b"), QStringLiteral("/pins/a%2Fb"));
    EXPECT_EQ(pinActionPath("7", QStringLiteral("archive")), QStringLiteral("/pins/7/archive"));
    EXPECT_EQ(pinPhotoPath("7", true), QStringLiteral("/pins/7/photo?thumbnail=true"));
    // A bare "&" would end the search value and begin another parameter.
    EXPECT_EQ(pinsSearchPath(QStringLiteral("Nave & Co")), QStringLiteral("/pins?search=Nave%20%26%20Co"));
}

}  // namespace
}  // namespace korvelan::places
