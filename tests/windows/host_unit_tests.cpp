// Checks of the Windows host's pieces, run under Wine. Exit code 0 when every
// check holds; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/win32/utils.h"
#include "host/win32/win32_window.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

class PlainWindow : public Win32Window {};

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
    const wchar_t loneSurrogate[] = {L'a', 0xD800, L'b', 0};
    check(ToUtf8(loneSurrogate).empty(), "invalid UTF-16 gives an empty text");

    check(sameRect(openAt("96"), 10, 10, 1280, 720), "96 DPI: (10, 10) 1280 x 720");
    check(sameRect(openAt("144"), 15, 15, 1920, 1080), "144 DPI: (15, 15) 1920 x 1080");
    check(sameRect(openAt("120"), 12, 12, 1600, 900), "120 DPI: (12, 12) 1600 x 900");

    WNDCLASSW unused{};
    check(!::GetClassInfoW(::GetModuleHandleW(nullptr), L"KORVELAN_HOST_WINDOW", &unused),
          "the window class is unregistered when the last window goes");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
