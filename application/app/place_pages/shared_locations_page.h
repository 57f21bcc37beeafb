#pragma once
// SharedLocationsPage ("Mapa de ubicaciones"): the company's places on a map
// for every role, read through the page's own viewport feed and photo cache,
// with a search by company name or address (local at once, on the service
// 350 ms after the last key from 2 characters) and, for users who may create
// places, a new place at a tapped or long-pressed point. A marker opens the
// place sheet.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/places/pin_photo_cache.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/mapview/geo.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace korvelan {
class KorvelanApi;
class Lifecycle;
class MapLayer;
class MapView;
class MarkerContent;
class MarkerLayer;
class Navigator;
namespace fleet {
class RoadsideTrailerLayer;
class ViewportPins;
}  // namespace fleet
}  // namespace korvelan

namespace korvelan::places {

class PlaceMapBackdrop;

struct SharedLocationsEnvironment {
    std::function<MapLayer*()> baseMap;
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
};

class SharedLocationsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kSearchDebounce{350};
    static constexpr int kSearchMinimum = 2;
    static constexpr int kMostSuggestions = 25;
    static constexpr int kSuggestionsHeight = 220;
    static constexpr LatLng kStartCenter{40.4168, -3.7038};
    static constexpr double kStartZoom = 11.5;
    static constexpr double kChosenZoom = 17;
    static constexpr double kMaxZoom = 20;

    using ShowPin = std::function<void(const Json& place)>;
    using CreatePin = std::function<QCoro::Task<>(LatLng position)>;

    // Without `createPin` the page is read-only.
    SharedLocationsPage(KorvelanApi& api, Navigator* navigator, ShowPin showPin, CreatePin createPin = {},
                        SharedLocationsEnvironment environment = {}, QWidget* parent = nullptr);
    ~SharedLocationsPage() override;

    const Json& places() const { return _places; }
    const Json& serverResults() const { return _serverResults; }
    const QString& query() const { return _query; }
    const std::optional<QString>& error() const { return _error; }
    bool loaded() const { return _loaded; }
    bool addMode() const { return _addMode; }
    bool mapReady() const { return _mapReady; }
    bool readOnly() const { return !_createPin; }
    bool photoRetry() const { return _photoRetry; }
    // Feed results that changed what the page shows.
    int applied() const { return _applied; }
    // The places without a facility whose name and address hold the query.
    std::vector<Json> localMatches() const;
    // What the suggestion card lists while the query is not empty.
    std::vector<Json> suggestions() const;
    fleet::ViewportPins& feed() const { return *_feed; }
    MapView* map() const { return _map; }
    MarkerLayer* markers() const { return _markers; }
    std::size_t keptMarkerDrawings() const { return _contents.size(); }
    QLineEdit* searchField() const { return _search; }
    QWidget* suggestionCard() const { return _card; }
    QToolButton* addButton() const { return _add; }
    QWidget* readOnlyChip() const { return _readOnly; }

    QCoro::Task<> load();
    void accept(const Json& pins);
    void searchPins(const QString& text);
    QCoro::Task<> create(LatLng position);
    void chooseSuggestion(const Json& place);
    void toggleAddMode();
    // Taps and long presses on the map, at a coordinate.
    void tapAt(LatLng point);
    void longPressAt(LatLng point);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool active() const;
    QCoro::Task<> search(QString query, int generation);
    QCoro::Task<> awaitPhoto(SharedTask<QByteArray> photo);
    std::optional<QImage> photo(const Json& place);
    // The drawing of a place's marker: the one kept for its key, else a new
    // one; kept in `used` either way.
    std::shared_ptr<const MarkerContent> markerContent(const Json& place, const std::optional<QImage>& photo,
                                                       std::map<QString, std::shared_ptr<const MarkerContent>>& used);
    void render();
    void renderMarkers();
    void renderSuggestions();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    ShowPin _showPin;
    CreatePin _createPin;
    SharedLocationsEnvironment _environment;
    Lifecycle* _lifecycle;
    int _lifecycleObserver = 0;

    Json _places = Json::array();
    Json _serverResults = Json::array();
    QString _query;
    std::optional<QString> _error;
    bool _foreground = true;
    int _searchGeneration = 0;
    std::unique_ptr<Timer> _searchTimer;
    bool _loaded = false;
    bool _addMode = false;
    bool _mapReady = false;
    bool _photoRetry = false;
    int _applied = 0;
    MapPinPhotoCache _photos;
    // The drawings of the markers shown last: only those are kept.
    std::map<QString, std::shared_ptr<const MarkerContent>> _contents;

    QLineEdit* _search = nullptr;
    QLabel* _errorLabel = nullptr;
    QProgressBar* _progress = nullptr;
    MapView* _map = nullptr;
    PlaceMapBackdrop* _backdrop = nullptr;
    MarkerLayer* _markers = nullptr;
    fleet::RoadsideTrailerLayer* _trailers = nullptr;
    QWidget* _card = nullptr;
    QVBoxLayout* _cardRows = nullptr;
    QToolButton* _add = nullptr;
    QWidget* _readOnly = nullptr;
    std::unique_ptr<fleet::ViewportPins> _feed;
    PageScope _scope;
};

}  // namespace korvelan::places
