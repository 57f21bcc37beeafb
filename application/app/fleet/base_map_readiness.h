#pragma once
// When the base map on the screen is complete and stable: no request in
// flight through the map's client, no failed address, at least 500 ms of
// quiet, and the same non-zero count of drawn features and the same
// thumbnail seen for at least a second.
#include <QByteArray>
#include <optional>

#include "platform/time/clock.h"

namespace korvelan {

class MapFrameReadiness {
public:
    static constexpr Duration kQuiet{500};
    static constexpr Duration kStable{1000};

    // True once the same frame has stood for a second.
    bool sample(bool failed, int renderedFeatures, SteadyTime lastActivity, SteadyTime now, qint64 inFlight,
                const QByteArray& thumbnail);
    void reset();

    int lastCount() const { return _lastCount; }
    bool hasThumbnail() const { return _lastThumbnail.has_value(); }

private:
    std::optional<QByteArray> _lastThumbnail;
    int _lastCount = -1;
    std::optional<SteadyTime> _stableSince;
};

}  // namespace korvelan
