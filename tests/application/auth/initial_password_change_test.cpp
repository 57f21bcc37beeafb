// The first password change against the fake service: the form's checks,
// the change that ends the session, a refused current password, and the
// sign-out that must not leave the user on a page whose current password
// no longer works.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "application/account/password_rules.h"
#include "application/auth/initial_password_change_page.h"
#include "application/auth/login_page.h"
#include "application/components/form_layout.h"
#include "application/root/korvelan_production_app.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Field = InitialPasswordChangeController::Field;

namespace {

// Most tests here show the page alone, over a real client whose service and storage are fakes, and
// count how often the page reports that the user has left. One test goes through the whole app
// instead, and the last puts the page in a navigator to check the keyboard focus. Pressing the
// button starts an asynchronous request, so replies and storage failures are set up beforehand and
// results are waited for. A stalled reply holds a request open, which lets a test look at the page
// while it is busy.
const QString kNewcomer = QString::fromLatin1(FakeKorvelanService::kDemoInitialPasswordMember);
const QString kNewPassword = QString::fromUtf8("Camión2026");

// Tests call open() first, because the helpers search inside page. The page is declared after the
// client it refers to, so it is destroyed first.
class InitialPassword : public ::testing::Test, public ServiceFixture {
protected:
    // The page with the newcomer's session, as the root shows it.
    InitialPasswordChangePage& open() {
        // The session has to be in storage before restore() runs, since that is where the new
        // client picks it up.
        saveSession(kNewcomer);
        api = makeApi();
        runTask(api->restore());
        // The callback stands in for the root, which would replace the page. Here the page stays,
        // so its state after leaving can still be examined.
        page = std::make_unique<InitialPasswordChangePage>(*api, [this] { ++loggedOut; });
        page->resize(900, 800);
        page->show();
        return *page;
    }
    // As typed (insert() counts as an edit; key clicks cannot type "ó").
    void type(Field field, const QString& text) { page->input(field)->insert(text); }
    QPushButton* changeButton() const {
        return page->findChild<QPushButton*>(QStringLiteral("initial-password-change"));
    }
    FieldNote* note(Field field) const {
        // Each note is named after its field's key plus \"-note\", so a change to either part
        // makes this return null.
        return page->findChild<FieldNote*>(InitialPasswordChangeController::keyOf(field) + QStringLiteral("-note"));
    }
    QLabel* error() const { return page->findChild<QLabel*>(QStringLiteral("initial-password-error")); }

    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<InitialPasswordChangePage> page;
    int loggedOut = 0;
};

TEST_F(InitialPassword, TheFormIsJudgedOnlyWhenTheButtonIsPressed) {
    open();
    const QString message = InitialPasswordChangeController::formMessage();
    type(Field::New, QStringLiteral("x"));
    EXPECT_EQ(note(Field::New)->text(), newPasswordHint()) << "typing alone shows no error";
    page->input(Field::New)->clear();
    // The controller's value is emptied explicitly too, so the \"x\" cannot linger there whatever
    // clearing the input reports.
    page->controller().edit(Field::New, QString());

    // With all three empty the repetition passes, because it equals the new password. Three spaces
    // count as a current password, as nothing is trimmed. The weak one has eight characters, but
    // all are lower-case letters. In the last row a single trailing space is enough to make the
    // repetition differ.
    const struct {
        const char* why;
        QString current, fresh, confirm;
        bool currentFails, newFails, confirmFails;
    } cases[] = {
        {"all three empty", "", "", "", true, true, false},
        {"spaces are a current password", "   ", kNewPassword, kNewPassword, false, false, false},
        {"a weak new password", "Demo1234", "abcdefgh", "abcdefgh", false, true, false},
        {"a repetition that differs", "Demo1234", kNewPassword, kNewPassword + " ", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto& controller = page->controller();
        // The values go straight to the controller, replacing those of the row before; the inputs
        // are not touched.
        controller.edit(Field::Current, c.current);
        controller.edit(Field::New, c.fresh);
        controller.edit(Field::Confirm, c.confirm);
        // Nothing is sent while a field fails, so only the passing case
        // gets as far as the service; stall it there.
        service.script("POST", "/auth/change-password", FakeReply::stall());
        changeButton()->click();
        EXPECT_EQ(controller.fieldError(Field::Current).isEmpty(), !c.currentFails);
        EXPECT_EQ(controller.fieldError(Field::New).isEmpty(), !c.newFails);
        EXPECT_EQ(controller.fieldError(Field::Confirm).isEmpty(), !c.confirmFails);
        // Whichever field fails, its note shows the same form message, as a visible error in place
        // of the hint.
        for (const Field field : InitialPasswordChangeController::kFields) {
            if (!controller.fieldError(field).isEmpty()) {
                EXPECT_EQ(note(field)->text(), message);
                EXPECT_EQ(note(field)->kind(), FieldNote::Kind::Error);
                EXPECT_TRUE(note(field)->isVisible());
            }
        }
        const bool valid = !c.currentFails && !c.newFails && !c.confirmFails;
        if (valid) {
            // The request must have reached the service before it can be released. The refusal
            // then keeps the session, so the remaining rows can use the same page, and waiting for
            // idle lets the next press count.
            ASSERT_TRUE(service.waitForStalled(1));
            service.releaseStalled(FakeReply::error(400, QStringLiteral("La contraseña actual no es correcta.")));
            ASSERT_TRUE(spinUntil([&] { return !controller.busy(); }));
        }
        EXPECT_EQ(service.requestCount("POST", "/auth/change-password"), valid ? 1 : 0);
        service.clearRequests();
        // Rows that send nothing leave their stall unused. Without this it would still be queued
        // for a later row.
        service.clearScripts();
    }
    EXPECT_EQ(loggedOut, 0);
}

TEST_F(InitialPassword, ARefusedCurrentPasswordKeepsTheInputsAndShowsTheServiceMessage) {
    open();
    type(Field::Current, QStringLiteral("Equivocada1"));
    type(Field::New, kNewPassword);
    type(Field::Confirm, kNewPassword);
    // Stalled so that the busy state can be checked for as long as needed, before any answer
    // arrives.
    service.script("POST", "/auth/change-password", FakeReply::stall());
    changeButton()->click();
    ASSERT_TRUE(service.waitForStalled(1));
    // While it is sent: "Guardando…", nothing can be edited or pressed twice.
    EXPECT_EQ(changeButton()->text(), QStringLiteral("Guardando…"));
    EXPECT_FALSE(changeButton()->isEnabled());
    EXPECT_TRUE(page->input(Field::Current)->isReadOnly());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("initial-password-sign-out"))->isEnabled());
    // No reply is given here, so the service judges the request itself and refuses the wrong
    // current password.
    service.releaseStalled();

