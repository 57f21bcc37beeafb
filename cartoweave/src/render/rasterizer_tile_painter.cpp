#include "cartoweave/src/render/rasterizer_tile_painter.h"

#include <utility>

namespace cartoweave {

// One tile painted by the rasterizer from layer 0 on; owns what the
// rasterizer borrows.
struct RasterizerTilePainter::Run {
    RasterJobRequest content;
    std::map<std::string, DemEncoding> demEncodings;
    render::TileRasterizer rasterizer;
    const Theme* theme = nullptr;
    double pixelRatio = 0;
    double styleZoom = 0;
    bool drewAny = false;
    bool imageTaken = false;
    DecodedImage image;
};

struct RasterizerTilePainter::Picture final : TilePicture {
    explicit Picture(std::shared_ptr<Run> r) : run(std::move(r)) {}
    std::shared_ptr<Run> run;
};

RasterJobRequest RasterizerTilePainter::requestOf(const TilePaintData& tile) {
    RasterJobRequest request;
    if (tile.sources != nullptr) request.sources = *tile.sources;
    if (tile.rasters != nullptr) request.rasters = *tile.rasters;
    if (tile.descendantSources != nullptr) request.descendantSources = *tile.descendantSources;
    if (tile.descendantRasters != nullptr) request.descendantRasters = *tile.descendantRasters;
    if (tile.neighbourRasters != nullptr) request.neighbourRasters = *tile.neighbourRasters;
    return request;
}

std::size_t RasterizerTilePainter::liveRuns() {
    std::erase_if(_runs, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    return _runs.size();
}

TilePainter::Slice RasterizerTilePainter::recordSlice(const TilePaintData& tile, std::size_t firstLayer,
                                                      const std::function<bool()>& outOfTime, const Theme& theme,
                                                      double pixelRatio, double styleZoom) {
    std::shared_ptr<Run> run;
    // Without a live display tile there is nothing to tell the runs apart by.
    const bool keyed = !tile.tile.expired();
    if (firstLayer > 0 && keyed) {
        if (auto it = _runs.find(tile.tile); it != _runs.end()) run = it->second.lock();
        // Only the very run the pump left off with may go on.
        if (run && (run->theme != &theme || run->pixelRatio != pixelRatio || run->styleZoom != styleZoom ||
                    run->rasterizer.nextLayer() != firstLayer || run->imageTaken)) {
            run.reset();
        }
    }
    if (!run) {
        run = std::make_shared<Run>();
        run->content = requestOf(tile);
        if (tile.demEncodings != nullptr) run->demEncodings = *tile.demEncodings;
        run->theme = &theme;
        run->pixelRatio = pixelRatio;
        run->styleZoom = styleZoom;
        // The theme is the layer's, alive for as long as the pump records it.
        std::shared_ptr<const Theme> borrowed(std::shared_ptr<const Theme>{}, &theme);
        const render::TileData data{tile.key, &run->content, tile.featureStates, &run->demEncodings};
        run->rasterizer.beginTile(data, std::move(borrowed), pixelRatio, styleZoom);
        if (keyed) {
            _runs[tile.tile] = run;
            if (_runs.size() > 64) liveRuns();
        }
    }
    const render::SliceResult result = run->rasterizer.paintSlice(outOfTime);
    ++_slicesPainted;
    run->drewAny = run->drewAny || result.drew;
    Slice slice;
    slice.next = result.nextLayer;
    // A picture keeps the run alive for the next slice; a finished tile
    // that drew nothing has none.
    if (run->drewAny || !run->rasterizer.finished()) slice.picture = std::make_unique<Picture>(run);
    return slice;
}

std::unique_ptr<TilePicture> RasterizerTilePainter::compose(std::vector<std::unique_ptr<TilePicture>> slices) {
    // Every slice of a tile shares its run; the last one stands for all.
    for (auto it = slices.rbegin(); it != slices.rend(); ++it) {
        if (*it) return std::move(*it);
    }
    return nullptr;
}

DecodedImage RasterizerTilePainter::toImage(const TilePicture& picture, double /*pixelRatio*/) {
    // The run was painted at the pump's ratio; a changed ratio restarts the
    // job before it gets here.
    Run& run = *static_cast<const Picture&>(picture).run;
    if (!run.imageTaken) {
        run.imageTaken = true;
        if (run.rasterizer.finished() && run.drewAny) run.image = run.rasterizer.takeImage();
    }
    return run.image;
}

}  // namespace cartoweave
