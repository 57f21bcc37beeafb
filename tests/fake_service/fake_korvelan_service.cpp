/*
 * Answers HTTPS requests on the loopback address from scripted replies and a table of routes, and
 * records what arrived. Each request is parsed in onWireRequest, recorded and announced by signal,
 * then offered to the scripts in turn and, when none fits, to the routes; deliver turns the
 * resulting FakeReply into bytes, a delay, a held connection or a dropped one. Session routes rest
 * on the tokens minted here, whose validity is read from the session and token tables. The shared
 * lists are used without a lock, and the waiting methods spin a nested event loop, so callers
 * belong on the service's own thread.
 */
#include "tests/fake_service/fake_korvelan_service.h"

#include <chrono>
#include <ctime>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "tests/fake_service/http_wire.h"

#ifndef KORVELAN_TEST_CA_DIR
#error "KORVELAN_TEST_CA_DIR must name the folder of the test certificate authority"
#endif

namespace korvelan::testing {

// Compared segment by segment with the decoded path of a request. The path is split before it is
// decoded, so a captured value may contain a slash that arrived as %2F.
struct FakeKorvelanService::Route {
    QByteArray method;
    QStringList pattern;  // segments; "{name}" captures one segment
    RouteHandler handler;
};

// Scripts are tried in the order they were added and the first match wins. With two scripts for
// the same request, limited to 1 and 2 uses, the first request gets the first reply and the next
// two get the second.
struct FakeKorvelanService::Script {
    QByteArray method;  // empty: any
    RequestPredicate predicate;
    FakeReply reply;
    int remaining;  // kAlways: never used up
};

// A request parked by a Stall reply until releaseStalled answers it. The connection pointer turns
// null when the client's connection is destroyed, and closeAfter keeps the keep-alive choice of
// the request for the late answer.
struct FakeKorvelanService::Held {
    QPointer<detail::HttpConnection> connection;
    RecordedRequest request;
    bool closeAfter;
};

namespace {

// The processor time of the calling thread, in ns (where the system gives
// it; elsewhere the steady clock).
qint64 threadCpuNs() {
#if defined(__linux__)
    // Only differences between two readings on the same thread mean anything. Time spent asleep or
    // in other threads does not count here, while the steady clock of the other branch includes
    // it.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// Arrays and objects count together: 256 open at once still pass, the 257th makes the body count
// as unparsable.
constexpr int kMaxJsonDepth = 256;
// Parsing stops at this number and keeps the parts read so far.
constexpr int kMaxMultipartParts = 1000;

// JWT segments need the URL alphabet without padding, as the plain Base64 characters + and / and
// the trailing = are not allowed there.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The array starts uninitialized, so the generator has to cover its whole range.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// Invalid UTF-8 in a string is written as the replacement character; the library's default would
// throw in the middle of building a reply.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Refuses nesting deeper than the limit before the parser sees it.
std::optional<Json> parseBodyJson(const QByteArray& body) {
    // Brackets inside strings are text and must not count: {"a":"[["} has depth 1. Unbalanced
    // closing brackets only lower the count, since the parser rejects such a body anyway.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : body) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // With exceptions switched off, malformed text gives a discarded value, which becomes nullopt
    // for the caller.
    Json parsed = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// "form-data; name=\"file\"; filename=\"a.pdf\"" → {"name": "file", "filename": "a.pdf"};
// the first item (without "=") comes under the empty key.
QMap<QByteArray, QByteArray> headerParameters(const QByteArray& value) {
    QMap<QByteArray, QByteArray> result;
    QByteArray key;
    QByteArray current;
    bool inQuotes = false;
    bool sawEquals = false;
    // Ends one item. Names are lowercased and values kept as written, so a boundary keeps its
    // case. A repeated name replaces the earlier value, and an empty piece, as after a trailing
    // semicolon, adds nothing.
    auto finish = [&] {
        if (sawEquals) result.insert(key.trimmed().toLower(), current);
        else if (!current.trimmed().isEmpty()) result.insert(QByteArray(), current.trimmed());
        key.clear();
        current.clear();
        sawEquals = false;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (inQuotes) {
            // Within quotes a semicolon or equals sign is plain text, so filename="a;b.pdf" stays
            // one value, and a backslash makes the next character literal.
            if (c == '\\' && i + 1 < value.size()) current += value[++i];
            else if (c == '"') inQuotes = false;
            else current += c;
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ';') {
            finish();
        } else if (c == '=' && !sawEquals) {
            key = current;
            current.clear();
            sawEquals = true;
        } else if (sawEquals && (c == ' ' || c == '\t') && current.isEmpty()) {
            // Skips blanks between the equals sign and the value; once the value has begun, blanks
            // belong to it.
            continue;
        } else {
            current += c;
        }
    }
    // The last item has no semicolon behind it and would be lost without this call.
    finish();
    return result;
}

HeaderList parsePartHeaders(QByteArrayView head) {
    HeaderList headers;
    for (const QByteArray& line : head.toByteArray().split('\n')) {
        // Splitting at the line feed leaves the carriage return on each line, so it is cut off
        // here. A line without a colon, or with nothing before it, is skipped instead of failing
        // the whole part.
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0) continue;
        headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
    }
    return headers;
}

// At the top of each round pos stands right behind a delimiter. A malformed or cut-off tail ends
// the loop, and the complete parts before it are still returned.
std::vector<MultipartPart> parseMultipart(const QByteArray& body, const QByteArray& boundary) {
    std::vector<MultipartPart> parts;
    if (boundary.isEmpty()) return parts;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) return parts;
    pos += delimiter.size();
    while (static_cast<int>(parts.size()) < kMaxMultipartParts) {
        if (body.mid(pos, 2) != "\r\n") break;  // "--" closes the body; anything else is malformed
        pos += 2;
        qsizetype bodyStart;
        HeaderList headers;
        // A part without headers has its blank line directly behind the delimiter. With boundary
        // b, the body "--b\r\n\r\nhi\r\n--b--" comes here with pos at the second line break, and
        // the part's body is "hi".
        if (body.mid(pos, 2) == "\r\n") {
            bodyStart = pos + 2;
        } else {
            const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
            if (headEnd < 0) break;
            headers = parsePartHeaders(QByteArrayView(body).sliced(pos, headEnd - pos));
            bodyStart = headEnd + 4;
        }
        // The line break before a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's body. A part with no delimiter after it is dropped.
        const qsizetype end = body.indexOf(nextDelimiter, bodyStart);
        if (end < 0) break;
        MultipartPart part;
        part.headers = headers;
        part.body = body.mid(bodyStart, end - bodyStart);
        for (const auto& [name, value] : headers) {
            if (name.compare("content-disposition", Qt::CaseInsensitive) == 0) {
                const auto params = headerParameters(value);
                part.name = params.value("name");
                // Tells an empty filename apart from a missing one, which the filename value alone
                // cannot do.
                part.hasFilename = params.contains("filename");
                part.filename = params.value("filename");
            } else if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
                part.contentType = value;
            }
        }
        parts.push_back(std::move(part));
        pos = end + nextDelimiter.size();
    }
    return parts;
}

// The first header of that name wins, whatever its case. A missing header and an empty one both
// give an empty value; hasHeader tells them apart.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// Weak comparison: W/"a" and "a" are the same tag, and * matches whatever the current tag is. The
// header may list several candidates separated by commas, of which one match is enough.
bool etagMatches(const QByteArray& ifNoneMatch, const QByteArray& etag) {
    auto strip = [](QByteArray tag) {
        tag = tag.trimmed();
        if (tag.startsWith("W/")) tag = tag.mid(2);
        return tag;
    };
    for (const QByteArray& candidate : ifNoneMatch.split(',')) {
        const QByteArray tag = candidate.trimmed();
        if (tag == "*" || (!tag.isEmpty() && strip(tag) == strip(etag))) return true;
    }
    return false;
}

// Used for route patterns and request paths alike, so both are cut the same way. The root has no
// segments, and a trailing slash leaves an empty last one: "/a/" gives "a" and "", which does not
// match a route for "/a".
QStringList patternSegments(const QString& pattern) {
    if (pattern.isEmpty() || pattern == QLatin1String("/")) return {};
    QStringList segments = pattern.split(QLatin1Char('/'));
    if (pattern.startsWith(QLatin1Char('/'))) segments.removeFirst();
    return segments;
}

FakeReply internalError(const char* what) {
    return FakeReply::error(500,
                            QStringLiteral("Error interno del servicio de pruebas: %1").arg(QString::fromUtf8(what)));
}

}  // namespace

