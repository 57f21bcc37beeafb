/*
 * Keeps one JSON list of members for its observers and signals only when sameUiData finds a
 * difference, so a repeated reload or an unchanged profile wakes nobody.
 */
#include "application/app/shell/members_model.h"

#include "application/components/same_ui_data.h"
#include "application/records/member.h"

namespace korvelan {

MembersModel::MembersModel(QObject* parent) : QObject(parent) {}

bool MembersModel::replace(Json list) {
    // Anything but a list counts as an empty one, which clears the members shown before.
    if (!list.is_array()) list = Json::array();
    if (sameUiData(list, _list)) return false;
    _list = std::move(list);
    emit changed();
    return true;
}

std::optional<Json> MembersModel::find(const QString& id) const {
    if (id.isEmpty()) return std::nullopt;
    for (const Json& entry : _list) {
        if (entry.is_object() && qText(records::member::id(entry)) == id) return entry;
    }
    return std::nullopt;
}

bool MembersModel::update(const Json& member) {
    if (!member.is_object()) return false;
    const QString id = qText(records::member::id(member));
    if (id.isEmpty()) return false;
    for (Json& entry : _list) {
        if (!entry.is_object() || qText(records::member::id(entry)) != id) continue;
        if (sameUiData(entry, member)) return false;
        entry = member;
        // Both signals go out once the entry holds the new map, memberChanged first; only the
        // first entry with the id is replaced.
        emit memberChanged(id);
        emit changed();
        return true;
    }
    return false;
}

}  // namespace korvelan
