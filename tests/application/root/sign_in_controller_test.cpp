// The sign-in page's controller against the fake service: saved values at
// start, sign-in, the refusals and failures it shows, the busy state, the
// problem display, the mode switch and the language choice. The password
// never reaches a log, a failure text or the device storage.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <mutex>

#include "application/auth/login_page.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/async/page_scope.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Field = LoginController::Field;

namespace {

// Drives the sign-in controller against a scripted service and compares the texts, flags and
// signals it gives a page. SetUp() builds the client and sends both the Qt log and launch()'s
// failures into one shared list; make() builds the controller on that client, and type() fills its
// fields. runTask() waits for a submit to end, while launch() with a stalled reply leaves it under
// way so that the busy state can be checked. kSecret, with its space and non-ASCII letter, is what
// expectSecretNowhere() searches for in the list, the storage and the problem text.
const QString kSecret = QStringLiteral("S3cret-Paß 42");

// Everything written to the Qt log and every failure launch() swallowed.
QStringList& capturedLog() {
    // Shared by the whole process, because a Qt message handler is a plain function pointer and
    // cannot carry a fixture with it.
    static QStringList lines;
    return lines;
}
// Ignores the severity, so a debug line counts as much as a warning. Nothing is printed while this
// handler is installed.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) { capturedLog() << message; }

class SignIn : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // The list outlives each test, so lines left by an earlier one would otherwise be searched
        // again.
        capturedLog().clear();
        // Qt returns the handler it replaces, and TearDown() needs it to restore the ordinary log.
        previousHandler = qInstallMessageHandler(captureMessage);
        setLaunchFailureHandler([](const std::string& what) { capturedLog() << QString::fromStdString(what); });
        api = makeApi();
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        setLaunchFailureHandler(nullptr);
        // The controller holds a reference to the client, so it goes before the client is closed.
        // A test may already have reset it, and then this does nothing.
        controller.reset();
        api->close();
    }

    // The reference points into the controller member: another make() or a controller.reset() ends
    // the page it refers to.
    LoginController& make(bool passwordRequired = false) {
        controller = std::make_unique<LoginController>(
            *api,
            [this](const Json& reply) {
                // Counted before the check, so a reply that is then refused still shows that it
                // got this far. The table of failures relies on that.
                ++logins;
                if (!jsonMember(reply, "membership") || !jsonMember(reply, "company")) {
                    // Thrown into the submit() that called back, which turns it into the general
                    // failure text instead of ending the sign-in.
                    throw std::runtime_error("sign-in reply without membership or company");
                }
                lastReply = reply;
            },
            [this](const QString& code) { languages << code; }, passwordRequired);
        return *controller;
    }

    void type(const QString& company, const QString& user, const QString& password) {
        controller->edit(Field::CompanyCode, company);
        controller->edit(Field::Username, user);
        controller->edit(Field::Password, password);
    }

    void expectSecretNowhere() {
        for (const QString& line : capturedLog()) EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
        for (const auto& [key, value] : storage->values()) {
            // Prints the key and not the value, since the value holds the password whenever this
            // fails.
            EXPECT_FALSE(value.contains(kSecret)) << key.toStdString();
        }
        if (controller->problemText()) {
            EXPECT_FALSE(controller->problemText()->contains(kSecret));
        }
    }

    QtMessageHandler previousHandler = nullptr;
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<LoginController> controller;
    int logins = 0;
    Json lastReply;
    QStringList languages;
};

TEST_F(SignIn, SavedCompanyCodeAndUserNameAreFilledAtStart) {
    store(QStringLiteral("korvelan_company_code"), QStringLiteral("DEMO"));
    store(QStringLiteral("korvelan_username_DEMO"), QStringLiteral("trafico"));
    LoginController& page = make();
    QList<Field> set;
    // Connected before start(), so that no signal is missed. One is expected for each of the two
    // saved values, and the second marks the end of the reads.
    QObject::connect(&page, &LoginController::textSet, [&](Field f) { set << f; });
    page.start();
    ASSERT_TRUE(spinUntil([&] { return set.size() == 2; }));
    EXPECT_EQ(page.text(Field::CompanyCode), QStringLiteral("DEMO"));
    EXPECT_EQ(page.text(Field::Username), QStringLiteral("trafico"));
    EXPECT_EQ(page.text(Field::Password), QString());
    EXPECT_FALSE(page.deletionReceipt().has_value());
}

