/*
 * Polls the fleet list and turns the rows that yield a map position into tappable markers for a
 * smooth truck layer. A timer tick passes the foreground and page checks before it starts a read,
 * while the first read, from the constructor, skips them. A good read replaces the kept rows, then
 * rebuild() makes all samples anew from them and hands them over as one list. A tap goes to the
 * handler that was set or, without one, to a details dialog over the map.
 */
#include "application/app/place_pages/zone_fleet_layer.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>

#include "application/api/korvelan_api.h"
#include "application/app/fleet/live_truck_marker.h"
#include "application/app/fleet/truck_map_fix.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_message_box.h"

namespace korvelan::places {

namespace {

// A missing key and a value that is not text both give an empty string, so callers can join or
// show the result unchecked.
QString rowText(const Json& row, const char* key) {
    const auto found = row.find(key);
    return found != row.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

}  // namespace

QString zoneTruckSignal(const Json& row) {
    QString shown = QStringLiteral("—");
    const auto last = row.find("last_position");
    if (last != row.end() && last->is_object()) {
        if (const std::optional<ServiceTime> at = parseServiceTime(rowText(*last, "recorded_at"))) {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
            shown = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(QStringLiteral("HH:mm"));
        }
    }
    return UiStrings::format(korvelan::tr("Última señal {0}"), {shown});
}

ZoneFleetLayer::ZoneFleetLayer(KorvelanApi& api, MapView& view, ZoneFleetEnvironment environment, QObject* parent)
    : QObject(parent),
      _api(api),
      _view(&view),
      _lifecycle(environment.lifecycle ? environment.lifecycle : &Lifecycle::instance()),
      _isCurrent(std::move(environment.isCurrent)) {
    Clock& clock = environment.clock ? *environment.clock : systemClock();
    TimerSource& timers = environment.timers ? *environment.timers : systemTimers();
    _trucks = std::make_unique<fleet::SmoothTruckLayer>(view, clock, timers, *_lifecycle);
    _trucks->setShowRoadLayer(false);
    _timer = timers.periodic(kPollPeriod, [this] { tick(); });
    // The read comes last because rebuild() uses _trucks, which must exist by the time a reply is
    // handled.
    launch(load());
}

// Stops the ticks before the members go: they are destroyed in reverse order, so _scope and _rows
// would otherwise be gone while the timer still existed.
ZoneFleetLayer::~ZoneFleetLayer() { _timer.reset(); }

void ZoneFleetLayer::tick() {
    if (!_lifecycle->isForeground()) return;
    if (_isCurrent && !_isCurrent()) return;
    launch(load());
}

QCoro::Task<> ZoneFleetLayer::load() {
    if (_busy) co_return;
    // Set before the wait, so that a tick or a caller arriving meanwhile returns at once.
    _busy = true;
    try {
        QCoro::Task<Json> request = _scope(_api.getList(kPath));
        const Json reply = co_await std::move(request);
        // Gathered in a local list first, so that an exception on the way leaves _rows as it was.
        Json rows = Json::array();
        for (const Json& item : reply) {
            if (item.is_object()) rows.push_back(item);
        }
        _rows = std::move(rows);
        rebuild();
    } catch (const std::exception&) {
        // The trucks last shown stay; the next tick tries again.
    }
    _busy = false;
}

void ZoneFleetLayer::setOnTruckTapped(std::function<void(const Json&)> onTapped) { _onTapped = std::move(onTapped); }

QDialog* ZoneFleetLayer::showDetails(QWidget* parent, const Json& row, Navigator* navigator) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("zone-truck-details"));
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(rowText(row, "driver_name"));
    setOutsideMessage(*box, rowText(row, "driver_name"), rowText(row, "plate") + u'\n' + zoneTruckSignal(row));
    QPushButton* close = box->addButton(korvelan::tr("Cerrar"), QMessageBox::AcceptRole);
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    if (navigator) navigator->pushOverlay(box);
    // open() returns while the box is still up, and the box deletes itself on closing, so the
    // returned pointer is good only until then.
    box->open();
    return box;
}

void ZoneFleetLayer::rebuild() {
    if (!_view) return;
    QList<fleet::TruckMarkerSample> samples;
    int index = 0;
    for (const Json& row : _rows) {
        // Counts skipped rows too: if the second row has no fix and the third has no key, the
        // third becomes "zone-truck-3".
        ++index;
        const std::optional<fleet::TruckMapFix> fix = fleet::TruckMapFix::fromRow(row, true);
        if (!fix) continue;
        fleet::LiveTruckMarker marker;
        marker.driverName = rowText(row, "driver_name");
        marker.plate = rowText(row, "plate");
        QPointer<ZoneFleetLayer> self(this);
        // The row is copied because the next read replaces _rows; the guarded pointer covers a tap
        // after the layer is gone.
        marker.onTap = [self, row] {
            if (!self) return;
            if (self->_onTapped) self->_onTapped(row);
            else if (self->_view) showDetails(self->_view, row);
        };
        const QString key = fix->key.isEmpty() ? QStringLiteral("zone-truck-%1").arg(index) : fix->key;
        samples.append(fleet::TruckMarkerSample{*fix, marker.marker(fix->position, kMarkerBox, kMarkerAlignment, key),
                                                fleet::noTrailLines()});
    }
    _trucks->setSamples(std::move(samples));
}

}  // namespace korvelan::places
