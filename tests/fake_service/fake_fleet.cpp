// The demo company's simulated fleet and the routes that serve it: the fleet
// rows, live positions, the catalogue, shifts, the company places and the
// address search.
#include "tests/fake_service/fake_fleet.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <optional>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"
#include "tools/map_data/map_data.h"

namespace korvelan::testing {

namespace {

constexpr double kMetresPerDegreeLat = 111'035.0;
constexpr double kMadridLat = 40.4168;
const double kMetresPerDegreeLng = 111'320.0 * std::cos(kMadridLat * M_PI / 180);
constexpr int kTrailPoints = 18;
constexpr int kTrailStepSeconds = 20;

struct Point {
    double lat = 0;
    double lng = 0;
};

// A deterministic stream of numbers in [0, 1) for one truck.
class Dice {
public:
    explicit Dice(unsigned seed) : _state(seed * 2654435761u + 12345u) {}
    double next() {
        _state = _state * 1664525u + 1013904223u;
        return double(_state >> 8) / double(1u << 24);
    }

private:
    unsigned _state;
};

// A closed loop of the demo map's streets.
struct Route {
    std::vector<Point> points;
    std::vector<double> along;  // metres from the first point to each point
    double length = 0;

    Point at(double metres) const {
        metres = std::fmod(metres, length);
        if (metres < 0) metres += length;
        const auto next = std::upper_bound(along.begin(), along.end(), metres);
        const std::size_t i = std::size_t(std::max<std::ptrdiff_t>(1, next - along.begin()));
        if (i >= points.size()) return points.back();
        const double span = along[i] - along[i - 1];
        const double f = span > 0 ? (metres - along[i - 1]) / span : 0;
        return {points[i - 1].lat + f * (points[i].lat - points[i - 1].lat),
                points[i - 1].lng + f * (points[i].lng - points[i - 1].lng)};
    }
};

Point fleetPointOf(const mapdata::LonLat& p) { return {p.lat, p.lon}; }

Route routeThrough(std::vector<Point> points) {
    Route route;
    route.points = std::move(points);
    route.along.push_back(0);
    for (std::size_t i = 1; i < route.points.size(); ++i) {
        const double dLat = (route.points[i].lat - route.points[i - 1].lat) * kMetresPerDegreeLat;
        const double dLng = (route.points[i].lng - route.points[i - 1].lng) * kMetresPerDegreeLng;
        route.along.push_back(route.along.back() + std::hypot(dLat, dLng));
    }
    route.length = route.along.back();
    return route;
}

// Every fourth truck drives round a ring motorway; the others drive round
// blocks of the secondary streets, from crossing to crossing, so that they
// stay on the streets the map draws.
Route routeOf(int truck) {
    Dice dice(unsigned(truck) + 7);
    if (truck % 4 == 3) {
        static const std::vector<std::vector<mapdata::LonLat>> rings = mapdata::ringMotorways();
        const auto& ring = rings[std::size_t(truck / 4) % std::min<std::size_t>(2, rings.size())];
        std::vector<Point> points;
        for (const auto& p : ring) points.push_back(fleetPointOf(p));
        return routeThrough(std::move(points));
    }
    static const mapdata::StreetGrid grid = mapdata::secondaryStreets();
    // Crossings within 6 km of the centre, inside the grid's 7 km circle.
    const int width = 1 + int(dice.next() * 3), height = 1 + int(dice.next() * 3);
    const int i0 = -4 + int(dice.next() * (8 - height)), j0 = -4 + int(dice.next() * (8 - width));
    std::vector<Point> points;
    for (const auto& [i, j] : {std::pair{i0, j0}, std::pair{i0, j0 + width}, std::pair{i0 + height, j0 + width},
                               std::pair{i0 + height, j0}, std::pair{i0, j0}}) {
        points.push_back(fleetPointOf(grid.crossing(i, j)));
    }
    return routeThrough(std::move(points));
}

std::string iso(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(Qt::ISODate).toStdString();
}

const char* const kNames[] = {"Javier Moreno", "Lucía Navarro", "Carlos Romero", "Elena Gil",
                              "Pablo Serrano", "Marta Molina",  "Diego Ortiz",   "Raquel Delgado",
                              "Hugo Castro",   "Nuria Rubio",   "Sergio Marín",  "Irene Sanz"};
const char* const kLetters = "BCDFGHJKLMNPRSTVWXYZ";

std::string plateOf(int truck) {
    std::string plate = std::to_string(1000 + (truck * 7919 + 311) % 9000) + " ";
    for (int k = 0; k < 3; ++k) plate.push_back(kLetters[(truck * (k + 3) + k * 7 + 5) % 20]);
    return plate;
}

// One truck as the simulation sees it.
struct Truck {
    int index = 0;
    std::string shift;
    std::string member;
    std::string driver;
    std::string plate;
    Route route;
    double speedKmh = 0;
    double phase = 0;
    bool inTraffic = false;
    bool stale = false;
    std::optional<Point> parkedAt;  // a stop of its trip with a known place
    Json presence;                  // the company place it stands at, or null
    Json parkingPresence;           // the parking it stands in (or outside every one), or null

