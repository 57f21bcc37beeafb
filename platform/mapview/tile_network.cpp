/*
 * Each request moves from queued to loading to decoding to done, and its entry in the request map
 * is what keeps it alive. Fetching, cancelling, failing and finishing a download all end in the
 * same pump, which fills free slots from the queue. Network callbacks and the decode result hold
 * only weak references and check the state first, so a late signal for a request that has ended
 * does nothing. A slot counts as taken only while bytes are loading; decoding runs in a separate
 * pool.
 */
#include "platform/mapview/tile_network.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>

#include "platform/ui/bounded_image.h"

namespace korvelan {

struct TileNetwork::Request {
    Ticket ticket = 0;
    QUrl url;
    int priority = 0;
    QByteArray userAgent;
    Done done;
    enum class State { Queued, Loading, Decoding, Done } state = State::Queued;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<Timer> stall;
};

TileNetwork::TileNetwork(TileNetworkOptions options, QObject* parent)
    : TileNetwork(std::move(options), systemClock(), systemTimers(), parent) {}

TileNetwork::TileNetwork(TileNetworkOptions options, Clock& clock, TimerSource& timers, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _clock(clock),
      _timers(timers),
      _manager(new QNetworkAccessManager(this)) {
    // At least one slot: with zero, the pump's loop would never start a request.
    _options.maxInFlight = std::max(1, _options.maxInFlight);
    if (!_options.cacheDirectory.isEmpty()) {
        auto* cache = new QNetworkDiskCache(_manager);
        cache->setCacheDirectory(_options.cacheDirectory);
        cache->setMaximumCacheSize(_options.cacheBytes);
        _manager->setCache(cache);
    }
    _decoders.setMaxThreadCount(std::max(1, _options.decodeThreads));
}

// Callbacks are dropped first so that no caller hears from a dying object. Replies are
// disconnected before the abort, because aborting emits finished at once. Running decodes are then
// waited for; they use only captured copies and the shared counter, not this object.
TileNetwork::~TileNetwork() {
    *_alive = false;
    for (auto& r : _requests) {
        r->done = nullptr;
        r->stall.reset();
        if (r->reply) {
            r->reply->disconnect(this);
            r->reply->abort();
        }
    }
    _requests.clear();
    _decoders.waitForDone();
}

TileNetwork::Ticket TileNetwork::fetch(const QUrl& url, int priority, const QByteArray& userAgent, Done done) {
    auto r = std::make_shared<Request>();
    r->ticket = _next++;
    r->url = url;
    r->priority = priority;
    r->userAgent = userAgent;
    r->done = std::move(done);
    _requests.insert(r->ticket, r);
    pump();
    return r->ticket;
}

// An unknown or already finished ticket is ignored. A queued request simply leaves the map. A
// decode under way is not interrupted, but its result is discarded because the request is gone by
// then.
void TileNetwork::cancel(Ticket ticket) {
    auto it = _requests.find(ticket);
    if (it == _requests.end()) return;
    auto r = *it;
    _requests.erase(it);
    r->done = nullptr;
    r->stall.reset();
    ++_stats.cancelled;
    if (r->state == Request::State::Loading) {
        --_inFlight;
        if (r->reply) {
            // The state is still Loading here, so without the disconnect the finished signal from
            // the abort would reach finishReply, count a failure and release the slot a second
            // time.
            r->reply->disconnect(this);
            r->reply->abort();
            r->reply->deleteLater();
        }
    }
    r->state = Request::State::Done;
    pump();
}

int TileNetwork::queued() const {
    return int(std::count_if(_requests.begin(), _requests.end(),
                             [](const auto& r) { return r->state == Request::State::Queued; }));
}

TileNetwork::Stats TileNetwork::stats() const {
    Stats s = _stats;
    s.decodedOffInterfaceThread = _offThread->load();
    return s;
}

// Scans the whole map for each free slot, since the hash has no order. Equal priorities go by
// ticket, oldest first: tickets 1, 2 and 3 with priorities 2, 0 and 0 start as 2, 3, 1.
void TileNetwork::pump() {
    while (_inFlight < _options.maxInFlight) {
        std::shared_ptr<Request> best;
        for (const auto& r : _requests) {
            if (r->state != Request::State::Queued) continue;
            if (!best || r->priority < best->priority || (r->priority == best->priority && r->ticket < best->ticket))
                best = r;
        }
        if (!best) return;
        startRequest(best);
    }
}

void TileNetwork::startRequest(const std::shared_ptr<Request>& r) {
    QNetworkRequest request(r->url);
    if (!r->userAgent.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, r->userAgent);
    if (_options.sslConfiguration) request.setSslConfiguration(*_options.sslConfiguration);
    // A cached tile is used even when it is stale; the network is asked only when the cache has
    // none.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    r->state = Request::State::Loading;
    ++_inFlight;
    ++_stats.started;
    _stats.maxInFlightSeen = std::max(_stats.maxInFlightSeen, _inFlight);
    QNetworkReply* reply = _manager->get(request);
    r->reply = reply;
    std::weak_ptr<Request> weak = r;
    auto progress = [this, weak](qint64 received, qint64 total) {
        auto req = weak.lock();
        if (!req || req->state != Request::State::Loading) return;
        // The total is -1 when the server announces no length, so the bytes received are checked
        // too. An announced length over the limit fails before the body is read.
        if (received > _options.maxResponseBytes || total > _options.maxResponseBytes) {
            fail(req);
            return;
        }
        armStall(req);
    };
    connect(reply, &QNetworkReply::downloadProgress, this, progress);
    connect(reply, &QNetworkReply::finished, this, [this, weak] {
        if (auto req = weak.lock()) finishReply(req);
    });
    armStall(r);
}

// Replacing the timer restarts the wait. It is armed at the start and again on each progress
// signal, so it limits silence, not total time: a slow tile that keeps sending can take longer
// than the timeout.
void TileNetwork::armStall(const std::shared_ptr<Request>& r) {
    std::weak_ptr<Request> weak = r;
    auto alive = _alive;
    r->stall = _timers.singleShot(_options.stallTimeout, [this, weak, alive] {
        if (!*alive) return;
        if (auto req = weak.lock(); req && req->state == Request::State::Loading) fail(req);
    });
}

void TileNetwork::fail(const std::shared_ptr<Request>& r) {
    if (r->state == Request::State::Done) return;
    const bool wasLoading = r->state == Request::State::Loading;
    r->state = Request::State::Done;
    r->stall.reset();
    if (wasLoading) --_inFlight;
    if (r->reply) {
        r->reply->disconnect(this);
        r->reply->abort();
        r->reply->deleteLater();
    }
    ++_stats.failed;
    _requests.remove(r->ticket);
    // The request has already left the map and freed its slot when the callback runs, so the
    // callback may fetch or cancel without meeting a half-ended request.
    auto done = std::move(r->done);
    if (done) done(QImage());
    pump();
}

void TileNetwork::finishReply(const std::shared_ptr<Request>& r) {
    if (r->state != Request::State::Loading) return;
    QNetworkReply* reply = r->reply;
    r->stall.reset();
    // A reply with no HTTP status gives 0 here, which passes the check; its error code alone then
    // decides.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 400) {
        fail(r);
        return;
    }
    if (reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) ++_stats.fromCache;
    const QByteArray bytes = reply->readAll();
    reply->disconnect(this);
    reply->deleteLater();
    r->reply = nullptr;
    // The slot is freed before decoding, so with a limit of 6 a seventh download can start while
    // the first tile is still being decoded.
    --_inFlight;
    r->state = Request::State::Decoding;
    pump();

    auto offThread = _offThread;
    const QSize maxSize = _options.maxImageSize;
    auto* watcher = new QFutureWatcher<QImage>(this);
    std::weak_ptr<Request> weak = r;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, weak] {
        watcher->deleteLater();
        auto req = weak.lock();
        // A request cancelled during decoding ends here, without a callback and without being
        // counted as completed or failed.
        if (!req || req->state != Request::State::Decoding) return;
        const QImage image = watcher->result();
        req->state = Request::State::Done;
        _requests.remove(req->ticket);
        if (image.isNull()) ++_stats.failed;
        else ++_stats.completed;
        auto done = std::move(req->done);
        if (done) done(image);
    });
    watcher->setFuture(QtConcurrent::run(&_decoders, [bytes, maxSize, offThread] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++*offThread;
        return decode(bytes, maxSize);
    }));
}

QImage TileNetwork::decode(const QByteArray& bytes, QSize maxSize) {
    if (bytes.isEmpty()) return {};
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The header's size is checked before a single pixel is allocated.
    const std::optional<QSize> size =
        boundedImageSize(reader, ImageBounds{maxSize, qint64(maxSize.width()) * maxSize.height()});
    if (!size) return {};
    QImage image;
    // An image whose size differs from the one its header gave is rejected, since only the
    // header's size was checked.
    if (!reader.read(&image) || image.size() != *size) return {};
    // Opaque tiles are copied, not blended, when drawn.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

}  // namespace korvelan
