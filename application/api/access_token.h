#pragma once
// Reading an access token (a JWT) without verifying it: the client needs only
// its expiry, to renew in time, and later its identity claims. The service
// checks the signature; nothing here trusts the token.
#include <QString>
#include <optional>

#include "application/json_value.h"

namespace korvelan {

// The payload object of a token of three "."-separated parts whose middle
// part is base64url (padding optional) of UTF-8 JSON; none otherwise.
std::optional<Json> accessTokenPayload(const QString& token);

// "exp" of the payload in whole seconds since 1970-01-01 UTC (a real number
// is truncated); none when the token cannot be read or "exp" is no number.
std::optional<qint64> accessTokenExpiry(const QString& token);

// The "sub" of a Korvelan access token's payload: "iss" is "korvelan", "aud"
// is "korvelan-api" and "sub" a text. None for any other payload.
std::optional<std::string> korvelanSubject(const Json& payload);

// The account id of one membership: the compact JSON text ["sub","mid"].
QByteArray membershipAccountId(const std::string& sub, const std::string& member);

// The account scope of an account id on a service: the lowercase hex SHA-256
// of the address, "|" and the id.
QString accountScope(const QString& address, const QByteArray& accountId);

}  // namespace korvelan
