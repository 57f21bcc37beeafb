#pragma once
// The components of other trip and fleet features that the trip detail page
// places, each behind one function so that it is wired in one line when it
// lands. Until then a function gives no widget (nullptr) and the page leaves
// its place empty.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/trips/detail/trip_stops_controller.h"
#include "application/core/json_value.h"

namespace korvelan {

class KorvelanApi;
class Navigator;

// The title bar's change of driver (traffic, scheduled trips).
QWidget* tripDriverButton(KorvelanApi& api, const Json& trip, TripAction onChanged);
// The trailer deposit card; `driverMode` for drivers and contractors.
QWidget* trailerDepositCard(KorvelanApi& api, Navigator* navigator, const Json& trip, TripAction onChanged,
                            bool driverMode);
QWidget* cargoCancellationButton(KorvelanApi& api, const Json& trip, bool traffic, TripAction onChanged);
// "Marcar viaje completado" of traffic; `showError` shows a failure in the
// page's snack bar.
QWidget* trafficCompleteButton(KorvelanApi& api, const Json& trip, bool traffic, TripAction onDone,
                               std::function<void(const QString&)> showError);
// The delivery refusal of an unload stop.
QWidget* deliveryRefusalControl(KorvelanApi& api, const QString& tripId, const QString& stopId, bool traffic,
                                bool allowed, std::optional<Json> refusal, TripAction onChanged);

}  // namespace korvelan
