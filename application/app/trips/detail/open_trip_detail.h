#pragma once
// How other pages open a trip's detail page and its invoice page: one call
// each, which pushes the page over the opener.
#include "application/app/trips/detail/trip_stops_controller.h"

namespace korvelan {

class KorvelanApi;
class Navigator;
class TripStopsPage;
class TripInvoicePage;

// Pushes the detail page of `args.tripId`. An action whose callback the
// opener leaves empty is not offered, except the invoice: the page opens the
// invoice of the trip it loaded itself.
TripStopsPage* openTripDetail(Navigator& navigator, KorvelanApi& api, TripStopsArgs args);
// Pushes the invoice page of `trip` for a viewer of `role`.
TripInvoicePage* openTripInvoice(Navigator& navigator, KorvelanApi& api, Json trip, QString role);

}  // namespace korvelan
