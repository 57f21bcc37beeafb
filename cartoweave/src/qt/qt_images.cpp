/*
 * Hands decoded pixels across the border between Qt and the engine by sharing memory and tying its
 * lifetime to an owner. Each direction maps the pixel format first, and only a format without an
 * engine counterpart costs a conversion.
 */
#include "cartoweave/src/qt/qt_images.h"

#include <memory>
#include <optional>

namespace cartoweave {

namespace {

std::optional<PixelFormat> engineFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA8888:
        return PixelFormat::rgba8888;
    case QImage::Format_RGBA8888_Premultiplied:
        return PixelFormat::rgba8888Premultiplied;
    case QImage::Format_ARGB32:
        return PixelFormat::argb32;
    // Opaque pixels (0xffRRGGBB) read the same premultiplied or not.
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return PixelFormat::argb32Premultiplied;
    default:
        return std::nullopt;
    }
}

QImage::Format qtFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::rgba8888:
        return QImage::Format_RGBA8888;
    case PixelFormat::rgba8888Premultiplied:
        return QImage::Format_RGBA8888_Premultiplied;
    case PixelFormat::argb32:
        return QImage::Format_ARGB32;
    case PixelFormat::argb32Premultiplied:
        break;
    }
    return QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

DecodedImage fromQImage(QImage image) {
    if (image.isNull()) return {};
    auto format = engineFormat(image.format());
    if (!format) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        // The conversion needs new memory and yields a null image when that cannot be had.
        if (image.isNull()) return {};
        format = PixelFormat::argb32;
    }
    // Moving the image into a shared const object fixes the address of its pixels: constBits does
    // not detach, and the handle keeps this owner for as long as it needs the memory.
    auto owner = std::make_shared<const QImage>(std::move(image));
    return DecodedImage::wrap(owner->width(), owner->height(), static_cast<std::size_t>(owner->bytesPerLine()), *format,
                              owner->constBits(), owner);
}

QImage toQImage(const DecodedImage& image) {
    if (image.isNull()) return {};
    // The QImage holds the pixels' owner until its last copy goes.
    auto* keep = new std::shared_ptr<const void>(image.owner());
    // The const pixel pointer selects Qt's read-only constructor, so writing copies first. The
    // cleanup function deletes the heap-held shared pointer, which releases the handle's share of
    // the pixels.
    return QImage(
        image.bits(), image.width(), image.height(), static_cast<qsizetype>(image.bytesPerLine()),
        qtFormat(image.format()), [](void* held) { delete static_cast<std::shared_ptr<const void>*>(held); }, keep);
}

}  // namespace cartoweave
