#pragma once
// The trucks' verified traffic waits as small circles: red where the truck was
// congested, amber where slowed. Waits carry no label and no tap.
#include <QImage>  // vector_layers.h uses it whole

#include "application/core/json_value.h"
#include "platform/mapview/vector_layers.h"

namespace korvelan::fleet {

class RecordedTrafficWaits : public CircleLayer {
    Q_OBJECT
public:
    explicit RecordedTrafficWaits(const Json& rows = Json::array(), QObject* parent = nullptr);
    void setRows(const Json& rows);

    // A wait with a valid position that lasted at least 120 (the service's unit).
    static bool validWait(const Json& wait);
    static QList<CircleMarker> circlesOf(const Json& rows);
};

}  // namespace korvelan::fleet
