#include "cartoweave/src/core/decoded_image.h"

#include <QImage>
#include <cstring>
#include <stdexcept>

namespace cartoweave {

DecodedImage::DecodedImage(QImage image) {
    if (!image.isNull()) _pixels = std::make_shared<const QImage>(std::move(image));
}

Task<DecodedImage> DecodedImage::fromRgba(int width, int height, const Bytes& pixels) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::invalid_argument("pixel buffer does not match the image size");
    }
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) throw std::runtime_error("image could not be allocated");
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * row, row);
    }
    return Task<DecodedImage>::fromValue(DecodedImage(std::move(image)));
}

int DecodedImage::width() const { return _pixels ? _pixels->width() : 0; }
int DecodedImage::height() const { return _pixels ? _pixels->height() : 0; }

}  // namespace cartoweave