TEST_F(SignIn, FailedDeviceReadsLeaveTheFieldsEmpty) {
    // The prefix is common to the company code, user name and deletion receipt keys, so none of
    // these reads succeeds.
    storage->failKeysStartingWith(QStringLiteral("korvelan_"));
    LoginController& page = make();
    page.start();
    // Failed reads set no text and so give no signal to wait for; the pending events are run
    // instead.
    drainEvents();
    EXPECT_EQ(page.text(Field::CompanyCode), QString());
    EXPECT_EQ(page.text(Field::Username), QString());
}

TEST_F(SignIn, SignsInAndHandsTheReplyToTheRoot) {
    LoginController& page = make();
    // The spaces and the lower case are deliberate: " demo " has to end up stored as "DEMO", and "
    // trafico " as "trafico".
    type(QStringLiteral(" demo "), QStringLiteral(" trafico "), QStringLiteral("Demo1234"));
    runTask(page.submit());
    // Stops here on failure, because the next line reads into lastReply, which is filled only by a
    // complete reply.
    ASSERT_EQ(logins, 1);
    EXPECT_EQ(lastReply["membership"]["id"], "m-disp");
    EXPECT_FALSE(page.busy());
    EXPECT_FALSE(page.problemText().has_value());
    EXPECT_EQ(page.text(Field::Password), QString()) << "nothing keeps the password after a sign-in";
    EXPECT_EQ(stored(QStringLiteral("korvelan_company_code")), QStringLiteral("DEMO"));
    EXPECT_EQ(stored(QStringLiteral("korvelan_username_DEMO")), QStringLiteral("trafico"));
    const RecordedRequest* sent = service.lastRequest("POST", "/auth/login");
    ASSERT_NE(sent, nullptr);
    // A sign-in has no session yet, so it must not carry a token.
    EXPECT_FALSE(sent->hasHeader("Authorization"));
}

