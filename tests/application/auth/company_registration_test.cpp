// Company registration from the sign-in page, end to end against the fake
// service: the form's checks, the request, the company code block, the new
// owners signing in, a refusal because the documents changed, and the legal
// documents following the chosen language.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include "application/account/legal_bundle.h"
#include "application/auth/company_registration.h"
#include "application/auth/login_page.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Field = LoginController::Field;
using Input = CompanyRegistrationController::Input;

namespace {

// Fills in the registration form of the sign-in page with key strokes, submits it and follows the
// result through the controllers, the widgets and the recorded requests. open() must run first, as
// it builds the page, switches it to registration and waits for the legal documents;
// fillValidForm() then gives a form that passes the checks, and a test changes just what it is
// about. Refusals by the form itself are read straight after submit(), while outcomes that need
// the service are waited for. Scripted and stalled replies stand in for conflicts and slow
// loading.
constexpr const char* kPassword = "Camion2024";

// Members are destroyed in reverse order, so the page, the navigator and the window go before the
// API object that the page was given by reference. Keep api as the first of them.
class Registration : public ::testing::Test, public ServiceFixture {
protected:
    // The sign-in page as the root shows it, switched to registration with
    // its documents loaded. A sign-in hands its reply to `signedIn`.
    LoginPage& open() {
        window = std::make_unique<QStackedWidget>();
        navigator = std::make_unique<Navigator>(window.get());
        // The fixture keeps just a QPointer to the page and doesn't delete it; the page is handed
        // to the navigator below.
        page = new LoginPage(
            *api, [this](const Json& reply) { signedIn = reply; }, [](const QString&) {}, false, navigator.get());
        navigator->setRoot(page);
        window->resize(1280, 720);
        window->show();
        // Key strokes and the focus checks need an active window, so this comes before any typing.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        page->controller().switchMode();
        EXPECT_TRUE(spinUntil([&] { return registration().legal().bundle().has_value(); }));
        return *page;
    }
    CompanyRegistrationController& registration() { return page->controller().registration(); }
    QLineEdit* edit(const QString& key) { return page->findChild<QLineEdit*>(key); }
    QCheckBox* box(const QString& key) { return page->findChild<QCheckBox*>(key); }
    // Selecting the old text first makes typing replace it, which lets fillValidForm() run again
    // on a form that is already filled in. The overload below does the same for the fields shared
    // with signing in.
    void type(Input input, const QString& text) {
        QLineEdit* field = edit(CompanyRegistrationController::keyOf(input));
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    void type(Field field, const QString& text) {
        page->input(field)->selectAll();
        QTest::keyClicks(page->input(field), text);
    }

    // A complete form for one owner, typed as a user would.
    void fillValidForm() {
        // The spaces around the company name and the username are meant to be trimmed. The first
        // test expects "Transportes Nuevos SL" and "ana" in the request.
        type(Input::CompanyName, QStringLiteral("  Transportes Nuevos SL "));
        type(Input::TaxId, QStringLiteral("B12345678"));
        type(Input::Address, QStringLiteral("Calle Mayor 1"));
        type(Input::OwnerName, QStringLiteral("Ana Ruiz"));
        type(Field::Username, QStringLiteral(" ana "));
        type(Field::Password, QString::fromLatin1(kPassword));
        type(Input::Repeat, QString::fromLatin1(kPassword));
        type(Input::RecoveryOne, QStringLiteral("clave-uno-1"));
        type(Input::RecoveryTwo, QStringLiteral("clave-dos-2"));
        type(Input::Email, QStringLiteral("ana@nuevos.example"));
        for (const QString& key :
             {CompanyRegistrationController::kTermsKey, CompanyRegistrationController::kPrivacyKey}) {
            // A click toggles, so a box that is already ticked must be left alone when the form is
            // filled in a second time.
            if (!box(key)->isChecked()) box(key)->click();
        }
    }
    // Only starts the work. What the form refuses by itself can be read at once, but a test has to
    // spin for anything that depends on a reply.
    void submit() { launch(page->controller().submit()); }

    std::shared_ptr<KorvelanApi> api = makeApi();
    std::unique_ptr<QStackedWidget> window;
    std::unique_ptr<Navigator> navigator;
    QPointer<LoginPage> page;
    std::optional<Json> signedIn;
};

TEST_F(Registration, ASecondOwnerIsRegisteredAndTheNewOwnerSignsIn) {
    open();
    fillValidForm();
    box(CompanyRegistrationController::kSecondOwnerKey)->click();
    type(Input::SecondName, QStringLiteral("Luisa Gil"));
    type(Input::SecondUsername, QStringLiteral("luisa"));
    type(Input::SecondPassword, QStringLiteral("Remolque77"));
    type(Input::SecondRepeat, QStringLiteral("Remolque77"));
    submit();
    // Waits for the end of the whole submit as well as for the registration, since the same
    // controller is used again below to sign in.
    ASSERT_TRUE(spinUntil([&] { return registration().registered() && !page->controller().busy(); }));

    const RecordedRequest* sent = service.lastRequest("POST", "/auth/register-company");
    ASSERT_TRUE(sent && sent->json);
    EXPECT_EQ((*sent->json)["company_name"], "Transportes Nuevos SL");
    EXPECT_EQ((*sent->json)["username"], "ana");
    EXPECT_EQ((*sent->json)["legal_version"], FakeKorvelanService::kDemoLegalVersion);
    EXPECT_EQ((*sent->json)["authority_confirmed"], true);
    // Only three values of the second owner are sent. The repeated password serves the form's own
    // check and is not part of the request.
    EXPECT_EQ((*sent->json)["second_owner"],
              (Json{{"full_name", "Luisa Gil"}, {"username", "luisa"}, {"password", "Remolque77"}}));

    // Back in sign-in mode with the code filled in and shown in three lines.
    EXPECT_FALSE(page->controller().registrationMode());
    EXPECT_EQ(page->input(Field::CompanyCode)->text(), QStringLiteral("NUEVA1"));
    auto* code = page->findChild<QLabel*>(CompanyRegistrationController::kCompanyCodeKey);
    EXPECT_EQ(code->text(), QStringLiteral("Código de empresa: NUEVA1"));
    for (const char* line : {"company-code-keep", "company-code-mail"}) {
        EXPECT_TRUE(page->findChild<QLabel*>(QString::fromLatin1(line))->isVisible()) << line;
    }
    // The second owner's inputs are emptied and the option is off again, so those details don't
    // stay behind on the sign-in page.
    EXPECT_TRUE(edit(CompanyRegistrationController::keyOf(Input::SecondName))->text().isEmpty());
    EXPECT_FALSE(registration().secondOwner());

    // "Entrar" signs the first owner into the new company.
    submit();
    ASSERT_TRUE(spinUntil([&] { return signedIn.has_value(); }));
    EXPECT_EQ((*signedIn)["membership"]["id"], "m-reg-1-1");
    EXPECT_EQ((*signedIn)["membership"]["role"], "owner");
    EXPECT_EQ((*signedIn)["company"]["code"], "NUEVA1");
    EXPECT_EQ(runTask(api->get(QStringLiteral("/company/current")))["name"], "Transportes Nuevos SL");

    // The second owner signs in under the same code and must change the password.
    auto other = makeApi();
    // The code is given in lower case on purpose. The service must accept it and still answer with
    // NUEVA1.
    const Json session = runTask(other->login(QStringLiteral("nueva1"), QStringLiteral("Remolque77"), "luisa"));
    EXPECT_EQ(session["membership"]["initial_password_change_required"], true);
    EXPECT_EQ(session["company"]["code"], "NUEVA1");
    // Neither owner belongs to the demo company.
    EXPECT_THROW(runTask(other->login(QStringLiteral("DEMO"), QString::fromLatin1(kPassword), "ana")),
                 KorvelanApiException);
}

TEST_F(Registration, WithoutAQueuedMailTheCodeBlockHasTwoLines) {
    open();
    fillValidForm();
    // The scripted reply differs from a normal registration in email_queued, which decides whether
    // the line about the mail is shown.
    service.script("POST", "/auth/register-company",
                   FakeReply::json(Json{{"company", {{"code", "NUEVA9"}}}, {"email_queued", false}}));
    submit();
    ASSERT_TRUE(spinUntil([&] { return registration().registered(); }));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("company-code-keep"))->isVisible());
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("company-code-mail"))->isVisible());
}

