/*
 * Answers HTTP requests on the local machine with pictures computed from a noise function. Each
 * accepted connection gets an entry keyed by its socket; onReadable gathers bytes there until the
 * header is complete, logs the request, then parks it or passes it to answer, which chooses a
 * status, draws the body and closes the connection. Holds are matched when a request arrives,
 * failures when it is answered. The count of open requests rises at logging and falls at the
 * answer or when a held client leaves.
 */
#include "tools/mapview_demo/loopback_tile_server.h"

#include <QBuffer>
#include <QPainter>
#include <QTcpSocket>
#include <QUrlQuery>
#include <cmath>

namespace korvelan::demo {

namespace {

// Half the side, in metres, of the square world that drawWms maps to the range 0 to 1: minus this
// value becomes 0, zero becomes 0.5 and plus this value becomes 1.
constexpr double kOriginShift = 20037508.342789244;

// Smooth value noise over world coordinates, so that neighbouring tiles agree.
double hash2(int x, int y) {
    // Unsigned arithmetic wraps, so negative coordinates and overflow are well defined and a given
    // pair gives the same value on each call. Dividing by the largest 32-bit number brings the
    // result into 0 to 1.
    quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double(h ^ (h >> 16)) / 4294967295.0;
}

// Blends the hashed values of the four corners of a lattice cell. The weights have zero slope at 0
// and 1, which avoids creases along cell borders. floor is needed for negative input: -0.3 lies in
// cell -1 with fraction 0.7, whereas a plain cast would give cell 0 and a negative fraction.
double noise(double x, double y) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = hash2(xi, yi), b = hash2(xi + 1, yi), c = hash2(xi, yi + 1), d = hash2(xi + 1, yi + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Land where the noise is high: a pale landscape with blue water, or darker
// "aerial" colours for WMS pictures. The detail follows the scale of the area
// drawn, so every zoom shows coasts and fields.
QRgb terrain(double u, double v, double base, bool aerial) {
    // Adds five layers, each twice as fine and half as strong as the one before. The weights 1,
    // 0.5, 0.25, 0.125 and 0.0625 sum to 1.9375, and dividing by that sum brings h back to 0 to 1,
    // the range the colour thresholds count on.
    double h = 0, amp = 1, f = base, norm = 0;
    for (int o = 0; o < 5; ++o) {
        h += noise(u * f, v * f) * amp;
        norm += amp;
        amp *= 0.5;
        f *= 2;
    }
    h /= norm;
    if (aerial) {
        if (h < 0.45) return qRgb(40, 70, 95);
        const int g = int(60 + (h - 0.45) * 260);
        return qRgb(std::clamp(g - 10, 0, 255), std::clamp(g + 25, 0, 255), std::clamp(g - 30, 0, 255));
    }
    if (h < 0.45) return qRgb(170, 205, 230);
    if (h < 0.47) return qRgb(236, 230, 210);
    const int g = int(236 - (h - 0.47) * 90);
    return qRgb(std::clamp(g, 0, 255), std::clamp(g + 6, 0, 255), std::clamp(g - 18, 0, 255));
}

// The origin and span are fractions of a world one unit wide. Rounding the exponent gives areas of
// nearly equal span the same base, so they sample the same noise. A span of 1/8 has exponent 3 and
// base 24, which puts three cells of the coarsest layer across the picture.
QImage drawArea(double u0, double v0, double span, int width, int height, const QString& label, bool aerial) {
    // Features about a quarter of the area across.
    const double base = std::exp2(std::round(std::log2(1.0 / span))) * 3;
    QImage image(width, height, QImage::Format_RGB32);
    for (int py = 0; py < height; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        // Samples lie at pixel centres: in a tile 256 wide the first is at 0.5/256 of the span and
        // the last at 255.5/256, so the neighbouring tile continues one step further without
        // repeating a column.
        for (int px = 0; px < width; ++px)
            line[px] = terrain(u0 + (px + 0.5) / width * span, v0 + (py + 0.5) / height * span, base, aerial);
    }
    QPainter p(&image);
    p.setPen(QColor(120, 130, 140, 90));
    // A one pixel outline covers one pixel more than the rectangle's size, so the size is reduced
    // by one to keep the right and bottom edges inside the image.
    p.drawRect(0, 0, width - 1, height - 1);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(aerial ? QColor(230, 230, 230) : QColor(90, 100, 110));
    p.drawText(QRect(4, 2, width - 8, 16), Qt::AlignLeft | Qt::AlignTop, label);
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

}  // namespace

LoopbackTileServer::LoopbackTileServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackTileServer::onConnection);
}

// The sockets are children of _server, which is declared before _connections and so is destroyed
// after it. A socket that reports its disconnection at that point would run the handler on a table
// that no longer exists, so the signals are cut first.
LoopbackTileServer::~LoopbackTileServer() {
    for (auto& c : _connections)
        if (c.socket) c.socket->disconnect(this);
}

// Port 0 lets the system pick a free one, so port and baseUrl are meaningful only after this has
// returned true.
bool LoopbackTileServer::start() { return _server.listen(QHostAddress::LocalHost, 0); }

quint16 LoopbackTileServer::port() const { return _server.serverPort(); }

QString LoopbackTileServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QStringList LoopbackTileServer::targets() const {
    QStringList out;
    for (const auto& r : _requests) out.append(r.target);
    return out;
}

void LoopbackTileServer::failMatching(const QString& fragment, int status) { _failures.append({fragment, status}); }

void LoopbackTileServer::holdMatching(const QString& fragment) { _holds.append(fragment); }

void LoopbackTileServer::clearScripts() {
    _failures.clear();
    _holds.clear();
}

QStringList LoopbackTileServer::heldTargets() const {
    QStringList out;
    for (const auto& c : _connections)
        if (!c.heldTarget.isEmpty() && !c.answered && c.socket) out.append(c.heldTarget);
    return out;
}

// Clearing the holds first lets later requests through at once. The keys are copied and looked up
// again one by one because answering closes the socket, which can remove its entry from the table
// during the loop; the target is copied for the same reason.
void LoopbackTileServer::releaseHeld() {
    _holds.clear();
    const auto sockets = _connections.keys();
    for (QTcpSocket* s : sockets) {
        auto it = _connections.find(s);
        if (it == _connections.end() || it->heldTarget.isEmpty() || it->answered || !it->socket) continue;
        const QString target = it->heldTarget;
        answer(s, target);
    }
}

void LoopbackTileServer::onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _connections.insert(socket, Connection{socket, {}, {}, false});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            auto it = _connections.find(socket);
            if (it != _connections.end()) {
                // A held request whose client leaves does not reach answer, so its place in the
                // open count is given back here. For an answered one that has already been done.
                if (!it->heldTarget.isEmpty() && !it->answered) {
                    _abandoned.append(it->heldTarget);
                    --_open;
                }
                _connections.erase(it);
            }
            // The socket is still emitting its signal here, so it must not be deleted directly.
            socket->deleteLater();
        });
    }
}

