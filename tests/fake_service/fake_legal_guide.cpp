// The legal documents, the password change and the user guide as the
// service answers them, with the demo member who still has to replace the
// initial password a superior gave them.
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

constexpr const char* kLegalBundleHash = "demo-legal-2024-1";

Json section(const char* heading, const char* body) { return Json::array({heading, body}); }

Json spanishContent() {
    return Json{
        {"summary",
         "Korvelan es el servicio de operaciones de transporte de Transportes Demo: viajes, paradas, jornadas, "
         "documentos y mensajería del equipo. Estos documentos explican quién lo presta, qué datos trata y cómo."},
        {"terms",
         {{"title", "Condiciones de uso"},
          {"sections", Json::array({section("Objeto",
                                            "Estas condiciones regulan el uso de Korvelan por la empresa cliente y por "
                                            "las personas a las que esta da acceso."),
                                    section("Cuentas",
                                            "Cada persona usa su propia cuenta. La empresa crea las cuentas de su "
                                            "equipo y responde de quién tiene acceso."),
                                    section("Uso aceptable",
                                            "No se permite usar el servicio para fines ajenos a la operación "
                                            "de transporte ni intentar acceder a datos de otras empresas.")})}}},
        {"privacy",
         {{"title", "Información de privacidad"},
          {"sections", Json::array({section("Responsable",
                                            "La empresa cliente es responsable de los datos de su equipo; "
                                            "Korvelan los trata por su cuenta."),
                                    section("Datos de ubicación",
                                            "La posición del vehículo se registra solo durante la jornada "
                                            "iniciada por el conductor."),
                                    section("Derechos",
                                            "Puedes pedir acceso, rectificación o supresión de tus datos a tu "
                                            "empresa o al contacto de privacidad.")})}}},
        {"dpa",
         {{"title", "Acuerdo de tratamiento de datos"},
          {"sections", Json::array({section("Alcance",
                                            "Korvelan trata los datos personales del equipo de la empresa solo "
                                            "para prestar el servicio."),
                                    section("Subencargados",
                                            "El alojamiento se presta en centros de datos de la Unión "
                                            "Europea.")})}}},
    };
}

Json englishContent() {
    return Json{
        {"summary",
         "Korvelan is the transport-operations service of Transportes Demo: trips, stops, working days, documents "
         "and team messaging. These documents explain who provides it, which data it processes and how."},
        {"terms",
         {{"title", "Terms of use"},
          {"sections", Json::array({section("Purpose",
                                            "These terms govern the use of Korvelan by the customer company and by "
                                            "the people it gives access to."),
                                    section("Accounts",
                                            "Everyone uses their own account. The company creates its team's "
                                            "accounts and answers for who has access."),
                                    section("Acceptable use",
                                            "The service may not be used for anything other than transport "
                                            "operations, nor to reach other companies' data.")})}}},
        {"privacy",
         {{"title", "Privacy information"},
          {"sections", Json::array({section("Controller",
                                            "The customer company controls its team's data; Korvelan processes "
                                            "it on the company's behalf."),
                                    section("Location data",
                                            "The vehicle's position is recorded only during a working day "
                                            "the driver has started."),
                                    section("Your rights",
                                            "You can ask your company or the privacy contact for access to, "
                                            "correction or erasure of your data.")})}}},
        {"dpa",
         {{"title", "Data processing agreement"},
          {"sections",
           Json::array({section("Scope",
                                "Korvelan processes the personal data of the company's team only to "
                                "provide the service."),
                        section("Subprocessors", "Hosting is provided in data centres in the European Union.")})}}},
    };
}

Json provider() {
    return Json{
        {"legal_name", "Korvelan Demo S.L."},
        {"tax_id", "B00000000"},
        {"address", "Calle de la Demostración 1, 28001 Madrid"},
        {"country", "ES"},
        {"contact_email", "hola@korvelan.example"},
        {"privacy_email", "privacidad@korvelan.example"},
        {"registry", ""},
        {"governing_law", "España"},
        {"courts", "Madrid"},
        {"retention_schedule", "Mientras dure el contrato y 5 años después"},
        {"hosting_locations", "Unión Europea"},
        {"subprocessors", "Proveedor de alojamiento (UE)"},
        {"international_transfers", "Ninguna"},
        {"return_deletion_procedure", "Exportación y borrado en 30 días tras la baja"},
        {"security_measures", "Cifrado en tránsito y en reposo, acceso por roles"},
    };
}

// The guide the program ships, as the service's current version.
Json shippedGuide() {
    QFile file(QStringLiteral(KORVELAN_USER_GUIDE_ASSET));
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    try {
        return Json::parse(file.readAll().toStdString());
    } catch (const std::exception&) {
        return Json::object();
    }
}

bool validNewPassword(const QString& password) {
    const QList<uint> points = password.toUcs4();
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    return points.size() >= 8 && points.size() <= 256 && password != password.toLower() &&
           password != password.toUpper() && password.contains(digit);
}

