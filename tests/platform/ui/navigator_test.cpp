/*
 * Drives a Navigator over a QStackedWidget and checks which route is on top, which page the stack
 * shows and which widgets are still alive. Pages go into the stack, while dialogs and sheets are
 * routes laid over it that leave its current widget alone. Closed widgets are deleted later, not
 * at once, so the tests send the deferred deletes themselves before they look at what is left. Key
 * presses go to a control inside the top widget, as they would from a user.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/navigator.h"

using namespace korvelan;

TEST(Navigator, DialogsAndSheetsCoverThePageBelow) {
    QStackedWidget host;
    Navigator nav(&host);
    auto* home = new QWidget;
    auto* child = new QWidget(home);
    const auto homeRoute = nav.setRoot(home);
    // A widget inside a page is asked about as well as a route: it is on top when its page is.
    EXPECT_TRUE(nav.isOnTop(child));

    auto* dialog = new QDialog(home);
    const auto dialogRoute = nav.pushOverlay(dialog, RouteKind::Dialog);
    EXPECT_FALSE(nav.isOnTop(homeRoute));
    EXPECT_TRUE(nav.isOnTop(dialogRoute));
    dialog->close();  // closing deletes the dialog and ends its route
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(nav.isOnTop(homeRoute));

    auto* detail = new QWidget;
    nav.push(detail);
    EXPECT_EQ(host.currentWidget(), detail);
    nav.pushOverlay(new QWidget, RouteKind::Sheet);
    // Home, the detail page and the sheet over it: three routes, of which popToFirst() leaves one,
    // whatever their kinds.
    EXPECT_EQ(nav.depth(), 3u);
    nav.popToFirst();
    EXPECT_EQ(nav.depth(), 1u);
    EXPECT_TRUE(nav.isOnTop(homeRoute));
    EXPECT_EQ(host.currentWidget(), home);
}

namespace {

// A page with two controls, as pages come.
QWidget* pageWithControls(const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(name + QStringLiteral("-edit"));
    layout->addWidget(edit);
    // Added after the edit, so the edit is the first control of the page, the one expected to get
    // the keyboard.
    layout->addWidget(new QPushButton(QStringLiteral("OK"), page));
    return page;
}

}  // namespace

TEST(Navigator, EscapeClosesThePushedPageOrDialogOnTopUnlessItRefuses) {
    enum class Top { FirstPage, Page, Dialog };
    const struct {
        const char* name;
        Top top;
        bool refused;
        bool closes;
    } cases[] = {
        {"the first page stays", Top::FirstPage, false, false},    {"a pushed page closes", Top::Page, false, true},
        {"a page that refuses stays", Top::Page, true, false},     {"a dialog closes", Top::Dialog, false, true},
        {"a dialog that refuses stays", Top::Dialog, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStackedWidget host;
        Navigator nav(&host);
        QWidget* home = pageWithControls(QStringLiteral("home"));
        nav.setRoot(home);
        host.show();
        QWidget* top = home;
        if (c.top == Top::Page) {
            top = pageWithControls(QStringLiteral("detail"));
            nav.push(top);
        } else if (c.top == Top::Dialog) {
            top = new QDialog(home);
            // The dialog needs a line edit of its own, as the key press below goes to the first
            // one found in the top widget.
            new QLineEdit(top);
            nav.pushOverlay(top, RouteKind::Dialog);
            top->show();
        }
        // Closing may delete the widget, which turns the guard null; a plain pointer could not be
        // asked afterwards.
        QPointer<QWidget> guard(top);
        if (c.refused) nav.setBackRefused(nav.top());
        const std::size_t depth = nav.depth();

        QTest::keyClick(top->findChild<QLineEdit*>(), Qt::Key_Escape);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A pushed page that closes takes the depth from 2 to 1, one that refuses leaves it at 2,
        // and the first page alone stays at 1.
        EXPECT_EQ(nav.depth(), c.closes ? depth - 1 : depth);
        EXPECT_EQ(guard.isNull() || !guard->isVisible(), c.closes);
        // A dialog is not in the stack, so home is its current widget whether the dialog closes or
        // not; only a pushed page that stays is expected there instead.
        EXPECT_EQ(host.currentWidget(), c.top == Top::Page && !c.closes ? top : home);
    }
}

TEST(Navigator, APushedPageTakesTheKeyboardAndGivesItBackWhenItCloses) {
    QStackedWidget host;
    Navigator nav(&host);
    QWidget* home = pageWithControls(QStringLiteral("home"));
    nav.setRoot(home);
    host.show();
    host.activateWindow();
    // Qt reports a focus widget only while one of the program's windows is active, so the checks
    // below mean nothing before that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto* button = home->findChild<QPushButton*>();
    // The button is not home's first control, so giving the keyboard to the first one on return
    // would be noticed.
    button->setFocus(Qt::TabFocusReason);

    nav.push(pageWithControls(QStringLiteral("detail")));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("detail-edit")) << "its first control";

    EXPECT_TRUE(nav.back());
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_FALSE(nav.back()) << "the first page is never closed";
}

// Closed pages are deleted, and their memory is handed back once they are
// gone: once for pages closed together, as a sign-out replacing the frame
// closes them all.
TEST(Navigator, ClosedPagesAreDeletedAndThenTheirMemoryHandedBack) {
    enum class Close { Pop, PopTo, PopToFirst, SetRoot };
    for (const Close close : {Close::Pop, Close::PopTo, Close::PopToFirst, Close::SetRoot}) {
        SCOPED_TRACE(static_cast<int>(close));
        QStackedWidget host;
        Navigator nav(&host);
        QPointer<QWidget> home = new QWidget;
        nav.setRoot(home);
        QPointer<QWidget> first = new QWidget;
        const auto firstRoute = nav.push(first);
        QPointer<QWidget> second = new QWidget;
        nav.push(second);
        int handedBack = 0;
        bool pagesGone = true;
        nav.setAfterPagesDeleted([&] {
            ++handedBack;
            // Collected over all calls, so one that came too early is not hidden by a later one. A
            // single pop closes only `second`, hence `first` may still live then.
            pagesGone = pagesGone && !second && (close == Close::Pop || !first);
        });
        switch (close) {
        case Close::Pop:
            nav.pop();
            break;
        case Close::PopTo:
            // The route named is closed too: `first` is expected to be gone below, and only home
            // stays.
            nav.popTo(firstRoute);
            break;
        case Close::PopToFirst:
            nav.popToFirst();
            break;
        case Close::SetRoot:
            nav.setRoot(new QWidget);
            break;
        }
        EXPECT_EQ(handedBack, 0) << "not before the pages are deleted";
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The hand-over may itself be queued once the pages are gone, so ordinary events run after
        // the deferred deletes.
        QApplication::processEvents();
        EXPECT_FALSE(second);
        EXPECT_EQ(!first, close != Close::Pop);
        EXPECT_EQ(!home, close == Close::SetRoot);
        // One call however many pages went: one for Pop, two for PopTo and PopToFirst, three for
        // SetRoot.
        EXPECT_EQ(handedBack, 1);
        EXPECT_TRUE(pagesGone);
    }
}
