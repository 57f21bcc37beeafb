#pragma once
// Downloads and decodes raster tiles for the map view's tile layers: Qt
// Network with an on-disk cache in a folder that the owner chooses, a bounded
// number of requests in flight (nearest tiles first), a limit on the time a
// response may stall, and decoding with size limits on worker threads. Nothing
// here waits on the interface thread.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace korvelan {

struct TileNetworkOptions {
    // Folder of the disk cache; empty: no disk cache.
    QString cacheDirectory;
    qint64 cacheBytes = 64 * 1024 * 1024;
    int maxInFlight = 6;
    // A response that sends nothing for this long is dropped as failed.
    std::chrono::milliseconds stallTimeout{15000};
    qint64 maxResponseBytes = 8 * 1024 * 1024;
    QSize maxImageSize{1024, 1024};
    int decodeThreads = 2;
    // TLS settings of every request (the system's when none), so that a
    // development build can trust its own certificate authority.
    std::optional<QSslConfiguration> sslConfiguration;
};

class TileNetwork : public QObject {
    Q_OBJECT
public:
    // The decoded image, or a null image when the tile failed.
    using Done = std::function<void(QImage image)>;
    using Ticket = quint64;

    struct Stats {
        int started = 0;
        int completed = 0;
        int failed = 0;
        int cancelled = 0;
        int fromCache = 0;
        int decodedOffInterfaceThread = 0;
        int maxInFlightSeen = 0;
    };

    explicit TileNetwork(TileNetworkOptions options = {}, QObject* parent = nullptr);
    TileNetwork(TileNetworkOptions options, Clock& clock, TimerSource& timers, QObject* parent = nullptr);
    ~TileNetwork() override;

    // Queues a request; lower priorities go first. `done` runs on this
    // object's thread, never for a cancelled ticket.
    Ticket fetch(const QUrl& url, int priority, const QByteArray& userAgent, Done done);
    void cancel(Ticket ticket);

    int inFlight() const { return _inFlight; }
    int queued() const;
    Stats stats() const;
    const TileNetworkOptions& options() const { return _options; }

    // Decodes image bytes within the limits; a null image when they are broken or too large.
    static QImage decode(const QByteArray& bytes, QSize maxSize);

private:
    struct Request;
    void pump();
    void startRequest(const std::shared_ptr<Request>& r);
    void finishReply(const std::shared_ptr<Request>& r);
    void fail(const std::shared_ptr<Request>& r);
    void armStall(const std::shared_ptr<Request>& r);

    TileNetworkOptions _options;
    Clock& _clock;
    TimerSource& _timers;
    QNetworkAccessManager* _manager;
    QThreadPool _decoders;
    Ticket _next = 1;
    QHash<Ticket, std::shared_ptr<Request>> _requests;
    int _inFlight = 0;
    Stats _stats;
    std::shared_ptr<std::atomic<int>> _offThread = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace korvelan
