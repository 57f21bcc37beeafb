// The contractor join page, end to end against the fake service: the
// invitation in every form it arrives in, the join link checking it by
// itself, the form's common refusal, one join however often the sign-in
// after it fails, and a join reply that names no company.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application/auth/contractor_join_page.h"
#include "application/auth/login_page.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using JoinField = ContractorJoinController::Field;

namespace {

// Each test drives the real join page through its inputs and buttons, then checks both what the
// page shows and which requests the fake service recorded. Most tests open the page inside the
// whole app, by the join link or from the sign-in page; one builds it alone over a client that
// already has a session. Replies arrive asynchronously, so a test spins the event loop until the
// controller's state changes before it looks at labels or request counts. A scripted reply has to
// be in place before the button that sends its request is pressed.
const QString kInvitation = QString::fromLatin1(FakeKorvelanService::kDemoInvitationCode);

// Each row pairs the pasted text with the code expected from it. Outer spaces go, %2D decodes to a
// hyphen, other parameters are skipped, and the query is found even behind a # fragment. A link
// whose codigo is empty gives an empty code, but a link with no codigo at all comes back
// unchanged, as if it were the code itself.
TEST(ContractorInvitation, TheCodeIsFoundInEveryFormItArrivesIn) {
    const struct {
        const char* typed;
        const char* code;
    } cases[] = {
        {"  INV-DEMO  ", "INV-DEMO"},
        {"https://korvelan.example/autonomos/registro?codigo=INV-DEMO", "INV-DEMO"},
        {" korvelan://autonomos/registro?x=1&codigo=INV%2DDEMO ", "INV-DEMO"},
        {"https://korvelan.example/#/autonomos/registro?codigo=INV-DEMO", "INV-DEMO"},
        {"https://korvelan.example/autonomos/registro?codigo=", ""},
        {"https://korvelan.example/autonomos/registro", "https://korvelan.example/autonomos/registro"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContractorJoinController::invitationCode(QString::fromUtf8(c.typed)), QString::fromUtf8(c.code))
            << c.typed;
    }
}

// The helpers below type(), fill() and controller() go through page, so a test must set it first,
// by openFromLink() or by hand. As a QPointer it turns null when the page is destroyed. The app is
// a member and the service fixture a base class, so the app is destroyed while the service still
// exists.
class ContractorJoin : public ::testing::Test, public ServiceFixture {
protected:
    KorvelanProductionApp& makeRoot() {
        root = std::make_unique<KorvelanProductionApp>(makeApi());
        root->resize(1100, 800);
        root->show();
        // EXPECT rather than ASSERT, because ASSERT macros return nothing and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(spinUntil([&] { return root->shownScreen() == RootScreen::SignIn; }));
        return *root;
    }
    // Null when the widget on top of the navigator is some other page, which is why callers check
    // the result.
    ContractorJoinPage* joinPage() {
        return qobject_cast<ContractorJoinPage*>(root->navigator().widgetOf(root->navigator().top()));
    }
    void type(JoinField field, const QString& text) {
        // Selecting everything first makes the typed text replace the old value, so the helper can
        // be used repeatedly on one field.
        page->input(field)->selectAll();
        QTest::keyClicks(page->input(field), text);
    }
    // The padding and the lower-case plate are deliberate: the recorded join request shows which
    // values are tidied and which go out as typed.
    void fill() {
        type(JoinField::Name, QStringLiteral("Pau Serra"));
        type(JoinField::Username, QStringLiteral(" pau "));
        type(JoinField::Password, QStringLiteral(" Clave123 "));
        type(JoinField::Telephone, QStringLiteral(" 600 111 222 "));
        type(JoinField::Plate, QStringLiteral(" 1234 abc "));
    }
    ContractorJoinController& controller() { return page->controller(); }
    // The page from the join link, its invitation checked.
    void openFromLink() {
        makeRoot();
        ASSERT_TRUE(root->openRoute(QStringLiteral("/autonomos/registro?codigo=") + kInvitation));
        page = joinPage();
        ASSERT_NE(page, nullptr);
        // The preview comes back after the page is already up; the fields that depend on it can
        // only be used once it is there.
        ASSERT_TRUE(spinUntil([&] { return controller().preview().has_value(); }));
    }

