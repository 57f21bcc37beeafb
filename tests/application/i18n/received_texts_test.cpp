// Texts that come back from the service: translated back into the UI
// language, matched against templates, or replaced by the failure text.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {
namespace {

class ReceivedTextsTest : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    static void use(const char* language) { UiStrings::setCurrentLanguage(QLatin1String(language)); }
};

TEST_F(ReceivedTextsTest, KnownTextsComeBackInTheCurrentLanguage) {
    use("fr");
    // A source text, a translation in another language, and the Spanish
    // entry of a row whose source is English.
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Vuelve a iniciar sesión.")),
              QStringLiteral("Veuillez vous reconnecter."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Please sign in again.")), QStringLiteral("Veuillez vous reconnecter."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Zaloguj się ponownie.")), QStringLiteral("Veuillez vous reconnecter."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Perfil demasiado grande")), QStringLiteral("Profil trop volumineux"));
    use("es");
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Profile too large")), QStringLiteral("Perfil demasiado grande"));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Operation not completed. Try again.")),
              QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    // Garbled accents of the service are read as their row.
    EXPECT_EQ(UiStrings::owned(QString::fromUtf8("Imagen PNG no vÃ¡lida")), QStringLiteral("Imagen PNG no válida"));
    use("de");
    EXPECT_EQ(UiStrings::owned(QString::fromUtf8("Imagen PNG no vÃ¡lida")), QStringLiteral("Ungültiges PNG-Bild"));
}

TEST_F(ReceivedTextsTest, TemplatesTranslateWithTheirCapturedParts) {
    use("en");
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Espera 12 segundos antes de reintentar.")),
              QStringLiteral("Wait 12 seconds before trying again."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("El remolque R-1234 ya está registrado en Parking Norte.")),
              QStringLiteral("Trailer R-1234 is already registered at Parking Norte."));
    // Captures may hold line breaks.
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Empresa: Transportes\nSur")),
              QStringLiteral("Company: Transportes\nSur"));
    // With the literal between two placeholders occurring twice, the first
    // placeholder takes the shortest text.
    use("de");
    EXPECT_EQ(UiStrings::owned(QStringLiteral("1 h 2 h 3 min")), QStringLiteral("1 Std. 2 h 3 Min."));
    // A captured trip count takes the plural rules of the language.
    use("pl");
    EXPECT_EQ(UiStrings::owned(QStringLiteral("3 viajes")), QStringLiteral("3 kursy"));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("1 viajes")), QStringLiteral("1 kurs"));
    // The warning template translates what follows the sign as well.
    use("en");
    EXPECT_EQ(UiStrings::owned(QStringLiteral("⚠️ Vuelve a iniciar sesión.")),
              QStringLiteral("⚠️ Please sign in again."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("⚠️ ⚠️ Sesión caducada.")),
              QStringLiteral("⚠️ ⚠️ Session expired."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("⚠️ algo")), QStringLiteral("⚠️ algo"));
    // Matching is exact: case and anchoring count.
    EXPECT_EQ(UiStrings::owned(QStringLiteral("espera 12 segundos antes de reintentar.")),
              QStringLiteral("espera 12 segundos antes de reintentar."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Espera 12 segundos antes de reintentar.\n")),
              QStringLiteral("Espera 12 segundos antes de reintentar.\n"));
    // Regular-expression characters of a template are literal.
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Error del servidor (502).")), QStringLiteral("Server error (502)."));
    EXPECT_EQ(UiStrings::owned(QStringLiteral("Error del servidor 502.")), QStringLiteral("Error del servidor 502."));
}

TEST_F(ReceivedTextsTest, FailureTextOfAMessage) {
    // A Spanish text received in a Spanish UI that matches a template stays.
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Espera 5 segundos antes de reintentar.")),
              QStringLiteral("Espera 5 segundos antes de reintentar."));
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Vuelve a iniciar sesión.")),
              QStringLiteral("Vuelve a iniciar sesión."));
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Please sign in again.")),
              QStringLiteral("Vuelve a iniciar sesión."));
    // Anything else gives the generic failure text, in the UI language.
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("NullPointerException at line 3")),
              QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    EXPECT_EQ(UiStrings::serverError(QString()), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    use("bg");
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Traceback (most recent call last)")),
              QStringLiteral("Операцията не е завършена. Опитайте отново."));
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Timezone required")),
              QStringLiteral("Часовата зона е задължителна"));
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("Espera 5 segundos antes de reintentar.")),
              QStringLiteral("Изчакайте 5 секунди, преди да опитате отново."));
}

