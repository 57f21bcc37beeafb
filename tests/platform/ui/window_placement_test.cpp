// Where the placement rule puts each kind of window the program opens over
// its main window, on the offscreen platform's screen: dialogs centred and
// on the screen, menus whole, lists shrunk to the room they have, tooltips
// left alone, and the user's move kept.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <memory>

#include "platform/ui/window_placement.h"
#include "tests/support/wait.h"

using namespace korvelan;
using korvelan::testing::drainEvents;
using korvelan::testing::spinUntil;

namespace {

// Runs a table of scenarios with real windows, then checks the rule's arithmetic on invented
// screens, and last opens a real button's menu. Each scenario builds its own main window at an
// offset from the available area, opens something over it, drains the events and compares global
// rectangles. WindowPlacement::install() has to come before the windows are shown, because the
// scenarios never call the rule themselves. Windows opened over a main window belong to it and go
// with it at the latest, so a scenario leaves none behind for the next.
QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Position, then size, for failure messages: QRect(2000, 300, 300, 600) reads "2000,300 300×600".
std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The main window, at `geometry` on the screen.
struct Main {
    explicit Main(const QRect& geometry) {
        window.setGeometry(geometry);
        window.show();
        // EXPECT, because a fatal assertion returns a value from the function it stands in, which
        // a constructor can't do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Held by value, so it ends with the scenario. Anything else on the stack that has it as
    // parent must be declared after it, to be destroyed first.
    QWidget window;
};

// Shows `window` and lets the rule's second look after the show run.
void showAndSettle(QWidget* window) {
    window->show();
    EXPECT_TRUE(spinUntil([window] { return window->isVisible(); }));
    drainEvents();
}

// A dialog of `main` with a title line and a button, at `size`.
QDialog* dialogOf(QWidget& main, QSize size) {
    auto* dialog = new QDialog(&main);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(QStringLiteral("Soltar remolque")));
    column->addWidget(new QPushButton(QStringLiteral("Aceptar")));
    // The layout's own minimum still holds, so the size is kept exactly only if the label and the
    // button fit in it.
    dialog->resize(size);
    return dialog;
}

// Its content grows: a block of `size` more, as a step of a form would bring.
void grow(QDialog* dialog, QSize size) {
    auto* block = new QWidget;
    block->setMinimumSize(size);
    // The layout makes the dialog the block's parent. In a visible dialog such a child is shown by
    // a queued call, so the final size can be read only after the events are drained.
    dialog->layout()->addWidget(block);
    dialog->adjustSize();
    drainEvents();
}

// QRect::center() rounds to whole pixels: from x 0, a width of 220 has its centre at 109 and a
// width of 221 at 110. The tolerance of 2 covers such rounding.
void expectCentredOn(const QRect& frame, const QRect& main) {
    EXPECT_LE(std::abs(frame.center().x() - main.center().x()), 2) << text(frame) << " on " << text(main);
    EXPECT_LE(std::abs(frame.center().y() - main.center().y()), 2) << text(frame) << " on " << text(main);
}

struct Case {
    const char* name;
    // A fatal assertion inside returns from this function only, so the cases after it still run.
    std::function<void()> run;
};

const Case kCases[] = {
    {"a dialog is centred on its window, and stays centred as its content grows",
     [] {
         Main main(QRect(available().topLeft() + QPoint(100, 80), QSize(560, 440)));
         QDialog* dialog = dialogOf(main.window, QSize(220, 120));
         showAndSettle(dialog);
         expectCentredOn(dialog->frameGeometry(), main.window.geometry());
         // To stay centred the dialog has to move as it grows: 100 pixels more in width take its
         // left edge 50 further left.
         grow(dialog, QSize(320, 220));
         EXPECT_GE(dialog->width(), 320);
         expectCentredOn(dialog->frameGeometry(), main.window.geometry());
         EXPECT_TRUE(main.window.geometry().contains(dialog->frameGeometry()));
     }},
    {"with its window partly past the screen's corner, a dialog stays on the screen",
     [] {
         const QRect screen = available();
         // Only 201×151 pixels of the window are on the screen, since bottomRight() is the last
         // pixel inside. The window's centre lies about 99 pixels past the right edge, so plain
         // centring would put the dialog off the screen.
         Main main(QRect(screen.bottomRight() - QPoint(200, 150), QSize(600, 500)));
         QDialog* dialog = dialogOf(main.window, QSize(320, 180));
         showAndSettle(dialog);
         const QRect frame = dialog->frameGeometry();
         EXPECT_TRUE(screen.contains(frame)) << text(frame) << " on the screen " << text(screen);
         EXPECT_TRUE(frame.intersects(main.window.geometry()));
         // The size is measured against the whole 600×500 window, not its visible corner, which is
         // smaller than the dialog.
         EXPECT_EQ(dialog->size(), QSize(320, 180)) << "a dialog that fits its window keeps its size";
     }},
    {"a menu longer than its window opens whole, on the screen",
     [] {
         Main main(QRect(available().topLeft() + QPoint(40, 40), QSize(400, 220)));
         auto menu = std::make_unique<QMenu>(&main.window);
         // Entries are added until the menu wants at least 300 pixels against the window's 220,
         // whatever the font.
         for (int entry = 1; menu->sizeHint().height() < main.window.height() + 80; ++entry)
             menu->addAction(QStringLiteral("Entrada %1").arg(entry));
         ASSERT_LT(menu->sizeHint().height(), available().height());
         // popup() returns at once, where exec() would hold the test until the menu closed.
         menu->popup(main.window.mapToGlobal(QPoint(20, 20)));
         ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
         drainEvents();
         EXPECT_EQ(menu->height(), menu->sizeHint().height());
         const QList<QAction*> entries = menu->actions();
         EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(entries.last())))
             << "the last entry lies outside the menu";
         EXPECT_TRUE(available().contains(menu->frameGeometry())) << text(menu->frameGeometry());
     }},
    {"a choice's list shrinks to the part of its window on the screen",
     [] {
         const QRect screen = available();
         // 221 rows of the window's 600 are on the screen. Forty list rows would have to be under
         // 6 pixels high to fit there, so the list must shrink.
         Main main(QRect(QPoint(screen.x() + 100, screen.bottom() - 220), QSize(400, 600)));
         auto* choice = new QComboBox(&main.window);
         for (int item = 1; item <= 60; ++item) choice->addItem(QStringLiteral("Muelle %1").arg(item));
         choice->setMaxVisibleItems(40);
         choice->setGeometry(10, 10, 200, 30);
         choice->show();
         choice->showPopup();
         // The view sits inside a popup container, and that container is the window that gets
         // placed.
         QWidget* list = choice->view()->window();
         ASSERT_TRUE(spinUntil([&] { return list->isVisible(); }));
         drainEvents();
         const QRect near = main.window.geometry().intersected(screen);
         EXPECT_TRUE(near.contains(list->frameGeometry())) << text(list->frameGeometry()) << " in " << text(near);
         EXPECT_LT(list->height(), choice->view()->sizeHintForRow(0) * 40);
         // An open popup takes the application's input, so it is closed before the next case.
         choice->hidePopup();
     }},
    {"a tooltip stays where it was put",
     [] {
         Main main(QRect(available().topLeft() + QPoint(40, 40), QSize(300, 200)));
         QWidget tip(&main.window, Qt::ToolTip);
         // Wholly outside the main window, which ends 340 pixels from the screen's left edge, so
         // pulling the tooltip in would show.
         const QRect put(available().topLeft() + QPoint(420, 300), QSize(260, 40));
         tip.setGeometry(put);
         showAndSettle(&tip);
         EXPECT_EQ(tip.geometry(), put);
     }},
    {"a dialog the user moved stays there as its content grows",
     [] {
         const QRect screen = available();
         Main main(QRect(screen.topLeft() + QPoint(200, 150), QSize(500, 400)));
         QDialog* dialog = dialogOf(main.window, QSize(220, 120));
         showAndSettle(dialog);
         // Dragged by its title bar, partly out of its window.
         const QPoint dropped = screen.topLeft() + QPoint(30, 40);
         // The native window exists only once the dialog has been shown. Its move reaches the
         // widget as an event, hence the wait before the position is used.
         dialog->windowHandle()->setFramePosition(dropped);
         ASSERT_TRUE(spinUntil([&] { return dialog->frameGeometry().topLeft() == dropped; }));
         drainEvents();
         grow(dialog, QSize(300, 200));
         EXPECT_GE(dialog->width(), 300);
         EXPECT_EQ(dialog->frameGeometry().topLeft(), dropped);
         EXPECT_TRUE(screen.contains(dialog->frameGeometry()));
         // Grown past the screen's edge, it is moved back on it, no further.
         grow(dialog, QSize(300, screen.height() - 120));
         EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << text(dialog->frameGeometry());
         EXPECT_EQ(dialog->frameGeometry().x(), dropped.x());
     }},
    {"a minimum held lower for a small window is given back once the window is larger",
     [] {
         Main main(QRect(available().topLeft() + QPoint(40, 40), QSize(360, 300)));
         QDialog* dialog = dialogOf(main.window, QSize(200, 100));
         // The unique_ptr below owns the dialog, so closing must not delete it too.
         dialog->setAttribute(Qt::WA_DeleteOnClose, false);
         const std::unique_ptr<QDialog> owned(dialog);
         auto* wide = new QWidget;
         // Wider than the 360 of the main window, so the dialog fits inside only if its minimum is
         // held below what the layout asks.
         wide->setMinimumSize(440, 60);
         dialog->layout()->addWidget(wide);
         showAndSettle(dialog);
         EXPECT_TRUE(main.window.geometry().contains(dialog->frameGeometry())) << text(dialog->frameGeometry());
         dialog->hide();
         // Resized while the dialog is hidden, so the next show has to bring the minimum back.
         main.window.resize(700, 500);
         drainEvents();
         showAndSettle(dialog);
         EXPECT_GE(dialog->minimumWidth(), 440);
         EXPECT_GE(dialog->width(), 440);
         expectCentredOn(dialog->frameGeometry(), main.window.geometry());
     }},
};

}  // namespace

