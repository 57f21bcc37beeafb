#pragma once
// A short message at the bottom of the window a component stands in, for
// components that are placed in pages without a snack bar of their own; and
// the shown text of a failure.
#include <QString>
#include <exception>

class QWidget;

namespace korvelan {

inline constexpr int kSnackMs = 4000;

// Shows `text` over the bottom of `from`'s window for `ms` milliseconds; the
// previous message of that window goes at once.
void showFloatingSnack(QWidget* from, const QString& text, int ms = kSnackMs);

// The text a page shows for `error` in the UI language.
QString shownFailure(const std::exception& error);

}  // namespace korvelan
