/*
 * Reads the claims of an access token and derives from them the names that device records are
 * stored under. The token text is split, decoded and parsed into a payload object; the expiry and
 * the subject are then picked from it. Subject and member make an account id, and that id with the
 * service address is hashed into a scope.
 */
#include "application/api/access_token.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>
#include <cmath>

namespace korvelan {

std::optional<Json> accessTokenPayload(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    QByteArray encoded = parts[1].toLatin1();
    // Anything outside the base64url alphabet (a non-Latin-1 character turns
    // into '?') makes the token unreadable.
    for (const char c : encoded) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '=';
        if (!ok) return std::nullopt;
    }
    while (encoded.size() % 4 != 0) encoded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    try {
        Json payload =
            parseJson(std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
        if (!payload.is_object()) return std::nullopt;
        return payload;
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

std::optional<qint64> accessTokenExpiry(const QString& token) {
    const auto payload = accessTokenPayload(token);
    if (!payload) return std::nullopt;
    const Json* exp = jsonMember(*payload, "exp");
    if (!exp) return std::nullopt;
    if (exp->is_number_integer()) {
        // The unsigned value is checked before the signed read, so 9223372036854775808 gives none
        // instead of wrapping to a negative time.
        if (exp->is_number_unsigned() && exp->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return exp->get<std::int64_t>();
    }
    if (exp->is_number_float()) {
        const double v = exp->get<double>();
        // The bound lies just under 2^63 (about 9.223e18), which keeps the cast below defined;
        // 1700000000.9 passes and becomes 1700000000.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
        return static_cast<qint64>(std::trunc(v));
    }
    return std::nullopt;
}

std::optional<std::string> korvelanSubject(const Json& payload) {
    const Json* iss = jsonMember(payload, "iss");
    const Json* aud = jsonMember(payload, "aud");
    const Json* sub = jsonMember(payload, "sub");
    if (!iss || !iss->is_string() || iss->get<std::string>() != "korvelan") return std::nullopt;
    // A JSON list as audience is refused, even one that contains this name.
    if (!aud || !aud->is_string() || aud->get<std::string>() != "korvelan-api") return std::nullopt;
    if (!sub || !sub->is_string()) return std::nullopt;
    return sub->get<std::string>();
}

QByteArray membershipAccountId(const std::string& sub, const std::string& member) {
    // JSON quoting keeps the two parts apart whatever characters they hold, and invalid UTF-8 is
    // replaced instead of throwing.
    return QByteArray::fromStdString(Json::array({sub, member}).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Device record keys end in this text, so a change to its form would orphan the stored records.
QString accountScope(const QString& address, const QByteArray& accountId) {
    return QString::fromLatin1(
        QCryptographicHash::hash(address.toUtf8() + '|' + accountId, QCryptographicHash::Sha256).toHex());
}

}  // namespace korvelan
