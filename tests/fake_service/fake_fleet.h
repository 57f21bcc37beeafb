#pragma once
// The simulated fleet of the demo company: trucks driving their own loops of
// streets around Madrid on a clock (the wall clock unless a test sets one),
// with live positions at 1 Hz, road trails with congested and slowed
// stretches, verified traffic waits, one truck whose signal went stale,
// parked trucks of the catalogue, shifts with their logs, and the company's
// places. Twelve trucks by default; benchmarks ask for
// five hundred.
#include <QDateTime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korvelan::testing {

using Json = nlohmann::ordered_json;

class FleetSimulation {
public:
    static constexpr int kDemoTrucks = 12;
    static constexpr int kBenchmarkTrucks = 500;

    FleetSimulation();

    // The time the trucks are seen at: still at the moment the simulation was
    // made until a clock is set (the development service sets the wall
    // clock). An unchanged time gives unchanged replies and entity tag.
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }
    QDateTime now() const { return _now(); }
    void setTruckCount(int count) { _trucks = count; }
    int truckCount() const { return _trucks; }

    // The member ids of the demo company's drivers, given to the first trucks.
    void setDrivers(std::vector<std::pair<std::string, std::string>> idsAndNames, std::vector<std::string> plates);

    // Whether a member's truck stands still: the company's trips have it off
    // the road (no trip under way, or the member is away). Trucks of no
    // member drive on.
    void setStanding(std::function<bool(const std::string& memberId)> standing) { _standing = std::move(standing); }
    // The trailer a member's truck pulls, as the company's trips say (empty:
    // none); trucks of no member keep the simulation's own.
    void setTrailers(std::function<std::string(const std::string& memberId)> trailerOf) {
        _trailerOf = std::move(trailerOf);
    }

    // Where a member's truck stands, as the company places its driver: an
    // object with "lat" and "lng" when the place has them, and
    // "facility_presence" naming the stop's business or the customer's site,
    // or "parking_presence" naming the parking it stands in (or none: at the
    // roadside); null while the truck is on the road. Trucks of no member
    // drive on.
    void setWhereabouts(std::function<Json(const std::string& memberId)> whereabouts) {
        _whereabouts = std::move(whereabouts);
    }

    Json vehicles() const;
    Json livePositions() const;
    Json catalog() const;
    // None (null) for a shift the fleet does not know.
    Json shift(const std::string& shiftId) const;
    QByteArray entityTag() const;
    // The entity tag of fleet rows.
    static QByteArray tagOf(const Json& rows);

    // The rows of `count` trucks at `at`, for benchmarks that decode them.
    static Json vehiclesOf(int count, const QDateTime& at);

private:
    std::function<QDateTime()> _now;
    int _trucks = kDemoTrucks;
    std::vector<std::pair<std::string, std::string>> _drivers;
    std::vector<std::string> _plates;
    std::function<bool(const std::string&)> _standing;
    std::function<std::string(const std::string&)> _trailerOf;
    std::function<Json(const std::string&)> _whereabouts;
};

}  // namespace korvelan::testing
