// Qt's own texts on the sign-in page (the text fields' context menu, the
// scroll bar's menu, standard dialog buttons) follow the UI language.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "application/i18n/qt_translations.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Switches the UI language and reads the texts of Qt's own widgets, with the English ones as the
// baseline. The helpers build a new widget on each call, so a test sets the language first and
// reads afterwards. The guard's destructor puts Spanish back at the end of a test, even when a
// failed ASSERT returns early.
struct LanguageGuard {
    ~LanguageGuard() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

// The entries of a text field's context menu, without their shortcuts.
QStringList lineEditMenu() {
    QLineEdit edit(QStringLiteral("texto"));
    edit.selectAll();
    // Qt hands this menu over to the caller, so it has to be deleted here. Declared after the
    // field, it is destroyed before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList entries;
    for (QAction* action : menu->actions()) {
        // Qt puts the shortcut after a tab, so an entry such as "&Copy", a tab and "Ctrl+C"
        // becomes "&Copy". The mnemonic's ampersand stays, and the expected texts include it.
        if (!action->isSeparator()) entries << action->text().section(u'\t', 0, 0);
    }
    return entries;
}

// Eighteen buttons, the number the first test asserts, so a button added here changes that count
// too.
const QDialogButtonBox::StandardButtons kDialogButtons =
    QDialogButtonBox::Ok | QDialogButtonBox::Save | QDialogButtonBox::SaveAll | QDialogButtonBox::Open |
    QDialogButtonBox::Yes | QDialogButtonBox::YesToAll | QDialogButtonBox::No | QDialogButtonBox::NoToAll |
    QDialogButtonBox::Abort | QDialogButtonBox::Retry | QDialogButtonBox::Ignore | QDialogButtonBox::Close |
    QDialogButtonBox::Cancel | QDialogButtonBox::Discard | QDialogButtonBox::Help | QDialogButtonBox::Apply |
    QDialogButtonBox::Reset | QDialogButtonBox::RestoreDefaults;

// Keyed by the standard button, because the order of the buttons in the box depends on the
// platform's layout.
QMap<int, QString> dialogButtons() {
    QDialogButtonBox box(kDialogButtons);
    QMap<int, QString> texts;
    for (QAbstractButton* button : box.buttons()) texts[box.standardButton(button)] = button->text();
    return texts;
}

TEST(QtTexts, FollowTheUiLanguageInEachOfTheEight) {
    LanguageGuard guard;
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    const QStringList englishMenu = lineEditMenu();
    const QMap<int, QString> englishButtons = dialogButtons();
    // Fixes the baseline first: an empty menu or box would leave the comparisons below with
    // nothing to compare.
    ASSERT_EQ(englishMenu.size(), 7);
    ASSERT_EQ(englishButtons.size(), 18);

    for (const QString& language : UiStrings::languageCodes()) {
        if (language == QLatin1String("en")) continue;
        SCOPED_TRACE(language.toStdString());
        UiStrings::setCurrentLanguage(language);
        EXPECT_EQ(qtTranslationsLanguage(), language);
        const QStringList menu = lineEditMenu();
        // The loop below reads both lists by one index, so their lengths must match.
        ASSERT_EQ(menu.size(), englishMenu.size());
        for (qsizetype i = 0; i < menu.size(); ++i) EXPECT_NE(menu[i], englishMenu[i]);
        const QMap<int, QString> buttons = dialogButtons();
        // ("&No" is Spanish and Italian too.)
        for (int button :
             {QDialogButtonBox::Cancel, QDialogButtonBox::Close, QDialogButtonBox::Yes, QDialogButtonBox::Save}) {
            EXPECT_NE(buttons[button], englishButtons[button]) << englishButtons[button].toStdString();
        }
    }
}

TEST(QtTexts, RomanianComesFromOurOwnTableForEveryTextShown) {
    LanguageGuard guard;
    UiStrings::setCurrentLanguage(QStringLiteral("ro"));
    EXPECT_EQ(lineEditMenu(),
              (QStringList{"&Anulează", "&Refă", "&Taie", "&Copiază", "&Lipește", "Șterge", "Selectează tot"}));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // Both languages are read in full before comparing, so a button missing from the Romanian
    // table shows up as a text equal to the English one.
    const QMap<int, QString> english = dialogButtons();
    UiStrings::setCurrentLanguage(QStringLiteral("ro"));
    const QMap<int, QString> romanian = dialogButtons();
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (it.key() == QDialogButtonBox::Ok) continue;  // "OK" is Romanian too
        EXPECT_NE(romanian[it.key()], it.value()) << it.value().toStdString();
    }
    EXPECT_EQ(romanian[QDialogButtonBox::Cancel], QStringLiteral("Anulează"));

    // Leaving Romanian takes our table away again.
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    // Entry 3 is the copy command, after undo, redo and cut. value gives an empty string for a
    // shorter list, so the check fails instead of reading past the end.
    EXPECT_EQ(lineEditMenu().value(3), QStringLiteral("&Kopieren"));
}

}  // namespace
