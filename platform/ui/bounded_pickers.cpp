#include "platform/ui/bounded_pickers.h"

#include <QCalendarWidget>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/navigator.h"

namespace korvelan {

QDate clampedDate(QDate value, QDate first, QDate last) {
    if (!value.isValid()) return first;
    if (first.isValid() && value < first) return first;
    if (last.isValid() && value > last) return last;
    return value;
}

QCoro::Task<std::optional<QDate>> pickBoundedDate(QWidget* parent, QDate initial, QDate first, QDate last,
                                                  PickerTexts texts, Navigator* navigator) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("bounded-date-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(texts.title);
    auto* column = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("bounded-date-calendar"));
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(clampedDate(initial, first, last));
    column->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (!texts.accept.isEmpty()) buttons->button(QDialogButtonBox::Ok)->setText(texts.accept);
    if (!texts.cancel.isEmpty()) buttons->button(QDialogButtonBox::Cancel)->setText(texts.cancel);
    column->addWidget(buttons);
    auto chosen = std::make_shared<QDate>();
    auto answer = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const auto take = [dialog, calendar, chosen] {
        *chosen = calendar->selectedDate();
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, take);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, take);
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog.data(), &QDialog::finished, &relay, [&relay, answer](int result) {
        *answer = result;
        relay.start(0);
    });
    QObject::connect(dialog.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    calendar->setFocus();
    co_await qCoro(&relay, &QTimer::timeout);
    if (*answer != QDialog::Accepted || !chosen->isValid()) co_return std::nullopt;
    co_return clampedDate(*chosen, first, last);
}

}  // namespace korvelan
