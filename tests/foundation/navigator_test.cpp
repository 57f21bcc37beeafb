/*
 * Drives one navigator through a root page, a dialog, a pushed page and a sheet, checking which
 * route is on top and what the host shows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStackedWidget>

#include "platform/ui/navigator.h"

using namespace korvelan;

TEST(Navigator, DialogsAndSheetsCoverThePageBelow) {
    QStackedWidget host;
    Navigator nav(&host);
    auto* home = new QWidget;
    auto* child = new QWidget(home);
    const auto homeRoute = nav.setRoot(home);
    EXPECT_TRUE(nav.isOnTop(child));

    auto* dialog = new QDialog(home);
    const auto dialogRoute = nav.pushOverlay(dialog, RouteKind::Dialog);
    EXPECT_FALSE(nav.isOnTop(homeRoute));
    EXPECT_TRUE(nav.isOnTop(dialogRoute));
    dialog->close();  // closing deletes the dialog and ends its route
    // No event loop runs here, so a deferred delete stays queued until it is flushed by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(nav.isOnTop(homeRoute));

    auto* detail = new QWidget;
    nav.push(detail);
    EXPECT_EQ(host.currentWidget(), detail);
    nav.pushOverlay(new QWidget, RouteKind::Sheet);
    // Root, detail and sheet make 3: an overlay counts towards the depth like a page.
    EXPECT_EQ(nav.depth(), 3u);
    nav.popToFirst();
    EXPECT_EQ(nav.depth(), 1u);
    EXPECT_TRUE(nav.isOnTop(homeRoute));
    EXPECT_EQ(host.currentWidget(), home);
}
