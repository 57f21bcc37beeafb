/*
 * Turns a raster request into a render job by moving the tile maps over, and gives the job's
 * raster images back when it ends.
 */
#include "cartoweave/src/render/render_job.h"

#include <utility>

namespace cartoweave {

std::unique_ptr<RenderJob> RenderJob::fromRequest(RasterJobRequest request) {
    // Progress fields keep their defaults: layer 0, no slices and no pixel ratio yet.
    auto job = std::make_unique<RenderJob>();
    job->sources = std::move(request.sources);
    job->rasters = std::move(request.rasters);
    job->descendantSources = std::move(request.descendantSources);
    job->descendantRasters = std::move(request.descendantRasters);
    job->neighbourRasters = std::move(request.neighbourRasters);
    job->priority = request.priority;
    job->provisional = request.provisional;
    job->fadeIn = request.fadeIn;
    job->complete = request.complete;
    job->generation = request.generation;
    return job;
}

void RenderJob::dispose() {
    resetRecording();
    // Entries stay in the maps; only their images are given back.
    for (auto& [id, tile] : rasters) tile.image.dispose();
    for (auto* lists : {&descendantRasters, &neighbourRasters}) {
        for (auto& [id, tiles] : *lists) {
            for (RasterTile& tile : tiles) tile.image.dispose();
        }
    }
}

}  // namespace cartoweave
