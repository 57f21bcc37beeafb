#pragma once
// An incident as the client reads it (a decoded object of /incidents), the
// kinds a driver may report, and the label, time and order every incident
// list shares. Every key may be missing.
#include <QString>
#include <string>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan::incidents {

struct IncidentKind {
    const char* kind;
    const char* label;  // Spanish source text, shown through tr
};

// The kinds a driver may report, in the order of the report's reason list.
const std::vector<IncidentKind>& incidentKindLabels();

// `label`, else the kind's label, else the kind itself, else "Incidencia";
// a text of the program's own is shown in the current language.
QString incidentLabel(const Json& incident);
// "dd/MM/yyyy · HH:mm" in local time, or "Sin fecha".
QString incidentTime(const Json& value);
// Unresolved first, then ascending priority (missing counts as 1), then
// newest first by the text of `created_at`.
int compareIncidents(const Json& a, const Json& b);

// What the order reads of an incident, so that a long list reads it once.
struct IncidentOrderKey {
    bool resolved = false;
    long long priority = 1;
    std::string createdAt;
};
IncidentOrderKey incidentOrderKey(const Json& incident);
int compareIncidentKeys(const IncidentOrderKey& a, const IncidentOrderKey& b);

bool resolved(const Json& incident);
bool unseen(const Json& incident);
// The priority for ordering and grouping: missing or unreadable counts as 1.
long long priority(const Json& incident);
// Priority 0 flags an urgent incident; a missing one is not.
bool urgent(const Json& incident);
QString idText(const Json& incident);
QString tripIdText(const Json& incident);
QString text(const Json& incident, const char* key);

}  // namespace korvelan::incidents
