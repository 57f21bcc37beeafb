#pragma once
// What the fleet map draws under the trucks: the pale base map, or the
// satellite imagery while the satellite view is on, with their credits and
// the switch among the page's display controls.
namespace korvelan::fleet {

class FleetPage;

void addMapBackdrop(FleetPage& page);

}  // namespace korvelan::fleet
