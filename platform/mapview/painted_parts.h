#pragma once
// The parts of a mostly transparent image that hold any paint. Blending a
// whole layer image costs a read and a write of every pixel of the view; the
// parts let a frame blend only where something is drawn, with the same
// result, since a fully transparent pixel leaves what is under it unchanged.
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

namespace korvelan {

// Rectangles of `image` that together contain every pixel that is not fully
// transparent. The image is looked at in blocks of `block` pixels: a block
// with any paint is kept, neighbouring kept blocks of a row of blocks are one
// rectangle, and equal rectangles of consecutive rows are joined. The
// rectangles do not overlap and stay within the image. Formats other than
// premultiplied ARGB32 give the whole image.
QList<QRect> paintedParts(const QImage& image, QSize block);

}  // namespace korvelan
