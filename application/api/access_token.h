#pragma once
// Reading an access token (a JWT) without verifying it: the client needs only
// its expiry, to renew in time, and later its identity claims. The service
// checks the signature; nothing here trusts the token.
#include <QString>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan {

// The payload object of a token of three "."-separated parts whose middle
// part is base64url (padding optional) of UTF-8 JSON; none otherwise.
std::optional<Json> accessTokenPayload(const QString& token);

// "exp" of the payload in whole seconds since 1970-01-01 UTC (a real number
// is truncated); none when the token cannot be read or "exp" is no number.
std::optional<qint64> accessTokenExpiry(const QString& token);

}  // namespace korvelan
