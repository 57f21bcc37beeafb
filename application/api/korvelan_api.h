#pragma once
// KorvelanApi: the one client of the Korvelan service. Pages read and write
// service data only through it, with paths relative to the service address
// ("/me", "/trips/" + pathSegment(id)). It keeps the session tokens and
// renews them, joins equal reads in flight, remembers the cool-downs the
// service asks for, and reports every failure as a KorvelanApiException.
// Uploads and downloads, the working day's GPS records and the device
// records are parts of their own (transfers(), gps(), records()) that use
// this client's road and session.
//
// Everything runs on the interface thread. The client must outlive the
// requests it has started; the application root owns it until the program
// ends and calls close() first.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "application/api/cooldown_table.h"
#include "application/api/http_transport.h"
#include "application/api/korvelan_api_exception.h"
#include "application/api/same_body_reads.h"
#include "application/api/shared_task.h"
#include "application/core/json_value.h"
#include "platform/storage/secure_storage.h"
#include "platform/time/clock.h"

namespace korvelan {

class DeviceRecords;
class FileTransfers;
class SignOutMark;
class WorkingDayGps;
struct PendingSignOut;

// The registration form as the company registration page passes it. The
// second owner is sent only when a full name for one is given.
struct CompanyRegistration {
    QString companyName;
    QString taxId;
    QString address;
    QString ownerName;
    QString username;
    QString password;
    bool termsAccepted = false;
    bool privacyAcknowledged = false;
    bool authorityConfirmed = false;
    QString legalVersion;
    QString legalLanguage;
    QString legalBundleHash;
    QString ownerEmail;
    QString language;
    QString recoveryOne;
    QString recoveryTwo;
    std::optional<QString> secondOwnerFullName;
    std::optional<QString> secondOwnerUsername;
    std::optional<QString> secondOwnerPassword;
};

class KorvelanApi {
public:
    // Time limits of the request road.
    static constexpr Duration kReadBudget = std::chrono::seconds(25);
    static constexpr Duration kReadRetryPause = std::chrono::milliseconds(250);
    static constexpr Duration kWriteWait = std::chrono::seconds(25);
    static constexpr Duration kRenewalWait = std::chrono::seconds(15);
    // A renewal's reply is still taken this long after its waiters gave up
    // at kRenewalWait: the service rotates the tokens when it reads the
    // request, so a late reply holds the only tokens still valid.
    static constexpr Duration kLateRenewalWait = std::chrono::minutes(2);
    static constexpr Duration kLiveFleetAbort = std::chrono::seconds(5);
    // A token that expires within this much is renewed before a request.
    static constexpr qint64 kRenewAheadSeconds = 60;
    // Bodies of the fleet vehicle list above this are not kept for 304s.
    static constexpr qsizetype kEntityTagBodyLimit = 4'000'000;

    static constexpr Duration kLogoutWait = std::chrono::seconds(10);

    // Device records (keys of the secure storage). Records of one account
    // carry its account scope or a member id after the prefix.
    static inline const QString kAccessTokenKey = QStringLiteral("korvelan_access_token");
    static inline const QString kRefreshTokenKey = QStringLiteral("korvelan_refresh_token");
    static inline const QString kCompanyCodeKey = QStringLiteral("korvelan_company_code");
    static inline const QString kUsernamePrefix = QStringLiteral("korvelan_username_");
    static inline const QString kUiLanguageKey = QStringLiteral("korvelan_ui_language");
    static inline const QString kDeletionReceiptKey = QStringLiteral("korvelan_deletion_receipt");
    static inline const QString kPendingErasureKey = QStringLiteral("korvelan_pending_local_erasure");
    // Where earlier builds noted the keys a sign-out could not remove; the
    // start still honours such a note (the mark of SignOutMark replaced it).
    static inline const QString kPendingSignOutKey = QStringLiteral("korvelan_pending_sign_out");
    static inline const QString kSessionContextPrefix = QStringLiteral("korvelan_session_context_");
    static inline const QString kBiometricPrefix = QStringLiteral("korvelan_biometric_");
    static inline const QString kPushTokenPrefix = QStringLiteral("korvelan_push_token_");
    static inline const QString kGpsQueuePrefix = QStringLiteral("korvelan_gps_queue_");
    static inline const QString kPendingGpsShiftsPrefix = QStringLiteral("korvelan_pending_gps_shifts_");
    static inline const QString kActiveShiftPrefix = QStringLiteral("korvelan_active_shift_");
    static inline const QString kShiftEndPrefix = QStringLiteral("korvelan_shift_end_");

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
    // A read handed over without a copy. The value never changes; an
    // unchanged reply (the fleet's 304, or a large reply of the very bytes
    // of the last read of its path while its value is still held) gives the
    // very same object as the read before it, so that a caller tells
    // "unchanged" by identity.
    using SharedJson = std::shared_ptr<const Json>;
    QCoro::Task<SharedJson> getSharedList(QString path);
    QCoro::Task<SharedJson> getShared(QString path);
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

