#pragma once
// Decoded images between the engine and Qt, without copying pixels either way.
#include <QImage>

#include "cartoweave/src/core/decoded_image.h"

namespace cartoweave {

// Takes the image over; formats the engine does not name are converted to
// ARGB32 first. A null image gives a null handle.
DecodedImage fromQImage(QImage image);

// A read-only QImage over the handle's pixels, which it keeps alive; a null
// handle gives a null image. Drawing into it detaches a copy.
QImage toQImage(const DecodedImage& image);

}  // namespace cartoweave
