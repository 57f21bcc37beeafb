#include "application/app/trips/detail/trip_detail_slots.h"

#include "application/app/trips/board/traffic_complete_button.h"

namespace korvelan {

QWidget* tripDriverButton(KorvelanApi&, const Json&, TripAction) { return nullptr; }

QWidget* trailerDepositCard(KorvelanApi&, const Json&, TripAction, bool) { return nullptr; }

QWidget* cargoCancellationButton(KorvelanApi&, const Json&, bool, TripAction) { return nullptr; }

QWidget* trafficCompleteButton(KorvelanApi& api, const Json& trip, bool traffic, TripAction onDone,
                               std::function<void(const QString&)> showError) {
    if (!TrafficCompleteButton::shows(trip, traffic)) return nullptr;
    return new TrafficCompleteButton(api, trip, traffic, std::move(onDone), std::move(showError));
}

QWidget* deliveryRefusalControl(KorvelanApi&, const QString&, const QString&, bool, bool, std::optional<Json>,
                                TripAction) {
    return nullptr;
}

}  // namespace korvelan
