/*
 * Builds the trip detail or invoice page on the heap, hands it the navigator, pushes it over the
 * opener and returns the pointer, so the opener can keep working with the page it has just shown.
 */
#include "application/app/trips/detail/open_trip_detail.h"

#include "application/app/trips/detail/trip_invoice_page.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "platform/ui/navigator.h"

namespace korvelan {

TripStopsPage* openTripDetail(Navigator& navigator, KorvelanApi& api, TripStopsArgs args) {
    auto* page = new TripStopsPage(api, &navigator, std::move(args));
    navigator.push(page);
    return page;
}

TripInvoicePage* openTripInvoice(Navigator& navigator, KorvelanApi& api, Json trip, QString role) {
    auto* page = new TripInvoicePage(api, &navigator, std::move(trip), std::move(role));
    navigator.push(page);
    return page;
}

}  // namespace korvelan