    std::unique_ptr<KorvelanProductionApp> root;
    QPointer<ContractorJoinPage> page;
};

TEST_F(ContractorJoin, TheJoinLinkChecksTheInvitationByItself) {
    openFromLink();
    // One request with no button pressed: opening the link triggers the check, and does so once.
    EXPECT_EQ(service.requestCount("POST", "/contractors/invitations/preview"), 1);
    EXPECT_EQ(page->input(JoinField::Invitation)->text(), kInvitation);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("join-company"))->text(),
              QStringLiteral("Empresa: Transportes Demo"));
    EXPECT_TRUE(page->input(JoinField::Plate)->isVisible());
}

TEST_F(ContractorJoin, FromTheSignInPageNothingIsCheckedUntilAsked) {
    makeRoot();
    // The link buttons share one object name, so the linkKey property picks out the right one.
    for (auto* button : root->firstPage()->findChildren<QPushButton*>(QStringLiteral("link"))) {
        if (button->property("linkKey").toString() == QLatin1String("contractor-join")) button->click();
    }
    page = joinPage();
    ASSERT_NE(page, nullptr);
    // Gives an automatic check the chance to run, so that the count of zero below means something.
    drainEvents();
    auto* check = page->findChild<QPushButton*>(QStringLiteral("join-check"));
    check->click();  // an empty invitation: nothing, and no message
    drainEvents();
    EXPECT_EQ(service.requestCount("POST", "/contractors/invitations/preview"), 0);
    EXPECT_FALSE(controller().message().has_value());
    EXPECT_FALSE(page->input(JoinField::Name)->isVisible());

    QTest::keyClicks(page->input(JoinField::Invitation), QStringLiteral("NOPE"));
    check->click();
    ASSERT_TRUE(spinUntil([&] { return controller().message().has_value(); }));
    // A refused code leaves no preview behind, only the message.
    EXPECT_FALSE(controller().preview().has_value());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("join-message"))->text(),
              QStringLiteral("Invitación no válida o caducada."));

    // "Volver" comes back to the sign-in page.
    QPointer<QWidget> first = root->firstPage();
    page->findChild<QPushButton*>(QStringLiteral("join-back"))->click();
    EXPECT_EQ(root->navigator().depth(), 1u);
    // The very same widget must return. Had the sign-in page been rebuilt, the QPointer would be
    // null or point elsewhere.
    EXPECT_EQ(root->firstPage(), first.data());
}

