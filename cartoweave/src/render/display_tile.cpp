/*
 * Moves a tile between loading, ready and empty as its image and symbols arrive, in either order,
 * and gives up what it holds on dispose. setImage and setSymbols each settle the state from what
 * the other has left, through the pending and provisional flags. The fade start recorded with a
 * final image drives fadeProgress.
 */
#include "cartoweave/src/render/display_tile.h"

#include <algorithm>
#include <utility>

namespace cartoweave {

std::string toString(TileState state) {
    switch (state) {
    case TileState::loading:
        return "_TileState.loading";
    case TileState::ready:
        return "_TileState.ready";
    case TileState::empty:
        return "_TileState.empty";
    }
    return "_TileState.loading";
}

const std::shared_ptr<const LabelIds>& DisplayTile::noIds() {
    static const auto ids = std::make_shared<const LabelIds>();
    return ids;
}

void DisplayTile::setImage(bool fade, DecodedImage newImage, bool provisional, bool pendingSymbols, WallTime now) {
    previousImage.dispose();
    // The old image is kept only for a cross-fade between two real images; otherwise it is
    // released before being overwritten.
    if (provisional || !fade || image.isNull() || newImage.isNull()) {
        image.dispose();
    } else {
        previousImage = std::move(image);
    }
    image = std::move(newImage);
    imageProvisional = provisional;
    symbolsPending = pendingSymbols;
    // A provisional image leaves the tile loading and fadeStart untouched; the final one sets
    // both.
    if (provisional) {
        state = TileState::loading;
        return;
    }
    if (!image.isNull()) {
        state = TileState::ready;
    } else if (symbolsPending) {
        // No image, but symbols are still to come: setSymbols will decide between ready and empty.
        state = TileState::loading;
    } else {
        state = symbols ? TileState::ready : TileState::empty;
    }
    fadeStart = fade ? std::optional<WallTime>(now) : std::nullopt;
}

void DisplayTile::setSymbols(std::shared_ptr<const SymbolList> newSymbols, std::shared_ptr<const LabelIds> ids,
                             bool provisional) {
    symbols = std::move(newSymbols);
    if (ids) {
        labelIds = std::move(ids);
    } else {
        labelIds = noIds();
    }
    symbolsProvisional = provisional;
    symbolsPending = false;
    // A provisional image keeps the tile loading even once its symbols are here.
    if (state == TileState::loading && !imageProvisional) {
        state = (image.isNull() && !symbols) ? TileState::empty : TileState::ready;
    }
}

void DisplayTile::scheduleRetry(TimerSource& timers, Duration delay, std::function<void()> action) {
    // At most one retry is outstanding; a new one replaces the last.
    if (retryTimer) retryTimer->cancel();
    retryTimer = timers.singleShot(delay, std::move(action));
}

// Can run more than once, as the destructor calls it too. The cancelled token is kept, so
// isDisposed stays true.
void DisplayTile::dispose() {
    if (retryTimer) retryTimer->cancel();
    retryTimer.reset();
    cancel->cancel();
    image.dispose();
    previousImage.dispose();
    symbols.reset();
    heatmaps.reset();
    labelHits.reset();
    sources.reset();
    labelIds = noIds();
    symbolsProvisional = false;
    symbolsPending = false;
}

double DisplayTile::fadeProgress(WallTime now, Duration fadeDuration) const {
    if (fadeDuration.count() <= 0 || !fadeStart) return 1.0;
    const auto elapsed = std::chrono::duration_cast<Duration>(now - *fadeStart);
    // 75 ms into a 300 ms fade gives 0.25; the clamp also covers a clock set back.
    return std::clamp(static_cast<double>(elapsed.count()) / static_cast<double>(fadeDuration.count()), 0.0, 1.0);
}

std::int64_t DisplayTile::imageBytes() const {
    // Widened before multiplying, so large images do not overflow int.
    auto bytes = [](const DecodedImage& i) { return std::int64_t{i.width()} * i.height() * 4; };
    return bytes(image) + bytes(previousImage);
}

}  // namespace cartoweave
