/*
 * Turns a daily board reply into sorted driver records plus one flat list of their trips, and
 * derives from those what a driver's card says. A reply goes through countedRows, which filters
 * and orders its rows, and then digestRow, which splits each row in two; the longer form of digest
 * first tries to move the pieces over from an earlier result. The stage and the card's lines are
 * then read from the count keys, and journeys finds a driver's trips by the id each trip was
 * tagged with. No state is kept between calls. The pointer lists handed back point into the
 * caller's data, which must outlive them and stay unchanged.
 */
#include "application/app/workdays/daily_board_rules.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "application/app/trips/empty_movement.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace daily_board {

namespace {

QString text(const Json& object, std::string_view key) { return qText(readText(object, key)); }

}  // namespace

qint64 count(const Json& driver, std::string_view key) {
    const Json* value = jsonMember(driver, key);
    if (!value || !value->is_number()) return 0;
    if (value->is_number_integer()) return value->get<qint64>();
    // The clamp comes before the cast because casting a double outside the range of qint64 is
    // undefined. NaN would pass through the clamp, so it is caught by isfinite; infinity gives 0
    // too, not the bound. For example 2.9 gives 2 and 1e15 gives 1000000000000.
    const double real = value->get<double>();
    return std::isfinite(real) ? static_cast<qint64>(std::clamp(real, -1e12, 1e12)) : 0;
}

namespace {

// The rows of a reply that count, in name order; none when "drivers" is
// there but no list.
std::optional<std::vector<const Json*>> countedRows(const Json& reply) {
    std::vector<const Json*> kept;
    const Json* drivers = jsonMember(reply, "drivers");
    if (!drivers || drivers->is_null()) return kept;
    if (!drivers->is_array()) return std::nullopt;
    for (const Json& row : *drivers) {
        if (!row.is_object()) continue;
        const std::string role = readText(row, "role");
        if (role == "driver" || role == "contractor") kept.push_back(&row);
    }
    // The names are read once into keys, so that the comparisons of the sort do not read the JSON
    // again. QString's < compares character codes, so "Zoe" comes before "ana". The sort is
    // stable: rows with equal names keep the order of the reply.
    std::vector<std::pair<QString, const Json*>> keys;
    keys.reserve(kept.size());
    for (const Json* row : kept) keys.emplace_back(text(*row, "full_name"), row);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keys.size(); ++i) kept[i] = keys[i].second;
    return kept;
}

// Must count just what digestRow copies, the trips that are objects, because digest finds a row's
// trips in the flat list by adding these counts up.
std::size_t tripsOf(const Json& row) {
    const Json* trips = jsonMember(row, "trips");
    if (!trips || !trips->is_array()) return 0;
    return static_cast<std::size_t>(
        std::count_if(trips->begin(), trips->end(), [](const Json& trip) { return trip.is_object(); }));
}

// Copies the row once: its trips go to the trips list, tagged, and not a
// second time inside the row.
void digestRow(const Json& row, Digest& into) {
    // The members are laid down in room made once, in order (the keys of an
    // object are already unique): a first load copies thousands of records.
    Json copy = Json::object();
    auto& members = copy.get_ref<Json::object_t&>();
    members.reserve(row.size());
    for (auto item = row.begin(); item != row.end(); ++item) {
        if (item.key() != "trips") members.emplace_back(item.key(), item.value());
    }
    const Json* trips = jsonMember(row, "trips");
    if (trips && trips->is_array()) {
        // The tag is the row's id as it stands in the JSON, number or text; a row without an id
        // tags its trips with null.
        const Json id = row.value("id", Json());
        for (const Json& trip : *trips) {
            if (!trip.is_object()) continue;
            Json copied = Json::object();
            auto& fields = copied.get_ref<Json::object_t&>();
            fields.reserve(trip.size() + 1);
            bool tagged = false;
            for (auto item = trip.begin(); item != trip.end(); ++item) {
                // A trip that already carries the tag key gets its value replaced in place.
                // Appending it as well would put the key into the object twice, since emplacing
                // straight into the members skips the check for a key already there.
                const bool tag = item.key() == "assigned_member_id";
                fields.emplace_back(item.key(), tag ? id : item.value());
                tagged = tagged || tag;
            }
            if (!tagged) fields.emplace_back("assigned_member_id", id);
            into.trips.push_back(std::move(copied));
        }
    }
    into.drivers.push_back(std::move(copy));
}

}  // namespace

std::optional<Digest> digest(const Json& reply) {
    const std::optional<std::vector<const Json*>> rows = countedRows(reply);
    if (!rows) return std::nullopt;
    Digest result;
    result.drivers.reserve(rows->size());
    for (const Json* row : *rows) digestRow(*row, result);
    return result;
}

