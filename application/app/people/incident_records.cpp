/*
 * Turns a decoded incident into the label, time and sort order that lists show, without relying on
 * any key being there. Text lookups share one helper that gives an empty string for a missing or
 * null key. Ordering works in two steps, taking a key from an incident and comparing two keys, so
 * both comparison functions agree.
 */
#include "application/app/people/incident_records.h"

#include <QDateTime>

#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::incidents {

const std::vector<IncidentKind>& incidentKindLabels() {
    // Built once on the first call; its entries point at string literals, so the returned
    // reference stays valid afterwards.
    static const std::vector<IncidentKind> kinds{
        {"gps", "Problema GPS"},           {"unloading", "No me descargan"},
        {"late_arrival", "Llegada tarde"}, {"incorrect_appointment", "Cita incorrecta"},
        {"other", "Otro motivo"},
    };
    return kinds;
}

namespace {

// A key counts only with a text (or number) that is not empty.
QString present(const Json& incident, const char* key) {
    const Json* value = jsonMember(incident, key);
    if (!value || value->is_null()) return {};
    return qText(jsonText(*value));
}

}  // namespace

QString text(const Json& incident, const char* key) { return present(incident, key); }

QString incidentLabel(const Json& incident) {
    QString label = present(incident, "label");
    if (label.isEmpty()) {
        const QString kind = present(incident, "kind");
        for (const IncidentKind& entry : incidentKindLabels()) {
            if (kind == QLatin1String(entry.kind)) label = QString::fromUtf8(entry.label);
        }
        // A kind outside the table is shown as it came: "gps" without a label gives "Problema
        // GPS", but an unlisted "fire" gives "fire".
        if (label.isEmpty()) label = kind;
    }
    if (label.isEmpty()) label = QStringLiteral("Incidencia");
    return UiStrings::owned(label);
}

QString incidentTime(const Json& value) {
    // Null becomes an empty text and takes the same parsing path as any other value.
    const QString raw = value.is_null() ? QString() : qText(jsonText(value));
    const std::optional<ServiceTime> time = parseServiceTime(raw);
    if (!time) return korvelan::tr("Sin fecha");
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    // 5 March 2024 at 09:07 local time gives "05/03/2024 · 09:07".
    return local.toString(QStringLiteral("dd/MM/")) + QString::number(local.date().year()) +
           QStringLiteral(" \u00B7 ") + local.toString(QStringLiteral("HH:mm"));
}

bool resolved(const Json& incident) { return readText(incident, "status") == "resolved"; }

bool unseen(const Json& incident) {
    const Json* value = jsonMember(incident, "unseen");
    // Only a JSON true counts; a number 1 or the text "true" reads as seen.
    return value && value->is_boolean() && value->get<bool>();
}

long long priority(const Json& incident) {
    const Json* value = jsonMember(incident, "priority");
    if (!value) return 1;
    return jsonInt(*value).value_or(1);
}

bool urgent(const Json& incident) {
    const Json* value = jsonMember(incident, "priority");
    // An unreadable priority yields an empty optional, which never equals 0, so it is not urgent,
    // in line with `priority` reading it as 1.
    return value && jsonInt(*value) == 0;
}

QString idText(const Json& incident) { return qText(readId(incident, "id")); }

QString tripIdText(const Json& incident) { return qText(readId(incident, "trip_id")); }

IncidentOrderKey incidentOrderKey(const Json& incident) {
    return {resolved(incident), priority(incident), readText(incident, "created_at")};
}

int compareIncidentKeys(const IncidentOrderKey& a, const IncidentOrderKey& b) {
    // Decided before priority: a resolved incident of priority 0 still comes after an open one of
    // priority 5.
    if (a.resolved != b.resolved) return a.resolved ? 1 : -1;
    if (a.priority != b.priority) return a.priority < b.priority ? -1 : 1;
    // Times are compared as the service wrote them (UTC with "Z").
    const int newer = b.createdAt.compare(a.createdAt);
    // With `a` created on "2024-05-02" and `b` on "2024-05-01", `newer` is negative and `a` goes
    // first. An empty time sorts after any other within its group.
    return newer < 0 ? -1 : (newer > 0 ? 1 : 0);
}

int compareIncidents(const Json& a, const Json& b) {
    return compareIncidentKeys(incidentOrderKey(a), incidentOrderKey(b));
}

}  // namespace korvelan::incidents
