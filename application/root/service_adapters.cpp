/*
 * Passes the avatars' photo requests on to the service client, reads a status code out of a
 * captured failure, and hooks the offline library into the client's local account erasure.
 */
#include "application/root/service_adapters.h"

#include "application/api/device_records.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/files/local_media.h"
#include "platform/async/bind_coroutine.h"

namespace korvelan {

namespace {

// Rethrowing is how the held exception's type is found; null returns early because rethrowing it
// is undefined. Failures other than KorvelanApiException give no status.
std::optional<int> statusOf(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        return e.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

QString KorvelanPhotoSource::currentMediaScope() const { return _api.localMediaScope(); }

QCoro::Task<QByteArray> KorvelanPhotoSource::getProtectedBytes(QString path) {
    return _api.transfers().getProtectedBytes(std::move(path));
}

void KorvelanPhotoSource::invalidateProfilePhoto(const QString& memberId) {
    _api.transfers().invalidateProfilePhoto(memberId);
}

std::optional<int> KorvelanPhotoSource::failureStatus(const std::exception_ptr& failure) const {
    return statusOf(failure);
}

void connectLocalLibrary(KorvelanApi& api, LocalMedia& store) {
    LocalMedia* library = &store;
    // The callback holds a bare pointer, so the store must still exist whenever the client runs
    // this erasure.
    api.records().eraseLocalLibrary = [library](QString scope) { return library->eraseLocalLibrary(std::move(scope)); };
}

}  // namespace korvelan