TEST(WindowPlacement, EachKindOfWindowWhereItBelongs) {
    WindowPlacement::install();
    // The tooltip case needs this room: it ends at 420 + 260 = 680 across and 300 + 40 = 340 down.
    ASSERT_GE(available().width(), 700);
    ASSERT_GE(available().height(), 500);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.run();
        // Delivers what the case's destroyed windows left in the queue before the next case
        // starts.
        drainEvents();
    }
}

// A popup beside its opener, on the opener's screen, by the rule alone: two
// screens side by side and a main window across both.
TEST(WindowPlacement, APopupOpensBesideItsOpenerOnTheOpenersScreen) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    // Spans x 1500 to 2700 over the seam at 1920, so 420 pixels lie on the left screen and 780 on
    // the right.
    const QRect across(1500, 100, 1200, 800);
    const struct Case {
        const char* what;
        QRect popup;
        // A null rectangle stands for an opener that isn't known.
        QRect opener;
        // True for lists, which may slide over their opener: one from 440 to 1040 in a window
        // ending at 900 moves up 140, to 300. A menu goes above its button instead: with the
        // button at 600 and a height of 160, to 440.
        bool scrolls;
        QRect main;
        // The same size as `popup` in every row; only the position may change.
        QRect placed;
    } cases[] = {
        {"a choice's list on the right screen stays there", QRect(2000, 440, 300, 200), QRect(2000, 400, 300, 40), true,
         across, QRect(2000, 440, 300, 200)},
        {"a menu on the right screen stays there", QRect(2100, 440, 220, 160), QRect(2280, 400, 40, 40), false, across,
         QRect(2100, 440, 220, 160)},
        {"a menu on the left screen stays there", QRect(1600, 440, 220, 160), QRect(1780, 400, 40, 40), false, across,
         QRect(1600, 440, 220, 160)},
        {"a list longer than the room below moves up inside the window's part on its screen",
         QRect(2000, 440, 300, 600), QRect(2000, 400, 300, 40), true, across, QRect(2000, 300, 300, 600)},
        {"a menu with no room below its button in the window opens above it", QRect(1000, 640, 220, 160),
         QRect(1180, 600, 40, 40), false, QRect(400, 100, 1000, 600), QRect(1000, 440, 220, 160)},
        {"a menu Qt put over its button opens above it", QRect(1000, 540, 220, 160), QRect(1180, 600, 40, 40), false,
         QRect(400, 100, 1000, 600), QRect(1000, 440, 220, 160)},
        {"a menu with room below its button stays below", QRect(1000, 240, 220, 160), QRect(1180, 200, 40, 40), false,
         QRect(400, 100, 1000, 600), QRect(1000, 240, 220, 160)},
        {"a menu with room on neither side in the window opens below on the screen", QRect(1000, 240, 220, 500),
         QRect(1180, 200, 40, 40), false, QRect(400, 100, 1000, 400), QRect(1000, 240, 220, 500)},
        {"a menu past the window's right edge moves left only", QRect(1300, 240, 220, 160), QRect(1300, 200, 40, 40),
         false, QRect(400, 100, 1000, 600), QRect(1180, 240, 220, 160)},
        {"a menu of no known opener is moved as little as it must", QRect(1000, 640, 220, 160), QRect(), false,
         QRect(400, 100, 1000, 600), QRect(1000, 540, 220, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The screens are passed in, so two displays can be tested on a machine with one.
        const QRect placed = WindowPlacement::popupArea(c.popup, c.opener, c.scrolls, c.main, screens);
        EXPECT_EQ(placed, c.placed) << text(placed);
    }
}

// A button's menu near the foot of its window opens above the button.
TEST(WindowPlacement, AButtonsMenuWithoutRoomBelowOpensAboveIt) {
    WindowPlacement::install();
    Main main(QRect(available().topLeft() + QPoint(40, 40), QSize(400, 300)));
    auto* column = new QVBoxLayout(&main.window);
    // The stretch takes the spare height and pushes the button to the window's foot.
    column->addStretch(1);
    auto* button = new QToolButton;
    button->setText(QStringLiteral("⋮"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    for (const char* entry : {"Editar", "Silenciar 15 min", "Bloquear cuenta", "Eliminar conductor"})
        menu->addAction(QString::fromUtf8(entry));
    button->setMenu(menu);
    column->addWidget(button, 0, Qt::AlignRight);
    // The layout must have placed the button before its position is read below.
    drainEvents();
    // These two conditions make the case meaningful: the menu is short enough to open above the
    // button, and too long to fit below it.
    ASSERT_LT(menu->sizeHint().height(), main.window.height() - 60);
    ASSERT_GT(button->mapTo(&main.window, QPoint(0, button->height())).y() + menu->sizeHint().height(),
              main.window.height());
    // Queued beforehand because showMenu() doesn't return until the menu is closed. The checks run
    // inside that call, and the close() at their end lets it return.
    QTimer::singleShot(0, menu, [menu] {
        drainEvents();
        const QRect shown = menu->geometry();
        const QRect opener(menu->parentWidget()->mapToGlobal(QPoint(0, 0)), menu->parentWidget()->size());
        EXPECT_LE(shown.bottom(), opener.top()) << text(shown) << " over " << text(opener);
        EXPECT_TRUE(menu->parentWidget()->window()->geometry().contains(shown)) << text(shown);
        menu->close();
    });
    button->showMenu();
}
