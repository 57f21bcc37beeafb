/*
 * Hosts the user-interface engine inside the top-level window. Opening creates an engine from the
 * bundle's paths, hands it to a view controller, registers the plug-ins and lays the engine's view
 * over the client area. Window messages go to the engine first and reach the base class only when
 * it declines them. The view controller is the one engine handle kept between calls, and closing
 * or destroying the window releases it.
 */
#include "host/win32/engine_window.h"

#include "host/win32/plugin_api.h"

namespace {
// The folder inside "data" that the engine takes its assets from.
constexpr const wchar_t kEngineAssetFolder[] = L"\\assets";
}  // namespace

// The entry point stays empty, which selects the module's default entry. A data folder of "data"
// gives the relative module path data\app.so.
BundleDescription BundleDescription::FromDataFolder(const std::wstring& dataFolder,
                                                    std::vector<std::string> arguments) {
    BundleDescription bundle;
    bundle.assetsPath = dataFolder + kEngineAssetFolder;
    bundle.icuDataPath = dataFolder + L"\\icudtl.dat";
    bundle.applicationPath = dataFolder + L"\\app.so";
    bundle.arguments = std::move(arguments);
    return bundle;
}

EngineWindow::EngineWindow(const BundleDescription& bundle) : _bundle(bundle) {}

// The base destructor closes the window too, but virtual calls made there no longer reach this
// class's OnClosed, so the controller is released here.
EngineWindow::~EngineWindow() { DestroyViewController(); }

void EngineWindow::DestroyViewController() {
    if (_viewController) {
        KvViewControllerDestroy(_viewController);
        _viewController = nullptr;
    }
}

bool EngineWindow::OnOpened() {
    if (!Win32Window::OnOpened()) return false;

    RECT frame = ClientRect();
    std::vector<const char*> arguments;
    // These pointers borrow the strings held in _bundle; the array itself lasts only until this
    // function returns.
    for (const auto& argument : _bundle.arguments) arguments.push_back(argument.c_str());
    KvEngineProperties properties{};
    properties.assetsPath = _bundle.assetsPath.c_str();
    properties.icuDataPath = _bundle.icuDataPath.c_str();
    properties.applicationPath = _bundle.applicationPath.c_str();
    properties.entryPoint = _bundle.entryPoint.c_str();
    properties.argumentCount = static_cast<int>(arguments.size());
    properties.arguments = arguments.data();

    DestroyViewController();
    _viewController =
        KvViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, KvEngineCreate(&properties));
    if (!_viewController) return false;
    KvEngineRef engine = KvViewControllerGetEngine(_viewController);
    KvViewRef view = KvViewControllerGetView(_viewController);
    // The controller is kept on this failure; OnClosed or the destructor releases it.
    if (!engine || !view) return false;

    RegisterNativePlugins(engine);
    AttachContent(KvViewGetWindow(view));

    // Hidden until the engine has drawn its first frame.
    KvEngineRunAfterNextFrame(
        engine, [](void* self) { static_cast<EngineWindow*>(self)->MakeVisible(); }, this);
    // A hidden window gets no WM_PAINT, so the frame is asked for explicitly, once the callback is
    // queued.
    KvViewControllerForceRedraw(_viewController);
    return true;
}

void EngineWindow::OnClosed() {
    DestroyViewController();
    Win32Window::OnClosed();
}

LRESULT EngineWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (_viewController) {
        LRESULT result = 0;
        if (KvEngineOfferWindowMessage(KvViewControllerGetEngine(_viewController), hwnd, message, wparam, lparam,
                                       &result)) {
            return result;
        }
    }
    // The message still goes on to the base class after the fonts are reloaded.
    if (message == WM_FONTCHANGE && _viewController) {
        if (KvEngineRef engine = KvViewControllerGetEngine(_viewController)) KvEngineReloadSystemFonts(engine);
    }
    return Win32Window::HandleMessage(hwnd, message, wparam, lparam);
}

void RegisterNativePlugins(KvEngineRef engine) {
    KvFileDialogsPluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanFileDialogs"));
    KvCloudCorePluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanCloudCore"));
    KvSecureStoragePluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanSecureStorage"));
    KvLocationPluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanLocation"));
    KvLocalAuthPluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanLocalAuth"));
    KvUrlOpenerPluginRegister(KvEngineGetPluginRegistrar(engine, "KorvelanUrlOpener"));
}