// --- RecordedRequest ---------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const { return headerValue(headers, name); }

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The scheme and its space take 7 characters and may be in any case. Another scheme, or nothing
// behind the space, gives an empty token.
QString RecordedRequest::bearerToken() const {
    const QByteArray value = header("Authorization");
    if (value.size() <= 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0) return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

// Nullopt means the key is absent, an empty string that it came without a value. The first
// occurrence wins, so "a=1&a=2" gives 1 for a, and a value keeps its further equals signs. A plus
// sign stays a plus sign.
std::optional<QString> RecordedRequest::queryValue(const QString& key) const {
    for (const QByteArray& item : rawQuery.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        if (QUrl::fromPercentEncoding(name) != key) continue;
        return equals < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(equals + 1));
    }
    return std::nullopt;
}

// The pointer leads into this request's own parts, so it lasts no longer than the request object
// it was asked of. Of several parts with one name, the first is returned.
const MultipartPart* RecordedRequest::part(const QByteArray& name) const {
    for (const MultipartPart& candidate : parts) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

// --- FakeReply -----------------------------------------------------------------

FakeReply FakeReply::json(const Json& body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = QByteArray::fromStdString(dumpJson(body));
    return reply;
}

FakeReply FakeReply::error(int status, const QString& detail) {
    return json(Json{{"detail", detail.toStdString()}}, status);
}

FakeReply FakeReply::raw(int status, const QByteArray& body, const QByteArray& contentType) {
    FakeReply reply;
    reply.status = status;
    // An empty content type leaves the header out altogether instead of sending it without a
    // value.
    if (!contentType.isEmpty()) reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    return reply;
}

FakeReply FakeReply::empty(int status) {
    FakeReply reply;
    reply.status = status;
    return reply;
}

// The client waits without an answer until releaseStalled is called or the connection ends.
FakeReply FakeReply::stall() {
    FakeReply reply;
    reply.action = Action::Stall;
    return reply;
}

FakeReply FakeReply::drop() {
    FakeReply reply;
    reply.action = Action::Drop;
    return reply;
}

// The body serves only to build the response head; deliver sends that head and none of the body,
// so the client is left waiting for it.
FakeReply FakeReply::stallBody(int status, const QByteArray& body, const QByteArray& contentType) {
    FakeReply reply = raw(status, body, contentType);
    reply.action = Action::StallBody;
    return reply;
}

// The body stays empty because the connection produces the bytes from the length. When it is not
// announced, the head is built without a length.
FakeReply FakeReply::streamed(qint64 length, bool announced, const QByteArray& contentType) {
    FakeReply reply = raw(200, QByteArray(), contentType);
    reply.action = Action::Stream;
    reply.streamLength = length;
    reply.streamAnnounced = announced;
    return reply;
}

// Like the other with-methods it changes a copy, so one base reply can be varied for several
// scripts. The header is appended, so an earlier one of the same name stays.
FakeReply FakeReply::withHeader(const QByteArray& name, const QByteArray& value) const {
    FakeReply copy = *this;
    copy.headers.append({name, value});
    return copy;
}

// Takes effect only on replies that are sent normally: dropped, held and streamed ones leave
// deliver before the delay is read.
FakeReply FakeReply::withDelay(int milliseconds) const {
    FakeReply copy = *this;
    copy.delayMs = milliseconds;
    return copy;
}

// Kept apart from the headers because deliver compares it with If-None-Match and may turn the
// reply into a 304.
FakeReply FakeReply::withETag(const QByteArray& tag) const {
    FakeReply copy = *this;
    copy.etag = tag;
    return copy;
}

FakeReply FakeReply::withFraming(Framing how) const {
    FakeReply copy = *this;
    copy.framing = how;
    return copy;
}

// Reads the claims from the middle segment. A token without exactly three segments, with bad
// Base64 or with a payload that is not a JSON object gives a null value, not an exception.
Json jwtPayload(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return nullptr;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return nullptr;
    auto payload = parseBodyJson(*decoded);
    if (!payload || !payload->is_object()) return nullptr;
    return *payload;
}

// --- FakeKorvelanService -----------------------------------------------------------

FakeKorvelanService::FakeKorvelanService(quint16 port, QObject* parent)
    : QObject(parent), _signingKey(randomBytes(32)) {
    // Every failure in setting up the certificate or the listener throws, so an object that was
    // constructed is already listening.
    const QString dir = QStringLiteral(KORVELAN_TEST_CA_DIR);
    QFile certFile(dir + QStringLiteral("/server.pem"));
    QFile keyFile(dir + QStringLiteral("/server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("fake service: cannot read the test certificates in " + dir.toStdString());
    const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
    // The key file has to hold an elliptic-curve key in PEM form; one of another kind gives a null
    // key and ends in the exception below.
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (certificate.isNull() || key.isNull()) throw std::runtime_error("fake service: malformed test certificates");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate

    _server = std::make_unique<detail::TlsHttpServer>(
        configuration, kMaxBodyBytes,
        [this](detail::HttpConnection* connection, detail::WireRequest request) {
            // Measures parsing, answering and direct delivery. A delayed reply is sent later from
            // a timer and is not included.
            const qint64 start = threadCpuNs();
            onWireRequest(connection, request);
            _answeringNs += threadCpuNs() - start;
        },
        nullptr);
    if (!_server->listen(QHostAddress::LocalHost, port)) {
        throw std::runtime_error("fake service: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 _server->errorString().toStdString());
    }
    installDemo();
}

FakeKorvelanService::~FakeKorvelanService() { stop(); }

QString FakeKorvelanService::caFile() { return QStringLiteral(KORVELAN_TEST_CA_DIR "/ca.pem"); }

QString FakeKorvelanService::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/api").arg(port()); }

quint16 FakeKorvelanService::port() const { return _server ? _server->serverPort() : 0; }

bool FakeKorvelanService::isListening() const { return _server && _server->isListening(); }

// The flag is set before the shutdown so that a request still coming in meanwhile is dropped by
// onWireRequest. Clearing the held requests leaves nothing for a later release. The destructor
// calls this too, so it has to bear a second run.
void FakeKorvelanService::stop() {
    if (!_server) return;
    _stopped = true;
    _held.clear();
    _server->shutDown();
}

// --- Recording ---------------------------------------------------------------------------

std::vector<RecordedRequest> FakeKorvelanService::requestsTo(const QByteArray& method, const QString& path) const {
    // The path is compared as recorded: without the /api prefix and the query, and still
    // percent-encoded. An empty method stands for any. The result holds copies, which outlive
    // clearRequests.
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : _requests) {
        if ((method.isEmpty() || request.method == method) && request.path == path) found.push_back(request);
    }
    return found;
}

int FakeKorvelanService::requestCount(const QByteArray& method, const QString& path) const {
    int count = 0;
    for (const RecordedRequest& request : _requests) {
        if ((method.isEmpty() || request.method == method) && request.path == path) ++count;
    }
    return count;
}

// Here an empty path matches too, so two empty arguments give the latest request of all. The
// pointer leads into the recorded list and ends at the latest with clearRequests.
const RecordedRequest* FakeKorvelanService::lastRequest(const QByteArray& method, const QString& path) const {
    for (auto it = _requests.rbegin(); it != _requests.rend(); ++it) {
        if ((method.isEmpty() || it->method == method) && (path.isEmpty() || it->path == path)) return &*it;
    }
    return nullptr;
}

void FakeKorvelanService::clearRequests() { _requests.clear(); }

bool FakeKorvelanService::waitForRequests(int total, int timeoutMs) {
    // The total counts from the last clearRequests, not from this call: with 3 requests recorded,
    // waiting for 3 returns at once and waiting for 4 needs one more.
    if (static_cast<int>(_requests.size()) >= total) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The signal comes after the request was appended, so the size already includes it. The loop
    // as context object ends the connection with this call, which matters because the lambda
    // refers to local variables.
    connect(this, &FakeKorvelanService::requestReceived, &loop, [&] {
        if (static_cast<int>(_requests.size()) >= total) loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    // The loop ends by count or by timeout alike; looking at the count again tells which it was.
    return static_cast<int>(_requests.size()) >= total;
}

// --- Scripts and held requests ---------------------------------------------------------

void FakeKorvelanService::script(const QByteArray& method, const QString& path, const FakeReply& reply, int times) {
    // With a question mark in the path the query must match character for character, order
    // included: "/x?a=1&b=2" does not fit a request for "/x?b=2&a=1". Without one, any query fits.
    const bool withQuery = path.contains(QLatin1Char('?'));
    scriptWhen(
        method,
        [path, withQuery](const RecordedRequest& request) {
            if (!withQuery) return request.path == path;
            return request.path + QLatin1Char('?') + QString::fromUtf8(request.rawQuery) == path;
        },
        reply, times);
}

void FakeKorvelanService::scriptWhen(const QByteArray& method, RequestPredicate predicate, const FakeReply& reply,
                                     int times) {
    // A script with zero uses would fall below zero in the countdown and miss its removal, so it
    // is not stored.
    if (times == 0) return;
    _scripts.push_back(std::make_shared<Script>(Script{method, std::move(predicate), reply, times}));
}

void FakeKorvelanService::clearScripts() { _scripts.clear(); }

// Scripts set to kAlways count as well until clearScripts, so waiting for zero makes sense only
// without them.
int FakeKorvelanService::pendingScripts() const { return static_cast<int>(_scripts.size()); }

// Requests whose client has gone stay in the list but are not counted.
int FakeKorvelanService::stalledCount() const {
    int count = 0;
    for (const auto& held : _held) {
        if (held->connection) ++count;
    }
    return count;
}

int FakeKorvelanService::releaseStalled() {
    // The list is moved out first because deliver may park a request again, which would change the
    // list during the loop. The answer comes straight from the routes, passing over the scripts,
    // so the script that stalled the request cannot catch it again; route delays are not applied
    // either.
    auto held = std::move(_held);
    _held.clear();
    int released = 0;
    for (const auto& entry : held) {
        if (!entry->connection) continue;
        deliver(entry->connection, entry->request, routeReply(entry->request), entry->closeAfter);
        ++released;
    }
    return released;
}

int FakeKorvelanService::releaseStalled(const FakeReply& reply) {
    // Every live request gets the same reply. If that is itself a stall, they are parked anew in
    // the emptied list and still counted as released.
    auto held = std::move(_held);
    _held.clear();
    int released = 0;
    for (const auto& entry : held) {
        if (!entry->connection) continue;
        deliver(entry->connection, entry->request, reply, entry->closeAfter);
        ++released;
    }
    return released;
}

bool FakeKorvelanService::waitForStalled(int count, int timeoutMs) {
    if (stalledCount() >= count) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // deliver emits this after storing the request, so the count already includes it.
    connect(this, &FakeKorvelanService::requestHeld, &loop, [&] {
        if (stalledCount() >= count) loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return stalledCount() >= count;
}

// --- Routes ----------------------------------------------------------------------------------

void FakeKorvelanService::addRoute(const QByteArray& method, const QString& pattern, RouteHandler handler) {
    // routeReply searches from the newest route back, so a test can override a demo route by
    // adding one with the same method and pattern.
    _routes.push_back(std::make_shared<Route>(Route{method, patternSegments(pattern), std::move(handler)}));
}

void FakeKorvelanService::addSessionRoute(const QByteArray& method, const QString& pattern,
                                          SessionRouteHandler handler) {
    addRoute(method, pattern,
             [this, handler = std::move(handler)](const RecordedRequest& request, const RouteCaptures& captures) {
                 // The token is checked when the request is answered, not when it arrives: one
                 // that was held and released after revokeAll gets 401. The handler runs only with
                 // a valid member id.
                 const auto memberId = sessionMember(request);
                 if (!memberId) return FakeReply::error(401, QStringLiteral("Sesión caducada."));
                 return handler(request, captures, *memberId);
             });
}

// The key is the exact path, not a pattern, so a delay on "/x/7" leaves "/x/8" alone. Zero or less
// removes the entry. Scripted replies keep their own delay.
void FakeKorvelanService::setRouteDelay(const QByteArray& method, const QString& path, int milliseconds) {
    if (milliseconds > 0) {
        _routeDelays[{method, path}] = milliseconds;
    } else {
        _routeDelays.erase({method, path});
    }
}

FakeReply FakeKorvelanService::routeReply(const RecordedRequest& request) {
    if (!request.underApi) return FakeReply::error(404, QStringLiteral("Not Found"));
    // Separates the two failures: a path that fits some route under another method ends in 405, a
    // path that fits none in 404.
    bool pathKnown = false;
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        const Route& route = **it;
        if (route.pattern.size() != request.segments.size()) continue;
        RouteCaptures captures;
        bool matches = true;
        for (qsizetype i = 0; i < route.pattern.size() && matches; ++i) {
            const QString& expected = route.pattern[i];
            // The braces must enclose at least one character; "{}" is compared as literal text.
            // The capture is stored under the name without braces.
            if (expected.size() > 2 && expected.startsWith(QLatin1Char('{')) && expected.endsWith(QLatin1Char('}'))) {
                captures.insert(expected.mid(1, expected.size() - 2), request.segments[i]);
            } else {
                matches = expected == request.segments[i];
            }
        }
        if (!matches) continue;
        pathKnown = true;
        // The search goes on, because an older route may serve the same path with this method.
        if (route.method != request.method) continue;
        // Copied, so that a handler may add routes without pulling the table from under itself.
        const RouteHandler handler = route.handler;
        try {
            return handler(request, captures);
        } catch (const std::exception& error) {
            return internalError(error.what());
        } catch (...) {
            return internalError("unknown failure");
        }
    }
    if (pathKnown) return FakeReply::error(405, QStringLiteral("Method Not Allowed"));
    return FakeReply::error(404, QStringLiteral("Not Found"));
}

void FakeKorvelanService::onWireRequest(detail::HttpConnection* connection, const detail::WireRequest& wire) {
    // A stopped service answers nothing, whatever was still on its way in.
    if (_stopped) {
        connection->drop();
        return;
    }
    RecordedRequest request;
    std::optional<FakeReply> reply;
    // Whatever fails while one request is read or answered is that request's
    // 500: the service goes on serving the others.
    try {
        // The number keeps rising over clearRequests, so requests stay ordered across it.
        request.sequence = _sequence++;
        request.connectionId = connection->id();
        request.method = wire.method;
        request.target = wire.target;
        request.headers = wire.headers;
        request.body = wire.body;

        // For "/api/x/a%2Fb?k=1" the raw query is "k=1", the path "/x/a%2Fb" and the segments "x"
        // and "a/b". The prefix must end at a slash or at the end of the path, so "/apix" is not
        // under the API.
        const qsizetype queryStart = wire.target.indexOf('?');
        const QByteArray rawPath = queryStart < 0 ? wire.target : wire.target.left(queryStart);
        request.rawQuery = queryStart < 0 ? QByteArray() : wire.target.mid(queryStart + 1);
        request.underApi = rawPath == "/api" || rawPath.startsWith("/api/");
        request.path = QString::fromUtf8(request.underApi ? rawPath.mid(4) : rawPath);
        if (request.path.isEmpty()) request.path = QStringLiteral("/");
        for (const QString& segment : patternSegments(request.path)) {
            request.segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
        }

        const QByteArray contentType = request.header("Content-Type").toLower();
        // A body that does not parse leaves json unset, and the request is still recorded and
        // answered.
        if (!request.body.isEmpty() && contentType.contains("json")) request.json = parseBodyJson(request.body);
        // The lowercased type serves only for the comparison. The boundary is read from the header
        // as sent, because its case matters.
        if (contentType.startsWith("multipart/form-data")) {
            request.parts =
                parseMultipart(request.body, headerParameters(request.header("Content-Type")).value("boundary"));
        }

        // Recorded before any answer is chosen, so failed, held and dropped requests are found
        // too. A slot connected directly to the signal runs before the scripts are searched and
        // can still add one for this very request.
        _requests.push_back(request);
        emit requestReceived(request);

        for (auto it = _scripts.begin(); it != _scripts.end(); ++it) {
            Script& script = **it;
            if (!script.method.isEmpty() && script.method != request.method) continue;
            bool matches = false;
            try {
                matches = script.predicate(request);
            } catch (...) {
                matches = false;  // a faulty predicate must not take the fake down
            }
            if (!matches) continue;
            // The reply is copied before the erase below, which may destroy the script. The erase
            // also invalidates the iterator, so the loop has to end right after it.
            reply = script.reply;
            if (script.remaining != kAlways && --script.remaining == 0) _scripts.erase(it);
            break;
        }
        if (!reply) {
            reply = routeReply(request);
            // Replaces a delay the handler itself put on the reply.
            const auto delay = _routeDelays.find({request.method, request.path});
            if (delay != _routeDelays.end()) reply->delayMs = delay->second;
        }
    } catch (const std::exception& error) {
        reply = internalError(error.what());
    } catch (...) {
        reply = internalError("unknown failure");
    }
    deliver(connection, request, *reply, !wire.keepAlive);
}

void FakeKorvelanService::deliver(detail::HttpConnection* connection, const RecordedRequest& request,
                                  const FakeReply& reply, bool closeAfter) {
    switch (reply.action) {
    case FakeReply::Action::Drop:
        connection->drop();
        return;
    case FakeReply::Action::Stall:
        // Keeps its own copy of the request, so releaseStalled can route it later even if the
        // recorded list was cleared.
        _held.push_back(std::make_shared<Held>(Held{connection, request, closeAfter}));
        emit requestHeld();
        return;
    case FakeReply::Action::StallBody: {
        // The whole response is built only to obtain its head; the 4 characters added keep the
        // blank line that ends it.
        const QByteArray response = detail::buildResponse(reply.status, reply.headers, reply.body, false);
        const qsizetype headEnd = response.indexOf("\r\n\r\n");
        connection->sendPartial(response.left(headEnd + 4));
        return;
    }
    case FakeReply::Action::Stream: {
        const std::optional<qint64> length =
            reply.streamAnnounced ? std::optional<qint64>(reply.streamLength) : std::nullopt;
        // Progress may be reported after the service is gone, so the callback holds a guarded
        // pointer and then counts nothing.
        QPointer<FakeKorvelanService> self(this);
        connection->stream(detail::buildHead(reply.status, reply.headers, length, true), reply.streamLength,
                           [self](qint64 sent) {
                               if (self) self->_streamedBytes += sent;
                           });
        return;
    }
    case FakeReply::Action::Respond:
        break;
    }
    int status = reply.status;
    HeaderList headers = reply.headers;
    QByteArray body = reply.body;
    // Applies to JSON replies, scripted ones included. A body that does not parse goes out
    // unchanged, so deliberately broken JSON survives. The tag of the reply is not recomputed
    // after the change.
    if (_replyRewrite) {
        const bool json = std::any_of(headers.begin(), headers.end(), [](const QPair<QByteArray, QByteArray>& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0 &&
                   header.second.startsWith("application/json");
        });
        Json parsed = json ? Json::parse(body.toStdString(), nullptr, false) : Json();
        if (json && !parsed.is_discarded()) {
            _replyRewrite(parsed);
            body = QByteArray::fromStdString(dumpJson(parsed));
        }
    }
    // The tag is sent with the 304 as well, while the body is emptied before the response is
    // built, so its framing fits the shorter answer.
    if (!reply.etag.isEmpty()) {
        headers.append({"ETag", reply.etag});
        const QByteArray ifNoneMatch = request.header("If-None-Match");
        if (!ifNoneMatch.isEmpty() && etagMatches(ifNoneMatch, reply.etag)) {
            status = 304;
            body.clear();
        }
    }
    // Without framing, only the connection's end tells where the body ends.
    if (reply.framing == FakeReply::Framing::None) closeAfter = true;
    QByteArray response;
    switch (reply.framing) {
    case FakeReply::Framing::Length:
        response = detail::buildResponse(status, headers, body, closeAfter);
        break;
    case FakeReply::Framing::Chunked:
        response = detail::buildChunkedResponse(status, headers, body, closeAfter);
        break;
    case FakeReply::Framing::None:
        response = detail::buildHead(status, headers, std::nullopt, true) + body;
        break;
    }
    // The response is already complete here, so changes to the service's state during a delay do
    // not show in it.
    if (reply.delayMs <= 0) {
        connection->respond(response, closeAfter);
        return;
    }
    QPointer<detail::HttpConnection> target(connection);
    // The connection is the timer's context object, so the callback is not run once the connection
    // has been destroyed.
    QTimer::singleShot(reply.delayMs, connection, [target, response, closeAfter] {
        if (target) target->respond(response, closeAfter);
    });
}

// --- Tokens ----------------------------------------------------------------------------------

qint64 FakeKorvelanService::now() const { return QDateTime::currentSecsSinceEpoch() + _clockOffset; }

// Each call opens a new session, so one member can have several at once. The member is checked
// first, so an unknown id leaves no session behind.
TokenPair FakeKorvelanService::issueTokens(const QString& memberId) {
    if (!_members.contains(memberId)) throw std::out_of_range("fake service: unknown member " + memberId.toStdString());
    const int session = ++_nextSession;
    _sessions[session] = std::make_shared<Session>(Session{memberId});
    return mintTokens(session);
}

// Adds a pair to an existing session and leaves its earlier tokens in the tables. An unknown
// session throws.
TokenPair FakeKorvelanService::mintTokens(int session) {
    const QString memberId = _sessions.at(session)->memberId;
    const Member& member = *_members.at(memberId);
    // Read once, so the two times in the token differ by exactly the lifetime: with 900 seconds, a
    // token issued at 1000 expires at 1900.
    const qint64 issuedAt = now();
    const qint64 expiresAt = issuedAt + _accessLifetime;
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const Json payload = {
        {"iss", "korvelan"},
        {"aud", "korvelan-api"},
        {"sub", "u-" + member.username.toStdString()},
        {"mid", memberId.toStdString()},
        {"iat", issuedAt},
        {"exp", expiresAt},
        {"jti", randomBytes(12).toHex().toStdString()},
    };
    // The signature covers the encoded text with its dot, not the JSON, so exactly this text must
    // go into the token.
    const QByteArray signingInput = base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                                    base64Url(QByteArray::fromStdString(payload.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, _signingKey, QCryptographicHash::Sha256);
    TokenPair tokens;
    tokens.accessToken = QString::fromLatin1(signingInput + '.' + base64Url(signature));
    tokens.refreshToken = QString::fromLatin1("rt_" + randomBytes(24).toHex());
    // The expiry is kept here beside the token's own claim, and this copy is what the validity
    // check reads. Changing it leaves the claim in the token as it was.
    _accessTokens[tokens.accessToken] = std::make_shared<AccessRecord>(AccessRecord{session, expiresAt});
    _refreshTokens[tokens.refreshToken] = session;
    return tokens;
}

// Revoking acts on the session and so ends its access and refresh tokens together. Sessions opened
// afterwards are not affected.
void FakeKorvelanService::revokeAll() {
    for (auto& [id, session] : _sessions) session->revoked = true;
}

void FakeKorvelanService::expireAccessTokens() {
    // One second back is enough, as a token must expire later than now to be valid: at 1000 the
    // records are set to 999. The minimum keeps a record that expired earlier from being moved
    // forward. Refresh tokens stay usable.
    const qint64 past = now() - 1;
    for (auto& [token, record] : _accessTokens) record->expiresAt = std::min(record->expiresAt, past);
}

// Valid means known, not revoked, not expired and belonging to a member who still exists. At the
// very second of its expiry a token is already invalid.
bool FakeKorvelanService::isAccessTokenValid(const QString& token) const {
    const auto found = _accessTokens.find(token);
    if (found == _accessTokens.end()) return false;
    const Session& session = *_sessions.at(found->second->session);
    return !session.revoked && found->second->expiresAt > now() && _members.contains(session.memberId);
}

// A refresh token has no expiry of its own; it lasts until its session is revoked.
bool FakeKorvelanService::isRefreshTokenValid(const QString& token) const {
    const auto found = _refreshTokens.find(token);
    return found != _refreshTokens.end() && !_sessions.at(found->second)->revoked;
}

std::optional<QString> FakeKorvelanService::sessionMember(const RecordedRequest& request) const {
    const QString token = request.bearerToken();
    if (token.isEmpty() || !isAccessTokenValid(token)) return std::nullopt;
    return _sessions.at(_accessTokens.at(token)->session)->memberId;
}

// --- Members ---------------------------------------------------------------------------------

Json& FakeKorvelanService::member(const QString& memberId) {
    // The caller gets the stored record itself, so edits show in later answers. Adding the same id
    // again puts a new record in place, and a reference taken before no longer leads to the
    // current one.
    const auto found = _members.find(memberId);
    if (found == _members.end()) throw std::out_of_range("fake service: unknown member " + memberId.toStdString());
    return found->second->record;
}

QStringList FakeKorvelanService::memberIds() const { return _memberOrder; }

Json FakeKorvelanService::listedMember(const QString& memberId) {
    // Works on a copy, so the absence filled in for today never reaches the stored record. An
    // absence object already stored takes precedence, and the callback's result is used only when
    // it is an object.
    Json record = member(memberId);
    const auto absence = record.find("absence");
    if ((absence == record.end() || !absence->is_object()) && _absenceToday) {
        Json today = _absenceToday(memberId.toStdString());
        if (today.is_object()) record["absence"] = std::move(today);
    }
    return record;
}

void FakeKorvelanService::addMember(const Json& record, const QString& username, const QString& password) {
    // A record without a string id throws here, before anything has changed.
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    // Adding a known id replaces the member but keeps its place in the order and avoids listing it
    // twice.
    if (!_members.contains(id)) _memberOrder.append(id);
    _members[id] = std::make_shared<Member>(Member{record, username, password});
}

// Changes the password only: sessions and tokens already issued stay valid.
void FakeKorvelanService::setPassword(const QString& memberId, const QString& password) {
    member(memberId);  // throws for an unknown id
    _members.at(memberId)->password = password;
}

}  // namespace korvelan::testing
