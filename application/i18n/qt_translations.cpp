/*
 * Keeps at most one translator installed in the application for the texts of Qt's own widgets,
 * such as edit menus and dialog buttons. applyQtTranslations takes out the previous translator,
 * then installs the built-in Romanian table for "ro" or Qt's qtbase catalogue for another
 * language. The one Installed record remembers which translator is active, and both
 * applyQtTranslations and qtTranslationsLanguage read it. RomanianQtTexts answers Qt's lookups
 * from a constant table.
 */
#include "application/i18n/qt_translations.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QPointer>

namespace korvelan {

namespace {

struct Installed {
    // The application object is the translator's parent and deletes it on its own destruction; the
    // QPointer then turns null instead of dangling in this static record.
    QPointer<QTranslator> translator;
    // Has meaning only while `translator` is not null, since the text stays behind when the
    // application deletes the translator.
    QString language;
};

Installed& installed() {
    static Installed state;
    return state;
}

using Table = QHash<QString, QHash<QString, QString>>;

// Keyed by Qt's context and source text. Mnemonics ("&") are kept, on a
// letter of the Romanian word.
const Table& romanian() {
    // Source texts must match Qt's character for character, "&" included: "Cu&t" is found, "Cut"
    // is not. Texts shown side by side need different mnemonic letters, so the four yes and no
    // buttons use D, t, N and u.
    static const Table table = {
        {QStringLiteral("QLineEdit"),
         {
             {QStringLiteral("&Undo"), QStringLiteral("&Anulează")},
             {QStringLiteral("&Redo"), QStringLiteral("&Refă")},
             {QStringLiteral("Cu&t"), QStringLiteral("&Taie")},
             {QStringLiteral("&Copy"), QStringLiteral("&Copiază")},
             {QStringLiteral("&Paste"), QStringLiteral("&Lipește")},
             {QStringLiteral("Delete"), QStringLiteral("Șterge")},
             {QStringLiteral("Select All"), QStringLiteral("Selectează tot")},
         }},
        {QStringLiteral("QScrollBar"),
         {
             {QStringLiteral("Scroll here"), QStringLiteral("Derulează până aici")},
             {QStringLiteral("Left edge"), QStringLiteral("Marginea din stânga")},
             {QStringLiteral("Top"), QStringLiteral("Început")},
             {QStringLiteral("Right edge"), QStringLiteral("Marginea din dreapta")},
             {QStringLiteral("Bottom"), QStringLiteral("Sfârșit")},
             {QStringLiteral("Page left"), QStringLiteral("O pagină la stânga")},
             {QStringLiteral("Page up"), QStringLiteral("O pagină în sus")},
             {QStringLiteral("Page right"), QStringLiteral("O pagină la dreapta")},
             {QStringLiteral("Page down"), QStringLiteral("O pagină în jos")},
             {QStringLiteral("Scroll left"), QStringLiteral("Derulează la stânga")},
             {QStringLiteral("Scroll up"), QStringLiteral("Derulează în sus")},
             {QStringLiteral("Scroll right"), QStringLiteral("Derulează la dreapta")},
             {QStringLiteral("Scroll down"), QStringLiteral("Derulează în jos")},
         }},
        {QStringLiteral("QPlatformTheme"),
         {
             {QStringLiteral("OK"), QStringLiteral("OK")},
             {QStringLiteral("Save"), QStringLiteral("Salvează")},
             {QStringLiteral("Save All"), QStringLiteral("Salvează tot")},
             {QStringLiteral("Open"), QStringLiteral("Deschide")},
             {QStringLiteral("&Yes"), QStringLiteral("&Da")},
             {QStringLiteral("Yes to &All"), QStringLiteral("Da la &toate")},
             {QStringLiteral("&No"), QStringLiteral("&Nu")},
             {QStringLiteral("N&o to All"), QStringLiteral("N&u la toate")},
             {QStringLiteral("Abort"), QStringLiteral("Abandonează")},
             {QStringLiteral("Retry"), QStringLiteral("Reîncearcă")},
             {QStringLiteral("Ignore"), QStringLiteral("Ignoră")},
             {QStringLiteral("Close"), QStringLiteral("Închide")},
             {QStringLiteral("Cancel"), QStringLiteral("Anulează")},
             {QStringLiteral("Discard"), QStringLiteral("Renunță")},
             {QStringLiteral("Help"), QStringLiteral("Ajutor")},
             {QStringLiteral("Apply"), QStringLiteral("Aplică")},
             {QStringLiteral("Reset"), QStringLiteral("Resetează")},
             {QStringLiteral("Restore Defaults"), QStringLiteral("Restabilește valorile implicite")},
             {QStringLiteral("Don't Save"), QStringLiteral("Nu salva")},
             {QStringLiteral("Close without Saving"), QStringLiteral("Închide fără a salva")},
         }},
    };
    return table;
}

}  // namespace

// The disambiguation and the plural count are ignored, so a source text has one translation per
// context. A null string means "not found" to Qt, which then falls back to other translators and
// finally to the source text.
QString RomanianQtTexts::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!context || !sourceText) return {};
    const Table& table = romanian();
    const auto texts = table.constFind(QString::fromUtf8(context));
    if (texts == table.constEnd()) return {};
    // A text absent from a known context gives value()'s default, a null QString, the same answer
    // as for an unknown context.
    return texts->value(QString::fromUtf8(sourceText));
}

void applyQtTranslations(const QString& language) {
    QCoreApplication* app = QCoreApplication::instance();
    Installed& state = installed();
    // Asking again for the active language does nothing. The translator is tested too, so after a
    // failed load, or once the application has deleted the translator, the same language is tried
    // afresh.
    if (!app || (state.translator && state.language == language)) return;
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator);
        delete state.translator.data();
    }
    // Cleared before the new one is tried, so if loading fails the record doesn't go on naming the
    // language just removed.
    state.language.clear();

    QTranslator* next = nullptr;
    if (language == QLatin1String("ro")) {
        next = new RomanianQtTexts(app);
    } else {
        auto* catalogue = new QTranslator(app);
        // For "de" this looks for qtbase_de in the translations directory of the Qt installation
        // in use.
        if (catalogue->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            next = catalogue;
        } else {
            // No catalogue installed: Qt's texts stay in English.
            delete catalogue;
        }
    }
    // Reached with null when the catalogue didn't load; the old translator is already gone by
    // then, so switching from "ro" to such a language doesn't leave Romanian texts behind.
    if (!next) return;
    QCoreApplication::installTranslator(next);
    state.translator = next;
    state.language = language;
}

// Empty when no translator is active, which includes a requested language whose catalogue failed
// to load.
QString qtTranslationsLanguage() { return installed().translator ? installed().language : QString(); }

}  // namespace korvelan
