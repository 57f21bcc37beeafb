// What a new user meets in the signed-in shell: a price that does not read is
// said at its field, every dialog and sheet opens in the program's look inside
// the main window under its own title, the phone-run working day does not
// invite a click, Enter moves the tour on wherever the keyboard was, and the
// saved account's "Recuperar contraseña" opens the real recovery page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application/app/chat/chat_sheet.h"
#include "application/app/shell/offers_page.h"
#include "application/app/shell/place_operations.h"
#include "application/app/shell/tour.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/trips/board/working_day_control.h"
#include "application/app/trips/detail/open_trip_detail.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/auth/password_recovery_page.h"
#include "application/auth/saved_account_unlock_page.h"
#include "application/components/dialog_look.h"
#include "application/components/form_layout.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Opens the shell through ShellFixture with the dialog look installed, and gives the tests two
// helpers: openDialog finds a visible dialog by object name, and expectBelongs checks its title,
// place and style. Tests usually launch the opening task, spin until the dialog shows, check it,
// then reject it and drain events so the task ends before the next step.
class FirstUseShell : public ::testing::Test, public ShellFixture {
protected:
    FirstUseShell() { DialogLook::install(); }

    // The newest open dialog named `name` in the application.
    static QDialog* openDialog(const QString& name) {
        // Top-level widgets are searched, not the shell's children, because a dialog with a parent
        // is still a window of its own. The first visible match is returned, so a test closes one
        // dialog before opening another of the same name.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
        }
        return nullptr;
    }

    // A dialog in the look, wholly inside the main window, with `title`.
    void expectBelongs(QDialog* dialog, const QString& title) {
        // Leaves this helper before the null pointer is used; ASSERT macros need a void function,
        // so the return type has to stay void.
        ASSERT_NE(dialog, nullptr);
        // Placing and titling may still be queued when the dialog first shows, so pending events
        // run before anything is measured.
        drainEvents();
        EXPECT_EQ(dialog->windowTitle(), title);
        // The dialog is measured with its frame and the window without one, so even the dialog's
        // title bar must lie within the window's inner area.
        EXPECT_TRUE(window->geometry().contains(dialog->frameGeometry()))
            << dialog->objectName().toStdString() << " at " << dialog->frameGeometry().y() << "+"
            << dialog->frameGeometry().height() << " beside the window's " << window->geometry().y() << "+"
            << window->geometry().height();
        // Only the beginning is compared: a dialog may add rules of its own after the shared
        // sheet.
        EXPECT_TRUE(dialog->styleSheet().startsWith(DialogLook::styleSheet())) << dialog->objectName().toStdString();
    }
};

}  // namespace

TEST_F(FirstUseShell, APriceThatDoesNotReadIsSaidAtItsFieldAndGoesWhenMended) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kOffers);
    // The offers arrive after the section is entered, so the row's button has to be awaited before
    // it can be clicked.
    ASSERT_TRUE(spinUntil([&] { return shell->findChild<QPushButton*>(QStringLiteral("offer-edit-price-of-2")); }));
    shell->findChild<QPushButton*>(QStringLiteral("offer-edit-price-of-2"))->click();
    ASSERT_TRUE(spinUntil([&] { return shell->offers().priceDialog() != nullptr; }));
    QDialog* dialog = shell->offers().priceDialog();
    expectBelongs(dialog, QStringLiteral("Editar precio"));
    QLineEdit* input = shell->offers().priceInput();
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("offer-price-save"));
    auto* note = dialog->findChild<FieldNote*>(QStringLiteral("offer-price-error"));
    ASSERT_TRUE(input && save && note);
    // isVisibleTo asks whether the note would show with the dialog, which leaves out whether the
    // dialog itself is on screen.
    EXPECT_FALSE(note->isVisibleTo(dialog));
    // Taken while the note is hidden, to be compared once it shows: the layout must keep room for
    // the message so that the save button stays under the pointer.
    const QPoint before = save->mapTo(dialog, QPoint(0, 0));

    // Selecting everything makes the typed text replace the price already in the field instead of
    // joining it.
    input->selectAll();
    QTest::keyClicks(input, QStringLiteral("12abc"));
    save->click();
    drainEvents();
    EXPECT_TRUE(note->isVisibleTo(dialog));
    EXPECT_EQ(note->text(), QStringLiteral("Introduce un precio válido."));
    EXPECT_EQ(save->mapTo(dialog, QPoint(0, 0)), before) << "the message moved the button";
    // "12abc" is stopped in the dialog: the message appears and no PATCH reaches the service.
    EXPECT_EQ(requests("PATCH", QStringLiteral("/offers/of-2/price")), 0);

    input->selectAll();
    // A decimal comma is a valid price here. The note must go on typing alone, as save is not
    // clicked again.
    QTest::keyClicks(input, QStringLiteral("12,5"));
    EXPECT_FALSE(note->isVisibleTo(dialog)) << "mended, the message goes at once";
    // Closed by rejecting, so the mended price is not submitted.
    dialog->reject();
}

