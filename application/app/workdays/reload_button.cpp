/*
 * Builds a flat icon button and a keyboard shortcut that run the same reload callback.
 */
#include "application/app/workdays/reload_button.h"

#include <QShortcut>
#include <QToolButton>

#include "application/components/line_icons.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

QToolButton* reloadButton(QWidget* page, const QString& objectName, const QColor& colour,
                          std::function<void()> reload) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(refreshIcon(colour));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // reload is copied here because the shortcut's connection below moves it away. Both
    // connections end with page, their context object.
    QObject::connect(button, &QToolButton::clicked, page, reload);
    auto* f5 = new QShortcut(QKeySequence::Refresh, page);
    QObject::connect(f5, &QShortcut::activated, page, std::move(reload));
    UiStrings::localized(button, [button] {
        button->setToolTip(tr("Actualizar"));
        button->setAccessibleName(tr("Actualizar"));
    });
    // The button has no parent until the caller puts it in a layout.
    return button;
}

}  // namespace korvelan
