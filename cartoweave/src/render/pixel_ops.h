#pragma once
// Pixel operations the canvas has no call for, done by the engine itself on
// premultiplied ARGB32 buffers: Gaussian blur (blurred lines), compositing an
// offscreen layer with an opacity, clearing through a mask (the gap of cased
// lines), radial gradients (blurred circles) and colour matrices (raster
// layers; applied to unpremultiplied values, as the matrices are defined).
#include <array>
#include <cstdint>
#include <vector>

#include "cartoweave/src/render/canvas.h"

namespace cartoweave::render {

// A rectangle of whole device pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The pixels `rect` covers, grown outwards to whole pixels and cut to the
// buffer of the given size; empty for a NaN or empty rectangle.
PixelRect pixelRectOf(const Rect& deviceRect, int width, int height);

// Blurs every channel of the buffer with a Gaussian of standard deviation
// `sigma` pixels, as two one-dimensional passes. Pixels beyond the edges
// count as transparent. Nothing happens for sigma not above 0.
void gaussianBlur(PixelBuffer& buffer, double sigma);

// Draws `source` over `target` with its top-left pixel at (x, y), its alpha
// scaled by `opacity` (source-over of premultiplied pixels).
void compositeOver(PixelBuffer& target, const PixelBuffer& source, int x, int y, double opacity = 1);

// Removes from `target` what `mask` covers: every pixel is scaled by one minus
// the mask's alpha at the same position (buffers of one size).
void clearThrough(PixelBuffer& target, const PixelBuffer& mask);

struct GradientStop {
    double offset = 0;  // 0..1, ascending
    Color color;        // unpremultiplied
};

// Fills the disc of `radius` pixels around `centre` (pixel coordinates; pixel
// centres at .5) with colours interpolated between the stops by the distance
// from the centre as a fraction of the radius, drawn over the target within
// `clip`. Colours are interpolated unpremultiplied.
void fillRadialGradient(PixelBuffer& target, Point centre, double radius, const std::vector<GradientStop>& stops,
                        PixelRect clip);

// Rows red, green, blue, alpha; four factors on the input channels (0..1
// scale) then a constant in 0..255 channel units.
using ColorMatrix = std::array<double, 20>;

ColorMatrix identityColorMatrix();
// The matrix of `b` followed by `a`.
ColorMatrix multiplyColorMatrix(const ColorMatrix& a, const ColorMatrix& b);

// Applies the matrix to `count` premultiplied ARGB32 pixels in place: each is
// unpremultiplied, transformed, clamped and premultiplied again.
void applyColorMatrix(std::uint32_t* pixels, std::size_t count, const ColorMatrix& matrix);

}  // namespace cartoweave::render
