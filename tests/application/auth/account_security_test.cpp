// The account security page and the recovery e-mail panel against the fake
// service: recovery keys saved and then usable, the e-mail set-up with its
// checks and the service's "already registered" refusal, a reload that must
// not overwrite what the user types, and the Romanian notice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/account/account_security_page.h"
#include "application/account/recovery_email_panel.h"
#include "application/app/shell/authenticated_shell.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/shell_state.h"
#include "application/components/form_layout.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_account_security.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using KeyField = AccountSecurityController::Field;
using EmailField = RecoveryEmailController::Field;

namespace {

// Drives the account security page, the recovery e-mail panel and the notice dialog as a user
// would, and compares what the widgets show with what the fake service received. The fixtures sign
// a member in from a saved session, open the page or panel and wait for its first status reply, so
// a test starts from loaded data. Replies can be scripted or stalled to reach failures and busy
// states. Since work runs in coroutines, a test has to spin until the controller is idle or a
// result is set before it reads the outcome of a request.
class SignedInFixture : public ::testing::Test, public ServiceFixture {
protected:
    void signIn(const QString& memberId = QStringLiteral("m-drv2")) {
        saveSession(memberId);
        api = makeApi();
        runTask(api->restore());
    }
    std::shared_ptr<KorvelanApi> api;
};

class AccountSecurity : public SignedInFixture {
protected:
    // Waits for both status reads and also for text in the count label. The request counts alone
    // would only show that the service was asked, not that the page has taken in the reply.
    AccountSecurityPage& open() {
        signIn();
        page = std::make_unique<AccountSecurityPage>(*api);
        page->resize(900, 1200);
        page->show();
        EXPECT_TRUE(spinUntil([&] {
            return service.requestCount("GET", "/auth/recovery/status") == 1 &&
                   service.requestCount("GET", "/auth/email/status") == 1 &&
                   !label("security-key-count")->text().isEmpty();
        }));
        return *page;
    }
    QLabel* label(const char* name) const { return page->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* saveButton() const { return page->findChild<QPushButton*>(QStringLiteral("security-save")); }
    // A failed ASSERT leaves only this helper, so the calling test still goes on to its next line.
    void waitIdle() {
        ASSERT_TRUE(spinUntil([&] { return !page->controller().busy(); }));
    }

    std::unique_ptr<AccountSecurityPage> page;
};

TEST_F(AccountSecurity, SavedKeysAreSentAsTypedAndThenRecoverTheAccount) {
    open();
    EXPECT_EQ(label("security-key-count")->text(), QStringLiteral("Claves disponibles: 2"));
    // The spaces around this key are deliberate: they must reach the service unchanged, as the
    // check of recovery_one shows below.
    const QString one = QStringLiteral(" primera-clave ");
    const QString two = QStringLiteral("segunda-clave");
    page->input(KeyField::CurrentPassword)->insert(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    page->input(KeyField::RecoveryOne)->insert(one);
    page->input(KeyField::RecoveryTwo)->insert(two);
    // Toggles the field's own button before saving. Without this the echo mode check after the
    // save could pass on a field that had simply stayed hidden.
    page->input(KeyField::RecoveryOne)->findChild<QToolButton*>()->click();
    saveButton()->click();
    // Read before waitIdle(), so the field has to be hidden by the click itself and not by the
    // reply.
    EXPECT_EQ(page->input(KeyField::RecoveryOne)->echoMode(), QLineEdit::Password) << "hidden while it is sent";
    waitIdle();

    const RecordedRequest* sent = service.lastRequest("POST", "/auth/recovery/setup");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(QString::fromStdString(sent->json->at("recovery_one").get<std::string>()), one) << "not trimmed";
    for (const KeyField field : AccountSecurityController::kFields) EXPECT_TRUE(page->input(field)->text().isEmpty());
    // The count is 2 before and after the save, so it can't prove by itself that the new keys were
    // stored. The password recovery at the end of the test does that.
    EXPECT_EQ(label("security-key-count")->text(), QStringLiteral("Claves disponibles: 2"));
    auto* snack = label("security-snack-bar");
    EXPECT_TRUE(snack->isVisible());
    EXPECT_EQ(snack->text(), QStringLiteral("Claves de recuperación guardadas. Consérvalas fuera de este teléfono."));
    EXPECT_FALSE(label("security-error")->isVisible());

    // The saved key works once on the recovery page's call.
    Json reset{{"company_code", "DEMO"},
               {"username", "conductor2"},
               {"recovery_password", "segunda-clave"},
               {"new_password", "Nueva2026x"}};
    runTask(api->recoverPassword(reset));
    // The same body is sent a second time. It succeeded just before, so the refusal comes from the
    // key having been used up.
    EXPECT_THROW(runTask(api->recoverPassword(reset)), KorvelanApiException);
}

TEST_F(AccountSecurity, ARefusedSaveKeepsTheInputsAndTheCount) {
    open();
    // Nothing has been typed, yet one request goes out: this page leaves the judgement to the
    // service, while the recovery e-mail panel checks its inputs before sending.
    saveButton()->click();
    waitIdle();
    EXPECT_EQ(service.requestCount("POST", "/auth/recovery/setup"), 1) << "empty inputs are the service's to judge";
    EXPECT_EQ(label("security-error")->text(), QStringLiteral("La contraseña actual no es correcta."));
    EXPECT_EQ(label("security-key-count")->text(), QStringLiteral("Claves disponibles: 2"));
    EXPECT_FALSE(label("security-snack-bar")->isVisible());
    // The panel's own failure line is untouched by the page's.
    EXPECT_FALSE(page->emailPanel()->findChild<QLabel*>(QStringLiteral("recovery-email-error"))->isVisible());
}

TEST_F(AccountSecurity, TheKeyCountFollowsTheStatusReply) {
    signIn();
    // Separates a missing count from a broken one. A null or absent "remaining" gives no count and
    // no error, while text in its place or a failed request gives no count and an error. An empty
    // count in this table stands for keyCount() without a value.
    const struct {
        const char* why;
        FakeReply reply;
        QString count;
        bool error;
    } cases[] = {
        {"no remaining key", FakeReply::json(Json{{"remaining", nullptr}}), QString(), false},
        {"no remaining at all", FakeReply::json(Json::object()), QString(), false},
        {"a count that is no number", FakeReply::json(Json{{"remaining", "dos"}}), QString(), true},
        {"a failed read", FakeReply::error(500, QStringLiteral("x")), QString(), true},
        {"one key left", FakeReply::json(Json{{"remaining", 1}}), QStringLiteral("Claves disponibles: 1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        service.script("GET", "/auth/recovery/status", c.reply);
        // A new controller for each case keeps the count or error of the case before from showing
        // through.
        AccountSecurityController controller(*api);
        runTask(controller.load());
        EXPECT_EQ(controller.keyCount().has_value(), !c.count.isEmpty());
        EXPECT_EQ(controller.error().has_value(), c.error);
    }
}

class RecoveryEmail : public SignedInFixture {
protected:
    // Signs in and returns only once the first status has arrived, so that this reply can't come
    // in later and change the address while a test is typing.
    RecoveryEmailPanel& open(const QString& memberId = QStringLiteral("m-drv2")) {
        signIn(memberId);
        panel = std::make_unique<RecoveryEmailPanel>(*api);
        panel->resize(600, 800);
        panel->show();
        EXPECT_TRUE(spinUntil([&] { return panel->controller().status().has_value(); }));
        return *panel;
    }
    QLabel* label(const char* name) const { return panel->findChild<QLabel*>(QLatin1String(name)); }
    FieldNote* note(const char* name) const { return panel->findChild<FieldNote*>(QLatin1String(name)); }
    QPushButton* saveButton() const { return panel->findChild<QPushButton*>(QStringLiteral("recovery-email-save")); }
    void waitIdle() {
        ASSERT_TRUE(spinUntil([&] { return !panel->controller().busy(); }));
    }
    // insert() replaces the selected text, so the new address takes the place of whatever the
    // status reply or an earlier call left in the field.
    void typeEmail(const QString& text) {
        panel->input(EmailField::Email)->selectAll();
        panel->input(EmailField::Email)->insert(text);
    }

    std::unique_ptr<RecoveryEmailPanel> panel;
};

TEST_F(RecoveryEmail, ChecksTheAddressAndThePasswordBeforeSending) {
    open();
    // The focus checks below need an active window, because QApplication::focusWidget() returns a
    // widget only while one of the application's windows has the keyboard focus.
    panel->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel->window()));
    typeEmail(QStringLiteral("sin-arroba"));
    saveButton()->click();
    const QString refused = QStringLiteral("Escribe una dirección de correo electrónico válida.");
    EXPECT_EQ(note("recovery-email-address-note")->text(), refused);
    EXPECT_EQ(label("recovery-email-error")->text(), refused);
    EXPECT_EQ(QApplication::focusWidget(), panel->input(EmailField::Email));
    // Typing clears the line under the input, not the red text.
    QTest::keyClick(panel->input(EmailField::Email), Qt::Key_A);
    EXPECT_FALSE(note("recovery-email-address-note")->isVisible());
    EXPECT_EQ(label("recovery-email-error")->text(), refused);

    // With a valid address the check moves on to the password, which is still empty. The problem
    // and the focus therefore go from the address field to the password field.
    typeEmail(QStringLiteral("irina@correo.example"));
    saveButton()->click();
    EXPECT_EQ(note("recovery-email-password-note")->text(), QStringLiteral("Contraseña actual"));
    EXPECT_EQ(label("recovery-email-error")->text(), QStringLiteral("Contraseña actual"));
    EXPECT_EQ(QApplication::focusWidget(), panel->input(EmailField::Password));
    // Covers both clicks above: neither the bad address nor the missing password may lead to a
    // request.
    EXPECT_EQ(service.requestCount("POST", "/auth/email/setup"), 0);
}

TEST_F(RecoveryEmail, AnAddressOfAnotherAccountIsShownUnderTheField) {
    open();
    panel->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel->window()));
    typeEmail(QStringLiteral("lider@demo.example"));
    panel->input(EmailField::Password)->insert(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    saveButton()->click();
    // This refusal comes from the service, so the result is there only after the request has
    // ended. The panel's own checks in the test before are read straight after the click.
    waitIdle();
    const QString taken = QStringLiteral("Ese correo ya está registrado.");
    EXPECT_EQ(note("recovery-email-address-note")->text(), taken);
    EXPECT_TRUE(note("recovery-email-address-note")->isVisible());
    EXPECT_EQ(label("recovery-email-error")->text(), taken);
    EXPECT_EQ(QApplication::focusWidget(), panel->input(EmailField::Email));
    EXPECT_FALSE(label("recovery-email-sent")->isVisible());
}

TEST_F(RecoveryEmail, ASavedAddressIsShownPendingAndTheReloadKeepsWhatIsTyped) {
    open();
    // The spaces are there to be trimmed. The request below must carry the bare address, unlike
    // the recovery keys of the security page, which are sent as typed.
    typeEmail(QStringLiteral("  irina@correo.example "));
    panel->input(EmailField::Password)->insert(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    saveButton()->click();
    waitIdle();
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/email/setup");
    ASSERT_NE(sent, nullptr);
    // Compares the whole body, so an extra or missing key fails the test as well as a wrong value.
    EXPECT_EQ(*sent->json,
              (Json{{"email", "irina@correo.example"}, {"current_password", "Demo1234"}, {"language", "es"}}));
    EXPECT_TRUE(panel->input(EmailField::Password)->text().isEmpty());
    EXPECT_TRUE(label("recovery-email-sent")->isVisible());
    // One read was made on opening and a second one after the save, which is how the panel learns
    // of the pending address.
    EXPECT_EQ(service.requestCount("GET", "/auth/email/status"), 2);
    EXPECT_EQ(panel->input(EmailField::Email)->text(), QStringLiteral("irina@correo.example"));
    EXPECT_EQ(label("recovery-email-pending")->text(), QStringLiteral("Pendiente de confirmar: irina@correo.example"));
    // The new address is only pending, so the confirmed one stays on show beside it.
    EXPECT_EQ(label("recovery-email-verified")->text(), QStringLiteral("Confirmado · conductor2@demo.example"));

    // A refresh while the user types another address leaves it alone.
    typeEmail(QStringLiteral("otra@correo.example"));
    panel->findChild<QToolButton*>(QStringLiteral("recovery-email-refresh"))->click();
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", "/auth/email/status") == 3; }));
    // The count of 3 only says that the service has the request. The events are drained so that
    // the reply can reach the panel; otherwise the checks below could pass before the reload had a
    // chance to overwrite the text.
    drainEvents();
    EXPECT_EQ(panel->input(EmailField::Email)->text(), QStringLiteral("otra@correo.example"));
    // The widget and the controller are both checked, because a reload could leave the visible
    // text alone and still change the value that would be sent.
    EXPECT_EQ(panel->controller().input(EmailField::Email), QStringLiteral("otra@correo.example"));
}

TEST_F(RecoveryEmail, AServiceThatCannotSendEMailDisablesTheButton) {
    signIn();
    // Set before the panel exists, so its first status read already sees it. That is why this test
    // calls signIn() and builds the panel itself instead of using open().
    accountSecurityData(service).emailAvailable = false;
    panel = std::make_unique<RecoveryEmailPanel>(*api);
    panel->show();
    ASSERT_TRUE(spinUntil([&] { return panel->controller().status().has_value(); }));
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_TRUE(label("recovery-email-unavailable")->isVisible());

    // A read that fails leaves the button usable and keeps its error.
    accountSecurityData(service).emailAvailable = true;
    RecoveryEmailPanel other(*api);
    // The script has to be in place before show() and the wait that follow, so that the read of
    // this second panel is the one that fails. A failed read says nothing about whether mail can
    // be sent, so the button must stay enabled.
    service.script("GET", "/auth/email/status", FakeReply::error(500, QStringLiteral("x")));
    other.show();
    ASSERT_TRUE(spinUntil([&] { return other.controller().error().has_value(); }));
    EXPECT_TRUE(other.findChild<QPushButton*>(QStringLiteral("recovery-email-save"))->isEnabled());
}

TEST_F(RecoveryEmail, TheNoticeIsInRomanianAndOnlyItsOwnActionsCloseIt) {
    signIn(QStringLiteral("m-drv1"));
    QWidget host;
    host.resize(1000, 800);
    host.show();
    // Opens the notice and returns it once its panel has loaded. The answer is written to result
    // later, when the user closes the notice, so the caller's optional has to outlive the dialog.
    const auto openNotice = [&](std::optional<bool>& result) {
        // All it needs is passed as parameters, which live in the coroutine frame. This lambda
        // object is gone when openNotice returns, while the coroutine is still waiting for the
        // answer, so captures would dangle.
        auto run = [](QWidget* host, KorvelanApi* api, std::optional<bool>* result) -> QCoro::Task<> {
            QCoro::Task<bool> asking = showRecoveryEmailNotice(host, *api, QStringLiteral("Mesaj de la birou"));
            *result = co_await std::move(asking);
        };
        drainEvents();  // the notice before is gone
        launch(run(&host, api.get(), &result));
        QDialog* notice = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            notice = host.findChild<QDialog*>(QStringLiteral("recovery-email-notice"));
            return notice && notice->isVisible() &&
                   notice->findChild<RecoveryEmailPanel*>()->controller().status().has_value();
        }));
        return notice;
    };