std::optional<Digest> digest(const Json& reply, const Json& previous, Digest& before) {
    const std::optional<std::vector<const Json*>> rows = countedRows(reply);
    if (!rows) return std::nullopt;
    // When `previous` has no usable list, `old` stays empty and all rows are copied afresh.
    const std::optional<std::vector<const Json*>> was = countedRows(previous);
    // The rows before by id, each with where its driver and trips stand in
    // `before`; a repeated id takes nothing over.
    struct Old {
        std::size_t at;
        std::size_t firstTrip;
        bool repeated = false;
        bool taken = false;
    };
    std::unordered_map<std::string, Old> old;
    // Running position of a row's first trip in `before.trips`. Rows with 2, 0 and 3 trips start
    // at 0, 2 and 2, and the total ends at 5, which must be the length of that list.
    std::size_t trip = 0;
    // countedRows orders `previous` as it did when `before` was made, so index `at` means the same
    // row in both, provided the sizes agree.
    if (was && was->size() == before.drivers.size()) {
        for (std::size_t at = 0; at < was->size(); ++at) {
            const Json& row = *(*was)[at];
            const auto [found, fresh] = old.try_emplace(readId(row, "id"), Old{at, trip});
            if (!fresh) found->second.repeated = true;
            trip += tripsOf(row);
        }
    }
    // Not the digest of `previous`: nothing can be taken over.
    if (trip != before.trips.size()) old.clear();
    Digest result;
    result.drivers.reserve(rows->size());
    result.trips.reserve(before.trips.size());
    for (const Json* row : *rows) {
        const auto found = old.empty() ? old.end() : old.find(readId(*row, "id"));
        // The id only finds the candidate; the whole row must be equal before anything is taken
        // over. `taken` stops a second row with the same id from moving out records that are
        // already gone.
        if (found != old.end() && !found->second.repeated && !found->second.taken &&
            *(*was)[found->second.at] == *row) {
            Old& from = found->second;
            from.taken = true;
            // The record is moved, not copied, so `before` is no longer a usable digest after this
            // call. The order of the result still follows the new reply.
            result.drivers.push_back(std::move(before.drivers[from.at]));
            const auto first = before.trips.begin() + static_cast<std::ptrdiff_t>(from.firstTrip);
            std::move(first, first + static_cast<std::ptrdiff_t>(tripsOf(*row)), std::back_inserter(result.trips));
            continue;
        }
        digestRow(*row, result);
    }
    return result;
}

// Completed trips are looked at first, so a driver with 2 completed and 4 pending is in stage 1,
// not 0. With none completed, a running or pending trip or an active shift gives stage 0.
std::optional<int> stageFor(const Json& driver) {
    const qint64 completed = count(driver, "completed");
    if (completed >= 3) return 2;
    if (completed >= 1) return 1;
    if (count(driver, "in_progress") > 0 || count(driver, "pending") > 0) return 0;
    if (readText(driver, "shift_state") == "active") return 0;
    return std::nullopt;
}

std::vector<const Json*> inStage(const std::vector<Json>& drivers, int stage) {
    std::vector<const Json*> rows;
    for (const Json& driver : drivers) {
        // An empty optional equals no number, so drivers who have not started appear in no stage.
        if (stageFor(driver) == stage) rows.push_back(&driver);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json* a, const Json* b) { return count(*a, "completed") < count(*b, "completed"); });
    return rows;
}

// The statuses are listed by exclusion: one that is not named here, such as "closed", still
// counts.
bool countsAsJourney(const Json& trip) {
    const std::string status = readText(trip, "status");
    if (status == "paused" || status == "cancelled" || status == "transferred") return false;
    return !isEmptyTrailerMovement(trip);
}

// Walks the whole trip list and matches on the tag written by digestRow; the result keeps the
// order of `trips`.
std::vector<const Json*> journeys(const Json& driver, const std::vector<Json>& trips) {
    std::vector<const Json*> result;
    const std::string id = readId(driver, "id");
    for (const Json& trip : trips) {
        if (readId(trip, "assigned_member_id") == id && countsAsJourney(trip)) result.push_back(&trip);
    }
    return result;
}

// Takes the first character of the first two words: "ana maría ruiz" gives "AM". Repeated spaces
// make no empty words. A result without a letter, such as "14" from "123 456", is dropped.
QString initials(const QString& name) {
    QString result;
    int taken = 0;
    for (const QString& piece : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (taken == 2) break;
        result += piece.left(1);
        ++taken;
    }
    result = result.toUpper();
    for (const QChar c : result) {
        if (c.isLetter()) return result;
    }
    return {};
}

QString shiftLine(const Json& driver) {
    const std::string state = readText(driver, "shift_state");
    if (state == "active") return tr("En jornada");
    if (state == "finished") return tr("Jornada finalizada");
    return tr("Sin jornada registrada");
}

// Whether a trip is running is read from the journeys passed in, while its number comes from the
// driver's counts: with 2 completed the line speaks of trip 3.
QString progressLine(const Json& driver, const std::vector<const Json*>& journeys) {
    const bool running = std::any_of(journeys.begin(), journeys.end(),
                                     [](const Json* trip) { return readText(*trip, "status") == "in_progress"; });
    if (running) return tr("Viaje {0} en curso", {QString::number(count(driver, "completed") + 1)});
    if (count(driver, "pending") == 0 && count(driver, "in_progress") == 0) return tr("Viajes del día completados");
    return tr("Pendiente de iniciar el siguiente");
}

QString countsLine(const Json& driver) {
    const qint64 completed = count(driver, "completed");
    // Completed trips are part of the assigned ones: 2 completed, 1 pending and 1 in progress show
    // as 2 and 4.
    const qint64 assigned =
        completed + count(driver, "pending") + count(driver, "in_progress") + count(driver, "paused");
    return tr("Completados: {0} · Asignados: {1}", {QString::number(completed), QString::number(assigned)});
}

QString stageLabel(int stage) {
    switch (stage) {
    case 0:
        return tr("En marcha");
    case 1:
        return tr("Para planificar");
    default:
        return tr("3+ completados");
    }
}

QString stageDescription(int stage) {
    switch (stage) {
    case 0:
        return tr("Sin viajes completados");
    case 1:
        return tr("Uno o dos viajes completados");
    default:
        return tr("Tres o más viajes completados");
    }
}

QString driversWord(qsizetype number) { return number == 1 ? tr("Conductor") : tr("Conductores"); }

}  // namespace daily_board

}  // namespace korvelan
