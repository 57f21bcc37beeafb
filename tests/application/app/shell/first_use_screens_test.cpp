// The dialogs and sheets a new user opens, as drawn in the program's look
// inside a 1280 × 720 window on a private Xvfb: the day and time pickers, the
// "Añadir viaje" chooser, a place's sheet and the chat's mention sheet, and
// the traffic header over the planner at 1440 × 810. Saved under
// build/screenshots/.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include "application/app/chat/chat_sheet.h"
#include "application/app/shell/place_operations.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/components/dialog_look.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both sides read this name: the parent test hands it to runScreensChild, and isScreensChild asks
// about it to tell which process is running. A different spelling on one side would leave the
// drawing test skipped.
constexpr const char* kChildVariable = "KORVELAN_FIRST_USE_SCREENS_CHILD";
// The order matters, because shoot takes an index into this list: shoot(0) saves the day picker
// and shoot(7) the scaled header. The parent also passes the whole list to runScreensChild, so a
// new name needs its own shoot call, and one inserted midway shifts the indexes after it.
const QStringList kShots = {
    QStringLiteral("first_use_day_picker"),        QStringLiteral("first_use_time_picker"),
    QStringLiteral("first_use_trip_chooser"),      QStringLiteral("first_use_place_sheet"),
    QStringLiteral("first_use_mention_sheet"),     QStringLiteral("first_use_section_header"),
    QStringLiteral("first_use_section_header_de"), QStringLiteral("first_use_section_header_scaled")};

// KORVELAN_SCREENSHOT_DIR must be a string literal, since it is joined to the slash at compile
// time. Parent and child both build their paths here, so they agree on where a picture lies.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// Gives null while no visible top-level dialog has that object name, which lets the test poll it
// with spinUntil and also fetch the dialog afterwards.
QDialog* openDialog(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

class FirstUseScreensChild : public ::testing::Test, public ShellFixture {
protected:
    // Installed before a test body runs, so that every dialog opened later already gets the look.
    FirstUseScreensChild() { DialogLook::install(); }
    void shoot(int index, QDialog* dialog = nullptr) {
        settle();
        // Real time passes between the two settle calls, so work that only comes due during these
        // 150 ms is also handled before the grab.
        QTest::qWait(150);
        settle();
        if (dialog) {
            // An EXPECT rather than an ASSERT: a dialog that sticks out fails the test, yet its
            // picture is still saved and shows how.
            EXPECT_TRUE(window->frameGeometry().contains(dialog->frameGeometry())) << kShots[index].toStdString();
        }
        // Grabs the screen area of the main window instead of rendering the widget, because a
        // dialog is a window of its own and would be absent from a rendering of the main one.
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
    void openAt(const QString& member, QSize size, qreal textScale = 1.0) {
        open(member, size, textScale);
        // At this offset the largest window, 1440 × 810, ends at 1460 × 830 and so fits the 1500 ×
        // 900 given to runScreensChild.
        window->move(20, 20);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(settled());
    }
};

}  // namespace

TEST(FirstUseScreens, DialogsAndSheetsUnderXvfb) {
    // Keeps a child process from starting another child should this test be run there too.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("FirstUseScreensChild.*"), paths, QSize(1500, 900));
}

TEST_F(FirstUseScreensChild, SavesTheScreens) {
    // In an ordinary run the variable is not set, so the drawing is left to the child that the
    // parent test starts.
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Set before the window opens, so the shell is built with Spanish texts.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    openAt(QStringLiteral("m-owner"), QSize(1280, 720));

    const PickerTexts day{QStringLiteral("Fecha de la cita"), QStringLiteral("Aceptar"), QStringLiteral("Cancelar")};
    // The lambda captures nothing and takes its values as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda at the end
    // of this statement, before the picker is answered.
    launch([](QWidget* parent, PickerTexts t) -> QCoro::Task<> {
        co_await pickBoundedDate(parent, QDate(2026, 3, 28), QDate(2026, 1, 1), QDate(2026, 12, 31), t);
    }(shell, day));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("bounded-date-picker")) != nullptr; }));
    shoot(0, openDialog(QStringLiteral("bounded-date-picker")));
    // Rejecting ends the wait inside the launched task; draining then lets the task finish before
    // the next dialog opens.
    openDialog(QStringLiteral("bounded-date-picker"))->reject();
    drainEvents();

    const PickerTexts time{QStringLiteral("Hora de la cita"), QStringLiteral("Aceptar"), QStringLiteral("Cancelar")};
    launch([](QWidget* parent, PickerTexts t) -> QCoro::Task<> { co_await pickMinute(parent, QTime(8, 30), t); }(shell,
                                                                                                                 time));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("minute-picker")) != nullptr; }));
    shoot(1, openDialog(QStringLiteral("minute-picker")));
    openDialog(QStringLiteral("minute-picker"))->reject();
    drainEvents();

    launch(shell->tripActions().createTrip(QString()));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("create-trip-sheet")) != nullptr; }));
    shoot(2, openDialog(QStringLiteral("create-trip-sheet")));
    openDialog(QStringLiteral("create-trip-sheet"))->reject();
    drainEvents();

    // runTask waits for the pin's data first; only showing the sheet is left running as a launched
    // task.
    launch(shell->places().showWarehousePin(runTask(api->get(QStringLiteral("/pins/pin-2")))));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() && shell->places().placeSheet()->isVisible(); }));
    shoot(3, shell->places().placeSheet());
    shell->places().placeSheet()->close();
    drainEvents();

    auto* mention = new ChatSheet(QStringLiteral("mention-sheet"), QStringLiteral("Mencionar a una persona"), shell);
    mention->setHeightShare(0.6);
    // The names hold accented letters, hence fromUtf8 for both the entry's id and its label.
    for (const char* name : {"Lucía Martín", "Ana Torres", "Irina Popescu", "Jorge Ruiz", "Marta Gil", "Pablo Sanz",
                             "Sergio Díaz", "Elena Ramos", "David Ortega", "Carmen Vidal", "Raúl Navarro"}) {
        mention->addEntry(QStringLiteral("mention-") + QString::fromUtf8(name), QString::fromUtf8(name),
                          QStringLiteral("Conductor"));
    }
    launch([](ChatSheet* sheet, QWidget* page) -> QCoro::Task<> { co_await sheet->choose(page, nullptr); }(mention,
                                                                                                           shell));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("mention-sheet")) != nullptr; }));
    shoot(4, openDialog(QStringLiteral("mention-sheet")));
    openDialog(QStringLiteral("mention-sheet"))->reject();
    drainEvents();

    // The traffic header over a section with its back arrow, at 1440 × 810.
    openAt(QStringLiteral("m-owner"), QSize(1440, 810));
    shell->state().goSection(shell_section::kJourneys);
    drainEvents();
    // No dialog is passed, so the containment check is skipped and only the window is saved.
    shoot(5);
    // In German, and with the text scaled up.
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    // The window is opened anew after the language change, so its texts are built in German.
    openAt(QStringLiteral("m-owner"), QSize(1440, 810));
    shell->state().goSection(shell_section::kJourneys);
    drainEvents();
    shoot(6);
    openAt(QStringLiteral("m-owner"), QSize(1440, 810), 1.5);
    shell->state().goSection(shell_section::kJourneys);
    drainEvents();
    shoot(7);
    // The language is shared by the whole process, so it is put back to the Spanish set at the
    // start.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}
