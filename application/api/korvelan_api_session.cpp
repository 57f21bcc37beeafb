// Sign-in, sign-out and the calls of the pages shown before signing in.
#include <QUrl>
#include <exception>

#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/api/sign_out_mark.h"
#include "application/api/working_day_gps.h"
#include "application/configuration/app_configuration.h"

namespace korvelan {

namespace {

const QString kLoginPath = QStringLiteral("/auth/login");
const QString kLogoutPath = QStringLiteral("/auth/logout");

QByteArray jsonBody(const Json& data) {
    return QByteArray::fromStdString(data.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json optionalText(const std::optional<QString>& text) { return text ? Json(stdText(*text)) : Json(nullptr); }

// A stored value, or none when the storage fails; its first failure is kept
// in `failure`.
QCoro::Task<std::optional<QString>> readOrNone(SecureStorage& storage, QString key, std::exception_ptr& failure) {
    try {
        co_return co_await storage.read(std::move(key));
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    co_return std::nullopt;
}

// The keys of a sign-out noted in the secure storage by earlier builds, kept
// as a JSON list of texts; nothing for anything else.
QStringList notedKeysOf(const std::optional<QString>& stored) {
    QStringList keys;
    if (!stored) return keys;
    try {
        const QByteArray utf8 = stored->toUtf8();
        const Json list = parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        if (!list.is_array()) return keys;
        for (const Json& key : list) {
            if (key.is_string() && !key.get_ref<const std::string&>().empty())
                keys.append(qText(key.get<std::string>()));
        }
    } catch (const JsonParseError&) {}
    return keys;
}

void addKeys(PendingSignOut& pending, const QStringList& keys) {
    for (const QString& key : keys) {
        if (!pending.keys.contains(key)) pending.keys.append(key);
    }
}

bool namesTokens(const PendingSignOut& pending) {
    return pending.keys.contains(KorvelanApi::kAccessTokenKey) || pending.keys.contains(KorvelanApi::kRefreshTokenKey);
}

// The refresh token a sign-out left marked, because the service never heard
// of that sign-out, when the one on the device is that token; else none.
QCoro::Task<std::optional<QString>> markedRefreshToken(const SignOutMark& mark, SecureStorage& storage) {
    try {
        const std::optional<PendingSignOut> pending = mark.read();
        if (!pending || pending->refreshDigest.isEmpty() || !pending->keys.contains(KorvelanApi::kRefreshTokenKey)) {
            co_return std::nullopt;
        }
        std::optional<QString> token = co_await storage.read(KorvelanApi::kRefreshTokenKey);
        if (token && SignOutMark::digestOf(*token) == pending->refreshDigest) co_return token;
    } catch (...) {
        // Nothing to name: the sign-in goes on.
    }
    co_return std::nullopt;
}

bool unavailable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SecureStorageUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void KorvelanApi::keepSignOutMarkIn(QString file) { _signOutMark = std::make_unique<SignOutMark>(std::move(file)); }

QCoro::Task<> KorvelanApi::restore() {
    // A sign-out left unfinished is finished first; tokens it could not
    // remove are never loaded again.
    std::optional<PendingSignOut> pending = _pendingSignOut();
    std::exception_ptr noteFailure;
    try {
        const std::optional<QString> note = co_await _storage->read(kPendingSignOutKey);
        if (note) {
            if (!pending) pending.emplace();
            addKeys(*pending, notedKeysOf(note) << kPendingSignOutKey);
        }
    } catch (...) {
        noteFailure = std::current_exception();
    }
    if (pending) {
        std::exception_ptr failure;
        // A refresh token that a sign-out could not remove may be all that
        // still ends its session at the service (that sign-out's own call
        // may have failed too): the service is told before the token goes.
        // It stays, marked, until the service has answered; and the mark acts
        // only on the token it names: the one on the device may be a later
        // sign-in's, which a stale or unreadable mark must not end.
        QStringList kept;
        if (pending->keys.contains(kRefreshTokenKey)) {
            const std::optional<QString> refresh = co_await readOrNone(*_storage, kRefreshTokenKey, failure);
            if (refresh && !refresh->isEmpty()) {
                if (SignOutMark::digestOf(*refresh) != pending->refreshDigest) {
                    pending->keys.removeAll(kRefreshTokenKey);
                    pending->keys.removeAll(kAccessTokenKey);
                    pending->refreshDigest.clear();
                } else if (!co_await _tellServiceOfSignOut(*refresh, std::nullopt)) {
                    kept.append(kRefreshTokenKey);
                }
            }
        }
        co_await _finishSignOut(*pending, failure, kept);
        if (namesTokens(*pending)) {
            _accessToken.reset();
            _refreshToken.reset();
            // Without a keyring the start says so; a keyring that only kept
            // the keys (a locked one) lets it go on, signed out.
            if (failure && unavailable(failure)) std::rethrow_exception(failure);
            co_return;
        }
    }
    if (noteFailure) std::rethrow_exception(noteFailure);
    // Read both first: the tokens change together or not at all.
    std::optional<QString> access = co_await _storage->read(kAccessTokenKey);
    std::optional<QString> refresh = co_await _storage->read(kRefreshTokenKey);
    _accessToken = std::move(access);
    _refreshToken = std::move(refresh);
}

QCoro::Task<Json> KorvelanApi::login(QString companyCode, QString password, QString username) {
    const QString code = companyCode.trimmed().toUpper();
    const QString user = username.trimmed();
    Json body = Json::object();
    body["company_code"] = stdText(code);
    body["username"] = stdText(user);
    body["password"] = stdText(password);
    // The service ends the session this device held before, also one whose
    // sign-out it never heard of.
    std::optional<QString> previous = _refreshToken;
    if (!previous) previous = co_await markedRefreshToken(*_signOutMark, *_storage);
    if (previous) body["previous_refresh_token"] = stdText(*previous);

    Json reply = co_await _request("POST", kLoginPath, std::move(body), false);
    const Json* access = jsonMember(reply, "access_token");
    if (!access || jsonText(*access).empty())
        throw KorvelanApiException(KorvelanApiException::Kind::BadReply,
                                   QStringLiteral("No se recibió una sesión válida."));

    _gps->stopLiveGps();
    ++_sessionGeneration;
    _reauthRequired = false;
    _sessionLeftOnDevice = false;
    _entityTag.reset();
    co_await _storeTokens(reply);
    _keepNewTokens();

    const Json* membership = jsonMember(reply, "membership");
    const Json* company = jsonMember(reply, "company");
    if (membership && membership->is_object() && company && company->is_object()) {
        co_await _records->cacheSessionContext(*membership, *company);
    }
    co_await _storage->write(kCompanyCodeKey, code);
    co_await _storage->write(kUsernamePrefix + code, user);
    co_return reply;
}

QCoro::Task<> KorvelanApi::logout(bool forgetUser) {
    _gps->stopLiveGps();
    if (_renewal.isValid()) {
        const SharedTask<bool> renewal = _renewal;
        try {
            co_await renewal.within(_timers, kRenewalWait);
        } catch (...) {
            // The session ends anyway.
        }
    }

    // The account's keys are named while its access token is still held.
    const QString contextKey = _contextKey();
    const QString pushKey = _pushTokenKey();
    const QString biometricKey = _biometricKey();
    const std::optional<QString> refreshToken = _refreshToken;

    // The session ends in memory before the storage is touched at all, so
    // that no answer of the storage can keep it.
    ++_sessionGeneration;
    _entityTag.reset();
    _sameBodies.clear();
    _accessToken.reset();
    _refreshToken.reset();
    _reauthRequired = false;
    _sessionLeftOnDevice = false;

    // Then on the device, outside the storage: whatever the storage answers
    // below, and if the program ends meanwhile, no later start restores the
    // session.
    PendingSignOut pending = _pendingSignOut().value_or(PendingSignOut{});
    addKeys(pending, {biometricKey, pushKey, contextKey, kRefreshTokenKey, kAccessTokenKey});
    pending.forgetUser = pending.forgetUser || forgetUser;
    if (refreshToken) pending.refreshDigest = SignOutMark::digestOf(*refreshToken);
    std::exception_ptr markFailure;
    try {
        _signOutMark->write(pending);
    } catch (...) {
        markFailure = std::current_exception();
    }

    // The first failure of the storage is passed on once every step ran.
    std::exception_ptr failure;
    const std::optional<QString> pushToken = co_await readOrNone(*_storage, pushKey, failure);

    if (refreshToken) co_await _tellServiceOfSignOut(*refreshToken, pushToken);
    if (pushToken) clearPushInstallation();

    const bool marked = co_await _finishSignOut(pending, failure);
    // Tokens still in the storage and no mark naming them: the next start
    // would load them and be signed in again. Nothing on this device can
    // stop that now; the member is told instead of left to find out.
    if (namesTokens(pending) && !marked && markFailure) _sessionLeftOnDevice = true;
    if (failure) std::rethrow_exception(failure);
    if (markFailure) std::rethrow_exception(markFailure);
}

QCoro::Task<bool> KorvelanApi::_tellServiceOfSignOut(QString refreshToken, std::optional<QString> pushToken) {
    Json body = Json::object();
    body["refresh_token"] = stdText(refreshToken);
    if (pushToken) body["push_token"] = stdText(*pushToken);
    // Only the content type: the refresh token is the credential here.
    const Headers headers{{QByteArray("Content-Type"), QByteArray("application/json")}};
    try {
        const QByteArray payload = jsonBody(body);
        const HttpReply reply =
            co_await _sendWithin(QByteArray("POST"), _url(kLogoutPath), headers, payload, kLogoutWait);
        // 401: the service knows the token no more.
        co_return (reply.status >= 200 && reply.status < 300) || reply.status == 401;
    } catch (...) {
        // Best effort: the sign-out goes on whatever the service says.
    }
    co_return false;
}

std::optional<PendingSignOut> KorvelanApi::_pendingSignOut() const {
    try {
        return _signOutMark->read();
    } catch (const SignOutMarkError&) {
        // A mark that cannot be read names no refresh token: it keeps out
        // only tokens that cannot be read either.
        return PendingSignOut{{kRefreshTokenKey, kAccessTokenKey}, false, {}};
    }
}

QCoro::Task<bool> KorvelanApi::_finishSignOut(PendingSignOut& pending, std::exception_ptr& failure, QStringList kept) {
    if (pending.forgetUser) {
        try {
            const std::optional<QString> code = co_await _storage->read(kCompanyCodeKey);
            // The company code itself stays.
            if (code) addKeys(pending, {kUsernamePrefix + *code});
            pending.forgetUser = false;
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // Each key on its own: one that cannot go does not keep the others.
    QStringList left;
    for (const QString& key : pending.keys) {
        if (kept.contains(key)) {
            left.append(key);
            continue;
        }
        try {
            co_await _storage->remove(key);
        } catch (...) {
            if (!failure) failure = std::current_exception();
            left.append(key);
        }
    }
    pending.keys = left;
    try {
        _signOutMark->write(pending);
        co_return true;
    } catch (...) {
        // The mark as it was stays; the next start tries again.
    }
    co_return false;
}

void KorvelanApi::_keepNewTokens() {
    // A sign-out that could not remove the tokens of an earlier session must
    // not remove these at the next start, nor the user name just saved.
    std::optional<PendingSignOut> pending = _pendingSignOut();
    if (!pending) return;
    pending->keys.removeAll(kAccessTokenKey);
    pending->keys.removeAll(kRefreshTokenKey);
    pending->refreshDigest.clear();
    pending->forgetUser = false;
    try {
        _signOutMark->write(*pending);
    } catch (...) {
        // The sign-in stands; at worst the next start asks to sign in again.
    }
}

QCoro::Task<Json> KorvelanApi::registerCompany(CompanyRegistration form) {
    Json body = Json::object();
    body["company_name"] = stdText(form.companyName);
    body["tax_id"] = stdText(form.taxId);
    body["address"] = stdText(form.address);
    body["owner_name"] = stdText(form.ownerName);
    body["username"] = stdText(form.username);
    body["password"] = stdText(form.password);
    body["terms_accepted"] = form.termsAccepted;
    body["privacy_acknowledged"] = form.privacyAcknowledged;
    body["authority_confirmed"] = form.authorityConfirmed;
    body["legal_version"] = stdText(form.legalVersion);
    body["legal_language"] = stdText(form.legalLanguage);
    body["legal_bundle_hash"] = stdText(form.legalBundleHash);
    body["owner_email"] = stdText(form.ownerEmail);
    body["language"] = stdText(form.language);
    body["recovery_one"] = stdText(form.recoveryOne);
    body["recovery_two"] = stdText(form.recoveryTwo);
    if (form.secondOwnerFullName) {
        body["second_owner"] = Json{{"full_name", optionalText(form.secondOwnerFullName)},
                                    {"username", optionalText(form.secondOwnerUsername)},
                                    {"password", optionalText(form.secondOwnerPassword)}};
    }
    co_return co_await _request("POST", QStringLiteral("/auth/register-company"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::legalDocuments(QString language) {
    const QString path =
        QStringLiteral("/legal/current?language=") + QString::fromLatin1(QUrl::toPercentEncoding(language));
    co_return co_await _request("GET", path, std::nullopt, false);
}

QCoro::Task<Json> KorvelanApi::previewContractorInvitation(QString code) {
    Json body = Json::object();
    body["code"] = stdText(code);
    co_return co_await _request("POST", QStringLiteral("/contractors/invitations/preview"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::joinContractor(Json body) {
    co_return co_await _request("POST", QStringLiteral("/contractors/join"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::recoverPassword(Json body) {
    co_return co_await _request("POST", QStringLiteral("/auth/recovery/reset"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::requestEmailRecovery(QString companyCode, QString email, QString language) {
    Json body = Json::object();
    body["email"] = stdText(email);
    body["language"] = stdText(language);
    body["company_code"] = stdText(companyCode);
    co_return co_await _request("POST", QStringLiteral("/auth/email/recover"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::requestAccountDeletionSignedOut(Json body) {
    co_return co_await _request("POST", QStringLiteral("/account-deletion/request"), std::move(body), false);
}

QCoro::Task<Json> KorvelanApi::accountDeletionStatus(QString receiptToken) {
    Json body = Json::object();
    body["receipt_token"] = stdText(receiptToken);
    co_return co_await _request("POST", QStringLiteral("/account-deletion/status"), std::move(body), false);
}

}  // namespace korvelan
