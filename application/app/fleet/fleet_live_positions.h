#pragma once
// The live cache of the fleet map: the freshest row received for each shift
// from the live-positions feed, merged over the polled fleet rows while its
// road position is recent. Rows are kept whole, keyed by their shift id as
// text; a shift id sent as a number is never cached.
#include "application/core/json_value.h"
#include "application/core/service_time.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvelan::fleet {

// True when both records carry a plate and their plate keys
// (records::fleet::vehicleKey) are equal and not empty: a truck without a
// plate matches nothing.
bool samePlate(const Json& a, const Json& b);
// The key samePlate compares: empty for a record without a plate, which
// matches nothing. Taken once for each record where many are compared.
std::string plateMatchKey(const Json& record);

class LiveFleetPositions {
public:
    // A cached position this much older, or newer, than the reference time
    // is dropped; both ends count as inside.
    static constexpr std::chrono::microseconds kMaxAge = std::chrono::seconds(8);
    static constexpr std::chrono::microseconds kMaxAhead = std::chrono::seconds(5);

    // Stores the objects of `rows` whose `shift_id` is text and whose
    // `motion` is an object; a later row of the same shift wins.
    void update(const Json& rows);
    // The same, taking the rows over instead of copying them.
    void update(Json&& rows);
    // Drops entries outside the window around `now`, then gives `rows` with
    // each row's motion merged from its cached entry.
    Json apply(const Json& rows, ServiceTime now);
    // The same, or none when merging changes no row (the caller keeps the
    // rows it has, uncopied); only the rows that change are written.
    std::optional<Json> applyChanges(const Json& rows, ServiceTime now);
    // The same written into `rows` themselves, for a list nobody else reads:
    // no copy of the fleet when a few motions change. True when a row changed.
    bool applyInPlace(Json& rows, ServiceTime now);
    // One row merged with its cached entry, or the row unchanged.
    Json merge(const Json& row) const;

    std::size_t size() const { return _entries.size(); }
    bool contains(const std::string& shiftId) const { return _entries.count(shiftId) != 0; }

private:
    void prune(ServiceTime now);
    // The rows whose motion the cache changes, with the motion to write over.
    std::vector<std::pair<std::size_t, const Json*>> changesOf(const Json& rows) const;
    static void write(Json& rows, const std::vector<std::pair<std::size_t, const Json*>>& changes);
    // The cached motion that merges over the row, or nullptr when none does.
    const Json* mergeSource(const Json& row) const;

    struct Entry {
        Json row;
        // Its road position's time, read once when stored: every tick checks
        // it for each truck, twice.
        std::optional<ServiceTime> at;
    };
    std::map<std::string, Entry> _entries;
};

}  // namespace korvelan::fleet
