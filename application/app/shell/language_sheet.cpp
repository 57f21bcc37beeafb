/*
 * Builds a dialog with one flat button per UI language and remembers the code of the button that
 * was clicked. The constructor lays out all rows from KorvelanLanguage::all(); each click handler
 * stores its code in _chosen and then accepts the dialog. A caller opens the sheet, waits for it
 * to finish and reads chosen(), which stays empty when nothing was picked.
 */
#include "application/app/shell/language_sheet.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

LanguageSheet::LanguageSheet(const QString& currentLanguage, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("language-sheet"));
    setWindowTitle(KorvelanI18n::get(QStringLiteral("change_language")));
    setStyleSheet(theme::styleSheet());
    if (parent && parent->window()) {
        const QWidget* top = parent->window();
        // Caps the width at 560 and takes three quarters of the window's height: a 400 x 800
        // window gives a sheet of 400 x 600.
        resize(std::min(560, top->width()), static_cast<int>(top->height() * 0.75));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(4);
    auto* handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("language-sheet-handle"));
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(theme::kInputBorder.name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(KorvelanI18n::get(QStringLiteral("change_language")), this);
    title->setObjectName(QStringLiteral("language-sheet-title"));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addSpacing(8);
    column->addWidget(title);
    column->addSpacing(8);
    // Normalized first because the tick below needs an exact match with a language's code.
    const QString current = UiStrings::normalize(currentLanguage);
    for (const KorvelanLanguage& language : KorvelanLanguage::all()) {
        // A single "&" in a button's text marks a shortcut letter and vanishes; doubled, it is
        // drawn as written.
        auto* row = new QPushButton(QString(language.name).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
        row->setObjectName(QStringLiteral("language-") + language.code);
        row->setFlat(true);
        row->setMinimumHeight(44);
        row->setCursor(Qt::PointingHandCursor);
        row->setFont(theme::font(15));
        row->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 0px 12px; color: %1; }").arg(theme::kInk.name()));
        if (language.code == current) {
            row->setIcon(tickIcon(theme::kPrimary));
            row->setProperty("current", true);
        }
        // The click comes after the loop has ended, so the handler keeps its own copy instead of
        // the loop's reference.
        const QString code = language.code;
        connect(row, &QPushButton::clicked, this, [this, code] {
            // Set before accept(), whose signals may already lead a listener to read chosen().
            _chosen = code;
            accept();
        });
        _rows.push_back(row);
        column->addWidget(row);
    }
    column->addStretch(1);
}

QPushButton* LanguageSheet::row(const QString& code) const {
    // Finds the row by the object name given in the constructor; null when no language has this
    // code.
    return findChild<QPushButton*>(QStringLiteral("language-") + code);
}

}  // namespace korvelan
