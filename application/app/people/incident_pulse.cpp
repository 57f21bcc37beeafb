#include "application/app/people/incident_pulse.h"

#include <QLabel>

#include "application/app/components/ui_theme.h"

namespace korvelan {

QWidget* incidentPulseIcon(int size, bool unseen, QWidget* parent) {
    // Stand-in until the shared incidents icon comes: a still warning sign,
    // marked so that the real one replaces it here only.
    auto* icon = new QLabel(QStringLiteral("⚠"), parent);
    icon->setObjectName(QStringLiteral("incident-pulse-stand-in"));
    icon->setProperty("unseen", unseen);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(size, size);
    icon->setFont(theme::font(size * 0.75));
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kIncidentAmber.name()));
    return icon;
}

}  // namespace korvelan
