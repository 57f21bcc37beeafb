// The presence heartbeat against the fake service, on a manual clock.
#include <gtest/gtest.h>

#include "application/app/shell/service_activity.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Checks when ServiceActivity posts to /activity/heartbeat, with time moved only by a ManualClock.
// SetUp signs a user in first, and the tests count beats from the requests the fake service has
// recorded. Every activity reads `active` through its callback at the moment it asks, so a test
// goes to the background and back by assigning that field.
class Heartbeat : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        api = makeApi();
        runTask(api->login(QStringLiteral("DEMO"), QStringLiteral("Demo1234"), QStringLiteral("conductor1")));
    }
    int beats() { return service.requestCount("POST", QStringLiteral("/activity/heartbeat")); }

    ManualClock clock;
    std::shared_ptr<KorvelanApi> api;
    bool active = true;
};

}  // namespace

TEST_F(Heartbeat, PulsesAreAtLeastThirtyWholeSecondsApart) {
    ServiceActivity activity(
        *api, [this] { return active; }, clock, clock);
    runTask(activity.pulse());
    ASSERT_EQ(beats(), 1);
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/activity/heartbeat"))->json,
              Json({{"platform", ServiceActivity::platformName().toStdString()}}));

    clock.advance(29'900ms);
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 1) << "29.9 s after the last one";
    // 29.9 s + 0.1 s = 30 s since the first beat: the limit itself is allowed, and the refused
    // pulse did not restart the wait.
    clock.advance(100ms);
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 2) << "30 s after the last one";
}

TEST_F(Heartbeat, TheTimerTicksInTheBackgroundButSendsOnlyWhenActive) {
    ServiceActivity activity(
        *api, [this] { return active; }, clock, clock);
    activity.start();
    ASSERT_TRUE(spinUntil([&] { return beats() == 1 && !activity.sending(); })) << "start pulses at once";
    active = false;
    // Nothing may go out here; the count of 2 further down proves it, being the first beat plus
    // the foreground one.
    clock.advance(60s);
    clock.advance(60s);
    EXPECT_TRUE(activity.timerRunning());
    // Back in the foreground: 120 s since the last one, so it goes at once.
    active = true;
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 2);
    clock.advance(60s);
    ASSERT_TRUE(spinUntil([&] { return beats() == 3; })) << "the timer's own tick";
}

TEST_F(Heartbeat, AFailedHeartbeatIsNotRetriedBeforeThirtySecondsNorAfterSignOutOrDispose) {
    ServiceActivity activity(
        *api, [this] { return active; }, clock, clock);
    service.script("POST", QStringLiteral("/activity/heartbeat"), FakeReply::error(500, QStringLiteral("Caído")));
    runTask(activity.pulse());  // never fails
    EXPECT_EQ(beats(), 1);
    clock.advance(10s);
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 1);
    // 10 s + 20 s = 30 s since the failed attempt, so the wait counts from attempts and not from
    // successes.
    clock.advance(20s);
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 2);

    runTask(api->logout(false));
    // Well past the 30 s wait, so only the sign-out can hold the next pulse back.
    clock.advance(60s);
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 2) << "signed out";

    runTask(api->login(QStringLiteral("DEMO"), QStringLiteral("Demo1234"), QStringLiteral("conductor1")));
    // Signed in again and still 60 s past the last beat: only the disposal is left to stop the
    // pulse.
    activity.dispose();
    EXPECT_FALSE(activity.timerRunning());
    runTask(activity.pulse());
    EXPECT_EQ(beats(), 2) << "disposed";
}
