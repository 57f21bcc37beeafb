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

// Fills shapes with antialiasing by accumulating the signed area each edge
// covers in every pixel, row by row. The shapes must all wind the same way
// (overlaps then add up and are clamped to full cover); the fill is their
// union. Much faster than a general polygon scan converter for the many small
// shapes of stroke outlines. Reused between fills: its buffers stay allocated.
class CoverageFill {
public:
    // Starts a fill of the pixels of `area` (inside the target).
    void begin(PixelRect area);
    // An edge of a closed shape, in pixel coordinates.
    void edge(Point a, Point b);
    // Draws the colour (unpremultiplied) over the target by the coverage and
    // forgets the edges.
    void finish(PixelBuffer& target, Color color);

private:
    void add(int row, double x, double cover);
    PixelRect _area;
    int _width = 0;
    std::vector<float> _cells;  // per row: width + 2 cells
    // Per row, the first and last cell written (a row's sum is zero before
    // the first, and constant after the last).
    std::vector<int> _rowFrom;
    std::vector<int> _rowTo;
    int _firstRow = 0;
    int _lastRow = -1;
};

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
