/*
 * Keeps one shared result per place photo, limits how many reads run at once and holds the bytes
 * and decoded thumbnails. get() gives the place a token and queues the loader; when the loader
 * ends, its completion wakes settlePhotoRead(), which stores the bytes if the token still matches.
 * Dropping a place erases its token, so a read still under way stores nothing. accept() compares
 * listed photo versions with the recorded ones, drops outdated results and trims the cache. The
 * state has no lock, so all calls belong on the interface thread.
 */
#include "application/app/places/pin_photo_cache.h"

#include <QBuffer>
#include <QImageReader>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/places/place_record.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_image.h"

namespace korvelan::places {

// The result of one queued read, completed by the queue and awaited by the
// place's result.
struct PinPhotoReadCompletion {
    std::optional<QByteArray> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;

    void finish() {
        // Set before resuming, so that a read finished before anyone awaits it is seen by
        // await_ready(). The waiter is taken out first, so its handle is resumed once.
        done = true;
        if (const std::coroutine_handle<> next = std::exchange(waiter, nullptr)) next.resume();
    }
};

namespace {

// Holds a plain pointer: the awaiting frame keeps the completion alive.
struct PinPhotoReadCompletionAwaiter {
    PinPhotoReadCompletion* completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> handle) { completion->waiter = handle; }
    void await_resume() const {}
};

QCoro::Task<QByteArray> awaitPhotoRead(std::shared_ptr<PinPhotoReadCompletion> completion) {
    co_await PinPhotoReadCompletionAwaiter{completion.get()};
    // A failed read leaves value empty, so the error must be thrown before value is used.
    if (completion->error) std::rethrow_exception(completion->error);
    co_return *completion->value;
}

// The id is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<QByteArray> downloadPinThumbnail(KorvelanApi* api, std::string pinId) {
    co_return co_await api->transfers().getProtectedBytes(pinPhotoPath(pinId, true));
}

}  // namespace

// Kept apart from the cache because running reads share ownership of it and may end after the
// cache is gone. The checks stored in the queue refer to it weakly; a strong pointer there would
// make the state own itself.
struct PinPhotoCacheState {
    struct PhotoRead {
        PinPhotoLoader loader;
        std::function<bool()> wanted;
        std::shared_ptr<PinPhotoReadCompletion> completion;
    };
    // `order` is this entry's key in the map of the same name below; the two maps must gain and
    // lose a place together.
    struct Entry {
        SharedTask<QByteArray> future;
        quint64 order = 0;
    };

    std::deque<PhotoRead> queue;
    // Reads started and not yet finished; stale reads passed over in the queue are not counted.
    int active = 0;
    // Insertion order of `futures`, oldest first, for the bound.
    std::map<quint64, std::string> order;
    quint64 nextOrder = 0;
    std::unordered_map<std::string, Entry> futures;
    std::unordered_map<std::string, QByteArray> bytes;
    std::unordered_map<std::string, QImage> thumbnails;
    std::unordered_map<std::string, std::optional<std::string>> versions;
    // The read whose result may still be stored for a place. Numbers are not reused, even after
    // clear(), so an old read cannot pass for a newer one of the same place.
    std::unordered_map<std::string, quint64> tokens;
    quint64 nextToken = 0;

    bool isCurrent(const std::string& pinId, quint64 token) const {
        const auto found = tokens.find(pinId);
        return found != tokens.end() && found->second == token;
    }

    // Leaves the recorded version and the queue alone; a queued read is passed over later because
    // its token is gone.
    void dropResult(const std::string& pinId) {
        if (const auto found = futures.find(pinId); found != futures.end()) {
            order.erase(found->second.order);
            futures.erase(found);
        }
        bytes.erase(pinId);
        thumbnails.erase(pinId);
        tokens.erase(pinId);
    }
};

