#pragma once
// Pickers that keep the user's choice within given bounds: a value that
// starts outside them opens clamped to the nearest bound. The caller gives
// the texts, already in the UI language.
#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QTime>
#include <optional>
#include <utility>

class QWidget;

namespace korvelan {

class Navigator;

struct PickerTexts {
    QString title;
    QString accept;
    QString cancel;
};

// `value` held within [first, last]; an invalid value becomes `first`.
QDate clampedDate(QDate value, QDate first, QDate last);

// A calendar over `parent`, window-modal, with `initial` (clamped) chosen;
// none when it is cancelled. With a navigator the dialog is a route while open.
QCoro::Task<std::optional<QDate>> pickBoundedDate(QWidget* parent, QDate initial, QDate first, QDate last,
                                                  PickerTexts texts, Navigator* navigator = nullptr);

// Both days included.
struct DateRange {
    QDate first;
    QDate last;
    friend bool operator==(const DateRange&, const DateRange&) = default;
};

// A calendar where the first tap sets the range's first day and the next
// tap, on or after it, its last day; `help` stands above it. `initial` opens
// clamped to the bounds. None when cancelled. With a navigator the dialog is
// a route while open.
QCoro::Task<std::optional<DateRange>> pickBoundedRange(QWidget* parent, std::optional<DateRange> initial, QDate first,
                                                       QDate last, QString help, PickerTexts texts,
                                                       Navigator* navigator = nullptr);

// An hour and minute over `parent`, window-modal, starting at `initial`'s;
// none when it is cancelled. With a navigator the dialog is a route while open.
QCoro::Task<std::optional<QTime>> pickMinute(QWidget* parent, QTime initial, PickerTexts texts,
                                             Navigator* navigator = nullptr);

}  // namespace korvelan
