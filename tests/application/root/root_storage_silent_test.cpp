// The application root with the real keyring form of the storage on a
// session bus of its own: with no Secret Service, and with one that takes
// every call and never answers, the start ends on the page that says secure
// storage is unavailable, not on the offline page with its retry. A program
// of its own, since the process keeps the first session bus it connects to.
#include <gtest/gtest.h>

#include "application/root/korvelan_production_app.h"
#include "tests/application/root/root_test_support.h"
#include "tests/platform/storage/private_session_bus.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

TEST(RootWithoutAnsweringKeyring, TheStartEndsOnTheStorageUnavailablePage) {
    PrivateSessionBus bus;
    if (!bus.start()) GTEST_SKIP() << "needs dbus-daemon: " << bus.error().toStdString();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    ServiceFixture fixture;
    SilentSecretService silent;
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "the owner never answers" : "nobody owns the name");
        if (owned) {
            ASSERT_TRUE(silent.start(bus.address()));
        }
        auto keyring = std::make_shared<SecretServiceStorage>(QStringLiteral("org.korvelan.RootSilentTest"), 300ms);
        KorvelanProductionAppState state(std::make_shared<KorvelanApi>(keyring));
        state.start();
        ASSERT_TRUE(spinUntil([&] { return !state.loading(); }));
        EXPECT_EQ(state.screen(), RootScreen::StorageUnavailable);
        EXPECT_FALSE(state.offlineMessage().has_value()) << "not a connection problem";
        EXPECT_EQ(fixture.service.requestCount("GET", "/me"), 0);
        state.dispose();
    }
    // The start asked once and did not wait on the silent keyring again.
    EXPECT_EQ(silent.callsReceived(), 1);
}
