// Checks of the Windows host's pieces, run under Wine. Exit code 0 when every
// check holds; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/win32/engine_window.h"
#include "host/win32/utils.h"
#include "host/win32/win32_window.h"

namespace {

// Counts the checks that did not hold. wmain turns it into the exit code, so a failed check does
// not stop the ones after it.
int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

class PlainWindow : public Win32Window {};

// A window whose creation the window procedure refuses (WM_CREATE answers -1).
class RefusedWindow : public Win32Window {
public:
    // Set in OnOpened alone, so it tells whether Open went on past the creation of the window.
    bool opened = false;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override {
        // Minus one from WM_CREATE makes CreateWindowExW destroy the half-made window and return
        // null. WM_NCCREATE has by then gone through the base class, so the case covers a handle
        // that was recorded and then died.
        if (message == WM_CREATE) return -1;
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }
    bool OnOpened() override {
        opened = true;
        return true;
    }
};

// An engine window that remembers whether it was ever asked to show itself.
class WatchedEngineWindow : public EngineWindow {
public:
    using EngineWindow::EngineWindow;
    bool everShown = false;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override {
        // A nonzero wparam means the window is about to be shown. The flag is never reset, so it
        // also catches a window that was shown and hidden again, which IsWindowVisible would miss.
        if (message == WM_SHOWWINDOW && wparam) everShown = true;
        return EngineWindow::HandleMessage(window, message, wparam, lparam);
    }
};

// Runs what is queued for this thread, without waiting for more.
void drainMessages() {
    MSG message;
    // PeekMessageW returns zero on an empty queue, which ends the loop. GetMessageW would block
    // here instead.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void setEnvironment(const char* name, const char* value) {
    // With the Microsoft runtime "NAME=" removes the variable, so a null value and an empty one
    // both unset it.
    std::string setting = std::string(name) + "=" + (value ? value : "");
    _putenv(setting.c_str());
}

// The calls the host makes to the Desktop Window Manager, caught by pointing
// this program's import of DwmSetWindowAttribute at a recorder.
struct AttributeCall {
    HWND window;
    DWORD attribute;
    DWORD size;
    // Holds -1 when the call did not pass exactly a BOOL.
    BOOL value;
};
std::vector<AttributeCall> attributeCalls;

// Has the signature of DwmSetWindowAttribute, since callers reach it through that function's
// import slot. It changes nothing on the window and reports success.
HRESULT WINAPI recordAttribute(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
    // Neither TRUE nor FALSE, so a call with data of another size fails the comparison with the
    // expected value.
    BOOL value = -1;
    if (data && size == sizeof(BOOL)) std::memcpy(&value, data, sizeof value);
    attributeCalls.push_back({window, attribute, size, value});
    return S_OK;
}

// Walks the import table of the running program and overwrites one function address in it. Calls
// made from this executable are caught, while other modules have import tables of their own.
// Returns false when the library or the function is not imported by name, and nothing is changed
// then.
bool redirectImport(const char* library, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    // The offsets in the headers count from the module's base, so base is added to each before
    // use.
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor list has no count: an entry whose Name is zero ends it.
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        // After loading, the first list still leads to the names while the second holds the
        // resolved addresses. They run in parallel, so the slot at the position of the matching
        // name is the one to replace.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name, and its value must not be followed as an offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            // The loader may leave this page read-only, so it is made writable for the one store
            // and then given back its old protection.
            if (!::VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old)) return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            return true;
        }
    }
    return false;
}

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Deleting a value that is not there fails without effect, so this can be called in any state.
void clearThemeValue() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme"); }

void setThemeValue(DWORD type, const void* data, DWORD size) {
    clearThemeValue();
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", type, data, size);
}

