// A sign-out that fails everywhere at once: the keyring is down, the
// configuration folder takes no mark and the service cannot be reached. The
// device could not forget the session, and the sign-in page says so. A
// sign-out that could at least leave its mark ends the service's session at
// the next start, before the refresh token it kept out is removed.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "application/api/sign_out_mark.h"
#include "application/auth/login_page.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class OutsideTextEverywhere : public ::testing::Test, public ServiceFixture {
protected:
    std::shared_ptr<KorvelanApi> client() {
        auto api = std::make_shared<KorvelanApi>(storage);
        api->keepSignOutMarkIn(markFile);
        return api;
    }
    // The program signed in as a driver, signing out through "switch user"
    // with the keyring gone and the service out of reach.
    void signOutWhereNothingAnswers(KorvelanProductionApp& root) {
        root.resize(1280, 800);
        root.show();
        ASSERT_TRUE(spinUntil([&] { return root.shownScreen() == RootScreen::Shell; }));
        storage->setUnavailable(true);
        service.script("POST", "/auth/logout", FakeReply::drop(), FakeKorvelanService::kAlways);
        launch(root.state().switchUser());
        ASSERT_TRUE(spinUntil([&] { return root.shownScreen() == RootScreen::SignIn; }));
        EXPECT_FALSE(root.state().api().signedIn());
    }
    QLabel* keptNotice(KorvelanProductionApp& root) {
        return root.firstPage() ? root.firstPage()->findChild<QLabel*>(LoginController::kSessionKeptKey) : nullptr;
    }
    // A start of the program on this device: the screen it settles on.
    RootScreen nextStart(bool* signedIn) {
        KorvelanProductionAppState state(client());
        state.start();
        EXPECT_TRUE(spinUntil([&] { return !state.loading(); }));
        const RootScreen screen = state.screen();
        *signedIn = state.api().signedIn();
        state.dispose();
        return screen;
    }

    QTemporaryDir folder;
    QString markFile = folder.filePath(QStringLiteral("config/signed-out.json"));
};

}  // namespace

TEST_F(OutsideTextEverywhere, ASignOutThatCouldNotForgetTheSessionSaysSo) {
    // The configuration folder is a file: no mark can be written in it.
    QFile blocker(folder.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    saveSession(QStringLiteral("m-drv1"));
    KorvelanProductionApp root(client());
    signOutWhereNothingAnswers(root);
    QLabel* notice = keptNotice(root);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(root.firstPage()));
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("No se ha podido borrar tu sesión de este equipo")));
    EXPECT_TRUE(storage->values().count(KorvelanApi::kRefreshTokenKey)) << "what the notice is about";

    // Signing in again, the next sign-out that works says nothing more.
    storage->setUnavailable(false);
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("config"))));
    service.clearScripts();
    runTask(root.state().api().login(QStringLiteral("DEMO"), QStringLiteral("Demo1234"), QStringLiteral("conductor1")));
    EXPECT_FALSE(root.state().api().sessionLeftOnDevice());
    runTask(root.state().api().logout());
    EXPECT_FALSE(root.state().api().sessionLeftOnDevice());
}

TEST_F(OutsideTextEverywhere, AFailedSignOutEndsTheServicesSessionAtTheNextStart) {
    saveSession(QStringLiteral("m-drv1"));
    const QString refresh = stored(KorvelanApi::kRefreshTokenKey).value();
    {
        KorvelanProductionApp root(client());
        signOutWhereNothingAnswers(root);
        // The mark keeps the session from coming back: nothing to tell.
        QLabel* notice = keptNotice(root);
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisibleTo(root.firstPage()));
        EXPECT_TRUE(service.isRefreshTokenValid(refresh)) << "the service was not told";
    }
    service.clearScripts();
    service.clearRequests();

    // The keyring is back: the service hears of the sign-out, then the
    // tokens go; nothing is read with them.
    storage->setUnavailable(false);
    bool signedIn = true;
    EXPECT_EQ(nextStart(&signedIn), RootScreen::SignIn);
    EXPECT_FALSE(signedIn);
    const RecordedRequest* logout = service.lastRequest("POST", "/auth/logout");
    ASSERT_TRUE(logout && logout->json);
    EXPECT_EQ((*logout->json)["refresh_token"], stdText(refresh));
    EXPECT_FALSE(logout->hasHeader("Authorization"));
    EXPECT_FALSE(service.isRefreshTokenValid(refresh));
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), std::nullopt);
    EXPECT_EQ(SignOutMark(markFile).read(), std::nullopt);

    // Nothing is left for the start after.
    EXPECT_EQ(nextStart(&signedIn), RootScreen::SignIn);
    EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 1);
}