TEST_F(FirstUseShell, PickersOpenInTheLookInsideTheWindowWithTheirTitles) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const PickerTexts texts{QStringLiteral("Fecha de carga"), QStringLiteral("Aceptar"), QStringLiteral("Cancelar")};
    // The parent and texts go in as parameters because a coroutine copies those into its frame;
    // captures would be gone with the temporary lambda while the picker is still open.
    launch([](QWidget* parent, PickerTexts t) -> QCoro::Task<> {
        co_await pickBoundedDate(parent, QDate(2026, 3, 28), QDate(2026, 1, 1), QDate(2026, 12, 31), t);
    }(shell, texts));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("bounded-date-picker")) != nullptr; }));
    QDialog* day = openDialog(QStringLiteral("bounded-date-picker"));
    expectBelongs(day, texts.title);
    auto* box = day->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // "outlined" is a dynamic property; where nobody has set it, it reads as false, so this proves
    // that the cancel button was marked.
    EXPECT_TRUE(box->button(QDialogButtonBox::Cancel)->property("outlined").toBool());
    day->reject();
    drainEvents();

    const PickerTexts hour{QStringLiteral("Hora de la cita"), QString(), QString()};
    launch([](QWidget* parent, PickerTexts t) -> QCoro::Task<> { co_await pickMinute(parent, QTime(8, 30), t); }(shell,
                                                                                                                 hour));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("minute-picker")) != nullptr; }));
    QDialog* minute = openDialog(QStringLiteral("minute-picker"));
    expectBelongs(minute, hour.title);
    minute->reject();
    drainEvents();
}

TEST_F(FirstUseShell, ADialogTallerThanTheWindowOrPlacedBelowItIsBroughtInside) {
    open(QStringLiteral("m-disp"), QSize(800, 600));
    window->move(40, 40);
    drainEvents();
    auto* tall = new QDialog(shell);
    tall->setAttribute(Qt::WA_DeleteOnClose);
    // The minimum height is what makes this hard: a widget cannot be resized below its minimum, so
    // fitting 1400 pixels into a 600-pixel window means lowering the minimum as well as moving the
    // dialog.
    tall->setMinimumHeight(1400);
    tall->resize(500, 1400);
    // Starts 50 pixels above the window's bottom edge, so unaided the dialog would reach some 1350
    // pixels below it.
    tall->move(window->geometry().left() + 100, window->geometry().bottom() - 50);
    // No window title is set on the dialog; the check below expects this label's text to become
    // one.
    auto* heading = new QLabel(QStringLiteral("Revisar datos"), tall);
    heading->setObjectName(QStringLiteral("check-title"));
    // open() shows the dialog without blocking, unlike exec(), so the test can go on to measure
    // it.
    tall->open();
    drainEvents();
    EXPECT_TRUE(window->geometry().contains(tall->frameGeometry()));
    EXPECT_EQ(tall->windowTitle(), QStringLiteral("Revisar datos")) << "the heading names it, not the program";
    tall->reject();
}