void checkSystemTheme() {
    // Without the recorder the checks below would have no calls to look at, so one failure is
    // noted and the rest is left out.
    if (!redirectImport("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(recordAttribute))) {
        check(false, "the Desktop Window Manager's attribute call can be watched");
        return;
    }
    HWND window = ::CreateWindowExW(0, L"STATIC", L"theme", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    const DWORD dark = 0, light = 1;
    // The digit and its terminator take 4 bytes in UTF-16, as many as a DWORD. The size therefore
    // cannot tell this value from a real one; the registry type has to.
    const wchar_t text[] = L"0";
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        bool called;
        BOOL darkMode;
    };
    const Case cases[] = {
        {"AppsUseLightTheme = 0 makes the title bar dark", REG_DWORD, &dark, sizeof dark, true, TRUE},
        {"AppsUseLightTheme = 1 makes the title bar light", REG_DWORD, &light, sizeof light, true, FALSE},
        {"a missing AppsUseLightTheme leaves the title bar alone", REG_NONE, nullptr, 0, false, FALSE},
        {"an AppsUseLightTheme that is not a DWORD leaves the title bar alone", REG_SZ, text, sizeof text, false,
         FALSE},
    };
    for (const Case& c : cases) {
        // Null data marks the case in which the value is missing altogether.
        if (c.data) {
            setThemeValue(c.type, c.data, c.size);
        } else {
            clearThemeValue();
        }
        attributeCalls.clear();
        ApplySystemTheme(window);
        // Where no call is expected the list must be empty, and the darkMode of that case is not
        // looked at.
        const bool ok = c.called ? attributeCalls.size() == 1 && attributeCalls[0].window == window &&
                                       attributeCalls[0].attribute == 20 && attributeCalls[0].size == 4 &&
                                       attributeCalls[0].value == c.darkMode
                                 : attributeCalls.empty();
        check(ok, c.what);
    }
    ::DestroyWindow(window);

    // An open window follows a change of the system's colours.
    setThemeValue(REG_DWORD, &light, sizeof light);
    PlainWindow themed;
    attributeCalls.clear();
    if (themed.Open(L"Korvelan", Win32Window::Point(10, 10), Win32Window::Size(640, 480))) {
        check(attributeCalls.size() == 1 && attributeCalls[0].value == FALSE, "a window opens with the user's theme");
        setThemeValue(REG_DWORD, &dark, sizeof dark);
        // Emptied after the value changes and before the message goes out, so the call recorded
        // next comes from the message. SendMessageW returns once the window has handled it, so the
        // result can be checked at once.
        attributeCalls.clear();
        ::SendMessageW(themed.GetHandle(), 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0, 0);
        check(attributeCalls.size() == 1 && attributeCalls[0].window == themed.GetHandle() &&
                  attributeCalls[0].value == TRUE,
              "WM_DWMCOLORIZATIONCOLORCHANGED reads the value again");
    } else {
        check(false, "a window opens with the user's theme");
    }
    clearThemeValue();
}

void checkFailedCreation() {
    {
        RefusedWindow window;
        check(!window.Open(L"Korvelan", Win32Window::Point(10, 10), Win32Window::Size(1280, 720)),
              "Open answers false when the window cannot be created");
        check(!window.opened, "nothing goes on after a failed creation");
        // The handle recorded on WM_NCCREATE names no window any more; a
        // later Close must not destroy whatever window reuses it.
        check(window.GetHandle() == nullptr, "a failed creation leaves no handle behind");
    }
    for (const char* failure : {"KV_TEST_FAIL_ENGINE", "KV_TEST_FAIL_VIEW"}) {
        // The test engine looks for these names in the environment: the first denies an engine,
        // the second yields a controller without a view.
        setEnvironment(failure, "1");
        WatchedEngineWindow window(BundleDescription::FromDataFolder(L"data", {}));
        const bool opened = window.Open(L"Korvelan", Win32Window::Point(10, 10), Win32Window::Size(1280, 720));
        // Gives a show that was put off through the message queue the chance to happen before the
        // checks.
        drainMessages();
        const std::string what = std::string(failure) + ": Open answers false";
        check(!opened, what.c_str());
        const std::string hidden = std::string(failure) + ": the window is never shown";
        // Unlike the refused window above, this one was created, so its handle must still exist
        // although Open failed.
        check(window.GetHandle() && !::IsWindowVisible(window.GetHandle()) && !window.everShown, hidden.c_str());
        // Unset again so that the next round meets its own failure alone.
        setEnvironment(failure, "");
    }
}

// Opens a window under the given DPI and returns its outer rectangle in screen pixels, or zeros
// when Open fails, which no caller accepts. The setting outlasts the call: the checks after the
// last one run at 120 DPI.
RECT openAt(const char* dpi) {
    std::string setting = std::string("KV_TEST_DPI=") + dpi;
    _putenv(setting.c_str());
    PlainWindow window;
    RECT outer{};
    if (window.Open(L"Korvelan", Win32Window::Point(10, 10), Win32Window::Size(1280, 720))) {
        ::GetWindowRect(window.GetHandle(), &outer);
        check(!::IsWindowVisible(window.GetHandle()), "a window opens hidden");
    }
    return outer;
}

bool sameRect(const RECT& r, long x, long y, long w, long h) {
    return r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h;
}

}  // namespace

int wmain() {
    check(ToUtf8(nullptr).empty(), "a missing text gives an empty text");
    check(ToUtf8(L"").empty(), "an empty text stays empty");
    check(ToUtf8(L"Jos\u00e9 \u20ac") == "Jos\xc3\xa9 \xe2\x82\xac", "UTF-16 converts to UTF-8");
    // 0xD800 is the first half of a surrogate pair and the letter after it is no second half. The
    // whole text is given up, including the valid letters.
    const wchar_t loneSurrogate[] = {L'a', 0xD800, L'b', 0};
    check(ToUtf8(loneSurrogate).empty(), "invalid UTF-16 gives an empty text");

    check(sameRect(openAt("96"), 10, 10, 1280, 720), "96 DPI: (10, 10) 1280 x 720");
    check(sameRect(openAt("144"), 15, 15, 1920, 1080), "144 DPI: (15, 15) 1920 x 1080");
    // The factor is 120 / 96 = 1.25: 1280 becomes 1600 and 720 becomes 900, while 10 becomes 12.5
    // and is cut to 12.
    check(sameRect(openAt("120"), 12, 12, 1600, 900), "120 DPI: (12, 12) 1600 x 900");

    checkFailedCreation();
    checkSystemTheme();

    WNDCLASSW unused{};
    // Has to come after the other checks, since the class can go only once their windows have been
    // destroyed.
    check(!::GetClassInfoW(::GetModuleHandleW(nullptr), L"KORVELAN_HOST_WINDOW", &unused),
          "the window class is unregistered when the last window goes");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
