#pragma once
// The tile rasterizer's drawing surface: a small canvas of our own over a
// premultiplied ARGB32 pixel buffer, so painters never see the library that
// turns paths into pixels. What the canvas lacks (mask blur, colour matrix,
// tinted sprites, SDF coverage) belongs to the engine's pixel operations.
//
// One backend: cairo, drawing straight into the buffer (its ARGB32 is
// premultiplied and native-endian, like QImage's ARGB32_Premultiplied). It was
// chosen by measurement against QPainter in bench/cartoweave_canvas: a dense
// city tile of 3000 translucent building polygons and 2000 roads stroked as
// casing plus fill (round caps and joins), a 512-px tile at pixel ratio 2
// drawn into 1024 x 1024 pixels. One thread, optimised build with debug info,
// cairo 1.16 and Qt 6.4 on an 8-core AMD EPYC shared with other builds (load
// about 14); median CPU time per tile over 5 repetitions:
//
//                                  buildings    roads   whole tile
//   through this canvas, cairo        36 ms     402 ms     444 ms
//   through this canvas, QPainter*   186 ms     684 ms     871 ms
//   direct cairo calls                39 ms     368 ms     512 ms
//   direct QPainter calls            182 ms     648 ms     846 ms
//
// * the QPainter backend, removed after this measurement; the benchmark keeps
// the direct baselines. QPainter's wall times were higher still (whole tile
// 1.1-1.3 s). cairo fills the small polygons about five times faster and
// strokes the roads about 1.7 times faster. A later run with the final code
// (same load): whole tile 477 ms through this canvas, 350 ms direct cairo,
// 584 ms direct QPainter (875 ms wall); run-to-run spread is 10-20 %. Both draw the same picture to within antialiasing
// (the render tests compare the canvas with direct QPainter drawing pixel by pixel).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cartoweave::render {

// Premultiplied ARGB32 in native byte order (blue in the lowest byte on
// little-endian machines), rows `stride` bytes apart. Owns its pixels.
class PixelBuffer {
public:
    // Larger sides or more pixels than these are refused before allocating:
    // a tile at the highest supported pixel ratio fits with room to spare.
    static constexpr int kMaxSide = 8192;
    static constexpr std::int64_t kMaxPixels = std::int64_t{4096} * 4096;

    // A transparent buffer, or nothing for a zero, negative or too large size.
    static std::optional<PixelBuffer> create(int width, int height);
    // Pixels owned elsewhere (a window's frame), in the same layout; the
    // owner keeps them alive while the buffer is used. Nothing for a size
    // create() refuses or a stride shorter than a row.
    static std::optional<PixelBuffer> wrap(std::uint8_t* pixels, int width, int height, int stride);

    // A moved-from buffer is empty, as before it could wrap pixels.
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() = default;

    int width() const { return _width; }
    int height() const { return _height; }
    int stride() const { return _stride; }
    std::uint8_t* data() { return _pixels; }
    const std::uint8_t* data() const { return _pixels; }
    std::uint32_t pixel(int x, int y) const;
    void fill(std::uint32_t premultipliedArgb);

private:
    PixelBuffer() = default;
    PixelBuffer(int width, int height);
    int _width = 0;
    int _height = 0;
    int _stride = 0;
    std::unique_ptr<std::uint8_t[]> _owned;
    std::uint8_t* _pixels = nullptr;
};

// An unpremultiplied sRGB colour with components in 0..1.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
};

// The colour as a premultiplied ARGB32 pixel, rounded like the backend does.
std::uint32_t premultipliedArgb(Color color);

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class Filtering { Nearest, Smooth };

// Straight sub-paths and rectangles; circles are approximated by the backend.
class Path {
public:
    enum class Op : std::uint8_t { Move, Line, Close, Circle };
    struct Element {
        Op op;
        double x, y, radius;
    };

    void moveTo(double x, double y) { _elements.push_back({Op::Move, x, y, 0}); }
    void lineTo(double x, double y) { _elements.push_back({Op::Line, x, y, 0}); }
    void close() { _elements.push_back({Op::Close, 0, 0, 0}); }
    void addRect(const Rect& rect);
    void addCircle(Point centre, double radius) { _elements.push_back({Op::Circle, centre.x, centre.y, radius}); }
    void reserve(std::size_t elements) { _elements.reserve(elements); }

    bool isEmpty() const { return _elements.empty(); }
    const std::vector<Element>& elements() const { return _elements; }
    FillRule fillRule = FillRule::NonZero;

private:
    std::vector<Element> _elements;
};

struct Stroke {
    double width = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    double miterLimit = 2;
    // Alternating on and off lengths in user units, starting `dashOffset` into
    // the pattern; an odd list repeats once more. Empty, or an invalid list
    // (negative or non-finite entries, nothing but zeros), draws solid.
    std::vector<double> dashes;
    double dashOffset = 0;
};

// Pixels drawn by drawImage; they must outlive the call only.
struct ImageView {
    const std::uint8_t* data = nullptr;  // premultiplied ARGB32 like PixelBuffer
    int width = 0;
    int height = 0;
    int stride = 0;
};

// An affine map: x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0.
struct Transform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
    Point map(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Transform and clip are saved and restored together, as a stack.
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    // Applies `transform` before the current one. A transform that squashes
    // space flat (scale 0) makes the canvas draw nothing until the matching
    // restore.
    virtual void concat(const Transform& transform) = 0;
    virtual Transform transform() const = 0;
    // The width and height in device pixels of the buffer the canvas draws
    // into, when it knows them: nothing outside them can change, so drawing
    // meant for it may be skipped.
    virtual std::optional<std::pair<int, int>> targetSize() const { return std::nullopt; }
    // Narrows the clip to `rect` in user units; nothing outside it changes.
    virtual void clipRect(const Rect& rect) = 0;

    virtual void fillRect(const Rect& rect, Color color, bool antialias = true) = 0;
    virtual void fillPath(const Path& path, Color color, bool antialias = true) = 0;
    virtual void strokePath(const Path& path, const Stroke& stroke, Color color, bool antialias = true) = 0;
    // Draws the `source` part of the image into `target`, its alpha scaled
    // by `opacity`; a source reaching outside the image draws nothing.
    // Without antialiasing the target's edges cover whole pixels, so images
    // laid edge to edge under a rotation leave no seam between them.
    virtual void drawImage(const ImageView& image, const Rect& source, const Rect& target, Filtering filtering,
                           double opacity = 1, bool antialias = true) = 0;
};

// A canvas drawing into `buffer`, which must outlive it. Every call has drawn
// into the buffer when it returns.
std::unique_ptr<Canvas> makeCanvas(PixelBuffer& buffer);

}  // namespace cartoweave::render