    ASSERT_TRUE(spinUntil([&] { return !page->controller().busy(); }));
    EXPECT_EQ(error()->text(), QStringLiteral("La contraseña actual no es correcta."));
    EXPECT_TRUE(error()->isVisible());
    EXPECT_TRUE(changeButton()->isEnabled());
    EXPECT_EQ(changeButton()->text(), QStringLiteral("Cambiar contraseña"));
    // All three inputs survive the refusal, so the user can correct one and try again.
    EXPECT_EQ(page->input(Field::Current)->text(), QStringLiteral("Equivocada1"));
    EXPECT_EQ(page->input(Field::New)->text(), kNewPassword);
    EXPECT_EQ(page->input(Field::Confirm)->text(), kNewPassword);
    EXPECT_FALSE(page->input(Field::Current)->isReadOnly());
    EXPECT_EQ(loggedOut, 0);
    // A wrong current password is not an expired session: the client stays signed in.
    EXPECT_TRUE(api->signedIn());
    // Sent as typed, with the session being completed.
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/change-password");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->json->at("current_password"), "Equivocada1");
    // Compared as QString because the JSON holds UTF-8 and the password contains \"ó\".
    EXPECT_EQ(QString::fromStdString(sent->json->at("new_password").get<std::string>()), kNewPassword);
    EXPECT_FALSE(sent->bearerToken().isEmpty());
}

