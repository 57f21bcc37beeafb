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

// The viewable window named `name` at or below `root`, or 0.
inline Window findWindowByName(Display* display, Window root, const char* name) {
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
    for (unsigned i = 0; i < count && !found; ++i) found = findWindowByName(display, children[i], name);
    if (children) XFree(children);
    return found;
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
