/*
 * Builds the widgets that other trip and trailer features lend to the trip detail page, one plain
 * function for each, so that the page does not include their classes. The functions pass on their
 * arguments, moving the callbacks into the new widget. No parent widget is passed, so the caller
 * has to place the result in a layout or delete it.
 */
#include "application/app/trips/detail/trip_detail_slots.h"

#include "application/app/trailers/trailer_deposit_card.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/delivery_refusal.h"
#include "application/app/trips/changes/trip_driver_button.h"

namespace korvelan {

QWidget* tripDriverButton(KorvelanApi& api, const Json& trip, TripAction onChanged) {
    return new TripDriverButton(api, trip, std::move(onChanged));
}

QWidget* trailerDepositCard(KorvelanApi& api, Navigator* navigator, const Json& trip, TripAction onChanged,
                            bool driverMode) {
    return new TrailerDepositCard(api, navigator, trip, std::move(onChanged), driverMode);
}

QWidget* cargoCancellationButton(KorvelanApi& api, const Json& trip, bool traffic, TripAction onChanged) {
    return new CargoCancellationButton(api, trip, traffic, true, std::move(onChanged));
}

QWidget* trafficCompleteButton(KorvelanApi& api, const Json& trip, bool traffic, TripAction onDone,
                               std::function<void(const QString&)> showError) {
    // The button's own rule is asked before anything is built. The caller must expect nullptr
    // here, which leaves the button's place on the page empty.
    if (!TrafficCompleteButton::shows(trip, traffic)) return nullptr;
    return new TrafficCompleteButton(api, trip, traffic, std::move(onDone), std::move(showError));
}

QWidget* deliveryRefusalControl(KorvelanApi& api, const QString& tripId, const QString& stopId, bool traffic,
                                bool allowed, std::optional<Json> refusal, TripAction onChanged) {
    return new DeliveryRefusalControl(api, tripId, stopId, traffic, allowed, std::move(refusal), std::move(onChanged));
}

}  // namespace korvelan
