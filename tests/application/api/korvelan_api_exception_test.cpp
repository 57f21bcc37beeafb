/*
 * Checks how a service reply turns into either a JSON value or a KorvelanApiException, and how
 * that exception turns into the text a user sees. The decoding tests pass a status, a body and
 * sometimes a Retry-After value to decodeServiceReply(), mostly through refusal(), and compare
 * what the raised error carries. The text tests hand exceptions to apiErrorText(), whose result
 * depends on the current language in UiStrings. That language is shared by the tests, so those
 * that change it must set it back to Spanish before they end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "application/api/cooldown_table.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Decodes and returns the error it must raise.
KorvelanApiException refusal(int status, const char* body, const QByteArray& retryAfter = {}) {
    // Only KorvelanApiException is caught here; an exception of another type passes through to the
    // calling test.
    try {
        decodeServiceReply(status, QByteArray(body), retryAfter);
    } catch (const KorvelanApiException& e) {
        return e;
    }
    // Reached when the reply decodes without an error. The failure is recorded without ending the
    // test, so a placeholder exception still has to be returned.
    ADD_FAILURE() << "no error for " << status << " " << body;
    return KorvelanApiException(QString());
}

}  // namespace

TEST(DecodeServiceReply, SuccessReturnsAnyJsonValue) {
    EXPECT_EQ(decodeServiceReply(200, R"({"a":1})"), Json::parse(R"({"a":1})"));
    EXPECT_EQ(decodeServiceReply(201, "[1,2]"), Json::parse("[1,2]"));
    EXPECT_EQ(decodeServiceReply(200, "\"text\""), Json("text"));
    // 399 still counts as success, while 400 in the next test does not. A body of null is a
    // readable value and must not be taken for a missing one.
    EXPECT_EQ(decodeServiceReply(399, "null"), Json());
}

// A success whose body does not read says so; it is no error of the server.
TEST(DecodeServiceReply, HostileBodyThatIsNotJsonFailsWithoutStatusSayingWhatFailed) {
    const char* unreadable = "No se pudo leer la respuesta del servidor.";
    // The status picks the sentence once the body cannot be read: below 400 it is the reading
    // failure, from 400 on the server error with its number. The body "<html>" shows the boundary,
    // giving the first sentence with 399 and "Error del servidor (400)." with 400.
    const struct {
        int status;
        const char* body;
        const char* message;
    } cases[] = {
        {204, "", unreadable},
        {200, "   ", unreadable},
        {502, "<html><body>Bad gateway</body></html>", "Error del servidor (502)."},
        {200, "{\"a\":\"\xff\"}", unreadable},  // not UTF-8
        {399, "<html>", unreadable},
        {400, "<html>", "Error del servidor (400)."},
        {500, "{\"detail\":", "Error del servidor (500)."},
    };
    for (const auto& c : cases) {
        const auto e = refusal(c.status, c.body);
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        // The number of a failing status appears in the message alone; statusCode() stays empty,
        // so callers cannot branch on it for an unreadable reply.
        EXPECT_FALSE(e.statusCode().has_value());
        EXPECT_FALSE(e.detail().has_value());
    }
}

TEST(DecodeServiceReply, ValidationItemsBecomeAList) {
    // Four entries go in and three come out. The text entry is dropped, a "loc" that is no list
    // becomes an empty location, and a "ctx" that is no object leaves "limits" out. Of the first
    // "ctx", max_length 64 and ge 0.5 stay while the text under "pattern" goes.
    const auto e = refusal(422, R"({"detail":[
        {"loc":["body","email"],"type":"value_error","msg":"bad","ctx":{"max_length":64,"pattern":"x","ge":0.5}},
        {"loc":"body","type":"missing","msg":"Field required"},
        "a text item is skipped",
        {"type":"t","msg":"m","ctx":"not an object"}]})");
    EXPECT_EQ(e.message(), QStringLiteral("Revisa los datos del formulario."));
    EXPECT_EQ(e.statusCode(), 422);
    // Must stop the test on failure, because the detail is dereferenced below.
    ASSERT_TRUE(e.detail());
    const Json expected = Json::parse(R"({"validation_errors":[
        {"location":["body","email"],"type":"value_error","message":"bad","limits":{"max_length":64,"ge":0.5}},
        {"location":[],"type":"missing","message":"Field required"},
        {"location":[],"type":"t","message":"m"}]})");
    EXPECT_EQ(*e.detail(), expected);
    // The limits keep their fixed order whatever the service's order was.
    const auto ordered = refusal(422, R"({"detail":[{"loc":[],"ctx":{"lt":1,"max_length":2,"gt":3}}]})");
    // Comparing the dumped text makes the key order part of the check: lt, max_length, gt go in
    // and max_length, gt, lt must come out.
    EXPECT_EQ(ordered.detail()->at("validation_errors")[0]["limits"].dump(), R"({"max_length":2,"gt":3,"lt":1})");
}

TEST(DecodeServiceReply, MessageAndDetailOfARefusal) {
    // A text detail is the message and leaves no detail.
    auto e = refusal(400, R"({"detail":"Matrícula repetida"})");
    EXPECT_EQ(e.message(), QStringLiteral("Matrícula repetida"));
    EXPECT_EQ(e.statusCode(), 400);
    EXPECT_FALSE(e.detail());

    // No detail at all: the client's own sentence with the status.
    e = refusal(500, R"({"error":"x"})");
    EXPECT_EQ(e.message(), QStringLiteral("Operación no completada (500)."));
    // This body is readable JSON, so the status stays on the exception, unlike the 500 with the
    // cut-off body above.
    EXPECT_EQ(e.statusCode(), 500);
    EXPECT_FALSE(e.detail());

    // A list body is no object: no detail either.
    e = refusal(404, "[1]");
    EXPECT_EQ(e.message(), QStringLiteral("Operación no completada (404)."));

    // An object detail with a text message: the message wins, the whole
    // object is kept.
    e = refusal(409, R"({"detail":{"code":"trailer_empty","message":"El remolque está vacío.","plate":"R1"}})");
    EXPECT_EQ(e.message(), QStringLiteral("El remolque está vacío."));
    EXPECT_EQ(*e.detail(), Json::parse(R"({"code":"trailer_empty","message":"El remolque está vacío.","plate":"R1"})"));

    // An object detail whose message is no text keeps the generic message.
    e = refusal(409, R"({"detail":{"code":"c","message":5}})");
    EXPECT_EQ(e.message(), QStringLiteral("Operación no completada (409)."));
    // The unusable message does not cost the detail: its code can still be read.
    EXPECT_EQ(readText(*e.detail(), "code"), "c");
}

// Spaces around the number are ignored, so " 12 " gives 12. A date, a fraction or an absent header
// gives no value at all, which a caller must keep apart from a wait of 0.
TEST(DecodeServiceReply, RetryAfterOfARefusal) {
    EXPECT_EQ(refusal(429, "{}", "7").retryAfter(), 7);
    EXPECT_EQ(refusal(503, "{}", " 12 ").retryAfter(), 12);
    EXPECT_FALSE(refusal(429, "{}", "Wed, 21 Oct 2015 07:28:00 GMT").retryAfter());
    EXPECT_FALSE(refusal(429, "{}", "1.5").retryAfter());
    EXPECT_FALSE(refusal(429, "{}").retryAfter());
}

TEST(DecodeServiceReply, TheKindFollowsTheStatusAndWhetherTheRequestHadASession) {
    using Kind = KorvelanApiException::Kind;
    // The body is judged before the status: an unreadable one is BadReply, be it 502 or 200. With
    // a readable body, 401 and 403 mean SignedOut only if the request had a session, so the same
    // 401 without one is Refused. 429 and 503 give RateLimited.
    const struct {
        int status;
        const char* body;
        bool authenticated;
        Kind kind;
    } cases[] = {
        {401, R"({"detail":"x"})", true, Kind::SignedOut},
        {403, R"({"detail":"x"})", true, Kind::SignedOut},
        {401, R"({"detail":"x"})", false, Kind::Refused},
        {403, "{}", false, Kind::Refused},
        {404, "{}", true, Kind::Refused},
        {409, R"({"detail":{"code":"c"}})", true, Kind::Refused},
        {422, R"({"detail":[]})", true, Kind::Refused},
        {429, "{}", false, Kind::RateLimited},
        {503, R"({"detail":"x"})", true, Kind::RateLimited},
        {500, "{}", true, Kind::Refused},
        {502, "<html/>", true, Kind::BadReply},
        {200, "", true, Kind::BadReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body + (c.authenticated ? " with" : " without") + " a session");
        try {
            // Called directly, since refusal() has no parameter for the session flag.
            decodeServiceReply(c.status, QByteArray(c.body), {}, c.authenticated);
            ADD_FAILURE() << "no error";
        } catch (const KorvelanApiException& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}

TEST(ParseRetryAfter, DecimalIntegersOnly) {
    EXPECT_EQ(parseRetryAfter("0"), 0);
    EXPECT_EQ(parseRetryAfter("+5"), 5);
    EXPECT_EQ(parseRetryAfter("-3"), -3);
    // A number beyond the range of qint64 is held at its maximum instead of being refused.
    // Negative numbers also pass, so callers have to expect them.
    EXPECT_EQ(parseRetryAfter("99999999999999999999999"), std::numeric_limits<qint64>::max());
    for (const char* bad : {"", " ", "+", "5s", "0x10", "1 2", "١٢"}) {
        EXPECT_FALSE(parseRetryAfter(bad)) << bad;
    }
}

TEST(KorvelanApiExceptionText, TrailerAlreadyParkedHasItsOwnSentence) {
    // The sentence is built from the detail alone; both the detail's own "message" and the
    // exception's text are ignored. The place is parking_name, or parking_address when there is no
    // name. Dock and load state are added after " · " only when usable, so the third case, with an
    // empty dock and an unknown state, ends after the place.
    const struct {
        const char* detail;
        const char* text;
    } cases[] = {
        {R"({"code":"trailer_already_parked","trailer_plate":"R1","parking_name":"P","dock":3,"load_state":"empty",
             "message":"ignored"})",
         "El remolque R1 ya está registrado en P. · Muelle 3 · Vacío"},
        {R"({"code":"trailer_already_parked","trailer_plate":"R1","parking_address":"Calle 1","load_state":"loaded"})",
         "El remolque R1 ya está registrado en Calle 1. · Cargado"},
        {R"({"code":"trailer_already_parked","parking_name":null,"dock":"","load_state":"unknown"})",
         "El remolque  ya está registrado en ."},
    };
    for (const auto& c : cases) {
        const KorvelanApiException e(QStringLiteral("service text"), 409, std::nullopt, Json::parse(c.detail));
        EXPECT_EQ(apiErrorText(e), QString::fromUtf8(c.text));
    }
}

TEST(KorvelanApiExceptionText, OtherErrorsShowTheirMessageInTheUiLanguage) {
    const KorvelanApiException own(QStringLiteral("Vuelve a iniciar sesión."), 401);
    EXPECT_EQ(apiErrorText(own), QStringLiteral("Vuelve a iniciar sesión."));
    EXPECT_STREQ(own.what(), "Vuelve a iniciar sesión.");

    // A message made in Spanish is shown translated once the language moves.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // apiErrorText() goes by the language current at the call, so the text has to be taken before
    // Spanish is set again.
    const QString english = apiErrorText(own);
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(english, UiStrings::lookup(QStringLiteral("en"), QStringLiteral("Vuelve a iniciar sesión.")));
    // Rules out that both sides of the check above are merely the untranslated Spanish sentence.
    EXPECT_NE(english, own.message());

    // A text no table knows gives the generic failure text, a code without a
    // sentence of its own too.
    const KorvelanApiException unknown(QStringLiteral("Texto sin tabla"), 409, std::nullopt,
                                       Json::parse(R"({"code":"trailer_empty"})"));
    EXPECT_EQ(apiErrorText(unknown), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
}

TEST(KorvelanApiExceptionText, OwnMessagesWithNumbersReadInEveryLanguage) {
    // Raised in one language and shown in another, or in the same one: the
    // text form is the row in the shown language with the number kept.
    const struct {
        const char* name;
        const char* source;
        const char* number;
        // A function rather than a stored exception, because each round has to raise the error
        // anew while its own language is current.
        std::function<KorvelanApiException()> raise;
    } cases[] = {
        {"reply that is not JSON", "Error del servidor ({0}).", "502",
         [] { return refusal(502, "<html>Bad gateway</html>"); }},
        {"refusal without a message", "Operación no completada ({0}).", "500", [] { return refusal(500, "{}"); }},
        {"cool-down", "Espera {0} segundos antes de reintentar.", "5",
         [] {
             // The clock is not moved between remember() and check(), so the full 5 seconds remain
             // and the message must carry that number.
             ManualClock clock;
             CooldownTable table(clock);
             table.remember(QStringLiteral("k"), 429, "5");
             try {
                 table.check(QStringLiteral("k"));
             } catch (const KorvelanApiException& e) {
                 return e;
             }
             ADD_FAILURE() << "no cool-down";
             return KorvelanApiException(QString());
         }},
    };
    const QString generic = QStringLiteral("Operación no completada. Vuelve a intentarlo.");
    for (const auto& c : cases) {
        for (const QString& raisedIn : UiStrings::languageCodes()) {
            UiStrings::setCurrentLanguage(raisedIn);
            const KorvelanApiException e = c.raise();
            for (const QString& shownIn : {raisedIn, QStringLiteral("de")}) {
                SCOPED_TRACE(std::string(c.name) + " raised in " + raisedIn.toStdString() + ", shown in " +
                             shownIn.toStdString());
                UiStrings::setCurrentLanguage(shownIn);
                // The expected text comes from the shown language's table with the number put in:
                // in Spanish, "Error del servidor ({0})." and 502 give "Error del servidor (502)."
                const QString expected = UiStrings::lookup(shownIn, QString::fromUtf8(c.source))
                                             .replace(QStringLiteral("{0}"), QString::fromLatin1(c.number));
                EXPECT_EQ(apiErrorText(e), expected);
                // Shows that the message was matched to its own row and did not fall back to the
                // generic sentence.
                EXPECT_NE(apiErrorText(e), UiStrings::lookup(shownIn, generic));
            }
        }
    }
    // The inner loop ends on "de", so that language would otherwise stay current.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
