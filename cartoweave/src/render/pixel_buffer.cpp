/*
 * Builds pixel buffers of four bytes per pixel, turns colours into the premultiplied values they
 * hold, and outlines rectangles as paths. A buffer's memory is either its own, allocated and
 * zeroed, or borrowed from the caller; reads and fills go through one pixel pointer and a byte
 * stride, so they work alike on both. Sizes are checked in the factories, and the constructor
 * relies on that.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "cartoweave/src/render/canvas.h"

namespace cartoweave::render {

std::optional<PixelBuffer> PixelBuffer::create(int width, int height) {
    // Checked before any allocation, so a hostile or mistaken size costs nothing.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    // Multiplied in 64 bits, so the product cannot overflow before it is compared.
    if (std::int64_t{width} * height > kMaxPixels) return std::nullopt;
    return PixelBuffer(width, height);
}

// Leaves _owned empty, so the caller keeps ownership and must keep the memory alive while the
// buffer uses it. The stride is in bytes and may exceed width * 4 for padded rows, but must be a
// multiple of 4 because rows are also accessed as 32-bit values.
std::optional<PixelBuffer> PixelBuffer::wrap(std::uint8_t* pixels, int width, int height, int stride) {
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    if (std::int64_t{width} * height > kMaxPixels || stride < width * 4 || stride % 4 != 0) return std::nullopt;
    PixelBuffer buffer;
    buffer._width = width;
    buffer._height = height;
    buffer._stride = stride;
    buffer._pixels = pixels;
    return buffer;
}

// Moving _owned does not move the heap block, so the copied _pixels stays valid; the source is
// left 0 by 0 with a null pointer.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : _width(std::exchange(other._width, 0)),
      _height(std::exchange(other._height, 0)),
      _stride(std::exchange(other._stride, 0)),
      _owned(std::move(other._owned)),
      _pixels(std::exchange(other._pixels, nullptr)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this == &other) return *this;
    _width = std::exchange(other._width, 0);
    _height = std::exchange(other._height, 0);
    _stride = std::exchange(other._stride, 0);
    _owned = std::move(other._owned);
    _pixels = std::exchange(other._pixels, nullptr);
    return *this;
}

// Members initialise in declaration order, so the class must declare _stride before _owned and
// _owned before _pixels. The trailing () zeroes the block, which makes a new buffer transparent.
PixelBuffer::PixelBuffer(int width, int height)
    : _width(width),
      _height(height),
      _stride(width * 4),
      _owned(new std::uint8_t[static_cast<std::size_t>(_stride) * static_cast<std::size_t>(height)]()),
      _pixels(_owned.get()) {}

// Does no bounds check: x and y must lie inside the buffer.
std::uint32_t PixelBuffer::pixel(int x, int y) const {
    std::uint32_t value = 0;
    std::memcpy(&value, _pixels + static_cast<std::size_t>(y) * _stride + static_cast<std::size_t>(x) * 4, 4);
    return value;
}

// Goes row by row because the stride may be wider than the pixels; padding is left untouched.
void PixelBuffer::fill(std::uint32_t premultipliedArgb) {
    for (int y = 0; y < _height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(_pixels + static_cast<std::size_t>(y) * _stride);
        std::fill(row, row + _width, premultipliedArgb);
    }
}

// NaN counts as 0 and other values are clamped to 0..1. Colour is scaled by the same alpha before
// rounding, so no channel exceeds the alpha byte: red 1 at alpha 0.5 gives 0x80800000.
std::uint32_t premultipliedArgb(Color color) {
    auto unit = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
    const double a = unit(color.a);
    auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(unit(v) * a * 255.0)); };
    return (static_cast<std::uint32_t>(std::lround(a * 255.0)) << 24) | (channel(color.r) << 16) |
           (channel(color.g) << 8) | channel(color.b);
}

void Path::addRect(const Rect& rect) {
    moveTo(rect.x, rect.y);
    lineTo(rect.x + rect.width, rect.y);
    lineTo(rect.x + rect.width, rect.y + rect.height);
    lineTo(rect.x, rect.y + rect.height);
    close();
}

}  // namespace cartoweave::render
