#pragma once
// A small HTTP/1.1 tile server on 127.0.0.1 that draws its own tiles: XYZ
// tiles under /tiles/{z}/{x}/{y}.png and WMS GetMap under /wms. Tests use its
// request log and its scripted failures (status codes, held responses).
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QTcpSocket;

namespace korvelan::demo {

class LoopbackTileServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString target;  // path and query as sent
        QByteArray userAgent;
    };

    explicit LoopbackTileServer(QObject* parent = nullptr);
    ~LoopbackTileServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool start();
    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:PORT"

    const QList<Request>& requests() const { return _requests; }
    QStringList targets() const;
    void clearLog() { _requests.clear(); }

    // Answers targets that contain `fragment` with `status` and no image.
    void failMatching(const QString& fragment, int status);
    // Accepts requests whose target contains `fragment` and never answers them.
    void holdMatching(const QString& fragment);
    void clearScripts();
    // Held requests still open, and held requests whose client went away.
    QStringList heldTargets() const;
    QStringList abandonedTargets() const { return _abandoned; }
    // Answers every held request now.
    void releaseHeld();
    // Largest number of requests open at once.
    int maxConcurrent() const { return _maxConcurrent; }

    // The picture of a tile (also used by the demo's drawing), and of a WMS box.
    static QImage drawTile(int z, int x, int y);
    static QImage drawWms(const QRectF& metresBox, int width, int height);

signals:
    void requestReceived(const QString& target);

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        QString heldTarget;
        bool answered = false;
    };
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& target);
    void openChanged();

    QTcpServer _server;
    QList<Request> _requests;
    QHash<QTcpSocket*, Connection> _connections;
    QList<QPair<QString, int>> _failures;
    QStringList _holds;
    QStringList _abandoned;
    int _open = 0;
    int _maxConcurrent = 0;
};

}  // namespace korvelan::demo