TEST_F(SignIn, RefusalsAndFailuresShowTheirTextAboveTheButton) {
    // arrange prepares the service's answer before the submit, and shown is the exact text
    // expected in the given language. An arrange that does nothing leaves the fake's own answer, a
    // refusal, as kSecret is not the account's password.
    struct Case {
        const char* name;
        std::function<void(FakeKorvelanService&)> arrange;
        QString language;
        QString shown;
    };
    const std::vector<Case> cases = {
        // The fake's refusal is a text the tables translate.
        {"wrong credentials", [](FakeKorvelanService&) {}, QStringLiteral("en"),
         QStringLiteral("Incorrect company code, username or password.")},
        {"locked account",
         [](FakeKorvelanService& s) {
             // The service's text is Spanish whatever the user's language, so the German page has
             // to translate it.
             s.script("POST", "/auth/login", FakeReply::error(423, QStringLiteral("Cuenta bloqueada")));
         },
         QStringLiteral("de"), QStringLiteral("Konto gesperrt")},
        {"locked account, in Spanish",
         [](FakeKorvelanService& s) {
             // Another status with the same text: in Spanish it is shown as it came.
             s.script("POST", "/auth/login", FakeReply::error(403, QStringLiteral("Cuenta bloqueada")));
         },
         QStringLiteral("es"), QStringLiteral("Cuenta bloqueada")},
        {"malformed reply",
         [](FakeKorvelanService& s) {
             // The status is a success, so only reading the body can reveal the failure.
             s.script("POST", "/auth/login", FakeReply::raw(200, "<html>proxy</html>", "text/html"));
         },
         QStringLiteral("es"), QStringLiteral("No se pudo leer la respuesta del servidor.")},
        {"reply without a session",
         [](FakeKorvelanService& s) {
             // Readable JSON this time, but refused before the login callback, so logins does not
             // rise.
             s.script("POST", "/auth/login", FakeReply::json(Json{{"access_token", ""}}));
         },
         QStringLiteral("es"), QStringLiteral("No se recibió una sesión válida.")},
        {"reply without membership",
         [](FakeKorvelanService& s) {
             // Both tokens are there, so this reply gets as far as the fixture's callback, which
             // counts it and throws.
             s.script("POST", "/auth/login", FakeReply::json(Json{{"access_token", "a.b.c"}, {"refresh_token", "r"}}));
         },
         QStringLiteral("es"), QStringLiteral("Operación no completada. Vuelve a intentarlo.")},
        {"service unreachable",
         [](FakeKorvelanService& s) {
             // kAlways drops every attempt, so a retry would meet the same failure and not the
             // fake's ordinary answer.
             s.script("POST", "/auth/login", FakeReply::drop(), FakeKorvelanService::kAlways);
         },
         QStringLiteral("es"), QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears first and arranges afterwards: a script left over from one case, above all a
        // lasting one, would answer the next.
        service.clearScripts();
        c.arrange(service);
        UiStrings::setCurrentLanguage(c.language);
        api = makeApi();
        LoginController& page = make();
        type(QStringLiteral("DEMO"), QStringLiteral("trafico"), kSecret);
        // Returns normally in every case: submit() reports a failure through the problem text and
        // does not throw it.
        runTask(page.submit());
        EXPECT_FALSE(page.busy());
        EXPECT_EQ(page.generalProblem(), c.shown);
        EXPECT_EQ(page.problemTarget(), LoginController::kGeneralProblemKey);
        EXPECT_EQ(page.text(Field::Password), kSecret) << "the fields keep their contents";
        expectSecretNowhere();
        // The language is global, and the other tests compare Spanish texts.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    EXPECT_EQ(logins, 1) << "only the reply without membership reached the root";
}

TEST_F(SignIn, TheServiceStoppedShowsNoConnection) {
    LoginController& page = make();
    type(QStringLiteral("DEMO"), QStringLiteral("trafico"), kSecret);
    // Stopped altogether, not just dropping replies as in the table above; the user must see the
    // same text.
    service.stop();
    runTask(page.submit());
    EXPECT_EQ(page.generalProblem(),
              QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después."));
    expectSecretNowhere();
}

TEST_F(SignIn, ASecondSubmitWhileBusyDoesNothing) {
    LoginController& page = make();
    type(QStringLiteral("DEMO"), QStringLiteral("trafico"), QStringLiteral("Demo1234"));
    page.secrets().toggle(LoginController::kPasswordInput, true);
    service.script("POST", "/auth/login", FakeReply::stall());
    // launch() returns once the submit waits for its reply, so the busy flag can be checked at
    // once, without running events.
    launch(page.submit());
    EXPECT_TRUE(page.busy());
    EXPECT_TRUE(page.secrets().secretHidden(LoginController::kPasswordInput)) << "sending hides the password";
    // Passes the enabled flag as a page would compute it: busy makes it false, and the toggle has
    // no effect.
    page.secrets().toggle(LoginController::kPasswordInput, !page.busy());
    EXPECT_TRUE(page.secrets().secretHidden(LoginController::kPasswordInput)) << "the toggle is off while busy";
    launch(page.submit());
    // The request has to be at the service before the release, or there would be no reply to let
    // go.
    ASSERT_TRUE(service.waitForStalled(1));
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !page.busy(); }));
    // One request for two submits shows that the second returned without sending.
    EXPECT_EQ(service.requestCount("POST", "/auth/login"), 1);
    EXPECT_EQ(logins, 1);
}

TEST_F(SignIn, APageClosedDuringASignInIsNotTouchedWhenTheReplyComes) {
    LoginController& page = make();
    type(QStringLiteral("DEMO"), QStringLiteral("trafico"), QStringLiteral("Demo1234"));
    service.script("POST", "/auth/login", FakeReply::stall());
    bool ended = false;
    bool stopped = false;
    // Takes the task by value so that it lives in the coroutine's own frame. The lambda and the
    // flags it refers to are locals, so the test has to wait for ended before it returns.
    auto watch = [&](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const ScopeEnded&) {
            // Caught here so that ended is set on either way out, and the wait below cannot hang
            // on a stopped page.
            stopped = true;
        }
        ended = true;
    };
    launch(watch(page.submit()));
    ASSERT_TRUE(service.waitForStalled(1));
    // Destroys the page while its reply is held back; page must not be used from here on. The
    // fixture keeps the client, which can finish the sign-in.
    controller.reset();
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_EQ(logins, 0) << "the reply reached a page that had gone";
    EXPECT_TRUE(api->signedIn()) << "the sign-in itself ran to its end";
    EXPECT_TRUE(stopped);
}

