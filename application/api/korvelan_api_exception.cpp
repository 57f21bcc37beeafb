#include "application/api/korvelan_api_exception.h"

#include <limits>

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
    const QString place = memberText(detail, "parking_name").value_or(memberText(detail, "parking_address").value_or(QString()));
    QString text = tr("El remolque {0} ya está registrado en {1}.", {plate, place});
    const QString dock = memberText(detail, "dock").value_or(QString());
    if (!dock.isEmpty()) text += QStringLiteral(" · ") + tr("Muelle {0}", {dock});
    const Json* loadState = jsonMember(detail, "load_state");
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

KorvelanApiException::KorvelanApiException(QString message, std::optional<int> statusCode,
                                           std::optional<qint64> retryAfter,
                                           std::optional<ServiceErrorDetail> detail)
    : _message(std::move(message)),
      _statusCode(statusCode),
      _retryAfter(retryAfter),
      _detail(std::move(detail)),
      _what(_message.toStdString()) {}

KorvelanApiException KorvelanApiException::fromTemplate(const QString& source, const QStringList& args,
                                                      std::optional<int> statusCode,
                                                      std::optional<qint64> retryAfter,
                                                      std::optional<ServiceErrorDetail> detail) {
    KorvelanApiException e(tr(source, args), statusCode, retryAfter, std::move(detail));
    e._source = source;
    e._args = args;
    return e;
}

QString KorvelanApiException::toString() const {
    if (_detail && _detail->is_object()) {
        const Json* code = jsonMember(*_detail, "code");
        if (code && code->is_string() && *code == "trailer_already_parked") return trailerAlreadyParkedText(*_detail);
    }
    // A filled-in translation is no text the tables know; the source and its
    // arguments are.
    if (!_source.isEmpty()) return tr(_source, _args);
    return UiStrings::serverError(_message);
}

std::optional<qint64> parseRetryAfter(const QByteArray& header) {
    const QByteArray text = header.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

Json decodeServiceReply(int status, const QByteArray& body, const QByteArray& retryAfterHeader) {
    Json parsed;
    bool parsedOk = false;
    if (!body.isEmpty()) {
        try {
            parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
            parsedOk = true;
        } catch (const JsonParseError&) {
        }
    }
    if (!parsedOk) throw KorvelanApiException::fromTemplate(QStringLiteral("Error del servidor ({0})."), {QString::number(status)});
    if (status < 400) return parsed;

    const Json* d = jsonMember(parsed, "detail");
    std::optional<ServiceErrorDetail> detail;
    QString message;
    // The client's own sentence with the status, unless the service says more.
    bool ownTemplate = false;
    if (d && d->is_array()) {
        detail = validationErrorDetail(*d);
        message = tr("Revisa los datos del formulario.");
    } else if (d && d->is_string()) {
        message = qText(d->get<std::string>());
    } else {
        ownTemplate = true;
    }
    if (d && d->is_object()) {
        const Json* text = jsonMember(*d, "message");
        if (text && text->is_string()) {
            message = qText(text->get<std::string>());
            ownTemplate = false;
        }
        detail = *d;
    }
    if (ownTemplate) {
        throw KorvelanApiException::fromTemplate(QStringLiteral("Operación no completada ({0})."),
                                                 {QString::number(status)}, status,
                                                 parseRetryAfter(retryAfterHeader), std::move(detail));
    }
    throw KorvelanApiException(message, status, parseRetryAfter(retryAfterHeader), std::move(detail));
}

}  // namespace korvelan
