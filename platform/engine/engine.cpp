/*
 * Runs the application module inside a Qt widget. The engine resolves the module's entry function,
 * and the view controller creates the view and has the engine call that function with it. Each
 * paint of the view schedules frameDrawn, which runs the callbacks waiting for a frame. The
 * controller owns the engine and deletes the view, which refers to the engine and so has to go
 * first.
 */
#include "platform/engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <iostream>

namespace korvelan::engine {

BundleDescription bundleBeside(const QString& programDir, const QStringList& arguments) {
    const QDir data(QDir(programDir).filePath(QStringLiteral("data")));
#if defined(Q_OS_WIN)
    const QString module = data.filePath(QStringLiteral("app.dll"));
#else
    const QString module = data.filePath(QStringLiteral("libapp.so"));
#endif
    return BundleDescription{data.filePath(QStringLiteral("assets")), data.filePath(QStringLiteral("icudtl.dat")),
                             module, QString(), arguments};
}

EngineView::EngineView(Engine* engine) : _engine(engine) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
}

// The timer is bound to this view, so deleting the view also drops a pending call into the engine.
void EngineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.end();
    // Children paint after their parent; the frame is complete once the
    // event loop comes back.
    QTimer::singleShot(0, this, [engine = _engine] { engine->frameDrawn(); });
}

std::unique_ptr<Engine> Engine::create(const BundleDescription& bundle, QString* error) {
    std::unique_ptr<Engine> engine(new Engine);
    engine->_bundle = bundle;
    engine->_module = std::make_unique<QLibrary>(bundle.applicationPath);
    const QByteArray symbol =
        bundle.entryPoint.isEmpty() ? QByteArray(kDefaultEntrySymbol) : bundle.entryPoint.toUtf8();
    engine->_entry = reinterpret_cast<EntryFunction>(engine->_module->resolve(symbol.constData()));
    // resolve loads the library on demand, so a missing file and a missing symbol both end here.
    if (!engine->_entry) {
        if (error) *error = engine->_module->errorString();
        return nullptr;
    }
    return engine;
}

Engine::~Engine() = default;

void Engine::runEntry(EngineView* view) {
    _view = view;
    // The entry receives a pointer into the engine's own copy of the bundle, so the arguments live
    // as long as the engine.
    _entry(view, &_bundle.arguments);
}

void Engine::reloadSystemFonts() {
    // Qt reads the system's fonts lazily; dropping application fonts makes
    // the next layout see the current set.
    QFontDatabase::removeAllApplicationFonts();
    if (_view) _view->update();
}

void Engine::runAfterNextFrame(std::function<void()> callback) { _afterFrame.push_back(std::move(callback)); }

void Engine::frameDrawn() {
    ++_frames;
    // The list is taken out before the calls: a callback that queues another does not disturb this
    // loop, and the new one waits for the next frame.
    auto callbacks = std::move(_afterFrame);
    _afterFrame.clear();
    for (auto& cb : callbacks) cb();
}

void Engine::forceRedraw() {
    if (!_view) return;
    if (_view->isVisible()) {
        _view->update();
        return;
    }
    // Not on screen yet: draw the frame into an offscreen image, so that the
    // host can show the window only once there is something to show.
    QImage frame(_view->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // Rendering calls paintEvent at once, but its timer delivers frameDrawn only when the event
    // loop runs again, after this function has returned.
    _view->render(&frame);
}

unsigned Engine::monitorDpi(const QScreen* screen) {
    if (!screen) return 96;
    // A device pixel ratio of 1.25 gives 120, and 1.5 gives 144.
    return static_cast<unsigned>(qRound(96.0 * screen->devicePixelRatio()));
}

void Engine::resynchronizeStreams() {
    std::ios::sync_with_stdio(true);
    std::fflush(stdout);
    std::fflush(stderr);
}

PluginRegistrar* Engine::registrarFor(const QString& pluginName) {
    for (auto& r : _registrars) {
        if (r->name() == pluginName) return r.get();
    }
    // Each registrar is its own heap object, so pointers handed out earlier stay valid as the list
    // grows.
    _registrars.push_back(std::make_unique<PluginRegistrar>(pluginName));
    _attachOrder.push_back(pluginName);
    return _registrars.back().get();
}

QStringList Engine::attachedPlugins() const {
    QStringList names;
    // Names come out in the order of their first request; a registrar that is not attached is left
    // out.
    for (const QString& name : _attachOrder) {
        for (auto& r : _registrars) {
            if (r->name() == name && r->attached()) names.push_back(name);
        }
    }
    return names;
}

bool Engine::offerEvent(QEvent*) {
    // The interface is made of ordinary widgets, which receive their own
    // events; nothing at the top level is the engine's alone.
    return false;
}

std::unique_ptr<ViewController> ViewController::create(int width, int height, std::unique_ptr<Engine> engine) {
    std::unique_ptr<ViewController> controller(new ViewController);
    controller->_engine = std::move(engine);
    // A failure still returns a controller, only without a view, so callers must check for the
    // view and not just for null.
    if (!controller->_engine || width <= 0 || height <= 0) {
        std::fputs("Failed to create view controller.\n", stderr);
        return controller;
    }
    controller->_view = new EngineView(controller->_engine.get());
    controller->_view->resize(width, height);
    controller->_engine->runEntry(controller->_view);
    return controller;
}

ViewController::~ViewController() {
    // The engine forgets the view before it is deleted, and the engine itself goes last.
    if (_engine) _engine->_view = nullptr;
    delete _view.data();
    _engine.reset();
}

// winId creates the native window if the widget has none yet.
WId ViewController::nativeWindow() const { return _view ? _view->winId() : 0; }

}  // namespace korvelan::engine
