#pragma once
// HistoricalRoadMap: a trip's recorded route on a RecordedRouteMap, with the
// road segments the service matched to it added once it reports them ready.
// It polls the road trace every 3 s until then and every 30 s after (never
// again in snapshot mode, where the map is being made into an image).
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "application/app/fleet/route_map.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;

namespace korvelan {
class ForegroundPoller;
class KorvelanApi;
class Lifecycle;
class Navigator;
class TextButton;
}  // namespace korvelan

namespace korvelan::fleet {

struct RouteMapEnvironment {
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    // The hosting page is the top-most one (none: always).
    std::function<bool()> pageIsCurrent;
    RouteBaseMapFactory baseMap;
    // Where the stored route image opens on a page of its own (none: it does not open).
    QPointer<Navigator> navigator;
    // The hosting page's snack bar.
    std::function<void(const QString&)> showSnack;
};

struct HistoricalRoadMapOptions {
    QString tripId;
    QString driverName;
    QString plate;
    Json recordedPoints = Json::array();
    Json blackStops = Json::array();
    // Made into an image: static, polls no more once ready, ignores new points.
    bool snapshot = false;
    // Once per inner map, when both the matched route and the base map are ready.
    std::function<void()> onReady;
    // When given, base-map errors go here instead of the map's own banner.
    std::function<void(const QString&)> onError;
};

class HistoricalRoadMap : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(3);
    // Once ready, an interactive map reads again on every tenth tick (30 s).
    static constexpr int kReadyTicks = 10;

    HistoricalRoadMap(KorvelanApi& api, HistoricalRoadMapOptions options, RouteMapEnvironment environment = {},
                      QWidget* parent = nullptr);
    ~HistoricalRoadMap() override;

    static QString roadTracePath(const QString& tripId);

    QCoro::Task<> load();
    void tick();
    // Recorded points given again by the host: a changed list reads the
    // trace again (not in snapshot mode).
    void setRecordedPoints(const Json& points);
    // "Reintentar": a fresh inner map and a new read.
    void retry();

    const QString& status() const { return _status; }
    const Json& roadPoints() const { return _roadPoints; }
    int unmatchedChunks() const { return _unmatchedChunks; }
    const std::optional<QString>& error() const { return _error; }
    int generation() const { return _generation; }
    bool loading() const { return _loading; }
    bool mapReady() const { return _mapReady; }
    // Times the shown data changed (a poll equal to the shown one changes nothing).
    int rebuilds() const { return _rebuilds; }
    RecordedRouteMap* innerMap() const { return _inner; }
    // The banner's text; empty when the map stands alone.
    QString bannerText() const;

private:
    void rebuild();
    void makeInner();
    void showBanner();
    void reportReady();
    void mapReported();
    bool current() const;

    KorvelanApi& _api;
    HistoricalRoadMapOptions _options;
    RouteMapEnvironment _environment;
    std::unique_ptr<ForegroundPoller> _poller;
    int _ticks = 0;
    bool _loading = false;
    bool _mapReady = false;
    bool _reported = false;
    QString _status = QStringLiteral("pending");
    Json _roadPoints = Json::array();
    int _unmatchedChunks = 0;
    int _generation = 0;
    int _rebuilds = 0;
    std::optional<QString> _error;
    QPointer<RecordedRouteMap> _inner;
    int _innerGeneration = -1;
    Json _innerPoints;
    QLabel* _bannerText = nullptr;
    TextButton* _retry = nullptr;
    PageScope _scope;
};

}  // namespace korvelan::fleet
