#pragma once
// PinPositionPage: one position chosen on the map, helped by an address
// search: where a place's pin stands (the trucks' entrance), confirmed with
// "Guardar", or where a new parking lies, where the first tap returns the
// point at once. An address picked in the search stays the point's address
// while the pin stays within 50 m of it.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/mapview/geo.h"

class QLabel;
class QPushButton;

namespace korvelan {
class AddressField;
class KorvelanApi;
class MapLayer;
class MapView;
class MarkerLayer;
class Navigator;
class TextButton;
}  // namespace korvelan

namespace korvelan::places {

class PlaceMapBackdrop;

struct PinPositionOptions {
    bool popOnTap = false;
    bool parkingMode = false;
    // Told the address that belongs to the chosen point, or an empty text.
    std::function<void(const QString& address)> onAddress;
    // The page's result: the chosen point; never called when the user goes back.
    std::function<void(LatLng point)> onResult;
    // Makes the map's base layer; none leaves the plain background.
    std::function<MapLayer*()> baseMap;
};

class PinPositionPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoom = 18;
    // An address describes a point no farther than this.
    static constexpr double kAddressReachMetres = 50;

    PinPositionPage(LatLng initial, KorvelanApi& api, Navigator* navigator, PinPositionOptions options,
                    QWidget* parent = nullptr);
    ~PinPositionPage() override;

    LatLng position() const { return _position; }
    std::optional<LatLng> addressPoint() const { return _addressPoint; }
    MapView* map() const { return _map; }
    AddressField* addressField() const { return _address; }
    QPushButton* actionButton() const;
    QString title() const;

    // A tap on the map at a coordinate.
    void tapAt(const LatLng& point);
    // A result picked in the address search.
    void addressPicked(const Json& suggestion);
    // The title bar's action: closes with the current position.
    void confirm();

private:
    void finish(LatLng point);
    void showPin();

    LatLng _position;
    std::optional<LatLng> _addressPoint;
    QPointer<Navigator> _navigator;
    PinPositionOptions _options;
    bool _finished = false;

    QLabel* _title = nullptr;
    TextButton* _action = nullptr;
    AddressField* _address = nullptr;
    QLabel* _hint = nullptr;
    MapView* _map = nullptr;
    MarkerLayer* _pin = nullptr;
    PlaceMapBackdrop* _backdrop = nullptr;
};

}  // namespace korvelan::places
