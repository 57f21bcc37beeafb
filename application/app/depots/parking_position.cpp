#include "application/app/depots/parking_position.h"

#include <QPointer>
#include <memory>
#include <optional>

#include "application/app/components/placeholder_page.h"
#include "application/app/places/zones/pin_position_page.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/i18n/tr.h"
#include "platform/ui/navigator.h"

namespace korvelan {

QCoro::Task<bool> openParkingPosition(KorvelanApi& api, Navigator* navigator, std::function<MapLayer*()> baseMap) {
    if (!navigator) co_return false;
    QPointer<Navigator> routes(navigator);
    auto address = std::make_shared<std::optional<QString>>();
    auto chosen = std::make_shared<std::optional<LatLng>>();
    places::PinPositionOptions options;
    options.popOnTap = true;
    options.parkingMode = true;
    options.onAddress = [address](const QString& text) { *address = text; };
    options.onResult = [chosen](LatLng point) { *chosen = point; };
    options.baseMap = std::move(baseMap);
    auto* map = new places::PinPositionPage(LatLng{kNewParkingLat, kNewParkingLng}, api, navigator, std::move(options));
    navigator->push(map);
    QCoro::Task<> choosing = untilGone(QPointer<QWidget>(map));
    co_await std::move(choosing);
    if (!*chosen || !routes) co_return false;

    // STAND-IN: the company place dialog (full mode, kind "parking", at the
    // chosen point with the kept address) is not in this build yet; this
    // page stands where it opens and saves nothing.
    auto* dialog = new PlaceholderPage(korvelan::tr("Añadir parking en el mapa"));
    dialog->setObjectName(QStringLiteral("parking-place-stand-in"));
    if (*address && !(*address)->isEmpty()) dialog->addDetail(**address);
    dialog->addAction(korvelan::tr("Volver"), [routes, dialog] {
        if (routes && routes->isOnTop(dialog)) routes->pop();
    });
    routes->push(dialog);
    QCoro::Task<> describing = untilGone(QPointer<QWidget>(dialog));
    co_await std::move(describing);
    co_return true;
}

}  // namespace korvelan
