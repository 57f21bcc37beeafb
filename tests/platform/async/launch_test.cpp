/*
 * Checks that whatever a launched coroutine throws, before or after it first suspends, reaches the
 * installed handler as text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async/launch.h"
#include "platform/time/clock.h"

using namespace korvelan;
using namespace std::chrono_literals;

TEST(Launch, SwallowsFailuresBeforeAndAfterTheFirstSuspension) {
    std::vector<std::string> failures;
    setLaunchFailureHandler([&](const std::string& what) { failures.push_back(what); });
    ManualClock clock;

    launch([]() -> QCoro::Task<> {
        throw std::runtime_error("at once");
        // Never reached, but it makes the lambda a coroutine; without it the throw would escape
        // before launch was called.
        co_return;
    }());
    launch([&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 10ms);
        throw 42;
    }());
    EXPECT_EQ(failures, std::vector<std::string>{"at once"});
    clock.advance(10ms);
    EXPECT_EQ(failures, (std::vector<std::string>{"at once", "unknown exception"}));
    // The handler refers to the local vector, so it must go before the test ends.
    setLaunchFailureHandler(nullptr);
}
