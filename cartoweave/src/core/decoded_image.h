#pragma once
// A handle to decoded pixels (tile images, glyph atlases, sprite sheets).
// Cloning gives a new handle to the same pixels; disposing releases one
// handle; the pixels go when the last handle is released. Whoever receives a
// handle owns it. The pixels are never written through a handle, so handles
// may be passed between threads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

// Four bytes per pixel. The rgba formats hold the bytes red, green, blue,
// alpha in that order; the argb32 formats hold one native-endian 32-bit word
// 0xAARRGGBB per pixel.
enum class PixelFormat : std::uint8_t { rgba8888, rgba8888Premultiplied, argb32, argb32Premultiplied };

class DecodedImage {
public:
    DecodedImage() = default;

    // Pixels that stay valid while `owner` lives (the owner keeps them, the
    // handle only reads them). A null `data` or an empty size gives a null
    // handle.
    static DecodedImage wrap(int width, int height, std::size_t bytesPerLine, PixelFormat format,
                             const std::uint8_t* data, std::shared_ptr<const void> owner);

    // An image of 8-bit RGBA pixels, row by row without padding (straight
    // alpha, or premultiplied when asked). Raises std::invalid_argument when
    // the buffer does not hold width × height × 4 bytes. Takes the buffer over
    // without copying it. The platform makes images asynchronously; here it is
    // ready at once.
    static Task<DecodedImage> fromRgba(int width, int height, Bytes pixels, bool premultiplied = false);

    DecodedImage clone() const { return *this; }
    void dispose() { _pixels.reset(); }

    bool isNull() const { return !_pixels; }
    explicit operator bool() const { return !isNull(); }
    int width() const { return _pixels ? _pixels->width : 0; }
    int height() const { return _pixels ? _pixels->height : 0; }
    // Only meaningful while the handle is not null.
    PixelFormat format() const { return _pixels ? _pixels->format : PixelFormat::rgba8888; }
    std::size_t bytesPerLine() const { return _pixels ? _pixels->bytesPerLine : 0; }
    const std::uint8_t* bits() const { return _pixels ? _pixels->data : nullptr; }
    // What keeps the pixels alive (adapters that share them hold it).
    std::shared_ptr<const void> owner() const { return _pixels ? _pixels->owner : nullptr; }

    // Live handles of these pixels (tests check that caches release theirs).
    long handleCount() const { return _pixels.use_count(); }
    bool samePixels(const DecodedImage& other) const { return _pixels == other._pixels; }

private:
    struct Pixels {
        int width;
        int height;
        std::size_t bytesPerLine;
        PixelFormat format;
        const std::uint8_t* data;
        std::shared_ptr<const void> owner;
    };
    std::shared_ptr<const Pixels> _pixels;
};

}  // namespace cartoweave
