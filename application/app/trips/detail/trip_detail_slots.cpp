#include "application/app/trips/detail/trip_detail_slots.h"

namespace korvelan {

QWidget* tripDriverButton(KorvelanApi&, const Json&, TripAction) { return nullptr; }

QWidget* trailerDepositCard(KorvelanApi&, const Json&, TripAction, bool) { return nullptr; }

QWidget* cargoCancellationButton(KorvelanApi&, const Json&, bool, TripAction) { return nullptr; }

QWidget* trafficCompleteButton(KorvelanApi&, const Json&, bool, TripAction) { return nullptr; }

QWidget* deliveryRefusalControl(KorvelanApi&, const QString&, const QString&, bool, bool, std::optional<Json>,
                                TripAction) {
    return nullptr;
}

}  // namespace korvelan
