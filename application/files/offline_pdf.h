#pragma once
// Multi-page PDF documents kept offline: the document, an info document with
// its page count, and one image per page, each a file of the offline store in
// the account scope of the signed-in client. Every download checks that the
// account did not change before and after it ("Session changed"), so that no
// file of one account is stored under another.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "application/files/local_media.h"
#include "platform/time/clock.h"

namespace korvelan {

// A "too many requests" reply of the service, with its retry-after seconds
// when it gave them.
struct TooManyRequests {
    std::optional<qint64> retryAfter;
};

// What offline documents need of the service client (copied into every
// operation, so it may be a temporary): its current account
// scope (`localMediaScope`), a protected download, a POST of an empty JSON
// object, and a way to recognise a 429 among the download's failures.
struct OfflineDocumentClient {
    std::function<QString()> localMediaScope;
    std::function<QCoro::Task<QByteArray>(QString path)> getProtectedBytes;
    std::function<QCoro::Task<>(QString path)> postEmptyObject;
    std::function<std::optional<TooManyRequests>(const std::exception_ptr&)> tooManyRequests;
    LocalMedia* store = &LocalMedia::shared();
    TimerSource* timers = &systemTimers();
};

// What a file's record says of the file's length ("size").
struct RecordedSize {
    // A whole number of bytes, not negative.
    std::optional<qint64> bytes;
    // A size is given but it is no such number (negative, a fraction, a
    // text): the record says nothing sure of its file.
    bool malformed = false;
};
// No "size" (or null) gives neither: the reply's framing is then the check.
RecordedSize recordedFileSize(const Json& record);

// A download held to the size its record gives, when it gives one: a file of
// another length is refused (LocalMediaFormatError) and never kept as the
// offline copy. A malformed size refuses the file without asking for it.
LocalMedia::Fetch wholeFile(LocalMedia::Fetch fetch, RecordedSize size);
// The client with the download of `path` held so.
OfflineDocumentClient withWholeFile(OfflineDocumentClient client, QString path, RecordedSize size);

using PdfPagePath = std::function<QString(int page)>;
using PdfProgress = std::function<void(int done, int total)>;

inline constexpr int kMaxPdfPages = 100;

// The document at `path` from the store, downloaded once (without retries).
QCoro::Task<QByteArray> localDocument(OfflineDocumentClient client, QString path);

// The image of the page at `path` from the store, downloaded once (without
// retries), of `format` alone when one is named. A page that does not
// decode is refused with LocalMediaFormatError and not kept: one fetched so
// is never stored (asking again fetches it anew), one stored earlier is
// removed.
QCoro::Task<QImage> localPageImage(OfflineDocumentClient client, QString path, QByteArray format = {});

// Tells the service that the file was received, when `scope` is still the
// client's scope. Failures are ignored.
QCoro::Task<> acknowledgeLocalMedia(OfflineDocumentClient client, QString path, QString scope);

// Stores the document, then the images of pages 1 to `count` in order,
// calling onProgress after each page; a page that does not decode is not
// kept (as localPageImage) and fails the save. Fails with "Invalid PDF page count"
// before any download when count is outside 1 to 100, with "Session changed"
// when the account changes, and with LocalMediaMissing when the stored
// document disappears meanwhile. A 429 is retried at most twice.
QCoro::Task<> savePdfOffline(OfflineDocumentClient client, PdfProgress onProgress, QString documentPath,
                             PdfPagePath pagePath, int count);

// The page count of the info document (a whole number from 1 to 100),
// making sure that the document itself is stored too.
QCoro::Task<int> localPdfPageCount(OfflineDocumentClient client, QString documentPath, QString infoPath);

// Deletes the document, its page images and, when given, its info document.
// The library index is left to the caller.
QCoro::Task<> deletePdfOffline(OfflineDocumentClient client, QString documentPath, PdfPagePath pagePath, int count,
                               std::optional<QString> info = std::nullopt);

}  // namespace korvelan
