#include "platform/engine/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QWindow>
#include <algorithm>

#include "platform/engine/native_plugins.h"

namespace korvelan::engine {

HostWindow::HostWindow(BundleDescription bundle) : _bundle(std::move(bundle)) {}

HostWindow::~HostWindow() { onClosed(); }

bool HostWindow::open(const QString& title, QPoint origin, QSize size) {
    setWindowTitle(title);
    // Qt places and sizes windows in logical pixels and scales them by the
    // monitor's factor itself, which is the scaling the host asks for.
    // move() places the frame, not the client area, so the title bar starts
    // at the origin; the size is the client's until the window manager has
    // framed the window and its margins are known (fitFrame).
    move(origin);
    // A small screen, or one with tall panels, still shows the whole window.
    if (const QScreen* screen =
            QGuiApplication::screenAt(origin) ? QGuiApplication::screenAt(origin) : QGuiApplication::primaryScreen()) {
        size = frameWithinArea(size, origin, screen->availableGeometry());
    }
    resize(size);
    _frameSize = size;
    return onOpened();
}

void HostWindow::fitFrame() {
    if (!_frameSize.isValid() || !windowHandle() || !isVisible()) return;
    const QMargins margins = windowHandle()->frameMargins();
    if (margins.isNull()) return;
    const QSize wanted = _frameSize;
    _frameSize = QSize();
    resize(clientSizeForFrame(wanted, margins));
}

void HostWindow::moveEvent(QMoveEvent* e) {
    // A window manager that frames the window moves the client area inside
    // the frame; from then on the frame's margins are known.
    fitFrame();
    QWidget::moveEvent(e);
}

QSize frameWithinArea(QSize frame, QPoint origin, QRect available) {
    if (!available.isValid()) return frame;
    const int width = available.right() + 1 - std::max(origin.x(), available.left());
    const int height = available.bottom() + 1 - std::max(origin.y(), available.top());
    return QSize(std::max(1, std::min(frame.width(), width)), std::max(1, std::min(frame.height(), height)));
}

QSize clientSizeForFrame(QSize frame, QMargins margins) {
    return QSize(std::max(1, frame.width() - margins.left() - margins.right()),
                 std::max(1, frame.height() - margins.top() - margins.bottom()));
}

bool HostWindow::onOpened() {
    QString error;
    auto engine = Engine::create(_bundle, &error);
    if (!engine) {
        qWarning("cannot load the application module %s: %s", qPrintable(_bundle.applicationPath), qPrintable(error));
    }
    _controller = ViewController::create(width(), height(), std::move(engine));
    if (!_controller->engine() || !_controller->view()) {
        _controller.reset();
        return false;
    }
    registerNativePlugins(*_controller->engine());
    EngineView* view = _controller->view();
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    view->setFocus();
    _controller->engine()->runAfterNextFrame([this] { showNormal(); });
    _controller->engine()->forceRedraw();
    return true;
}

void HostWindow::onClosed() { _controller.reset(); }

bool HostWindow::event(QEvent* e) {
    if (e->type() == QEvent::Show || e->type() == QEvent::Resize) fitFrame();
    if (_controller && _controller->engine() && _controller->engine()->offerEvent(e)) return true;
    if (e->type() == QEvent::ApplicationFontChange && _controller && _controller->engine()) {
        _controller->engine()->reloadSystemFonts();
    }
    if (e->type() == QEvent::WindowActivate && _controller && _controller->view() &&
        !_controller->view()->isAncestorOf(focusWidget())) {
        // The engine takes the keyboard, unless one of its own widgets
        // already has it (a field the user was typing into).
        _controller->view()->setFocus();
    }
    return QWidget::event(e);
}

void HostWindow::resizeEvent(QResizeEvent* e) {
    if (_controller && _controller->view()) _controller->view()->setGeometry(rect());
    QWidget::resizeEvent(e);
}

void HostWindow::closeEvent(QCloseEvent* e) {
    onClosed();
    e->accept();
    if (_quitWhenClosed) QCoreApplication::quit();
}

QStringList argumentsUtf8(int argc, char** argv) {
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(QByteArrayView(argv[i]));
        out.push_back(decoder.hasError() ? QString() : text);
    }
    return out;
}

int runHost(int argc, char** argv) {
    QApplication app(argc, argv);
    // Names the per-user data folders (offline files, settings) alike for every build.
    QCoreApplication::setApplicationName(QStringLiteral("korvelan"));
    HostWindow window(bundleBeside(QCoreApplication::applicationDirPath(), argumentsUtf8(argc, argv)));
    if (!window.open(QStringLiteral("Korvelan"), QPoint(10, 10), QSize(1280, 720))) return 1;
    window.setQuitWhenClosed(true);
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}

}  // namespace korvelan::engine
