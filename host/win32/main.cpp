#include <objbase.h>
#include <windows.h>

#include "host/win32/engine_window.h"
#include "host/win32/utils.h"

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
    // Output goes to the console the program was started from; a debugger
    // without one gets a console of its own.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
        AttachDebugConsole();
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineWindow window(BundleDescription::FromDataFolder(L"data", CommandLineArgumentsUtf8()));
    if (!window.Open(L"Korvelan", Win32Window::Point(10, 10), Win32Window::Size(1280, 720))) {
        return EXIT_FAILURE;
    }
    window.SetQuitWhenClosed(true);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::CoUninitialize();
    return EXIT_SUCCESS;
}
