#pragma once
// ScheduledTripLabel: the heading above an upcoming trip's card, "Viaje
// programado" and the trip's full planned date in the UI language.
#include <QWidget>

#include "application/core/json_value.h"

class QLabel;

namespace korvelan {

class ScheduledTripLabel : public QWidget {
    Q_OBJECT
public:
    // Built for upcoming trips, whose plan is readable; without one only
    // the heading shows.
    explicit ScheduledTripLabel(const Json& trip, QWidget* parent = nullptr);

    QString dateText() const;

private:
    void rebuild();

    QLabel* _heading;
    QLabel* _date;
    Json _scheduledAt;
};

}  // namespace korvelan
