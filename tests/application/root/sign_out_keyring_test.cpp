// A sign-out whatever the keyring answers: it ends on the sign-in page from
// every caller, and no later start restores the session the user left, with
// the keyring gone throughout (and the service not told), with its
// collection locked, and through the root's "switch user" and the
// contractor's "Salir". The real keyring runs on a session bus of the test's
// own, which the process keeps: a program of its own.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>

#include "application/api/sign_out_mark.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/platform/storage/private_session_bus.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class SignOutWhateverTheKeyring : public ::testing::Test, public ServiceFixture {
protected:
    // The items of each test under a schema of their own, in the one keyring.
    SignOutWhateverTheKeyring()
        : kSchema(QStringLiteral("org.korvelan.SignOutTest.") +
                  QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    std::shared_ptr<KorvelanApi> client(std::shared_ptr<SecureStorage> device) {
        auto api = std::make_shared<KorvelanApi>(std::move(device));
        api->keepSignOutMarkIn(markFile());
        return api;
    }
    std::shared_ptr<KorvelanApi> keyringClient() { return client(std::make_shared<SecretServiceStorage>(kSchema)); }

    // A start of the program on this device: the screen it settles on.
    RootScreen nextStart(std::shared_ptr<SecureStorage> device, bool* signedIn = nullptr) {
        KorvelanProductionAppState state(client(std::move(device)));
        state.start();
        EXPECT_TRUE(spinUntil([&] { return !state.loading(); }));
        const RootScreen screen = state.screen();
        if (signedIn) *signedIn = state.api().signedIn();
        state.dispose();
        return screen;
    }

    // The real keyring on a bus of the program's own (the process keeps the
    // first session bus it meets, so every test shares it); false, and the
    // test skipped, where the machine has neither.
    bool startKeyring() {
        static bool started = [] {
            if (!bus.start()) return false;
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
            return true;
        }();
        return started && keyring.start(bus.address());
    }

    QString markFile() const { return markFolder.filePath(QStringLiteral("signed-out.json")); }
    std::optional<PendingSignOut> mark() const { return SignOutMark(markFile()).read(); }

    const QString kSchema;
    QTemporaryDir markFolder;
    static inline PrivateSessionBus bus;
    static inline PrivateKeyring keyring;
};

Json signIn(KorvelanApi& api, const QString& username = QStringLiteral("trafico")) {
    return runTask(api.login(QStringLiteral("DEMO"), QStringLiteral("Demo1234"), username));
}

}  // namespace