TEST_F(FirstUseShell, TheTripChooserThePlaceSheetAndTheMentionSheetStayInsideTheWindow) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    launch(shell->tripActions().createTrip(QString()));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("create-trip-sheet")) != nullptr; }));
    QDialog* chooser = openDialog(QStringLiteral("create-trip-sheet"));
    expectBelongs(chooser, QStringLiteral("Añadir viaje"));
    // Being inside the window is not enough for a sheet: both bottom edges must fall on the same
    // pixel row.
    EXPECT_EQ(chooser->frameGeometry().bottom(), window->geometry().bottom()) << "a sheet stands on the bottom edge";
    chooser->reject();
    drainEvents();

    launch(shell->places().showWarehousePin(runTask(api->get(QStringLiteral("/pins/pin-2")))));
    // Waits in two steps, first for the sheet to exist and then for it to be visible, since its
    // geometry means little before it is shown.
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    QDialog* place = shell->places().placeSheet();
    ASSERT_TRUE(spinUntil([&] { return place->isVisible(); }));
    // The expected title is the name of the pin just fetched, not a fixed heading.
    expectBelongs(place, QStringLiteral("Muelle Mercamadrid"));
    place->close();
    drainEvents();

    auto* mention = new ChatSheet(QStringLiteral("mention-sheet"), QStringLiteral("Mencionar a una persona"), shell);
    mention->setHeightShare(0.6);
    // Thirty entries make a long list, so the sheet has to hold its height share instead of
    // growing with its content past the window.
    for (int i = 0; i < 30; ++i)
        mention->addEntry(QStringLiteral("mention-%1").arg(i), QStringLiteral("Persona %1").arg(i));
    // choose waits until the sheet is answered, so it runs as a launched task while the test
    // inspects the sheet and rejects it.
    launch([](ChatSheet* sheet, QWidget* page) -> QCoro::Task<> { co_await sheet->choose(page, nullptr); }(mention,
                                                                                                           shell));
    ASSERT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("mention-sheet")) != nullptr; }));
    expectBelongs(openDialog(QStringLiteral("mention-sheet")), QStringLiteral("Mencionar a una persona"));
    openDialog(QStringLiteral("mention-sheet"))->reject();
    drainEvents();
}

TEST(FirstUseShiftControl, ThePhoneRunDayDoesNotInviteAClick) {
    int toggles = 0;
    // The second flag is the only one that differs from the control built at the end of this test,
    // so it alone turns the button into the phone-run notice. The callback counts the toggles that
    // get through.
    ShiftControl control({false, true, false, false, [&]() -> QCoro::Task<> {
                              ++toggles;
                              co_return;
                          }});
    control.resize(420, 80);
    control.show();
    drainEvents();
    auto* button = control.findChild<QPushButton*>(QStringLiteral("shift-button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Jornada desde el móvil"));
    EXPECT_FALSE(button->isEnabled());
    // A disabled button could still show the hand cursor or take the keyboard focus, so both are
    // checked apart from isEnabled.
    EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    // The click is sent all the same, to show that the callback stays uncalled and the count at
    // zero.
    QTest::mouseClick(button, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(toggles, 0);
    // The owner's own day: an enabled button that invites the click.
    ShiftControl own({false, false, false, false, [&]() -> QCoro::Task<> { co_return; }});
    // This control is never shown; its enabled state and cursor are set without that.
    auto* ownButton = own.findChild<QPushButton*>(QStringLiteral("shift-button"));
    EXPECT_TRUE(ownButton->isEnabled());
    EXPECT_EQ(ownButton->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(FirstUseShell, EnterMovesTheTourOnWhereverTheKeyboardWas) {
    // Has to be set before open, which builds the shell that decides whether the tour starts.
    automaticQuickStart = true;
    // The progress belongs to the process, so whatever an earlier test left there is cleared;
    // otherwise the tour might not begin at step 0.
    QuickStartProgress::processRun().clear();
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return shell->quickStartGuide() != nullptr; }));
    QuickStartGuide* tour = shell->quickStartGuide();
    ASSERT_EQ(tour->step(), 0);
    // The shell below took the keyboard as its page loaded.
    auto* below = new QLineEdit(shell);
    below->setObjectName(QStringLiteral("below-the-tour"));
    below->show();
    below->setFocus();
    drainEvents();
    // Guards the premise of the test: the keyboard really is outside the tour when the first key
    // is pressed.
    ASSERT_EQ(QApplication::focusWidget(), below);
    // The key goes to the line edit, not to the tour, so the step can only change if the tour
    // picks up Enter from elsewhere in the application.
    QTest::keyClick(below, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return tour->step() == 1; }));
    EXPECT_TRUE(below->text().isEmpty());
    // After the first step the tour holds the focus on its forward button, so the next key press
    // reaches it directly.
    EXPECT_EQ(QApplication::focusWidget(), tour->forwardButton());
    // Key_Enter is the keypad's key and Key_Return the main one; using each once covers both.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    ASSERT_TRUE(spinUntil([&] { return tour->step() == 2; }));
}

