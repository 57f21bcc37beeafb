/*
 * Shows a trip's recorded route with the road trace fetched from the service, and polls until the
 * trace is ready. Replies, new recorded points and retries change the state and go through
 * rebuild, which updates the inner map or replaces it and then renews the banner. A generation
 * number ties the inner map's callbacks to the attempt they belong to. The owner's onReady needs
 * both a ready trace and a ready inner map, which may come in either order.
 */
#include "application/app/fleet/road_map.h"

#include "application/components/map_colours.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/foreground_poller.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"

namespace korvelan::fleet {

namespace {

// Text is taken without quotes, other values as their JSON text: the number 3 becomes "3".
QString textForm(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString failureText(const std::exception& failure) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&failure)) return api->message();
    return QString::fromUtf8(failure.what());
}

}  // namespace

HistoricalRoadMap::HistoricalRoadMap(KorvelanApi& api, HistoricalRoadMapOptions options,
                                     RouteMapEnvironment environment, QWidget* parent)
    : QWidget(parent), _api(api), _options(std::move(options)), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("historical-road-map"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Comes before the poller and the first banner, since showBanner does nothing without an inner
    // map.
    makeInner();
    // The callbacks below hold a guarded pointer, so one that runs after the widget is gone does
    // nothing.
    QPointer<HistoricalRoadMap> self(this);
    _poller = std::make_unique<ForegroundPoller>(
        kPollPeriod, [self] { return self && self->current(); },
        [self] {
            if (self) self->tick();
        },
        [self] {
            // Loads directly, without the tick count or the snapshot check in tick.
            if (self) launch(self->load());
        },
        _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance(),
        _environment.timers ? *_environment.timers : systemTimers());
    UiStrings::localized(this, [this] { showBanner(); });
    launch(load());
    _poller->start();
}

HistoricalRoadMap::~HistoricalRoadMap() {
    if (_poller) _poller->dispose();
}

QString HistoricalRoadMap::roadTracePath(const QString& tripId) {
    return QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/road-trace");
}

// Without a callback the page counts as current.
bool HistoricalRoadMap::current() const { return !_environment.pageIsCurrent || _environment.pageIsCurrent(); }

// Asks on each tick until the trace is ready, then only on multiples of kReadyTicks, or not at all
// for a snapshot. Ticks are counted from the start, so the first slow refresh can come sooner than
// a full round after the trace became ready.
void HistoricalRoadMap::tick() {
    ++_ticks;
    if (_status == QLatin1String("ready")) {
        if (_options.snapshot) return;
        if (_ticks % kReadyTicks == 0) launch(load());
        return;
    }
    launch(load());
}

QCoro::Task<> HistoricalRoadMap::load() {
    // One request at a time: a call made while another runs is dropped, not queued, and a later
    // tick asks again.
    if (_loading) co_return;
    _loading = true;
    try {
        QCoro::Task<Json> request = _scope(_api.get(roadTracePath(_options.tripId)));
        const Json reply = co_await std::move(request);
        // A missing or null status counts as unavailable and so leads to the error below.
        const QString status = reply.contains("status") && !reply.at("status").is_null()
                                   ? textForm(reply.at("status"))
                                   : QStringLiteral("unavailable");
        Json points = reply.contains("points") && reply.at("points").is_array() ? reply.at("points") : Json::array();
        int chunks = 0;
        if (reply.contains("unmatched_chunks") && reply.at("unmatched_chunks").is_number()) {
            const double value = std::trunc(reply.at("unmatched_chunks").get<double>());
            // The value is cut and limited before the cast, since a double outside the range of
            // int must not be converted: 2.9 gives 2, 5e12 gives 1000000000.
            if (std::isfinite(value)) chunks = static_cast<int>(std::clamp(value, -1e9, 1e9));
        }
        std::optional<QString> error;
        if (status == QLatin1String("disabled") || status == QLatin1String("unavailable")) {
            error = korvelan::tr("No se pudo preparar la imagen de la ruta.");
        }
        // A reply equal to what is shown leaves the map alone.
        if (status != _status || chunks != _unmatchedChunks || error != _error || points != _roadPoints) {
            _status = status;
            _unmatchedChunks = chunks;
            _error = error;
            _roadPoints = std::move(points);
            rebuild();
        }
        reportReady();
    } catch (const std::exception& failure) {
        // Status and road points stay as they were, so a route already drawn remains visible under
        // the error banner.
        _error = UiStrings::serverError(failureText(failure));
        rebuild();
    }
    _loading = false;
}

// Sets the status back to pending, which brings back the quick polling and the preparing banner.
// The old road points stay on the map until a new reply replaces them.
void HistoricalRoadMap::setRecordedPoints(const Json& points) {
    if (_options.snapshot || points == _options.recordedPoints) return;
    _options.recordedPoints = points;
    _status = QStringLiteral("pending");
    rebuild();
    launch(load());
}

