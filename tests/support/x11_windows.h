#pragma once
// Finding the real program's window on the X display, for the tests that
// start the program itself.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <functional>

// Xlib defines macros (Status, Bool) that clash with Qt; it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace korvelan::testing {

// While the tree is walked, the program opens and closes windows of its own
// (menus, tooltips, a dialog going away): one gone between the query and its
// name is skipped, not reported. Other errors go to the handler before.
class SkipWindowsThatWentAway {
public:
    explicit SkipWindowsThatWentAway(Display* display) : _display(display) {
        XSync(_display, False);
        s_previous = XSetErrorHandler(&skip);
    }
    ~SkipWindowsThatWentAway() {
        XSync(_display, False);
        XSetErrorHandler(s_previous);
        s_previous = nullptr;
    }
    SkipWindowsThatWentAway(const SkipWindowsThatWentAway&) = delete;
    SkipWindowsThatWentAway& operator=(const SkipWindowsThatWentAway&) = delete;

private:
    static int skip(Display* display, XErrorEvent* error) {
        if (error->error_code == BadWindow) return 0;
        return s_previous ? s_previous(display, error) : 0;
    }
    inline static XErrorHandler s_previous = nullptr;
    Display* _display;
};

inline Window findWindowByNameBelow(Display* display, Window root, const char* name) {
    char* title = nullptr;
    if (XFetchName(display, root, &title) && title) {
        const bool match = std::strcmp(title, name) == 0;
        XFree(title);
        if (match) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(display, root, &attrs) && attrs.map_state == IsViewable) return root;
        }
    }
    Window parent, rootOut;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findWindowByNameBelow(display, children[i], name);
    if (children) XFree(children);
    return found;
}

// The viewable window named `name` at or below `root`, or 0.
inline Window findWindowByName(Display* display, Window root, const char* name) {
    SkipWindowsThatWentAway skipping(display);
    return findWindowByNameBelow(display, root, name);
}

// Asks the window to close the way a window manager does.
inline void closeLikeWindowManager(Display* display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
}

// Polls `condition` for up to `ms` milliseconds, letting this process's
// events run in between.
inline bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

}  // namespace korvelan::testing
