#pragma once
// The one error of the service client. It carries data, not a display text:
// what kind of failure it is, the status, the seconds to wait, the service's
// detail and message. The text a page shows is made where it is shown, in
// the UI language of that moment (apiErrorText in application/i18n).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>

#include "application/api/service_error_detail.h"

namespace korvelan {

class KorvelanApiException : public std::exception {
public:
    // What went wrong, so that callers need not read status numbers.
    enum class Kind {
        // The request has no usable session: none is held, a re-login is
        // required, the session changed while it ran, or the service
        // answered an authenticated request with 401 or 403.
        SignedOut,
        // The service refused the request and said why (its message and
        // detail); also the failures pages raise themselves.
        Refused,
        // The service asked to wait (429 or 503, or a cool-down still
        // running); retryAfter() holds the seconds when known.
        RateLimited,
        // No complete reply: no connection, a time limit, TLS refused.
        Offline,
        // A reply came but cannot be used: not JSON, of the wrong shape, or
        // not the file asked for.
        BadReply,
    };

    // A refusal with this text: a service message as received, or a page's
    // own failure (a Spanish source text that the text form translates).
    explicit KorvelanApiException(QString message, std::optional<int> statusCode = std::nullopt,
                                  std::optional<qint64> retryAfter = std::nullopt,
                                  std::optional<ServiceErrorDetail> detail = std::nullopt);
    KorvelanApiException(Kind kind, QString message, std::optional<int> statusCode = std::nullopt,
                         std::optional<qint64> retryAfter = std::nullopt,
                         std::optional<ServiceErrorDetail> detail = std::nullopt);

    // One of the client's own messages with placeholders: `source` is the
    // Spanish source text and `args` fill {0}, {1} … The text form is the
    // row of the UI language with the same arguments, so the seconds or the
    // status are never lost to a language.
    static KorvelanApiException fromTemplate(Kind kind, const QString& source, const QStringList& args,
                                             std::optional<int> statusCode = std::nullopt,
                                             std::optional<qint64> retryAfter = std::nullopt,
                                             std::optional<ServiceErrorDetail> detail = std::nullopt);

    // The request has no session, or the session changed while it ran.
    static KorvelanApiException signedOut(std::optional<int> statusCode = std::nullopt);
    // A reply or download larger than the client accepts; it was cut off.
    static KorvelanApiException tooLarge();

    Kind kind() const { return _kind; }
    // The service's message as received, or the client's own Spanish source
    // text with its arguments filled in.
    const QString& message() const { return _message; }
    std::optional<int> statusCode() const { return _statusCode; }
    std::optional<qint64> retryAfter() const { return _retryAfter; }
    const std::optional<ServiceErrorDetail>& detail() const { return _detail; }
    // Source text and arguments of a message made by fromTemplate; an empty
    // source otherwise.
    const QString& templateSource() const { return _source; }
    const QStringList& templateArgs() const { return _args; }

    // The message in UTF-8; it never holds a token.
    const char* what() const noexcept override { return _what.c_str(); }

private:
    Kind _kind;
    QString _message;
    std::optional<int> _statusCode;
    std::optional<qint64> _retryAfter;
    std::optional<ServiceErrorDetail> _detail;
    std::string _what;
    QString _source;
    QStringList _args;
};

// A "retry-after" header read as a decimal integer (surrounding blanks and a
// sign allowed); none when missing or of any other form, an HTTP date
// included. Values beyond the integer range saturate.
std::optional<qint64> parseRetryAfter(const QByteArray& header);

// The body of a reply turned into the decoded value of a success, or the
// error of a refusal:
// - a body that is not UTF-8 JSON (an empty one included) fails with no
//   status code: "No se pudo leer la respuesta del servidor." below 400,
//   "Error del servidor ({status})." from 400;
// - below 400 the parsed value is returned, whatever its JSON type;
// - from 400 the service's message and detail are read from its "detail".
// The kind of a refusal follows its status: 429 and 503 ask to wait, and 401
// and 403 mean a lost session when the request was `authenticated`.
Json decodeServiceReply(int status, const QByteArray& body, const QByteArray& retryAfterHeader = {},
                        bool authenticated = true);

}  // namespace korvelan