std::optional<QString> textOf(const RecordedRequest& request, const char* key) {
    if (!request.json || !request.json->is_object()) return std::nullopt;
    const auto found = request.json->find(key);
    if (found == request.json->end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

void FakeKorvelanService::installLegalGuideRoutes() {
    // A driver whose superior has just created the account.
    Json newcomer = member(QStringLiteral("m-drv1"));
    newcomer["id"] = kDemoInitialPasswordMember;
    newcomer["username"] = "nuevo";
    newcomer["full_name"] = "Nuria Vega Campos";
    newcomer["plate"] = "3456 JKL";
    newcomer["telephone"] = "+34 600 100 205";
    newcomer["identity_number"] = "66666666Q";
    newcomer["email"] = "nuevo@demo.example";
    newcomer["initial_password_change_required"] = true;
    addMember(newcomer, QStringLiteral("nuevo"), QString::fromUtf8(kDemoPassword));

    // Spanish and English documents; the other languages get the Spanish
    // text under their own code, as the service does until they are translated.
    addRoute("GET", "/legal/current", [](const RecordedRequest& request, const RouteCaptures&) {
        static const QStringList languages{"es", "ro", "en", "fr", "it", "bg", "de", "pl"};
        QString language = request.queryValue(QStringLiteral("language")).value_or(QStringLiteral("es"));
        if (!languages.contains(language)) language = QStringLiteral("es");
        const bool english = language == QLatin1String("en");
        return FakeReply::json(Json{
            {"language", language.toStdString()},
            {"version", kDemoLegalVersion},
            {"status", "approved"},
            {"bundle_hash", kLegalBundleHash},
            {"registration_available", true},
            {"provider", provider()},
            {"content", english ? englishContent() : spanishContent()},
        });
    });

    addSessionRoute("POST", "/auth/change-password",
                    [this](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        const std::optional<QString> current = textOf(request, "current_password");
                        const std::optional<QString> fresh = textOf(request, "new_password");
                        if (!current || !fresh) {
                            return FakeReply::error(422, QStringLiteral("Faltan datos de la contraseña."));
                        }
                        const auto found = _members.find(memberId);
                        if (found == _members.end() || found->second->password != *current) {
                            return FakeReply::error(400, QStringLiteral("La contraseña actual no es correcta."));
                        }
                        if (!validNewPassword(*fresh)) {
                            return FakeReply::error(
                                422,
                                QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
                        }
                        found->second->password = *fresh;
                        found->second->record["initial_password_change_required"] = false;
                        found->second->record["password_change_required"] = false;
                        return FakeReply::json(Json{{"changed", true}});
                    });

    // The reading records of the guide, per member.
    auto readings = std::make_shared<std::map<QString, Json>>();
    // The company's lead has already confirmed the current guide.
    const Json current = shippedGuide();
    (*readings)[QStringLiteral("m-owner")] = Json{{"confirmed", true},
                                                  {"guide_hash", current.value("guide_hash", "")},
                                                  {"version", current.value("version", Json(""))},
                                                  {"language", "es"},
                                                  {"read_at", "2026-01-15T09:30:00Z"}};
    addSessionRoute(
        "GET", "/help/user-guide", [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const Json shipped = shippedGuide();
            const QString language = request.queryValue(QStringLiteral("language")).value_or(QStringLiteral("es"));
            const Json languages = shipped.value("languages", Json::object());
            const std::string code =
                languages.contains(language.toStdString()) ? language.toStdString() : std::string("es");
            return FakeReply::json(Json{
                {"version", shipped.value("version", Json(""))},
                {"guide_hash", shipped.value("guide_hash", "")},
                {"language", code},
                {"sections", languages.value(code, Json::object()).value("sections", Json::array())},
            });
        });
    addSessionRoute("GET", "/help/user-guide/reading",
                    [readings](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
                        const auto found = readings->find(memberId);
                        if (found == readings->end()) return FakeReply::json(Json{{"confirmed", false}});
                        return FakeReply::json(found->second);
                    });
    addSessionRoute("POST", "/help/user-guide/reading",
                    [readings](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        const Json shipped = shippedGuide();
                        const std::optional<QString> hash = textOf(request, "guide_hash");
                        const bool confirmed = request.json && request.json->is_object() &&
                                               request.json->value("confirmed", false) == true;
                        if (!confirmed || !hash || hash->toStdString() != shipped.value("guide_hash", "")) {
                            return FakeReply::error(409, QStringLiteral("La guía ha cambiado. Actualiza la guía."));
                        }
                        Json record{
                            {"confirmed", true},
                            {"guide_hash", hash->toStdString()},
                            {"version", request.json->value("version", Json(""))},
                            {"language", request.json->value("language", Json("es"))},
                            {"read_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()},
                        };
                        (*readings)[memberId] = record;
                        return FakeReply::json(record);
                    });
}

}  // namespace korvelan::testing
