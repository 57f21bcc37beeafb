#include "application/app/people/member_profile_parts.h"

#include <QPushButton>

#include "application/app/trips/trip_card_parts.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"

namespace korvelan::profile_parts {

const Json* field(const Json& object, const char* key) {
    const Json* found = object.is_object() ? jsonMember(object, key) : nullptr;
    return found && !found->is_null() ? found : nullptr;
}

QString textOf(const Json& object, const char* key) {
    const Json* found = field(object, key);
    return found ? qText(jsonText(*found)) : QString();
}

QLabel* line(const QString& text, qreal size, QFont::Weight weight, const QColor& colour) {
    // The colour goes through the palette: a style sheet of its own on each
    // of a trip list's many labels is costly to build.
    return cardText(text, size, weight, colour);
}

QPushButton* actionButton(const QString& name, const QString& text, const QIcon& icon) {
    auto* button = new QPushButton(icon, QString());
    button->setObjectName(name);
    button->setProperty("outlined", true);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    setShownText(button, text);
    return button;
}

// The trip cards show it dozens of times: drawn once.
const QIcon& cardDocumentIcon() {
    static const QIcon icon = documentIcon();
    return icon;
}

QColor statusColour(const QString& status, bool deposited) {
    if (status == QLatin1String("in_progress")) return theme::kArchiveRunning;
    if (status == QLatin1String("closed") || deposited) return theme::kArchiveClosed;
    return theme::kArchiveOther;
}

}  // namespace korvelan::profile_parts