    // --- Sign-in, sign-out and the calls made before signing in -----------

    // Where the mark of an unfinished sign-out is kept (see SignOutMark): by
    // default the program's file when the storage is the keyring, else in
    // this client alone. Set before restore().
    void keepSignOutMarkIn(QString file);

    // Loads the tokens kept on the device; nothing is sent or checked. Keys
    // that a sign-out could not remove are removed first (a refresh token
    // among them only after the service was told, within 10 s, to end its
    // session, as the sign-out would have); tokens among them are not loaded
    // even when they cannot be removed now (signed out; the storage's
    // absence is passed on, any other failure is not).
    QCoro::Task<> restore();
    // POST /auth/login. The company code is sent and kept trimmed and in
    // capitals, the user name trimmed, the password as given. Starts a new
    // session; a refusal changes nothing. Gives the service's reply.
    QCoro::Task<Json> login(QString companyCode, QString password, QString username);
    // Ends the session: first in memory, then with the device's sign-out
    // mark, then at the service (told within 10 s, best effort, which
    // revokes the refresh token), then in the storage, where the tokens, the
    // session context, the biometric flag and the push token of the account
    // go; the company code stays, and the user name too unless `forgetUser`.
    // Each key is removed on its own; the ones that cannot be stay in the
    // mark for restore() to remove at the next start, and the first failure
    // (of the storage, else of the mark) is passed on at the end: the client
    // is signed out whatever it is.
    QCoro::Task<> logout(bool forgetUser = true);
    // True after a sign-out that left the session's tokens on the device
    // with no mark to keep the next start from using them (the storage could
    // remove neither them nor could the mark be written): the member must
    // hear that the device did not forget the session. Cleared by the next
    // sign-in or sign-out.
    bool sessionLeftOnDevice() const { return _sessionLeftOnDevice; }

    QCoro::Task<Json> registerCompany(CompanyRegistration form);
    // GET /legal/current for `language` (encoded as a query component).
    QCoro::Task<Json> legalDocuments(QString language);
    QCoro::Task<Json> previewContractorInvitation(QString code);
    QCoro::Task<Json> joinContractor(Json body);
    QCoro::Task<Json> recoverPassword(Json body);
    QCoro::Task<Json> requestEmailRecovery(QString companyCode, QString email, QString language);
    // POST /account-deletion/request without a session (asked from the
    // sign-in page) and POST /account-deletion/status, which is always read
    // without one: the receipt token alone names the request.
    QCoro::Task<Json> requestAccountDeletionSignedOut(Json body);
    QCoro::Task<Json> accountDeletionStatus(QString receiptToken);

    // --- The client's feature parts -----------------------------------------
    // Each uses this client's session and request road; they live as long as
    // the client.

    // Uploads, protected downloads and the schedule export.
    FileTransfers& transfers() { return *_transfers; }
    // GPS queues, working-day records and live positions.
    WorkingDayGps& gps() { return *_gps; }
    // Small records of the device and the local erasure of an account.
    DeviceRecords& records() { return *_records; }

    // --- Account scope ------------------------------------------------------

