// The shell's pure rules: day keys, the activity-count reply, the traffic
// header's two layouts, the own menu's entries and the heartbeat's platform.
#include <gtest/gtest.h>

#include "application/app/shell/own_menu.h"
#include "application/app/shell/service_activity.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/traffic_header.h"

using namespace korvelan;

// Only month and day are padded: the year 987 keeps its three digits, so keys sort by date as text
// only among years of equal length.
TEST(ShellRules, DayKeysHaveTwoDigitMonthsAndDays) {
    EXPECT_EQ(AuthenticatedShellState::formattedDay(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
    EXPECT_EQ(AuthenticatedShellState::formattedDay(QDate(2024, 12, 31)), QStringLiteral("2024-12-31"));
    EXPECT_EQ(AuthenticatedShellState::formattedDay(QDate(987, 1, 2)), QStringLiteral("987-01-02"));
}

// A missing or null count reads as zero, but one value of the wrong type, even inside the per-trip
// map, discards the whole reply instead of giving partial counts.
TEST(ShellRules, ActivityCountsAreReadWholeOrNotAtAll) {
    using Counts = AuthenticatedShellState::ActivityCounts;
    struct Case {
        const char* name;
        const char* reply;
        // Empty when the reply must be refused, which differs from counts that are all zero.
        std::optional<Counts> expected;
    };
    // Expected values run incidents, notifications, chat, then the per-trip map. Reals are cut,
    // not rounded, so 2.7 gives 2. The lowest int is written as -2147483647 - 1 because 2147483648
    // alone does not fit an int.
    const Case cases[] = {
        {"full reply", R"({"incidents": 2, "notifications": 3, "chat": 4, "incidents_by_trip": {"t1": 2, "7": 1}})",
         Counts{2, 3, 4, {{"t1", 2}, {"7", 1}}}},
        {"missing counts and map are zero and empty", R"({"chat": 1})", Counts{0, 0, 1, {}}},
        {"null counts are zero", R"({"incidents": null, "notifications": 1, "chat": 0})", Counts{0, 1, 0, {}}},
        {"reals are made whole", R"({"incidents": 2.7, "notifications": 0, "chat": 0})", Counts{2, 0, 0, {}}},
        {"numbers beyond an int are held at its ends",
         R"({"incidents": 1e300, "notifications": -1e300, "chat": 18446744073709551615,
             "incidents_by_trip": {"t1": 3e9}})",
         Counts{2147483647, -2147483647 - 1, 2147483647, {{"t1", 2147483647}}}},
        {"a count as text spoils the reply", R"({"incidents": "2", "notifications": 1, "chat": 0})", std::nullopt},
        {"a per-trip count as text spoils the reply", R"({"incidents_by_trip": {"t1": "x"}})", std::nullopt},
        {"a per-trip list spoils the reply", R"({"incidents_by_trip": [1]})", std::nullopt},
        {"not an object", R"([1, 2])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto counts = AuthenticatedShellState::readActivityCounts(parseJson(c.reply));
        // A mismatch here ends the whole test, so the cases after it do not run.
        ASSERT_EQ(counts.has_value(), c.expected.has_value());
        // Refused replies stop here, since the comparisons below dereference both optionals.
        if (!counts) continue;
        EXPECT_EQ(counts->incidents, c.expected->incidents);
        EXPECT_EQ(counts->notifications, c.expected->notifications);
        EXPECT_EQ(counts->chat, c.expected->chat);
        EXPECT_EQ(counts->incidentsByTrip, c.expected->incidentsByTrip);
    }
}

TEST(ShellRules, TrafficHeaderIsCompactBelow860PixelsOrAboveTextScale1Point3) {
    // Either condition alone makes the header compact, and both limits themselves, 860 and 1.3,
    // still belong to the wide layout.
    EXPECT_TRUE(TrafficHeader::compactFor(859, 1.0));
    EXPECT_FALSE(TrafficHeader::compactFor(860, 1.0));
    EXPECT_FALSE(TrafficHeader::compactFor(860, 1.3));
    EXPECT_TRUE(TrafficHeader::compactFor(3000, 1.31));

    const auto wide = TrafficHeader::geometryFor(1280, 1280, 1.0);
    EXPECT_FALSE(wide.compact);
    EXPECT_DOUBLE_EQ(wide.blockWidth, 280);  // 640 - 198, held at 280
    EXPECT_DOUBLE_EQ(wide.brandWidth, 150);
    EXPECT_DOUBLE_EQ(wide.buttonWidth, 52);
    EXPECT_DOUBLE_EQ(wide.buttonMargin, 3);
    EXPECT_DOUBLE_EQ(wide.iconSize, 26);
    // 900 / 2 - 198 = 252, which lies between the limits 150 and 280 and so is kept.
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(900, 900, 1.0).blockWidth, 252);
    // The first argument picks the layout and the second is the width shared out: 860 selects
    // wide, then 600 / 2 - 198 = 102 is raised to 150.
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(860, 600, 1.0).blockWidth, 150);  // held at 150

    const auto narrow = TrafficHeader::geometryFor(400, 400, 1.0);
    EXPECT_TRUE(narrow.compact);
    // 352 is 400 - 48, so the block is 102.08 wide.
    EXPECT_NEAR(narrow.blockWidth, 0.29 * 352, 1e-9);
    EXPECT_DOUBLE_EQ(narrow.brandWidth, narrow.blockWidth);
    // Six buttons share what remains: 241.92 / 6 - 2 = 38.32, and the icon below is 0.48 of that,
    // about 18.39.
    EXPECT_NEAR(narrow.buttonWidth, (400 - 48 - 0.29 * 352 - 8) / 6 - 2, 1e-9);
    EXPECT_NEAR(narrow.iconSize, 0.48 * narrow.buttonWidth, 1e-9);
    EXPECT_DOUBLE_EQ(narrow.buttonMargin, 1);
    // The clamps of both ends.
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(200, 200, 1.0).blockWidth, 78);
    // With the block at 78, (200 - 48 - 78 - 8) / 6 - 2 gives 9, raised to 26. The icon follows
    // the raised button: 0.48 * 26 = 12.48, raised in turn to 15.
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(200, 200, 1.0).buttonWidth, 26);
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(200, 200, 1.0).iconSize, 15);
    // 0.29 * 811 = 235.19 is cut to 200. The buttons would then be 98.5 and are cut to 48, whose
    // icon of 23.04 is cut to 23.
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(859, 859, 1.0).blockWidth, 200);
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(859, 859, 1.0).buttonWidth, 48);
    EXPECT_DOUBLE_EQ(TrafficHeader::geometryFor(859, 859, 1.0).iconSize, 23);
}

