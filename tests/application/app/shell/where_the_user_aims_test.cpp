// Where the user aims: quick presses on controls that a page rebuilds at
// every click all count, and a card pressed twice opens once; the work
// calendar's month arrow pressed three times quickly moves three months; a
// row menu without room below its button opens above it, and a popup of a
// window across two screens stays on its opener's; a form's first error is
// brought into view when "Guardar" finds one. Against the fake service, with
// presses as the window system delivers them, timed.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "application/app/people/profile_settings_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/placeholder_page.h"
#include "application/components/tappable_card.h"
#include "application/core/json_value.h"
#include "application/records/member.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/window_placement.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/support/double_press.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Set by the parent run and tested by presence alone: a process that finds this variable is the
// child of the two-screen test and does the drawing instead of starting another process.
constexpr const char* kTwoScreensChild = "KORVELAN_TWO_SCREENS_CHILD";

class WhereTheUserAims : public ::testing::Test, public PeopleFixture {
protected:
    // Both helpers go in here, so they are at work before a test body builds its first page.
    WhereTheUserAims() {
        DoubleClickGuard::install();
        WindowPlacement::install();
    }

    // Three clicks at `global`, 200 ms apart (well within the double-click
    // time), with `between` run after each.
    static void threeQuickClicks(QPoint global, const std::function<void()>& between) {
        // If the double-click interval were 200 ms or less, the presses would count as separate
        // slow clicks and the tests that use this helper would prove nothing.
        EXPECT_GT(QTest::mouseDoubleClickInterval, 200);
        // The first press is stamped two intervals after the last known mouse event, so it cannot
        // pair with a click of an earlier round. With an interval of 400 and a last stamp of 1000,
        // the presses carry 1800, 2000 and 2200, each release 40 later.
        const int first = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
        for (int click = 0; click < 3; ++click) {
            sendMouse(global, QEvent::MouseButtonPress, first + 200 * click);
            sendMouse(global, QEvent::MouseButtonRelease, first + 200 * click + 40);
            // Runs between the release and the next press. The stamps are computed beforehand, so
            // however long the page takes to rebuild here, the presses stay 200 ms apart.
            between();
        }
        // The last release stands at first + 440 (two gaps of 200 and the 40 of the release).
        // Moving Qt's test clock two intervals past it keeps a later click from being read as a
        // continuation of these.
        QTest::lastMouseTimestamp = first + 440 + 2 * QTest::mouseDoubleClickInterval;
    }

    // Whether `widget` shows whole in the viewport of the scroll area around it.
    static bool inView(const QWidget* widget) {
        // Climbs to the nearest scroll area; one further out is not looked at.
        for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            const auto* scroll = qobject_cast<const QScrollArea*>(parent);
            if (!scroll) continue;
            // The widget's rectangle in viewport coordinates: scrolled above the top it gets a
            // negative y, below the foot a y beyond the viewport's height. isVisible() alone would
            // not tell, as it stays true for a widget scrolled out of sight.
            const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            return widget->isVisible() && scroll->viewport()->rect().contains(shown);
        }
        return widget->isVisible();
    }
};

// A row with a counter, rebuilt or moved after each click as a page does.
class Counter : public QWidget {
public:
    // The spacer and the stretch go in first, and `_row` is set before make() runs, because make()
    // inserts the button between the two.
    Counter(bool rebuild, int shift) : _rebuild(rebuild), _shift(shift) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        _before = new QWidget;
        _before->setFixedWidth(20);
        row->addWidget(_before);
        row->addStretch(1);
        _row = row;
        make();
    }
    QPoint centre() const { return _button->mapToGlobal(_button->rect().center()); }
    // Lets a test check that a fixed pointer position still falls on the current button, whichever
    // instance that is.
    QRect area() const { return {_button->mapToGlobal(QPoint(0, 0)), _button->size()}; }
    int count = 0;

private:
    void make() {
        _button = new QToolButton;
        _button->setObjectName(QStringLiteral("counter-add"));
        _button->setText(QStringLiteral("+"));
        _button->setFixedSize(40, 40);
        // The counter, not the button, is the context object, since it outlives each button it
        // replaces.
        QObject::connect(_button, &QToolButton::clicked, this, [this] {
            ++count;
            // Widening the spacer on the left pushes the button to the right: with a shift of 3
            // the spacer goes 20, 23, 26, 29.
            _before->setFixedWidth(_before->width() + _shift);
            if (!_rebuild) return;
            // Made again, as a page rebuilt from its state makes it.
            _button->hide();
            _button->deleteLater();
            make();
        });
        // Index 1 is right after the spacer. A hidden predecessor moves on to index 2 and takes no
        // room, so with a shift of 0 the new button stands exactly where the old one stood.
        _row->insertWidget(1, _button);
    }
    bool _rebuild;
    int _shift;
    QWidget* _before = nullptr;
    QHBoxLayout* _row = nullptr;
    QToolButton* _button = nullptr;
};

}  // namespace

