/*
 * Shows window-modal dialogs for a day, a period or a time of day and hands the answer back to a
 * coroutine. Each picker builds its field, has pickerDialog() wrap it with OK and Cancel, then
 * awaits runPicker(), which opens the dialog and gets the field's value if it is accepted. The
 * dialog deletes itself on closing and takes the field with it, so after the await the pickers use
 * just the value returned. Dates are clamped both before they are shown and before they are
 * returned.
 */
#include "platform/ui/bounded_pickers.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

// An invalid bound sets no limit on its side. With bounds of 5 May and 20 May, 2 May becomes 5 May
// and 25 May becomes 20 May.
QDate clampedDate(QDate value, QDate first, QDate last) {
    if (!value.isValid()) return first;
    if (first.isValid() && value < first) return first;
    if (last.isValid() && value > last) return last;
    return value;
}

namespace {

// The picker's dialog with its two buttons; `field` goes above them. OK, and
// Enter or a double click on a day of `calendar`, accept it when `ready` says
// there is an answer.
QPointer<QDialog> pickerDialog(QWidget* parent, const QString& name, const PickerTexts& texts, QWidget* field,
                               QCalendarWidget* calendar, const std::function<bool()>& ready = {}) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(name);
    // The dialog frees itself once closed, which is why it is held in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(texts.title);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // An empty text keeps Qt's own label for the button.
    if (!texts.accept.isEmpty()) buttons->button(QDialogButtonBox::Ok)->setText(texts.accept);
    if (!texts.cancel.isEmpty()) buttons->button(QDialogButtonBox::Cancel)->setText(texts.cancel);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const auto answer = [dialog = dialog.data(), ready] {
        // The check is needed even when OK is disabled, since Enter or a double click in the
        // calendar does not go through that button.
        if (!ready || ready()) dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, answer);
    // The calendar takes Enter itself: it never reaches the OK button.
    if (calendar) QObject::connect(calendar, &QCalendarWidget::activated, dialog, answer);
    return dialog;
}

// Opens `dialog` and resumes once it finished or went; `read` takes the
// answer from the field while it lives (the dialog and its children are
// deleted once it closes). None unless accepted.
template <typename Read>
auto runPicker(QPointer<QDialog> dialog, QWidget* field, Navigator* navigator, Read read)
    -> QCoro::Task<std::optional<std::decay_t<std::invoke_result_t<Read&>>>> {
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    field->setFocus();
    auto answering = dialogAnswer(dialog, std::move(read));
    auto answer = co_await std::move(answering);
    if (!answer.accepted()) co_return std::nullopt;
    co_return std::move(answer.chosen);
}

}  // namespace

QCoro::Task<std::optional<QDate>> pickBoundedDate(QWidget* parent, QDate initial, QDate first, QDate last,
                                                  PickerTexts texts, Navigator* navigator) {
    // Created without a parent; the dialog owns it once it is added to the dialog's layout.
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("bounded-date-calendar"));
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(clampedDate(initial, first, last));
    const QPointer<QDialog> dialog =
        pickerDialog(parent, QStringLiteral("bounded-date-picker"), texts, calendar, calendar);
    QCoro::Task<std::optional<QDate>> running =
        runPicker(dialog, calendar, navigator, [calendar] { return calendar->selectedDate(); });
    const std::optional<QDate> chosen = co_await std::move(running);
    if (!chosen || !chosen->isValid()) co_return std::nullopt;
    co_return clampedDate(*chosen, first, last);
}