namespace {

using CacheState = PinPhotoCacheState;

void drainPhotoReads(const std::shared_ptr<CacheState>& state);

// The next read starts after the current work on the interface thread, never
// from inside the completion that freed the slot.
void drainPhotoReadsLater(std::shared_ptr<CacheState> state) {
    QTimer::singleShot(0, [state = std::move(state)] { drainPhotoReads(state); });
}

QCoro::Task<> runPhotoRead(std::shared_ptr<CacheState> state, CacheState::PhotoRead read) {
    try {
        read.completion->value = co_await read.loader();
    } catch (...) {
        read.completion->error = std::current_exception();
    }
    // The waiting coroutine resumes inside this call while the slot is still taken; a get() made
    // from there may only queue, and the later drain picks it up.
    read.completion->finish();
    --state->active;
    drainPhotoReadsLater(state);
}

void drainPhotoReads(const std::shared_ptr<CacheState>& state) {
    while (state->active < MapPinPhotoCache::kReadLimit && !state->queue.empty()) {
        CacheState::PhotoRead read = std::move(state->queue.front());
        state->queue.pop_front();
        if (read.wanted()) {
            // Counted before the start, since a loader that ends without suspending lowers the
            // count again at once.
            ++state->active;
            launch(runPhotoRead(state, std::move(read)));
        } else {
            // A stale read gives no bytes, without its loader ever running.
            QTimer::singleShot(0, [completion = read.completion] {
                completion->value = QByteArray();
                completion->finish();
            });
        }
    }
}

// The place's result: stores the bytes while the read is still the place's
// current one, or forgets the place and reports a failure.
QCoro::Task<QByteArray> settlePhotoRead(std::weak_ptr<CacheState> weak, std::string pinId, quint64 token,
                                        QCoro::Task<QByteArray> read, std::function<void()> onFailure) {
    try {
        QByteArray result = co_await std::move(read);
        // Checked after the wait, because the place may have been dropped or read anew meanwhile.
        // Whoever awaits still receives the bytes; only the storing is skipped.
        if (const auto state = weak.lock(); state && state->isCurrent(pinId, token)) {
            state->bytes[pinId] = result;
            state->tokens.erase(pinId);
        }
        co_return result;
    } catch (...) {
        if (const auto state = weak.lock(); state && state->isCurrent(pinId, token)) {
            // Dropped before the callback, so that a get() made from it queues a new read instead
            // of finding the failed one.
            state->dropResult(pinId);
            if (onFailure) onFailure();
        }
        throw;
    }
}

}  // namespace

MapPinPhotoCache::MapPinPhotoCache() : _state(std::make_shared<PinPhotoCacheState>()) {}

// Running reads can keep the state alive, so the tokens are cleared here and queued loaders no
// longer start.
MapPinPhotoCache::~MapPinPhotoCache() { clear(); }

SharedTask<QByteArray> MapPinPhotoCache::get(const std::string& pinId, PinPhotoLoader loader,
                                             std::function<void()> onFailure) {
    // A place with a result, pending or done, gives that same one; this call's loader and
    // onFailure are then unused.
    if (const auto found = _state->futures.find(pinId); found != _state->futures.end()) return found->second.future;
    const quint64 token = ++_state->nextToken;
    // Must precede the drain, which asks at once whether the read is still wanted.
    _state->tokens[pinId] = token;

    auto completion = std::make_shared<PinPhotoReadCompletion>();
    std::weak_ptr<PinPhotoCacheState> weak = _state;
    _state->queue.push_back({std::move(loader),
                             [weak, pinId, token] {
                                 const auto state = weak.lock();
                                 return state && state->isCurrent(pinId, token);
                             },
                             completion});
    drainPhotoReads(_state);

    QCoro::Task<QByteArray> read = awaitPhotoRead(completion);
    std::string readId = pinId;
    QCoro::Task<QByteArray> settled =
        settlePhotoRead(std::move(weak), std::move(readId), token, std::move(read), std::move(onFailure));
    SharedTask<QByteArray> future(std::move(settled));
    // A read that already failed has forgotten the place: its result is not kept.
    if (_state->isCurrent(pinId, token) || _state->bytes.count(pinId)) {
        const quint64 order = ++_state->nextOrder;
        _state->futures[pinId] = {future, order};
        _state->order.emplace(order, pinId);
    }
    return future;
}