TEST_F(WhereTheUserAims, AControlRebuiltInPlaceCountsEveryOneOfThreeQuickPresses) {
    // The cases separate the two things that can cost a press: a new widget under the pointer, the
    // same widget moved, and then both together.
    const struct Case {
        const char* what;
        bool rebuild;
        int shift;
    } cases[] = {
        {"a + rebuilt at each click", true, 0},
        {"a > that moves 3 pixels at each click", false, 3},
        {"an arrow rebuilt 8 pixels further at each click", true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* made = new Counter(c.rebuild, c.shift);
        column->addWidget(made);
        column->addStretch(1);
        navigator->push(page);
        Counter& counter = *made;
        drainEvents();
        // Taken once and kept for all three presses, as the user's pointer rests while the control
        // changes below it.
        const QPoint at = counter.centre();
        threeQuickClicks(at, [&] {
            drainEvents();
            // Still under the pointer for the next press.
            if (counter.count < 3) {
                // The centre of the 40 pixel button lies 19 from its left edge. With a shift of 8
                // the pointer is at 11 after the first click and at 3 after the second, still
                // inside; the third click would leave it at -5, which no longer matters as no
                // press follows.
                ASSERT_TRUE(counter.area().contains(at));
            }
        });
        // An ASSERT that fails inside the callback only leaves the callback, so the total is
        // checked here in any case.
        EXPECT_EQ(counter.count, 3);
        navigator->popToFirst();
        drainEvents();
    }
}

// A card pressed twice opens its page once: the second press lands on the
// page it opened and is kept from it; a card that opens nothing over itself
// takes both taps.
TEST_F(WhereTheUserAims, ACardPressedTwiceOpensOnceAndLosesNoTap) {
    for (const bool opensPage : {true, false}) {
        SCOPED_TRACE(opensPage ? "the card opens a page" : "the card opens nothing over itself");
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        int taps = 0;
        auto* card = new TappableCard(new QLabel(QStringLiteral("Viaje 3 · Getafe")), [&, opensPage] {
            ++taps;
            if (opensPage) navigator->push(new PlaceholderPage(QStringLiteral("Viaje 3")));
        });
        card->setMinimumHeight(120);
        column->addWidget(card);
        column->addStretch(1);
        navigator->push(page);
        drainEvents();
        // Measured with the card's own page already pushed, so a page opened by the card makes it
        // exactly one more.
        const int depth = navigator->depth();
        // The callback drains the event loop so that a page pushed by a tap can be laid out and
        // shown.
        doublePress(card, [] { drainEvents(); });
        drainEvents();
        // The second round guards the other side: dropping every quick second press would pass the
        // first round but lose a tap here.
        EXPECT_EQ(taps, opensPage ? 1 : 2);
        EXPECT_EQ(navigator->depth(), depth + (opensPage ? 1 : 0));
        navigator->popToFirst();
        drainEvents();
    }
}

TEST_F(WhereTheUserAims, MesSiguientePressedThreeTimesQuicklyMovesThreeMonths) {
    signIn(QStringLiteral("conductor1"));
    WorkCalendarEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.timers = &clock;
    environment.clock = &clock;
    auto* page = new WorkCalendarPage(*api, WorkCalendarOptions{}, navigator, environment);
    navigator->push(page);
    // Waiting for loaded() as well as the end of loading keeps the test from going on before the
    // first load has begun.
    ASSERT_TRUE(spinUntil([&] { return page->loaded() && !page->loading(); }));
    drainEvents();
    const QDate start = page->selected();
    auto* next = page->findChild<QToolButton*>(QStringLiteral("work-calendar-next"));
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->toolTip(), QStringLiteral("Mes siguiente"));
    // Only this point is used from here on. The page may replace its buttons at each month, so
    // `next` must not be touched after the first click.
    const QPoint at = next->mapToGlobal(next->rect().center());
    threeQuickClicks(at, [&] {
        // The quick service answers before the next press; the page is built anew.
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        drainEvents();
    });
    // Counting in months makes the turn of the year harmless: November 2025 is 2025 * 12 + 11 =
    // 24311, and three more give 24314, which is 2026 * 12 + 2, February 2026.
    EXPECT_EQ(page->selected().year() * 12 + page->selected().month(), start.year() * 12 + start.month() + 3);
}

