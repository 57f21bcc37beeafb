#pragma once
// Gives every truck one of five trail colours and keeps it for as long as the
// assignment lives: new trucks take the least used colours, in key order, each
// starting from a colour picked by a hash of its key.
#include "application/core/json_value.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <optional>

namespace korvelan::fleet {

class FleetTrailColours {
public:
    static constexpr int kSlots = 5;

    // "plate:" and the plate key, else the first non-blank id as "name:value",
    // else "unknown".
    static QString colourKey(const Json& row);

    // Gives every new colour key of the rows a slot.
    void assign(const Json& rows);
    void assignKeys(const QStringList& keys);
    std::optional<int> slotOf(const QString& key) const;
    // The slot's colour at 90 % opacity; the key gets a slot first if it has none.
    QColor truckColour(const QString& key);

    const QHash<QString, int>& assignedSlots() const { return _slots; }

private:
    QHash<QString, int> _slots;
};

}  // namespace korvelan::fleet
