#pragma once
// The daily board's rules: which rows of a reply count, each driver's stage,
// the journeys that count and the lines of a driver's card.
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan {

namespace daily_board {

// The rows of a reply that count, in name order (without their "trips"),
// and their trips, each tagged with its driver's id. None when "drivers" is
// there but no list.
struct Digest {
    std::vector<Json> drivers;
    std::vector<Json> trips;
};
std::optional<Digest> digest(const Json& reply);
// The same, taking over from `before`, the digest of `previous`, what it
// made of each row that comes again unchanged, so that only changed rows
// are copied. `before` is left as it was when the reply is refused.
std::optional<Digest> digest(const Json& reply, const Json& previous, Digest& before);

// 0, 1, 2, or none for a row that has not started.
std::optional<int> stageFor(const Json& driver);
// The rows of one stage, fewest completed first, ties in name order.
std::vector<const Json*> inStage(const std::vector<Json>& drivers, int stage);
// The trips that count for the driver: no empty movements, nothing paused,
// cancelled or transferred.
std::vector<const Json*> journeys(const Json& driver, const std::vector<Json>& trips);
bool countsAsJourney(const Json& trip);

// What a driver's card is drawn from; a card is kept while these stay the same.
struct DriverCardInputs {
    int stage = 0;
    Json driver;
    std::vector<Json> trips;
    bool operator==(const DriverCardInputs& other) const = default;
};
QString initials(const QString& name);

// A count key truncated to a whole number; anything else is 0.
qint64 count(const Json& driver, std::string_view key);
QString shiftLine(const Json& driver);
QString progressLine(const Json& driver, const std::vector<const Json*>& journeys);
QString countsLine(const Json& driver);
QString stageLabel(int stage);
QString stageDescription(int stage);
// "Conductor" for one, "Conductores" otherwise.
QString driversWord(qsizetype number);

}  // namespace daily_board

}  // namespace korvelan
