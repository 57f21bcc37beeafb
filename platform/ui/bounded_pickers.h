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

// An hour and minute over `parent`, window-modal, starting at `initial`'s;
// none when it is cancelled. With a navigator the dialog is a route while open.
QCoro::Task<std::optional<QTime>> pickMinute(QWidget* parent, QTime initial, PickerTexts texts,
                                             Navigator* navigator = nullptr);

// A period: two calendars over `parent`, window-modal, for its first and its
// last day within [first, last], opening on [start, end] (clamped); the last
// day is never before the first. None when it is cancelled.
QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickBoundedRange(QWidget* parent, QDate start, QDate end,
                                                                     QDate first, QDate last, PickerTexts texts,
                                                                     Navigator* navigator = nullptr);

}  // namespace korvelan
