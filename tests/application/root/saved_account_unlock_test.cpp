// The saved-account unlock's controller and the show/hide rule of password
// fields. The desktop never shows the page, but its controller works the
// same wherever it runs.
#include <gtest/gtest.h>

#include "application/account/secret_visibility.h"
#include "application/auth/saved_account_unlock_page.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Builds the unlock controller on the fixture's client and records what it hands back: replies are
// kept, and the other two callbacks are counted. make() runs open() to its end, so a test has to
// store its saved values before calling it. The tests then call the controller's methods directly
// and compare its message, fields and the counters. The last test uses none of this and checks the
// show/hide state alone.
class Unlock : public ::testing::Test, public ServiceFixture {
protected:
    std::unique_ptr<SavedAccountUnlockController> make() {
        // The callbacks capture the fixture, so the controller must not outlive it; each test
        // holds it in a local, which ends first.
        auto page = std::make_unique<SavedAccountUnlockController>(
            *api, [this](const Json& reply) { replies.push_back(reply); },
            [this]() -> QCoro::Task<> {
                ++unlocks;
                co_return;
            },
            [this] { ++switches; });
        runTask(page->open());
        return page;
    }

    std::shared_ptr<KorvelanApi> api = makeApi();
    std::vector<Json> replies;
    int unlocks = 0;
    int switches = 0;
};

TEST_F(Unlock, WithoutASavedUserNameEnterStaysDisabled) {
    auto page = make();
    EXPECT_FALSE(page->canSubmit());
    EXPECT_FALSE(page->biometric()) << "no biometric sign-in on the desktop";
    EXPECT_FALSE(DeviceBiometrics().available());
}

TEST_F(Unlock, PasswordUnlockSignsInWithTheSavedAccount) {
    store(QStringLiteral("korvelan_company_code"), QStringLiteral("DEMO"));
    // The key ends in the company code stored above, so the two values have to match for the name
    // to be found.
    store(QStringLiteral("korvelan_username_DEMO"), QStringLiteral("conductor1"));
    auto page = make();
    EXPECT_EQ(page->companyCode(), QStringLiteral("DEMO"));
    EXPECT_EQ(page->username(), QStringLiteral("conductor1"));
    ASSERT_TRUE(page->canSubmit());

    page->setPassword(QStringLiteral("nope"));
    runTask(page->unlock(false));
    EXPECT_EQ(page->message(), QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
    EXPECT_EQ(page->password(), QStringLiteral("nope")) << "the field keeps its text";
    // The refused attempt must end in the message alone, without reaching the reply callback.
    EXPECT_TRUE(replies.empty());

    page->setPassword(QStringLiteral("Demo1234"));
    runTask(page->unlock(false));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["membership"]["id"], "m-drv1");
    // The first attempt's message must not survive the one that succeeds.
    EXPECT_FALSE(page->message().has_value());
    EXPECT_FALSE(page->busy());
}

TEST_F(Unlock, BiometricUnlockFailsOnTheDesktop) {
    auto page = make();
    runTask(page->unlock(true));
    EXPECT_EQ(page->message(), QStringLiteral("No se pudo verificar la biometría. Puedes usar tu contraseña."));
    EXPECT_EQ(unlocks, 0);
    page->switchUser();
    EXPECT_EQ(switches, 1);
}

TEST(SecretVisibilityRule, EachToggleRevealsOnlyItsFieldAndHideSecretsHidesAll) {
    SecretVisibility secrets;
    EXPECT_TRUE(secrets.secretHidden(QStringLiteral("a")));
    EXPECT_EQ(secrets.tooltip(QStringLiteral("a")), QStringLiteral("Mostrar contraseña"));
    secrets.toggle(QStringLiteral("a"), true);
    EXPECT_FALSE(secrets.secretHidden(QStringLiteral("a")));
    EXPECT_TRUE(secrets.secretHidden(QStringLiteral("b")));
    EXPECT_EQ(secrets.tooltip(QStringLiteral("a")), QStringLiteral("Ocultar contraseña"));
    // The second argument says whether the toggle is enabled. With false the field stays hidden;
    // with true it is revealed, which gives hideSecrets() two open fields to hide.
    secrets.toggle(QStringLiteral("b"), false);
    EXPECT_TRUE(secrets.secretHidden(QStringLiteral("b"))) << "a disabled toggle does nothing";
    secrets.toggle(QStringLiteral("b"), true);
    secrets.hideSecrets();
    EXPECT_TRUE(secrets.secretHidden(QStringLiteral("a")));
    EXPECT_TRUE(secrets.secretHidden(QStringLiteral("b")));
}

}  // namespace
