#pragma once
// Trailers left at the roadside: the feature's own texts in the eight UI
// languages (picked by index, not through tr), the text for a refused drop
// or pick-up, the readers of a roadside trailer record, and the links to its
// position on the web map service and the messaging service.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

#include "application/core/json_value.h"
#include "platform/mapview/geo.h"

namespace korvelan::fleet {

// The indices of the roadside texts.
enum class Roadside : int {
    Title = 0,
    DropQuestion = 1,
    DropExplanation = 2,
    WaitForGps = 3,
    PageTitle = 4,
    Share = 5,
    CopyLink = 6,
    LinkCopied = 7,
    Loaded = 8,
    Empty = 9,
    LeftBy = 10,
    Directions = 11,
    GpsAccuracy = 12,
    NoTrailers = 13,
    RefreshFailed = 14,
    PositionChanged = 15,
    ComeCloser = 16,
};
inline constexpr int kRoadsideLabelCount = 17;

// The text of `index` (0 to 16) in the current UI language.
QString roadsideLabel(int index);
QString roadsideLabel(Roadside index);

// What to show for a failed roadside drop or pick-up: the feature's own text
// when the service's message names one of its refusals, else the error's
// usual text.
QString roadsideError(const std::exception& error);

namespace roadside {

// Identity of the record's marker: "roadside-" and its id.
QString markerKey(const Json& record);
QString plate(const Json& record);
bool loaded(const Json& record);
// "Cargada" or "Vacía" in the UI language.
QString loadText(const Json& record);
QString driverName(const Json& record);
std::optional<LatLng> position(const Json& record);
std::optional<QDateTime> droppedAt(const Json& record);
std::optional<double> accuracy(const Json& record);
// `lat`, ", " and `lng`, each as received.
QString positionText(const Json& record);
// Objects of a reply that the layer, list and sheet can show: they need a
// numeric position; other elements are dropped.
Json shownRecords(const Json& reply);

// The web map service's address of the position: the route to it, or a
// search for it. Every query value is percent-encoded.
QUrl mapLink(const Json& record, bool directions = false);
// "Korvelan · ", the plate, a line break and the map link.
QString shareText(const Json& record);
// The messaging service's share link carrying the share text.
QUrl shareLink(const Json& record);

// The messaging service (scheme and host); a setting, replaced in tests.
QUrl messagingService();
void setMessagingServiceForTesting(const std::optional<QUrl>& address);

}  // namespace roadside

}  // namespace korvelan::fleet
