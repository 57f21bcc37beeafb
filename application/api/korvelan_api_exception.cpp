/*
 * Turns the outcome of a service call into a parsed JSON value or a thrown error.
 * decodeServiceReply parses the body before it looks at the status; only a parsed body with status
 * 400 or above is classified by refusalKind and searched for the service's own words. Errors made
 * by fromTemplate keep source and arguments beside the filled text, so the sentence can be rebuilt
 * in another language.
 */
#include "application/api/korvelan_api_exception.h"

#include <limits>

#include "application/api/reply_decoder.h"

namespace korvelan {

using Kind = KorvelanApiException::Kind;

namespace {

// {0}, {1} … of a source text filled with its arguments, untranslated.
QString filled(QString text, const QStringList& args) {
    // With "404" as the one argument, "Operación no completada ({0})." becomes "Operación no
    // completada (404).". A placeholder without an argument stays as written.
    for (qsizetype i = 0; i < args.size(); ++i) text.replace(u'{' + QString::number(i) + u'}', args[i]);
    return text;
}

// A 401 to a call without a session, such as the sign-in, stays Refused: there is no session to
// lose, and the caller keeps the service's message.
Kind refusalKind(int status, bool authenticated) {
    if (status == 429 || status == 503) return Kind::RateLimited;
    if (authenticated && (status == 401 || status == 403)) return Kind::SignedOut;
    return Kind::Refused;
}

}  // namespace

KorvelanApiException::KorvelanApiException(QString message, std::optional<int> statusCode,
                                           std::optional<qint64> retryAfter, std::optional<ServiceErrorDetail> detail)
    : KorvelanApiException(Kind::Refused, std::move(message), statusCode, retryAfter, std::move(detail)) {}

// _what is built from _message, not from the parameter, which has been moved from by then. This
// relies on _message being declared before _what in the class.
KorvelanApiException::KorvelanApiException(Kind kind, QString message, std::optional<int> statusCode,
                                           std::optional<qint64> retryAfter, std::optional<ServiceErrorDetail> detail)
    : _kind(kind),
      _message(std::move(message)),
      _statusCode(statusCode),
      _retryAfter(retryAfter),
      _detail(std::move(detail)),
      _what(_message.toStdString()) {}

KorvelanApiException KorvelanApiException::fromTemplate(Kind kind, const QString& source, const QStringList& args,
                                                        std::optional<int> statusCode, std::optional<qint64> retryAfter,
                                                        std::optional<ServiceErrorDetail> detail) {
    KorvelanApiException e(kind, filled(source, args), statusCode, retryAfter, std::move(detail));
    e._source = source;
    e._args = args;
    return e;
}

KorvelanApiException KorvelanApiException::signedOut(std::optional<int> statusCode) {
    return KorvelanApiException(Kind::SignedOut, QStringLiteral("Vuelve a iniciar sesión."), statusCode);
}

KorvelanApiException KorvelanApiException::tooLarge() {
    return KorvelanApiException(Kind::BadReply, QStringLiteral("La respuesta del servidor es demasiado grande."));
}

// "+30" gives 30 and "-5" gives -5, so callers must expect a negative wait; "1.5" gives none.
std::optional<qint64> parseRetryAfter(const QByteArray& header) {
    const QByteArray text = header.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Nothing left after the trim and the sign means no digits: an empty header or a lone "-" is
    // none, not zero.
    if (i == text.size()) return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // The limit is tested before multiplying, so the product cannot overflow. Once at kMax,
        // each further digit leaves it there, while a later non-digit still makes the result none.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

Json decodeServiceReply(int status, const QByteArray& body, const QByteArray& retryAfterHeader, bool authenticated) {
    Json parsed;
    bool parsedOk = false;
    if (!body.isEmpty()) {
        try {
            parsed = parseServiceJson(body);
            parsedOk = true;
        } catch (const JsonParseError&) {}
    }
    if (!parsedOk) {
        // A success whose body does not read is no error of the server's.
        if (status < 400) {
            throw KorvelanApiException(Kind::BadReply, QStringLiteral("No se pudo leer la respuesta del servidor."));
        }
        // Thrown before refusalKind is asked: a 503 with an HTML body is BadReply, not
        // RateLimited, and its retry-after header is not read.
        throw KorvelanApiException::fromTemplate(Kind::BadReply, QStringLiteral("Error del servidor ({0})."),
                                                 {QString::number(status)});
    }
    if (status < 400) return parsed;
    const Kind kind = refusalKind(status, authenticated);

    const Json* d = jsonMember(parsed, "detail");
    std::optional<ServiceErrorDetail> detail;
    QString message;
    // The client's own sentence with the status, unless the service says more.
    bool ownTemplate = false;
    if (d && d->is_array()) {
        detail = validationErrorDetail(*d);
        message = QStringLiteral("Revisa los datos del formulario.");
    } else if (d && d->is_string()) {
        message = qText(d->get<std::string>());
    } else {
        ownTemplate = true;
    }
    // An object also passed through the else above, so ownTemplate is already true and only a text
    // "message" clears it. A 409 with {"detail": {"code": "x"}} reads "Operación no completada
    // (409)." and still carries the object as its detail.
    if (d && d->is_object()) {
        const Json* text = jsonMember(*d, "message");
        if (text && text->is_string()) {
            message = qText(text->get<std::string>());
            ownTemplate = false;
        }
        detail = *d;
    }
    if (ownTemplate) {
        throw KorvelanApiException::fromTemplate(kind, QStringLiteral("Operación no completada ({0})."),
                                                 {QString::number(status)}, status, parseRetryAfter(retryAfterHeader),
                                                 std::move(detail));
    }
    throw KorvelanApiException(kind, message, status, parseRetryAfter(retryAfterHeader), std::move(detail));
}

}  // namespace korvelan
