/*
 * Turns trip, member and refusal records into plain answers, with no network call and no widget
 * involved. For a cancellation, cancellationView decides what a viewer sees, and
 * cancellationAction then picks the write, from which the path word and the need for a reason
 * follow. Both read the trip's status themselves, so a change to what "paused" means has to reach
 * both. A typed plate is normalised first and checked second. Nothing is remembered between calls.
 */
#include "application/app/trips/changes/change_rules.h"

#include <QRegularExpression>
#include <algorithm>

#include "application/records/member.h"
#include "application/records/trip.h"

namespace korvelan::changes {

std::vector<Json> driverCandidates(const Json& members, const Json& trip) {
    std::vector<Json> list;
    if (!members.is_array()) return list;
    const Json* current = jsonMember(trip, "assigned_member_id");
    // A missing or null driver leaves this empty, and then nobody is left out as the current one.
    const std::string currentId = current && !current->is_null() ? jsonId(*current) : std::string();
    for (const Json& member : members) {
        if (!member.is_object()) continue;
        // Without an id nobody can be assigned: such an entry is left out.
        const std::string id = records::member::id(member);
        if (id.empty() || (!currentId.empty() && id == currentId)) continue;
        const std::string role = readText(member, "role");
        if (role != "driver" && role != "contractor") continue;
        if (readText(member, "state") != "active") continue;
        if (!records::member::assignmentsAllowed(member, true)) continue;
        list.push_back(member);
    }
    // Members with equal names keep the order they had in `members`.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return qText(readText(a, "full_name")) < qText(readText(b, "full_name"));
    });
    return list;
}

QString candidateLabel(const Json& member) {
    QString name = qText(readText(member, "full_name"));
    if (name.isEmpty()) name = qText(readText(member, "username"));
    const QString plate = qText(readText(member, "plate"));
    return plate.isEmpty() ? name : name + QStringLiteral(" · ") + plate;
}

QString normaliseTrailerPlate(const QString& typed) {
    QString plate = typed.trimmed().toUpper();
    plate.remove(QRegularExpression(QStringLiteral("\\s+")));
    return plate;
}

// The pattern takes neither lower case nor blanks, so it expects normaliseTrailerPlate's result: "
// 12 ab-c " becomes "12AB-C" and passes with six characters, while "AB" is too short.
bool trailerPlateAccepted(const QString& normalised) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9-]{3,24}$"));
    return normalised.isEmpty() || pattern.match(normalised).hasMatch();
}

// Blanks at the ends do not count: "  ab " has length 2 and is refused.
bool reasonAccepted(const QString& typed) { return typed.trimmed().size() >= kMinReasonLength; }

bool cancellationHidden(const std::string& status) {
    return status == "cancelled" || status == "closed" || status == "transferred" || status == "in_depot";
}

CancellationView cancellationView(const Json& trip, bool traffic) {
    const std::string status = records::trip::status(trip);
    const bool paused = status == "paused";
    CancellationView view;
    if (cancellationHidden(status)) return view;
    // Traffic is held to three statuses; other viewers get past this point in any status that is
    // not hidden.
    if (traffic && status != "scheduled" && status != "in_progress" && !paused) return view;
    view.buttons = true;
    view.pausedNotice = paused;
    view.resume = traffic && paused;
    // On a paused trip traffic gets the confirming text, while other viewers keep an empty
    // cancelSource and so see just the notice.
    if (traffic)
        view.cancelSource = paused ? QStringLiteral("Confirmar cancelación") : QStringLiteral("Cancelar viaje");
    else if (!paused) view.cancelSource = QStringLiteral("Cancelar carga");
    return view;
}

// Resume wins whatever the status is. Otherwise traffic confirms a paused trip and cancels one in
// any other status.
CancellationAction cancellationAction(const Json& trip, bool traffic, bool resume) {
    if (resume) return CancellationAction::Resume;
    if (!traffic) return CancellationAction::Request;
    return records::trip::status(trip) == "paused" ? CancellationAction::Confirm : CancellationAction::Cancel;
}

const char* cancellationPathAction(CancellationAction action) {
    switch (action) {
    case CancellationAction::Request:
        return "request";
    case CancellationAction::Cancel:
        return "cancel";
    case CancellationAction::Confirm:
        return "confirm";
    case CancellationAction::Resume:
        return "resume";
    }
    return "request";
}

bool cancellationNeedsReason(CancellationAction action) {
    return action == CancellationAction::Request || action == CancellationAction::Cancel;
}

// Unlike cancellationHidden, this leaves "in_depot" open: the trailer can still change there.
bool trailerChangeAllowed(const Json& trip, bool traffic) {
    const std::string status = records::trip::status(trip);
    return traffic && status != "closed" && status != "cancelled" && status != "transferred";
}

// A refusal that was resumed keeps its box with active false, so the refuse button can appear
// beneath it again.
RefusalView refusalView(const std::optional<Json>& refusal, bool traffic, bool canRefuse) {
    RefusalView view;
    const bool present = refusal && refusal->is_object();
    view.box = present;
    view.active = present && readBool(*refusal, "active");
    view.resumeButton = view.active && traffic;
    view.refuseButton = !view.active && canRefuse;
    return view;
}

}  // namespace korvelan::changes
