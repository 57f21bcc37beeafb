#pragma once
#include <windows.h>

#include <string>

// A top-level window self counts its live instances, registers its class on
// first use and unregisters it when the last instance goes away.
class Win32Window {
public:
    struct Point {
        unsigned int x;
        unsigned int y;
        Point(unsigned int x, unsigned int y) : x(x), y(y) {}
    };
    struct Size {
        unsigned int width;
        unsigned int height;
        Size(unsigned int width, unsigned int height) : width(width), height(height) {}
    };

    Win32Window();
    virtual ~Win32Window();

    // Creates the window hidden, scaled to the DPI of the monitor nearest to
    // `origin`; false when it or its content cannot be created.
    bool Open(const std::wstring& title, const Point& origin, const Size& size);
    void Close();
    void SetQuitWhenClosed(bool quitWhenClosed);
    RECT ClientRect();
    void MakeVisible();
    HWND GetHandle() const { return _windowHandle; }

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool OnOpened();
    virtual void OnClosed();
    void AttachContent(HWND content);

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

private:
    static Win32Window* FromHandle(HWND window) noexcept;
    static void UnregisterClassIfUnused();

    bool _quitWhenClosed = false;
    HWND _windowHandle = nullptr;
    HWND _childContent = nullptr;
};
