/*
 * Keeps the last live row of each shift and lays its motion over the polled fleet rows. The update
 * methods fill the cache, prune empties it by age, and mergeSource alone decides whether a cached
 * motion may be used for a row. applyChanges and applyInPlace prune first, then collect the
 * differing rows with pointers into the cache, and write last, so the cache must stay untouched
 * between collecting and writing. merge does not prune by itself.
 */
#include "application/app/fleet/fleet_live_positions.h"

#include "application/records/fleet_vehicle.h"

namespace korvelan::fleet {

namespace fleet = records::fleet;

namespace {

// None when the motion, the road position or its time is missing. An entry stored without a time
// is dropped by the next prune.
std::optional<ServiceTime> roadTime(const Json& row) {
    if (!row.is_object()) return std::nullopt;
    const Json* motion = records::readObject(row, "motion");
    if (!motion) return std::nullopt;
    const Json* road = records::readObject(*motion, "road_position");
    if (!road) return std::nullopt;
    return records::readTime(*road, "at");
}

}  // namespace

std::string plateMatchKey(const Json& record) {
    // The directory's plate key; a truck without a plate is nobody's twin.
    const Json* plate = record.is_object() ? jsonMember(record, "plate") : nullptr;
    if (!plate || plate->is_null()) return {};
    return fleet::plateKeyOf(record);
}

bool samePlate(const Json& a, const Json& b) {
    // One check for empty is enough: an empty key on the other side cannot equal a filled one.
    const std::string key = plateMatchKey(a);
    return !key.empty() && key == plateMatchKey(b);
}

void LiveFleetPositions::update(const Json& rows) {
    if (!rows.is_array()) return;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const std::optional<std::string> shift = fleet::shiftIdText(row);
        if (!shift || !records::readObject(row, "motion")) continue;
        // Replaces what the shift had without comparing times; mergeSource compares them later,
        // against the polled row.
        _entries[*shift] = Entry{row, roadTime(row)};
    }
}

void LiveFleetPositions::update(Json&& rows) {
    if (!rows.is_array()) return;
    for (Json& row : rows) {
        if (!row.is_object()) continue;
        const std::optional<std::string> shift = fleet::shiftIdText(row);
        if (!shift || !records::readObject(row, "motion")) continue;
        // Must be read before the move below, which takes the motion out of the row.
        std::optional<ServiceTime> at = roadTime(row);
        _entries[*shift] = Entry{std::move(row), at};
    }
}

void LiveFleetPositions::prune(ServiceTime now) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        const std::optional<ServiceTime>& at = it->second.at;
        // With now at 12:00:10, a position from 12:00:02 stays and one from 12:00:01 goes. Ahead
        // of the clock, 12:00:15 is the last one kept.
        const bool inside = at && *at >= now - kMaxAge && *at <= now + kMaxAhead;
        it = inside ? std::next(it) : _entries.erase(it);
    }
}

Json LiveFleetPositions::apply(const Json& rows, ServiceTime now) {
    prune(now);
    if (!rows.is_array()) return rows;
    Json merged = Json::array();
    for (const Json& row : rows) merged.push_back(merge(row));
    return merged;
}

std::vector<std::pair<std::size_t, const Json*>> LiveFleetPositions::changesOf(const Json& rows) const {
    std::vector<std::pair<std::size_t, const Json*>> changes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json* live = mergeSource(rows[i]);
        if (!live) continue;
        const Json* motion = records::readObject(rows[i], "motion");
        // Only the keys of the live motion are compared. Keys that just the polled row has are
        // kept and count as no difference.
        bool differs = !motion;
        for (auto item = live->begin(); !differs && item != live->end(); ++item) {
            const auto current = motion->find(item.key());
            differs = current == motion->end() || *current != item.value();
        }
        if (differs) changes.emplace_back(i, live);
    }
    return changes;
}

void LiveFleetPositions::write(Json& rows, const std::vector<std::pair<std::size_t, const Json*>>& changes) {
    for (const auto& [index, live] : changes) {
        Json& row = rows[index];
        if (!records::readObject(row, "motion")) row["motion"] = Json::object();
        Json& motion = row["motion"];
        for (const auto& [key, value] : live->items()) motion[key] = value;
    }
}

std::optional<Json> LiveFleetPositions::applyChanges(const Json& rows, ServiceTime now) {
    prune(now);
    if (!rows.is_array() || _entries.empty()) return std::nullopt;
    const auto changes = changesOf(rows);
    if (changes.empty()) return std::nullopt;
    Json merged = rows;
    write(merged, changes);
    return merged;
}

bool LiveFleetPositions::applyInPlace(Json& rows, ServiceTime now) {
    prune(now);
    if (!rows.is_array() || _entries.empty()) return false;
    const auto changes = changesOf(rows);
    // The pointers in changes lead into the cache and not into rows, so writing the rows leaves
    // them valid.
    write(rows, changes);
    return !changes.empty();
}

const Json* LiveFleetPositions::mergeSource(const Json& row) const {
    if (!row.is_object() || _entries.empty()) return nullptr;
    const auto shift = row.find("shift_id");
    if (shift == row.end() || !shift->is_string()) return nullptr;
    const auto found = _entries.find(shift->get<std::string>());
    if (found == _entries.end()) return nullptr;
    const Json& live = found->second.row;
    // Ids compare as text; a missing id on both sides is the same.
    if (fleet::memberId(live) != fleet::memberId(row)) return nullptr;
    // The member is there: update stores only rows whose motion is an object.
    const Json& liveMotion = live.at("motion");
    const Json* road = records::readObject(liveMotion, "road_position");
    if (!road || !records::coordinate(*road)) return nullptr;
    const std::optional<ServiceTime>& liveAt = found->second.at;
    if (!liveAt) return nullptr;
    // A polled row without a readable time gives way to the live one, and so does one with the
    // same time.
    const std::optional<ServiceTime> rowAt = roadTime(row);
    if (rowAt && *liveAt < *rowAt) return nullptr;  // the polled row is newer
    return &liveMotion;
}

Json LiveFleetPositions::merge(const Json& row) const {
    const Json* live = mergeSource(row);
    if (!live) return row;
    Json result = row;
    Json motion = records::readObject(row, "motion") ? row.at("motion") : Json::object();
    for (const auto& [key, value] : live->items()) motion[key] = value;
    result["motion"] = std::move(motion);
    return result;
}

}  // namespace korvelan::fleet