void LoopbackTileServer::onReadable(QTcpSocket* socket) {
    auto it = _connections.find(socket);
    if (it == _connections.end()) return;
    it->buffer += socket->readAll();
    const int end = it->buffer.indexOf("\r\n\r\n");
    // The header may come in several pieces, so nothing happens before its blank line. Later data
    // on a held or answered connection is ignored, which limits a connection to one logged
    // request.
    if (end < 0 || !it->heldTarget.isEmpty() || it->answered) return;
    const QList<QByteArray> lines = it->buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = first.value(0);
    request.target = QString::fromUtf8(first.value(1));
    for (const auto& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent")
            request.userAgent = line.mid(colon + 1).trimmed();
    }
    _requests.append(request);
    ++_open;
    _maxConcurrent = std::max(_maxConcurrent, _open);
    // The request is logged and counted before the signal, so a directly connected slot finds it
    // in the log. Holds are looked at afterwards, so such a slot can still add one that catches
    // this request.
    emit requestReceived(request.target);
    for (const auto& hold : _holds)
        if (request.target.contains(hold)) {
            it->heldTarget = request.target;
            return;
        }
    answer(socket, request.target);
}

void LoopbackTileServer::answer(QTcpSocket* socket, const QString& target) {
    auto it = _connections.find(socket);
    if (it == _connections.end() || it->answered) return;
    it->answered = true;
    --_open;
    int status = 200;
    // The loop does not stop at a match, so the entry added last wins: with "/tiles/3" set to 404
    // and then "/tiles/3/1" to 500, tile 3/1/2 gets 500.
    for (const auto& [fragment, code] : _failures)
        if (target.contains(fragment)) status = code;
    QByteArray body;
    QByteArray type = "image/png";
    const QUrl url(QStringLiteral("http://127.0.0.1") + target);
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (status == 200) {
        if (parts.size() == 4 && (parts[0] == QLatin1String("tiles") || parts[0] == QLatin1String("huge"))) {
            const int z = parts[1].toInt(), x = parts[2].toInt();
            const int y = QString(parts[3]).remove(QStringLiteral(".png")).toInt();
            body = parts[0] == QLatin1String("huge") ? png(QImage(4096, 4096, QImage::Format_Mono))
                                                     : png(drawTile(z, x, y));
        } else if (parts.value(0) == QLatin1String("wms")) {
            const QUrlQuery q(url);
            const QStringList box = q.queryItemValue(QStringLiteral("bbox")).split(QLatin1Char(','));
            const int w = q.queryItemValue(QStringLiteral("width")).toInt();
            const int h = q.queryItemValue(QStringLiteral("height")).toInt();
            if (box.size() == 4 && w > 0 && h > 0 && w <= 1024 && h <= 1024) {
                const QRectF metres(QPointF(box[0].toDouble(), box[1].toDouble()),
                                    QPointF(box[2].toDouble(), box[3].toDouble()));
                body = png(drawWms(metres, w, h));
            } else {
                status = 400;
            }
        } else if (parts.value(0) == QLatin1String("garbage")) {
            // The status stays 200 and the type image/png, so a client finds out only when it
            // decodes the body.
            body = "this is not an image";
        } else {
            status = 404;
        }
    }
    if (status != 200) {
        body = "no tile";
        type = "text/plain";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nCache-Control: max-age=86400\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    // Closing this way waits until the pending bytes are written, so the response is not cut
    // short.
    socket->disconnectFromHost();
}

QImage LoopbackTileServer::drawTile(int z, int x, int y) {
    const double span = 1.0 / (1 << z);
    return drawArea(x * span, y * span, span, 256, 256, QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y), false);
}

QImage LoopbackTileServer::drawWms(const QRectF& box, int width, int height) {
    // Metres to the unit square of the world, y down.
    const double u0 = (box.left() + kOriginShift) / (2 * kOriginShift);
    // Metres grow northwards, so the box's bottom(), its larger y, is the northern edge and
    // becomes the top row. A box from 0 to kOriginShift in y gives v0 = 0.
    const double v0 = (kOriginShift - box.bottom()) / (2 * kOriginShift);
    const double span = box.width() / (2 * kOriginShift);
    QImage image = drawArea(u0, v0, span, width, height, QStringLiteral("WMS"), true);
    return image;
}

}  // namespace korvelan::demo
