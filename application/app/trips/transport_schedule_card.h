#pragma once
// TransportScheduleCard: the stages of a transport in its schedule report
// (origin, loads, depot storages, trailer pickups, unloads, destination) as a
// vertical sequence, each with its times and durations.
#include <functional>

#include "application/components/soft_card.h"
#include "application/core/json_value.h"

namespace korvelan {

class TransportScheduleCard : public SoftCard {
    Q_OBJECT
public:
    // Turns a timestamp value into the text the card shows.
    using TimeText = std::function<QString(const Json&)>;

    // `transport` is the report's `transport` object; `active` while the
    // report is live (a stop without its end reads "En curso", else "Sin
    // registro").
    TransportScheduleCard(Json transport, bool active, TimeText timeText, QWidget* parent = nullptr);

    // The card's duration rule, shared with the schedule report.
    static QString between(const Json& start, const Json& end);

    // The lines under a stage's title, as shown: exposed for the tests of the
    // stage rules.
    QStringList stageLines(const Json& stage) const;

private:
    void rebuild();
    QWidget* stageRow(const Json& stage, bool first, bool last) const;

    Json _transport;
    bool _active;
    TimeText _timeText;
};

}  // namespace korvelan