void MapPinPhotoCache::accept(const Json& places) {
    if (!places.is_array()) return;
    std::unordered_set<std::string> listed;
    listed.reserve(places.size());
    for (const Json& place : places) {
        if (!place.is_object()) continue;
        std::string pinId = pin::id(place);
        if (pinId.empty()) continue;
        std::optional<std::string> version = pin::photoVersion(place);
        const auto recorded = _state->versions.find(pinId);
        // An unrecorded place counts as having no version, so its first listing with one drops a
        // result fetched earlier. After that, "a" followed by "b" drops the result, while "b"
        // again keeps it.
        const std::optional<std::string> before = recorded == _state->versions.end() ? std::nullopt : recorded->second;
        if (!pin::hasPhoto(place) || version != before) _state->dropResult(pinId);
        _state->versions[pinId] = std::move(version);
        listed.insert(std::move(pinId));
    }

    // Unlisted places go first, oldest first; listed ones are never dropped
    // here, so a long list may keep more than the bound.
    if (_state->futures.size() > kEntryBound) {
        // The ids are copied out because dropResult() erases from `order`, which would break a
        // loop over it. With two entries too many and the oldest one listed, the next two unlisted
        // ones go.
        std::vector<std::string> oldestFirst;
        oldestFirst.reserve(_state->order.size());
        for (const auto& [order, pinId] : _state->order) oldestFirst.push_back(pinId);
        for (const std::string& pinId : oldestFirst) {
            if (_state->futures.size() <= kEntryBound) break;
            if (listed.count(pinId)) continue;
            _state->dropResult(pinId);
            _state->versions.erase(pinId);
        }
    }

    // Versions of places neither listed nor holding a result are removed, so the map does not grow
    // with every list seen.
    for (auto it = _state->versions.begin(); it != _state->versions.end();) {
        if (!listed.count(it->first) && !_state->futures.count(it->first)) {
            it = _state->versions.erase(it);
        } else {
            ++it;
        }
    }
}

// The recorded version stays, so a later list with the same version keeps a result read again
// after this.
void MapPinPhotoCache::forget(const std::string& pinId) { _state->dropResult(pinId); }

// The queue, the running count and both counters are left alone: running reads still lower the
// count when they end, and queued ones drain as stale.
void MapPinPhotoCache::clear() {
    _state->futures.clear();
    _state->order.clear();
    _state->bytes.clear();
    _state->thumbnails.clear();
    _state->versions.clear();
    _state->tokens.clear();
}

std::optional<QByteArray> MapPinPhotoCache::bytes(const std::string& pinId) const {
    const auto found = _state->bytes.find(pinId);
    if (found == _state->bytes.end()) return std::nullopt;
    return found->second;
}

std::optional<QImage> MapPinPhotoCache::thumbnail(const std::string& pinId) {
    const auto found = _state->bytes.find(pinId);
    if (found == _state->bytes.end()) return std::nullopt;
    auto decoded = _state->thumbnails.find(pinId);
    // Decoded on first request and kept, even when the image is null, so unreadable bytes are not
    // decoded again on each call. No value at all means that no bytes are stored.
    if (decoded == _state->thumbnails.end()) {
        decoded = _state->thumbnails.emplace(pinId, decodePinThumbnail(found->second)).first;
    }
    return decoded->second;
}

std::size_t MapPinPhotoCache::size() const { return _state->futures.size(); }
// True from the moment the result is kept, even while its bytes are still on the way.
bool MapPinPhotoCache::holds(const std::string& pinId) const { return _state->futures.count(pinId) > 0; }
int MapPinPhotoCache::running() const { return _state->active; }
std::size_t MapPinPhotoCache::waiting() const { return _state->queue.size(); }

QImage decodePinThumbnail(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const std::optional<QSize> size = boundedImageSize(reader);
    if (!size) return {};
    // Decoding straight to the small size spares the full image for a large
    // photo; a strip so narrow that its thumbnail would pass the bounds is
    // refused.
    const QSize thumbnail(MapPinPhotoCache::kThumbnailWidth,
                          qMax(1, qRound(double(size->height()) * MapPinPhotoCache::kThumbnailWidth / size->width())));
    // The height follows the proportions: a 400 by 300 photo gets three quarters of the thumbnail
    // width, and a very flat one at least one pixel.
    if (!ImageBounds{}.holds(thumbnail)) return {};
    reader.setScaledSize(thumbnail);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Brings the image to the fixed width should the decoder return another.
    if (image.width() != MapPinPhotoCache::kThumbnailWidth) {
        image = image.scaledToWidth(MapPinPhotoCache::kThumbnailWidth, Qt::SmoothTransformation);
    }
    return image;
}

PinPhotoLoader pinThumbnailLoader(KorvelanApi& api, const std::string& pinId) {
    // The loader may run much later from the queue, so it copies the id; `api` is held by plain
    // pointer and must outlive it.
    return [api = &api, pinId] { return downloadPinThumbnail(api, pinId); };
}

}  // namespace korvelan::places