TEST_F(Registration, ChangedDocumentsUntickBothBoxesAndLoadThemAgain) {
    open();
    fillValidForm();
    // Taken as a starting value, so that the check below counts only the load caused by the
    // refusal.
    const int loads = service.requestCount("GET", "/legal/current");
    service.script("POST", "/auth/register-company",
                   FakeReply::error(409, QStringLiteral("Los documentos legales han cambiado. Revísalos de nuevo.")));
    submit();
    ASSERT_TRUE(spinUntil([&] { return !page->controller().busy() && page->controller().problemText(); }));
    EXPECT_EQ(service.requestCount("GET", "/legal/current"), loads + 1);
    EXPECT_TRUE(registration().legal().bundle().has_value());
    // The ticks applied to the old documents, so they must not carry over to the newly loaded
    // ones.
    EXPECT_FALSE(registration().termsAccepted());
    EXPECT_FALSE(registration().privacyAcknowledged());
    // The boxes are checked as well as the controller, since a box could stay ticked on screen
    // after the controller has dropped the acceptance.
    EXPECT_FALSE(box(CompanyRegistrationController::kTermsKey)->isChecked());
    EXPECT_FALSE(box(CompanyRegistrationController::kPrivacyKey)->isChecked());
    EXPECT_TRUE(page->controller().registrationMode());
    EXPECT_EQ(page->findChild<QLabel*>(LoginController::kGeneralProblemKey)->text(),
              QStringLiteral("Los documentos legales han cambiado. Revísalos de nuevo."));

    // The next submit asks for the terms again and sends nothing.
    submit();
    EXPECT_EQ(registration().termsProblem(),
              QStringLiteral("Acepta los términos y confirma que representas a la empresa."));
    // The one request is the refused one from above. The second submit was stopped by the missing
    // acceptance.
    EXPECT_EQ(service.requestCount("POST", "/auth/register-company"), 1);
}

