/*
 * Gives a tool button a popup menu of the member's own entries and hands the chosen entry's value
 * to a callback, without acting on it. The list of entries is turned into menu actions that carry
 * their value as data, and it is rebuilt for the language. Reading the values and choosing one
 * from code both use the live menu, so they follow the same path as a click.
 */
#include "application/app/shell/own_menu.h"

#include <QAction>
#include <QMenu>

#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

// Texts stay untranslated here and are translated in rebuild. An entry with an empty value stands
// for the separator, which keeps logging out apart at the end.
std::vector<OwnMenuEntry> ownMenuEntries(bool traffic) {
    std::vector<OwnMenuEntry> entries{
        {QStringLiteral("Mapa de ubicaciones"), QStringLiteral("locations")},
        {QStringLiteral("Archivos sin conexión"), QStringLiteral("offline-files")},
        {QStringLiteral("Ajustes"), QStringLiteral("settings")},
        {QStringLiteral("Idioma"), QStringLiteral("language")},
        {QStringLiteral("Guía de uso"), QStringLiteral("guide")},
        {QStringLiteral("Información legal"), QStringLiteral("legal")},
    };
    if (!traffic) entries.push_back({QStringLiteral("Resumen personal"), QStringLiteral("summary")});
    entries.push_back({QString(), QString()});
    entries.push_back({QStringLiteral("Cerrar sesión"), QStringLiteral("logout")});
    return entries;
}

OwnMenuButton::OwnMenuButton(bool traffic, std::function<void(const QString&)> chosen, QColor iconColour,
                             QWidget* parent)
    : QToolButton(parent), _traffic(traffic), _chosen(std::move(chosen)), _menu(new QMenu(this)) {
    setObjectName(QStringLiteral("own-menu"));
    setIcon(moreVerticalIcon(iconColour));
    setIconSize(QSize(24, 24));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);
    // The button does not take ownership through setMenu; the menu is deleted with it because it
    // was created as its child.
    setMenu(_menu);
    // The dots say it opens a menu; Qt's small arrow would only crowd them.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    _menu->setObjectName(QStringLiteral("own-menu-entries"));
    _menu->setStyleSheet(
        QStringLiteral("QMenu::item { min-height: %1px; padding: 0px 24px 0px 16px; }").arg(kEntryHeight - 8));
    _menu->setFont(theme::font(14));
    // Connected once to the menu itself, so it goes on working when rebuild replaces the actions.
    connect(_menu, &QMenu::triggered, this, [this](QAction* action) {
        const QString value = action->data().toString();
        if (!value.isEmpty() && _chosen) _chosen(value);
    });
    UiStrings::localized(this, [this] {
        rebuild();
        return 0;
    });
}

void OwnMenuButton::rebuild() {
    setToolTip(korvelan::tr("Más opciones"));
    setAccessibleName(korvelan::tr("Más opciones"));
    // Clearing deletes the old actions, so no pointer to one may be kept across a rebuild.
    _menu->clear();
    for (const OwnMenuEntry& entry : ownMenuEntries(_traffic)) {
        if (entry.value.isEmpty()) {
            _menu->addSeparator();
            continue;
        }
        QAction* action = _menu->addAction(korvelan::tr(entry.text));
        action->setData(entry.value);
        action->setObjectName(QStringLiteral("own-menu-") + entry.value);
    }
}

QStringList OwnMenuButton::values() const {
    QStringList out;
    for (QAction* action : _menu->actions()) {
        if (!action->isSeparator()) out << action->data().toString();
    }
    return out;
}

// Triggers the first match and returns; an unknown value does nothing.
void OwnMenuButton::choose(const QString& value) {
    for (QAction* action : _menu->actions()) {
        if (action->data().toString() == value) {
            action->trigger();
            return;
        }
    }
}

}  // namespace korvelan
