/*
 * Exports a captured image as raw pixels or as PNG, answering an empty array for a null image or a
 * failed encoding.
 */
#include "platform/mapview/map_image.h"

#include <QBuffer>

namespace korvelan {

QByteArray MapImage::rgba() const {
    if (image.isNull()) return {};
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    // Widened before multiplying, so that large sizes do not overflow int; 100 by 50 pixels give
    // 20000 bytes.
    const qsizetype rowBytes = qsizetype(straight.width()) * 4;
    QByteArray out;
    out.resize(rowBytes * straight.height());
    for (int y = 0; y < straight.height(); ++y)
        memcpy(out.data() + rowBytes * y, straight.constScanLine(y), size_t(rowBytes));
    return out;
}

QByteArray MapImage::png() const {
    if (image.isNull()) return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return out;
}

}  // namespace korvelan
