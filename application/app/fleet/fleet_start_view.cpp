/*
 * Works out the first view of the dispatcher's fleet map and makes a single attempt to better it
 * with the device's own position. The region comes from the time zone first and the locale second,
 * and is then looked up in a table of country views. DispatcherMapStart keeps that view and hands
 * a position fix to its caller if the fix is usable and nobody has claimed the map meanwhile. The
 * attempt's state is shared, so a late callback finds it finished, detached or gone and does
 * nothing.
 */
#include "application/app/fleet/fleet_start_view.h"

#include <QLocale>
#include <QTimeZone>
#include <cmath>

namespace korvelan::fleet {

namespace {

struct CountryView {
    const char* code;
    double lat;
    double lng;
    double zoom;
};

constexpr CountryView kCountries[] = {
    {"RO", 45.9432, 24.9668, 6.5}, {"ES", 40.4168, -3.7038, 6.0}, {"IC", 28.2916, -16.6291, 7.0},
    {"GB", 54.5, -2.5, 6.0},       {"FR", 46.6, 2.4, 6.0},        {"IT", 42.8, 12.8, 6.0},
    {"BG", 42.7, 25.5, 7.0},       {"DE", 51.2, 10.4, 6.0},       {"PL", 52.0, 19.1, 6.0},
    {"PT", 39.6, -8.0, 7.0},
};

// Each region named here needs a row in kCountries, or its zone would end in the fallback view.
constexpr std::pair<const char*, const char*> kTimeZones[] = {
    {"Europe/Bucharest", "RO"}, {"Europe/Madrid", "ES"}, {"Atlantic/Canary", "IC"}, {"Europe/London", "GB"},
    {"Europe/Paris", "FR"},     {"Europe/Rome", "IT"},   {"Europe/Sofia", "BG"},    {"Europe/Berlin", "DE"},
    {"Europe/Warsaw", "PL"},    {"Europe/Lisbon", "PT"},
};

// A Romanian locale on a generic zone is as likely a default as a choice.
constexpr const char* kGenericZones[] = {"CET", "CEST", "WET", "WEST", "GMT", "BST"};

}  // namespace

DispatcherMapView dispatcherMapView(const QString& countryCode, const QString& timeZone) {
    QString code;
    for (const auto& [zone, region] : kTimeZones) {
        if (timeZone == QLatin1String(zone)) code = QLatin1String(region);
    }
    // The locale counts only when the zone is not in the table: "Europe/Madrid" with "ro" gives
    // ES, while an unlisted zone with "ro" gives RO.
    if (code.isEmpty()) code = countryCode.toUpper();
    if (code == QLatin1String("RO")) {
        // Only a locale's RO can be cleared here, since "Europe/Bucharest" is not a generic zone.
        // "RO" with "CET" thus ends in the fallback below.
        for (const char* generic : kGenericZones) {
            if (timeZone == QLatin1String(generic)) code.clear();
        }
    }
    for (const CountryView& view : kCountries) {
        if (code == QLatin1String(view.code)) return {{view.lat, view.lng}, view.zoom, true};
    }
    return {{40.4168, -3.7038}, 11.5, false};
}

DispatcherMapView systemDispatcherMapView() {
    const QLocale locale = QLocale::system();
    const QString country =
        locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    return dispatcherMapView(country, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

// One attempt, shared by the position callback and the time limit: whichever
// comes first ends it, and the start's end leaves both with nothing to do.
struct DispatcherMapStart::Attempt {
    DispatcherMapStart* start = nullptr;
    std::function<void(LatLng)> onPosition;
    std::unique_ptr<Timer> limit;
    bool done = false;
};

DispatcherMapStart::DispatcherMapStart(DispatcherMapView view, DeviceLocation& location, Clock& clock,
                                       TimerSource& timers)
    : _view(view), _location(location), _clock(clock), _timers(timers) {}

// The attempt can outlive this object while a callback holds it, so its back pointer is cleared.
DispatcherMapStart::~DispatcherMapStart() {
    if (_attempt) {
        _attempt->start = nullptr;
        _attempt->limit.reset();
    }
}

bool DispatcherMapStart::usable(const DevicePosition& position, WallTime now) {
    if (!std::isfinite(position.lat) || !std::isfinite(position.lng)) return false;
    if (std::abs(position.lat) > 90 || std::abs(position.lng) > 180) return false;
    if (!std::isfinite(position.accuracyMetres) || position.accuracyMetres > kMaxAccuracyMetres) return false;
    // The earlier time is taken from the later, so a fix stamped 90 s ahead passes just like one
    // 90 s old, and 121 s either way fails.
    const auto gap = position.at > now ? position.at - now : now - position.at;
    return gap <= kMaxFixAge;
}

void DispatcherMapStart::resolve(std::function<void(LatLng)> onPosition) {
    // Nothing sets _resolving back, so a second call does nothing, even when the first stopped at
    // the permission.
    if (_claimed || _resolving) return;
    _resolving = true;
    const LocationPermission permission = _location.permission();
    if (permission != LocationPermission::Always && permission != LocationPermission::WhileInUse) return;
    auto attempt = std::make_shared<Attempt>();
    attempt->start = this;
    attempt->onPosition = std::move(onPosition);
    _attempt = attempt;
    // The attempt owns this timer; a strong capture here would make a cycle that keeps both alive.
    attempt->limit = _timers.singleShot(kAttemptLimit, [weak = std::weak_ptr<Attempt>(attempt)] {
        if (auto held = weak.lock()) held->done = true;
    });
    _location.currentPosition(kFixLimit, [weak = std::weak_ptr<Attempt>(attempt)](std::optional<DevicePosition> fix) {
        const auto held = weak.lock();
        if (!held || held->done || !held->start) return;
        // Marked before the fix is judged: an unusable or absent one also uses up the attempt.
        held->done = true;
        held->limit.reset();
        DispatcherMapStart& start = *held->start;
        if (!fix || start._claimed || !usable(*fix, start._clock.now())) return;
        start._resolvedByPosition = true;
        if (held->onPosition) held->onPosition(LatLng{fix->lat, fix->lng});
    });
}

}  // namespace korvelan::fleet