QCoro::Task<std::optional<DateRange>> pickBoundedRange(QWidget* parent, std::optional<DateRange> initial, QDate first,
                                                       QDate last, QString help, PickerTexts texts,
                                                       Navigator* navigator) {
    auto* field = new QWidget;
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    auto* helpLabel = new QLabel(help);
    helpLabel->setObjectName(QStringLiteral("bounded-range-help"));
    helpLabel->setWordWrap(true);
    auto* summary = new QLabel;
    summary->setObjectName(QStringLiteral("bounded-range-summary"));
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("bounded-range-calendar"));
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    column->addWidget(helpLabel);
    column->addWidget(summary);
    column->addWidget(calendar);

    // The dialog's connections hold their own copies of these pointers, so the state stays valid
    // whether the dialog or this coroutine goes first.
    auto range = std::make_shared<std::optional<DateRange>>();
    auto awaitingLast = std::make_shared<bool>(false);
    if (initial && initial->first.isValid() && initial->last.isValid()) {
        DateRange clamped{clampedDate(initial->first, first, last), clampedDate(initial->last, first, last)};
        // Keeps the range in order when its ends come reversed: 20 May to 10 May opens as the
        // single day 20 May. Otherwise the loop that highlights the range would cover no day.
        if (clamped.last < clamped.first) clamped.last = clamped.first;
        *range = clamped;
    }
    const QPointer<QDialog> dialog = pickerDialog(parent, QStringLiteral("bounded-range-picker"), texts, field,
                                                  calendar, [range] { return range->has_value(); });
    const QPointer<QPushButton> accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    const auto show = [calendar, summary, range, accept] {
        // A null date clears the formats of all days; without this, days of the previous range
        // would stay highlighted.
        calendar->setDateTextFormat(QDate(), QTextCharFormat());
        if (!*range) {
            summary->setText(QStringLiteral("—"));
            if (accept) accept->setEnabled(false);
            return;
        }
        QTextCharFormat chosen;
        QColor fill = calendar->palette().color(QPalette::Highlight);
        fill.setAlpha(60);
        chosen.setBackground(fill);
        for (QDate day = (*range)->first; day <= (*range)->last; day = day.addDays(1))
            calendar->setDateTextFormat(day, chosen);
        summary->setText(QLocale().toString((*range)->first, QLocale::ShortFormat) + QStringLiteral(" → ") +
                         QLocale().toString((*range)->last, QLocale::ShortFormat));
        if (accept) accept->setEnabled(true);
    };
    // Without an initial range the calendar still has a selected day, but that does not count as
    // an answer: OK stays disabled until a day is clicked.
    if (*range) calendar->setSelectedDate((*range)->first);
    show();
    QObject::connect(calendar, &QCalendarWidget::clicked, dialog, [range, awaitingLast, show](QDate day) {
        // The first click starts a one-day range and the next one, unless it is earlier, closes
        // it: clicking 10 and then 14 gives 10 to 14. Clicking 8 after 10 starts over at 8 and
        // still waits for the last day. A click after a closed range, or on the initial one,
        // starts a new range.
        if (*awaitingLast && *range && day >= (*range)->first) {
            (*range)->last = day;
            *awaitingLast = false;
        } else {
            *range = DateRange{day, day};
            *awaitingLast = true;
        }
        show();
    });
    // The outer optional is empty when the dialog was not accepted, the inner one when no range
    // was chosen.
    QCoro::Task<std::optional<std::optional<DateRange>>> running =
        runPicker(dialog, calendar, navigator, [range] { return *range; });
    const std::optional<std::optional<DateRange>> chosen = co_await std::move(running);
    if (!chosen || !*chosen) co_return std::nullopt;
    co_return DateRange{clampedDate((*chosen)->first, first, last), clampedDate((*chosen)->last, first, last)};
}

QCoro::Task<std::optional<QTime>> pickMinute(QWidget* parent, QTime initial, PickerTexts texts, Navigator* navigator) {
    // Seconds are dropped on the way in and out, so 14:37:25 opens as 14:37. An invalid time opens
    // at 00:00.
    auto* editor = new QTimeEdit(initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0));
    editor->setObjectName(QStringLiteral("minute-picker-field"));
    editor->setDisplayFormat(QStringLiteral("HH:mm"));
    const QPointer<QDialog> dialog = pickerDialog(parent, QStringLiteral("minute-picker"), texts, editor, nullptr);
    QCoro::Task<std::optional<QTime>> running =
        runPicker(dialog, editor, navigator, [editor] { return editor->time(); });
    const std::optional<QTime> chosen = co_await std::move(running);
    if (!chosen || !chosen->isValid()) co_return std::nullopt;
    co_return QTime(chosen->hour(), chosen->minute());
}

}  // namespace korvelan
