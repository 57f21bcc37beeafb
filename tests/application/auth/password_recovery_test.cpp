// Password recovery against the fake service: the page opens with what the
// sign-in page had, a link request sends a clean address, and a reset with a
// recovery key lets the user sign in with the new password.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/auth/login_page.h"
#include "application/auth/password_recovery_page.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Field = PasswordRecoveryController::Field;
using Way = PasswordRecoveryController::Way;

namespace {

// A link of the sign-in page by its key.
QPushButton* linkOf(QWidget* page, const char* key) {
    // The links share one object name, so the key is read from a dynamic property. No match gives
    // null.
    for (auto* button : page->findChildren<QPushButton*>(QStringLiteral("link"))) {
        if (button->property("linkKey").toString() == QLatin1String(key)) return button;
    }
    return nullptr;
}

// Meets the password rule: ten characters with a capital, small letters and digits.
const QString kNewPassword = QStringLiteral("Camion2026");

// A test calls open first, as both the client and the page are null until then.
class PasswordRecovery : public ::testing::Test, public ServiceFixture {
protected:
    // The defaults name an account the fake service knows, which the last sign-in of the reset
    // test relies on. The page is shown because isVisible is false for labels of a hidden page.
    // The reference returned is valid until the next call, which replaces the page.
    PasswordRecoveryPage& open(const QString& companyCode = QStringLiteral("DEMO"),
                               const QString& username = QStringLiteral("conductor1")) {
        api = makeApi();
        page = std::make_unique<PasswordRecoveryPage>(*api, companyCode, username);
        page->resize(900, 900);
        page->show();
        return *page;
    }
    // Inserts at the cursor and keeps what is there, so a field that already holds text must be
    // emptied before a new value is typed.
    void type(Field field, const QString& text) { page->input(field)->insert(text); }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(QLatin1String(name)); }
    QLabel* label(const char* name) const { return page->findChild<QLabel*>(QLatin1String(name)); }
    // An ASSERT in a helper leaves only the helper. After a timeout the test goes on, and its
    // later checks fail as well.
    void waitIdle() {
        ASSERT_TRUE(spinUntil([&] { return !page->controller().busy(); }));
    }

    // Declared before the page so that it is destroyed after it, since the page was given the
    // client by reference.
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<PasswordRecoveryPage> page;
};

TEST_F(PasswordRecovery, OpensFromTheSignInPageWithItsCompanyCodeAndUserName) {
    api = makeApi();
    Navigator navigator;
    auto* login = new LoginPage(
        *api, [](const Json&) {}, [](const QString&) {}, false, &navigator);
    navigator.setRoot(login);
    login->input(LoginController::Field::CompanyCode)->insert(QStringLiteral("DEMO"));
    login->input(LoginController::Field::Username)->insert(QStringLiteral("conductor1"));
    linkOf(login, "password-recovery")->click();
    ASSERT_EQ(navigator.depth(), 2u);
    auto* recovery = qobject_cast<PasswordRecoveryPage*>(navigator.widgetOf(navigator.top()));
    ASSERT_NE(recovery, nullptr);
    // The page opens on the e-mail way, so tests about the recovery key have to switch first.
    EXPECT_EQ(recovery->controller().way(), Way::Email);
    EXPECT_EQ(recovery->input(Field::CompanyCode)->text(), QStringLiteral("DEMO"));
    EXPECT_EQ(recovery->input(Field::Username)->text(), QStringLiteral("conductor1"));
    recovery->findChild<QPushButton*>(QStringLiteral("recovery-back"))->click();
    EXPECT_EQ(navigator.depth(), 1u);
    // Replaces the sign-in page and lets pending events run while the client that page refers to
    // is still there.
    navigator.setRoot(new QWidget);
    drainEvents();
}

TEST_F(PasswordRecovery, ALinkRequestSendsTheTrimmedAddressAndKeepsItsNotice) {
    open(QString(), QString());
    // The spaces inside make this no address, and trimming cannot help. The request count below
    // shows that the page refuses it without asking the service.
    type(Field::Email, QStringLiteral("no es correo"));
    button("recovery-send-link")->click();
    EXPECT_EQ(label("recovery-email-error")->text(),
              QStringLiteral("Escribe una dirección de correo electrónico válida."));
    EXPECT_EQ(service.requestCount("POST", "/auth/email/recover"), 0);

    // Without this the next text would join the old one. The controller is given the empty value
    // as well, so that field and controller agree.
    page->input(Field::Email)->clear();
    page->controller().edit(Field::Email, QString());
    type(Field::Email, QStringLiteral("  lider@demo.example "));
    button("recovery-send-link")->click();
    waitIdle();
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/email/recover");
    ASSERT_NE(sent, nullptr);
    // Compares the whole body, so an extra field fails too. The spaces around the address are
    // gone, and the empty company code is sent as an empty string, not left out.
    EXPECT_EQ(*sent->json, (Json{{"email", "lider@demo.example"}, {"language", "es"}, {"company_code", ""}}));
    // Recovery is for users who cannot sign in, so the request must go out without a token.
    EXPECT_TRUE(sent->bearerToken().isEmpty());
    EXPECT_TRUE(label("recovery-link-notice")->isVisible());
    EXPECT_FALSE(label("recovery-email-error")->isVisible());

    // The notice stays across the ways, and the same address can be asked again.
    button("recovery-way-key")->click();
    button("recovery-way-email")->click();
    EXPECT_TRUE(label("recovery-link-notice")->isVisible());
    button("recovery-send-link")->click();
    waitIdle();
    EXPECT_EQ(service.requestCount("POST", "/auth/email/recover"), 2);
}

