#pragma once
// The company place ("pin" in the service's paths): readers of its decoded
// JSON record, its zone and automation stage, the values written back, and
// the paths of the endpoints that carry places. Every reader takes any value,
// also null or a value of the wrong type, and answers with its default.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "application/core/json_value.h"
#include "application/records/record_values.h"

namespace korvelan::places {

// The automation stage of a place's zone. A plain zone is null on the wire;
// the service may also send "simple" for it.
enum class AutomationStage { Simple, Facility, Waiting, Dock, Exit };

namespace pin {

// The id in its text form; empty when the place has none (it then cannot be
// edited or addressed).
std::string id(const Json& pin);
QString title(const Json& pin);
QString address(const Json& pin);
QString notes(const Json& pin);
// Both `lat` and `lng` numbers within range; none otherwise, and the place is
// then skipped by every map.
std::optional<records::Coordinate> position(const Json& pin);
std::string kind(const Json& pin);
bool isParking(const Json& pin);
// Null, "simple" and any unknown value read as the plain zone.
AutomationStage automationStage(const Json& pin);
// The facility this place is an area of; an area gets no marker of its own.
std::optional<std::string> facilityId(const Json& pin);
bool isArea(const Json& pin);
// The zone's vertices in drawing order: elements that are not arrays, or do
// not start with two numbers, are skipped. None when there is no zone.
std::optional<std::vector<records::Coordinate>> zone(const Json& pin);
// Text items only; other items are ignored.
QStringList alternateNames(const Json& pin);
// Only exactly true counts.
bool hasPhoto(const Json& pin);
// The photo version's text form; none when absent or null.
std::optional<std::string> photoVersion(const Json& pin);
// The member's rights; a missing `can_edit` is none (the caller decides).
std::optional<bool> canEdit(const Json& pin);
bool canEditDetails(const Json& pin);
bool canAutomate(const Json& pin);
// The boolean when sent; none when missing or not a boolean.
std::optional<bool> visited(const Json& pin);

}  // namespace pin

// The wire value of a stage: null for the plain zone (never "simple").
Json stageValue(AutomationStage stage);
// A zone as written: [[lat, lng], ...] with numbers carrying decimals.
Json zoneValue(const std::vector<records::Coordinate>& vertices);

// Endpoint paths, relative to the service address. Ids go in as one encoded
// segment, query values encoded.
QString pinsPath();
QString pinsSearchPath(const QString& text);
QString pinPath(const std::string& id);
// "/pins/{id}/" + action: "archive", "restore", "distribute", "photo",
// "photo/remove", "zone-events".
QString pinActionPath(const std::string& id, const QString& action);
QString pinPhotoPath(const std::string& id, bool thumbnail);

}  // namespace korvelan::places
