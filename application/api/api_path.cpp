/*
 * Percent-encodes ids and query values as UTF-8, so that each stays within its own part of a
 * request address.
 */
#include "application/api/api_path.h"

#include <QUrl>

namespace korvelan {

QString pathSegment(const QString& id) {
    QByteArray encoded = QUrl::toPercentEncoding(id);
    // "." and ".." are unreserved yet would be resolved away as path steps.
    if (!encoded.isEmpty() && encoded.count('.') == encoded.size()) {
        // "." becomes "%2E" and ".." becomes "%2E%2E", while "a.b" has another character and stays
        // as it is.
        encoded.replace(".", "%2E");
    }
    return QString::fromLatin1(encoded);
}

QString pathSegment(std::string_view id) {
    return pathSegment(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

QString queryComponent(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString queryComponent(std::string_view value) {
    return queryComponent(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

}  // namespace korvelan
