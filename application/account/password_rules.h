#pragma once
// The two input rules every form applies: to a new password wherever one is
// chosen, and to an e-mail address. Pure functions of their text.
#include <QString>

namespace korvelan {

// 8 to 256 code points (nothing trimmed), at least one upper-case and one
// lower-case letter by the Unicode case mappings, and one ASCII digit.
bool validNewPassword(const QString& password);

// The rule as the user reads it, in the current UI language.
QString newPasswordHint();

// A plain address: trimmed, at most 254 characters, a local part of at most
// 64, and domain labels of 1 to 63 characters that neither begin nor end
// with "-".
bool validEmailAddress(const QString& address);

}  // namespace korvelan