TEST_F(WhereTheUserAims, ARowMenuWithoutRoomBelowItsButtonOpensAboveIt) {
    // Inside the offscreen platform's screen, which the menu keeps to.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QSize size : {QSize(780, 580), QSize(700, 420)}) {
        SCOPED_TRACE(size.height());
        // The size is set before the directory is opened, so its rows are laid out for this
        // window.
        window->setGeometry(QRect(screen.topLeft() + QPoint(10, 10), size));
        openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
        drainEvents();
        // The lowest ⋮ shown whole in the window.
        const QRect inside(QPoint(0, 0), window->size());
        QString lowest;
        // Starting from -1 lets even a button at y = 0 be taken.
        int lowestY = -1;
        for (const Json& record : directory->members()) {
            const QString id = qText(records::member::id(record));
            QToolButton* button = directory->menuButtonOf(id);
            if (!button || !button->isVisible()) continue;
            const QRect area(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            // A button cut off by the window's edge is passed over, as a user would hardly aim at
            // it; among the others the greatest y wins.
            if (inside.contains(area) && area.y() > lowestY) {
                lowestY = area.y();
                lowest = id;
            }
        }
        ASSERT_FALSE(lowest.isEmpty());
        QToolButton* button = directory->menuButtonOf(lowest);
        directory->openMenu(lowest);
        QMenu* menu = directory->menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
        drainEvents();
        const QRect opener(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect shown = menu->geometry();
        const QRect room = window->geometry();
        // The precondition of the whole test: opened below its button, this menu would run past
        // the window's bottom edge. Without this check a menu that had room could make the test
        // fail or pass for the wrong reason.
        ASSERT_GT(opener.bottom() + menu->height(), room.bottom()) << "the menu had room below";
        EXPECT_LE(shown.bottom(), opener.top()) << "the menu lies over its button";
        // A menu whose right edge ends before the button's left edge would float beside it.
        EXPECT_GE(shown.right(), opener.left()) << "the menu stands away from its button";
        // The limit is the window, not the screen: a menu that fits the screen but sticks out of
        // the window fails.
        EXPECT_TRUE(room.contains(shown));
        menu->close();
        navigator->popToFirst();
        drainEvents();
    }
}

// Two screens of the offscreen platform side by side; the child draws.
TEST_F(WhereTheUserAims, OnTwoScreensAPopupStaysOnItsOpeners) {
    // The same test body serves two processes. The parent skips this branch, writes a screen
    // configuration and runs its own executable again; the child finds the variable, checks the
    // popups on two screens and returns.
    if (qEnvironmentVariableIsSet(kTwoScreensChild)) {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        const QRect left = QGuiApplication::screens().at(0)->availableGeometry();
        const QRect right = QGuiApplication::screens().at(1)->availableGeometry();
        // QRect::right() is the last column inside, so screens that touch differ by one: the left
        // one covers 0 to 1279 and the right one begins at 1280.
        ASSERT_EQ(right.left(), left.right() + 1);
        // The main window across both, most of it on the left screen.
        window->setGeometry(QRect(right.left() - 700, 100, 1000, 600));
        QWidget* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        auto* row = new QHBoxLayout;
        // The stretch drives both openers to the right end of the row, into the 300 pixels that
        // lie on the right screen.
        row->addStretch(1);
        auto* choice = new QComboBox;
        choice->addItems({QStringLiteral("Almacén"), QStringLiteral("Parking"), QStringLiteral("Taller")});
        row->addWidget(choice);
        auto* more = new QToolButton;
        more->setText(QStringLiteral("⋮"));
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        menu->addAction(QStringLiteral("Editar"));
        menu->addAction(QStringLiteral("Eliminar"));
        more->setMenu(menu);
        row->addWidget(more);
        row->addSpacing(40);
        column->addLayout(row);
        column->addStretch(1);
        navigator->push(page);
        drainEvents();
        // The window counts as being on the left screen while its openers stand on the right.
        // Without this conflict a popup placed by the window's screen would look correct too.
        ASSERT_EQ(window->screen(), QGuiApplication::screens().at(0));
        ASSERT_TRUE(right.contains(choice->mapToGlobal(choice->rect().center())));
        choice->showPopup();
        // The list view sits inside a popup window of its own, and it is that window whose place
        // counts.
        QWidget* list = choice->view()->window();
        ASSERT_TRUE(spinUntil([&] { return list->isVisible(); }));
        drainEvents();
        EXPECT_TRUE(right.contains(list->geometry())) << "the list was pulled onto the other screen";
        choice->hidePopup();
        drainEvents();
        // Queued before showMenu(), which does not return until the menu is closed. The callback
        // runs in the menu's own event loop, checks its place and closes it; without that close
        // the child would hang.
        QTimer::singleShot(0, menu, [menu, right] {
            drainEvents();
            EXPECT_TRUE(right.contains(menu->geometry())) << "the menu was pulled onto the other screen";
            menu->close();
        });
        more->showMenu();
        // Keeps the child from going on to start a child of its own.
        return;
    }
    // Must outlive the child process, as the directory and the configuration in it are removed
    // when this object goes.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two screens of equal size, side by side and at a pixel ratio of 1, so that no scaling enters
    // the sums above.
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1280, "y": 0, "width": 1280, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    // Closing writes out what is buffered, so the child reads a complete file.
    file.close();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kTwoScreensChild), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(environment);
    // Joins the child's error output to its standard output, so a failure in the child can be read
    // in the parent's message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WhereTheUserAims.OnTwoScreensAPopupStaysOnItsOpeners")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough: a filter that matches no test, for instance after a renaming,
    // also ends with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST_F(WhereTheUserAims, ThePlaceDialogBringsItsFirstErrorIntoView) {
    signIn(QStringLiteral("trafico"));
    // A short window: the form scrolls, its error stands at its foot.
    window->resize(900, 420);
    drainEvents();
    {
        places::WarehousePinDialogOptions options;
        options.zoneAutomation = true;
        options.position = LatLng{40.4168, -3.7038};
        auto* dialog = new places::WarehousePinDialog(*api, navigator, std::move(options), window.get());
        // Becomes null if the dialog deletes itself, so the delete at the end of this block cannot
        // hit a dead object.
        QPointer<places::WarehousePinDialog> guard(dialog);
        navigator->pushOverlay(dialog);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        drainEvents();
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("pin-dialog-error"));
        auto* content = dialog->findChild<QWidget*>(QStringLiteral("pin-dialog-content"));
        ASSERT_NE(error, nullptr);
        QScrollArea* scroll = nullptr;
        // The dialog may hold other scroll areas, so the one meant is found by the content it
        // carries.
        for (auto* area : dialog->findChildren<QScrollArea*>()) {
            if (area->widget() == content) scroll = area;
        }
        ASSERT_NE(scroll, nullptr);
        // If the whole form fitted, the error would be in view without any scrolling and the check
        // below would say nothing.
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the form does not scroll";
        // Starts from the top, so the error at the foot has to be brought in by the save.
        scroll->verticalScrollBar()->setValue(0);
        dialog->nameInput()->clear();
        QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("pin-dialog-save")), Qt::LeftButton);
        EXPECT_EQ(error->text(), QStringLiteral("Escribe el nombre de la empresa o almacén."));
        // Waits, since the dialog may scroll only after the event loop has turned; the settings
        // page below is checked without waiting.
        EXPECT_TRUE(spinUntil([&] { return inView(error); }));
        // The empty name is caught before anything is sent.
        EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins")), 0);
        delete guard.data();
        drainEvents();
    }
    // The profile settings, likewise: its error at the foot of the page.
    signIn(QStringLiteral("conductor1"));
    ProfileSettingsInputs inputs;
    inputs.api = api.get();
    inputs.member = service.member(QStringLiteral("m-drv1"));
    inputs.own = true;
    inputs.navigator = navigator;
    inputs.timers = &clock;
    auto* page = new ProfileSettingsPage(std::move(inputs));
    navigator->push(page);
    drainEvents();
    auto* error = page->findChild<QLabel*>(QStringLiteral("settings-error"));
    ASSERT_NE(error, nullptr);
    QScrollArea* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // As with the dialog, the page must be longer than its viewport for the last check to mean
    // anything.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page does not scroll";
    scroll->verticalScrollBar()->setValue(0);
    // Not a valid identity number, so saving stops at the error expected below.
    page->identityField()->setText(QStringLiteral("XYZ"));
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("settings-save")), Qt::LeftButton);
    EXPECT_EQ(error->text(), QStringLiteral("Completa el DNI/NIE del conductor en su perfil."));
    // In view at once, before the event loop has run.
    EXPECT_TRUE(inView(error));
}