TEST_F(Registration, AnAddressAlreadyRegisteredIsShownAtTheAddress) {
    open();
    fillValidForm();
    // The status is 409, as for changed documents, but the detail is an object with a code. The
    // form has to go by that code, because here the ticks stay and the documents aren't loaded
    // again.
    service.script(
        "POST", "/auth/register-company",
        FakeReply::json(
            Json{{"detail", {{"code", "email_already_registered"}, {"message", "Este correo ya está registrado."}}}},
            409));
    const int loads = service.requestCount("GET", "/legal/current");
    submit();
    ASSERT_TRUE(spinUntil([&] { return !page->controller().busy() && page->controller().problemText(); }));
    EXPECT_FALSE(registration().inputError(Input::Email).isEmpty());
    EXPECT_TRUE(registration().termsAccepted()) << "only the address is in question";
    EXPECT_EQ(service.requestCount("GET", "/legal/current"), loads);
}

TEST_F(Registration, EachCheckRefusesAtItsFieldAndSendsNothing) {
    open();
    fillValidForm();
    // Each case spoils one thing in a valid form through the controller and names the key of the
    // input that must report it.
    struct Case {
        const char* name;
        std::function<void(CompanyRegistrationController&)> change;
        QString key;  // where the problem shows
        const char* text;
    };
    const QString keyTwo = CompanyRegistrationController::keyOf(Input::RecoveryTwo);
    const QString keyOne = CompanyRegistrationController::keyOf(Input::RecoveryOne);
    // One text covers a key that is too short, one equal to the password and one equal to the
    // other key. Only the key of the reporting input tells these cases apart.
    const char* badKey =
        "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.";
    // Fills in a complete second owner, so that the username is the only thing left to refuse. "
    // ANA " becomes "ana" once trimmed and put in lower case, the same as the first owner's " ana
    // ".
    const auto secondOwner = [](CompanyRegistrationController& r, const QString& username) {
        r.setSecondOwner(true);
        r.edit(Input::SecondName, QStringLiteral("Luisa"));
        r.edit(Input::SecondUsername, username);
        r.edit(Input::SecondPassword, QStringLiteral("Remolque77"));
        r.edit(Input::SecondRepeat, QStringLiteral("Remolque77"));
    };
    // Lengths are judged after trimming: "  1234567  " has 11 characters but only 7 without its
    // spaces, one below the limit of 8. In the same way " clave-uno-1" equals the first key, and
    // the problem is then shown at the second.
    const Case cases[] = {
        {"empty company name", [](auto& r) { r.edit(Input::CompanyName, QStringLiteral("   ")); },
         CompanyRegistrationController::keyOf(Input::CompanyName), "Completa este campo."},
        {"short tax id", [](auto& r) { r.edit(Input::TaxId, QStringLiteral("B12")); },
         CompanyRegistrationController::keyOf(Input::TaxId), "El NIF/CIF debe tener al menos 5 caracteres."},
        {"repeat differs", [](auto& r) { r.edit(Input::Repeat, QStringLiteral("Camion2025")); },
         CompanyRegistrationController::keyOf(Input::Repeat), "Las contraseñas no coinciden."},
        {"second owner differs only in case and spaces", [&](auto& r) { secondOwner(r, QStringLiteral("  ANA ")); },
         CompanyRegistrationController::keyOf(Input::SecondUsername),
         "Los propietarios deben tener usuarios diferentes."},
        {"key of seven characters padded with spaces",
         [](auto& r) { r.edit(Input::RecoveryOne, QStringLiteral("  1234567  ")); }, keyOne, badKey},
        {"key equal to the password", [](auto& r) { r.edit(Input::RecoveryOne, QString::fromLatin1(kPassword)); },
         keyOne, badKey},
        {"key two equal to key one after trimming",
         [](auto& r) { r.edit(Input::RecoveryTwo, QStringLiteral(" clave-uno-1")); }, keyTwo, badKey},
        {"address without a domain", [](auto& r) { r.edit(Input::Email, QStringLiteral("ana@")); },
         CompanyRegistrationController::keyOf(Input::Email), "Escribe una dirección de correo electrónico válida."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Retyping the form undoes the change of the case before. The second owner isn't part of
        // fillValidForm(), so it is switched off separately.
        fillValidForm();
        registration().setSecondOwner(false);
        if (!registration().termsAccepted()) registration().setTermsAccepted(true);
        if (!registration().privacyAcknowledged()) registration().setPrivacyAcknowledged(true);
        c.change(registration());
        submit();
        // Read with no wait, so the check must have run and set its result before submit() first
        // suspends.
        EXPECT_EQ(page->controller().problemTarget(), c.key);
        EXPECT_EQ(page->controller().problemText().value_or(QString()), QString::fromUtf8(c.text));
        EXPECT_TRUE(edit(c.key)->hasFocus()) << "the field takes the keyboard";
    }
    // Counted once after the loop, so it covers all the cases together.
    EXPECT_EQ(service.requestCount("POST", "/auth/register-company"), 0);

    // Eight characters outside the basic plane make a key of eight.
    fillValidForm();
    registration().setTermsAccepted(true);
    registration().setPrivacyAcknowledged(true);
    // Each of these signs takes two UTF-16 units, so the QString has a size of 16 for 8
    // characters. The request must carry the key unharmed.
    registration().edit(Input::RecoveryOne, QString::fromUtf8("🚚🚚🚚🚚🚚🚚🚚🚚"));
    submit();
    ASSERT_TRUE(spinUntil([&] { return registration().registered(); }));
    EXPECT_EQ((*service.lastRequest("POST", "/auth/register-company")->json)["recovery_one"], "🚚🚚🚚🚚🚚🚚🚚🚚");
}

TEST_F(Registration, SubmittingWhileTheDocumentsLoadAsksToWait) {
    open();
    fillValidForm();
    // open() has already loaded the documents once, so the stall catches the second load started
    // below and keeps it under way during the submit.
    service.script("GET", "/legal/current", FakeReply::stall());
    launch(registration().legal().load());
    ASSERT_TRUE(service.waitForStalled(1));
    submit();
    // The problem belongs to the whole legal section and not to one of its boxes, as there is
    // nothing the user could tick to solve it.
    EXPECT_EQ(page->controller().problemTarget(), CompanyRegistrationController::kLegalSectionKey);
    EXPECT_EQ(registration().sectionProblem(), QStringLiteral("Se están cargando los documentos. Espera un momento."));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("legal-section-problem"))->isVisible());
    service.releaseStalled();
    EXPECT_EQ(service.requestCount("POST", "/auth/register-company"), 0);
}

