#pragma once
// What the trip's change components decide from the records alone: who may
// take over a trip, how a typed trailer plate is sent, which cancellation
// buttons a viewer sees, and how a stop's delivery refusal shows.
#include <QString>
#include <optional>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan::changes {

inline constexpr int kMinReasonLength = 3;
inline constexpr int kMaxReasonLength = 2000;

// The members of `members` (the `/members` list) who may take `trip` over,
// sorted by full name in code-unit order: active drivers and contractors
// other than the trip's driver who do not refuse assignments; a contractor
// only once the company approved the documents.
std::vector<Json> driverCandidates(const Json& members, const Json& trip);
// "name · plate" of a candidate.
QString candidateLabel(const Json& member);

// Trimmed, upper case, without any blanks.
QString normaliseTrailerPlate(const QString& typed);
// An empty plate passes (it removes the trailer); else 3 to 24 of A-Z, 0-9, "-".
bool trailerPlateAccepted(const QString& normalised);

bool reasonAccepted(const QString& typed);

// The trip statuses where no cancellation is offered.
bool cancellationHidden(const std::string& status);

struct CancellationView {
    bool buttons = false;  // the column of the cancellation items is shown
    bool pausedNotice = false;
    bool resume = false;
    QString cancelSource;  // the cancellation button's source text; empty: none
};
CancellationView cancellationView(const Json& trip, bool traffic);

enum class CancellationAction { Request, Cancel, Confirm, Resume };
CancellationAction cancellationAction(const Json& trip, bool traffic, bool resume);
const char* cancellationPathAction(CancellationAction action);
bool cancellationNeedsReason(CancellationAction action);

// The trailer button is enabled for traffic unless the trip is over.
bool trailerChangeAllowed(const Json& trip, bool traffic);

struct RefusalView {
    bool box = false;
    bool active = false;
    bool resumeButton = false;
    bool refuseButton = false;
};
RefusalView refusalView(const std::optional<Json>& refusal, bool traffic, bool canRefuse);

}  // namespace korvelan::changes