    // The UI is set to Spanish on purpose. The Romanian title and button below then show that the
    // notice takes its language from somewhere other than the current UI language.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    std::optional<bool> later;
    QDialog* notice = openNotice(later);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Completează adresa de e-mail"));
    auto* panelInNotice = notice->findChild<RecoveryEmailPanel*>();
    EXPECT_EQ(panelInNotice->findChild<QPushButton*>(QStringLiteral("recovery-email-save"))->text(),
              QStringLiteral("Confirmă adresa de e-mail"));
    EXPECT_FALSE(panelInNotice->findChild<QLabel*>(QStringLiteral("recovery-email-explanation"))->isVisible());
    // Neither Escape nor the window's close ends it.
    QTest::keyClick(notice, Qt::Key_Escape);
    notice->close();
    drainEvents();
    EXPECT_TRUE(notice->isVisible());
    // An empty optional means that the coroutine is still waiting. That differs from false, which
    // is the answer that the later button gives.
    EXPECT_FALSE(later.has_value());
    notice->findChild<QPushButton*>(QStringLiteral("notice-later"))->click();
    ASSERT_TRUE(spinUntil([&] { return later.has_value(); }));
    EXPECT_FALSE(*later);

    std::optional<bool> saved;
    notice = openNotice(saved);
    ASSERT_NE(notice, nullptr);
    panelInNotice = notice->findChild<RecoveryEmailPanel*>();
    panelInNotice->input(EmailField::Email)->selectAll();
    panelInNotice->input(EmailField::Email)->insert(QStringLiteral("andres@correo.example"));
    panelInNotice->input(EmailField::Password)->insert(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    // Holding the reply back keeps the save under way, so that the disabled later button can be
    // observed. With an immediate answer the notice might be closed before the check.
    service.script("POST", "/auth/email/setup", FakeReply::stall());
    panelInNotice->findChild<QPushButton*>(QStringLiteral("recovery-email-save"))->click();
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_FALSE(notice->findChild<QPushButton*>(QStringLiteral("notice-later"))->isEnabled());
    // Lets the held request finish. The notice then ends with true, and the pending address below
    // shows that the service did store it.
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(service.lastRequest("POST", "/auth/email/setup")->json->at("language"), "ro");
    EXPECT_EQ(accountSecurityData(service).emails[QStringLiteral("m-drv1")].pendingEmail,
              QStringLiteral("andres@correo.example"));
}

// The signed-in frame reaches the page through its settings stand-in.
class SignedInFrame : public ::testing::Test, public ServiceFixture {};

TEST_F(SignedInFrame, TheSettingsStandInLeadsToTheAccountSecurityPage) {
    saveSession(QStringLiteral("m-drv2"));
    KorvelanProductionApp root(makeApi());
    root.resize(1280, 720);
    root.show();
    // The saved session takes the app to its shell without a sign-in form, but not at once, so the
    // shell is looked up only after this wait.
    ASSERT_TRUE(spinUntil([&] { return root.shownScreen() == RootScreen::Shell; }));
    auto* shell = qobject_cast<AuthenticatedShell*>(root.firstPage());
    ASSERT_NE(shell, nullptr);
    shell->state().goSection(shell_section::kProfile);
    ASSERT_NE(shell->ownMenu(), nullptr);
    shell->ownMenu()->choose(QStringLiteral("settings"));
    // Two levels are the shell and the settings page above it. The security page is later opened
    // from the second one, so Back must bring the depth down to 2 again and not to 1.
    ASSERT_EQ(root.navigator().depth(), 2u);
    auto* entry = root.navigator()
                      .widgetOf(root.navigator().top())
                      ->findChild<QPushButton*>(QStringLiteral("settings-account-security"));
    ASSERT_NE(entry, nullptr);
    entry->click();
    auto* page = qobject_cast<AccountSecurityPage*>(root.navigator().widgetOf(root.navigator().top()));
    ASSERT_NE(page, nullptr);
    // A loaded key count shows that the page was given a working, signed-in API by the frame and
    // was not merely put on the screen.
    ASSERT_TRUE(spinUntil([&] { return page->controller().keyCount().has_value(); }));
    page->findChild<QPushButton*>(QStringLiteral("security-back"))->click();
    EXPECT_EQ(root.navigator().depth(), 2u);
}

}  // namespace

