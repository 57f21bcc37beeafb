#pragma once
// The one error of the service client. Pages show it through toString(): the
// client's own messages are made in the UI language when raised, a message of
// the service is kept as received and translated when shown.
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
    explicit KorvelanApiException(QString message, std::optional<int> statusCode = std::nullopt,
                                  std::optional<qint64> retryAfter = std::nullopt,
                                  std::optional<ServiceErrorDetail> detail = std::nullopt);

    // One of the client's own messages with placeholders: `source` is the
    // Spanish source text and `args` fill it. The message is made in the UI
    // language now; the text form follows the UI language with the same
    // arguments, so the seconds or the status are never lost to a language.
    static KorvelanApiException fromTemplate(const QString& source, const QStringList& args,
                                             std::optional<int> statusCode = std::nullopt,
                                             std::optional<qint64> retryAfter = std::nullopt,
                                             std::optional<ServiceErrorDetail> detail = std::nullopt);

    const QString& message() const { return _message; }
    std::optional<int> statusCode() const { return _statusCode; }
    std::optional<qint64> retryAfter() const { return _retryAfter; }
    const std::optional<ServiceErrorDetail>& detail() const { return _detail; }

    // The text to show: a sentence of its own for the codes that have one,
    // otherwise the message in the UI language.
    QString toString() const;

    // The message in UTF-8; it never holds a token.
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::optional<int> _statusCode;
    std::optional<qint64> _retryAfter;
    std::optional<ServiceErrorDetail> _detail;
    std::string _what;
    // Source text and arguments of a client message made by fromTemplate.
    QString _source;
    QStringList _args;
};

// A "retry-after" header read as a decimal integer (surrounding blanks and a
// sign allowed); none when missing or of any other form, an HTTP date
// included. Values beyond the integer range saturate.
std::optional<qint64> parseRetryAfter(const QByteArray& header);

// The body of a reply turned into the decoded value of a success, or the
// error of a refusal:
// - a body that is not UTF-8 JSON (an empty one included) fails with
//   "Error del servidor ({status})." and no status code, whatever the status;
// - below 400 the parsed value is returned, whatever its JSON type;
// - from 400 the service's message and detail are read from its "detail".
Json decodeServiceReply(int status, const QByteArray& body, const QByteArray& retryAfterHeader = {});

}  // namespace korvelan
