/*
 * Ties a native top-level window to a C++ object. Open registers the shared window class when
 * needed and creates the window; WindowProcedure links handle and object during WM_NCCREATE and
 * passes later messages to the virtual HandleMessage. OnOpened and OnClosed let a derived class
 * build and release its content. The instance count and the class flag are plain globals shared by
 * all instances, so windows have to be used from one thread.
 */
#include "host/win32/win32_window.h"

#include "host/win32/engine_api.h"
#include "host/win32/resource.h"
#include "host/win32/utils.h"

namespace {

constexpr const wchar_t kWindowClass[] = L"KORVELAN_HOST_WINDOW";
constexpr UINT kDpiChanged = 0x02E0;
constexpr UINT kDwmColorizationColorChanged = 0x0320;

int liveWindowCount = 0;
bool classRegistered = false;

// The fraction is cut off, not rounded. At 144 DPI the scale is 1.5, so 1280 becomes 1920 and 10
// becomes 15.
int scaled(int logical, double scale) { return static_cast<int>(logical * scale); }

// Lets the title bar and borders follow the monitor's DPI where Windows offers it.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = ::LoadLibraryA("User32.dll");
    if (!user32) return;
    using EnableScaling = BOOL(__stdcall*)(HWND);
    auto enable =
        reinterpret_cast<EnableScaling>(reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) enable(window);
    ::FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() { ++liveWindowCount; }

Win32Window::~Win32Window() {
    // The count drops before Close, so that the last instance finds it at zero and can unregister
    // the class.
    --liveWindowCount;
    Close();
}

void Win32Window::UnregisterClassIfUnused() {
    // While the last window is still being destroyed the class cannot go
    // yet; the flag stays set so that the call after DestroyWindow retries.
    if (liveWindowCount == 0 && classRegistered && ::UnregisterClassW(kWindowClass, ::GetModuleHandle(nullptr))) {
        classRegistered = false;
    }
}

bool Win32Window::Open(const std::wstring& title, const Point& origin, const Size& size) {
    // An object can be opened again: its earlier window goes first. This instance still counts, so
    // the class stays registered.
    Close();

    if (!classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kWindowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.hInstance = ::GetModuleHandle(nullptr);
        windowClass.hIcon = ::LoadIcon(windowClass.hInstance, MAKEINTRESOURCE(IDI_APP_ICON));
        windowClass.lpfnWndProc = Win32Window::WindowProcedure;
        ::RegisterClassW(&windowClass);
        classRegistered = true;
    }

    const POINT originPoint = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = ::MonitorFromPoint(originPoint, MONITOR_DEFAULTTONEAREST);
    const UINT dpi = KvMonitorGetDpi(monitor);
    const double scale = dpi / 96.0;

    // Without WS_VISIBLE the window stays hidden until MakeVisible. The last argument carries this
    // object to WM_NCCREATE, and messages already reach HandleMessage before this call returns.
    HWND window = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                    scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale),
                                    nullptr, nullptr, ::GetModuleHandle(nullptr), this);
    if (!window) {
        // WM_NCCREATE recorded the handle before creation failed, and the
        // system does not always send WM_DESTROY for a window that it never
        // finished: forget it, so that Close cannot destroy a window that
        // reuses the handle.
        _windowHandle = nullptr;
        return false;
    }

    ApplySystemTheme(window);
    // When OnOpened fails the window still exists; the next Close or the destructor destroys it.
    return OnOpened();
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // Messages that arrive before this one find no object pointer and get the default handling.
    // WM_NCCREATE itself also goes on to DefWindowProcW, because creation continues only if the
    // result is TRUE.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCT*>(lparam);
        ::SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        enableNonClientDpiScaling(window);
        self->_windowHandle = window;
    } else if (Win32Window* self = FromHandle(window)) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        // Forgotten first, so that a later Close does not destroy the same window again.
        _windowHandle = nullptr;
        OnClosed();
        UnregisterClassIfUnused();
        if (_quitWhenClosed) ::PostQuitMessage(0);
        return 0;

    case kDpiChanged: {
        // The system passes the window rectangle that it suggests for the new DPI.
        auto* suggested = reinterpret_cast<RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: {
        RECT rect = ClientRect();
        if (_childContent != nullptr) {
            ::MoveWindow(_childContent, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (_childContent != nullptr) ::SetFocus(_childContent);
        return 0;

    case kDwmColorizationColorChanged:
        ApplySystemTheme(hwnd);
        return 0;
    }
    return ::DefWindowProcW(_windowHandle, message, wparam, lparam);
}

void Win32Window::Close() {
    // OnClosed runs here while the window still exists, and again from the WM_DESTROY that
    // DestroyWindow sends. It also runs for an object that was never opened, so overrides must
    // tolerate repeated calls.
    OnClosed();
    if (_windowHandle) {
        ::DestroyWindow(_windowHandle);
        _windowHandle = nullptr;
    }
    UnregisterClassIfUnused();
}

Win32Window* Win32Window::FromHandle(HWND window) noexcept {
    return reinterpret_cast<Win32Window*>(::GetWindowLongPtr(window, GWLP_USERDATA));
}

void Win32Window::AttachContent(HWND content) {
    _childContent = content;
    ::SetParent(content, _windowHandle);
    // With its parent set, the content is placed in the parent's client coordinates, so the client
    // rectangle can be used unchanged.
    RECT frame = ClientRect();
    ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    ::SetFocus(_childContent);
}

RECT Win32Window::ClientRect() {
    RECT frame{};
    ::GetClientRect(_windowHandle, &frame);
    return frame;
}

void Win32Window::MakeVisible() { ::ShowWindow(_windowHandle, SW_SHOWNORMAL); }

void Win32Window::SetQuitWhenClosed(bool quitWhenClosed) { _quitWhenClosed = quitWhenClosed; }

bool Win32Window::OnOpened() { return true; }

void Win32Window::OnClosed() {}