TEST_F(SignOutWhateverTheKeyring, KeyringGoneThroughoutAndTheServiceNeverTold) {
    if (!startKeyring())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon: " << keyring.error().toStdString();
    auto api = keyringClient();
    const QString refresh = qText(readText(signIn(*api), "refresh_token"));

    ASSERT_TRUE(keyring.stop()) << keyring.error().toStdString();
    service.script("POST", "/auth/logout", FakeReply::drop(), FakeKorvelanService::kAlways);
    EXPECT_THROW(runTask(api->logout()), SecureStorageUnavailable);
    EXPECT_FALSE(api->signedIn());
    EXPECT_TRUE(service.isRefreshTokenValid(refresh)) << "the service still holds the session";
    api->close();

    // Still without a keyring, the start says so and reads nothing.
    bool signedIn = true;
    EXPECT_EQ(nextStart(std::make_shared<SecretServiceStorage>(kSchema), &signedIn), RootScreen::StorageUnavailable);
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);

    // The keyring is back with the tokens still in it: they are never used.
    ASSERT_TRUE(keyring.start(bus.address())) << keyring.error().toStdString();
    EXPECT_EQ(nextStart(std::make_shared<SecretServiceStorage>(kSchema), &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
    SecretServiceStorage check(kSchema);
    EXPECT_EQ(runTask(check.read(KorvelanApi::kAccessTokenKey)), std::nullopt);
    // The service still does not answer: the refresh token stays, marked,
    // for a later start to end its session.
    EXPECT_EQ(runTask(check.read(KorvelanApi::kRefreshTokenKey)), refresh);
    EXPECT_EQ(runTask(check.read(QStringLiteral("korvelan_username_DEMO"))), std::nullopt) << "the user asked";
    EXPECT_EQ(runTask(check.read(KorvelanApi::kCompanyCodeKey)), QStringLiteral("DEMO"));
    ASSERT_TRUE(mark().has_value());
    EXPECT_EQ(mark()->keys, QStringList{KorvelanApi::kRefreshTokenKey});
}

TEST_F(SignOutWhateverTheKeyring, ALockedCollection) {
    if (!startKeyring())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon: " << keyring.error().toStdString();
    auto api = keyringClient();
    signIn(*api);
    ASSERT_TRUE(keyring.lock()) << keyring.error().toStdString();

    // A removal that leaves the item is no removal.
    SecretServiceStorage locked(kSchema);
    EXPECT_THROW(runTask(locked.remove(KorvelanApi::kAccessTokenKey)), SecureStorageError);
    EXPECT_THROW(runTask(api->logout()), SecureStorageError);
    EXPECT_FALSE(api->signedIn());
    EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 1);
    api->close();

    // Still locked: signed out, on the sign-in page.
    bool signedIn = true;
    EXPECT_EQ(nextStart(std::make_shared<SecretServiceStorage>(kSchema), &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);

    // Unlocked again, as at the next desktop session: the tokens go then.
    ASSERT_TRUE(keyring.stop() && keyring.start(bus.address())) << keyring.error().toStdString();
    EXPECT_EQ(nextStart(std::make_shared<SecretServiceStorage>(kSchema), &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
    SecretServiceStorage check(kSchema);
    EXPECT_EQ(runTask(check.read(KorvelanApi::kAccessTokenKey)), std::nullopt);
    EXPECT_EQ(runTask(check.read(KorvelanApi::kRefreshTokenKey)), std::nullopt);
    EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(SignOutWhateverTheKeyring, SwitchingUserEndsOnSignInAndTheNextStartStaysThere) {
    saveSession(QStringLiteral("m-drv1"));
    KorvelanProductionAppState state(client(storage));
    state.start();
    ASSERT_TRUE(spinUntil([&] { return !state.loading(); }));
    ASSERT_EQ(state.screen(), RootScreen::Shell);

    storage->setLocked(true);
    launch(state.switchUser());
    EXPECT_TRUE(spinUntil([&] { return state.screen() == RootScreen::SignIn; }));
    EXPECT_FALSE(state.api().signedIn());
    state.dispose();

    bool signedIn = true;
    EXPECT_EQ(nextStart(storage, &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    storage->setLocked(false);
    EXPECT_EQ(nextStart(storage, &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    EXPECT_FALSE(stored(KorvelanApi::kAccessTokenKey).has_value());
    EXPECT_EQ(service.requestCount("GET", "/me"), 1) << "only the first start's";
}

TEST_F(SignOutWhateverTheKeyring, TheContractorsSalirEndsOnSignInAndTheNextStartStaysThere) {
    service.member(QStringLiteral("m-ctr"))["state"] = "pending_review";
    saveSession(QStringLiteral("m-ctr"));
    KorvelanProductionApp root(client(storage));
    root.resize(1280, 720);
    root.show();
    ASSERT_TRUE(spinUntil([&] { return root.shownScreen() == RootScreen::ContractorOnboarding; }));
    auto* salir = root.firstPage()->findChild<QPushButton*>(QStringLiteral("contractor-documents-sign-out"));
    ASSERT_NE(salir, nullptr);
    ASSERT_TRUE(spinUntil([&] { return salir->isEnabled(); }));

    storage->setLocked(true);
    salir->click();
    EXPECT_TRUE(spinUntil([&] { return root.shownScreen() == RootScreen::SignIn; }));
    EXPECT_FALSE(root.state().api().signedIn());

    bool signedIn = true;
    EXPECT_EQ(nextStart(storage, &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    storage->setLocked(false);
    EXPECT_EQ(nextStart(storage, &signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    EXPECT_FALSE(stored(KorvelanApi::kAccessTokenKey).has_value());
}