TEST_F(ReceivedTextsTest, NotificationTitles) {
    struct Case {
        const char* language;
        const char* kind;
        const char* title;  // nullptr: no title
        const char* expected;
    };
    const Case cases[] = {
        {"en", "chat", "Hola, ¿llegas a las 8?", "New message"},
        {"en", "chat", nullptr, "New message"},
        {"en", "mystery", "Algo nuevo", "Algo nuevo"},
        {"en", "mystery", nullptr, ""},
        {"en", "trip_updated", "Viaje actualizado", "Trip updated"},
        {"de", "trailer_collected", "Remolque retirado · Transporte reanudado · R-12 · Valencia",
         "Auflieger abgeholt · Transport fortgesetzt · R-12 · Valencia"},
        {"de", "trailer_collected", "Remolque retirado · R-12", "Remolque retirado · R-12"},
        {"de", "trailer_deposit", "Remolque en depósito", "Auflieger im Depot"},
        {"en", "truck_assigned", "Camión asignado · 1234-KLM", "Truck assigned · 1234-KLM"},
        {"en", "chat", "Camión asignado · 1234-KLM", "Truck assigned · 1234-KLM"},
        {"en", "staff_account", "Cuenta eliminada · Ana · motivo", "Account deleted · Ana · motivo"},
        {"en", "staff_account", "Texto libre · Cuenta eliminada", "Texto libre · Cuenta eliminada"},
        {"fr", "pin_shared", "Tráfico te ha enviado una dirección: Calle Mayor 1", "Adresse partagée · Calle Mayor 1"},
        {"it", "incident", "Nueva incidencia", "Nuova segnalazione"},
        {"it", "unpaid_urgent", "Pago pendiente 123", "Segnalazione di pagamento"},
        // A title of a template stands in Spanish as in the other languages.
        {"es", "vacation_requested", "Solicitud de día libre · Ana", "Solicitud de día libre · Ana"},
        {"en", "vacation_requested", "Solicitud de día libre · Ana", "Day off request · Ana"},
        {"es", "chat", "Camión asignado · 1234-KLM", "Camión asignado · 1234-KLM"},
    };
    for (const auto& c : cases) {
        use(c.language);
        Json notification = {{"kind", c.kind}};
        if (c.title) notification["title"] = c.title;
        EXPECT_EQ(UiStrings::notice(notification), QString::fromUtf8(c.expected))
            << c.kind << " / " << (c.title ? c.title : "-");
    }
}

TEST_F(ReceivedTextsTest, ParkingPresence) {
    use("en");
    EXPECT_EQ(UiStrings::parkingPresence(Json()), QString());
    EXPECT_EQ(UiStrings::parkingPresence(Json::array()), QString());
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "inside"}, {"parking_name", "Norte"}}),
              QStringLiteral("At Norte"));
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "inside"}, {"parking_name", "Norte"}, {"stale", true}}),
              QStringLiteral("Last detected: at Norte"));
    // "stale" counts only when it is the boolean true.
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "inside"}, {"parking_name", "Norte"}, {"stale", "true"}}),
              QStringLiteral("At Norte"));
    // Inside without a parking name falls through to the label.
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "inside"}, {"parking_name", 7}}), QStringLiteral("Awaiting GPS"));
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "ambiguous"}}),
              QStringLiteral("Overlapping zones: check parking area"));
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "outside"}}), QStringLiteral("Outside the parking areas"));
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "outside"}, {"stale", true}}),
              QStringLiteral("Last position outside a parking area"));
    EXPECT_EQ(UiStrings::parkingPresence({{"label", "Esperando confirmación GPS del parking"}}),
              QStringLiteral("Waiting for GPS confirmation of the parking area"));
    EXPECT_EQ(UiStrings::parkingPresence({{"status", "unknown"}, {"label", "otra cosa"}}),
              QStringLiteral("Awaiting GPS"));
}

}  // namespace
}  // namespace korvelan
