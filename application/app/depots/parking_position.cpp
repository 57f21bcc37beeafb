/*
 * Runs two screens in turn as one coroutine: a map page collects a point and perhaps an address,
 * then a place dialog opens at that point. The page's callbacks write into shared optionals, which
 * the coroutine reads after the page has gone; without a point no dialog opens.
 */
#include "application/app/depots/parking_position.h"

#include <QPointer>
#include <memory>
#include <optional>

#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/i18n/tr.h"
#include "platform/ui/navigator.h"

namespace korvelan {

QCoro::Task<bool> openParkingPosition(KorvelanApi& api, Navigator* navigator, std::function<MapLayer*()> baseMap) {
    if (!navigator) co_return false;
    // The navigator can be destroyed while the coroutine waits on the map. This pointer turns null
    // then, and the check after the wait ends the flow.
    QPointer<Navigator> routes(navigator);
    auto address = std::make_shared<std::optional<QString>>();
    auto chosen = std::make_shared<std::optional<LatLng>>();
    places::PinPositionOptions options;
    options.popOnTap = true;
    options.parkingMode = true;
    options.onAddress = [address](const QString& text) { *address = text; };
    options.onResult = [chosen](LatLng point) { *chosen = point; };
    // Copied, not moved: the place dialog further down needs the same factory.
    options.baseMap = baseMap;
    auto* map = new places::PinPositionPage(LatLng{kNewParkingLat, kNewParkingLng}, api, navigator, std::move(options));
    navigator->push(map);
    QCoro::Task<> choosing = untilGone(QPointer<QWidget>(map));
    co_await std::move(choosing);
    if (!*chosen || !routes) co_return false;

    // The new parking is described in the company place dialog, in full.
    places::WarehousePinDialogOptions described;
    described.zoneAutomation = true;
    described.kind = "parking";
    described.position = **chosen;
    described.initialAddress = address->value_or(QString());
    described.baseMap = std::move(baseMap);
    QCoro::Task<std::optional<LatLng>> describing =
        places::openWarehousePinDialog(api, routes, std::move(described), routes->widgetOf(routes->top()));
    co_await std::move(describing);
    co_return true;
}

}  // namespace korvelan
