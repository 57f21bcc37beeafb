#pragma once
// The rules of the staff directory that hold without a screen: who may
// manage whom, which actions a member's menu offers, which members a
// segment and a search list, and the bodies the member actions send.
#include <QString>
#include <vector>

#include "application/core/json_value.h"
#include "application/core/service_time.h"

namespace korvelan::people {

// A member's name as the directory shows it: the full name, else the user
// name, else the empty text.
QString memberName(const Json& member);
// "Líder", "Jefe de tráfico", "Autónomo" or "Conductor".
QString roleLabel(const Json& member);

// Owners manage everyone but owners; dispatchers manage drivers and
// contractors; nobody else manages anyone.
bool manageable(const QString& viewerRole, const Json& member);

struct MemberMenuItem {
    QString value;  // "edit", "urgent", "block", "unblock", "mute15", "mute20", "unmute", "remove"
    QString label;
    bool danger = false;
};
// The options of a manageable member's row, in order; empty when the
// viewer may not manage the member.
std::vector<MemberMenuItem> memberMenu(const QString& viewerRole, const Json& member, ServiceTime now);

// Whether `member` is listed in the segment (`coordinators`) for the search
// text as typed.
bool listedInDirectory(const Json& member, bool coordinators, const QString& search);
// The indexes of the listed members, in the order of `members`.
std::vector<int> directoryRows(const std::vector<Json>& members, bool coordinators, const QString& search);

// The body of a profile edit: the identity number goes only when it differs
// from the one the member has.
Json memberEditBody(const Json& member, const QString& name, const QString& telephone, const QString& identity);
// The minutes a silence action sends: 15, 20, or 0 (allow again).
int silenceMinutes(const QString& value);

}  // namespace korvelan::people
