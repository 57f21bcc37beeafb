/*
 * Judges from repeated samples whether the drawn map has settled. A failing sample clears the
 * stored frame, so the stable time starts again from the next good one.
 */
#include "application/app/fleet/base_map_readiness.h"

namespace korvelan {

bool MapFrameReadiness::sample(bool failed, int renderedFeatures, SteadyTime lastActivity, SteadyTime now,
                               qint64 inFlight, const QByteArray& thumbnail) {
    if (inFlight > 0 || failed || renderedFeatures < 1 || thumbnail.isEmpty() || now - lastActivity < kQuiet) {
        _lastThumbnail.reset();
        _stableSince.reset();
        return false;
    }
    if (renderedFeatures == _lastCount && _lastThumbnail && *_lastThumbnail == thumbnail) {
        return _stableSince && now - *_stableSince >= kStable;
    }
    // A new frame only starts the clock; a later equal sample can pass.
    _lastThumbnail = thumbnail;
    _lastCount = renderedFeatures;
    _stableSince = now;
    return false;
}

void MapFrameReadiness::reset() {
    _lastThumbnail.reset();
    _stableSince.reset();
    _lastCount = -1;
}

}  // namespace korvelan
