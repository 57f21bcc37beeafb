/*
 * Small Windows services for the host: a console for debugging, the command line as UTF-8, and a
 * title bar that follows the light or dark preference. The argument list is built with ToUtf8,
 * which turns a failed conversion into an empty text. No function here keeps state of its own
 * between calls.
 */
#include "host/win32/utils.h"

#include <dwmapi.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "host/win32/engine_api.h"

void AttachDebugConsole() {
    if (!::AllocConsole()) return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
    KvResynchronizeOutputStreams();
}

std::vector<std::string> CommandLineArgumentsUtf8() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return {};
    std::vector<std::string> arguments;
    // Index 0 is the program name. An unconvertible argument stays in the list as an empty text,
    // so later ones keep their positions.
    for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
    ::LocalFree(argv);
    return arguments;
}

std::string ToUtf8(const wchar_t* utf16) {
    if (utf16 == nullptr) return std::string();
    const int withTerminator =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator: a text of 2 UTF-8 bytes counts 3,
    // giving 2 here. An empty text gives 0 and a failed conversion -1.
    const int length = withTerminator - 1;
    if (length <= 0) return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    // The terminator was counted above; the text itself fills the buffer.
    const int written = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, static_cast<int>(::wcslen(utf16)),
                                              out.data(), length, nullptr, nullptr);
    if (written == 0) return std::string();
    return out;
}

void ApplySystemTheme(HWND window) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    // Without a readable DWORD the title bar stays as it is.
    if (status != ERROR_SUCCESS) return;
    const BOOL dark = light == 0;
    constexpr DWORD kImmersiveDarkMode = 20;
    ::DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof(dark));
}
