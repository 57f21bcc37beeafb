/*
 * Doubles ampersands where a widget would read them as shortcuts. A null widget is ignored.
 */
#include "application/components/shown_text.h"

#include <QAbstractButton>
#include <QLabel>

namespace korvelan {

QString escapeMnemonics(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

void setShownText(QAbstractButton* button, const QString& text) {
    if (button) button->setText(escapeMnemonics(text));
}

void setShownText(QLabel* label, const QString& text) {
    if (!label) return;
    // The buddy is looked up at this call, and without one the doubled "&&" would be visible.
    label->setText(label->buddy() ? escapeMnemonics(text) : text);
}

}  // namespace korvelan
