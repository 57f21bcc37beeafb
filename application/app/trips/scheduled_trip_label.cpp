/*
 * Shows a fixed heading with a trip's planned date below it. The constructor keeps only the trip's
 * "scheduled_at" value and creates both labels empty; rebuild() writes all their text from that
 * value, so it can run again without the trip.
 */
#include "application/app/trips/scheduled_trip_label.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_time.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"

namespace korvelan {

ScheduledTripLabel::ScheduledTripLabel(const Json& trip, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scheduled-trip-label"));
    if (const Json* value = jsonMember(trip, "scheduled_at")) _scheduledAt = *value;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    _heading = cardText({}, 16, QFont::Bold, theme::kScheduledTripAccent, QStringLiteral("scheduled-heading"));
    _date = cardText({}, 14, QFont::Normal, theme::kInkMuted, QStringLiteral("scheduled-date"));
    layout->addWidget(_heading);
    layout->addWidget(_date);
    // Comes last because rebuild() writes to both labels, which must exist by then.
    UiStrings::localized(this, [this] { rebuild(); });
}

QString ScheduledTripLabel::dateText() const { return _date->text(); }

void ScheduledTripLabel::rebuild() {
    _heading->setText(korvelan::tr("Viaje programado"));
    // The record reader looks the time up by its key, so the bare value is wrapped in an object
    // again.
    const Json holder{{"scheduled_at", _scheduledAt}};
    const auto scheduled = records::trip::scheduledAt(holder);
    _date->setText(scheduled ? UiStrings::fullDate(localDateTime(*scheduled)) : QString());
    _date->setVisible(scheduled.has_value());
}

}  // namespace korvelan
