/*
 * Brings documents and their page images into the offline store and takes them out again, working
 * through a client that supplies the session's scope, the fetch and the store. An operation reads
 * the scope once, and its fetches compare it with the current one before and after the network
 * wait, so bytes are not stored under the wrong account. Saving a PDF stores the document first
 * and then its pages in order, checking before each page that the document is still there. The
 * size helpers wrap a fetch or a client so that a wrong length fails before the store writes
 * anything.
 */
#include "application/files/offline_pdf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/ui/bounded_image.h"

namespace korvelan {

namespace {

// Counts every try, not only the repeats: three requests with at most two pauses between them.
constexpr int kFetchAttempts = 3;
constexpr qint64 kDefaultRetryAfterSeconds = 2;

[[noreturn]] void sessionChanged() { throw LocalMediaStateError("Session changed"); }
[[noreturn]] void invalidPageCount() { throw LocalMediaFormatError("Invalid PDF page count"); }

// A download for `scope` only: a reply that arrives after another account
// signed in is not stored under either.
QCoro::Task<QByteArray> sessionCheckedFetch(OfflineDocumentClient client, QString scope, QString path) {
    // Time may have passed since the scope was read, on the file's chain or in a retry pause, so
    // the account is compared before asking too.
    if (client.localMediaScope() != scope) sessionChanged();
    QByteArray bytes = co_await client.getProtectedBytes(path);
    if (client.localMediaScope() != scope) sessionChanged();
    co_return bytes;
}

QCoro::Task<QByteArray> retryingFetch(OfflineDocumentClient client, QString scope, QString path) {
    for (int attempt = 1;; ++attempt) {
        std::optional<TooManyRequests> throttled;
        try {
            co_return co_await sessionCheckedFetch(client, scope, path);
        } catch (...) {
            // The exception is examined here, while it is current, but the pause comes after the
            // handler, since co_await is not allowed inside one. Any failure not recognised as
            // throttling, and any failure of the last attempt, is thrown on.
            if (attempt < kFetchAttempts && client.tooManyRequests) {
                throttled = client.tooManyRequests(std::current_exception());
            }
            if (!throttled) throw;
        }
        // No stated delay gives 2 seconds, 0 becomes 1 and 300 becomes 60.
        const qint64 seconds = std::clamp<qint64>(throttled->retryAfter.value_or(kDefaultRetryAfterSeconds), 1, 60);
        co_await sleepFor(*client.timers, std::chrono::seconds(seconds));
    }
}

LocalMedia::Fetch retrying(const OfflineDocumentClient& client, const QString& scope, const QString& path) {
    // The lambda is not itself a coroutine; it passes its captures by value to one, whose frame
    // then owns them even if the lambda is gone.
    return [client, scope, path] { return retryingFetch(client, scope, path); };
}

// Between pages: still the same account, and the document still stored (the
// user may have deleted it meanwhile).
QCoro::Task<> checkStillSaving(OfflineDocumentClient client, QString scope, QString documentPath) {
    if (client.localMediaScope() != scope) sessionChanged();
    // A read never fetches, so it cannot bring a deleted document back, and it gives none for an
    // erased scope as well.
    const std::optional<QByteArray> document = co_await client.store->readLocalMedia(scope, documentPath);
    if (!document) throw LocalMediaMissing();
}

// The fetched bytes, refused unless they decode as a page image, which is
// left in `decoded`: a page refused so is never stored, and asking again
// fetches it anew.
QCoro::Task<QByteArray> decodedFetch(LocalMedia::Fetch fetch, std::shared_ptr<QImage> decoded, QByteArray format) {
    QByteArray bytes = co_await fetch();
    QImage image = readBoundedImage(bytes, ImageBounds{}, format);
    if (image.isNull()) throw LocalMediaFormatError("Invalid page image");
    *decoded = std::move(image);
    co_return bytes;
}

// The image of the page at `path`, from the store or fetched. A page stored
// earlier that does not decode is removed.
QCoro::Task<QImage> pageImage(LocalMedia& store, QString scope, QString path, LocalMedia::Fetch fetch,
                              QByteArray format) {
    // Filled only when the fetch really ran. An image still null after the download means the
    // bytes came from the store and must be decoded here; otherwise the page is not decoded twice.
    auto decoded = std::make_shared<QImage>();
    LocalMedia::Fetch checked = [fetch = std::move(fetch), decoded, format] {
        return decodedFetch(fetch, decoded, format);
    };
    const QByteArray bytes = co_await store.downloadLocalMedia(scope, path, std::move(checked));
    if (!decoded->isNull()) co_return std::move(*decoded);
    QImage image = readBoundedImage(bytes, ImageBounds{}, format);
    if (image.isNull()) {
        co_await store.deleteLocalMedia(scope, path);
        throw LocalMediaFormatError("Invalid page image");
    }
    co_return image;
}

void checkWhole(const QByteArray& bytes, std::optional<qint64> size) {
    // No size means no check. Longer files are refused like shorter ones: with 1200 recorded, both
    // 1199 and 1201 bytes fail.
    if (size && bytes.size() != *size) throw LocalMediaFormatError("Incomplete download");
}

[[noreturn]] void refuseMalformedSize() { throw LocalMediaFormatError("Unreadable file size"); }

QCoro::Task<QByteArray> wholeFetch(LocalMedia::Fetch fetch, RecordedSize size) {
    // Nothing is asked of the service for a file whose record says nothing
    // sure of its length.
    if (size.malformed) refuseMalformedSize();
    QByteArray bytes = co_await fetch();
    checkWhole(bytes, size.bytes);
    co_return bytes;
}

QCoro::Task<QByteArray> wholePathFetch(std::function<QCoro::Task<QByteArray>(QString)> fetch, QString path,
                                       QString held, RecordedSize size) {
    // Only the document's own path is held to the size; its page images and page info pass through
    // the same client unchecked. Compared before the path is moved from below.
    const bool checked = path == held;
    if (checked && size.malformed) refuseMalformedSize();
    QByteArray bytes = co_await fetch(std::move(path));
    if (checked) checkWhole(bytes, size.bytes);
    co_return bytes;
}

}  // namespace

// Three outcomes: a size of 1200 gives that length, a missing or null size gives none and no
// check, and "1200" as text gives none but malformed, which makes the wrapped fetch refuse.
RecordedSize recordedFileSize(const Json& record) {
    const Json* size = jsonMember(record, "size");
    if (!size || size->is_null()) return {};
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        // A value too large for qint64, from 9223372036854775808 up, falls through to malformed
        // instead of wrapping to a negative length.
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max())) return {qint64(value), false};
    } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
        return {size->get<std::int64_t>(), false};
    }
    // Negative, fractional, text, a list: no length to hold the file to.
    return {std::nullopt, true};
}

