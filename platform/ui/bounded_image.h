#pragma once
// Images made from bytes of outside (the service, other members, the
// network) are decoded only after the size their header announces was
// checked, so that a small file claiming huge dimensions allocates nothing.
// Qt's own allocation limit is process-wide and set once, at start-up.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

class QImageReader;

namespace korvelan {

// What an image may be: at most `maxSize` on each side and `maxPixels` in all.
struct ImageBounds {
    QSize maxSize{12'000, 12'000};
    qint64 maxPixels = 50'000'000;

    bool holds(QSize size) const;
};

// The allocation limit of every image decode of the process, in megabytes.
inline constexpr int kImageAllocationLimitMb = 256;

// Sets QImageReader's process-wide allocation limit; the program's entry
// calls it once.
void limitImageAllocation();

// The size the reader's header announces when it is valid, not empty and
// within `bounds`; none otherwise, before anything was decoded.
std::optional<QSize> boundedImageSize(QImageReader& reader, const ImageBounds& bounds = {});

// The image the bytes hold (of `format` alone when one is named), decoded
// only when its header is within `bounds`; a null image otherwise.
QImage readBoundedImage(const QByteArray& bytes, const ImageBounds& bounds = {}, const QByteArray& format = {});

}  // namespace korvelan
