#pragma once
// The fake Korvelan service: a real HTTPS server on 127.0.0.1 with the test
// certificate authority made at build time. It records every request, plays
// scripted replies (status, headers, delay, stall, dropped connection, entity
// tags) and otherwise answers from a stateful demo company, so that the client
// is tested end to end over the same wire as in production.
//
// Paths given to the fake (routes, scripts, counters) are relative to the
// service address "https://127.0.0.1:<port>/api", exactly as the client names
// them ("/me", "/members/a%2Fb"), with percent-encoding as sent on the wire.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvelan::testing {

namespace detail {
class HttpConnection;
class TlsHttpServer;
struct WireRequest;
}  // namespace detail

using Json = nlohmann::ordered_json;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct MultipartPart {
    QByteArray name;
    QByteArray filename;  // empty for a text field
    bool hasFilename = false;
    QByteArray contentType;  // empty when the part gave none
    HeaderList headers;
    QByteArray body;
};

struct RecordedRequest {
    int sequence = 0;          // 0 for the first request the fake received
    quint64 connectionId = 0;  // the TLS connection it came on
    QByteArray method;         // "GET", "POST", ...
    QByteArray target;         // request target as sent: "/api/members/a%2Fb?x=1"
    QString path;              // relative to /api, percent-encoding kept: "/members/a%2Fb"
    QStringList segments;      // decoded segments of `path`: {"members", "a/b"}
    QByteArray rawQuery;       // "x=1" (empty when there is none)
    bool underApi = true;      // false when the target is outside /api
    HeaderList headers;        // in the order sent, names as sent
    QByteArray body;
    std::optional<Json> json;          // the body parsed, when it is JSON
    std::vector<MultipartPart> parts;  // when the body is multipart/form-data

    // First value of a header, name compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The token after "Bearer " in Authorization; empty when there is none.
    QString bearerToken() const;
    // A query value percent-decoded ("+" is not a space); nullopt when absent.
    std::optional<QString> queryValue(const QString& key) const;
    const MultipartPart* part(const QByteArray& name) const;
};

// What the fake answers: a scripted reply, or the result of a route handler.
struct FakeReply {
    enum class Action { Respond, Stall, Drop, StallBody, Stream };

    int status = 200;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0;  // real time before the answer; keep it short
    Action action = Action::Respond;
    QByteArray etag;              // sent as ETag; a matching If-None-Match gets 304
    qint64 streamLength = 0;      // Stream: the bytes of the body
    bool streamAnnounced = true;  // Stream: with Content-Length
    // How the end of a Respond's body is told: its length (the default), a
    // chunked body, or nothing but the connection closing after it (as a
    // server of HTTP/1.0's manners, or one whose reply was cut, does).
    enum class Framing { Length, Chunked, None };
    Framing framing = Framing::Length;

