/*
 * Builds the set of callbacks through which offline documents reach the service, each forwarding
 * to the same KorvelanApi. The result holds plain pointers to the client and the store, so both
 * must outlive it and its copies.
 */
#include "application/components/offline_client.h"

#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/files/local_media.h"
#include "platform/async/bind_coroutine.h"

namespace korvelan {

OfflineDocumentClient offlineDocumentClient(KorvelanApi& api, LocalMedia& store) {
    OfflineDocumentClient client;
    KorvelanApi* service = &api;
    client.localMediaScope = [service] { return service->localMediaScope(); };
    client.getProtectedBytes = [service](QString path) {
        return service->transfers().getProtectedBytes(std::move(path));
    };
    // Waits for the post to finish and drops the returned JSON; a failure still reaches whoever
    // awaits it.
    client.postEmptyObject = bindCoroutine(
        [](KorvelanApi* api, QString path) -> QCoro::Task<> {
            QCoro::Task<Json> posting = api->post(std::move(path), Json::object());
            co_await std::move(posting);
        },
        service);
    // Rethrowing is the way to learn the type held by an exception_ptr. A null pointer, another
    // kind of error or a foreign exception gives no value.
    client.tooManyRequests = [](const std::exception_ptr& failure) -> std::optional<TooManyRequests> {
        if (!failure) return std::nullopt;
        try {
            std::rethrow_exception(failure);
        } catch (const KorvelanApiException& e) {
            if (e.kind() == KorvelanApiException::Kind::RateLimited) return TooManyRequests{e.retryAfter()};
        } catch (...) {}
        return std::nullopt;
    };
    client.store = &store;
    return client;
}

}  // namespace korvelan
