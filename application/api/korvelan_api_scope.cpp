// The account scope: the name of an account's records on the device.
#include "application/api/access_token.h"
#include "application/api/korvelan_api.h"
#include "application/configuration/app_configuration.h"

namespace korvelan {

// The id comes from the token's subject and "mid" when both are non-empty, so it does not hang on
// the rest of the token's text. Otherwise the raw token stays the id, and without a token the id
// is empty.
QString KorvelanApi::mediaScopeForToken(const QString& address, const std::optional<QString>& accessToken) {
    QByteArray accountId = accessToken ? accessToken->toUtf8() : QByteArray();
    if (accessToken) {
        try {
            if (const auto payload = accessTokenPayload(*accessToken)) {
                const auto sub = korvelanSubject(*payload);
                const Json* mid = jsonMember(*payload, "mid");
                if (sub && !sub->empty() && mid && mid->is_string() && !mid->get<std::string>().empty()) {
                    accountId = membershipAccountId(*sub, mid->get<std::string>());
                }
            }
        } catch (...) {
            // An unreadable token is named by its raw text.
        }
    }
    return accountScope(address, accountId);
}

QString KorvelanApi::localMediaScope() const {
    return mediaScopeForToken(AppConfiguration::resolveApi(), _accessToken);
}

// This key and the two below follow the _accessToken held at the moment of the call. logout
// therefore takes them before it resets the token; later they would name another scope.
QString KorvelanApi::_contextKey() const { return kSessionContextPrefix + localMediaScope(); }

QString KorvelanApi::_pushTokenKey() const { return kPushTokenPrefix + localMediaScope(); }

QString KorvelanApi::_biometricKey() const { return kBiometricPrefix + localMediaScope(); }

}  // namespace korvelan
