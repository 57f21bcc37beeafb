#include "application/account/password_rules.h"

#include <QRegularExpression>

#include "application/i18n/tr.h"

namespace korvelan {

bool validNewPassword(const QString& password) {
    // Code points, so that a character outside the BMP counts once.
    const QList<uint> points = password.toUcs4();
    if (points.size() < 8 || points.size() > 256) return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (const uint point : points) {
        const auto c = static_cast<char32_t>(point);
        if (c >= U'0' && c <= U'9') digit = true;
        const char32_t up = QChar::toUpper(c);
        const char32_t low = QChar::toLower(c);
        // Only a letter with two cases is upper or lower case.
        if (up == low) continue;
        if (c == up) upper = true;
        if (c == low) lower = true;
    }
    return upper && lower && digit;
}

QString newPasswordHint() { return tr("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."); }

bool validEmailAddress(const QString& address) {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
                       "@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\\.[A-Za-z]{2,63}$"));
    const QString text = address.trimmed();
    if (text.size() > 254) return false;
    if (!pattern.match(text).hasMatch()) return false;
    const qsizetype at = text.indexOf(u'@');
    if (at > 64) return false;
    // The pattern lets two dots in a row through; the labels do not.
    const QStringList labels = text.mid(at + 1).split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.startsWith(u'-') || label.endsWith(u'-')) return false;
    }
    return true;
}

}  // namespace korvelan
