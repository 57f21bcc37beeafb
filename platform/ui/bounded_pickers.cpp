#include "platform/ui/bounded_pickers.h"

#include <QCalendarWidget>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "platform/ui/navigator.h"

namespace korvelan {

QDate clampedDate(QDate value, QDate first, QDate last) {
    if (!value.isValid()) return first;
    if (first.isValid() && value < first) return first;
    if (last.isValid() && value > last) return last;
    return value;
}

namespace {

// The picker's dialog with its two buttons; `field` goes above them. OK, and
// Enter or a double click on a day of `calendar`, call `take`, which keeps
// the answer while the field still lives (the dialog and its children are
// deleted once it closes) and says whether there is one to accept.
QPointer<QDialog> pickerDialog(QWidget* parent, const QString& name, const PickerTexts& texts, QWidget* field,
                               QCalendarWidget* calendar, const std::function<bool()>& take) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(texts.title);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (!texts.accept.isEmpty()) buttons->button(QDialogButtonBox::Ok)->setText(texts.accept);
    if (!texts.cancel.isEmpty()) buttons->button(QDialogButtonBox::Cancel)->setText(texts.cancel);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const auto answer = [dialog = dialog.data(), take] {
        if (take()) dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, answer);
    // The calendar takes Enter itself: it never reaches the OK button.
    if (calendar) QObject::connect(calendar, &QCalendarWidget::activated, dialog, answer);
    return dialog;
}

// Opens `dialog` and resumes once it finished or went: true when accepted.
QCoro::Task<bool> runPicker(QPointer<QDialog> dialog, QWidget* field, Navigator* navigator) {
    auto answer = std::make_shared<int>(QDialog::Rejected);
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QDialog::finished, &relay, [&relay, answer](int result) {
        *answer = result;
        relay.start(0);
    });
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    field->setFocus();
    co_await qCoro(&relay, &QTimer::timeout);
    co_return *answer == QDialog::Accepted;
}

}  // namespace

QCoro::Task<std::optional<QDate>> pickBoundedDate(QWidget* parent, QDate initial, QDate first, QDate last,
                                                  PickerTexts texts, Navigator* navigator) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("bounded-date-calendar"));
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(clampedDate(initial, first, last));
    auto chosen = std::make_shared<QDate>();
    const QPointer<QDialog> dialog =
        pickerDialog(parent, QStringLiteral("bounded-date-picker"), texts, calendar, calendar, [calendar, chosen] {
            *chosen = calendar->selectedDate();
            return true;
        });
    QCoro::Task<bool> running = runPicker(dialog, calendar, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !chosen->isValid()) co_return std::nullopt;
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

    auto range = std::make_shared<std::optional<DateRange>>();
    auto awaitingLast = std::make_shared<bool>(false);
    if (initial && initial->first.isValid() && initial->last.isValid()) {
        DateRange clamped{clampedDate(initial->first, first, last), clampedDate(initial->last, first, last)};
        if (clamped.last < clamped.first) clamped.last = clamped.first;
        *range = clamped;
    }
    auto chosenRange = std::make_shared<std::optional<DateRange>>();
    const QPointer<QDialog> dialog =
        pickerDialog(parent, QStringLiteral("bounded-range-picker"), texts, field, calendar, [range, chosenRange] {
            if (!*range) return false;
            *chosenRange = *range;
            return true;
        });
    const QPointer<QPushButton> accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    const auto show = [calendar, summary, range, accept] {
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
    if (*range) calendar->setSelectedDate((*range)->first);
    show();
    QObject::connect(calendar, &QCalendarWidget::clicked, dialog, [range, awaitingLast, show](QDate day) {
        if (*awaitingLast && *range && day >= (*range)->first) {
            (*range)->last = day;
            *awaitingLast = false;
        } else {
            *range = DateRange{day, day};
            *awaitingLast = true;
        }
        show();
    });
    QCoro::Task<bool> running = runPicker(dialog, calendar, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !*chosenRange) co_return std::nullopt;
    co_return DateRange{clampedDate((*chosenRange)->first, first, last),
                        clampedDate((*chosenRange)->last, first, last)};
}

QCoro::Task<std::optional<QTime>> pickMinute(QWidget* parent, QTime initial, PickerTexts texts, Navigator* navigator) {
    auto* editor = new QTimeEdit(initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0));
    editor->setObjectName(QStringLiteral("minute-picker-field"));
    editor->setDisplayFormat(QStringLiteral("HH:mm"));
    auto chosen = std::make_shared<QTime>();
    const QPointer<QDialog> dialog =
        pickerDialog(parent, QStringLiteral("minute-picker"), texts, editor, nullptr, [editor, chosen] {
            *chosen = editor->time();
            return true;
        });
    QCoro::Task<bool> running = runPicker(dialog, editor, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !chosen->isValid()) co_return std::nullopt;
    co_return QTime(chosen->hour(), chosen->minute());
}

}  // namespace korvelan
