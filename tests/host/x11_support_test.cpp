// What the real-window tests rely on to fail rather than hang: a broken X
// connection ends the test program at once with a message, a protocol error
// fails the running test, and a screen other than the one a test needs is
// named before anything waits on it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/x11_display.h"

using korvelan::testing::findWindowByName;
using korvelan::testing::installXErrorHandlers;
using korvelan::testing::PrivateXServer;
using korvelan::testing::screenMismatch;

namespace {

Display* g_display = nullptr;  // for the failure expectation, which takes no locals

TEST(RealWindowSupport, ABrokenConnectionEndsTheTestAsAFailure) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    PrivateXServer x;
    ASSERT_TRUE(x.start({640, 480}, 24, false)) << x.error().toStdString();
    const std::string name = x.name().toStdString();
    EXPECT_EXIT(
        {
            Display* display = XOpenDisplay(name.c_str());
            if (!display) std::_Exit(2);
            installXErrorHandlers();
            ::shutdown(ConnectionNumber(display), SHUT_RD);
            // The search for the program's window would wait for ever on a
            // connection that no longer answers; it has to end the test.
            findWindowByName(display, DefaultRootWindow(display), "Korvelan");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "connection to the X display broke");
}

TEST(RealWindowSupport, AProtocolErrorFailsTheTest) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    PrivateXServer x;
    ASSERT_TRUE(x.start({640, 480}, 24, false)) << x.error().toStdString();
    installXErrorHandlers();
    g_display = x.display();
    EXPECT_NONFATAL_FAILURE(
        {
            XWindowAttributes attrs;
            XGetWindowAttributes(g_display, 0x3fffffff, &attrs);
        },
        "X error: BadWindow");
    g_display = nullptr;
}

// The search for a window walks a tree the program changes meanwhile: a
// window that went away is skipped; any other protocol error still fails.
TEST(RealWindowSupport, AWindowGoneDuringTheSearchIsSkippedButOtherErrorsFail) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    PrivateXServer x;
    ASSERT_TRUE(x.start({640, 480}, 24, false)) << x.error().toStdString();
    installXErrorHandlers();
    g_display = x.display();
    {
        korvelan::testing::SkipWindowsThatWentAway skipping(g_display);
        XWindowAttributes attrs;
        XGetWindowAttributes(g_display, 0x3fffffff, &attrs);
    }
    EXPECT_NONFATAL_FAILURE(
        {
            korvelan::testing::SkipWindowsThatWentAway skipping(g_display);
            XFreePixmap(g_display, 0x3fffffff);
        },
        "X error: BadPixmap");
    // The test's own handler is back afterwards.
    EXPECT_NONFATAL_FAILURE(
        {
            XWindowAttributes attrs;
            XGetWindowAttributes(g_display, 0x3fffffff, &attrs);
        },
        "X error: BadWindow");
    g_display = nullptr;
}

TEST(RealWindowSupport, AScreenThatDoesNotFitIsNamed) {
    if (!PrivateXServer::available(false)) GTEST_SKIP() << "needs Xvfb";
    struct Case {
        QSize screen;
        int depth;
        bool fits;
    };
    const QSize needed(1300, 740);
    for (const Case& c : {Case{{640, 480}, 24, false}, Case{{1920, 1080}, 16, false}, Case{{1920, 1080}, 24, true}}) {
        PrivateXServer x;
        ASSERT_TRUE(x.start(c.screen, c.depth, false)) << x.error().toStdString();
        const QString why = screenMismatch(x.display(), needed, 24);
        EXPECT_EQ(why.isEmpty(), c.fits) << c.screen.width() << " x " << c.screen.height() << " x " << c.depth << ": "
                                         << why.toStdString();
    }
}

}  // namespace
