#pragma once
// RoadsideTrailersPage: "Remolques en el mapa", the trailers left at the
// roadside on a map and in a list below it. The page reads the list when it
// opens and on its refresh button; its map's trailer layer keeps the list
// fresh and moves the map to the first trailer the first time there is one.
// A tap on a row moves the map there and opens the trailer's sheet.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace korvelan {
class KorvelanApi;
class Lifecycle;
class MapLayer;
class MapView;
class Navigator;
class TextButton;
}  // namespace korvelan

namespace korvelan::fleet {

class RoadsideTrailerLayer;

struct RoadsideTrailersEnvironment {
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    // Makes the page's base map, the bottom layer of its map; none leaves the
    // plain background (the application hands in its pale base map).
    std::function<MapLayer*()> baseMap;
};

class RoadsideTrailersPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTrailerZoom = 15;
    static constexpr double kRowZoom = 16;
    static constexpr double kMaxZoom = 19;
    // Where the map opens while no trailer is known.
    static constexpr double kStartLatitude = 40.0;
    static constexpr double kStartLongitude = -3.0;
    static constexpr double kStartZoom = 5;
    static constexpr int kListMaxHeight = 220;
    static constexpr double kListShare = 0.27;
    static inline const QString kCredits =
        QStringLiteral("© OpenMapTiles · © OpenStreetMap contributors · OpenFreeMap");

    using Environment = RoadsideTrailersEnvironment;

    RoadsideTrailersPage(KorvelanApi& api, Navigator* navigator, Environment environment = {},
                         QWidget* parent = nullptr);
    ~RoadsideTrailersPage() override;

    // One read of the list, skipped while one runs.
    QCoro::Task<> read();

    const Json& records() const { return _records; }
    const std::optional<QString>& error() const { return _error; }
    bool loading() const { return _loading; }
    bool centred() const { return _centred; }
    MapView* map() const { return _map; }
    RoadsideTrailerLayer* layer() const { return _layer; }
    QListWidget* list() const { return _list; }
    QString title() const;

    // What a row's tap does: the map moves there and the sheet opens.
    void openRecord(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void loaded(const Json& records);
    void render();
    void fitList();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _records = Json::array();
    std::optional<QString> _error;
    bool _loading = false;
    bool _centred = false;

    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _empty = nullptr;
    MapView* _map = nullptr;
    RoadsideTrailerLayer* _layer = nullptr;
    QListWidget* _list = nullptr;
    PageScope _scope;
};

}  // namespace korvelan::fleet
