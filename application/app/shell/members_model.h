#pragma once
// MembersModel: the company's members as the shell knows them, one list that
// every page showing members observes. A member whose profile changed is
// changed here, in place, so the directory, the fleet map and any open page
// see the same values instead of copies that drift apart.
#include <QObject>
#include <QString>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan {

class MembersModel : public QObject {
    Q_OBJECT
public:
    explicit MembersModel(QObject* parent = nullptr);

    // The list as last loaded (a JSON list of member maps).
    const Json& list() const { return _list; }
    // A reload: false, and no signal, when it shows the same as before.
    bool replace(Json list);
    // The member map of `id` (compared as text), none when not listed.
    std::optional<Json> find(const QString& id) const;
    // A member's changed profile: the entry with its id becomes exactly the
    // reported map. False when no entry has that id or nothing changed.
    bool update(const Json& member);

signals:
    void changed();
    void memberChanged(const QString& id);

private:
    Json _list = Json::array();
};

}  // namespace korvelan
