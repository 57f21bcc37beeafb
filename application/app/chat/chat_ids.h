#pragma once
// The idempotency ids the chat makes on the device: the `client_id` of a
// message and the `request_key` of an attachment. A resend carries the same
// id, so that the service stores the message once.
#include <QString>

namespace korvelan {

// 24 bytes of the system's secure random source as 48 lowercase hex digits.
QString newIdempotencyId();

}  // namespace korvelan
