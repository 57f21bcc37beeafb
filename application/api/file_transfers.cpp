/*
 * Sends files and forms to the service and fetches protected files with the session's access
 * token. Each transfer notes the session generation and refuses a reply that arrives after it has
 * changed. Downloads of the same path are shared while they run, and photos also queue for a
 * limited number of slots. On a 401 the session is renewed: downloads and the schedule export are
 * then repeated once, uploads are not. Transport failures become user messages, except in the
 * export, which translates only an oversized reply.
 */
#include "application/api/file_transfers.h"

#include <QNetworkRequest>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"

namespace korvelan {

namespace {

const QString kAutomaticPreview = QStringLiteral("/trips/automatico/preview");

using Kind = KorvelanApiException::Kind;

// Without a token the header still goes out, with nothing after "Bearer ".
QByteArray bearer(const std::optional<QString>& token) { return "Bearer " + token.value_or(QString()).toUtf8(); }

// /pins/{id}/photo and /members/{id}/photo, with or without a query.
bool isPhotoPath(const QString& path) {
    const QStringView route = QStringView(path).left(path.indexOf(u'?') < 0 ? path.size() : path.indexOf(u'?'));
    return route.endsWith(u"/photo") && (route.startsWith(u"/pins/") || route.startsWith(u"/members/"));
}

// A download that failed on its way: said of a photo as of an image, of
// anything else (a PDF, a document) as of a file.
KorvelanApiException downloadFailed(const QString& path) {
    return KorvelanApiException(Kind::Offline, isPhotoPath(path) ? QStringLiteral("No se pudo descargar la imagen.")
                                                                 : QStringLiteral("No se pudo descargar el archivo."));
}

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

QCoro::Task<Json> FileTransfers::upload(QByteArray bytes, QString path, QString fileName, QString mediaType,
                                        FormFields fields) {
    co_await _api._ensureAccessFresh();
    if (!_api.signedIn()) throw KorvelanApiException(Kind::SignedOut, QStringLiteral("Sesión caducada."));
    // The generation is read after the wait above, so the upload belongs to the session that is
    // current when it is sent.
    const qint64 generation = _api._sessionGeneration;
    // A running cool-down throws here, before the write counter moves, as nothing has been sent.
    _api._checkCooldown("POST", path);
    // Moved at both ends, like any write, whatever the outcome.
    ++_api._writeCounter;
    try {
        Json value = co_await _uploadOnce(std::move(bytes), path, std::move(fileName), std::move(mediaType),
                                          std::move(fields), generation);
        ++_api._writeCounter;
        co_return value;
    } catch (...) {
        ++_api._writeCounter;
        throw;
    }
}

QCoro::Task<Json> FileTransfers::_uploadOnce(QByteArray bytes, QString path, QString fileName, QString mediaType,
                                             FormFields fields, qint64 generation) {
    try {
        const MultipartForm form = buildMultipartForm(
            fields, FormFile{QStringLiteral("file"), std::move(fileName), std::move(bytes), std::move(mediaType)});
        const Duration startLimit = path == kAutomaticPreview ? kPreviewUploadStart : kUploadStart;
        const HttpReply reply =
            co_await _postForm(_api._url(path), bearer(_api._accessToken), form, startLimit, kUploadBody, kJsonReply);
        // This comes before the status is looked at, so a late reply of an ended session neither
        // renews the present one nor starts a cool-down.
        if (_api._sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
        if (reply.status == 401) {
            // Never sent again: the caller sees the service's 401 even when
            // the renewal went through.
            if (!co_await _api._renewSession()) _api._requireReauthentication(generation);
        }
        _api._rememberCooldown("POST", path, reply);
        Json value = decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
        if (!value.is_object())
            throw KorvelanApiException(Kind::BadReply, QStringLiteral("Respuesta inválida al subir archivo."));
        co_return value;
    } catch (const KorvelanApiException&) {
        // The order of the handlers matters: messages already made for the user pass unchanged,
        // and the last handler turns whatever is left into a network error.
        throw;
    } catch (const ReplyTooLarge&) {
        throw KorvelanApiException::tooLarge();
    } catch (...) {
        throw KorvelanApiException(Kind::Offline, QStringLiteral("Error de red al subir documento."));
    }
}

QCoro::Task<HttpReply> FileTransfers::_postForm(QUrl url, QByteArray authorization, MultipartForm form,
                                                std::optional<Duration> startLimit, Duration limit,
                                                ReplyBody replyBody) {
    if (_api._closed) throw HttpTransportError(QNetworkReply::OperationCanceledError, "client closed");
    const KorvelanApi::Headers headers{{QByteArray("Authorization"), authorization},
                                       {QByteArray("Content-Type"), form.contentType}};
    QNetworkRequest request = _api._makeRequest(url, headers);
    prepareRequest(request, replyBody);
    auto* body = new OneShotBody(std::move(form.body));
    ReplyHandle reply(_api._client.post(request, body), replyBody);
    // The network layer reads the body while the request runs, so the body is tied to the reply
    // and lives as long as it does.
    body->setParent(reply.get());
    bool inTime = true;
    // With a start limit there are two waits in turn, one until the reply has started and one
    // until it is complete, each with its own limit. Without it, the second wait covers the whole
    // exchange.
    if (startLimit) inTime = co_await ReplyWait(reply.get(), _api._timers, *startLimit, ReplyWait::Until::Started);
    if (inTime) inTime = co_await ReplyWait(reply.get(), _api._timers, limit);
    if (!inTime) {
        // The request is aborted before the throw, so it does not go on in the background after
        // the caller was told it failed.
        reply->abort();
        throw HttpTransportError(QNetworkReply::TimeoutError, "time limit reached");
    }
    co_return reply.take();
}

// ---------------------------------------------------------------------------
// Protected downloads

QCoro::Task<QByteArray> FileTransfers::getProtectedBytes(QString path) {
    const QString key = _downloadKey(path);
    if (const auto found = _protectedDownloads.find(key); found != _protectedDownloads.end()) {
        // The shared task is copied because the map entry may be erased while this caller is
        // waiting.
        const SharedTask<QByteArray> joined = found->second.download;
        co_return co_await joined;
    }
    const quint64 id = ++_downloadIds;
    SharedTask<QByteArray> download(_queuedDownload(path, _api._sessionGeneration), [this, key, id] {
        // Only this download's entry: an invalidated one may have been
        // replaced by a newer download of the same photo.
        const auto found = _protectedDownloads.find(key);
        if (found != _protectedDownloads.end() && found->second.id == id) _protectedDownloads.erase(found);
    });
    // Only a download still running is entered; a settled one would stay in the map and hand its
    // old result to later callers.
    if (!download.isSettled()) _protectedDownloads[key] = ProtectedDownload{id, download};
    co_return co_await download;
}

// Callers already waiting still get the running download's result, while the next request starts a
// new one. The key is built from the present session and token, so only their entry is dropped.
void FileTransfers::invalidateProfilePhoto(QString memberId) {
    _protectedDownloads.erase(
        _downloadKey(QStringLiteral("/members/") + pathSegment(memberId) + QStringLiteral("/photo")));
}

QString FileTransfers::_downloadKey(const QString& path) const {
    // Session and token are part of the key, so a download started under one sign-in is never
    // joined from another.
    return QString::number(_api._sessionGeneration) + u'|' + _api._tokenKeyPart() + u'|' + path;
}

struct FileTransfers::PhotoSlotWait {
    FileTransfers& transfers;
    bool await_ready() const noexcept { return transfers._imageSlotsInUse < kPhotoSlots; }
    void await_suspend(std::coroutine_handle<> handle) { transfers._imageSlotWaiters.push_back(handle); }
    // Nothing is counted on resuming, because the slot is taken over from the download that
    // released it, still counted as in use.
    void await_resume() noexcept {}
};

QCoro::Task<QByteArray> FileTransfers::_queuedDownload(QString path, qint64 generation) {
    const bool photo = isPhotoPath(path);
    if (photo) {
        // A released slot is handed straight to the first waiter, so the
        // count only grows here when a slot is free.
        if (_imageSlotsInUse < kPhotoSlots) {
            ++_imageSlotsInUse;
        } else {
            PhotoSlotWait wait{*this};
            co_await wait;
        }
    }
    try {
        // The wait for a slot may have been long, so a download queued under an earlier session
        // stops here without sending anything.
        if (_api._sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
        QByteArray bytes = co_await _download(path, generation, true);
        // Each way out must release the slot exactly once; a missed release would lower the number
        // of photos loaded at a time for good.
        if (photo) _releasePhotoSlot();
        co_return bytes;
    } catch (...) {
        if (photo) _releasePhotoSlot();
        throw;
    }
}

void FileTransfers::_releasePhotoSlot() {
    if (_imageSlotWaiters.empty()) {
        // The count falls only when nobody waits. With all slots taken and two waiting, the first
        // two releases pass their slots on and the third lowers the count.
        --_imageSlotsInUse;
        return;
    }
    const std::coroutine_handle<> next = _imageSlotWaiters.front();
    // The entry leaves the queue before the resume, since the resumed download runs at once and
    // may itself change the queue or release its slot.
    _imageSlotWaiters.pop_front();
    next.resume();
}

QCoro::Task<QByteArray> FileTransfers::_download(QString path, qint64 generation, bool retryAuth) {
    co_await _api._ensureAccessFresh();
    if (_api._sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
    _api._checkCooldown("GET", path);
    if (!_api.signedIn()) throw KorvelanApiException(Kind::SignedOut, QStringLiteral("Inicia sesión."));
    try {
        const KorvelanApi::Headers headers{{QByteArray("Authorization"), bearer(_api._accessToken)}};
        const HttpReply reply =
            co_await _api._readWithConnectionRecovery(_api._url(path), headers, generation, kFileReply);
        if (_api._sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
        // The status is recorded before the 401 branch, so a 401 also ends an earlier cool-down of
        // this path.
        _api._rememberCooldown("GET", path, reply);
        if (reply.status == 401) {
            // The repeat passes false, so a second 401 goes on to the sign-in demand instead of
            // renewing again.
            if (retryAuth && co_await _api._renewSession()) co_return co_await _download(path, generation, false);
            _api._requireReauthentication(generation);
        }
        if (reply.status < 400) co_return reply.body;
        decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
        throw downloadFailed(path);  // not reached: a refusal throws
    } catch (const KorvelanApiException&) {
        throw;
    } catch (const ReplyTooLarge&) {
        throw KorvelanApiException::tooLarge();
    } catch (...) {
        // Anything but a service error or an oversized reply, such as a lost connection, is
        // reported as a failed download of an image or a file, depending on the path.
        throw downloadFailed(path);
    }
}

// ---------------------------------------------------------------------------
// Schedule export

QCoro::Task<QByteArray> FileTransfers::exportSchedule(QString tripId, QString reportHash, QString language,
                                                      bool retry) {
    co_await _api._ensureAccessFresh();
    const qint64 generation = _api._sessionGeneration;
    const QString path = QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/horario/pdf");
    const FormFields fields{{QStringLiteral("report_hash"), reportHash},
                            {QStringLiteral("language"), language},
                            {QStringLiteral("require_map"), QStringLiteral("false")}};
    const MultipartForm form = buildMultipartForm(fields, std::nullopt);
    // One limit for the request and its whole reply; failures of the
    // transport but a reply too large reach the caller as they are.
    HttpReply reply;
    try {
        reply =
            co_await _postForm(_api._url(path), bearer(_api._accessToken), form, std::nullopt, kExportWait, kFileReply);
    } catch (const ReplyTooLarge&) {
        throw KorvelanApiException::tooLarge();
    }
    if (_api._sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
    if (reply.status == 401) {
        if (retry && co_await _api._renewSession()) {
            // The arguments can be moved because the path and form were already built from them;
            // the repeated call builds both anew and sends the renewed token.
            co_return co_await exportSchedule(std::move(tripId), std::move(reportHash), std::move(language), false);
        }
        _api._requireReauthentication(generation);
    }
    if (reply.status >= 400) decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
    // The type is searched for within the header, so "application/pdf; charset=binary" passes,
    // while a successful reply of another type is refused instead of being returned as a PDF.
    if (!reply.header("content-type").toLower().contains("application/pdf")) {
        throw KorvelanApiException(Kind::BadReply, QStringLiteral("No se pudo descargar el PDF."));
    }
    co_return reply.body;
}

}  // namespace korvelan
