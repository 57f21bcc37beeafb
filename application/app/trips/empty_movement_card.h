#pragma once
// EmptyMovementCard: a read-only card of an empty-trailer movement: the
// trailer, where it was picked up and where it went, and the schedule
// button when the caller can open one.
#include <functional>

#include "application/components/soft_card.h"
#include "application/core/json_value.h"

namespace korvelan {

class EmptyMovementCard : public SoftCard {
    Q_OBJECT
public:
    // `trip` is the trip object and `stops` its stop list; with
    // `onOpenSchedule` the card shows "Ver horario".
    EmptyMovementCard(std::function<void()> onOpenSchedule, Json trip, Json stops, QWidget* parent = nullptr);

    // "Cancelado", "Registrado en la jornada" or "En curso", untranslated.
    static QString statusSource(const Json& trip);

private:
    void rebuild();

    std::function<void()> _onOpenSchedule;
    Json _trip;
    Json _stops;
};

}  // namespace korvelan