TEST_F(InitialPassword, PasswordsAreSentWithTheirSpaces) {
    open();
    // The added space may make this the wrong password; only the body of the request matters here,
    // not the answer.
    type(Field::Current, QStringLiteral(" Demo1234"));
    type(Field::New, QStringLiteral(" ") + kNewPassword + QStringLiteral(" "));
    type(Field::Confirm, QStringLiteral(" ") + kNewPassword + QStringLiteral(" "));
    changeButton()->click();
    // Waits for the request to be recorded, not for its reply.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", "/auth/change-password") == 1; }));
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/change-password");
    EXPECT_EQ(sent->json->at("current_password"), " Demo1234");
    EXPECT_EQ(QString::fromStdString(sent->json->at("new_password").get<std::string>()),
              QStringLiteral(" ") + kNewPassword + QStringLiteral(" "));
}

TEST_F(InitialPassword, WhenTheSignOutFailsAfterTheChangeTheSessionStillEndsOnTheDevice) {
    open();
    // The keyring refuses to forget the refresh token: the client's sign-out fails.
    storage->failKeysStartingWith(KorvelanApi::kRefreshTokenKey);
    type(Field::Current, QStringLiteral("Demo1234"));
    type(Field::New, kNewPassword);
    type(Field::Confirm, kNewPassword);
    changeButton()->click();
    ASSERT_TRUE(spinUntil([&] { return loggedOut > 0; }));
    // The failed sign-out must still report leaving, and exactly once, since the root acts on that
    // call.
    EXPECT_EQ(loggedOut, 1);
    EXPECT_FALSE(api->signedIn());
    EXPECT_FALSE(error()->isVisible()) << "no failure is offered on a page that is being left";
    // The service took the new password.
    storage->failKeysStartingWith(QString());
    auto other = makeApi();
    // A second client signs in with the new password, which proves the change reached the service
    // although the sign-out failed. The arguments are company code, password, username.
    EXPECT_NO_THROW(runTask(other->login(QStringLiteral("DEMO"), kNewPassword, QStringLiteral("nuevo"))));
}

TEST_F(InitialPassword, SignOutLeavesEvenWhenTheSignOutFails) {
    open();
    // Same storage failure as above, but with no password change before it: the button alone must
    // get the user out.
    storage->failKeysStartingWith(KorvelanApi::kRefreshTokenKey);
    auto* signOut = page->findChild<QPushButton*>(QStringLiteral("initial-password-sign-out"));
    signOut->click();
    ASSERT_TRUE(spinUntil([&] { return loggedOut > 0; }));
    EXPECT_FALSE(api->signedIn());
    EXPECT_FALSE(signOut->isEnabled()) << "busy until the root replaces the page";
    EXPECT_FALSE(error()->isVisible());
}

