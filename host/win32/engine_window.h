#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/win32/engine_api.h"
#include "host/win32/win32_window.h"

// What the host hands the engine once, at its creation.
struct BundleDescription {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring applicationPath;
    std::string entryPoint;
    std::vector<std::string> arguments;

    static BundleDescription FromDataFolder(const std::wstring& dataFolder, std::vector<std::string> arguments);
};

// The program's one window: it hosts the engine's view over its client area.
class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(const BundleDescription& bundle);
    ~EngineWindow() override;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool OnOpened() override;
    void OnClosed() override;

private:
    void DestroyViewController();

    BundleDescription _bundle;
    KvViewControllerRef _viewController = nullptr;
};

// Registers the six native plug-ins in their fixed order.
void RegisterNativePlugins(KvEngineRef engine);
