#include "platform/ui/bounded_pickers.h"

#include <QCalendarWidget>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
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

// The picker's dialog with its two buttons; `field` goes above them.
QPointer<QDialog> pickerDialog(QWidget* parent, const QString& name, const PickerTexts& texts, QWidget* field,
                               const std::function<void()>& take) {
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
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, take);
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
    QPointer<QDialog> dialog;
    const auto take = [&dialog, calendar, chosen] {
        *chosen = calendar->selectedDate();
        if (dialog) dialog->accept();
    };
    dialog = pickerDialog(parent, QStringLiteral("bounded-date-picker"), texts, calendar, take);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, take);
    QCoro::Task<bool> running = runPicker(dialog, calendar, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !chosen->isValid()) co_return std::nullopt;
    co_return clampedDate(*chosen, first, last);
}

QCoro::Task<std::optional<QTime>> pickMinute(QWidget* parent, QTime initial, PickerTexts texts, Navigator* navigator) {
    auto* editor = new QTimeEdit(initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0));
    editor->setObjectName(QStringLiteral("minute-picker-field"));
    editor->setDisplayFormat(QStringLiteral("HH:mm"));
    auto chosen = std::make_shared<QTime>();
    QPointer<QDialog> dialog;
    const auto take = [&dialog, editor, chosen] {
        *chosen = editor->time();
        if (dialog) dialog->accept();
    };
    dialog = pickerDialog(parent, QStringLiteral("minute-picker"), texts, editor, take);
    QCoro::Task<bool> running = runPicker(dialog, editor, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !chosen->isValid()) co_return std::nullopt;
    co_return QTime(chosen->hour(), chosen->minute());
}

QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickBoundedRange(QWidget* parent, QDate start, QDate end,
                                                                     QDate first, QDate last, PickerTexts texts,
                                                                     Navigator* navigator) {
    auto* field = new QWidget;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    auto* from = new QCalendarWidget;
    from->setObjectName(QStringLiteral("bounded-range-start"));
    auto* to = new QCalendarWidget;
    to->setObjectName(QStringLiteral("bounded-range-end"));
    for (QCalendarWidget* calendar : {from, to}) {
        calendar->setGridVisible(false);
        calendar->setDateRange(first, last);
        row->addWidget(calendar);
    }
    const QDate opening = clampedDate(start, first, last);
    from->setSelectedDate(opening);
    to->setMinimumDate(opening);
    to->setSelectedDate(clampedDate(end, opening, last));
    // The last day follows the first so that the period never runs backwards.
    QObject::connect(from, &QCalendarWidget::selectionChanged, to,
                     [from, to] { to->setMinimumDate(from->selectedDate()); });
    auto chosen = std::make_shared<std::pair<QDate, QDate>>();
    QPointer<QDialog> dialog;
    const auto take = [&dialog, from, to, chosen] {
        *chosen = {from->selectedDate(), to->selectedDate()};
        if (dialog) dialog->accept();
    };
    dialog = pickerDialog(parent, QStringLiteral("bounded-range-picker"), texts, field, take);
    QCoro::Task<bool> running = runPicker(dialog, from, navigator);
    const bool accepted = co_await std::move(running);
    if (!accepted || !chosen->first.isValid() || !chosen->second.isValid()) co_return std::nullopt;
    const QDate begin = clampedDate(chosen->first, first, last);
    co_return std::make_pair(begin, clampedDate(chosen->second, begin, last));
}

}  // namespace korvelan
