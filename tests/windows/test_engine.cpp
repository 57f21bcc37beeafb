// A small engine for the host tests. It implements the embedding interface
// the host binds, writes what happens to the file named by KV_TEST_LOG, and
// after its first frame plays the host's part of a session: it measures the
// window, resizes it, sends a DPI change and finally asks it to close.
//   KV_TEST_DPI          the DPI every monitor reports (default 96)
//   KV_TEST_FAIL_ENGINE  when set, no engine can be created
//   KV_TEST_FAIL_VIEW    when set, view controllers come without a view
//   KV_TEST_FAIL_WINDOW  when set, the system refuses to create the host's
//                        top-level window (a CBT hook, set when the host asks
//                        for the monitor's DPI just before it creates it)
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/win32/engine_api.h"

struct KvEngineState {
    // Filled by KvEngineRunAfterNextFrame and emptied when the frame timer fires; the pointer is
    // handed back to its callback.
    std::vector<std::pair<KvFrameCallback, void*>> afterFrame;
    std::vector<std::string> registrars;
};
struct KvViewState {
    HWND window = nullptr;
};
struct KvViewControllerState {
    // Owned by the controller once it is created, and deleted with it, also when no view could be
    // made.
    KvEngineState* engine = nullptr;
    // Null when the creation of the view failed.
    KvViewState* view = nullptr;
};
struct KvPluginRegistrarState {
    std::string name;
};

