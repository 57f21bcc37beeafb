/*
 * Builds image handles over existing pixels: fromRgba() checks and shares a buffer, then wrap()
 * ties its address to an owner.
 */
#include "cartoweave/src/core/decoded_image.h"

#include <stdexcept>
#include <utility>

namespace cartoweave {

DecodedImage DecodedImage::wrap(int width, int height, std::size_t bytesPerLine, PixelFormat format,
                                const std::uint8_t* data, std::shared_ptr<const void> owner) {
    DecodedImage image;
    if (data && width > 0 && height > 0) {
        image._pixels =
            std::make_shared<const Pixels>(Pixels{width, height, bytesPerLine, format, data, std::move(owner)});
    }
    return image;
}

Task<DecodedImage> DecodedImage::fromRgba(int width, int height, Bytes pixels, bool premultiplied) {
    // Widening before multiplying avoids int overflow; a 2 by 3 image needs exactly 24 bytes.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::invalid_argument("pixel buffer does not match the image size");
    }
    auto buffer = std::make_shared<const Bytes>(std::move(pixels));
    // Taken before buffer is moved into the owner argument; moving the shared pointer leaves the
    // bytes where they are.
    const std::uint8_t* data = buffer->data();
    return Task<DecodedImage>::fromValue(
        wrap(width, height, static_cast<std::size_t>(width) * 4,
             premultiplied ? PixelFormat::rgba8888Premultiplied : PixelFormat::rgba8888, data, std::move(buffer)));
}

}  // namespace cartoweave
