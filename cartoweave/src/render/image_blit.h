#pragma once
// A bilinear image draw under a rotation, without the general path through
// the canvas backend: the map painter turns every tile image of a rotated
// frame, millions of pixels, and the backend's generic transformed fetch is
// several times slower than this one loop.
#include "cartoweave/src/render/canvas.h"

namespace cartoweave::render {

// Where a transformed draw may go: the pixels of a premultiplied ARGB32
// buffer, as PixelBuffer lays them out.
struct BlitTarget {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The loops that draw the pixels. All of them give the same pixels; `fastest`
// is the widest one the processor runs, the others are there to be compared.
enum class BlitLoop { fastest, avx2, sse2, portable };

// Whether this build and processor run `loop`.
bool blitLoopRuns(BlitLoop loop);

// Draws the `source` part of `image` into `target` (user units), mapped to
// device pixels by `deviceFromUser`, over what is there, its alpha scaled by
// `opacity`. A device pixel is drawn when its centre lies inside the mapped
// target: two targets that share an edge share every pixel along it with
// neither gap nor overlap. Samples are bilinear, clamped to the source part.
// Returns false, having drawn nothing, when the maps are not invertible or
// the values not finite, or `loop` does not run here: the caller draws some
// other way.
bool blitImageAffine(const BlitTarget& into, const ImageView& image, const Rect& source, const Rect& target,
                     const Transform& deviceFromUser, double opacity, BlitLoop loop = BlitLoop::fastest);

}  // namespace cartoweave::render
