// The daily board's rules: which rows count and in what order, the stage of a
// row, the order within a stage, the journeys that count for a driver, and
// the lines and initials a card shows.
#include <gtest/gtest.h>

#include <functional>

#include "application/app/workdays/daily_board_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::daily_board;

namespace {

// Runs the board's rules on hand-built JSON, with no page or service behind them. digest turns a
// reply into driver rows and a flat list of trips, stageFor and inStage sort such rows into
// stages, and journeys picks a driver's trips out of the flat list for progressLine to word. The
// fixture sets the language to Spanish before each test, because the card lines are compared with
// literal Spanish text.
class DailyBoardRules : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

}  // namespace

TEST_F(DailyBoardRules, StagesFollowTheFirstRuleThatApplies) {
    // Completed trips outrank the rest: 3 completed with 2 pending is stage 2, not 0. A fraction
    // is not rounded up, so 2.7 stays in stage 1. With nothing completed, pending work gives stage
    // 0 even after a finished shift, while a finished shift alone gives no stage. A count held as
    // text, "5", counts as none.
    const struct {
        Json row;
        std::optional<int> stage;
    } cases[] = {
        {{{"completed", 3}, {"pending", 2}}, 2},
        {{{"completed", 2.7}}, 1},
        {{{"completed", 1}, {"in_progress", 1}}, 1},
        {{{"in_progress", 1}}, 0},
        {{{"pending", 1}, {"shift_state", "finished"}}, 0},
        {{{"completed", 0}, {"shift_state", "active"}}, 0},
        {{{"completed", 0}, {"shift_state", "finished"}}, std::nullopt},
        {{{"completed", "5"}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stageFor(c.row), c.stage) << c.row.dump();
}

TEST_F(DailyBoardRules, TheDigestKeepsDriversAndContractorsByNameWithTheirTripsTagged) {
    // Of the seven entries three survive: the owner, the dispatcher, the row without a role and
    // the bare string are dropped. Malformed trips do not cost a driver its row: "none" yields no
    // trips, and the "x" between t1 and t2 is skipped.
    const Json reply = {{"drivers", Json::array({
                                        {{"id", "b"},
                                         {"full_name", "Zoe"},
                                         {"role", "driver"},
                                         {"trips", Json::array({{{"id", "t1"}}, "x", {{"id", "t2"}}})}},
                                        {{"id", "o"}, {"full_name", "Ana"}, {"role", "owner"}},
                                        {{"id", "d"}, {"full_name", "Bea"}, {"role", "dispatcher"}},
                                        {{"id", "n"}, {"full_name", "Nadie"}},
                                        "not a row",
                                        {{"id", 7}, {"role", "contractor"}, {"trips", "none"}},
                                        {{"id", "a"}, {"full_name", "Alba"}, {"role", "driver"}},
                                    })}};
    const std::optional<Digest> rows = digest(reply);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->drivers.size(), 3U);
    EXPECT_EQ(rows->drivers[0]["id"], 7);  // no name sorts first
    EXPECT_EQ(rows->drivers[1]["id"], "a");
    EXPECT_EQ(rows->drivers[2]["id"], "b");
    ASSERT_EQ(rows->trips.size(), 2U);
    // The reply's trips do not say whose they are; digest writes the row's id into each, and
    // journeys matches on that field.
    EXPECT_EQ(rows->trips[1]["assigned_member_id"], "b");

    // A list of the wrong type refuses the whole reply, whereas a missing list is an empty day.
    EXPECT_FALSE(digest({{"drivers", "many"}}));
    ASSERT_TRUE(digest(Json::object()));
    EXPECT_TRUE(digest(Json::object())->drivers.empty());
}

// A digest that takes unchanged rows over from the one before is the digest
// of the new reply, whatever changed; a refused reply leaves the one before.
TEST_F(DailyBoardRules, ADigestTakingRowsOverEqualsAWholeOne) {
    const auto row = [](const char* id, const char* name, Json trips) {
        return Json{{"id", id}, {"full_name", name}, {"role", "driver"}, {"completed", 1}, {"trips", std::move(trips)}};
    };
    const auto trip = [](const char* id) { return Json{{"id", id}, {"status", "in_progress"}}; };
    // Dora's "x" puts t4 at index 1 in the reply but first among her kept trips, so positions in
    // the reply and in the digest differ.
    const Json previous = {
        {"drivers", Json::array({row("a", "Alba", Json::array({trip("t1"), trip("t2")})),
                                 row("b", "Bea", Json::array({trip("t3")})), row("c", "Carla", Json::array()),
                                 row("d", "Dora", Json::array({"x", trip("t4")}))})}};
    // Each change edits a copy of the previous reply in place. The repeated id adds a second "b"
    // without trips, so a match by id alone could give it the first one's t3.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
    } cases[] = {
        {"nothing", [](Json&) {}},
        {"a trip of one row", [](Json& r) { r["drivers"][1]["trips"][0]["status"] = "closed"; }},
        {"a trip more",
         [](Json& r) {
             r["drivers"][2]["trips"].push_back({{"id", "t9"}});
         }},
        {"a name that moves the row", [](Json& r) { r["drivers"][0]["full_name"] = "Zoe"; }},
        {"a row gone", [](Json& r) { r["drivers"].erase(1); }},
        {"a row more", [&row, &trip](Json& r) { r["drivers"].push_back(row("e", "Ana", Json::array({trip("t5")}))); }},
        {"a role that leaves", [](Json& r) { r["drivers"][0]["role"] = "dispatcher"; }},
        {"an id repeated", [&row](Json& r) { r["drivers"].push_back(row("b", "Bea", Json::array())); }},
        {"ids swapped",
         [](Json& r) {
             // The trips themselves stay equal here, yet t1 and t2 must now be tagged "b" instead
             // of "a"; comparing trips without their row's id would keep the old tag.
             r["drivers"][0]["id"] = "b";
             r["drivers"][1]["id"] = "a";
         }},
        {"no list", [](Json& r) { r["drivers"] = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json reply = previous;
        c.change(reply);
        // Made afresh for each case, so nothing one case does to it reaches the next.
        std::optional<Digest> before = digest(previous);
        ASSERT_TRUE(before);
        const std::optional<Digest> taken = digest(reply, previous, *before);
        const std::optional<Digest> whole = digest(reply);
        ASSERT_TRUE(taken && whole);
        EXPECT_EQ(taken->drivers, whole->drivers);
        EXPECT_EQ(taken->trips, whole->trips);
    }
    // Not the digest of `previous`: nothing is taken over, nothing is lost.
    Digest other = *digest(Json{{"drivers", Json::array({row("a", "Alba", Json::array())})}});
    // Changing Dora alone leaves the other three rows equal to the previous reply, which invites
    // taking them over, but the digest handed in knows just Alba without trips. Trusting it would
    // lose t1, t2 and t3.
    Json reply = previous;
    reply["drivers"][3]["completed"] = 2;
    EXPECT_EQ(digest(reply, previous, other)->trips, digest(reply)->trips);

    Digest before = *digest(previous);
    const Digest copy = before;
    EXPECT_FALSE(digest({{"drivers", "many"}}, previous, before));
    EXPECT_EQ(before.drivers, copy.drivers);
    EXPECT_EQ(before.trips, copy.trips);
}

TEST_F(DailyBoardRules, WithinAStageFewestCompletedComeFirstAndTiesKeepNameOrder) {
    // Rows a and c tie at 2 completed and keep their given order behind b with 1; d with 5 belongs
    // to a later stage and is left out.
    const std::vector<Json> drivers = {{{"id", "a"}, {"completed", 2}},
                                       {{"id", "b"}, {"completed", 1}},
                                       {{"id", "c"}, {"completed", 2}},
                                       {{"id", "d"}, {"completed", 5}}};
    std::vector<std::string> ids;
    for (const Json* row : inStage(drivers, 1)) ids.push_back(row->value("id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(DailyBoardRules, OnlyLiveFreightTripsAreJourneysAndTheyChooseTheLines) {
    const Json idle = {{"id", "m1"}, {"completed", 0}, {"pending", 0}};
    // Each m1 trip fails for one reason: three by status, the fourth by being an empty trailer
    // movement although in progress. The last is live but belongs to m2, so it must not count for
    // m1.
    const std::vector<Json> trips = {
        {{"assigned_member_id", "m1"}, {"status", "paused"}},
        {{"assigned_member_id", "m1"}, {"status", "cancelled"}},
        {{"assigned_member_id", "m1"}, {"status", "transferred"}},
        {{"assigned_member_id", "m1"}, {"status", "in_progress"}, {"activity_kind", "empty_trailer_movement"}},
        {{"assigned_member_id", "m2"}, {"status", "in_progress"}},
    };
    EXPECT_TRUE(journeys(idle, trips).empty());

    const Json busy = {{"id", "m2"}, {"completed", 2}, {"in_progress", 1}, {"pending", 1}, {"paused", 1}};
    // Two completed plus the one under way make this trip 3.
    EXPECT_EQ(progressLine(busy, journeys(busy, trips)), QStringLiteral("Viaje 3 en curso"));
    // The assigned total takes in every state, completed and paused included: 2 + 1 + 1 + 1 = 5.
    EXPECT_EQ(countsLine(busy), QStringLiteral("Completados: 2 · Asignados: 5"));
    // Without journeys or pending trips the day reads as completed, even at zero completed.
    EXPECT_EQ(progressLine(idle, {}), QStringLiteral("Viajes del día completados"));
    EXPECT_EQ(progressLine({{"pending", 1}}, {}), QStringLiteral("Pendiente de iniciar el siguiente"));
    EXPECT_EQ(shiftLine({{"shift_state", "finished"}}), QStringLiteral("Jornada finalizada"));
    // A shift state without a text of its own falls back to the line for no shift.
    EXPECT_EQ(shiftLine({{"shift_state", "paused"}}), QStringLiteral("Sin jornada registrada"));
    EXPECT_EQ(driversWord(0), QStringLiteral("Conductores"));
    EXPECT_EQ(driversWord(1), QStringLiteral("Conductor"));
    EXPECT_EQ(driversWord(2), QStringLiteral("Conductores"));
}

TEST_F(DailyBoardRules, InitialsTakeTheFirstTwoWords) {
    // The double space makes no empty word, a third word is ignored, and words of digits give no
    // initials.
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {{"irina  popescu vidal", "IP"}, {"Élodie", "É"}, {"", ""}, {"  ", ""}, {"12 34", ""}};
    // Both sides are decoded from UTF-8 because É takes two bytes there and must come back as one
    // letter.
    for (const auto& c : cases) EXPECT_EQ(initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}
