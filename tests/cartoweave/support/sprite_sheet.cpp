/*
 * Draws filled rectangles onto a transparent sheet and returns it three ways that agree with each
 * other: the image, its PNG bytes and a hand-built JSON index.
 */
#include "tests/cartoweave/support/sprite_sheet.h"

#include <QBuffer>
#include <QPainter>

namespace cartoweave::testing {

Bytes encodePng(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

SpriteSheet drawSpriteSheet(int width, int height, const std::vector<SpriteSpec>& sprites, int pixelRatio) {
    SpriteSheet sheet;
    sheet.image = QImage(width, height, QImage::Format_RGBA8888);
    sheet.image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the sheet is encoded, so the PNG is made from
        // finished pixels.
        QPainter painter(&sheet.image);
        for (const auto& s : sprites) painter.fillRect(s.x, s.y, s.width, s.height, s.color);
    }
    sheet.png = encodePng(sheet.image);
    sheet.index = "{";
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const auto& s = sprites[i];
        // The comma goes before each entry but the first, so no sprites give "{}".
        if (i > 0) sheet.index += ",";
        sheet.index += "\"" + s.name + "\":{\"x\":" + std::to_string(s.x) + ",\"y\":" + std::to_string(s.y) +
                       ",\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) +
                       ",\"pixelRatio\":" + std::to_string(pixelRatio) + "}";
    }
    sheet.index += "}";
    return sheet;
}

}  // namespace cartoweave::testing