TEST_F(PasswordRecovery, AResetWithARecoveryKeyLetsTheUserSignInWithTheNewPassword) {
    open();
    button("recovery-way-key")->click();
    // Two different mistakes lead to one message: "corta" is too short and has neither a capital
    // nor a digit, while the second pair is valid but its repetition has one letter more.
    const struct {
        const char* why;
        QString fresh, repeat;
    } refused[] = {
        {"a password that breaks the rule", QStringLiteral("corta"), QStringLiteral("corta")},
        {"a repetition that differs", kNewPassword, kNewPassword + QLatin1Char('x')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        // edit sets the whole value where type would add to it, so each case starts clean without
        // emptying the fields in between.
        page->controller().edit(Field::NewPassword, c.fresh);
        page->controller().edit(Field::RepeatPassword, c.repeat);
        button("recovery-reset")->click();
        EXPECT_EQ(
            label("recovery-key-error")->text(),
            QStringLiteral("Repite la nueva contraseña (mínimo 8 caracteres, con mayúscula, minúscula y número)."));
    }
    EXPECT_EQ(service.requestCount("POST", "/auth/recovery/reset"), 0);

    // Takes out the refused values, because typing adds to what is there.
    page->controller().edit(Field::NewPassword, QString());
    page->controller().edit(Field::RepeatPassword, QString());
    type(Field::RecoveryKey, QString::fromLatin1(FakeKorvelanService::kDemoRecoveryKey));
    type(Field::NewPassword, kNewPassword);
    type(Field::RepeatPassword, kNewPassword);
    // A key shown in clear is hidden again once it is sent.
    page->input(Field::RecoveryKey)->findChild<QToolButton*>()->click();
    EXPECT_EQ(page->input(Field::RecoveryKey)->echoMode(), QLineEdit::Normal);
    button("recovery-reset")->click();
    // Checked before waiting for the reply: the key is hidden as the request goes out, not once
    // the answer comes.
    EXPECT_EQ(page->input(Field::RecoveryKey)->echoMode(), QLineEdit::Password);
    waitIdle();

    const RecordedRequest* sent = service.lastRequest("POST", "/auth/recovery/reset");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->json->at("company_code"), "DEMO");
    EXPECT_EQ(sent->json->at("username"), "conductor1");
    EXPECT_TRUE(page->controller().resetDone());
    EXPECT_TRUE(label("recovery-done")->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("recovery-reset"))->isVisible());
    // The secrets must not stay in the fields after they have done their work.
    for (const Field field : {Field::RecoveryKey, Field::NewPassword, Field::RepeatPassword})
        EXPECT_TRUE(page->input(field)->text().isEmpty());

    // Signing in proves that the service took the new password and the page did not merely report
    // success. The company code is in small letters here though the page sent "DEMO", so its case
    // must not matter.
    const Json reply = runTask(api->login(QStringLiteral("demo"), kNewPassword, QStringLiteral("conductor1")));
    EXPECT_EQ(reply.at("membership").at("id"), "m-drv1");
}

TEST_F(PasswordRecovery, ARefusedKeyShowsTheServiceTextAndSwitchingTheWayHidesSecrets) {
    open();
    page->controller().chooseWay(Way::RecoveryKey);
    type(Field::RecoveryKey, QStringLiteral("otra-clave"));
    type(Field::NewPassword, kNewPassword);
    type(Field::RepeatPassword, kNewPassword);
    // The refusal comes from the service, not from the page's own rule: both passwords are valid
    // and equal, so the request is really sent. The text of the reply is shown word for word.
    service.script("POST", "/auth/recovery/reset",
                   FakeReply::error(400, QStringLiteral("La contraseña actual no es correcta.")));
    button("recovery-reset")->click();
    waitIdle();
    EXPECT_EQ(label("recovery-key-error")->text(), QStringLiteral("La contraseña actual no es correcta."));
    EXPECT_FALSE(page->controller().resetDone());
    // A refused key stays in its field, so the user can correct it without typing it all again.
    EXPECT_EQ(page->input(Field::RecoveryKey)->text(), QStringLiteral("otra-clave"));

    page->input(Field::NewPassword)->findChild<QToolButton*>()->click();
    EXPECT_EQ(page->input(Field::NewPassword)->echoMode(), QLineEdit::Normal);
    // Leaving the key's way has two effects, checked below: a password shown in clear is hidden
    // again, and the service's error is cleared so that it does not appear on the other way.
    button("recovery-way-email")->click();
    EXPECT_TRUE(page->controller().secrets().secretHidden(PasswordRecoveryController::keyOf(Field::NewPassword)));
    EXPECT_FALSE(page->controller().error().has_value());
}

}  // namespace
