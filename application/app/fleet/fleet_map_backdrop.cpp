#include "application/app/fleet/fleet_map_backdrop.h"

#include <QPointer>
#include <memory>

#include "application/app/fleet/base_map_layer.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/satellite_view.h"

namespace korvelan::fleet {

namespace {

// Lives as long as the page: the imagery layers exist only while the
// satellite view is on, over the base map and under the trucks.
class Backdrop : public QObject {
public:
    explicit Backdrop(FleetPage& page) : QObject(&page), _page(&page) {
        MapView* view = page.map();
        page.addBaseLayer(new PaleMapLayer({}, view));
        _credit = new MapImageryAttribution(satelliteViewEnabled().value(), false,
                                            MapImageryAttribution::kFleetMapBottomOffset);
        _credit->attachTo(view);
        auto* satellite = new SatelliteViewButton;
        satellite->setOnDarkPanel(true);
        page.addControl(satellite);
        _state.setUpSatelliteView([this] { show(); });
        show();
    }

private:
    void show() {
        const bool on = satelliteViewEnabled().value();
        if (_credit) _credit->setSatellite(on);
        if (!on) {
            _imagery.reset();
            return;
        }
        // Just above the base map, which stays at the bottom of the stack.
        if (!_imagery && _page) _imagery = std::make_unique<SatelliteMapLayer>(_page->map(), 1);
    }

    QPointer<FleetPage> _page;
    QPointer<MapImageryAttribution> _credit;
    SatelliteViewState _state;
    std::unique_ptr<SatelliteMapLayer> _imagery;
};

}  // namespace

void addMapBackdrop(FleetPage& page) { new Backdrop(page); }

}  // namespace korvelan::fleet
