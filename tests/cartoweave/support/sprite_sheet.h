#pragma once
// Sprite sheet fixtures: a sheet drawn with QPainter, each image a filled
// rectangle of its own colour, encoded as PNG, with its JSON index.
#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "cartoweave/src/core/bytes.h"

namespace cartoweave::testing {

struct SpriteSpec {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    QColor color;
};

struct SpriteSheet {
    QImage image;
    Bytes png;
    std::string index;  // the JSON index, pixelRatio given
};

SpriteSheet drawSpriteSheet(int width, int height, const std::vector<SpriteSpec>& sprites, int pixelRatio = 1);

Bytes encodePng(const QImage& image);

}  // namespace cartoweave::testing
