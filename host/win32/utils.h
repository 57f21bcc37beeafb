#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Attaches a new console for a debugger and points the standard streams at it.
void AttachDebugConsole();

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArgumentsUtf8();

// UTF-16 to UTF-8; a missing or unconvertible text gives an empty text.
std::string ToUtf8(const wchar_t* utf16);

// Follows the user's light or dark preference in the window's title bar.
void ApplySystemTheme(HWND window);
