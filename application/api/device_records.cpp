/*
 * Keeps small per-device and per-account records in secure storage and erases those of a deleted
 * account. The erasure follows a plan, a JSON record of scopes and member ids, which is held in
 * memory and written to storage before anything is removed. GPS records go first, under the GPS
 * lock, then the records of each scope, and the plan itself last, so an interrupted run can be
 * repeated from the start. Ending the session is part of the first run, while a retry removes the
 * stored tokens itself.
 */
#include "application/api/device_records.h"

#include <set>

#include "application/api/access_token.h"
#include "application/api/korvelan_api.h"
#include "application/api/working_day_gps.h"
#include "application/configuration/app_configuration.h"
#include "platform/async/bind_coroutine.h"

namespace korvelan {

namespace {

// Invalid UTF-8 inside a text is replaced, so writing a record does not fail on it.
QString jsonDump(const Json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A stored text parsed as a JSON object; none for anything else.
std::optional<Json> storedObject(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    try {
        const QByteArray utf8 = text->toUtf8();
        Json value = parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        if (value.is_object()) return value;
    } catch (const JsonParseError&) {}
    return std::nullopt;
}

// The queue key a GPS storage key belongs to: the key itself, or the key
// without its ":v2" manifest or ":v2:page:<n>" page suffix.
QString queueBaseOf(const QString& key) {
    static const QString manifest = QStringLiteral(":v2");
    static const QString page = QStringLiteral(":v2:page:");
    if (key.endsWith(manifest)) return key.chopped(manifest.size());
    const qsizetype at = key.lastIndexOf(page);
    if (at >= 0) {
        const QStringView number = QStringView(key).sliced(at + page.size());
        // A page suffix needs at least one ASCII digit after it: "k:v2:page:12" gives "k", while
        // "k:v2:page:" and "k:v2:page:1x" come back whole. The code point test is there because
        // isDigit also accepts digits of other scripts.
        bool digitsOnly = !number.isEmpty();
        for (const QChar c : number) digitsOnly = digitsOnly && c.isDigit() && c.unicode() < 128;
        if (digitsOnly) return key.left(at);
    }
    return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small device records

SecureStorage& DeviceRecords::storage() { return *_api._storage; }

QCoro::Task<> DeviceRecords::cacheSessionContext(Json membership, Json company) {
    const auto copied = [](const Json& from, std::initializer_list<const char*> keys) {
        Json out = Json::object();
        for (const char* key : keys) {
            // A missing member is written as null, so the stored record has the same keys whatever
            // the service sent.
            const Json* value = jsonMember(from, key);
            out[key] = value ? *value : Json(nullptr);
        }
        return out;
    };
    Json record = Json::object();
    record["membership"] = copied(membership, {"id", "role", "state", "documents_approved"});
    record["company"] = copied(company, {"id", "name"});
    const QString key = _api._contextKey();
    co_await _api._storage->write(key, jsonDump(record));
}

QCoro::Task<std::optional<Json>> DeviceRecords::cachedSessionContext() {
    const std::optional<QString> stored = co_await _api._storage->read(_api._contextKey());
    co_return storedObject(stored);
}

QCoro::Task<bool> DeviceRecords::requiresDeviceUnlock() {
    if (!PlatformCapabilities::isMobile() || !_api.signedIn()) co_return false;
    co_return co_await biometricEnabled();
}

QCoro::Task<bool> DeviceRecords::biometricEnabled() {
    if (!PlatformCapabilities::isMobile()) co_return false;
    const std::optional<QString> flag = co_await _api._storage->read(_api._biometricKey());
    // A missing flag compares unequal to the text, so it counts as disabled.
    co_return flag == QStringLiteral("true");
}

QCoro::Task<> DeviceRecords::saveUiLanguage(QString code) {
    co_await _api._storage->write(KorvelanApi::kUiLanguageKey, code);
}

QCoro::Task<std::optional<QString>> DeviceRecords::savedUiLanguage() {
    co_return co_await _api._storage->read(KorvelanApi::kUiLanguageKey);
}

QCoro::Task<std::optional<QString>> DeviceRecords::savedCompanyCode() {
    co_return co_await _api._storage->read(KorvelanApi::kCompanyCodeKey);
}

QCoro::Task<std::optional<QString>> DeviceRecords::savedUsername() {
    // User names are stored per company code, so the code has to be read first to form the key.
    const std::optional<QString> code = co_await _api._storage->read(KorvelanApi::kCompanyCodeKey);
    if (!code) co_return std::nullopt;
    co_return co_await _api._storage->read(KorvelanApi::kUsernamePrefix + *code);
}

QCoro::Task<> DeviceRecords::saveDeletionReceipt(QString token) {
    co_await _api._storage->write(KorvelanApi::kDeletionReceiptKey, token);
}

QCoro::Task<std::optional<QString>> DeviceRecords::savedDeletionReceipt() {
    co_return co_await _api._storage->read(KorvelanApi::kDeletionReceiptKey);
}

// ---------------------------------------------------------------------------
// Local account erasure

QCoro::Task<bool> DeviceRecords::finishAccountDeletion(QStringList memberIds) {
    const QString address = AppConfiguration::resolveApi();
    // The current scope stands first and is there even without a readable token; the scopes
    // computed below are added unless already listed.
    QStringList scopes{_api.localMediaScope()};
    try {
        // Every membership of this user that was deleted with the account.
        if (_api._accessToken) {
            if (const auto payload = accessTokenPayload(*_api._accessToken)) {
                if (const auto sub = korvelanSubject(*payload)) {
                    for (const QString& member : memberIds) {
                        const QString scope = accountScope(address, membershipAccountId(*sub, stdText(member)));
                        if (!scopes.contains(scope)) scopes.append(scope);
                    }
                }
            }
        }
    } catch (...) {
        // The scopes found so far are erased.
    }

    Json members = Json::array();
    for (const QString& member : memberIds) members.push_back(stdText(member));
    Json scopeList = Json::array();
    for (const QString& scope : scopes) scopeList.push_back(stdText(scope));
    Json record = Json::object();
    // The first scope is also stored alone; the erasure falls back to it when a record has no
    // "scopes" list.
    record["scope"] = stdText(scopes.first());
    record["scopes"] = std::move(scopeList);
    record["members"] = std::move(members);
    // The copy in memory lets a retry in this run work even if the write below fails.
    _pendingErasure = record;
    try {
        // The plan is kept first, so that an end of the program mid-way is
        // finished at the next start.
        co_await _api._storage->write(KorvelanApi::kPendingErasureKey, jsonDump(record));
    } catch (...) {}

    bool ready = true;
    if (onBeforeLocalErasure) {
        try {
            QCoro::Task<> prepare = onBeforeLocalErasure();
            co_await std::move(prepare);
        } catch (...) {
            // A failed preparation does not stop the erasure; it only turns the final result to
            // false.
            ready = false;
        }
    }
    bool erased = false;
    try {
        // The sign-out that follows removes the tokens.
        erased = co_await _eraseLocalAccountTask(record, false);
    } catch (...) {
        erased = false;
    }
    try {
        co_await _api.logout(true);
    } catch (...) {
        // When the sign-out fails, the session is still ended in memory. Raising the generation
        // makes transfers already under way refuse their replies, since they compare it with the
        // value they started with.
        ++_api._sessionGeneration;
        _api._accessToken.reset();
        _api._refreshToken.reset();
    }
    co_return ready&& erased;
}

QCoro::Task<bool> DeviceRecords::retryLocalAccountErasure() {
    try {
        const std::optional<QString> stored = co_await _api._storage->read(KorvelanApi::kPendingErasureKey);
        // The plan in memory wins over the stored one, which may be missing if its write failed.
        std::optional<Json> record = _pendingErasure;
        if (!record && stored) {
            record = storedObject(stored);
            // An unreadable plan reports failure and stays in storage, because taking it for
            // "nothing to do" would hide an unfinished erasure.
            if (!record) co_return false;
        }
        if (!record) co_return true;
        co_return co_await _eraseLocalAccountTask(*record, true);
    } catch (...) {
        co_return false;
    }
}

// Any exception leaves the plan in place, since it is removed at the very end. The steps must
// therefore stay repeatable: a retry runs all of them again, over records that may already be
// gone.
QCoro::Task<bool> DeviceRecords::_eraseLocalAccountTask(Json record, bool withTokens) {
    QStringList members;
    for (const Json& member : readList(record, "members")) {
        const QString id = qText(jsonText(member));
        // Empty ids are dropped because they would match the bare key prefixes; duplicates would
        // only repeat work.
        if (!id.isEmpty() && !members.contains(id)) members.append(id);
    }

    {
        // Never interleaved with an upload, an acknowledgement or a shift end.
        QCoro::Task<> gps = _api.gps().locked<void>(bindCoroutine(
            [](DeviceRecords* self, QStringList erased) -> QCoro::Task<> {
                co_await self->_eraseGpsRecords(erased);
                self->_api.gps().forgetQueues();
            },
            this, members));
        co_await std::move(gps);
    }

    QStringList scopes;
    const Json* listed = jsonMember(record, "scopes");
    if (!listed) {
        scopes.append(qText(readText(record, "scope")));
    } else {
        // A malformed list throws instead of being skipped, so the plan is not cleared while
        // scopes remain unerased.
        if (!listed->is_array()) throw std::runtime_error("erasure record: scopes is not a list");
        for (const Json& scope : *listed) {
            if (!scope.is_string()) throw std::runtime_error("erasure record: a scope is not a text");
            scopes.append(qText(scope.get<std::string>()));
        }
    }

    for (const QString& scope : scopes) {
        if (eraseLocalLibrary) {
            // The library goes before the scope's records; if it fails, this scope's records and
            // the later scopes wait for the retry.
            QCoro::Task<> library = eraseLocalLibrary(scope);
            co_await std::move(library);
        }
        co_await _api._storage->remove(KorvelanApi::kSessionContextPrefix + scope);
        co_await _api._storage->remove(KorvelanApi::kBiometricPrefix + scope);
        co_await _api._storage->remove(KorvelanApi::kPushTokenPrefix + scope);
    }

    if (withTokens) {
        // The account is gone: a start that finishes its erasure must not
        // find its tokens and sign back in.
        co_await _api._storage->remove(KorvelanApi::kAccessTokenKey);
        co_await _api._storage->remove(KorvelanApi::kRefreshTokenKey);
    }

    // This must come after every removal above, as an earlier end of the program would otherwise
    // leave records that nothing remembers to erase.
    co_await _api._storage->remove(KorvelanApi::kPendingErasureKey);
    _pendingErasure.reset();
    co_return true;
}

QCoro::Task<> DeviceRecords::_eraseGpsRecords(QStringList members) {
    // The decisions below all work on this one list of keys, and nothing is removed until they are
    // complete.
    const QStringList keys = co_await _api._storage->keys();

    // Member ids are free text, so "korvelan_gps_queue_a_b_x" may be member
    // "a" with shift "b_x" or member "a_b" with shift "x". Every member whose
    // records are on the device is known by its per-member keys; a queue key
    // is erased only when no other known member has the better claim to it:
    // the other member's own pending list naming it, or a longer id.
    std::set<QString> others;
    for (const QString& key : keys) {
        for (const QString* prefix :
             {&KorvelanApi::kPendingGpsShiftsPrefix, &KorvelanApi::kActiveShiftPrefix, &KorvelanApi::kShiftEndPrefix}) {
            if (key.startsWith(*prefix)) {
                const QString id = key.sliced(prefix->size());
                if (!id.isEmpty() && !members.contains(id)) others.insert(id);
            }
        }
    }
    // Each member's list of pending shifts is kept after its first reading, as many queue keys may
    // ask for the same member.
    std::map<QString, QStringList> pendingShifts;
    // The api and the cache live in this frame, which outlives every call.
    const auto claims = bindCoroutine(
        [](KorvelanApi& api, std::map<QString, QStringList>& cache, QString member, QString base) -> QCoro::Task<bool> {
            auto found = cache.find(member);
            if (found == cache.end()) {
                QStringList read = co_await api.gps().pendingGpsShifts(member);
                found = cache.insert_or_assign(member, std::move(read)).first;
            }
            for (const QString& shift : found->second) {
                // The whole key is compared, so a shift "x" of member "a_b" matches the base
                // ending in "a_b_x" but not the one ending in "a_b_x2".
                if (base == KorvelanApi::kGpsQueuePrefix + member + u'_' + shift) co_return true;
            }
            co_return false;
        },
        std::ref(_api), std::ref(pendingShifts));

    QStringList doomed;
    for (const QString& key : keys) {
        bool exact = false;
        for (const QString& member : members) {
            exact = exact || key == KorvelanApi::kPendingGpsShiftsPrefix + member ||
                    key == KorvelanApi::kActiveShiftPrefix + member || key == KorvelanApi::kShiftEndPrefix + member;
        }
        if (exact) {
            doomed.append(key);
            continue;
        }
        if (!key.startsWith(KorvelanApi::kGpsQueuePrefix)) continue;
        const QString base = queueBaseOf(key);
        QString erasedOwner;
        for (const QString& member : members) {
            // The longest matching id wins: with "a" and "a_b" both being erased, the base ending
            // in "a_b_x" is put down to "a_b".
            if (base.startsWith(KorvelanApi::kGpsQueuePrefix + member + u'_') && member.size() > erasedOwner.size()) {
                erasedOwner = member;
            }
        }
        if (erasedOwner.isEmpty()) continue;
        bool keep = false;
        QString otherOwner;
        for (const QString& other : others) {
            if (!base.startsWith(KorvelanApi::kGpsQueuePrefix + other + u'_')) continue;
            const bool named = co_await claims(other, base);
            // One remaining member that names the shift is enough to keep the key, whatever the
            // lengths of the ids.
            keep = keep || named;
            if (other.size() > otherOwner.size()) otherOwner = other;
        }
        // Say "a" is erased, "a_b" remains and the base ends in "a_b_x". If the list of "a_b"
        // names "x", the key is already kept. Otherwise "a_b" is the longer id and keeps it,
        // unless the list of "a" names "b_x". With the roles swapped, the key goes unless the list
        // of "a" names "b_x". Equal lengths cannot occur, as two ids of one length matching the
        // same base would be the same id.
        if (!keep && otherOwner.size() > erasedOwner.size()) {
            // The longer id owns the key unless an erased member names it.
            bool claimedByErased = false;
            for (const QString& member : members) {
                if (!base.startsWith(KorvelanApi::kGpsQueuePrefix + member + u'_')) continue;
                const bool named = co_await claims(member, base);
                claimedByErased = claimedByErased || named;
            }
            keep = !claimedByErased;
        }
        if (!keep) doomed.append(key);
    }
    // Removal waits until here because the erased members' own pending lists are among these keys,
    // and the claims above may still have to read them.
    for (const QString& key : doomed) co_await _api._storage->remove(key);
}

}  // namespace korvelan
