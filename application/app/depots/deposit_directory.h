#pragma once
// What the depots page shows, worked out from the inventory rows without a
// widget: the request path, the rows of one parking, the directory's
// parking groups under a search, and the section counts.
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "application/app/trailers/deposit_records.h"
#include "application/core/json_value.h"

namespace korvelan::depots {

// GET /deposits for the directory, or for one parking by its key.
QString depositsPath(const std::optional<QString>& parkingKey);

// The objects of the reply, in the service's order; with a key, only the
// rows of that parking (by group key or by place id).
std::vector<Json> keptRows(const Json& reply, const std::optional<QString>& parkingKey);
// Whether one item of the reply is such a row.
bool keptRow(const Json& item, const std::optional<QString>& parkingKey);

struct DepositGroup {
    QString key;
    QString title;    // depositParkingName of the first row
    QString address;  // the first row's parking_address
    int stored = 0;
    int available = 0;
    const Json* first = nullptr;
};

// The parkings with a row matching `query`, in the order their key first
// occurs; the counts take the matching rows only.
std::vector<DepositGroup> depositDirectory(const std::vector<Json>& rows, const QString& query);

// The rows of each section, whatever the search.
std::array<int, 5> sectionCounts(const std::vector<Json>& rows);

}  // namespace korvelan::depots
