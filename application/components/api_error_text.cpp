/*
 * Turns a failure into text for the user, trying the most specific source first. For an API
 * exception that is a structured detail with a known code, then a template with arguments, then
 * the server's message looked up through UiStrings. The other overloads lead there: the
 * exception_ptr one rethrows to recover the object, and the std::exception one tests for the API
 * type.
 */
#include "application/components/api_error_text.h"

#include "application/api/korvelan_api_exception.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

// A member as text; none when the member is absent or null.
std::optional<QString> memberText(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    if (!v || v->is_null()) return std::nullopt;
    return qText(jsonText(*v));
}

QString trailerAlreadyParkedText(const Json& detail) {
    const QString plate = memberText(detail, "trailer_plate").value_or(QString());
    // The address stands in only when the name is absent or null; an empty name is kept as it is.
    const QString place =
        memberText(detail, "parking_name").value_or(memberText(detail, "parking_address").value_or(QString()));
    QString text = tr("El remolque {0} ya está registrado en {1}.", {plate, place});
    const QString dock = memberText(detail, "dock").value_or(QString());
    if (!dock.isEmpty()) text += QStringLiteral(" · ") + tr("Muelle {0}", {dock});
    const Json* loadState = jsonMember(detail, "load_state");
    // The type is checked first, and a state other than these two adds nothing. With dock 4 and
    // "loaded", the Spanish text ends in " · Muelle 4 · Cargado".
    if (loadState && loadState->is_string()) {
        if (*loadState == "loaded") {
            text += QStringLiteral(" · ") + tr("Cargado");
        } else if (*loadState == "empty") {
            text += QStringLiteral(" · ") + tr("Vacío");
        }
    }
    return text;
}

}  // namespace

QString apiErrorText(const KorvelanApiException& error) {
    const auto& detail = error.detail();
    if (detail && detail->is_object()) {
        const Json* code = jsonMember(*detail, "code");
        // Tested before the template, so this code wins even when the exception carries both.
        if (code && code->is_string() && *code == "trailer_already_parked") return trailerAlreadyParkedText(*detail);
    }
    // A filled-in text is no row of the tables; its source and arguments are.
    if (!error.templateSource().isEmpty()) return tr(error.templateSource(), error.templateArgs());
    return UiStrings::serverError(error.message());
}

QString apiErrorText(const std::exception& error) {
    // Exceptions of other types give their what() text, read as UTF-8 and not translated.
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    return QString::fromUtf8(error.what());
}

QString apiErrorText(const std::exception_ptr& failure) {
    // Rethrowing a null pointer is undefined, so it is answered here with an empty string, as is a
    // thrown object that is no std::exception.
    if (!failure) return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return apiErrorText(e);
    } catch (...) {
        return QString();
    }
}

}  // namespace korvelan
