#pragma once
// Bytes in and out of the service, over the client's session: multipart
// uploads, protected downloads with their photo slots, and the schedule
// report as a PDF. Owned by the KorvelanApi it uses (api.transfers()).
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <deque>
#include <map>
#include <optional>

#include "application/api/http_transport.h"
#include "application/api/multipart_form.h"
#include "application/api/shared_task.h"
#include "application/core/json_value.h"
#include "platform/time/clock.h"

namespace korvelan {

class KorvelanApi;

class FileTransfers {
public:
    static constexpr Duration kUploadStart = std::chrono::seconds(45);
    static constexpr Duration kPreviewUploadStart = std::chrono::seconds(600);
    static constexpr Duration kUploadBody = std::chrono::seconds(45);
    static constexpr Duration kExportWait = std::chrono::seconds(60);
    // Photo downloads running at once; the others wait in line.
    static constexpr int kPhotoSlots = 3;

    explicit FileTransfers(KorvelanApi& api) : _api(api) {}
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // POST of a multipart form: the text `fields` and one part "file" with
    // the bytes, the file name and the media type. Waits 45 s for the reply
    // to start (600 s for "/trips/automatico/preview") and 45 s more for its
    // body. An upload answered 401 is never sent again.
    QCoro::Task<Json> upload(QByteArray bytes, QString path, QString fileName, QString mediaType,
                             FormFields fields = {});
    // GET of a protected file with the bearer token: the body as it comes
    // for any status below 400. Equal downloads of one session join; photos
    // (/pins/{id}/photo, /members/{id}/photo) run at most three at a time.
    // A failure on the way reads "No se pudo descargar la imagen." for a
    // photo and "No se pudo descargar el archivo." for anything else.
    QCoro::Task<QByteArray> getProtectedBytes(QString path);
    // The next download of the member's photo ("/members/" +
    // pathSegment(id) + "/photo") starts afresh.
    void invalidateProfilePhoto(QString memberId);
    // The trip's schedule report as a PDF; anything but a PDF fails.
    QCoro::Task<QByteArray> exportSchedule(QString tripId, QString reportHash, QString language, bool retry = true);

private:
    struct ProtectedDownload {
        quint64 id = 0;
        SharedTask<QByteArray> download;
    };
    struct PhotoSlotWait;

    QCoro::Task<Json> _uploadOnce(QByteArray bytes, QString path, QString fileName, QString mediaType,
                                  FormFields fields, qint64 generation);
    QCoro::Task<HttpReply> _postForm(QUrl url, QByteArray authorization, MultipartForm form,
                                     std::optional<Duration> startLimit, Duration limit, ReplyBody replyBody);
    QString _downloadKey(const QString& path) const;
    QCoro::Task<QByteArray> _queuedDownload(QString path, qint64 generation);
    QCoro::Task<QByteArray> _download(QString path, qint64 generation, bool retryAuth);
    void _releasePhotoSlot();

    KorvelanApi& _api;
    std::map<QString, ProtectedDownload> _protectedDownloads;
    quint64 _downloadIds = 0;
    std::deque<std::coroutine_handle<>> _imageSlotWaiters;
    int _imageSlotsInUse = 0;
};

}  // namespace korvelan
