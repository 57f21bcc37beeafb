/*
 * Stacks what lies under a map's markers: an optional base layer at the bottom, and satellite
 * imagery that show() creates or destroys to follow the shared switch. The constructor calls
 * show() once for the current state and registers it for later changes.
 */
#include "application/app/place_pages/place_map_backdrop.h"

#include "platform/mapview/map_view.h"

namespace korvelan::places {

PlaceMapBackdrop::PlaceMapBackdrop(MapView& view, const std::function<MapLayer*()>& baseMap)
    : QObject(&view), _view(&view) {
    if (baseMap) {
        if (MapLayer* base = baseMap()) {
            view.insertLayer(0, base);
            // Imagery goes above the base layer when there is one, otherwise at index 0.
            _imageryIndex = 1;
        }
    }
    _credit = new MapImageryAttribution(satelliteViewEnabled().value(), false, MapImageryAttribution::kBottomOffset);
    _credit->attachTo(&view);
    _state.setUpSatelliteView([this] { show(); });
    show();
}

PlaceMapBackdrop::~PlaceMapBackdrop() = default;

void PlaceMapBackdrop::show() {
    const bool on = satelliteViewEnabled().value();
    if (_credit) _credit->setSatellite(on);
    if (!on) {
        _imagery.reset();
        return;
    }
    if (!_imagery && _view) _imagery = std::make_unique<SatelliteMapLayer>(_view, _imageryIndex);
}

}  // namespace korvelan::places
