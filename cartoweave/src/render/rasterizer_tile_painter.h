#pragma once
// The render pump's tile painter over the tile rasterizer. The rasterizer
// paints a tile's layers straight into one image, so every slice of a tile
// shares one painting run: its pictures hold the run and the joined picture
// hands over the run's image. A run is found again for the next slice of its
// display tile while some slice of it is alive; it is found by the tile
// itself, not its key, since a retained tile and its replacement share a key.
// A slice that comes without its run (dropped meanwhile, or another ratio)
// starts the tile over. Interface thread only, like the rasterizer.
#include <map>
#include <memory>

#include "cartoweave/src/render/tile_painter.h"
#include "cartoweave/src/render/tile_rasterizer.h"

namespace cartoweave {

class RasterizerTilePainter final : public TilePainter {
public:
    RasterizerTilePainter() = default;
    RasterizerTilePainter(const RasterizerTilePainter&) = delete;
    RasterizerTilePainter& operator=(const RasterizerTilePainter&) = delete;

    Slice recordSlice(const TilePaintData& tile, std::size_t firstLayer, const std::function<bool()>& outOfTime,
                      const Theme& theme, double pixelRatio, double styleZoom) override;
    std::unique_ptr<TilePicture> compose(std::vector<std::unique_ptr<TilePicture>> slices) override;
    DecodedImage toImage(const TilePicture& picture, double pixelRatio) override;

    // Rasterizer slices run so far (tests count them).
    std::size_t slicesPainted() const { return _slicesPainted; }
    // Tiles with a run still alive.
    std::size_t liveRuns();

    // The rasterizer's input built from what the pump hands over: the job's
    // tiles copied (they are shared handles), so the run outlives the job's
    // borrowed view.
    static RasterJobRequest requestOf(const TilePaintData& tile);

private:
    struct Run;
    struct Picture;

    // Weak on both sides: neither a tile nor its run is kept alive here.
    std::map<std::weak_ptr<const DisplayTile>, std::weak_ptr<Run>, std::owner_less<>> _runs;
    std::size_t _slicesPainted = 0;
};

}  // namespace cartoweave