LocalMedia::Fetch wholeFile(LocalMedia::Fetch fetch, RecordedSize size) {
    // A malformed size still needs the wrapper, as that is where the refusal happens.
    if (!size.bytes && !size.malformed) return fetch;
    return [fetch = std::move(fetch), size] { return wholeFetch(fetch, size); };
}

OfflineDocumentClient withWholeFile(OfflineDocumentClient client, QString path, RecordedSize size) {
    if (!size.bytes && !size.malformed) return client;
    // The previous fetch is captured before it is replaced, so wrappers nest: a client wrapped for
    // two paths checks both. The client is a copy, and the caller's own keeps its plain fetch.
    client.getProtectedBytes = [fetch = client.getProtectedBytes, held = std::move(path), size](QString asked) {
        return wholePathFetch(fetch, std::move(asked), held, size);
    };
    return client;
}

QCoro::Task<QByteArray> localDocument(OfflineDocumentClient client, QString path) {
    // Read once, so that the storage key and the session checks refer to the same account even if
    // it changes during the wait.
    const QString scope = client.localMediaScope();
    LocalMedia::Fetch fetch = [client, scope, path] { return sessionCheckedFetch(client, scope, path); };
    co_return co_await client.store->downloadLocalMedia(scope, path, std::move(fetch));
}

QCoro::Task<QImage> localPageImage(OfflineDocumentClient client, QString path, QByteArray format) {
    const QString scope = client.localMediaScope();
    LocalMedia::Fetch fetch = [client, scope, path] { return sessionCheckedFetch(client, scope, path); };
    co_return co_await pageImage(*client.store, scope, path, std::move(fetch), std::move(format));
}

QCoro::Task<> acknowledgeLocalMedia(OfflineDocumentClient client, QString path, QString scope) {
    // After a change of account, the new session must not acknowledge a file that the old one
    // received.
    if (client.localMediaScope() != scope) co_return;
    try {
        co_await client.postEmptyObject(path);
    } catch (...) {
        // The acknowledgement is a courtesy to the sender; the file is here.
    }
}

QCoro::Task<> savePdfOffline(OfflineDocumentClient client, PdfProgress onProgress, QString documentPath,
                             PdfPagePath pagePath, int count) {
    if (count < 1 || count > kMaxPdfPages) invalidPageCount();
    const QString scope = client.localMediaScope();
    LocalMedia& store = *client.store;
    // Stored before any page because every checkStillSaving needs it. Calling again after a
    // failure resumes the work: pages already stored are read from the device, and only the rest
    // are fetched.
    co_await store.downloadLocalMedia(scope, documentPath, retrying(client, scope, documentPath));
    for (int page = 1; page <= count; ++page) {
        co_await checkStillSaving(client, scope, documentPath);
        const QString path = pagePath(page);
        co_await pageImage(store, scope, path, retrying(client, scope, path), {});
        if (onProgress) onProgress(page, count);
    }
    // Without this last check, a deletion or a change of account during the final page would pass
    // as a finished save.
    co_await checkStillSaving(client, scope, documentPath);
}

QCoro::Task<int> localPdfPageCount(OfflineDocumentClient client, QString documentPath, QString infoPath) {
    co_await localDocument(client, documentPath);
    const QByteArray info = co_await localDocument(client, infoPath);
    Json decoded;
    try {
        decoded = parseJson(std::string_view(info.constData(), static_cast<std::size_t>(info.size())));
    } catch (const JsonParseError&) {
        invalidPageCount();
    }
    const Json* pages = jsonMember(decoded, "pages");
    if (!pages || !pages->is_number()) invalidPageCount();
    const double value = pages->get<double>();
    // The range is tested while the value is still a double, since casting one too large for int
    // is undefined. 3.0 is accepted as 3; 2.5 and 0 are refused.
    if (value != std::floor(value) || value < 1 || value > kMaxPdfPages) invalidPageCount();
    co_return static_cast<int>(value);
}

QCoro::Task<> deletePdfOffline(OfflineDocumentClient client, QString documentPath, PdfPagePath pagePath, int count,
                               std::optional<QString> info) {
    const QString scope = client.localMediaScope();
    LocalMedia& store = *client.store;
    // The document goes first, so a save still running stops at its next check. Deleting also
    // marks each page as seen, even one not yet fetched, so that save cannot add it afterwards.
    co_await store.deleteLocalMedia(scope, documentPath);
    for (int page = 1; page <= count; ++page) co_await store.deleteLocalMedia(scope, pagePath(page));
    if (info) co_await store.deleteLocalMedia(scope, *info);
}

}  // namespace korvelan