    Point at(double seconds) const {
        if (parkedAt) return *parkedAt;
        return route.at(phase + speedKmh / 3.6 * seconds);
    }
};

Truck truckOf(int i, int count, const std::vector<std::pair<std::string, std::string>>& drivers,
              const std::vector<std::string>& plates) {
    Dice dice(unsigned(i) * 31 + 3);
    Truck t;
    t.index = i;
    t.shift = "sh-" + std::to_string(201 + i);
    if (std::size_t(i) < drivers.size()) {
        t.member = drivers[std::size_t(i)].first;
        t.driver = drivers[std::size_t(i)].second;
    } else {
        t.member = "m-fleet-" + std::to_string(i + 1);
        t.driver = kNames[i % 12];
    }
    t.plate = std::size_t(i) < plates.size() && !plates[std::size_t(i)].empty() ? plates[std::size_t(i)] : plateOf(i);
    t.route = routeOf(i);
    t.phase = t.route.length * dice.next();
    t.inTraffic = i % 4 == 1;
    t.speedKmh = t.inTraffic ? 12 : std::round(28 + 40 * dice.next());
    // The last truck of the demo fleet has lost its signal.
    t.stale = count >= FleetSimulation::kDemoTrucks && i == FleetSimulation::kDemoTrucks - 1;
    return t;
}

// A truck the company's trips have off the road stands where it is, or at
// the stop its driver works.
Truck standing(Truck t, const std::function<bool(const std::string&)>& stands,
               const std::function<Json(const std::string&)>& whereabouts) {
    if (stands && !t.member.empty() && stands(t.member)) {
        t.speedKmh = 0;
        t.inTraffic = false;
    }
    if (whereabouts && !t.member.empty() && t.speedKmh == 0) {
        const Json at = whereabouts(t.member);
        if (at.is_object()) {
            const auto lat = at.find("lat");
            const auto lng = at.find("lng");
            if (lat != at.end() && lat->is_number() && lng != at.end() && lng->is_number())
                t.parkedAt = Point{lat->get<double>(), lng->get<double>()};
            t.presence = at.value("facility_presence", Json());
            t.parkingPresence = at.value("parking_presence", Json());
        }
    }
    return t;
}

// Six decimals, about 10 cm: as precise as a GPS fix says anything.
double rounded(double degrees) { return std::round(degrees * 1e6) / 1e6; }

Json pointJson(const Point& p) { return {{"lat", rounded(p.lat)}, {"lng", rounded(p.lng)}}; }

Json motionOf(const Truck& t, qint64 seconds, bool withTrail) {
    const qint64 seen = t.stale ? seconds - 600 : seconds;
    const Point now = t.at(double(seen));
    Json motion = {{"road_position", {{"lat", rounded(now.lat)}, {"lng", rounded(now.lng)}, {"at", iso(seen)}}},
                   {"position_source", "gps-live"},
                   {"speed_kmh", t.stale ? 0 : int(t.speedKmh)},
                   {"in_traffic", t.inTraffic && !t.stale},
                   {"stale", t.stale}};
    if (!withTrail) return motion;
    // As the service records it: a point at every step of its clock, kept
    // from read to read, and the newest fix at the end. A point's traffic is
    // that of the step it ends, so it stays with the point.
    const qint64 lastStep = (seen - 1) / kTrailStepSeconds * kTrailStepSeconds;
    Json trail = Json::array();
    const auto record = [&](qint64 when) {
        Json point = pointJson(t.at(double(when)));
        point["at"] = iso(when);
        const qint64 step = (when + kTrailStepSeconds - 1) / kTrailStepSeconds % kTrailPoints;
        if (t.index % 4 == 1 && step >= 5 && step <= 11) point["congested"] = true;
        if (t.index % 4 == 2 && step >= 3 && step <= 8) point["slowed"] = true;
        trail.push_back(std::move(point));
    };
    for (int k = kTrailPoints - 2; k >= 0; --k) record(lastStep - k * kTrailStepSeconds);
    record(seen);
    motion["road_trail"] = std::move(trail);
    Json waits = Json::array();
    if (t.index % 3 == 0) {
        Json wait = pointJson(t.at(double(seen - 120)));
        wait["start"] = 0;
        wait["end"] = 240 + 60 * (t.index % 5);
        wait["traffic_verified"] = true;
        wait["congested"] = t.index % 2 == 0;
        waits.push_back(std::move(wait));
    }
    motion["traffic_waits"] = std::move(waits);
    return motion;
}

Json rowOf(const Truck& t, qint64 seconds) {
    const qint64 seen = t.stale ? seconds - 600 : seconds;
    Json last = pointJson(t.at(double(seen)));
    last["recorded_at"] = iso(seen);
    Json row = {{"shift_id", t.shift},
                {"member_id", t.member},
                {"id", "fx-" + t.shift},
                {"truck_id", "t-" + std::to_string(t.index + 1)},
                {"vehicle_id", "v-" + std::to_string(t.index + 1)},
                {"active", true},
                {"plate", t.plate},
                {"driver_name", t.driver},
                {"last_position", last},
                {"motion", motionOf(t, seconds, true)}};
    if (t.index % 2 == 0) row["trailer_plate"] = "R-" + std::to_string(4000 + t.index * 13) + "-BBC";
    if (t.index == 4) row["facility_presence"] = {{"role", "dock"}, {"company_name", "Logística Henares"}};
    if (t.presence.is_object()) row["facility_presence"] = t.presence;
    if (t.parkingPresence.is_object()) row["parking_presence"] = t.parkingPresence;
    return row;
}

// Trucks of the catalogue standing in the depots since their last working
// day ended; their shifts are "sh-p" and their place in this list from 1.
struct ParkedTruck {
    const char* plate;
    const char* driver;
    double lat;
    double lng;
    qint64 hoursAgo;
};
constexpr ParkedTruck kParked[] = {{"5120 HJK", "Andrés Vidal", 40.3478, -3.7105, 3},
                                   {"6631 DRT", nullptr, 40.3806, -3.6212, 20},
                                   {"9044 BCS", "Rosa Prieto", 40.4928, -3.6948, 30}};

// A parked truck's last working day: two hours of driving along the streets
// that ended at its depot.
Json parkedShift(int index, qint64 now) {
    const ParkedTruck& truck = kParked[index];
    const qint64 end = now - truck.hoursAgo * 3600;
    const Route route = routeOf(100 + index);
    // The route is moved so that its start, where the day ends, is the depot.
    const Point start = route.at(0);
    Json points = Json::array();
    for (int k = 119; k >= 0; --k) {
        const Point on = route.at(-double(k) * 30 * 12);
        Json p = pointJson({on.lat - start.lat + truck.lat, on.lng - start.lng + truck.lng});
        p["at"] = iso(end - k * 60);
        points.push_back(std::move(p));
    }
    Json stop = pointJson({truck.lat, truck.lng});
    stop["minutes"] = 9;
    stop["from"] = iso(end - 50 * 60);
    stop["to"] = iso(end - 41 * 60);
    return {{"id", "sh-p" + std::to_string(index + 1)},
            {"points", std::move(points)},
            {"black_stops", Json::array({std::move(stop)})}};
}

}  // namespace

// The fleet stands still at the moment it was made, on an even second, until
// a clock is set: tests see the same fleet at every read.
FleetSimulation::FleetSimulation() {
    const QDateTime made = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() / 2 * 2, QTimeZone::utc());
    _now = [made] { return made; };
}