    // 200 (or `status`) with the JSON text of `body`.
    static FakeReply json(const Json& body, int status = 200);
    // The service's refusal shape: {"detail": detail}.
    static FakeReply error(int status, const QString& detail);
    // Any bytes with any content type (HTML, plain text, broken JSON, ...).
    static FakeReply raw(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    // A status with no body at all.
    static FakeReply empty(int status = 204);
    // No answer until the test releases it or the fake stops.
    static FakeReply stall();
    // The connection is closed without an answer. Qt's HTTP client sends a
    // request again by itself (a POST too) when its connection closes before
    // any byte of the reply, up to three times: script a drop with kAlways
    // for the client to see the connection error.
    static FakeReply drop();
    // The status line and headers go out (announcing `body`'s length), the
    // body never does: the reply has started and then hangs until the fake
    // stops.
    static FakeReply stallBody(int status = 200, const QByteArray& body = QByteArray(64, 'x'),
                               const QByteArray& contentType = "application/json");
    // A 200 whose body of `length` bytes is made as it is sent, never held
    // whole, with Content-Length when `announced` and else ending with the
    // connection. streamedBytes() counts what went out.
    static FakeReply streamed(qint64 length, bool announced, const QByteArray& contentType = "application/json");

    FakeReply withHeader(const QByteArray& name, const QByteArray& value) const;
    FakeReply withDelay(int milliseconds) const;
    FakeReply withETag(const QByteArray& tag) const;
    FakeReply withFraming(Framing how) const;
};

using RequestPredicate = std::function<bool(const RecordedRequest&)>;
// Placeholder values of a route pattern, decoded: "/members/{id}" → {"id": "a/b"}.
using RouteCaptures = QMap<QString, QString>;
using RouteHandler = std::function<FakeReply(const RecordedRequest&, const RouteCaptures&)>;
using SessionRouteHandler =
    std::function<FakeReply(const RecordedRequest&, const RouteCaptures&, const QString& memberId)>;

struct TokenPair {
    QString accessToken;
    QString refreshToken;
};

class FleetSimulation;

class FakeKorvelanService : public QObject {
    Q_OBJECT
public:
    // The demo company's code and the one password of all its members: a
    // test fixture, never a real credential.
    static constexpr const char* kDemoCompanyCode = "DEMO";
    static constexpr const char* kDemoPassword = "Demo1234";
    // The recovery key of every demo member and the one open contractor
    // invitation of the demo company.
    static constexpr const char* kDemoRecoveryKey = "RECUPERA-DEMO-1234";
    static constexpr const char* kDemoInvitationCode = "INV-DEMO";
    // The version of the legal documents registration must accept, and the
    // demo member who still has the initial password ("nuevo").
    static constexpr const char* kDemoLegalVersion = "2024.1";
    static constexpr const char* kDemoInitialPasswordMember = "m-nuevo";
    static constexpr int kAlways = -1;
    static constexpr qint64 kMaxBodyBytes = 32 * 1024 * 1024;
    static constexpr qint64 kDefaultAccessTokenLifetime = 900;

    // Listens on 127.0.0.1 at `port` (0: a free port chosen by the system).
    // Throws std::runtime_error when the certificates cannot be read or the
    // port cannot be taken.
    explicit FakeKorvelanService(quint16 port = 0, QObject* parent = nullptr);
    ~FakeKorvelanService() override;

    // PEM of the test certificate authority (in the build tree).
    static QString caFile();

    // "https://127.0.0.1:<port>/api", without a trailing slash.
    QString baseUrl() const;
    quint16 port() const;
    bool isListening() const;
    // Stops listening and cuts every connection, held requests included.
    void stop();

    // --- Recorded requests -------------------------------------------------
    const std::vector<RecordedRequest>& requests() const { return _requests; }
    // Requests of `method` (empty: any) to `path` (raw, without query).
    std::vector<RecordedRequest> requestsTo(const QByteArray& method, const QString& path) const;
    int requestCount(const QByteArray& method, const QString& path) const;
    // The latest request of `method` to `path` (empty: any); nullptr when none.
    // The pointer is good until the next request arrives.
    const RecordedRequest* lastRequest(const QByteArray& method = {}, const QString& path = {}) const;
    void clearRequests();
    // Body bytes of Stream replies that went out so far.
    qint64 streamedBytes() const { return _streamedBytes; }
    // The processor time, in ms, the service has spent answering requests on
    // the thread it runs on (in a test, the program's own).
    qint64 answeringCpuMs() const { return _answeringNs / 1'000'000; }
    // Runs the event loop until `total` requests were received in all (since
    // the last clearRequests) or `timeoutMs` passed; true when reached.
    bool waitForRequests(int total, int timeoutMs = 10000);

    // --- Scripted replies (checked before the routes, first queued first) --
    // `path` is compared with the raw path; when it holds "?" with path and
    // query. `times` is how often the reply is given (kAlways: every time).
    void script(const QByteArray& method, const QString& path, const FakeReply& reply, int times = 1);
    void scriptWhen(const QByteArray& method, RequestPredicate predicate, const FakeReply& reply, int times = 1);
    void clearScripts();
    // Scripted replies not yet used up (kAlways ones count as one).
    int pendingScripts() const;

