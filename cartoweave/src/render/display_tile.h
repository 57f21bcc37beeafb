#pragma once
// One square of the display grid: what is drawn for it now (image, labels,
// heat-map points), what it was drawn from, and the generation that work
// started for it must still match when it completes. Owned by the layer
// state through a shared pointer, so asynchronous work holds it weakly.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cartoweave/src/core/cancellation.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/tile_key.h"
#include "cartoweave/src/grid/heatmap_points.h"
#include "cartoweave/src/grid/tile_result_cache.h"
#include "cartoweave/src/pipeline/prepared_tile.h"

namespace cartoweave {

enum class TileState { loading, ready, empty };

// "_TileState." and the state's name.
std::string toString(TileState state);

using LabelIds = std::vector<std::uint32_t>;
using PreparedSources = std::map<std::string, PreparedTilePtr>;

class DisplayTile {
public:
    explicit DisplayTile(TileKey tileKey) : key(tileKey) {}
    DisplayTile(const DisplayTile&) = delete;
    DisplayTile& operator=(const DisplayTile&) = delete;
    ~DisplayTile() { dispose(); }

    // The one empty id list every tile without labels shares.
    static const std::shared_ptr<const LabelIds>& noIds();

    // Takes ownership of the image. A final render with a fade asked over an
    // existing image keeps the old one as previousImage for the cross-fade.
    void setImage(bool fade, DecodedImage newImage, bool provisional, bool pendingSymbols, WallTime now);
    // Null symbols mean none. Settles a loading tile whose image is final.
    void setSymbols(std::shared_ptr<const SymbolList> newSymbols, std::shared_ptr<const LabelIds> ids,
                    bool provisional);
    void scheduleRetry(TimerSource& timers, Duration delay, std::function<void()> action);
    void dispose();

    // 1 once faded in; always 1 without a fade duration.
    double fadeProgress(WallTime now, Duration fadeDuration) const;
    bool hasSymbols() const { return symbols != nullptr && !symbolsProvisional; }
    bool isLoading() const { return state == TileState::loading || symbolsPending; }
    bool isDisposed() const { return cancel->isCancelled(); }
    // Pixels held by the current and the fading image.
    std::int64_t imageBytes() const;

    TileKey key;
    std::shared_ptr<CancellationToken> cancel = std::make_shared<CancellationToken>();
    TileState state = TileState::loading;
    DecodedImage image;
    DecodedImage previousImage;
    std::shared_ptr<const SymbolList> symbols;  // null: none
    std::optional<std::vector<HeatmapPoints>> heatmaps;
    std::shared_ptr<const LabelHitShapes> labelHits;
    // Replaced (never edited in place by a new owner) so that a late adoption
    // can tell whether the tile still holds the map it started for.
    std::shared_ptr<PreparedSources> sources;
    std::shared_ptr<const LabelIds> labelIds = noIds();
    bool symbolsProvisional = false;
    bool symbolsPending = false;
    bool imageProvisional = false;
    std::optional<WallTime> fadeStart;
    // None: the tile must be loaded.
    std::optional<std::set<std::string>> drawnFrom;
    int retries = 0;
    std::unique_ptr<Timer> retryTimer;
    std::uint64_t generation = 0;
};

using DisplayTilePtr = std::shared_ptr<DisplayTile>;

}  // namespace cartoweave