    // 64 lowercase hex digits naming an account on one service without its
    // token: SHA-256 of the address, "|" and the JSON text [sub, mid] of a
    // Korvelan access token, or the raw token (empty when there is none).
    static QString mediaScopeForToken(const QString& address, const std::optional<QString>& accessToken);
    // The scope of the current session on the configured service.
    QString localMediaScope() const;

private:
    friend struct KorvelanApiInternals;  // tests reach the unauthenticated road
    // The feature parts use the road, the tokens and the session directly.
    friend class FileTransfers;
    friend class WorkingDayGps;
    friend class DeviceRecords;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct EntityTagEntry {
        QString key;
        SharedJson data;
        QByteArray tag;
    };

    // The road of every request (see korvelan_api.cpp). Replies travel as
    // shared immutable values, so that joined reads and a 304 copy nothing.
    QCoro::Task<Json> _request(QByteArray method, QString path, std::optional<Json> data = std::nullopt,
                               bool requireAuth = true);
    QCoro::Task<SharedJson> _send(QByteArray method, QString path, std::optional<Json> data, bool requireAuth);
    QCoro::Task<SharedJson> _sendOnce(QByteArray method, QString path, std::optional<Json> data, bool requireAuth,
                                      bool retryAuth = true);
    QCoro::Task<HttpReply> _readWithConnectionRecovery(QUrl url, Headers headers, qint64 generation,
                                                       ReplyBody body = kJsonReply);
    QCoro::Task<Json> _readLiveFleet(bool retryAuth = true);

    // One HTTP exchange. A GET is aborted at its limit; a body-carrying
    // request is only no longer waited for. A reply above its body limit
    // fails with ReplyTooLarge.
    QCoro::Task<HttpReply> _getWithin(QUrl url, Headers headers, Duration limit, bool limitIsAbort,
                                      ReplyBody body = kJsonReply);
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
    // The sign-out mark: read (one that cannot be read keeps the tokens
    // out), finished (`pending` keeps what is still left, the mark is
    // rewritten, a failure of the storage goes to `failure` when it holds
    // none yet), and cleared of the tokens and user name of a new sign-in.
    std::optional<PendingSignOut> _pendingSignOut() const;
    // Gives whether the mark now holds what is left. Keys in `kept` stay in
    // the storage and in the mark.
    QCoro::Task<bool> _finishSignOut(PendingSignOut& pending, std::exception_ptr& failure, QStringList kept = {});
    // POST /auth/logout with the refresh token, within 10 s. Gives whether
    // the service answered 2xx or 401 (the token no longer ends a session);
    // a failure gives false and is not passed on.
    QCoro::Task<bool> _tellServiceOfSignOut(QString refreshToken, std::optional<QString> pushToken);
    void _keepNewTokens();
    void _requireReauthentication(qint64 generation);

    // Keys of the account's records, named by the current scope.
    QString _contextKey() const;
    QString _pushTokenKey() const;
    QString _biometricKey() const;

    QString _tokenKeyPart() const;
    QString _readKey(bool requireAuth, const QString& path) const;
    QString _entityTagKey(const QString& path) const;

    Clock& _clock;
    TimerSource& _timers;
    QNetworkAccessManager _client;
    std::unique_ptr<SignOutMark> _signOutMark;
    std::shared_ptr<SecureStorage> _storage;
    QSslConfiguration _ssl;
    QString _address;
    QUrl _addressUrl;
    bool _closed = false;
    // Expires with the client: a reply parsed on the worker finds out whether
    // the client is still there before it touches it.
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
    // Context of deferred calls; they are dropped with the client.
    QObject _context;

    std::optional<QString> _accessToken;
    // The expiry read from the token last looked at: every request asks it.
    std::optional<std::pair<QString, std::optional<qint64>>> _accessExpiry;
    std::optional<QString> _refreshToken;
    SharedTask<bool> _renewal;
    qint64 _renewalGeneration = 0;  // the session `_renewal` renews
    qint64 _sessionGeneration = 0;
    bool _reauthRequired = false;
    bool _sessionLeftOnDevice = false;

    std::map<QString, SharedTask<SharedJson>> _readsInFlight;
    qint64 _writeCounter = 0;
    std::shared_ptr<const EntityTagEntry> _entityTag;
    SameBodyReads _sameBodies;
    CooldownTable _cooldowns;

    std::unique_ptr<FileTransfers> _transfers;
    std::unique_ptr<WorkingDayGps> _gps;
    std::unique_ptr<DeviceRecords> _records;
};

}  // namespace korvelan
