/*
 * Turns a row into a text key and the key into a palette slot. Row lists and single keys both end
 * in assignKeys, the one place that writes the slot table; it adds entries and leaves existing
 * ones alone. Assigning a whole list before asking for colours makes new slots independent of row
 * order.
 */
#include "application/app/fleet/fleet_trail_colours.h"

#include "application/components/map_colours.h"
#include "application/records/record_values.h"

#include <algorithm>
#include <array>

namespace korvelan::fleet {

namespace {

// The start slot is the same in each run, which a randomly seeded qHash would not give. Taking the
// remainder at each step keeps the product within 64 bits. "AB" gives 65 * 31 + 66 = 2081, so slot
// 1.
int hashOf(const QString& key) {
    qint64 hash = 0;
    for (const QChar unit : key) hash = (hash * 31 + unit.unicode()) % (qint64(1) << 31);
    return int(hash % FleetTrailColours::kSlots);
}

}  // namespace

QString FleetTrailColours::colourKey(const Json& row) {
    QString plate;
    // Case, spaces and punctuation drop out: "ab-12 c" and "AB12C" both become "plate:AB12C".
    for (const QChar c : qText(records::readOptionalText(row, "plate").value_or(std::string())).toUpper())
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            plate.append(c);
    if (!plate.isEmpty()) return QStringLiteral("plate:") + plate;
    // The name in front keeps equal numbers in different fields apart, such as truck_id 7 and
    // member_id 7.
    for (const char* name : {"truck_id", "vehicle_id", "member_id", "shift_id", "id"}) {
        const QString value = qText(records::readOptionalText(row, name).value_or(std::string())).trimmed();
        if (!value.isEmpty()) return QLatin1String(name) + QLatin1Char(':') + value;
    }
    return QStringLiteral("unknown");
}

void FleetTrailColours::assign(const Json& rows) {
    QStringList keys;
    if (rows.is_array())
        for (const Json& row : rows)
            if (row.is_object()) keys.append(colourKey(row));
    assignKeys(keys);
}

void FleetTrailColours::assignKeys(const QStringList& keys) {
    QStringList fresh;
    for (const QString& key : keys)
        if (!_slots.contains(key)) fresh.append(key);
    if (fresh.isEmpty()) return;
    std::sort(fresh.begin(), fresh.end());
    // A key left in twice would be counted twice in uses.
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    std::array<int, kSlots> uses{};
    for (const int slot : std::as_const(_slots)) ++uses[std::size_t(slot)];
    for (const QString& key : fresh) {
        const int start = hashOf(key);
        const int least = *std::min_element(uses.begin(), uses.end());
        // With uses 2, 1, 1, 2, 2 and start 3, the search passes 3, 4 and 0 and takes slot 1.
        for (int step = 0; step < kSlots; ++step) {
            const int slot = (start + step) % kSlots;
            if (uses[std::size_t(slot)] != least) continue;
            _slots.insert(key, slot);
            ++uses[std::size_t(slot)];
            break;
        }
    }
}

std::optional<int> FleetTrailColours::slotOf(const QString& key) const {
    const auto it = _slots.find(key);
    if (it == _slots.end()) return std::nullopt;
    return *it;
}

QColor FleetTrailColours::truckColour(const QString& key) {
    if (!_slots.contains(key)) assignKeys({key});
    QColor colour = theme::map::kTruckPalette[std::size_t(_slots.value(key))];
    colour.setAlpha(230);  // 90 %
    return colour;
}

}  // namespace korvelan::fleet