TEST_F(FirstUseShell, TheSavedAccountOpensTheRealRecoveryPageWithItsCodeAndName) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // Built by hand with callbacks that do nothing, because the test only follows the way to
    // recovery and never unlocks the account.
    auto* unlock = new SavedAccountUnlockPage(
        *api, [](const Json&) {}, []() -> QCoro::Task<> { co_return; }, [] {}, navigator);
    navigator->push(unlock);
    // The saved account's name is filled in some time after the page is pushed. Clicking before
    // that could open recovery without the values checked below.
    ASSERT_TRUE(spinUntil([&] {
        auto* user = unlock->findChild<QLabel*>(QStringLiteral("unlock-user"));
        return user && !user->text().isEmpty();
    }));
    auto* recover = unlock->findChild<QPushButton*>(QStringLiteral("unlock-recover"));
    ASSERT_NE(recover, nullptr);
    recover->click();
    drainEvents();
    // The cast gives null for a page of another type, so it tells the real recovery page from any
    // other that might be on top.
    auto* page = qobject_cast<PasswordRecoveryPage*>(navigator->widgetOf(navigator->top()));
    ASSERT_NE(page, nullptr) << "a stand-in opened instead";
    using Field = PasswordRecoveryController::Field;
    // Both fields must arrive filled in from the saved account, so the user has neither to type
    // again.
    EXPECT_EQ(page->controller().text(Field::CompanyCode), QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode));
    EXPECT_EQ(page->controller().text(Field::Username), QStringLiteral("conductor1"));
}

TEST_F(FirstUseShell, ATripDetailWithoutAnOpenerOffersNoStandIn) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // Several buttons may share a name, so one that is visible within the page is enough. A hidden
    // button counts as not offered, the same as a missing one.
    const auto shownButton = [](QWidget* page, const char* name) {
        for (auto* button : page->findChildren<QAbstractButton*>(QLatin1String(name)))
            if (button->isVisibleTo(page)) return true;
        return false;
    };
    // Through the shell every opener is given: the actions are there.
    launch(shell->tripActions().openTrip(
        Json{{"id", "t-101"}, {"status", "in_progress"}, {"stops", Json::array({{{"id", "s-1011"}}})}}));
    // The page is pushed by a launched task, so the top of the navigator is polled until it is a
    // trip detail; the cast stays null for the page before it.
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TripStopsPage*>(navigator->widgetOf(navigator->top())); }));
    auto* full = qobject_cast<TripStopsPage*>(navigator->widgetOf(navigator->top()));
    // The buttons appear later than the page itself, so the first one is awaited too.
    ASSERT_TRUE(spinUntil([&] { return shownButton(full, "trip-schedule"); }));
    EXPECT_TRUE(shownButton(full, "trip-zone-events"));
    navigator->pop();
    drainEvents();

    // Without a schedule or arrivals page, their buttons are not offered.
    TripStopsArgs args;
    // Only the trip and the traffic flag are filled in. The openers keep their defaults, which is
    // the case under test.
    args.tripId = QStringLiteral("t-101");
    args.traffic = true;
    TripStopsPage* bare = openTripDetail(*navigator, *api, std::move(args));
    // Waits until loading has ended and a trip is there. Without this, the missing buttons below
    // could merely mean that the page was not filled yet, and the checks would pass for the wrong
    // reason.
    ASSERT_TRUE(spinUntil([&] { return !bare->controller().loading() && bare->controller().trip(); }));
    drainEvents();
    EXPECT_FALSE(shownButton(bare, "trip-schedule"));
    EXPECT_FALSE(shownButton(bare, "trip-zone-events"));
    // The page itself still opens and stays on top; only the two buttons are left out.
    EXPECT_EQ(navigator->widgetOf(navigator->top()), bare);
}
