/*
 * Exercises a table that refuses a key for a while after a 429 or 503 answer, on a clock moved by
 * hand so that no test has to sleep. Answers go in through remember; refusalOf turns the exception
 * thrown by check into a value, while contains and size show what is still held. The tests cover
 * the countdown, the limits on the wait, what ends it early and which entry leaves a full table.
 */
#include <gtest/gtest.h>

#include "application/api/cooldown_table.h"
#include "application/api/korvelan_api_exception.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {

// The error of a key in cool-down, or none when the key may be sent.
std::optional<KorvelanApiException> refusalOf(CooldownTable& table, const QString& key) {
    try {
        // Returning without a throw means the key may be sent; an exception of another type is not
        // caught here and fails the test.
        table.check(key);
    } catch (const KorvelanApiException& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(CooldownTable, CountsDownInWholeSecondsRoundedUp) {
    ManualClock clock;
    CooldownTable table(clock);
    table.remember("k", 429, "5");

    auto e = refusalOf(table, "k");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Espera 5 segundos antes de reintentar."));
    EXPECT_EQ(e->statusCode(), 429);
    EXPECT_EQ(e->retryAfter(), 5);
    EXPECT_EQ(e->kind(), KorvelanApiException::Kind::RateLimited);

    clock.advance(1001ms);  // 3.999 s left reads as 4
    e = refusalOf(table, "k");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->retryAfter(), 4);

    clock.advance(3998ms);  // 1 ms left
    EXPECT_EQ(refusalOf(table, "k")->retryAfter(), 1);
    EXPECT_FALSE(refusalOf(table, "other"));

    clock.advance(1ms);  // the time has passed: the entry goes
    // The three advances add up to exactly 5000 ms, so the key is free at zero left, not one tick
    // later.
    EXPECT_FALSE(refusalOf(table, "k"));
    EXPECT_FALSE(table.contains("k"));
}

TEST(CooldownTable, RetryAfterIsClampedOrDefaulted) {
    // Whole numbers are held between 1 and 600 seconds: -4 gives 1, 100000 gives 600. Anything
    // else, such as an empty header, a date or 3.5, gives 2.
    const struct {
        QByteArray header;
        qint64 seconds;
    } cases[] = {
        {"0", 1}, {"-4", 1}, {"100000", 600}, {"600", 600}, {"", 2}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2}, {"3.5", 2},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        CooldownTable table(clock);
        table.remember("k", 503, c.header);
        const auto e = refusalOf(table, "k");
        ASSERT_TRUE(e) << c.header.constData();
        EXPECT_EQ(e->retryAfter(), c.seconds) << c.header.constData();
        EXPECT_EQ(e->statusCode(), 503);
        clock.advance(std::chrono::seconds(c.seconds));
        EXPECT_FALSE(refusalOf(table, "k")) << c.header.constData();
    }
}

TEST(CooldownTable, AnyOtherStatusEndsACooldown) {
    ManualClock clock;
    CooldownTable table(clock);
    table.remember("k", 429, "30");
    table.remember("k", 200, {});
    EXPECT_FALSE(refusalOf(table, "k"));
    table.remember("k", 503, "30");
    // The 500 must drop the entry the 503 just made, although its header also asks for 30 seconds.
    table.remember("k", 500, "30");  // only 429 and 503 cool down
    EXPECT_EQ(table.size(), 0u);
}

TEST(CooldownTable, KeepsAtMost256EvictingTheOldest) {
    ManualClock clock;
    CooldownTable table(clock);
    for (int i = 0; i < 256; ++i) table.remember(QString::number(i), 429, "60");
    EXPECT_EQ(table.size(), 256u);

    // Refreshing a present key keeps its place but still makes room first.
    table.remember("1", 429, "90");
    EXPECT_EQ(table.size(), 255u);
    EXPECT_FALSE(table.contains("0"));
    EXPECT_TRUE(table.contains("1"));

    table.remember("new-a", 429, "60");
    table.remember("new-b", 429, "60");  // full again: "1" is now the oldest
    EXPECT_EQ(table.size(), 256u);
    // "1" goes although its 90 seconds are the longest wait: refreshing it did not make it newer.
    EXPECT_FALSE(table.contains("1"));
    EXPECT_TRUE(table.contains("2"));
    EXPECT_TRUE(table.contains("new-b"));
}
