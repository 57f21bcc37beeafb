#pragma once
// The theme's colours of the member profiles: an active member, one pending
// or suspended, a temporary password, and the light tint behind a trip's
// status chip.
#include <QColor>

namespace korvelan::theme::profile {

const QColor& active();
const QColor& pending();
const QColor& temporaryPassword();
inline constexpr int kStatusTintAlpha = 28;

}  // namespace korvelan::theme::profile
