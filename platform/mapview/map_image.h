#pragma once
// A captured picture of a map or of one of its layers.
#include <QByteArray>
#include <QImage>

namespace korvelan {

struct MapImage {
    QImage image;  // premultiplied ARGB32, device pixel ratio set
    qreal pixelRatio = 1;

    // Raw pixels, 4 bytes a pixel in R, G, B, A order, not premultiplied,
    // rows top to bottom without padding.
    QByteArray rgba() const;
    QByteArray png() const;
};

}  // namespace korvelan
