#pragma once
// Our stand-in for the user-interface engine's embedding interface, over Qt.
// The host drives it exactly as it would drive the real engine: create an
// engine from a bundle description, wrap it in a view controller of a client
// size, register the native plug-ins, show the window after the first frame.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QLibrary;
class QScreen;

namespace korvelan::engine {

struct BundleDescription {
    QString assetsPath;       // "data" beside the program, plus the engine's asset folder
    QString icuDataPath;      // ICU's data file; Debian's ICU carries its data in the library
    QString applicationPath;  // the compiled application module
    QString entryPoint;       // empty: the module's default entry
    QStringList arguments;    // the command-line arguments after the program name
};

// The module's default entry: builds the interface into `root`.
inline constexpr const char* kDefaultEntrySymbol = "korvelan_app_main";
using EntryFunction = void (*)(QWidget* root, const QStringList* arguments);

// The bundle of a program whose file lies in `programDir`.
BundleDescription bundleBeside(const QString& programDir, const QStringList& arguments);

class Engine;

// What a native plug-in registers itself through.
class PluginRegistrar {
public:
    explicit PluginRegistrar(QString name) : _name(std::move(name)) {}
    const QString& name() const { return _name; }
    // A plug-in says whether its service exists on this platform.
    void attach(bool available) { _attached = true, _available = available; }
    bool attached() const { return _attached; }
    bool available() const { return _available; }

private:
    QString _name;
    bool _attached = false;
    bool _available = false;
};

// The widget the engine draws into. A frame is one paint; the callbacks asked
// for "after the next frame" run once that paint has finished.
class EngineView : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(Engine* engine);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Engine* _engine;
};

class Engine {
public:
    // Loads the application module; nullptr (and `error`) when it cannot.
    static std::unique_ptr<Engine> create(const BundleDescription& bundle, QString* error = nullptr);
    ~Engine();

    const BundleDescription& bundle() const { return _bundle; }
    void reloadSystemFonts();
    void runAfterNextFrame(std::function<void()> callback);
    // Draws a frame now, offscreen when the window is not shown yet.
    void forceRedraw();
    // The DPI of a monitor; 96 is 100 %.
    static unsigned monitorDpi(const QScreen* screen);
    void resynchronizeStreams();
    PluginRegistrar* registrarFor(const QString& pluginName);
    // Registration names in the order the plug-ins attached.
    QStringList attachedPlugins() const;
    // Top-level events are offered to the engine first; true when it used one.
    bool offerEvent(QEvent* event);
    int framesDrawn() const { return _frames; }

private:
    friend class ViewController;
    friend class EngineView;
    Engine() = default;
    void runEntry(EngineView* view);
    void frameDrawn();

    BundleDescription _bundle;
    std::unique_ptr<QLibrary> _module;
    EntryFunction _entry = nullptr;
    EngineView* _view = nullptr;
    std::vector<std::function<void()>> _afterFrame;
    std::vector<std::unique_ptr<PluginRegistrar>> _registrars;
    QStringList _attachOrder;
    int _frames = 0;
};

// Owns the engine and its view from creation on.
class ViewController {
public:
    // Either the engine or the view may be missing afterwards when creation
    // failed; the controller then writes "Failed to create view controller."
    // to standard error.
    static std::unique_ptr<ViewController> create(int width, int height, std::unique_ptr<Engine> engine);
    ~ViewController();

    Engine* engine() const { return _engine.get(); }
    EngineView* view() const { return _view; }
    WId nativeWindow() const;

private:
    ViewController() = default;
    std::unique_ptr<Engine> _engine;
    QPointer<EngineView> _view;  // deleted with the controller, wherever it is attached
};

}  // namespace korvelan::engine
