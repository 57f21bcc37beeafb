#pragma once
// A handle to decoded pixels (tile images, glyph atlases). Cloning gives a new
// handle to the same pixels; disposing releases one handle; the pixels go when
// the last handle is released. Whoever receives a handle owns it.
#include <cstdint>
#include <memory>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/task.h"

class QImage;

namespace cartoweave {

class DecodedImage {
public:
    DecodedImage() = default;
    // Takes over a decoded image (a null image gives a null handle).
    explicit DecodedImage(QImage image);

    // An image of 8-bit RGBA pixels, row by row without padding. Raises
    // std::invalid_argument when the buffer does not hold width × height × 4
    // bytes. The platform makes images asynchronously; here it is ready at once.
    static Task<DecodedImage> fromRgba(int width, int height, const Bytes& pixels);

    DecodedImage clone() const { return *this; }
    void dispose() { _pixels.reset(); }

    bool isNull() const { return !_pixels; }
    explicit operator bool() const { return !isNull(); }
    int width() const;
    int height() const;
    // The pixels; only valid while the handle is not null.
    const QImage& image() const { return *_pixels; }
    // Live handles of these pixels (tests check that caches release theirs).
    long handleCount() const { return _pixels.use_count(); }
    bool samePixels(const DecodedImage& other) const { return _pixels == other._pixels; }

private:
    std::shared_ptr<const QImage> _pixels;
};

}  // namespace cartoweave
