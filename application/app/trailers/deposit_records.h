#pragma once
// A trailer standing in, or on its way to, a depot, a parking or a
// customer's dock: the inventory rows of GET /deposits and a trip's
// `deposit` share these keys. The functions below turn one record into the
// texts, keys and answers that the depots page, the trip deposit card and
// the trip, work-day and people pages show side by side, so they must read
// the same everywhere.
#include <QString>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan {

// Sections of the depots page's parking view, in the order of its chips.
enum class DepositSection { All, Available, Loaded, Assigned, Incoming };
inline constexpr DepositSection kDepositSections[] = {DepositSection::All, DepositSection::Available,
                                                      DepositSection::Loaded, DepositSection::Assigned,
                                                      DepositSection::Incoming};

// Day/month/year · hour:minute in local time; "Pendiente" when absent or
// unreadable. The year is never padded.
QString depositTime(const Json* value);
// For a stored deposit: who collects it; none in every other state.
std::optional<QString> depotPickupLabel(const Json& deposit);
// The trip's deposit is on its way to, or stands in, a depot.
bool tripInDeposit(const Json* trip);
// The driver's part of a transferred trip ended by depositing the trailer.
bool driverSegmentDeposited(const Json& trip);
// The key under which a row is grouped by parking; "dock:" keys are a
// customer's docks.
QString depositParkingKey(const Json& row);
QString depositParkingName(const Json& row);
// Since when the trailer stands there.
QString depositStoredLabel(const Json& row);
// The depots page's search over plate, parking, trip and driver, with a
// compacted plate match so that "12-34 ab" finds 1234AB.
bool depositMatches(const Json& row, const QString& query);
// The same search with its query prepared once, for a list.
struct DepositQuery {
    explicit DepositQuery(const QString& query);
    bool matches(const Json& row) const;
    QString wanted;   // trimmed, lower-cased
    QString compact;  // only a-z and 0-9
};

// The state's headline on a trip's deposit card.
QString depositHeadline(const std::string& state);
bool depositInSection(const Json& row, DepositSection section);
QString depositSectionLabel(DepositSection section);

// Readers of the keys the pages use: a text is empty when absent.
namespace deposit_row {
QString text(const Json& row, std::string_view key);
// Present: neither missing nor null.
bool has(const Json& row, std::string_view key);
bool isEmptyLoad(const Json& row);
}  // namespace deposit_row

}  // namespace korvelan
