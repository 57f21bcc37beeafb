#pragma once
// ViewportPins: the company places of the area a map shows. The map hands it
// its visible bounds after every camera change; the feed pads the area by
// 12 %, snaps it outwards to a grid of a thousandth of a degree (so small
// moves ask the same question), waits 180 ms for the camera to rest, asks the
// service for the places in the box and refreshes every 30 s once started.
// Answers are handed on only while the owner says it is active and the
// question has not changed since it was asked.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/mapview/geo.h"

namespace korvelan {
class KorvelanApi;
class MapView;
}  // namespace korvelan

namespace korvelan::fleet {

// The snapped box of a query, in degrees.
struct PinBox {
    double minLat = 0;
    double maxLat = 0;
    double minLng = 0;
    double maxLng = 0;
    friend bool operator==(const PinBox&, const PinBox&) = default;
};

class ViewportPins : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kDebounce{180};
    static constexpr Duration kRefreshPeriod{30'000};
    // Share of the span added on each side.
    static constexpr double kPadding = 0.12;
    // Until the map gives its bounds: the area around Madrid.
    static inline const QString kInitialQuery = QStringLiteral("min_lat=40.1&max_lat=40.8&min_lng=-4.2&max_lng=-3.2");

    using PinsHandler = std::function<void(const Json& pins)>;
    using ErrorHandler = std::function<void(const std::exception& error)>;

    // Nothing is requested until bounds, start or refresh.
    ViewportPins(KorvelanApi& api, std::function<bool()> isActive, PinsHandler onPins, ErrorHandler onError = {},
                 TimerSource& timers = systemTimers(), QObject* parent = nullptr);
    ~ViewportPins() override;

    // The map's visible area; may change the query and schedule a refresh.
    void bounds(const LatLngBounds& visible);
    // Starts the periodic refresh (once) and refreshes now; the map is ready.
    void start();
    // One request when the feed is active and none for this question runs.
    QCoro::Task<> refresh();
    // A place was saved: the answer of a running request is stale.
    void invalidate();
    // Stops the feed for good.
    void dispose();

    // Feeds the view's camera changes in and starts the feed when the view
    // is ready (at once when it is already).
    void follow(MapView& view);

    const QString& query() const { return _query; }
    std::int64_t generation() const { return _generation; }
    std::optional<PinBox> lastBox() const { return _lastBox; }
    bool loading() const { return _loading; }
    bool disposed() const { return _disposed; }
    bool started() const { return static_cast<bool>(_periodic); }
    bool debouncing() const { return _debounce && _debounce->isActive(); }

    // The padded, snapped box of a visible area and its query text.
    static PinBox boxFor(const LatLngBounds& visible);
    static QString queryFor(const PinBox& box);

private:
    void schedule();

    KorvelanApi& _api;
    std::function<bool()> _isActive;
    PinsHandler _onPins;
    ErrorHandler _onError;
    TimerSource& _timers;
    std::unique_ptr<Timer> _periodic;
    std::unique_ptr<Timer> _debounce;
    bool _disposed = false;
    bool _loading = false;
    bool _rerun = false;
    QString _query = kInitialQuery;
    std::int64_t _generation = 0;
    std::int64_t _requestGeneration = -1;
    std::optional<PinBox> _lastBox;
    PageScope _scope;
};

}  // namespace korvelan::fleet