TEST_F(Registration, TheDocumentsFollowTheLanguageAndUntickTheBoxes) {
    open();
    registration().setTermsAccepted(true);
    registration().setPrivacyAcknowledged(true);

    // A change of the UI language.
    page->controller().chooseLanguage(QStringLiteral("en"));
    // Checked before the new documents arrive: the ticks must go with the change of language
    // itself.
    EXPECT_FALSE(registration().termsAccepted());
    EXPECT_FALSE(registration().privacyAcknowledged());
    // This would be true at once if the former bundle were still there, and the language check
    // below would then fail. The change therefore has to drop the old bundle before the new one is
    // loaded.
    ASSERT_TRUE(spinUntil([&] { return registration().legal().bundle().has_value(); }));
    EXPECT_EQ(legal::language(*registration().legal().bundle()), QStringLiteral("en"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("legal-version"))->text(), QStringLiteral("Version 2024.1"));

    // A pick in the section itself.
    registration().setTermsAccepted(true);
    // This picks the language of the documents alone. The query sent to the service and the
    // selection in the combo box must both follow it.
    registration().pickLegalLanguage(QStringLiteral("de"));
    EXPECT_FALSE(registration().termsAccepted());
    ASSERT_TRUE(spinUntil([&] { return registration().legal().bundle().has_value(); }));
    EXPECT_EQ(service.lastRequest("GET", "/legal/current")->queryValue(QStringLiteral("language")),
              QStringLiteral("de"));
    EXPECT_EQ(page->findChild<QComboBox*>(CompanyRegistrationController::kLegalLanguageKey)->currentData().toString(),
              QStringLiteral("de"));

    // A bundle in another language than asked for is a failure.
    service.script("GET", "/legal/current",
                   FakeReply::json(Json{{"language", "es"}, {"bundle_hash", "h"}, {"content", {{"summary", "x"}}}}));
    // German is still the chosen language, so the scripted Spanish bundle doesn't match. It must
    // be rejected although the request itself succeeded, leaving no bundle and offering a retry.
    launch(registration().legal().load());
    ASSERT_TRUE(spinUntil([&] { return registration().legal().failure().has_value(); }));
    EXPECT_FALSE(registration().legal().bundle().has_value());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("legal-retry"))->isVisible());
}

}  // namespace