TEST(ShellRules, OnlyDriversAndContractorsHaveThePersonalSummary) {
    // Keeps the entries' order, so the comparisons below also fix each entry's position.
    auto values = [](bool traffic) {
        QStringList out;
        for (const OwnMenuEntry& entry : ownMenuEntries(traffic)) out << entry.value;
        return out;
    };
    const QStringList common{"locations", "offline-files", "settings", "language", "guide", "legal"};
    EXPECT_EQ(values(true), common + QStringList({"", "logout"}));
    EXPECT_EQ(values(false), common + QStringList({"summary", "", "logout"}));
}

TEST(ShellRules, TheHeartbeatNamesTheRunningPlatform) {
#if defined(Q_OS_WIN)
    EXPECT_EQ(ServiceActivity::platformName(), QStringLiteral("windows"));
#elif defined(Q_OS_LINUX)
    EXPECT_EQ(ServiceActivity::platformName(), QStringLiteral("linux"));
#endif
    // Runs on every platform, so a build for a system without a name check above still needs an
    // accepted name.
    EXPECT_TRUE(ServiceActivity::acceptedPlatform(ServiceActivity::platformName()));
    EXPECT_FALSE(ServiceActivity::acceptedPlatform(QStringLiteral("haiku")));
    EXPECT_FALSE(ServiceActivity::acceptedPlatform(QString()));
}
