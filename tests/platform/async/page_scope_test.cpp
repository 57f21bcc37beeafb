#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/launch.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {

// A page that waits on a service call, then records what it got. The counters
// live outside the page, so that the test can read them after it has gone.
struct Trace {
    int resumedIntoPage = 0;
    int failuresHandled = 0;
    int stepsFinished = 0;
    std::vector<std::string> launchFailures;
};

struct Page {
    explicit Page(Trace& trace) : trace(trace) {}
    Trace& trace;
    int shown = 0;
    PageScope scope;  // last member: it ends first when the page goes

    QCoro::Task<> load(QCoro::Task<int> call) {
        try {
            const int value = co_await scope(std::move(call));
            shown = value;
            ++trace.resumedIntoPage;
        } catch (const std::exception&) {
            ++trace.failuresHandled;
            shown = -1;
        }
    }
};

QCoro::Task<int> answerAfter(ManualClock& clock, Trace& trace, bool fails) {
    co_await sleepFor(clock, 10ms);
    ++trace.stepsFinished;
    if (fails) throw std::runtime_error("refused");
    co_return 7;
}

class PageScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLaunchFailureHandler([this](const std::string& what) { trace.launchFailures.push_back(what); });
    }
    void TearDown() override { setLaunchFailureHandler(nullptr); }

    ManualClock clock;
    Trace trace;
};

}  // namespace

TEST_F(PageScopeTest, WhileThePageLivesResultsAndFailuresReachIt) {
    struct Case {
        bool fails;
        int shown;
        int resumed;
        int handled;
    };
    for (const Case& c : {Case{false, 7, 1, 0}, Case{true, -1, 0, 1}}) {
        SCOPED_TRACE(c.fails ? "failing call" : "answering call");
        trace = Trace{};
        Page page(trace);
        launch(page.load(answerAfter(clock, trace, c.fails)));
        EXPECT_EQ(page.shown, 0);
        clock.advance(10ms);
        EXPECT_EQ(page.shown, c.shown);
        EXPECT_EQ(trace.resumedIntoPage, c.resumed);
        EXPECT_EQ(trace.failuresHandled, c.handled);
        EXPECT_TRUE(trace.launchFailures.empty());
    }
}

TEST_F(PageScopeTest, APageGoneWhileSuspendedIsNeverTouched) {
    // Neither the answer nor the failure of the call may reach the page's
    // code once the page is gone; the call itself still runs to its end.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing call" : "answering call");
        trace = Trace{};
        auto page = std::make_unique<Page>(trace);
        launch(page->load(answerAfter(clock, trace, fails)));
        page.reset();
        clock.advance(10ms);
        EXPECT_EQ(trace.stepsFinished, 1);
        EXPECT_EQ(trace.resumedIntoPage, 0);
        EXPECT_EQ(trace.failuresHandled, 0);
        EXPECT_TRUE(trace.launchFailures.empty()) << "a page that went is not a failure";
    }
}

TEST_F(PageScopeTest, WorkThatOutlivesThePageRunsToItsEnd) {
    // Signing out, say: two steps awaited as one task through the scope.
    auto signOut = [](ManualClock& clock, Trace& trace) -> QCoro::Task<> {
        co_await sleepFor(clock, 10ms);
        ++trace.stepsFinished;
        co_await sleepFor(clock, 10ms);
        ++trace.stepsFinished;
    };
    struct SignOutPage {
        Trace& trace;
        PageScope scope;
        QCoro::Task<> run(QCoro::Task<> work) {
            co_await scope(std::move(work));
            ++trace.resumedIntoPage;
        }
    };
    std::unique_ptr<SignOutPage> page(new SignOutPage{trace});
    launch(page->run(signOut(clock, trace)));
    clock.advance(10ms);
    page.reset();
    clock.advance(10ms);
    EXPECT_EQ(trace.stepsFinished, 2);
    EXPECT_EQ(trace.resumedIntoPage, 0);
    EXPECT_TRUE(trace.launchFailures.empty());
}
