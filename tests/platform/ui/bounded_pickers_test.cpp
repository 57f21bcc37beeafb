// The bounded pickers answered as a user answers them: through their own OK
// button and by Enter on their field. Their dialogs are deleted on close, so
// the answer must have been read before.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QTimeEdit>
#include <memory>
#include <optional>

#include "platform/ui/bounded_pickers.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using korvelan::testing::answerDialog;
using korvelan::testing::spinUntil;

namespace {

// Shared by a test and the coroutine that fills it. T is itself an optional in these tests, so an
// empty value may mean "cancelled" or "not answered yet"; done tells the two apart.
template <typename T>
struct Answer {
    bool done = false;
    T value{};
};

// Runs `picking` on, keeping what it answers.
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> picking, std::shared_ptr<Answer<T>> into) {
    // The value is stored before done is set, so whoever sees done may read it. The coroutine
    // holds its own shared pointer, which keeps the Answer alive while the picker is open.
    into->value = co_await std::move(picking);
    into->done = true;
}

const PickerTexts kTexts{QStringLiteral("Elegir"), QStringLiteral("Aceptar"), QStringLiteral("Cancelar")};

// Looks for the named child again and again until it is there; the assignment in the condition
// both keeps the pointer and ends the wait. If the wait runs out the result is null, with the
// failure already recorded, so callers assert on it before use.
template <typename Field>
Field* openField(QWidget& parent, const char* name) {
    Field* field = nullptr;
    EXPECT_TRUE(spinUntil([&] { return (field = parent.findChild<Field*>(QString::fromLatin1(name))); }));
    return field;
}

}  // namespace

TEST(BoundedPickers, EachAnswersThroughItsButtonAndByEnter) {
    QWidget parent;
    parent.resize(480, 640);
    parent.show();
    const QDate first(2030, 1, 1), last(2030, 12, 31);
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "by the button");

        auto day = std::make_shared<Answer<std::optional<QDate>>>();
        // The proposed day, 5 May 2029, lies before the allowed year, so the calendar must open on
        // 1 January 2030.
        QCoro::Task<> picking = keep(pickBoundedDate(&parent, QDate(2029, 5, 5), first, last, kTexts), day);
        QPointer<QCalendarWidget> calendar = openField<QCalendarWidget>(parent, "bounded-date-calendar");
        ASSERT_TRUE(calendar);
        EXPECT_EQ(calendar->selectedDate(), first) << "opens clamped";
        calendar->setSelectedDate(QDate(2030, 3, 4));
        ASSERT_NO_FATAL_FAILURE(answerDialog(calendar, byEnter));
        // Waits for the answer and also for the calendar's deletion, which turns the QPointer
        // null. Otherwise the next round's lookup could find the old calendar under the same name.
        ASSERT_TRUE(spinUntil([&] { return day->done && !calendar; }));
        EXPECT_EQ(day->value, QDate(2030, 3, 4));

        auto minute = std::make_shared<Answer<std::optional<QTime>>>();
        QCoro::Task<> timing = keep(pickMinute(&parent, QTime(8, 15, 30), kTexts), minute);
        QPointer<QTimeEdit> editor = openField<QTimeEdit>(parent, "minute-picker-field");
        ASSERT_TRUE(editor);
        // The picker works in whole minutes: the 30 seconds of 8:15:30 are gone when it opens.
        EXPECT_EQ(editor->time(), QTime(8, 15));
        editor->setTime(QTime(21, 40));
        ASSERT_NO_FATAL_FAILURE(answerDialog(editor, byEnter));
        ASSERT_TRUE(spinUntil([&] { return minute->done && !editor; }));
        EXPECT_EQ(minute->value, QTime(21, 40));

        auto range = std::make_shared<Answer<std::optional<DateRange>>>();
        QCoro::Task<> ranging =
            keep(pickBoundedRange(&parent, std::nullopt, first, last, QStringLiteral("Dos días"), kTexts), range);
        calendar = openField<QCalendarWidget>(parent, "bounded-range-calendar");
        ASSERT_TRUE(calendar);
        // Taps on the first and the last day.
        emit calendar->clicked(QDate(2030, 6, 10));
        // The signal is emitted directly in place of a mouse press. The first tap sets one end of
        // the range and this one the other, so 10 and 14 June are both part of the answer.
        emit calendar->clicked(QDate(2030, 6, 14));
        ASSERT_NO_FATAL_FAILURE(answerDialog(calendar, byEnter));
        ASSERT_TRUE(spinUntil([&] { return range->done && !calendar; }));
        EXPECT_EQ(range->value, (DateRange{QDate(2030, 6, 10), QDate(2030, 6, 14)}));
    }
}

TEST(BoundedPickers, CancelledOrWithoutARangeThereIsNoAnswer) {
    QWidget parent;
    parent.resize(480, 640);
    parent.show();
    auto day = std::make_shared<Answer<std::optional<QDate>>>();
    QCoro::Task<> picking =
        keep(pickBoundedDate(&parent, QDate(2030, 5, 5), QDate(2030, 1, 1), QDate(2030, 12, 31), kTexts), day);
    QPointer<QCalendarWidget> calendar = openField<QCalendarWidget>(parent, "bounded-date-calendar");
    ASSERT_TRUE(calendar);
    // The calendar's window is the picker's dialog. Rejecting it must still finish the coroutine,
    // with done set and no value.
    qobject_cast<QDialog*>(calendar->window())->reject();
    ASSERT_TRUE(spinUntil([&] { return day->done; }));
    EXPECT_EQ(day->value, std::nullopt);

    // Enter before any day of a range was tapped leaves the picker open.
    auto range = std::make_shared<Answer<std::optional<DateRange>>>();
    QCoro::Task<> ranging =
        keep(pickBoundedRange(&parent, std::nullopt, QDate(2030, 1, 1), QDate(2030, 12, 31), QString(), kTexts), range);
    calendar = openField<QCalendarWidget>(parent, "bounded-range-calendar");
    ASSERT_TRUE(calendar);
    ASSERT_NO_FATAL_FAILURE(answerDialog(calendar, true));
    // Gives an answer wrongly set off by Enter the time to arrive; checked at once, done could be
    // false merely because the flow had not resumed yet.
    korvelan::testing::drainEvents();
    EXPECT_FALSE(range->done);
    ASSERT_TRUE(calendar);
    qobject_cast<QDialog*>(calendar->window())->reject();
    ASSERT_TRUE(spinUntil([&] { return range->done; }));
    EXPECT_EQ(range->value, std::nullopt);
}
