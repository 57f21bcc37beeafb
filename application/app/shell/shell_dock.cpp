/*
 * Builds a fixed bar of three icon buttons from one static table and reports a tap by passing the
 * entry's section to the callback. A tap changes nothing in the bar itself: the highlight moves
 * only when the owner calls setState() with the new section, which also carries the unread count.
 */
#include "application/app/shell/shell_dock.h"
#include "application/components/line_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "application/components/activity_badge.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

const std::array<ShellDock::Entry, 3>& ShellDock::entries() {
    // The positions matter: setState() puts the unread count on index 1 and restyle() picks the
    // icons by index, so reordering the entries means changing both.
    static const std::array<Entry, 3> list{{{"Viajes", "home"}, {"Chat", "chat"}, {"Perfil", "profile"}}};
    return list;
}

ShellDock::ShellDock(std::function<void(const QString&)> go, QWidget* parent) : QWidget(parent), _go(std::move(go)) {
    setObjectName(QStringLiteral("shell-dock"));
    setFixedHeight(68);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("dock-") + QString::fromLatin1(entries()[i].section));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(theme::font(12, QFont::DemiBold));
        button->setMinimumWidth(88);
        const QString section = QString::fromLatin1(entries()[i].section);
        connect(button, &QToolButton::clicked, this, [this, section] {
            if (_go) _go(section);
        });
        _buttons[i] = button;
        // The button is created without a parent and handed to the badge; the row below takes the
        // badge, not the button.
        _badges[i] = new ActivityBadge(0, button, QStringLiteral("sin leer"), this);
        // A stretch before each entry and one after the last give four equal shares of the spare
        // width, so the entries stay evenly spread.
        row->addStretch(1);
        row->addWidget(_badges[i]);
    }
    row->addStretch(1);
    UiStrings::localized(this, [this] {
        for (int i = 0; i < 3; ++i) _buttons[i]->setText(korvelan::tr(entries()[i].label));
        return 0;
    });
    restyle();
}

bool ShellDock::current(int index) const { return _section == QLatin1String(entries()[index].section); }

void ShellDock::setState(const QString& section, int unreadChat) {
    // Icons and style sheets are rebuilt only when the section changes; a new count alone touches
    // just the badge. A section outside the table leaves no entry highlighted.
    const bool moved = section != _section;
    _section = section;
    _badges[1]->setCount(unreadChat);
    if (moved) restyle();
}

void ShellDock::restyle() {
    for (int i = 0; i < 3; ++i) {
        const QColor colour = current(i) ? theme::kPrimary : theme::kSurface;
        QIcon icon = i == 0 ? truckIcon(colour) : i == 1 ? chatBubbleIcon(colour) : personIcon(colour);
        _buttons[i]->setIcon(icon);
        _buttons[i]->setProperty("current", current(i));
        _buttons[i]->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 4px 12px; }"
                                                  "QToolButton:focus { border: 1px solid %2; border-radius: 8px; }")
                                       .arg(colour.name(), theme::kSurface.name()));
    }
}

void ShellDock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::kBrandDarkStart);
}

}  // namespace korvelan
