#include "application/app/trips/detail/open_trip_detail.h"

#include <QPointer>

#include "application/app/components/placeholder_page.h"
#include "application/app/trips/detail/trip_invoice_page.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/i18n/tr.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// Opens a stand-in without waiting for it.
QCoro::Task<> standIn(QPointer<Navigator> navigator, QString title) {
    if (navigator) pushPlaceholder(*navigator, title);
    co_return;
}

}  // namespace

TripStopsPage* openTripDetail(Navigator& navigator, KorvelanApi& api, TripStopsArgs args) {
    QPointer<Navigator> guard(&navigator);
    if (!args.openDeCA) args.openDeCA = [guard] { return standIn(guard, tr("Carta de porte")); };
    if (!args.openSchedule) args.openSchedule = [guard] { return standIn(guard, tr("Horario del viaje")); };
    if (!args.showAlbaran) args.showAlbaran = [guard] { return standIn(guard, tr("Documentos del viaje")); };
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
