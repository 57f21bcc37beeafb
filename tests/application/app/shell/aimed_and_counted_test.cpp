// Aimed and counted, on a signed-in shell against the fake service, with
// presses as the window system delivers them and timed as a user makes them:
// a control that steps (the planner's hour, the tour's "Siguiente") counts
// every quick press, whatever it shows and though it was busy in between;
// and a double click on a row's button acts on that row alone, though the
// next row's button, alike, takes its place after the first click.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimeEdit>
#include <algorithm>
#include <functional>
#include <utility>

#include "application/app/shell/tour.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "platform/ui/double_click_guard.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/double_press.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// `count` clicks at `global`, `apart` milliseconds from press to press (well
// within the double-click time), with `between` run after each.
void clicksApart(QPoint global, int count, int apart, const std::function<void()>& between = {}) {
    ASSERT_LT(apart, QTest::mouseDoubleClickInterval);
    const int first = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    for (int click = 0; click < count; ++click) {
        const int at = first + apart * click;
        sendMouse(global, QEvent::MouseButtonPress, at);
        sendMouse(global, QEvent::MouseButtonRelease, at + apart / 3);
        if (between) between();
    }
    QTest::lastMouseTimestamp = first + apart * count + 2 * QTest::mouseDoubleClickInterval;
}

QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

class AimedAndCounted : public ::testing::Test, public ShellFixture {
protected:
    AimedAndCounted() { DoubleClickGuard::install(); }

    // The planner of a new trip on the dispatcher's shell, as "Añadir viaje" →
    // "Crear viaje manualmente" opens it.
    TripPlannerPage* planner() {
        open(QStringLiteral("m-disp"), QSize(900, 900));
        EXPECT_TRUE(settled());
        auto* page = new TripPlannerPage(*api, {}, clock, clock);
        page->setNavigator(navigator);
        navigator->push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->controller().loadingDrivers; }));
        drainEvents();
        return page;
    }

    // Scrolls the scroll area around `widget` so that it stands near the
    // top of the view, with the form going on below it.
    static void reveal(QWidget* widget) {
        for (QWidget* at = widget->parentWidget(); at; at = at->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(at)) {
                QScrollBar* bar = scroll->verticalScrollBar();
                bar->setValue(bar->value() + widget->mapTo(scroll->viewport(), QPoint(0, 0)).y() - 100);
                break;
            }
        }
        drainEvents();
    }
};

}  // namespace

TEST_F(AimedAndCounted, ThePlannersHourCountsEveryQuickPressOnItsArrow) {
    TripPlannerPage* page = planner();
    TripPlannerController& c = page->controller();
    QPushButton* appointment = page->cardOf(c.stops[0].get())->appointmentButton();
    appointment->click();
    QPointer<QCalendarWidget> day;
    ASSERT_TRUE(spinUntil([&] { return (day = page->findChild<QCalendarWidget*>("planner-day-picker")); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(day->window()));
    day->window()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QPointer<QTimeEdit> time;
    ASSERT_TRUE(spinUntil([&] { return (time = page->findChild<QTimeEdit*>("planner-time-picker")); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(time->window()));
    drainEvents();
    time->setTime(QTime(8, 0));
    ASSERT_EQ(time->currentSection(), QDateTimeEdit::HourSection);

    // The up arrow, where the style draws it.
    QStyleOptionSpinBox option;
    option.initFrom(time);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxEditField;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = time->hasFrame();
    const QRect up = time->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, time);
    ASSERT_FALSE(up.isEmpty());
    const QPoint at = time->mapToGlobal(up.center());
    ASSERT_EQ(QApplication::widgetAt(at), time.data());

    clicksApart(at, 3, 200, [] { drainEvents(); });
    EXPECT_EQ(time->time().toString(QStringLiteral("HH:mm")), QStringLiteral("11:00")) << "three presses 200 ms apart";
    clicksApart(at, 10, 60, [] { drainEvents(); });
    EXPECT_EQ(time->time().toString(QStringLiteral("HH:mm")), QStringLiteral("21:00")) << "ten presses 60 ms apart";
    qobject_cast<QDialog*>(time->window())->reject();
}

TEST_F(AimedAndCounted, TheToursSiguientePressedThreeTimesMovesThreeSteps) {
    automaticQuickStart = true;
    for (const char* member : {"m-disp", "m-owner"}) {
        SCOPED_TRACE(member);
        QuickStartProgress::processRun().clear();
        open(QString::fromLatin1(member));
        ASSERT_TRUE(settled());
        QuickStartGuide* tour = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (tour = shell->quickStartGuide()) != nullptr; }));
        drainEvents();
        ASSERT_EQ(tour->step(), 0);
        const QPoint at = centreOf(tour->forwardButton());
        ASSERT_EQ(tour->forwardButton()->text(), QStringLiteral("Siguiente"));
        int pressed = 0;
        clicksApart(at, 3, 200, [&] {
            ++pressed;
            // The quick service opens the directory before the next press.
            ASSERT_TRUE(spinUntil([&] { return tour->step() == pressed && !tour->advancing(); }));
            drainEvents();
            ASSERT_EQ(centreOf(tour->forwardButton()), at);
        });
        EXPECT_EQ(tour->step(), 3);
    }
}

// The first of three references' "Borrar", double clicked: the first click
// removes its row and the next one's button, alike, comes under the pointer.
TEST_F(AimedAndCounted, ADoubleClickOnTheFirstReferencesBorrarRemovesThatReferenceAlone) {
    TripPlannerPage* page = planner();
    TripPlannerController& c = page->controller();

    // Three references, typed in as the user types them.
    auto* add = page->findChild<QPushButton*>(QStringLiteral("planner-add-reference"));
    ASSERT_NE(add, nullptr);
    for (const char* text : {"REF-A", "REF-B", "REF-C"}) {
        reveal(add);
        singlePress(centreOf(add));
        drainEvents();
        QList<QLineEdit*> fields = page->findChildren<QLineEdit*>(QStringLiteral("planner-extra-reference"));
        fields.removeIf([](QLineEdit* field) { return !field->isVisible(); });
        ASSERT_FALSE(fields.isEmpty());
        QLineEdit* last = *std::max_element(fields.begin(), fields.end(), [](QLineEdit* a, QLineEdit* b) {
            return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
        });
        QTest::keyClicks(last, QString::fromLatin1(text));
    }
    ASSERT_EQ(c.additionalReferences, QStringList({"REF-A", "REF-B", "REF-C"}));
    QPushButton* first = nullptr;
    for (QPushButton* remove : page->findChildren<QPushButton*>(QStringLiteral("planner-remove-reference"))) {
        if (remove->isVisible() && (!first || remove->mapToGlobal(QPoint(0, 0)).y() < first->mapToGlobal(QPoint()).y()))
            first = remove;
    }
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->toolTip(), QStringLiteral("Borrar"));
    reveal(first);
    const QPoint onFirst = centreOf(first);
    bool firstClick = true;
    clicksApart(onFirst, 2, 150, [&] {
        drainEvents();
        // REF-B's button, alike, has come under the pointer.
        if (std::exchange(firstClick, false)) {
            QWidget* under = QApplication::widgetAt(onFirst);
            ASSERT_NE(under, first);
            ASSERT_EQ(under->objectName(), QStringLiteral("planner-remove-reference"));
        }
    });
    EXPECT_EQ(c.additionalReferences, QStringList({"REF-B", "REF-C"}));
}
