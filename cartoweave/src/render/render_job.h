#pragma once
// One unit of drawing work for one display tile: a raster job records the
// tile's style layers into slices and turns them into its image; a symbols
// job lays out, waits for the glyphs of and prewarms the tile's labels. A job
// resumes where it stopped when the frame's time ran out.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/render/tile_loading.h"
#include "cartoweave/src/render/tile_painter.h"

namespace cartoweave {

struct RenderJob {
    // Shared, not owned.
    PreparedSources sources;
    std::map<std::string, std::vector<PreparedTilePtr>> descendantSources;
    // Owned: their images are given back by dispose.
    std::map<std::string, RasterTile> rasters;
    std::map<std::string, std::vector<RasterTile>> descendantRasters;
    std::map<std::string, std::vector<RasterTile>> neighbourRasters;
    bool provisional = false;
    std::int64_t priority = 0;
    bool fadeIn = true;
    bool complete = false;
    std::uint64_t generation = 0;
    // Restores a cached result: only the symbols step runs.
    bool fromCache = false;
    // None until laid out.
    std::shared_ptr<const SymbolList> symbols;
    std::size_t prewarmCursor = 0;
    bool glyphsReady = false;
    std::size_t nextLayer = 0;
    std::vector<std::unique_ptr<TilePicture>> slices;
    std::optional<double> slicePixelRatio;

    static std::unique_ptr<RenderJob> fromRequest(RasterJobRequest request);

    void resetRecording() {
        slices.clear();
        nextLayer = 0;
    }
    // The slices and every raster image the job owns; prepared tiles and
    // symbols are shared and stay.
    void dispose();
};

using RenderJobPtr = std::unique_ptr<RenderJob>;

}  // namespace cartoweave
