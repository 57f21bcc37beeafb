#pragma once
// PinLayer: the company places of a map as markers. A parking gets the
// parking drop, any other place a round business marker, large when its
// drivers know it and small otherwise. Areas of a facility and places
// without a usable position get no marker.
#include <QString>
#include <functional>
#include <memory>

#include "application/core/json_value.h"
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

}  // namespace korvelan::fleet