TEST_F(SignIn, AGeneralProblemStaysUntilTheNextSubmit) {
    LoginController& page = make();
    type(QStringLiteral("DEMO"), QStringLiteral("trafico"), QStringLiteral("wrong"));
    runTask(page.submit());
    // Without a problem showing, the checks below would prove nothing.
    ASSERT_FALSE(page.generalProblem().isEmpty());
    page.edit(Field::Password, QStringLiteral("Demo1234"));
    EXPECT_FALSE(page.generalProblem().isEmpty()) << "it belongs to no field";
    // Holding the reply back separates the clearing at the submit from whatever the reply itself
    // changes.
    service.script("POST", "/auth/login", FakeReply::stall());
    launch(page.submit());
    EXPECT_TRUE(page.generalProblem().isEmpty()) << "a submit clears it";
    ASSERT_TRUE(service.waitForStalled(1));
    service.releaseStalled();
    // Lets the sign-in finish, so that no task is still running when the fixture is taken down.
    ASSERT_TRUE(spinUntil([&] { return !page.busy(); }));
}

TEST_F(SignIn, AFieldProblemClearsWhenItsFieldIsEdited) {
    LoginController& page = make();
    QList<Field> focused;
    QStringList scrolled;
    QObject::connect(&page, &LoginController::focusRequested, [&](Field f) { focused << f; });
    QObject::connect(&page, &LoginController::scrollRequested, [&](const QString& key) { scrolled << key; });
    page.showProblem(QStringLiteral("Falta el usuario"), Field::Username);
    EXPECT_EQ(page.fieldError(Field::Username), QStringLiteral("Falta el usuario"));
    EXPECT_TRUE(page.generalProblem().isEmpty());
    // One request each for focus and scrolling, both aimed at the field with the problem; the
    // scroll names it by its keyOf() key.
    EXPECT_EQ(focused, QList<Field>{Field::Username});
    EXPECT_EQ(scrolled, QStringList{LoginController::keyOf(Field::Username)});
    // Editing another field must leave the problem alone; only an edit of the user name, below,
    // clears it.
    page.edit(Field::Password, QStringLiteral("x"));
    EXPECT_EQ(page.fieldError(Field::Username), QStringLiteral("Falta el usuario"));
    page.edit(Field::Username, QStringLiteral("trafico"));
    EXPECT_TRUE(page.fieldError(Field::Username).isEmpty());
}

TEST_F(SignIn, SwitchingModesHidesSecretsAndClearsTheProblem) {
    LoginController& page = make();
    type(QStringLiteral("DEMO"), QStringLiteral("trafico"), QStringLiteral("Demo1234"));
    page.secrets().toggle(LoginController::kPasswordInput, true);
    // Without a field the problem is a general one, which editing would not clear, so it is the
    // mode switch that removes it.
    page.showProblem(QStringLiteral("x"));
    page.switchMode();
    EXPECT_TRUE(page.registrationMode());
    EXPECT_TRUE(page.secrets().secretHidden(LoginController::kPasswordInput));
    EXPECT_FALSE(page.problemText().has_value());
    EXPECT_EQ(page.text(Field::Username), QStringLiteral("trafico")) << "inputs keep their texts";
    page.switchMode();
    EXPECT_FALSE(page.registrationMode());
}

TEST_F(SignIn, ChoosingALanguageTellsTheRoot) {
    LoginController& page = make();
    page.chooseLanguage(QStringLiteral("de"));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("de"));
    // The list holds a single entry, so the root is told once for one choice.
    EXPECT_EQ(languages, QStringList{QStringLiteral("de")});
    EXPECT_EQ(page.seenLanguage(), QStringLiteral("de"));
}

TEST_F(SignIn, TheDeletionReceiptIsReadAgainOnRequest) {
    LoginController& page = make();
    page.start();
    drainEvents();
    EXPECT_FALSE(page.deletionReceipt().has_value());
    // Stored only after start() has found nothing, so the value can come only from the reload.
    store(QStringLiteral("korvelan_deletion_receipt"), QStringLiteral("receipt-token"));
    runTask(page.reloadDeletionReceipt());
    EXPECT_EQ(page.deletionReceipt(), QStringLiteral("receipt-token"));
}

}  // namespace
