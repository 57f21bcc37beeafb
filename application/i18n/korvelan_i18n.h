#pragma once
// Labels of the signed-in shell's headers and menus by key; each label is a
// source text of the text tables.
#include <QLocale>
#include <QString>
#include <QStringList>

namespace korvelan {

class KorvelanI18n {
public:
    // The label of `key` in the current UI language; an unknown key shows
    // the key itself (translated when it happens to be a source text).
    static QString get(const QString& key);
    // The same in the language of `locale` (a page's locale); a language
    // outside the eight gives the Spanish label.
    static QString get(const QLocale& locale, const QString& key);

    // Every key of the table, in table order.
    static QStringList keys();
    // The Spanish label of a key, or the key itself.
    static QString label(const QString& key);
};

}  // namespace korvelan