    // Every JSON reply passes through `rewrite` before it is sent (none: as
    // made), so that a test can give the whole company other values as its
    // client sees them.
    void setReplyRewrite(std::function<void(Json&)> rewrite) { _replyRewrite = std::move(rewrite); }
    // The routes' answers to `method` `path` (raw, without query) go out
    // `milliseconds` of real time after the route ran (0: at once): a
    // service that did the work and is slow to say so.
    void setRouteDelay(const QByteArray& method, const QString& path, int milliseconds);

    // --- Held (stalled) requests --------------------------------------------
    int stalledCount() const;
    // Answers every held request through the routes, as if unscripted.
    int releaseStalled();
    // Answers every held request with `reply`.
    int releaseStalled(const FakeReply& reply);
    // Runs the event loop until `count` requests are held; true when reached.
    bool waitForStalled(int count, int timeoutMs = 10000);

    // --- Routes ---------------------------------------------------------------
    // `pattern` is a path with "{name}" placeholders, each matching one whole
    // segment. A route added later wins over an earlier one that matches too,
    // so tests can replace a demo handler.
    void addRoute(const QByteArray& method, const QString& pattern, RouteHandler handler);
    // Like addRoute, after the bearer check: a missing, unknown, revoked or
    // expired access token is answered 401 without calling `handler`.
    void addSessionRoute(const QByteArray& method, const QString& pattern, SessionRouteHandler handler);
    // The member of a valid bearer token of `request`, else nullopt.
    std::optional<QString> sessionMember(const RecordedRequest& request) const;

    // --- Demo company -----------------------------------------------------------
    // Members "m-owner" (lider), "m-disp" (trafico), "m-drv1" (conductor1),
    // "m-drv2" (conductor2) and "m-ctr" (autonomo), all with kDemoPassword.
    Json& company() { return _company; }
    // The demo fleet: its clock and size.
    FleetSimulation& fleetSimulation() { return *_fleetSimulation; }
    // The MemberRecord the service answers for `memberId` (changeable);
    // throws std::out_of_range for an unknown id.
    Json& member(const QString& memberId);
    QStringList memberIds() const;
    // The MemberRecord as the member lists show it: with today's absence
    // (an absence accepted on the work calendar) when it has none of its own.
    Json listedMember(const QString& memberId);
    // Adds or replaces a member; `record` needs an "id".
    void addMember(const Json& record, const QString& username, const QString& password);
    void setPassword(const QString& memberId, const QString& password);
    // The staff directory's demo: extras and absences on the demo roster, a
    // blocked, a paused and a muted driver, and `generatedDrivers` more
    // drivers (a large company).
    void addStaffDemo(int generatedDrivers = 0);
    // The demo trips (TripRecords, each with its "stops" in order), made
    // relative to the machine's today; tests may change them.
    Json& trips();
    // The company's autonomous trips by id, as the board lists them.
    Json& autonomousTrips() { return _autonomousTrips; }
    // The company's saved businesses (a list; removed ones are marked
    // "archived").
    Json& savedBusinesses() { return _savedBusinesses; }
    // A notification at the top of `memberId`'s inbox, unread, as the
    // service tells a member what another one did; `notification` holds its
    // "kind", "title" and target. Every traffic member, for traffic.
    void notify(const QString& memberId, Json notification);
    void notifyTraffic(const Json& notification);
    // A number of GET /activity-counts ("incidents", "chat",
    // "incidents_by_trip") taken from the store that keeps what it counts,
    // so that a badge and the list it stands for agree.
    void setActivityCount(const std::string& key, std::function<Json(const QString& memberId)> count) {
        _activityCounts[key] = std::move(count);
    }