TEST_F(RecoveryEmail, TheNoticeSavesThroughItsButtonAndByEnter) {
    signIn(QStringLiteral("m-drv1"));
    QWidget host;
    host.resize(1000, 800);
    host.show();
    // Both rounds use the same host and service, so the second also shows that a notice can be
    // opened and saved again after an earlier one.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter in the password" : "through its button");
        std::optional<bool> saved;
        launch([](QWidget* host, KorvelanApi* api, std::optional<bool>* result) -> QCoro::Task<> {
            QCoro::Task<bool> asking = showRecoveryEmailNotice(host, *api, QStringLiteral("Mesaj de la birou"));
            *result = co_await std::move(asking);
        }(&host, api.get(), &saved));
        // The dialog can be deleted once it is answered. QPointer turns null in that case, so the
        // check after the first Enter fails cleanly instead of reading a dead object.
        QPointer<QDialog> notice;
        ASSERT_TRUE(spinUntil([&] {
            // Looks through all notices of the host, because the one from the first round may
            // still be among its children. Only a visible one with a loaded status is taken.
            for (QDialog* dialog : host.findChildren<QDialog*>(QStringLiteral("recovery-email-notice"))) {
                if (dialog->isVisible() && dialog->findChild<RecoveryEmailPanel*>()->controller().status())
                    notice = dialog;
            }
            return notice != nullptr;
        }));
        QApplication::setActiveWindow(notice);
        ASSERT_TRUE(QTest::qWaitForWindowActive(notice));
        auto* panel = notice->findChild<RecoveryEmailPanel*>();
        QLineEdit* email = panel->input(EmailField::Email);
        QLineEdit* password = panel->input(EmailField::Password);
        // Each round saves its own address. Otherwise the pending address left by the first round
        // would satisfy the check of the second.
        const QString address =
            byEnter ? QStringLiteral("enter@correo.example") : QStringLiteral("boton@correo.example");
        email->setFocus(Qt::TabFocusReason);
        email->selectAll();
        QTest::keyClicks(email, address);
        // Enter before the password checks and keeps the notice.
        QTest::keyClick(email, Qt::Key_Return);
        drainEvents();
        ASSERT_TRUE(notice && notice->isVisible());
        ASSERT_FALSE(saved.has_value());
        password->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(password, QString::fromLatin1(FakeKorvelanService::kDemoPassword));
        // A fatal failure inside answerDialog() would only end that function. The macro turns it
        // into an end of this test, before the wait for an answer that would not come.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(notice, byEnter, panel->findChild<QPushButton*>(QStringLiteral("recovery-email-save"))));
        ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved);
        EXPECT_EQ(accountSecurityData(service).emails[QStringLiteral("m-drv1")].pendingEmail, address);
        drainEvents();
    }
}