void FleetSimulation::setDrivers(std::vector<std::pair<std::string, std::string>> idsAndNames,
                                 std::vector<std::string> plates) {
    _drivers = std::move(idsAndNames);
    _plates = std::move(plates);
}

Json FleetSimulation::vehiclesOf(int count, const QDateTime& at) {
    const qint64 seconds = at.toSecsSinceEpoch();
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) rows.push_back(rowOf(truckOf(i, count, {}, {}), seconds));
    return rows;
}

Json FleetSimulation::vehicles() const {
    // The rows move on every two seconds, as often as the client reads them.
    const qint64 seconds = now().toSecsSinceEpoch() / 2 * 2;
    Json rows = Json::array();
    for (int i = 0; i < _trucks; ++i) {
        const Truck t = standing(truckOf(i, _trucks, _drivers, _plates), _standing, _whereabouts);
        Json row = rowOf(t, seconds);
        if (_trailerOf && std::size_t(i) < _drivers.size()) {
            const std::string trailer = _trailerOf(t.member);
            if (trailer.empty()) {
                row.erase("trailer_plate");
            } else {
                row["trailer_plate"] = trailer;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QByteArray FleetSimulation::entityTag() const { return tagOf(vehicles()); }

QByteArray FleetSimulation::tagOf(const Json& rows) {
    // Whatever the rows say (where the trucks are, which stand, their
    // trailers and places) is in the tag.
    const QByteArray bytes = QByteArray::fromStdString(rows.dump());
    return "\"fleet-" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(20) + "\"";
}

Json FleetSimulation::livePositions() const {
    const qint64 seconds = now().toSecsSinceEpoch();
    Json rows = Json::array();
    for (int i = 0; i < _trucks; ++i) {
        const Truck t = standing(truckOf(i, _trucks, _drivers, _plates), _standing, _whereabouts);
        if (t.stale) continue;  // no live signal
        rows.push_back({{"shift_id", t.shift}, {"member_id", t.member}, {"motion", motionOf(t, seconds, false)}});
    }
    return rows;
}

Json FleetSimulation::catalog() const {
    const qint64 seconds = now().toSecsSinceEpoch();
    Json entries = Json::array();
    for (int i = 0; i < _trucks; ++i) {
        const Truck t = standing(truckOf(i, _trucks, _drivers, _plates), _standing, _whereabouts);
        const Json row = rowOf(t, seconds);
        Json last = row["last_position"];
        last["shift_id"] = t.shift;
        entries.push_back({{"plate", t.plate},
                           {"truck_id", row["truck_id"]},
                           {"vehicle_version", 1},
                           {"driver_name", t.driver},
                           {"member_id", t.member},
                           {"active", true},
                           {"operational", true},
                           {"shift_id", t.shift},
                           {"last_position", last}});
    }
    // Trucks standing in the depots, and one that never sent a position.
    int n = 0;
    for (const ParkedTruck& truck : kParked) {
        ++n;
        const std::string shift = "sh-p" + std::to_string(n);
        entries.push_back({{"plate", truck.plate},
                           {"truck_id", "t-p" + std::to_string(n)},
                           {"vehicle_version", 1},
                           {"driver_name", truck.driver ? Json(truck.driver) : Json()},
                           {"member_id", nullptr},
                           {"active", false},
                           {"finished_at", iso(seconds - truck.hoursAgo * 3600)},
                           {"operational", true},
                           {"shift_id", shift},
                           {"last_position",
                            {{"lat", truck.lat},
                             {"lng", truck.lng},
                             {"recorded_at", iso(seconds - truck.hoursAgo * 3600)},
                             {"shift_id", shift}}}});
    }
    entries.push_back({{"plate", "7788 LMN"},
                       {"truck_id", "t-spare"},
                       {"vehicle_version", 1},
                       {"driver_name", nullptr},
                       {"member_id", nullptr},
                       {"active", false},
                       {"operational", true}});
    return entries;
}

Json FleetSimulation::shift(const std::string& shiftId) const {
    const qint64 seconds = now().toSecsSinceEpoch();
    for (int i = 0; i < _trucks; ++i) {
        const Truck t = standing(truckOf(i, _trucks, _drivers, _plates), _standing, _whereabouts);
        if (t.shift != shiftId) continue;
        Json points = Json::array();
        for (int k = 119; k >= 0; --k) {
            Json p = pointJson(t.at(double(seconds - k * 30)));
            p["at"] = iso(seconds - k * 30);
            points.push_back(std::move(p));
        }
        Json stops = Json::array();
        if (i % 2 == 0) {
            const struct {
                qint64 minutesAgo;
                int minutes;
            } made[] = {{150, 12}, {75, 7}};
            for (const auto& stop : made) {
                Json s = pointJson(t.at(double(seconds - stop.minutesAgo * 60)));
                s["minutes"] = stop.minutes;
                s["from"] = iso(seconds - stop.minutesAgo * 60);
                s["to"] = iso(seconds - (stop.minutesAgo - stop.minutes) * 60);
                stops.push_back(std::move(s));
            }
        }
        return {{"id", t.shift}, {"points", std::move(points)}, {"black_stops", std::move(stops)}};
    }
    for (int i = 0; i < int(std::size(kParked)); ++i) {
        if (shiftId == "sh-p" + std::to_string(i + 1)) return parkedShift(i, seconds);
    }
    return nullptr;
}

void FakeKorvelanService::installFleetRoutes() {
    _fleetSimulation = std::make_shared<FleetSimulation>();
    std::shared_ptr<FleetSimulation> fleet = _fleetSimulation;
    // The demo company's own drivers drive the first trucks.
    std::vector<std::pair<std::string, std::string>> drivers;
    std::vector<std::string> plates;
    for (const char* id : {"m-drv1", "m-drv2", "m-ctr"}) {
        if (!memberIds().contains(QString::fromLatin1(id))) continue;
        const Json& record = member(QString::fromLatin1(id));
        const auto name = record.find("full_name");
        const auto plate = record.find("plate");
        drivers.emplace_back(id, name != record.end() && name->is_string() ? name->get<std::string>() : "");
        plates.push_back(plate != record.end() && plate->is_string() ? plate->get<std::string>() : "");
    }
    fleet->setDrivers(std::move(drivers), std::move(plates));
    // The demo drivers' trucks stand where GPS places their drivers, as
    // their own trailers tell it too: at the stop of the trip under way that
    // the driver works, else at his parking, customer's site or roadside
    // spot. A driver the demo does not place drives on while a trip is under
    // way; no trip under way, or an absence, stands his truck still. It
    // pulls the trailer its driver has coupled.
    fleet->setStanding([this](const std::string& memberId) {
        const QString id = QString::fromStdString(memberId);
        if (!memberIds().contains(id)) return false;
        const Json record = listedMember(id);
        if (record.contains("absence") && record["absence"].is_object()) return true;
        if (_whereabouts && _whereabouts(memberId).is_object()) return true;
        return !trip_views::underWay(trips(), memberId);
    });
    fleet->setWhereabouts([this](const std::string& memberId) -> Json {
        const Json where = _whereabouts ? _whereabouts(memberId) : Json();
        if (!where.is_object()) return nullptr;
        Json at = Json::object();
        for (const char* key : {"lat", "lng"}) {
            const auto found = where.find(key);
            if (found != where.end() && found->is_number()) at[key] = *found;
        }
        const std::string kind = memberText(where, "kind");
        if (kind == "stop") {
            at["facility_presence"] = {{"role", where.value("docked", false) ? "dock" : "site"},
                                       {"company_name", where["name"]}};
        } else if (kind == "site") {
            at["facility_presence"] = {{"role", "site"}, {"company_name", where["name"]}};
        } else if (kind == "parking") {
            at["parking_presence"] = {{"status", "inside"}, {"parking_name", where["name"]}};
        } else {
            at["parking_presence"] = {{"status", "outside"}};
        }
        return at;
    });
    fleet->setTrailers([this](const std::string& memberId) {
        if (_coupledTrailer) return _coupledTrailer(memberId).first;
        const Json* trip = trip_views::underWay(trips(), memberId);
        return trip ? memberText(*trip, "trailer_plate") : std::string();
    });

    auto traffic = [this](const QString& me) {
        const Json& record = member(me);
        const auto role = record.find("role");
        const std::string text = role != record.end() && role->is_string() ? role->get<std::string>() : "";
        return text == "owner" || text == "dispatcher";
    };
    auto refused = [] { return FakeReply::error(403, QStringLiteral("Solo para tráfico.")); };

    addSessionRoute("GET", "/fleet/vehicles",
                    [fleet, traffic, refused](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (!traffic(me)) return refused();
                        const Json rows = fleet->vehicles();
                        return FakeReply::json(rows).withETag(FleetSimulation::tagOf(rows));
                    });
    addSessionRoute("GET", "/fleet/live-positions",
                    [fleet, traffic, refused](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (!traffic(me)) return refused();
                        return FakeReply::json(fleet->livePositions());
                    });
    addSessionRoute("GET", "/fleet/catalog",
                    [fleet, traffic, refused](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (!traffic(me)) return refused();
                        return FakeReply::json(fleet->catalog());
                    });
    addSessionRoute(
        "GET", "/fleet/shifts/{id}",
        [fleet, traffic, refused](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
            if (!traffic(me)) return refused();
            Json shift = fleet->shift(captures.value(QStringLiteral("id")).toStdString());
            if (shift.is_null()) return FakeReply::error(404, QStringLiteral("Jornada no encontrada."));
            return FakeReply::json(shift);
        });
}

}  // namespace korvelan::testing