    // --- Tokens and the fake's clock --------------------------------------------
    // A session for `memberId` as a sign-in would make it.
    TokenPair issueTokens(const QString& memberId);
    // Every access and refresh token issued so far stops working.
    void revokeAll();
    // Every session of `memberId` stops working (a new password).
    void revokeMember(const QString& memberId);
    bool passwordMatches(const QString& memberId, const QString& password) const;
    // Every access token issued so far is refused as expired from now on
    // (the "exp" inside the tokens is unchanged).
    void expireAccessTokens();
    void setAccessTokenLifetime(qint64 seconds) { _accessLifetime = seconds; }
    qint64 accessTokenLifetime() const { return _accessLifetime; }
    // Shifts the fake's clock (issue and expiry checks) against real time.
    void setClockOffset(qint64 seconds) { _clockOffset = seconds; }
    qint64 clockOffset() const { return _clockOffset; }
    // The fake's time in seconds since 1970-01-01 UTC.
    qint64 now() const;
    bool isAccessTokenValid(const QString& token) const;
    bool isRefreshTokenValid(const QString& token) const;

signals:
    // Emitted for every request, before it is answered.
    void requestReceived(const korvelan::testing::RecordedRequest& request);
    // Emitted when a request is held by a stall.
    void requestHeld();

private:
    struct Route;
    struct Script;
    struct Held;
    struct Session {
        QString memberId;
        bool revoked = false;
    };
    struct AccessRecord {
        int session;
        qint64 expiresAt;
    };
    struct Member {
        Json record;
        QString username;
        QString password;
    };

    void onWireRequest(detail::HttpConnection* connection, const detail::WireRequest& wire);
    FakeReply routeReply(const RecordedRequest& request);
    void deliver(detail::HttpConnection* connection, const RecordedRequest& request, const FakeReply& reply,
                 bool closeAfter);
    void installDemo();
    // The calls made before signing in: registration, legal documents,
    // contractor invitations and joining, password and e-mail recovery.
    void installAccountRoutes();
    // The legal documents, the password change and the user guide with its
    // reading record; the demo member who must change the initial password.
    void installLegalGuideRoutes();
    // The trip list, a trip, its stops and the drivers' day order.
    void installTripRoutes();
    // The trip action sheet's writes: unloading, cancel, delivery notes, close.
    void installTripActionRoutes();
    // What the signed-in shell reads: counts, heartbeat, offers, fleet, photos.
    void installShellRoutes();
    // The notification inbox, the chat's conversation list and the traffic
    // team's telephones.
    void installInboxRoutes();
    // The recovery e-mail, the recovery keys and account deletion.
    void installAccountSecurityRoutes();
    // A trip's control documents, GPS trace, stop progress and invoice.
    void installTripDetailRoutes();
    // The trip planner: address search, distance estimate, saved businesses
    // and the plan writes.
    void installPlannerRoutes();
    // The company places of the map's area, by search or by id.
    void installPinRoutes();
    // The automatic arrivals and exits of places, shifts, trips and drivers' days.
    void installZoneRoutes();
    // The trailers left at the roadside.
    void installRoadsideRoutes();
    // The development map data and the imagery stand-ins.
    void installMapDataRoutes();
    // Reading a load order into trip proposals.
    void installAutomaticRoutes();
    // The autonomous-trips board: its sections and the withdrawal.
    void installAutonomousRoutes();
    // Creating, editing, removing and restoring saved businesses.
    void installSavedBusinessRoutes();
    // The simulated fleet: rows, live positions, catalogue, shifts and places.
    void installFleetRoutes();
    // Members saved by a superior, truck assignments, the work calendar and
    // vacation requests.
    void installMembersRoutes();
    // The staff directory, its member actions, account creation and
    // contractor invitations.
    void installStaffRoutes();
    // A trip's driver change, cargo cancellation and delivery refusal.
    void installTripChangeRoutes();
    // Saved plates, the drivers' trailers and a trip's trailer change.
    void installTrailerRoutes();
    // The trailer inventory by parking and the trips' deposits.
    void installDepositRoutes();
    // The signed-in driver's own trailers: where GPS places them, what they
    // may take there, and the take and drop.
    void installMeTrailerRoutes();
    // Road traces of trips and their stored route images.
    void installRouteRoutes();
    // A trip's schedule report with its PDF, and a traffic member's
    // assigned trips.
    void installWorkdayRoutes();
    // The extras report.
    void installExtrasRoutes();
    // A trip's attached documents and the contractors' documents with their
    // review.
    void installDocumentRoutes();
    // A trip's consignment notes: list, draft, data, PDF, pages and issue.
    void installDecaRoutes();
    // The members' work calendars, their notes and absence requests.
    void installWorkCalendarRoutes();
    // One's own profile, a coordinator's profile and a superior's password reset.
    void installProfileRoutes();
    TokenPair mintTokens(int session);
    // Sign-in, renewal and sign-out as the service does them.
    FakeReply login(const RecordedRequest& request);
    FakeReply refresh(const RecordedRequest& request);
    FakeReply logout(const RecordedRequest& request);

