// Every kind of window the program opens over its main window (a dialog, a
// sheet, a menu and a choice's list) opens inside it, at 1280 × 720 and at
// 800 × 700, with the main window away from the screen's corner, on a private
// Xvfb with a window manager that frames and places windows as a desktop
// does. "Soltar remolque", the place dialog after the zone editor, the QR
// sheet and the place sheet are saved at 800 × 700 under build/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "application/app/depots/trailer_handover.h"
#include "application/app/documents/deca_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/place_operations.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/components/dialog_look.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tests ask isScreensChild about this name, and exactly one of them goes on in each process:
// the first starts the child, the second runs inside it.
constexpr const char* kChildVariable = "KORVELAN_DIALOGS_INSIDE_CHILD";
// The order matters: the pictures are taken only at the second entry, which the child test
// compares by index.
const QSize kSizes[] = {QSize(1280, 720), QSize(800, 700)};

// Names a picture for both sides, the list of paths handed to runScreensChild and the child's
// save, so the two cannot drift apart. The directory macro must be a string literal, since it is
// joined to "/" at compile time.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// Looks among top-level windows only, and passes over a hidden one of the same name. Null when
// none is shown.
QWidget* shownWindow(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) return widget;
    }
    return nullptr;
}

// Declared ahead because each Opening's function takes a Child&, while the class itself comes
// after the struct.
class Child;

// One window the program opens: by whom, how, and the picture kept of it.
struct Opening {
    // Read as UTF-8, so it may hold accents ("Más opciones"); `member` and `shot` are read as
    // Latin-1 and must stay plain ASCII.
    const char* what;
    const char* member;
    // Opens it and answers it once shown, or null.
    std::function<QWidget*(Child&)> open;
    const char* shot = nullptr;  // saved at 800 × 700
};

// The base and the helpers are public because the table's lambdas are not members, yet reach the
// api, navigator and shell through a Child&.
class Child : public ::testing::Test, public ShellFixture {
public:
    Child() { DialogLook::install(); }

    void openAt(const QString& member, QSize size) {
        open(member, size);
        // Away from the screen's corner, where a window placed by nobody lands.
        window->move(170, 110);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(settled());
        settle();
        // The window manager answers the move from another process, so a fixed wait stands between
        // the two settles: the second handles what arrived meanwhile.
        QTest::qWait(100);
        settle();
    }

    // Calls `find` afresh at each poll, because the window is made by a task that was only just
    // launched and may not exist yet. Gives null when nothing was ever found.
    QWidget* waitShown(const std::function<QWidget*()>& find) {
        QWidget* found = nullptr;
        spinUntil([&] {
            found = find();
            return found && found->isVisible();
        });
        return found;
    }

    // Stands a bare widget on a page of its own. The layout makes the page its parent, and the
    // stretch below takes up the spare height.
    QWidget* pushed(QWidget* content) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(content);
        column->addStretch(1);
        navigator->push(page);
        return page;
    }

    // The window's frame inside the main window's area, and no content cut
    // on the right by a column that scrolls only downwards.
    void expectInside(QWidget* shown, const QString& what) {
        // The window manager's frame and placement come after the show.
        settle();
        QTest::qWait(250);
        settle();
        // The main window is measured without its frame and the opened one with it, so a title bar
        // lying over the main window's own counts as outside. Touching edges pass: if the area
        // starts at x 180 and is 800 wide, its last column is 979; a frame 500 wide fits at x 480
        // and fails at 481.
        const QRect main = window->geometry();
        const QRect frame = shown->frameGeometry();
        EXPECT_TRUE(main.contains(frame)) << what.toStdString() << ": " << frame.x() << "," << frame.y() << " "
                                          << frame.width() << "×" << frame.height() << " beside the window's "
                                          << main.x() << "," << main.y() << " " << main.width() << "×" << main.height();
        for (const QScrollArea* scroll : shown->findChildren<QScrollArea*>()) {
            // Where a horizontal bar may appear, wide content can still be reached, so only areas
            // with that bar always off are measured.
            if (!scroll->isVisible() || !scroll->widget() ||
                scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                continue;
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width())
                << what.toStdString() << ": its content is cut on the right";
        }
    }
};

