// Start-up: the saved language, the configuration check with its fixed page,
// the start-up error page with "Reintentar", and the root at the end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "application/i18n/ui_strings.h"
#include "application/root/korvelan_production_app.h"
#include "application/root/main_production.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Spanish source text, used two ways: as the key UiStrings::lookup takes for the expected
// translation, and directly as the expected text when the page is in Spanish.
const QString kConfigurationError = QStringLiteral(
    "Esta versión no está configurada para conectar con Korvelan. Instala la versión facilitada por tu empresa.");

class Entry : public ::testing::Test, public ServiceFixture {
protected:
    // Copies the storage pointer as it is at the call, so a test that swaps in another storage
    // must do so before calling this.
    StartupEnvironment environment() {
        StartupEnvironment env;
        env.storage = storage;
        return env;
    }
    // Finds the label by object name at any depth. A missing frame or label comes back as a marker
    // text, so the comparison fails with a readable value instead of a null pointer being
    // followed.
    QString frameText(const char* name) {
        QWidget* frame = currentFrame(&host);
        if (!frame) return QStringLiteral("<no frame>");
        auto* label = frame->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no label>");
    }
    // Being a member, it is destroyed before the ServiceFixture base, so the frames inside it go
    // while the fixture's storage still exists.
    QWidget host;
};

TEST_F(Entry, UnusableAddressShowsOnlyTheFixedPageInTheSavedLanguage) {
    struct Case {
        const char* address;
        const char* saved;  // nullptr: nothing saved
        const char* language;
    };
    // Each address is unusable in its own way: empty, plain http, with a query, with a user name.
    // The saved values cover none and the unknown "xx", which both give "es", a plain "de", and
    // "ro-RO", which is cut to "ro".
    const std::vector<Case> cases = {
        {"", nullptr, "es"},
        {"http://127.0.0.1:8443/api", "de", "de"},
        {"https://127.0.0.1:8443/api?x=1", "xx", "es"},
        {"https://user@127.0.0.1:8443/api", "ro-RO", "ro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // The current language outlives a case: without this reset the "de" of the second would
        // still be set when the third starts.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        storage = std::make_shared<MemorySecureStorage>();
        if (c.saved) store(QStringLiteral("korvelan_ui_language"), QString::fromUtf8(c.saved));
        AppConfiguration::setCompiledAddressForTesting(QString::fromUtf8(c.address));
        runTask(mainProduction(&host, environment()));
        EXPECT_EQ(UiStrings::currentLanguage(), QString::fromUtf8(c.language));
        EXPECT_EQ(frameText("configuration-error"),
                  UiStrings::lookup(QString::fromUtf8(c.language), kConfigurationError));
        EXPECT_TRUE(currentFrame(&host)->findChildren<QPushButton*>().isEmpty()) << "no way to retry";
        EXPECT_EQ(qobject_cast<KorvelanProductionApp*>(currentFrame(&host)), nullptr);
    }
}

TEST_F(Entry, UnreadableStorageStartsInSpanish) {
    store(QStringLiteral("korvelan_ui_language"), QStringLiteral("de"));
    // "de" is stored but cannot be read, so a page in Spanish shows the fallback and not a saved
    // choice.
    storage->failKeysStartingWith(QStringLiteral("korvelan_ui_language"));
    AppConfiguration::setCompiledAddressForTesting(QString());
    runTask(mainProduction(&host, environment()));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("es"));
    EXPECT_EQ(frameText("configuration-error"), kConfigurationError);
}

TEST_F(Entry, FailedPushPlatformStartOffersRetryWhichRunsEveryStepAgain) {
    int starts = 0;
    StartupEnvironment env = environment();
    // Throws on the first call only; a count of 2 after the click proves that the retry ran this
    // step again.
    env.initializePushPlatform = [&starts] {
        if (++starts == 1) throw std::runtime_error("push platform unavailable");
    };
    runTask(mainProduction(&host, env));
    EXPECT_EQ(frameText("startup-error"), QStringLiteral("No se pudo iniciar Korvelan."));
    auto* retry = currentFrame(&host)->findChild<QPushButton*>(QStringLiteral("startup-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Reintentar"));

    // The retry reads the language again too.
    store(QStringLiteral("korvelan_ui_language"), QStringLiteral("fr"));
    retry->click();
    // The click returns before the new start has finished, so the root has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<KorvelanProductionApp*>(currentFrame(&host)) != nullptr; }));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("fr"));
    auto* root = qobject_cast<KorvelanProductionApp*>(currentFrame(&host));
    ASSERT_TRUE(spinUntil([&] { return root->state().screen() == RootScreen::SignIn; }));
    // A replaced page may still be a child of the host, so visibility is checked, not absence. The
    // host itself is never shown: isVisible() would be false for every label, while isVisibleTo()
    // ignores that.
    for (QLabel* old : host.findChildren<QLabel*>(QStringLiteral("startup-error"))) {
        EXPECT_FALSE(old->isVisibleTo(&host)) << "the root replaced the error page";
    }
}

TEST_F(Entry, WithAUsableAddressTheRootStarts) {
    runTask(mainProduction(&host, environment()));
    auto* root = qobject_cast<KorvelanProductionApp*>(currentFrame(&host));
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(spinUntil([&] { return root->shownScreen() == RootScreen::SignIn; }));
}

}  // namespace