namespace {

// Appends one line and closes the file each time. The lines are thus on disk if the process ends
// early, and they keep their order with those the plug-ins append to the same file. Without
// KV_TEST_LOG nothing is written.
void note(const char* format, ...) {
    const char* path = std::getenv("KV_TEST_LOG");
    if (!path) return;
    FILE* log = std::fopen(path, "a");
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

// Two digits for each byte, so that spaces and non-ASCII text stay one plain word in the log: the
// UTF-8 bytes c3 a9 become "c3a9". An empty text becomes "-" to keep its column.
std::string hex(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, since a negative char would index outside the digits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out.empty() ? "-" : out;
}

// The latest controller that got a view. The window procedure finds the engine through it, and
// destroying that controller clears it.
KvViewControllerState* g_controller = nullptr;
constexpr UINT_PTR kFrameTimer = 1;

// Runs inside the view's timer message, on the host's own thread, so each SendMessageW has been
// handled when it returns. The closing message is posted instead: the host gets it after this
// function and the timer handler have returned.
void playSession(HWND view) {
    HWND top = ::GetAncestor(view, GA_ROOT);
    RECT outer{};
    ::GetWindowRect(top, &outer);
    note("window %ld %ld %ld %ld", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);

    ::SetWindowPos(top, nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    ::GetClientRect(top, &client);
    RECT child{};
    ::GetWindowRect(view, &child);
    // The view's rectangle is in screen coordinates, while the client rectangle starts at (0, 0).
    // The client origin is converted so that the two can be compared.
    POINT origin{0, 0};
    ::ClientToScreen(top, &origin);
    const bool covers = child.left == origin.x && child.top == origin.y && child.right - child.left == client.right &&
                        child.bottom - child.top == client.bottom;
    note("child_covers_client %d", covers ? 1 : 0);

    // A rectangle 1000 wide and 700 high. A host that adopts it logs "after_dpi_change 100 120
    // 1000 700".
    RECT suggested{100, 120, 1100, 820};
    ::SendMessageW(top, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    ::GetWindowRect(top, &outer);
    note("after_dpi_change %ld %ld %ld %ld", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);

    // The two notes bracket the message: a "reload_fonts" line between them shows that the host
    // passed it on to the engine.
    note("font_change_sent");
    ::SendMessageW(top, WM_FONTCHANGE, 0, 0);
    note("font_change_done");

    ::SetFocus(nullptr);
    // Logged so that the next note means something: the view can have the focus there only if the
    // activation gave it back.
    note("focus_cleared %d", ::GetFocus() == nullptr ? 1 : 0);
    ::SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, 0);
    note("focus_after_activate %d", ::GetFocus() == view ? 1 : 0);

    ::PostMessageW(top, WM_CLOSE, 0, 0);
}

// Visible top-level windows of this thread: the host's window is one of them
// once it has been shown.
BOOL CALLBACK countVisible(HWND window, LPARAM count) {
    if (::IsWindowVisible(window)) ++*reinterpret_cast<int*>(count);
    // TRUE goes on to the next window; FALSE would end the count early.
    return TRUE;
}

int visibleTopLevelWindows() {
    int count = 0;
    ::EnumThreadWindows(::GetCurrentThreadId(), countVisible, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Answering nonzero to HCBT_CREATEWND makes the creation of that window fail.
LRESULT CALLBACK refuseTopLevelWindows(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        auto* creation = reinterpret_cast<CBT_CREATEWNDW*>(lparam);
        // No parent means a top-level window. The engine's own views name HWND_MESSAGE as their
        // parent and so pass.
        if (creation->lpcs->hwndParent == nullptr) {
            note("window_refused");
            return 1;
        }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Stands for the first frame. The timer would fire again every 50 ms, so it is stopped before
    // anything else and the session is played once.
    if (message == WM_TIMER && wparam == kFrameTimer) {
        ::KillTimer(window, kFrameTimer);
        HWND top = ::GetAncestor(window, GA_ROOT);
        note("frame visible %d", ::IsWindowVisible(top) ? 1 : 0);
        if (g_controller && g_controller->engine) {
            // Taken out of the engine before the calls, so a callback that asks for another frame
            // adds to a fresh list and not to the one being walked.
            auto callbacks = std::move(g_controller->engine->afterFrame);
            for (auto& [callback, data] : callbacks) callback(data);
        }
        note("after_frame visible %d", ::IsWindowVisible(top) ? 1 : 0);
        playSession(window);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The class is registered on the first call; a second registration under the same name would fail.
HWND makeViewWindow(int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = viewProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KvTestEngineView";
        ::RegisterClassW(&windowClass);
        registered = true;
    }
    // Views start as children of a hidden message-only window until the host adopts them.
    return ::CreateWindowExW(0, L"KvTestEngineView", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, HWND_MESSAGE,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

KV_ENGINE_API KvEngineRef KvEngineCreate(const KvEngineProperties* properties) {
    if (std::getenv("KV_TEST_FAIL_ENGINE")) {
        note("engine_failed");
        return nullptr;
    }
    note("engine_create arguments %d", properties->argumentCount);
    for (int i = 0; i < properties->argumentCount; ++i)
        note("argument %d %s", i, hex(properties->arguments[i]).c_str());
    return new KvEngineState;
}

KV_ENGINE_API KvViewControllerRef KvViewControllerCreate(int width, int height, KvEngineRef engine) {
    auto* controller = new KvViewControllerState;
    controller->engine = engine;
    // The failure shows as a controller without a view, not as a null controller, so the host has
    // to look at the view. The engine is already attached and goes away with the controller.
    if (!engine || std::getenv("KV_TEST_FAIL_VIEW")) {
        std::fputs("Failed to create view controller.\n", stderr);
        note("view_failed");
        return controller;
    }
    controller->view = new KvViewState{makeViewWindow(width, height)};
    note("view_create %d %d", width, height);
    g_controller = controller;
    return controller;
}

KV_ENGINE_API void KvViewControllerDestroy(KvViewControllerRef controller) {
    if (!controller) return;
    // Counted before anything is torn down, so the log tells whether the host's window was still
    // on screen at this point.
    note("destroyed_with_visible_windows %d", visibleTopLevelWindows());
    if (controller->view) {
        // Once adopted by the host's window, the view is destroyed along with it, and then there
        // is no window left to destroy here.
        if (::IsWindow(controller->view->window)) ::DestroyWindow(controller->view->window);
        delete controller->view;
    }
    delete controller->engine;
    if (g_controller == controller) g_controller = nullptr;
    delete controller;
    note("controller_destroyed");
}

KV_ENGINE_API KvEngineRef KvViewControllerGetEngine(KvViewControllerRef controller) { return controller->engine; }
KV_ENGINE_API KvViewRef KvViewControllerGetView(KvViewControllerRef controller) { return controller->view; }

KV_ENGINE_API void KvViewControllerForceRedraw(KvViewControllerRef controller) {
    note("redraw");
    // The frame comes 50 ms later through the message loop, which leaves the host time to register
    // its callback first.
    if (controller->view) ::SetTimer(controller->view->window, kFrameTimer, 50, nullptr);
}

KV_ENGINE_API HWND KvViewGetWindow(KvViewRef view) { return view->window; }

// Claims no message, so no result is written either.
KV_ENGINE_API bool KvEngineOfferWindowMessage(KvEngineRef, HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

KV_ENGINE_API void KvEngineReloadSystemFonts(KvEngineRef) { note("reload_fonts"); }

KV_ENGINE_API bool KvEngineRunAfterNextFrame(KvEngineRef engine, KvFrameCallback callback, void* userData) {
    engine->afterFrame.emplace_back(callback, userData);
    return true;
}

KV_ENGINE_API KvPluginRegistrarRef KvEngineGetPluginRegistrar(KvEngineRef engine, const char* pluginName) {
    engine->registrars.push_back(pluginName);
    note("registrar %s", pluginName);
    // One object serves every request and lives as long as the process. A later request overwrites
    // the name, so it holds the latest one.
    static KvPluginRegistrarState registrar;
    registrar.name = pluginName;
    return &registrar;
}

KV_ENGINE_API UINT KvMonitorGetDpi(HMONITOR) {
    static HHOOK refusal = nullptr;
    // Installed once and for this thread only; the static keeps later DPI questions from stacking
    // further hooks.
    if (std::getenv("KV_TEST_FAIL_WINDOW") && !refusal) {
        refusal = ::SetWindowsHookExW(WH_CBT, refuseTopLevelWindows, nullptr, ::GetCurrentThreadId());
    }
    const char* dpi = std::getenv("KV_TEST_DPI");
    return dpi ? static_cast<UINT>(std::atoi(dpi)) : 96;
}

KV_ENGINE_API void KvResynchronizeOutputStreams(void) {}
