#pragma once
// The incidents' warning triangle, on the fleet map's mode bar and beside a
// driver's running trip.
#include <QColor>
#include <QIcon>

namespace korvelan::fleet {

QIcon incidentIcon(const QColor& colour);

}  // namespace korvelan::fleet
