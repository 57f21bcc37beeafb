#pragma once
// What a page shows in its labels, as tests read it.
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace korvelan::testing {

// The non-empty texts of the labels under `widget` that would be visible
// with it, in the order of the widget tree.
inline QStringList labelTexts(QWidget* widget) {
    QStringList out;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(widget)) out << label->text();
    }
    return out;
}

}  // namespace korvelan::testing