// Built once and read by both processes: the parent takes only the picture names, the child runs
// the functions. Each entry starts on a newly opened shell, so none may count on what an earlier
// one left.
const std::vector<Opening>& openings() {
    static const std::vector<Opening> table = {
        {"the dialog Soltar remolque", "m-ctr",
         [](Child& c) {
             auto* handover = new TrailerHandoverActions(*c.api, {}, c.navigator);
             c.pushed(handover);
             // Launched, not run to its end with runTask, so that the wait below can go on while
             // the dialog stands open and unanswered.
             launch(handover->drop());
             return c.waitShown([] { return shownWindow(QStringLiteral("drop-trailer-dialog")); });
         },
         "dialogs_inside_drop_trailer"},
        {"the place dialog", "m-disp",
         [](Child& c) {
             launch(c.shell->places().createWarehousePin(LatLng{40.4168, -3.7038}));
             return c.waitShown([] { return shownWindow(QStringLiteral("warehouse-pin-dialog")); });
         }},
        {"the place dialog after the zone editor", "m-disp",
         [](Child& c) -> QWidget* {
             launch(c.shell->places().createWarehousePin(LatLng{40.4168, -3.7038}));
             auto* dialog = qobject_cast<places::WarehousePinDialog*>(
                 c.waitShown([] { return shownWindow(QStringLiteral("warehouse-pin-dialog")); }));
             if (!dialog || !dialog->zoneButton()) return nullptr;
             dialog->zoneButton()->click();
             places::ZoneEditorPage* editor = nullptr;
             if (!spinUntil([&] {
                     // The top route is read again at each poll; the cast gives null for as long
                     // as another kind of page is there.
                     editor = qobject_cast<places::ZoneEditorPage*>(c.navigator->widgetOf(c.navigator->top()));
                     return editor && editor->isVisible();
                 }))
                 return nullptr;
             settle();
             editor->modeChip(places::ZoneDrawingMode::Lines)->click();
             MapView* map = editor->map();
             // Three corners around the map's middle make a triangle: on a map of 800 × 600 the
             // middle is (399, 299) and the clicks land at (329, 239), (469, 239) and (399, 379).
             // The line mode has to be chosen before them, and the outline closed before saving.
             const QPoint middle = map->rect().center();
             for (const QPoint& corner : {QPoint(-70, -60), QPoint(70, -60), QPoint(0, 80)})
                 QTest::mouseClick(map, Qt::LeftButton, {}, middle + corner);
             editor->closeOutlineButton()->click();
             editor->saveButton()->click();
             QMessageBox* ask = nullptr;
             if (!spinUntil([&] { return (ask = editor->findChild<QMessageBox*>()) != nullptr; })) return nullptr;
             ask->findChild<QPushButton*>(QStringLiteral("zone-editor-confirm-yes"))->click();
             // Looked up again by name, since the dialog shown after the editor need not be the
             // object held in `dialog`.
             return c.waitShown([] { return shownWindow(QStringLiteral("warehouse-pin-dialog")); });
         },
         "dialogs_inside_place_dialog_after_zone"},
        {"the QR sheet", "m-drv1",
         [](Child& c) -> QWidget* {
             DeCAPageArgs args;
             args.trip = runTask(c.api->get(QStringLiteral("/trips/t-101")));
             // Answers as if the address had been opened, so nothing is handed to the system.
             args.openUrl = [](const QString&) { return true; };
             auto* page = new DeCAPage(*c.api, c.navigator, std::move(args));
             c.navigator->push(page);
             // The list must be loaded and not empty before front() is taken from it below.
             if (!spinUntil([&] { return !page->loading() && !page->currentDocuments().empty(); })) return nullptr;
             launch(page->showQR(page->currentDocuments().front()));
             return c.waitShown([page] { return page->qrSheet(); });
         },
         "dialogs_inside_qr_sheet"},
        {"the Añadir viaje chooser", "m-owner",
         [](Child& c) {
             launch(c.shell->tripActions().createTrip(QString()));
             return c.waitShown([] { return shownWindow(QStringLiteral("create-trip-sheet")); });
         }},
        {"the place sheet", "m-disp",
         [](Child& c) {
             launch(c.shell->places().showWarehousePin(runTask(c.api->get(QStringLiteral("/pins/pin-2")))));
             return c.waitShown([&c] { return c.shell->places().placeSheet(); });
         },
         "dialogs_inside_place_sheet"},
        {"the menu Más opciones", "m-disp",
         [](Child& c) -> QWidget* {
             // The own profile holds it, at its top right.
             c.shell->state().goSection(shell_section::kProfile);
             OwnMenuButton* button = nullptr;
             if (!spinUntil([&] { return (button = c.shell->ownMenu()) && button->isVisible(); })) return nullptr;
             settle();
             // Where the button's own press opens it, without its modal loop.
             button->entries()->popup(button->mapToGlobal(QPoint(0, button->height())));
             return c.waitShown([button] { return button->entries(); });
         }},
        {"the list of a choice", "m-disp",
         [](Child& c) -> QWidget* {
             launch(c.shell->places().createWarehousePin(LatLng{40.4168, -3.7038}));
             QWidget* dialog = c.waitShown([] { return shownWindow(QStringLiteral("warehouse-pin-dialog")); });
             auto* choice = dialog ? dialog->findChild<QComboBox*>() : nullptr;
             if (!choice) return nullptr;
             choice->showPopup();
             // The list is shown in a popup window that Qt makes for it, so the view's window is
             // measured, not the combo box's.
             return c.waitShown([choice] { return choice->view()->window(); });
         }},
    };
    return table;
}

}  // namespace

