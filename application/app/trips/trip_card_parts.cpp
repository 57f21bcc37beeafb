#include "application/app/trips/trip_card_parts.h"

#include "application/components/ui_theme.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

QLabel* cardText(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
                 const QString& objectName) {
    // Cards show names, places and notes from outside, and are pressed as
    // a whole.
    auto* label = new WrapAnywhereLabel(text);
    label->passPresses();
    label->setFont(theme::font(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

QString joinedTitle(const QStringList& parts) {
    // A part that names nothing is left out rather than leaving a dangling " · ".
    QStringList shown;
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty()) shown << part;
    }
    return shown.join(QStringLiteral(" · "));
}

}  // namespace korvelan