void HistoricalRoadMap::retry() {
    // A new generation makes rebuild replace the inner map and mutes late callbacks of the old
    // one.
    ++_generation;
    _mapReady = false;
    // Lets onReady be called once more for the new attempt; nothing else resets this flag.
    _reported = false;
    _error.reset();
    rebuild();
    launch(load());
}

void HistoricalRoadMap::reportReady() {
    // Called after each handled reply and when the map reports; the call that finds both
    // conditions met goes on, and later ones stop at _reported.
    if (_status != QLatin1String("ready") || !_mapReady || _reported) return;
    _reported = true;
    // After the frame that shows the route has been drawn.
    QPointer<HistoricalRoadMap> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_options.onReady) self->_options.onReady();
    });
}

void HistoricalRoadMap::mapReported() {
    _mapReady = true;
    reportReady();
}

// An error comes before all else, even when the trace is ready. An empty text means no banner.
QString HistoricalRoadMap::bannerText() const {
    if (_error) return *_error;
    if (_status == QLatin1String("ready")) {
        if (_unmatchedChunks <= 0) return {};
        return korvelan::tr("Hay tramos sin correspondencia fiable: se muestran separados.");
    }
    return korvelan::tr("Preparando la ruta sobre las carreteras…");
}

void HistoricalRoadMap::rebuild() {
    ++_rebuilds;
    // The inner map stands while its generation does: new road points only
    // redraw its segments and more recorded points only move its markers, so
    // its base map stays ready and the camera where the user left it.
    const bool kept = _inner && _innerGeneration == _generation &&
                      (_innerPoints == _options.recordedPoints || _inner->setRecordedPoints(_options.recordedPoints));
    // Reached with false when the generation has changed or the inner map refused the new recorded
    // points; both need a new map.
    if (kept) {
        _innerPoints = _options.recordedPoints;
        _inner->setRoadPoints(_roadPoints);
    } else {
        makeInner();
    }
    showBanner();
}

void HistoricalRoadMap::makeInner() {
    QPointer<HistoricalRoadMap> self(this);
    const int generation = _generation;
    _innerGeneration = generation;
    _innerPoints = _options.recordedPoints;
    // The new map has to report before onReady can be called.
    _mapReady = false;
    RecordedRouteMapOptions options;
    options.recordedPoints = _options.recordedPoints;
    options.blackStops = _options.blackStops;
    options.roadPoints = _roadPoints;
    options.isStatic = _options.snapshot;
    options.baseMap.pageIsCurrent = _environment.pageIsCurrent;
    if (_environment.lifecycle) options.baseMap.lifecycle = _environment.lifecycle;
    if (_environment.timers) options.baseMap.timers = _environment.timers;
    options.driverName = _options.driverName;
    options.plate = _options.plate;
    options.onReady = [self, generation] {
        // A map from before a retry must not mark its successor as ready.
        if (self && self->_generation == generation) self->mapReported();
    };
    options.onError = [self, generation](const QString& text) {
        if (!self || self->_generation != generation) return;
        // An owner with an error handler gets the text instead of the banner, so no retry button
        // appears here in that case.
        if (self->_options.onError) {
            self->_options.onError(text);
        } else {
            self->_error = text;
            self->showBanner();
        }
    };
    auto* map = new RecordedRouteMap(std::move(options), _environment.baseMap, this);
    if (_inner) {
        layout()->replaceWidget(_inner, map);
        // deleteLater only acts once control is back in the event loop, so the old map is hidden
        // at once.
        _inner->hide();
        _inner->deleteLater();
    } else {
        layout()->addWidget(map);
    }
    _inner = map;
}

void HistoricalRoadMap::showBanner() {
    if (!_inner) return;
    const QString text = bannerText();
    // Both point into the banner about to be replaced, so they are cleared before the early return
    // as well.
    _bannerText = nullptr;
    _retry = nullptr;
    if (text.isEmpty()) {
        _inner->setBanner(nullptr, 0);
        return;
    }
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("route-map-banner"));
    banner->setAutoFillBackground(true);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, theme::map::route::kBanner);
    banner->setPalette(palette);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 6, 6, 6);
    _bannerText = new QLabel(text);
    _bannerText->setObjectName(QStringLiteral("route-map-banner-text"));
    _bannerText->setWordWrap(true);
    _bannerText->setFont(theme::font(12));
    row->addWidget(_bannerText, 1);
    // Only an error offers the retry; the preparing and unmatched texts stand alone.
    if (_error) {
        _retry = new TextButton(13);
        _retry->setObjectName(QStringLiteral("route-map-retry"));
        _retry->setLabel(korvelan::tr("Reintentar"));
        connect(_retry, &QPushButton::clicked, this, [this] { retry(); });
        row->addWidget(_retry);
    }
    _inner->setBanner(banner, 0);
}

}  // namespace korvelan::fleet
