// Bytes in and out: multipart uploads, protected downloads with their photo
// slots, and the schedule report as a PDF.
#include <QNetworkRequest>

#include "application/api/api_path.h"
#include "application/api/http_transport.h"
#include "application/api/korvelan_api.h"
#include "application/api/multipart_form.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace {

const QString kAutomaticPreview = QStringLiteral("/trips/automatico/preview");

QString reloginMessage() { return tr("Vuelve a iniciar sesión."); }

// A missing token counts as empty text, so the header value is then just "Bearer " and this never
// throws.
QByteArray bearer(const std::optional<QString>& token) { return "Bearer " + token.value_or(QString()).toUtf8(); }

// /pins/{id}/photo and /members/{id}/photo, with or without a query.
bool isPhotoPath(const QString& path) {
    // The query is cut off first: "/members/7/photo?v=2" has its "?" at 16, so the 16 characters
    // "/members/7/photo" are compared. Without a "?" the whole path is.
    const QStringView route = QStringView(path).left(path.indexOf(u'?') < 0 ? path.size() : path.indexOf(u'?'));
    return route.endsWith(u"/photo") && (route.startsWith(u"/pins/") || route.startsWith(u"/members/"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

QCoro::Task<Json> KorvelanApi::upload(QByteArray bytes, QString path, QString fileName, QString mediaType,
                                      FormFields fields) {
    co_await _ensureAccessFresh();
    // Throwing here or in the cooldown check leaves the write counter alone, because nothing has
    // been sent yet.
    if (!signedIn()) throw KorvelanApiException(tr("Sesión caducada."));
    // Read after the wait above, so a session that changes during that wait does not fail the
    // upload, while one that changes during the sending does.
    const qint64 generation = _sessionGeneration;
    _checkCooldown("POST", path);
    // Moved at both ends, like any write, whatever the outcome.
    ++_writeCounter;
    try {
        Json value = co_await _uploadOnce(std::move(bytes), path, std::move(fileName), std::move(mediaType),
                                          std::move(fields), generation);
        ++_writeCounter;
        co_return value;
    } catch (...) {
        ++_writeCounter;
        throw;
    }
}

QCoro::Task<Json> KorvelanApi::_uploadOnce(QByteArray bytes, QString path, QString fileName, QString mediaType,
                                           FormFields fields, qint64 generation) {
    try {
        const MultipartForm form = buildMultipartForm(
            fields, FormFile{QStringLiteral("file"), std::move(fileName), std::move(bytes), std::move(mediaType)});
        // The comparison is exact: the preview path with a query added would get the ordinary
        // start limit.
        const Duration startLimit = path == kAutomaticPreview ? kPreviewUploadStart : kUploadStart;
        const HttpReply reply = co_await _postForm(_url(path), bearer(_accessToken), form, startLimit, kUploadBody);
        // Checked before the status is looked at, so a late reply to an earlier session neither
        // renews the present one nor leaves a cooldown behind.
        if (_sessionGeneration != generation) throw KorvelanApiException(reloginMessage(), 409);
        if (reply.status == 401) {
            // Never sent again: the caller sees the service's 401 even when
            // the renewal went through.
            if (!co_await _renewSession()) _requireReauthentication(generation);
        }
        // Has to come before the decoding, which throws on a refusal and would skip the note.
        _rememberCooldown("POST", path, reply);
        Json value = decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
        if (!value.is_object()) throw KorvelanApiException(tr("Respuesta inválida al subir archivo."));
        co_return value;
    } catch (const KorvelanApiException&) {
        // Keeps the status and message of the client's own exceptions; without this clause the one
        // below would turn a refusal into a network error.
        throw;
    } catch (...) {
        throw KorvelanApiException(tr("Error de red al subir documento."));
    }
}

QCoro::Task<HttpReply> KorvelanApi::_postForm(QUrl url, QByteArray authorization, MultipartForm form,
                                              std::optional<Duration> startLimit, Duration limit) {
    if (_closed) throw HttpTransportError(QNetworkReply::OperationCanceledError, "client closed");
    const Headers headers{{QByteArray("Authorization"), authorization}, {QByteArray("Content-Type"), form.contentType}};
    const QNetworkRequest request = _makeRequest(url, headers);
    auto* body = new OneShotBody(std::move(form.body));
    ReplyHandle reply(_client.post(request, body));
    // Qt reads the body while the request runs, so it must live as long as the reply. As its child
    // it is also deleted with it, and nothing here deletes it by hand.
    body->setParent(reply.get());
    bool inTime = true;
    // The two limits run one after the other: with 10 s to start and 60 s for the rest, a post may
    // take up to 70 s. Without a start limit the second one covers the whole exchange.
    if (startLimit) inTime = co_await ReplyWait(reply.get(), _timers, *startLimit, ReplyWait::Until::Started);
    if (inTime) inTime = co_await ReplyWait(reply.get(), _timers, limit);
    if (!inTime) {
        reply->abort();
        throw HttpTransportError(QNetworkReply::TimeoutError, "time limit reached");
    }
    co_return takeReply(reply.get());
}

// ---------------------------------------------------------------------------
// Protected downloads

QCoro::Task<QByteArray> KorvelanApi::getProtectedBytes(QString path) {
    const QString key = _downloadKey(path);
    if (const auto found = _protectedDownloads.find(key); found != _protectedDownloads.end()) {
        // A copy, since the table entry is erased before the waiters resume; the copy keeps the
        // shared result alive until this caller has it.
        const SharedTask<QByteArray> joined = found->second.download;
        co_return co_await joined;
    }
    const quint64 id = ++_downloadIds;
    SharedTask<QByteArray> download(_queuedDownload(path, _sessionGeneration), [this, key, id] {
        // Only this download's entry: an invalidated one may have been
        // replaced by a newer download of the same photo.
        const auto found = _protectedDownloads.find(key);
        if (found != _protectedDownloads.end() && found->second.id == id) _protectedDownloads.erase(found);
    });
    // A download that ended at once has already run its callback, which found nothing to erase.
    // Storing it now would leave an entry that later calls keep joining.
    if (!download.isSettled()) _protectedDownloads[key] = ProtectedDownload{id, download};
    co_return co_await download;
}

// Only the table entry goes: a running download still serves those who wait for it, while the next
// request for the photo starts a new one.
void KorvelanApi::invalidateProfilePhoto(QString memberId) {
    _protectedDownloads.erase(_downloadKey(QStringLiteral("/members/") + pathSegment(memberId) + QStringLiteral("/photo")));
}

// In session 3 the key for a pin's photo starts with "3|" and ends with "|/pins/5/photo", so a
// caller never joins a download begun in another session.
QString KorvelanApi::_downloadKey(const QString& path) const {
    return QString::number(_sessionGeneration) + u'|' + _tokenKeyPart() + u'|' + path;
}

// Queues a download at the back until a slot is handed to it. It counts no slot itself, so it may
// be awaited only when all slots are taken; the slot it receives is already counted.
struct KorvelanApi::PhotoSlotWait {
    KorvelanApi& api;
    bool await_ready() const noexcept { return api._imageSlotsInUse < kPhotoSlots; }
    void await_suspend(std::coroutine_handle<> handle) { api._imageSlotWaiters.push_back(handle); }
    void await_resume() noexcept {}
};

QCoro::Task<QByteArray> KorvelanApi::_queuedDownload(QString path, qint64 generation) {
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
        // The session may have changed during the wait for a slot. The check sits inside the try
        // so that its failure gives the slot back too.
        if (_sessionGeneration != generation) throw KorvelanApiException(reloginMessage(), 409);
        QByteArray bytes = co_await _download(path, generation, true);
        if (photo) _releasePhotoSlot();
        co_return bytes;
    } catch (...) {
        // A slot that was not given back would stay counted for good, and once all were lost this
        // way every later photo would wait forever.
        if (photo) _releasePhotoSlot();
        throw;
    }
}

// With 2 slots in use and nobody waiting the count falls to 1; with a download waiting it stays at
// 2 and that download takes the slot over.
void KorvelanApi::_releasePhotoSlot() {
    if (_imageSlotWaiters.empty()) {
        --_imageSlotsInUse;
        return;
    }
    const std::coroutine_handle<> next = _imageSlotWaiters.front();
    // Removed before it is resumed, because the resumed download runs inside this call and may
    // release its own slot before returning; still queued, it would be resumed twice.
    _imageSlotWaiters.pop_front();
    next.resume();
}

QCoro::Task<QByteArray> KorvelanApi::_download(QString path, qint64 generation, bool retryAuth) {
    co_await _ensureAccessFresh();
    // The caller's generation is compared again after each wait, so bytes asked for in one session
    // are not delivered in another.
    if (_sessionGeneration != generation) throw KorvelanApiException(reloginMessage(), 409);
    _checkCooldown("GET", path);
    if (!signedIn()) throw KorvelanApiException(tr("Inicia sesión."));
    try {
        const Headers headers{{QByteArray("Authorization"), bearer(_accessToken)}};
        const HttpReply reply = co_await _readWithConnectionRecovery(_url(path), headers, generation);
        if (_sessionGeneration != generation) throw KorvelanApiException(reloginMessage(), 409);
        _rememberCooldown("GET", path, reply);
        if (reply.status == 401) {
            // The second attempt passes false, so there is at most one: another 401 goes straight
            // to the line below instead of renewing again.
            if (retryAuth && co_await _renewSession()) co_return co_await _download(path, generation, false);
            _requireReauthentication(generation);
        }
        if (reply.status < 400) co_return reply.body;
        // Called for the exception it throws, which carries the service's own refusal; its result
        // is not used.
        decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
        throw KorvelanApiException(tr("No se pudo descargar la imagen."));  // not reached: a refusal throws
    } catch (const KorvelanApiException&) {
        throw;
    } catch (...) {
        throw KorvelanApiException(tr("No se pudo descargar la imagen."));
    }
}

// ---------------------------------------------------------------------------
// Schedule export

QCoro::Task<QByteArray> KorvelanApi::exportSchedule(QString tripId, QString reportHash, QString language, bool retry) {
    co_await _ensureAccessFresh();
    // Taken anew on each attempt, so the repeat after a renewal is measured against the session as
    // it stands then.
    const qint64 generation = _sessionGeneration;
    const QString path = QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/horario/pdf");
    const FormFields fields{{QStringLiteral("report_hash"), reportHash},
                            {QStringLiteral("language"), language},
                            {QStringLiteral("require_map"), QStringLiteral("false")}};
    const MultipartForm form = buildMultipartForm(fields, std::nullopt);
    // One limit for the request and its whole reply; failures of the
    // transport reach the caller as they are.
    const HttpReply reply = co_await _postForm(_url(path), bearer(_accessToken), form, std::nullopt, kExportWait);
    if (_sessionGeneration != generation) throw KorvelanApiException(reloginMessage(), 409);
    if (reply.status == 401) {
        if (retry && co_await _renewSession()) {
            // The arguments can be moved because this attempt no longer needs them. Unlike an
            // upload, the export is sent once more after a renewal.
            co_return co_await exportSchedule(std::move(tripId), std::move(reportHash), std::move(language), false);
        }
        _requireReauthentication(generation);
    }
    if (reply.status >= 400) decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
    // A status below 400 does not prove that the body is a PDF. The lower-casing and the partial
    // match accept "Application/PDF; charset=binary" as well.
    if (!reply.header("content-type").toLower().contains("application/pdf")) {
        throw KorvelanApiException(tr("No se pudo descargar el PDF."));
    }
    co_return reply.body;
}

}  // namespace korvelan
