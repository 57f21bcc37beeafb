/*
 * Decodes image bytes only after the size in their header passes the bounds, and gives a null
 * image at whichever step fails.
 */
#include "platform/ui/bounded_image.h"

#include <QBuffer>
#include <QImageReader>

namespace korvelan {

bool ImageBounds::holds(QSize size) const {
    // The product is taken in 64 bits, as two large sides could overflow an int. The default
    // bounds refuse 12,000 x 12,000, which is 144 million pixels, though each side fits.
    return size.isValid() && !size.isEmpty() && size.width() <= maxSize.width() && size.height() <= maxSize.height() &&
           qint64(size.width()) * size.height() <= maxPixels;
}

void limitImageAllocation() { QImageReader::setAllocationLimit(kImageAllocationLimitMb); }

std::optional<QSize> boundedImageSize(QImageReader& reader, const ImageBounds& bounds) {
    const QSize size = reader.size();
    // A reader that cannot tell the size returns an invalid one, which is refused too.
    if (!bounds.holds(size)) return std::nullopt;
    return size;
}

QImage readBoundedImage(const QByteArray& bytes, const ImageBounds& bounds, const QByteArray& format) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    const std::optional<QSize> size = boundedImageSize(reader, bounds);
    if (!size) return {};
    QImage image;
    // A decoder that yields another size than its header said is not trusted.
    if (!reader.read(&image) || image.size() != *size) return {};
    return image;
}

}  // namespace korvelan