TEST(DialogsInsideTheWindow, EveryKindOpensInsideTheMainWindowAtBothSizes) {
    // Keeps the child from starting a child of its own.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child opens them";
    QStringList paths;
    for (const Opening& opening : openings()) {
        if (opening.shot) paths << shotPath(QString::fromLatin1(opening.shot));
    }
    // The filter names the suite by the alias below, so the two change together. The screen is
    // larger than the main window at either size (170 + 1280 = 1450 across, 110 + 720 = 830 down),
    // which leaves room for a window to land outside it and be noticed.
    runScreensChild(kChildVariable, QStringLiteral("DialogsInsideTheWindowChild.*"), paths, QSize(1920, 1080), 240000,
                    true);
}

using DialogsInsideTheWindowChild = Child;

TEST_F(DialogsInsideTheWindowChild, OpensEachAtBothSizes) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // Frames and placement come from a window manager, which Qt's offscreen platform does not
    // have.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Two sizes by eight openings, sixteen rounds, each with its own sign-in.
    for (const QSize size : kSizes) {
        for (const Opening& opening : openings()) {
            const QString what = QStringLiteral("%1 at %2 × %3")
                                     .arg(QString::fromUtf8(opening.what))
                                     .arg(size.width())
                                     .arg(size.height());
            SCOPED_TRACE(what.toStdString());
            openAt(QString::fromLatin1(opening.member), size);
            QWidget* shown = opening.open(*this);
            // Ends the whole test, as there is nothing to measure; a window found outside is only
            // recorded and the rounds go on.
            ASSERT_NE(shown, nullptr) << what.toStdString() << " did not open";
            expectInside(shown, what);
            if (opening.shot && size == kSizes[1]) {
                // Grabs the area around both frames, so a window that sticks out is whole in the
                // picture too.
                EXPECT_TRUE(grabScreen(window->frameGeometry().united(shown->frameGeometry()))
                                .save(shotPath(QString::fromLatin1(opening.shot))));
            }
            // Whatever is open closes before the next shell.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // Closing a shown QDialog rejects it, so no choice is confirmed on the way out.
                // The main window is spared here.
                if (top != window.get() && top->isVisible()) top->close();
            }
            // Lets what the closing set off run while the shell it belongs to still exists, before
            // openAt opens the next.
            drainEvents();
        }
    }
}