TEST_F(ContractorJoin, AnIncompleteFormGetsTheCommonRefusalAndSendsNothing) {
    openFromLink();
    // Each row breaks one rule and keeps the rest valid: a one-letter name, a two-letter username,
    // a password without a capital, and one of seven characters (Clave12).
    const struct {
        const char* name;
        const char* username;
        const char* password;
    } cases[] = {
        {"P", "pau", "Clave123"},
        {"Pau", "pa", "Clave123"},
        {"Pau", "pau", "clave123"},
        {"Pau", "pau", "Clave12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" / ") + c.username + " / " + c.password);
        type(JoinField::Name, QString::fromUtf8(c.name));
        type(JoinField::Username, QString::fromUtf8(c.username));
        type(JoinField::Password, QString::fromUtf8(c.password));
        // Runs the controller's join directly, so the refusal is shown to come from there and not
        // from a disabled button.
        runTask(controller().join());
        EXPECT_EQ(controller().message(),
                  QStringLiteral("Completa nombre, usuario y contraseña de al menos 8 caracteres, con mayúscula, "
                                 "minúscula y número."));
    }
    EXPECT_EQ(service.requestCount("POST", "/contractors/join"), 0);
}

TEST_F(ContractorJoin, AFailedSignInAfterTheJoinNeverJoinsAgain) {
    openFromLink();
    fill();
    // Only the first sign-in gets this error; the join before it is answered normally, and so is
    // the second sign-in further down.
    service.script("POST", "/auth/login", FakeReply::error(500, QStringLiteral("Error interno.")));
    page->findChild<QPushButton*>(QStringLiteral("join-register"))->click();
    // Waiting for the message as well as for idle keeps the wait from ending before the work has
    // started.
    ASSERT_TRUE(spinUntil([&] { return !controller().busy() && controller().message().has_value(); }));

    const RecordedRequest* joined = service.lastRequest("POST", "/contractors/join");
    ASSERT_TRUE(joined && joined->json);
    // Plate, username and telephone lose their outer spaces and the plate is put in capitals, so
    // \" 1234 abc \" becomes \"1234 ABC\". The password keeps its spaces, since they are part of
    // it.
    EXPECT_EQ((*joined->json)["plate"], "1234 ABC");
    EXPECT_EQ((*joined->json)["password"], " Clave123 ");
    EXPECT_EQ((*joined->json)["username"], "pau");
    EXPECT_EQ((*joined->json)["telephone"], "600 111 222");
    EXPECT_EQ((*joined->json)["code"], kInvitation.toStdString());

    // Retry-sign-in mode: the account exists; only the password can change.
    EXPECT_EQ(controller().companyCode(), QStringLiteral("DEMO"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("join-created"))->isVisible());
    for (const JoinField field : ContractorJoinController::kFields) {
        EXPECT_EQ(page->input(field)->isEnabled(), field == JoinField::Password) << static_cast<int>(field);
    }
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("join-check"))->isEnabled());

    // The same button now only signs in: the totals below are one join and two sign-ins.
    page->findChild<QPushButton*>(QStringLiteral("join-register"))->click();
    ASSERT_TRUE(spinUntil([&] { return root->shownScreen() == RootScreen::ContractorOnboarding; }));
    EXPECT_EQ(service.requestCount("POST", "/contractors/join"), 1);
    EXPECT_EQ(service.requestCount("POST", "/auth/login"), 2);
    // The join page leaves the navigator a little after the screen changes, so the depth is waited
    // for.
    ASSERT_TRUE(spinUntil([&] { return root->navigator().depth() == 1; })) << "the join page went";
}

TEST_F(ContractorJoin, AJoinReplyWithoutACompanyCodeIsAnError) {
    openFromLink();
    fill();
    // A successful reply with an empty object: the join is answered, but there is no company code
    // to sign in with.
    service.script("POST", "/contractors/join", FakeReply::json(Json::object()));
    page->findChild<QPushButton*>(QStringLiteral("join-register"))->click();
    ASSERT_TRUE(spinUntil([&] { return !controller().busy() && controller().message().has_value(); }));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("join-message"))->text(),
              QStringLiteral("Respuesta inesperada del servidor."));
    EXPECT_FALSE(controller().accountCreated()) << "no retry mode with an empty code";
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("join-created"))->isVisible());
    EXPECT_TRUE(page->input(JoinField::Invitation)->isEnabled());
    // Without a company code no sign-in is attempted.
    EXPECT_EQ(service.requestCount("POST", "/auth/login"), 0);
}

TEST_F(ContractorJoin, AnOpenSessionRefusesAnotherAccount) {
    saveSession(QStringLiteral("m-drv1"));
    auto api = makeApi();
    runTask(api->restore());
    ASSERT_TRUE(api->signedIn());
    // Built without the app, on a client whose session is already restored. The page is declared
    // after the client and so is destroyed before it.
    ContractorJoinPage standalone(
        *api, [](const Json&) {}, kInvitation);
    page = &standalone;
    ASSERT_TRUE(spinUntil([&] { return controller().preview().has_value(); }));
    fill();
    // The page is never shown, so isVisible() would be false for every child; isVisibleTo() tells
    // whether the notice would appear if the page were.
    EXPECT_TRUE(standalone.findChild<QLabel*>(QStringLiteral("join-session-notice"))->isVisibleTo(&standalone));
    // The form is complete and the invitation valid, so the open session is the only reason left
    // to refuse, and it does so before anything is sent.
    runTask(controller().join());
    EXPECT_EQ(controller().message(), QStringLiteral("Cierra la sesión actual antes de registrar otra cuenta."));
    EXPECT_EQ(service.requestCount("POST", "/contractors/join"), 0);
}

}  // namespace
