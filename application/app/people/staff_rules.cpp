/*
 * Decides, from a member's JSON record and the viewer's role, what the staff directory shows and
 * allows. The permission and segment checks read the role through one helper that takes it as
 * sent, while the label gets it from the member accessor. The menu is built only once the
 * permission check has passed. Both listing functions hand one shared matcher a query they have
 * already trimmed and lowercased. Nothing is kept between calls.
 */
#include "application/app/people/staff_rules.h"

#include "application/i18n/tr.h"
#include "application/records/member.h"

namespace korvelan::people {

namespace member = records::member;

QString memberName(const Json& record) { return qText(member::displayName(record)); }

// Any role but the three tested, "driver" included, is shown as "Conductor".
QString roleLabel(const Json& record) {
    const std::string role = member::role(record);
    if (role == "owner") return korvelan::tr("Líder");
    if (role == "dispatcher") return korvelan::tr("Jefe de tráfico");
    if (role == "contractor") return korvelan::tr("Autónomo");
    return korvelan::tr("Conductor");
}

namespace {

// The role as sent; a missing one is none of the four.
std::string sentRole(const Json& record) {
    // A record that is no object, a missing role and a role that is not a string all end as the
    // empty text, so no later comparison has to guard against them.
    const Json* role = record.is_object() ? jsonMember(record, "role") : nullptr;
    return role && role->is_string() ? role->get<std::string>() : std::string();
}

bool coordinator(const Json& record) {
    const std::string role = sentRole(record);
    return role == "owner" || role == "dispatcher";
}

}  // namespace

// The refusal for owners comes first, so it holds for an owner viewing another owner too. A record
// without a role is manageable for an owner but not for a dispatcher, who needs "driver" or
// "contractor" spelled out.
bool manageable(const QString& viewerRole, const Json& record) {
    const std::string role = sentRole(record);
    if (role == "owner") return false;
    if (viewerRole == QLatin1String("owner")) return true;
    if (viewerRole == QLatin1String("dispatcher")) return role == "driver" || role == "contractor";
    return false;
}

std::vector<MemberMenuItem> memberMenu(const QString& viewerRole, const Json& record, ServiceTime now) {
    std::vector<MemberMenuItem> items;
    if (!manageable(viewerRole, record)) return items;
    const std::string role = sentRole(record);
    const bool dispatcher = role == "dispatcher";
    const std::string state = member::accessState(record, "active");
    items.push_back({QStringLiteral("edit"),
                     dispatcher ? korvelan::tr("Editar jefe de tráfico") : korvelan::tr("Editar conductor"), false});
    if (state == "active" && (viewerRole == QLatin1String("owner") || role == "driver" || role == "contractor")) {
        items.push_back({QStringLiteral("urgent"), korvelan::tr("Mensaje urgente"), false});
    }
    // Only "blocked" offers the way back; any other state offers the block.
    if (state == "blocked") items.push_back({QStringLiteral("unblock"), korvelan::tr("Desbloquear cuenta"), false});
    else items.push_back({QStringLiteral("block"), korvelan::tr("Bloquear cuenta"), false});
    items.push_back({QStringLiteral("mute15"), korvelan::tr("Silenciar mensajes 15 minutos"), false});
    items.push_back({QStringLiteral("mute20"), korvelan::tr("Silenciar mensajes 20 minutos"), false});
    if (member::muted(record, now))
        items.push_back({QStringLiteral("unmute"), korvelan::tr("Permitir mensajes"), false});
    // The one entry marked as dangerous.
    items.push_back({QStringLiteral("remove"),
                     dispatcher ? korvelan::tr("Eliminar jefe de tráfico") : korvelan::tr("Eliminar conductor"), true});
    return items;
}

namespace {

// Expects the query trimmed and in lower case, since only the record's side is lowered here.
bool matches(const Json& record, bool coordinators, const QString& query) {
    if (coordinator(record) != coordinators) return false;
    if (query.isEmpty()) return true;
    // The spaces keep the parts apart: "Ana Ruiz" with plate "1234ABC" is found by "ruiz 1234" but
    // not by "ruiz1234".
    const QString haystack = memberName(record) + QLatin1Char(' ') + qText(member::plate(record)) + QLatin1Char(' ') +
                             qText(member::username(record));
    return haystack.toLower().contains(query);
}

}  // namespace

bool listedInDirectory(const Json& record, bool coordinators, const QString& search) {
    return matches(record, coordinators, search.trimmed().toLower());
}

std::vector<int> directoryRows(const std::vector<Json>& members, bool coordinators, const QString& search) {
    // Prepared once here rather than for each member in the loop.
    const QString query = search.trimmed().toLower();
    std::vector<int> rows;
    rows.reserve(members.size());
    for (int i = 0; i < static_cast<int>(members.size()); ++i) {
        if (matches(members[static_cast<std::size_t>(i)], coordinators, query)) rows.push_back(i);
    }
    return rows;
}

Json memberEditBody(const Json& record, const QString& name, const QString& telephone, const QString& identity) {
    Json body = Json::object();
    body["full_name"] = name.trimmed().toStdString();
    body["telephone"] = telephone.trimmed().toStdString();
    const QString typed = identity.trimmed();
    // Clearing a number the member had sends an empty text; leaving it as it was sends no key at
    // all.
    if (typed != qText(member::identityNumber(record))) body["identity_number"] = typed.toStdString();
    return body;
}

// Takes the menu values; "unmute" falls through to 0.
int silenceMinutes(const QString& value) {
    if (value == QLatin1String("mute15")) return 15;
    if (value == QLatin1String("mute20")) return 20;
    return 0;
}

}  // namespace korvelan::people
