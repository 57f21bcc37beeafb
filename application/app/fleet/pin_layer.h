#pragma once
// PinLayer: the company places of a map as markers. A parking gets the
// parking drop, any other place a round business marker, large when its
// drivers know it and small otherwise. Areas of a facility and places
// without a usable position get no marker.
#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/mapview/map_camera.h"
#include "platform/mapview/marker_layer.h"

namespace korvelan::fleet {

class PinLayer : public MarkerLayer {
    Q_OBJECT
public:
    explicit PinLayer(QObject* parent = nullptr);

    // Replaces the places shown; elements that are not objects are skipped.
    void setPins(const Json& pins);
    const Json& pins() const { return _pins; }
    // Called with the place whose marker was tapped.
    void setOnPinTapped(std::function<void(const Json& pin)> onTapped);

    // The key of a place's marker: "pin-" and its id.
    static QString markerKey(const Json& pin);

private:
    void rebuild();

    Json _pins = Json::array();
    std::function<void(const Json&)> _onTapped;
    std::shared_ptr<const MarkerContent> _parking;
    std::shared_ptr<const MarkerContent> _familiar;
    std::shared_ptr<const MarkerContent> _unfamiliar;
};

// The places of the dispatcher's fleet map. A parking is a drop standing on
// its point; a familiar place a larger and any other a smaller centred box.
inline constexpr double kFleetFamiliarPlaceBox = 54;
inline constexpr double kFleetPlaceBox = 44;

// The identity key of a place marker, so that the map keeps its state while
// the list is rebuilt: "warehouse-pin:" and the id. None while the whole world
// fits in the view with room for the marker (the map may show it twice).
// Without a camera (the map not ready yet) the key is given.
QString stablePinMarkerKey(const std::string& id, const std::optional<MapCamera>& camera, double markerWidth);

// The pictures of places with a photo on the fleet map, kept by the place,
// its photo version and whether the photo is there yet, so that a rebuilt
// marker list reuses the painted bubbles instead of drawing them again.
class PlacePhotoContents {
public:
    // `photo`: the decoded thumbnail; none or a null image: the fallback.
    std::shared_ptr<const MarkerContent> content(const Json& place, const std::optional<QImage>& photo);
    // Drops the pictures not asked for since the last call.
    void prune();
    std::size_t size() const { return _contents.size(); }

private:
    struct Entry {
        std::shared_ptr<const MarkerContent> content;
        bool used = true;
    };
    std::map<QString, Entry> _contents;
};

// A company place's marker on the fleet map, or none for an area of a
// facility or a place without a usable position. A place with a photo shows
// it in a round bubble (a parking inside its drop) from `photos`, with its
// thumbnail when there is one.
std::optional<Marker> fleetPlaceMarker(const Json& place, const std::optional<MapCamera>& camera,
                                       PlacePhotoContents* photos = nullptr,
                                       const std::optional<QImage>& photo = std::nullopt);

}  // namespace korvelan::fleet
