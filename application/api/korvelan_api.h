#pragma once
// KorvelanApi: the one client of the Korvelan service. Pages read and write
// service data only through it, with paths relative to the service address
// ("/me", "/trips/" + pathSegment(id)). It keeps the session tokens and
// renews them, joins equal reads in flight, remembers the cool-downs the
// service asks for, and reports every failure as a KorvelanApiException.
//
// Everything runs on the interface thread. The client must outlive the
// requests it has started; the application root owns it until the program
// ends and calls close() first.
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "application/api/cooldown_table.h"
#include "application/api/http_transport.h"
#include "application/api/korvelan_api_exception.h"
#include "application/api/shared_task.h"
#include "application/json_value.h"
#include "platform/storage/secure_storage.h"
#include "platform/time/clock.h"

namespace korvelan {

class KorvelanApi {
public:
    // Time limits of the request road.
    static constexpr Duration kReadBudget = std::chrono::seconds(25);
    static constexpr Duration kReadRetryPause = std::chrono::milliseconds(250);
    static constexpr Duration kWriteWait = std::chrono::seconds(25);
    static constexpr Duration kRenewalWait = std::chrono::seconds(15);
    static constexpr Duration kLiveFleetAbort = std::chrono::seconds(5);
    // A token that expires within this much is renewed before a request.
    static constexpr qint64 kRenewAheadSeconds = 60;
    // Bodies of the fleet vehicle list above this are not kept for 304s.
    static constexpr qsizetype kEntityTagBodyLimit = 4'000'000;

    // Device records of the two tokens.
    static inline const QString kAccessTokenKey = QStringLiteral("korvelan_access_token");
    static inline const QString kRefreshTokenKey = QStringLiteral("korvelan_refresh_token");

    // The service address is read from configuration now. `storage` keeps
    // the tokens on the device (the user's keyring when none is given); every
    // time rule reads `clock` and schedules on `timers`.
    explicit KorvelanApi(std::shared_ptr<SecureStorage> storage = nullptr, Clock& clock = systemClock(),
                         TimerSource& timers = systemTimers());
    ~KorvelanApi();
    KorvelanApi(const KorvelanApi&) = delete;
    KorvelanApi& operator=(const KorvelanApi&) = delete;

    // Authenticated reads and writes. `get`, `post` and `patch` need a JSON
    // object in reply, `getList` a JSON list. Paths begin with "/".
    QCoro::Task<Json> get(QString path);
    QCoro::Task<Json> getList(QString path);
    QCoro::Task<Json> post(QString path, Json data = Json::object());
    QCoro::Task<Json> patch(QString path, Json data);

    // Ends all use of the network: requests in flight fail, later ones fail
    // at once.
    void close();

    // True when an access token is held and no re-login is required.
    bool signedIn() const;
    qint64 sessionGeneration() const { return _sessionGeneration; }

    // Starts a new session with these tokens (both none: signed out). Every
    // request of the session before fails with 409, a required re-login is
    // cleared and the entity-tag cache emptied. The tokens are held in memory
    // only: sign-in, sign-out and restore keep the device records.
    void setSession(std::optional<QString> accessToken, std::optional<QString> refreshToken);

    // The application root's reaction to a session that needs the password
    // again: called once, later than the request that found out.
    std::function<void()> onReauthRequired;

private:
    friend struct KorvelanApiInternals;  // tests reach the unauthenticated road
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct EntityTagEntry {
        QString key;
        Json data;
        QByteArray tag;
    };

    // The road of every request (see korvelan_api.cpp).
    QCoro::Task<Json> _request(QByteArray method, QString path, std::optional<Json> data = std::nullopt,
                               bool requireAuth = true);
    QCoro::Task<Json> _send(QByteArray method, QString path, std::optional<Json> data, bool requireAuth);
    QCoro::Task<Json> _sendOnce(QByteArray method, QString path, std::optional<Json> data, bool requireAuth,
                                bool retryAuth = true);
    QCoro::Task<HttpReply> _readWithConnectionRecovery(QUrl url, Headers headers, qint64 generation);
    QCoro::Task<Json> _readLiveFleet(bool retryAuth = true);

    // One HTTP exchange. A GET is aborted at its limit; a body-carrying
    // request is only no longer waited for.
    QCoro::Task<HttpReply> _getWithin(QUrl url, Headers headers, Duration limit, bool limitIsAbort);
    QCoro::Task<HttpReply> _sendWithin(QByteArray method, QUrl url, Headers headers, QByteArray body, Duration limit);
    QNetworkRequest _makeRequest(const QUrl& url, const Headers& headers) const;
    QUrl _url(const QString& path) const;

    // Cool-downs.
    QString _cooldownKey(const QByteArray& method, const QString& path) const;
    void _checkCooldown(const QByteArray& method, const QString& path);
    void _rememberCooldown(const QByteArray& method, const QString& path, const HttpReply& reply);

    // Tokens, renewal and re-login.
    QCoro::Task<> _ensureAccessFresh();
    QCoro::Task<bool> _renewSession();
    QCoro::Task<bool> _performRenewal();
    QCoro::Task<bool> _requestRenewal();
    QCoro::Task<> _storeTokens(Json reply);
    void _requireReauthentication(qint64 generation);
    void stopLiveGps();

    QString _tokenKeyPart() const;
    QString _readKey(bool requireAuth, const QString& path) const;
    QString _entityTagKey(const QString& path) const;

    Clock& _clock;
    TimerSource& _timers;
    QNetworkAccessManager _client;
    std::shared_ptr<SecureStorage> _storage;
    QSslConfiguration _ssl;
    QString _address;
    QUrl _addressUrl;
    bool _closed = false;
    // Context of deferred calls; they are dropped with the client.
    QObject _context;

    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    SharedTask<bool> _renewal;
    qint64 _sessionGeneration = 0;
    bool _reauthRequired = false;
    qint64 _liveGeneration = 0;

    std::map<QString, SharedTask<Json>> _readsInFlight;
    qint64 _writeCounter = 0;
    std::shared_ptr<const EntityTagEntry> _entityTag;
    CooldownTable _cooldowns;
};

}  // namespace korvelan
