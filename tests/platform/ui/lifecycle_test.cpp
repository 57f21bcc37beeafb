/*
 * Shows, minimises and hides real widgets and reads back the state that a WindowLifecycleWatcher
 * sets in the Lifecycle it is given. The window the watched widget stands in decides: the widget
 * itself, or a parent it is put into later. Each step is followed by a check, so a missed change
 * shows where it happened.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "platform/ui/lifecycle.h"

using namespace korvelan;

TEST(WindowLifecycle, ResumedWhileShownAndNotMinimised) {
    Lifecycle lifecycle;
    std::vector<LifecycleState> seen;
    lifecycle.addObserver([&](LifecycleState s) { seen.push_back(s); });
    QWidget window;
    WindowLifecycleWatcher watcher(&window, lifecycle);
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    window.show();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Resumed);
    window.setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    window.setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Resumed);
    window.hide();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    // The observer was added before the watcher and has heard Hidden once before the show, then
    // one entry for each of the four changes. A state announced twice would lengthen the list.
    EXPECT_EQ(seen,
              (std::vector<LifecycleState>{LifecycleState::Hidden, LifecycleState::Resumed, LifecycleState::Hidden,
                                           LifecycleState::Resumed, LifecycleState::Hidden}));
}

TEST(WindowLifecycle, FollowsTheWidgetIntoTheWindowThatAdoptsIt) {
    // The host hands the application its view before putting it in the main window.
    Lifecycle lifecycle;
    QWidget window;
    QWidget view;
    WindowLifecycleWatcher watcher(&view, lifecycle);
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    view.setParent(&window);
    window.show();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Resumed);
    window.setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    window.setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Resumed);

    // Moved into another window: that window's state counts from then on.
    QWidget other;
    view.setParent(&other);
    EXPECT_EQ(lifecycle.state(), LifecycleState::Hidden);
    window.hide();
    other.show();
    EXPECT_EQ(lifecycle.state(), LifecycleState::Resumed);
    // `other` is destroyed before `view` and deletes the children it still has; the view lives on
    // the stack, so it is taken out first.
    view.setParent(nullptr);
}
