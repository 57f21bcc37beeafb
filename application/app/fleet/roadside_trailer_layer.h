#pragma once
// RoadsideTrailerLayer: the trailers left at the roadside as markers of any
// map: the plate on a white tag over a dark round trailer badge with a small
// pointer, standing on the trailer's GPS point. It reads the list once when
// made and every 15 s while the application is in the foreground and its
// page is the current one, at once on a return to the foreground, and
// rebuilds its markers only when the service's answer changed.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <functional>
#include <memory>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/mapview/marker_layer.h"

namespace korvelan {
class KorvelanApi;
class Lifecycle;
}  // namespace korvelan

namespace korvelan::fleet {

// The trailer drawn in `box` with `colour`: a box body on two wheels with a
// coupling bar in front. Stands in for the trailer pages' own icon.
void paintRoadsideTrailerIcon(QPainter& painter, const QRectF& box, const QColor& colour);

class RoadsideTrailerLayer : public MarkerLayer {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod{15'000};
    static constexpr QSizeF kMarkerSize{108, 76};
    static inline const QString kPath = QStringLiteral("/roadside-trailers");

    using LoadedHandler = std::function<void(const Json& records)>;

    // `isCurrent` answers whether the layer's page is the top-most route
    // (none: always). Reads once now.
    RoadsideTrailerLayer(KorvelanApi& api, LoadedHandler onLoaded = {}, std::function<bool()> isCurrent = {},
                         Lifecycle* lifecycle = nullptr, TimerSource& timers = systemTimers(),
                         QObject* parent = nullptr);
    ~RoadsideTrailerLayer() override;

    // One read, skipped while one runs.
    QCoro::Task<> read();
    const Json& records() const { return _records; }
    bool loading() const { return _loading; }
    bool foreground() const { return _foreground; }
    // Times the markers were rebuilt from a changed answer (for tests).
    int rebuilds() const { return _rebuilds; }

    // What a tap on a marker does; by default the record's detail sheet
    // opens over the map.
    void setOnTrailerTapped(std::function<void(const Json& record)> onTapped);

    // The painted marker of one record (its point, key, label and tap).
    Marker markerFor(const Json& record) const;

private:
    void rebuild();

    KorvelanApi& _api;
    LoadedHandler _onLoaded;
    std::function<bool()> _isCurrent;
    Lifecycle* _lifecycle;
    int _observer = 0;
    std::unique_ptr<Timer> _timer;
    bool _loading = false;
    bool _foreground = true;
    Json _records = Json::array();
    int _rebuilds = 0;
    std::function<void(const Json&)> _onTapped;
    PageScope _scope;
};

}  // namespace korvelan::fleet
