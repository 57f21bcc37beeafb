/*
 * Turns the deposit reply into plain values for the page: keptRows() filters it, and
 * depositDirectory() and sectionCounts() summarise the rows kept. Nothing is stored between calls.
 */
#include "application/app/depots/deposit_directory.h"

#include <QHash>

#include "application/api/api_path.h"

namespace korvelan::depots {

QString depositsPath(const std::optional<QString>& parkingKey) {
    QString path = QStringLiteral("/deposits?directory=true&include_assigned=true");
    if (parkingKey) {
        // Form encoding, as the service reads its query: a space is a plus.
        path += QStringLiteral("&parking_key=") + queryComponent(*parkingKey).replace(QStringLiteral("%20"), "+");
    }
    return path;
}

// A parking can be named by its group key or by its place id, so a row counts if either equals the
// key. Without a key, each object is kept.
bool keptRow(const Json& item, const std::optional<QString>& parkingKey) {
    if (!item.is_object()) return false;
    return !parkingKey || depositParkingKey(item) == *parkingKey ||
           (deposit_row::has(item, "parking_pin_id") && deposit_row::text(item, "parking_pin_id") == *parkingKey);
}

std::vector<Json> keptRows(const Json& reply, const std::optional<QString>& parkingKey) {
    std::vector<Json> rows;
    if (!reply.is_array()) return rows;
    for (const Json& item : reply) {
        if (keptRow(item, parkingKey)) rows.push_back(item);
    }
    return rows;
}

std::vector<DepositGroup> depositDirectory(const std::vector<Json>& rows, const QString& query) {
    std::vector<DepositGroup> groups;
    // Holds positions rather than pointers, because groups may reallocate as it grows. Rows with
    // keys A, B, A give positions 0, 1, 0.
    QHash<QString, std::size_t> index;
    const DepositQuery search(query);
    for (const Json& row : rows) {
        if (!search.matches(row)) continue;
        const QString key = depositParkingKey(row);
        auto found = index.constFind(key);
        std::size_t at = 0;
        if (found == index.constEnd()) {
            at = groups.size();
            index.insert(key, at);
            // The group points into the caller's rows and is valid only while that vector is
            // unchanged.
            groups.push_back({key, depositParkingName(row), deposit_row::text(row, "parking_address"), 0, 0, &row});
        } else {
            at = *found;
        }
        DepositGroup& group = groups[at];
        if (deposit_row::text(row, "state") == QLatin1String("stored")) ++group.stored;
        if (depositInSection(row, DepositSection::Available)) ++group.available;
    }
    return groups;
}

std::array<int, 5> sectionCounts(const std::vector<Json>& rows) {
    std::array<int, 5> counts{};
    for (const Json& row : rows) {
        // Sections are tested independently, so one row may count in several.
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (depositInSection(row, kDepositSections[i])) ++counts[i];
        }
    }
    return counts;
}

}  // namespace korvelan::depots
