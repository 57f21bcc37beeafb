#include "application/api/korvelan_api.h"

#include <QMetaObject>
#include <QNetworkRequest>

#include "application/api/access_token.h"
#include "application/api/device_records.h"
#include "application/api/file_transfers.h"
#include "application/api/reply_decoder.h"
#include "application/api/sign_out_mark.h"
#include "application/api/working_day_gps.h"
#include "application/configuration/app_configuration.h"

namespace korvelan {

namespace {

const QString kFleetVehicles = QStringLiteral("/fleet/vehicles");
const QString kLivePositions = QStringLiteral("/fleet/live-positions");
const QString kRefreshPath = QStringLiteral("/auth/refresh");

using Kind = KorvelanApiException::Kind;

// The client's own failures, as Spanish source texts; pages show them in the
// UI language.
KorvelanApiException offline(std::optional<int> status = std::nullopt) {
    return KorvelanApiException(
        Kind::Offline, QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después."), status);
}
KorvelanApiException unexpectedReply() {
    return KorvelanApiException(Kind::BadReply, QStringLiteral("Respuesta inesperada del servidor."));
}

// The JSON text of a request body; a text that is not UTF-8 is sent with
// replacement characters rather than failing the request.
QByteArray jsonBody(const Json& data) {
    return QByteArray::fromStdString(data.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QPair<QByteArray, QByteArray> header(const QByteArray& name, const QByteArray& value) { return {name, value}; }

// Replies are made as non-const values behind the shared handle, so that the
// only holder may move its value out instead of copying it.
KorvelanApi::SharedJson sharedReply(Json value) { return std::make_shared<Json>(std::move(value)); }

Json takeJson(KorvelanApi::SharedJson value) {
    if (value.use_count() == 1)
        return std::move(const_cast<Json&>(*value));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    return *value;
}

}  // namespace

KorvelanApi::KorvelanApi(std::shared_ptr<SecureStorage> storage, Clock& clock, TimerSource& timers)
    : _clock(clock),
      _timers(timers),
      _signOutMark(std::make_unique<SignOutMark>(storage ? QString() : SignOutMark::defaultFile())),
      _storage(storage ? std::move(storage) : std::make_shared<SecretServiceStorage>()),
      _ssl(AppConfiguration::sslConfiguration()),
      _address(AppConfiguration::resolveApi()),
      _addressUrl(_address),
      _cooldowns(clock),
      _transfers(std::make_unique<FileTransfers>(*this)),
      _gps(std::make_unique<WorkingDayGps>(*this)),
      _records(std::make_unique<DeviceRecords>(*this)) {
    // A redirect would carry the bearer token to wherever it points; the
    // service never redirects, so a 3xx is handled as the reply it is.
    _client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

KorvelanApi::~KorvelanApi() = default;

// ---------------------------------------------------------------------------
// Public operations

QCoro::Task<Json> KorvelanApi::get(QString path) { return _request("GET", std::move(path)); }

QCoro::Task<Json> KorvelanApi::getList(QString path) {
    if (path == kLivePositions) co_return co_await _readLiveFleet();
    SharedJson value = co_await _send("GET", path, std::nullopt, true);
    if (!value->is_array()) throw unexpectedReply();
    co_return takeJson(std::move(value));
}

QCoro::Task<KorvelanApi::SharedJson> KorvelanApi::getSharedList(QString path) {
    if (path == kLivePositions) {
        Json live = co_await _readLiveFleet();
        co_return sharedReply(std::move(live));
    }
    SharedJson value = co_await _send("GET", path, std::nullopt, true);
    if (!value->is_array()) throw unexpectedReply();
    co_return value;
}

QCoro::Task<KorvelanApi::SharedJson> KorvelanApi::getShared(QString path) {
    SharedJson value = co_await _send("GET", path, std::nullopt, true);
    if (!value->is_object()) throw unexpectedReply();
    co_return value;
}

QCoro::Task<Json> KorvelanApi::post(QString path, Json data) {
    return _request("POST", std::move(path), std::move(data));
}

QCoro::Task<Json> KorvelanApi::patch(QString path, Json data) {
    return _request("PATCH", std::move(path), std::move(data));
}

void KorvelanApi::close() {
    if (_closed) return;
    _closed = true;
    // Replies in flight end now; their requests fail as lost connections.
    const auto replies = _client.findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (reply->isRunning()) reply->abort();
    }
    _client.clearConnectionCache();
}

bool KorvelanApi::signedIn() const { return !_reauthRequired && _accessToken && !_accessToken->isEmpty(); }

void KorvelanApi::setSession(std::optional<QString> accessToken, std::optional<QString> refreshToken) {
    _gps->stopLiveGps();
    ++_sessionGeneration;
    _reauthRequired = false;
    _entityTag.reset();
    _sameBodies.clear();
    _accessToken = std::move(accessToken);
    _refreshToken = std::move(refreshToken);
}

// ---------------------------------------------------------------------------
// The request road

QCoro::Task<Json> KorvelanApi::_request(QByteArray method, QString path, std::optional<Json> data, bool requireAuth) {
    SharedJson value = co_await _send(std::move(method), std::move(path), std::move(data), requireAuth);
    if (!value->is_object()) throw unexpectedReply();
    co_return takeJson(std::move(value));
}

QCoro::Task<KorvelanApi::SharedJson> KorvelanApi::_send(QByteArray method, QString path, std::optional<Json> data,
                                                        bool requireAuth) {
    if (method == "GET") {
        // Equal reads in flight are one request. The key holds the session's
        // token and the write counter, so reads of another session, or on
        // either side of a write, never join.
        const QString key = _readKey(requireAuth, path);
        if (const auto found = _readsInFlight.find(key); found != _readsInFlight.end()) {
            const SharedTask<SharedJson> flight = found->second;
            co_return co_await flight;
        }
        SharedTask<SharedJson> flight(_sendOnce(method, path, std::move(data), requireAuth),
                                      [this, key] { _readsInFlight.erase(key); });
        if (!flight.isSettled()) _readsInFlight.emplace(key, flight);
        co_return co_await flight;
    }
    // The counter moves when a write starts and again when it ends, so that
    // reads started before, during and after it are three flights.
    ++_writeCounter;
    try {
        SharedJson value = co_await _sendOnce(std::move(method), std::move(path), std::move(data), requireAuth);
        ++_writeCounter;
        co_return value;
    } catch (...) {
        ++_writeCounter;
        throw;
    }
}

QCoro::Task<KorvelanApi::SharedJson> KorvelanApi::_sendOnce(QByteArray method, QString path, std::optional<Json> data,
                                                            bool requireAuth, bool retryAuth) {
    if (requireAuth) co_await _ensureAccessFresh();
    const qint64 generation = _sessionGeneration;
    _checkCooldown(method, path);
    if (requireAuth && !signedIn()) throw KorvelanApiException::signedOut();

    Headers headers{header("Accept", "application/json"), header("Content-Type", "application/json")};
    if (requireAuth) headers.append(header("Authorization", "Bearer " + _accessToken->toUtf8()));
    const bool fleetTags = method == "GET" && path == kFleetVehicles;
    const QString tagKey = fleetTags ? _entityTagKey(path) : QString();
    // Held by value: the cache may be emptied while this request runs, and a
    // 304 still answers from what was offered.
    std::shared_ptr<const EntityTagEntry> offered;
    if (fleetTags && _entityTag && _entityTag->key == tagKey) {
        offered = _entityTag;
        headers.append(header("If-None-Match", offered->tag));
    }

    try {
        HttpReply reply;
        if (method == "GET") {
            reply = co_await _readWithConnectionRecovery(_url(path), headers, generation);
        } else if (method == "POST" || method == "PATCH") {
            const QByteArray body = jsonBody(data ? *data : Json::object());
            reply = co_await _sendWithin(method, _url(path), headers, body, kWriteWait);
        } else {
            // Never used by the client itself; nothing was sent.
            throw KorvelanApiException(Kind::BadReply, QStringLiteral("Método HTTP no permitido."));
        }
        if (requireAuth && _sessionGeneration != generation) throw KorvelanApiException::signedOut(409);

        if (reply.status == 401 && requireAuth && retryAuth) {
            if (co_await _renewSession()) {
                co_return co_await _sendOnce(std::move(method), std::move(path), std::move(data), requireAuth, false);
            }
        }
        if (reply.status == 401 && requireAuth) _requireReauthentication(generation);
        _rememberCooldown(method, path, reply);
        if (reply.status == 304 && offered) co_return offered->data;

        // Only large replies are worth keeping (a small one parses in less
        // time than its comparison with a kept one saves), and none larger
        // than an entity tag's, so that the kept bodies stay bounded.
        const bool sameBodies = method == "GET" && reply.status >= 200 && reply.status < 300 &&
                                reply.body.size() >= kWorkerDecodeBytes && reply.body.size() <= kEntityTagBodyLimit;
        // The very value read before from these bytes needs no parse.
        SharedJson value = sameBodies ? _sameBodies.find(path, reply.body) : nullptr;
        if (!value && decodesOnWorker(reply.status, reply.body.size())) {
            const std::weak_ptr<const bool> life = _life;
            QCoro::Task<std::shared_ptr<Json>> parsing = parseOnWorker(reply.body);
            std::shared_ptr<Json> parsed = co_await std::move(parsing);
            // The client may have gone, or the session changed, meanwhile.
            if (life.expired()) throw offline();
            if (requireAuth && _sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
            value = parsed ? SharedJson(std::move(parsed))
                           : sharedReply(decodeServiceReply(reply.status, reply.body, reply.header("retry-after"),
                                                            requireAuth));
        } else if (!value) {
            value = sharedReply(decodeServiceReply(reply.status, reply.body, reply.header("retry-after"), requireAuth));
        }
        if (fleetTags && reply.hasHeader("etag") && reply.body.size() <= kEntityTagBodyLimit) {
            _entityTag = std::make_shared<const EntityTagEntry>(EntityTagEntry{tagKey, value, reply.header("etag")});
        }
        if (sameBodies) _sameBodies.remember(path, reply.body, value);
        co_return value;
    } catch (const KorvelanApiException&) {
        throw;
    } catch (const ReplyTooLarge&) {
        throw KorvelanApiException::tooLarge();
    } catch (...) {
        // Time limits, lost connections, TLS refusals and malformed replies
        // all read the same to the user.
        throw offline();
    }
}

QCoro::Task<HttpReply> KorvelanApi::_readWithConnectionRecovery(QUrl url, Headers headers, qint64 generation,
                                                                ReplyBody body) {
    const SteadyTime start = _clock.steadyNow();
    const auto remaining = [&] {
        return kReadBudget - std::chrono::duration_cast<Duration>(_clock.steadyNow() - start);
    };
    bool retried = false;
    while (_sessionGeneration == generation) {
        const Duration left = remaining();
        if (left.count() <= 0) throw HttpTransportError(QNetworkReply::TimeoutError, "Read deadline");
        try {
            co_return co_await _getWithin(url, headers, left, false, body);
        } catch (const HttpTransportError& e) {
            // One more try, only for a connection that failed, and only when
            // the pause still leaves time for it.
            if (!e.isConnectionError() || retried || _sessionGeneration != generation ||
                remaining() <= kReadRetryPause) {
                throw;
            }
        }
        co_await sleepFor(_timers, kReadRetryPause);
        retried = true;
    }
    throw KorvelanApiException::signedOut(409);
}

QCoro::Task<Json> KorvelanApi::_readLiveFleet(bool retryAuth) {
    co_await _ensureAccessFresh();
    if (!signedIn()) throw KorvelanApiException::signedOut(401);
    const qint64 generation = _sessionGeneration;
    _checkCooldown("GET", kLivePositions);

    const Headers headers{header("Authorization", "Bearer " + _accessToken->toUtf8()),
                          header("Accept", "application/json")};
    // Failures of the transport, the abort after 5 s included, reach the
    // caller as they are: the fleet map tells them apart from refusals.
    HttpReply reply = co_await _getWithin(_url(kLivePositions), headers, kLiveFleetAbort, true);
    if (_sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
    if (reply.status == 401) {
        if (retryAuth && co_await _renewSession()) co_return co_await _readLiveFleet(false);
        _requireReauthentication(generation);
    }
    _rememberCooldown("GET", kLivePositions, reply);
    std::shared_ptr<Json> parsed;
    if (decodesOnWorker(reply.status, reply.body.size())) {
        const std::weak_ptr<const bool> life = _life;
        QCoro::Task<std::shared_ptr<Json>> parsing = parseOnWorker(reply.body);
        parsed = co_await std::move(parsing);
        if (life.expired()) throw KorvelanApiException::signedOut(409);
        if (_sessionGeneration != generation) throw KorvelanApiException::signedOut(409);
    }
    Json value =
        parsed ? std::move(*parsed) : decodeServiceReply(reply.status, reply.body, reply.header("retry-after"));
    if (!value.is_array()) throw unexpectedReply();
    co_return value;
}

// ---------------------------------------------------------------------------
// HTTP exchanges

QUrl KorvelanApi::_url(const QString& path) const {
    // Paths are relative to the service address and start with "/"; anything
    // else could move the request to another host ("@host/…").
    const QUrl url(_address + path);
    if (!path.startsWith(u'/') || !url.isValid() || url.scheme() != _addressUrl.scheme() ||
        url.host() != _addressUrl.host() || url.port() != _addressUrl.port()) {
        throw HttpTransportError(QNetworkReply::ProtocolUnknownError, "path outside the service");
    }
    return url;
}

QNetworkRequest KorvelanApi::_makeRequest(const QUrl& url, const Headers& headers) const {
    QNetworkRequest request(url);
    request.setSslConfiguration(_ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    return request;
}

QCoro::Task<HttpReply> KorvelanApi::_getWithin(QUrl url, Headers headers, Duration limit, bool limitIsAbort,
                                               ReplyBody body) {
    if (_closed) throw HttpTransportError(QNetworkReply::OperationCanceledError, "client closed");
    QNetworkRequest request = _makeRequest(url, headers);
    prepareRequest(request, body);
    ReplyHandle reply(_client.get(request), body);
    const bool finished = co_await ReplyWait(reply.get(), _timers, limit);
    if (!finished) {
        reply->abort();
        if (limitIsAbort) throw HttpTransportError(QNetworkReply::OperationCanceledError, "request aborted");
        throw HttpTransportError(QNetworkReply::TimeoutError, "time limit reached");
    }
    co_return reply.take();
}

QCoro::Task<HttpReply> KorvelanApi::_sendWithin(QByteArray method, QUrl url, Headers headers, QByteArray body,
                                                Duration limit) {
    if (_closed) throw HttpTransportError(QNetworkReply::OperationCanceledError, "client closed");
    const QNetworkRequest request = _makeRequest(url, headers);
    auto* upload = new OneShotBody(std::move(body));
    ReplyHandle reply(
        method == "POST" ? _client.post(request, upload) : _client.sendCustomRequest(request, method, upload),
        kJsonReply);
    upload->setParent(reply.get());
    const bool finished = co_await ReplyWait(reply.get(), _timers, limit);
    if (!finished) {
        // The write may still reach the service: it runs on and its reply is
        // dropped when it comes.
        reply.releaseWhenFinished();
        throw HttpTransportError(QNetworkReply::TimeoutError, "time limit reached");
    }
    co_return reply.take();
}

// ---------------------------------------------------------------------------
// Keys and cool-downs

QString KorvelanApi::_tokenKeyPart() const {
    // A missing token must never match a present one, even an empty one.
    return _accessToken ? QStringLiteral("+") + *_accessToken : QStringLiteral("-");
}

QString KorvelanApi::_readKey(bool requireAuth, const QString& path) const {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(requireAuth ? QStringLiteral("true") : QStringLiteral("false"), _tokenKeyPart(),
             QString::number(_writeCounter), path);
}

QString KorvelanApi::_entityTagKey(const QString& path) const {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QString::number(_sessionGeneration), _tokenKeyPart(), QString::number(_writeCounter), path);
}

QString KorvelanApi::_cooldownKey(const QByteArray& method, const QString& path) const {
    return _tokenKeyPart() + u'|' + QString::fromLatin1(method) + u'|' + path;
}

void KorvelanApi::_checkCooldown(const QByteArray& method, const QString& path) {
    _cooldowns.check(_cooldownKey(method, path));
}

void KorvelanApi::_rememberCooldown(const QByteArray& method, const QString& path, const HttpReply& reply) {
    _cooldowns.remember(_cooldownKey(method, path), reply.status, reply.header("retry-after"));
}

// ---------------------------------------------------------------------------
// Tokens, renewal and re-login

QCoro::Task<> KorvelanApi::_ensureAccessFresh() {
    if (_reauthRequired) throw KorvelanApiException::signedOut(401);
    if (!_refreshToken || !_accessToken) co_return;
    if (!_accessExpiry || _accessExpiry->first != *_accessToken)
        _accessExpiry.emplace(*_accessToken, accessTokenExpiry(*_accessToken));
    const std::optional<qint64> expiry = _accessExpiry->second;
    if (!expiry) co_return;
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(_clock.now().time_since_epoch()).count();
    if (now >= *expiry - kRenewAheadSeconds) {
        if (!co_await _renewSession()) throw KorvelanApiException::signedOut(401);
    }
}

QCoro::Task<bool> KorvelanApi::_renewSession() {
    // One renewal of a session at a time: whoever asks while it runs shares
    // its outcome, also after an earlier asker's limit passed. The service
    // may have rotated the tokens already; a second renewal with the old
    // refresh token would end the session.
    if (!_renewal.isValid() || _renewalGeneration != _sessionGeneration) {
        const qint64 generation = _sessionGeneration;
        _renewalGeneration = generation;
        SharedTask<bool> renewal(_performRenewal(), [this, generation] {
            if (_renewalGeneration == generation) _renewal = SharedTask<bool>();
        });
        if (renewal.isSettled()) co_return co_await renewal;
        _renewal = renewal;
    }
    const SharedTask<bool> running = _renewal;
    const std::optional<bool> renewed = co_await running.within(_timers, kRenewalWait);
    if (!renewed) throw offline(503);
    co_return *renewed;
}

QCoro::Task<bool> KorvelanApi::_performRenewal() {
    try {
        co_return co_await _requestRenewal();
    } catch (const KorvelanApiException&) {
        throw;
    } catch (...) {
        throw offline(503);
    }
}

QCoro::Task<bool> KorvelanApi::_requestRenewal() {
    const qint64 generation = _sessionGeneration;
    if (!_refreshToken) co_return false;
    Json body = Json::object();
    body["refresh_token"] = stdText(*_refreshToken);
    // Only the content type: the refresh token is the credential here.
    const Headers headers{header("Content-Type", "application/json")};
    const QByteArray payload = jsonBody(body);
    const HttpReply reply =
        co_await _sendWithin(QByteArray("POST"), _url(kRefreshPath), headers, payload, kLateRenewalWait);
    // A sign-in or sign-out meanwhile: this reply belongs to no session.
    if (_sessionGeneration != generation) co_return false;
    if (reply.status == 401) {
        _requireReauthentication(generation);
        co_return false;
    }
    if (reply.status == 200) {
        Json tokens;
        try {
            tokens = parseJson(std::string_view(reply.body.constData(), static_cast<std::size_t>(reply.body.size())));
        } catch (const JsonParseError&) {
            co_return false;
        }
        const Json* access = jsonMember(tokens, "access_token");
        const Json* refresh = jsonMember(tokens, "refresh_token");
        if (!access || !access->is_string() || !refresh || !refresh->is_string()) co_return false;
        co_await _storeTokens(std::move(tokens));
        co_return true;
    }
    // A refusal reaches every waiting request as the service's error; the
    // session itself stays signed in.
    decodeServiceReply(reply.status, reply.body, reply.header("retry-after"), false);
    co_return false;
}

QCoro::Task<> KorvelanApi::_storeTokens(Json reply) {
    const auto tokenOf = [&reply](std::string_view key) -> std::optional<QString> {
        const Json* v = jsonMember(reply, key);
        if (!v || v->is_null()) return std::nullopt;
        return qText(jsonText(*v));
    };
    _accessToken = tokenOf("access_token");
    _refreshToken = tokenOf("refresh_token");
    // Copies: a sign-in or sign-out may replace the tokens while this waits.
    const std::optional<QString> access = _accessToken;
    const std::optional<QString> refresh = _refreshToken;
    if (access) {
        co_await _storage->write(kAccessTokenKey, *access);
    } else {
        co_await _storage->remove(kAccessTokenKey);
    }
    if (refresh) {
        co_await _storage->write(kRefreshTokenKey, *refresh);
    } else {
        co_await _storage->remove(kRefreshTokenKey);
    }
}

void KorvelanApi::_requireReauthentication(qint64 generation) {
    if (generation != _sessionGeneration || _reauthRequired || !_accessToken) return;
    _reauthRequired = true;
    ++_sessionGeneration;
    _gps->stopLiveGps();
    _entityTag.reset();
    _sameBodies.clear();
    // Told later, never inside the request that found out; a sign-in or
    // sign-out before then makes it moot.
    QMetaObject::invokeMethod(
        &_context,
        [this] {
            if (_reauthRequired && onReauthRequired) onReauthRequired();
        },
        Qt::QueuedConnection);
}

}  // namespace korvelan