// End to end through the root: the newcomer's session opens the page, the
// change signs them out, and they sign in with the new password.
TEST(InitialPasswordThroughTheRoot, TheNewcomerChangesThePasswordAndSignsInWithIt) {
    // Declared before the root, so the service and storage outlive the app that uses them.
    ServiceFixture fixture;
    fixture.saveSession(kNewcomer);
    auto root = std::make_unique<KorvelanProductionApp>(fixture.makeApi());
    root->resize(1280, 720);
    root->show();
    // Waits until the screen on display and the one in the state agree, so the test does not act
    // halfway through a change of page.
    const auto showing = [&](RootScreen screen) {
        return spinUntil([&] { return root->shownScreen() == screen && root->state().screen() == screen; });
    };
    ASSERT_TRUE(showing(RootScreen::InitialPasswordChange));
    // This pointer is good only until the root replaces the page, so it is not used after the
    // sign-in screen appears.
    auto* page = qobject_cast<InitialPasswordChangePage*>(root->firstPage());
    ASSERT_NE(page, nullptr);
    page->input(Field::Current)->insert(QStringLiteral("Demo1234"));
    page->input(Field::New)->insert(kNewPassword);
    page->input(Field::Confirm)->insert(kNewPassword);
    // Return in the last field submits the form, without the button.
    QTest::keyClick(page->input(Field::Confirm), Qt::Key_Return);

    ASSERT_TRUE(showing(RootScreen::SignIn));
    EXPECT_FALSE(root->state().api().signedIn());
    EXPECT_EQ(fixture.service.requestCount("POST", "/auth/change-password"), 1);
    // The change is followed by a single sign-out at the service, and the access token is gone
    // from storage as well.
    EXPECT_EQ(fixture.service.requestCount("POST", "/auth/logout"), 1);
    EXPECT_FALSE(fixture.stored(KorvelanApi::kAccessTokenKey).has_value());

    // The old password no longer works; the new one does, and leads past the page.
    auto* login = qobject_cast<LoginPage*>(root->firstPage());
    ASSERT_NE(login, nullptr);
    using LoginField = LoginController::Field;
    // Emptied first so the typed text is not added to anything already in the field.
    login->input(LoginField::CompanyCode)->setText(QString());
    QTest::keyClicks(login->input(LoginField::CompanyCode), QStringLiteral("DEMO"));
    login->input(LoginField::Username)->setText(QString());
    QTest::keyClicks(login->input(LoginField::Username), QStringLiteral("nuevo"));
    QTest::keyClicks(login->input(LoginField::Password), QStringLiteral("Demo1234"));
    QTest::keyClick(login->input(LoginField::Password), Qt::Key_Return);
    // Idle alone could be true before the attempt begins; the problem text shows that the old
    // password was really refused.
    ASSERT_TRUE(spinUntil([&] { return !login->controller().busy() && login->controller().problemText(); }));
    EXPECT_EQ(root->shownScreen(), RootScreen::SignIn);
    login->input(LoginField::Password)->selectAll();
    // insert() replaces the selected old password, and can enter the \"ó\" that key clicks cannot.
    login->input(LoginField::Password)->insert(kNewPassword);
    QTest::keyClick(login->input(LoginField::Password), Qt::Key_Return);
    // Reaching the shell, not the password page again, shows that the service no longer asks for a
    // change.
    ASSERT_TRUE(showing(RootScreen::Shell));
    EXPECT_EQ(root->state().shellIdentity(), QStringLiteral("c-1:") + kNewcomer);
    root.reset();
}

}  // namespace

namespace {

// Shown as the root shows it, the page gives the keyboard to its first field,
// not to "Cerrar sesión" in its title bar.
TEST_F(InitialPassword, TheKeyboardStartsOnTheFirstField) {
    // The setup of open() is repeated without its page, because focus depends on how the navigator
    // shows the page inside a window.
    saveSession(kNewcomer);
    api = makeApi();
    runTask(api->restore());
    QStackedWidget window;
    Navigator navigator(&window);
    window.resize(900, 800);
    window.show();
    window.activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so without
    // this wait the check could see none.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* shown = new InitialPasswordChangePage(*api, [] {});
    navigator.setRoot(shown);
    // Lets pending show and focus events run before the focus is read.
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    // On failure the class and name of the focused widget are printed, or \"none\", to tell a
    // wrong target from no focus at all.
    EXPECT_EQ(focused, shown->input(Field::Current))
        << (focused ? focused->metaObject()->className() + std::string(" ") + focused->objectName().toStdString()
                    : std::string("none"));
}

}  // namespace
