#pragma once
// The small records the client keeps on the device for the user and the
// signed-in account (UI language, last company code and user name, deletion
// receipt, session context, biometric flag), and the local erasure of an
// account after the service deleted it. Owned by the KorvelanApi it uses
// (api.records()).
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan {

class KorvelanApi;
class SecureStorage;

class DeviceRecords {
public:
    explicit DeviceRecords(KorvelanApi& api) : _api(api) {}
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    // The device's secure store, for small records of the signed-in screens
    // (the quick-start flag) beside the ones below.
    SecureStorage& storage();

    QCoro::Task<> cacheSessionContext(Json membership, Json company);
    // The stored context of the current scope; none when missing or unreadable.
    QCoro::Task<std::optional<Json>> cachedSessionContext();
    // Phone-only; false on the desktop without reading anything.
    QCoro::Task<bool> requiresDeviceUnlock();
    QCoro::Task<bool> biometricEnabled();

    QCoro::Task<> saveUiLanguage(QString code);
    QCoro::Task<std::optional<QString>> savedUiLanguage();
    QCoro::Task<std::optional<QString>> savedCompanyCode();
    // The user name saved for the saved company code; none without a code.
    QCoro::Task<std::optional<QString>> savedUsername();
    QCoro::Task<> saveDeletionReceipt(QString token);
    QCoro::Task<std::optional<QString>> savedDeletionReceipt();

    // After the service accepted the deletion of the account: erases the
    // device records of the account (every scope of `memberIds` under the
    // current user) and signs out. True when the root's preparation and the
    // erasure both succeeded. An interrupted erasure stays recorded on the
    // device for retryLocalAccountErasure.
    QCoro::Task<bool> finishAccountDeletion(QStringList memberIds);
    // Finishes a recorded erasure (the root calls it at start, before
    // restore), the session's tokens included. True when there was none or
    // it is now done.
    QCoro::Task<bool> retryLocalAccountErasure();

    // Set by the application root: stops its background work before an
    // erasure. A failure is reported through finishAccountDeletion.
    std::function<QCoro::Task<>()> onBeforeLocalErasure;
    // Erases the offline library (files and index) of one account scope.
    // Installed where the offline file store is wired in; does nothing until
    // then.
    std::function<QCoro::Task<>(QString scope)> eraseLocalLibrary;

private:
    // `withTokens`: the session's tokens go too (a retry at start, when no
    // sign-out follows).
    QCoro::Task<bool> _eraseLocalAccountTask(Json record, bool withTokens);
    QCoro::Task<> _eraseGpsRecords(QStringList members);

    KorvelanApi& _api;
    std::optional<Json> _pendingErasure;
};

}  // namespace korvelan