    std::unique_ptr<detail::TlsHttpServer> _server;
    std::vector<RecordedRequest> _requests;
    qint64 _streamedBytes = 0;
    qint64 _answeringNs = 0;
    int _sequence = 0;
    std::vector<std::shared_ptr<Route>> _routes;
    std::vector<std::shared_ptr<Script>> _scripts;
    std::vector<std::shared_ptr<Held>> _held;
    bool _stopped = false;
    std::function<void(Json&)> _replyRewrite;
    std::map<std::pair<QByteArray, QString>, int> _routeDelays;

    Json _company;
    std::shared_ptr<FleetSimulation> _fleetSimulation;
    // The unread count of a member's inbox, which the activity counts tell too.
    std::function<int(const QString&)> _unreadNotifications;
    std::function<void(const QString&, Json)> _notify;
    std::map<std::string, std::function<Json(const QString&)>> _activityCounts;
    // A member's absence today from the accepted absence requests, or null.
    std::function<Json(const std::string& memberId)> _absenceToday;
    std::map<QString, std::shared_ptr<Member>> _members;
    QStringList _memberOrder;
    Json _tripStore;
    Json _autonomousTrips = Json::object();
    Json _savedBusinesses = Json::array();
    // Keeps a delivery note a trip's close route received among the trip's
    // documents (set by the document routes).
    std::function<void(const std::string& tripId, const std::string& id, const std::string& filename,
                       const QByteArray& bytes)>
        _tripDocumentStore;

    // The trailer ledger, one record per trailer (who pulls it, where it
    // stands, what it carries), and the inventory and the roadside list,
    // which the drivers' own take and drop change too. Every view of a
    // trailer reads the ledger through these. A coupled trailer is its plate
    // and load state; moving one couples it to a member (none: left at the
    // parking and dock given), and a member's open trips go on with the
    // trailer coupled to him, but for those whose goods another trailer
    // carries; the trailer he leaves is named by none of his open trips (a
    // loaded one takes its trip to whoever picks it up). The coupling of a
    // plate is null when nobody pulls it, else its `coupling_id` and
    // `member_id`. Its cargo is null when empty, else what
    // `trip_views::cargoOf` tells; a trip's stops load and unload it, never
    // a trailer that carries another trip's goods.
    std::function<std::pair<std::string, std::string>(const std::string& memberId)> _coupledTrailer;
    std::function<Json(const std::string& plate)> _couplingOf;
    std::function<Json(const std::string& plate)> _cargoOf;
    std::function<void(const std::string& plate, const Json& cargo)> _loadTrailer;
    std::function<void(const std::string& plate, const std::string& memberId, const std::string& parking,
                       const std::string& dock, const std::string& loadState)>
        _moveTrailer;
    std::shared_ptr<Json> _trailerInventory;
    std::shared_ptr<Json> _roadsideTrailers;
    // Where GPS places a member now, as the fleet map and the member's own
    // trailers both tell it: at the stop of his trip under way that he works
    // ("stop"), else at his parking ("parking"), a customer's site that wants
    // a dock ("site") or the roadside ("roadside"); null for a member the
    // demo does not place. An object with `kind`, `pin`, `name`, `address`,
    // `requires_dock`, and `lat` and `lng` when known.
    std::function<Json(const std::string& memberId)> _whereabouts;

    QByteArray _signingKey;
    qint64 _accessLifetime = kDefaultAccessTokenLifetime;
    qint64 _clockOffset = 0;
    int _nextSession = 0;
    std::map<int, std::shared_ptr<Session>> _sessions;
    std::map<QString, std::shared_ptr<AccessRecord>> _accessTokens;
    std::map<QString, int> _refreshTokens;  // token → session
};

// The payload of a JWT-shaped token, decoded without any check; null when
// the token is not three parts or its payload is not a JSON object.
Json jwtPayload(const QString& token);

}  // namespace korvelan::testing
