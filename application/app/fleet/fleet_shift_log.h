#pragma once
// The shift log of a truck: its plate, how many GPS points its working day
// recorded and the verified stops on the road of more than 5 minutes, as
// read when the sheet opened.
#include <QDialog>
#include <functional>

#include "application/core/json_value.h"

namespace korvelan::fleet {

class FleetShiftLogSheet : public QDialog {
    Q_OBJECT
public:
    // `signalTime` writes a time value as the truck cards do.
    FleetShiftLogSheet(const Json& target, const Json& shift, std::function<QString(const Json&)> signalTime,
                       QWidget* parent = nullptr);
};

}  // namespace korvelan::fleet
