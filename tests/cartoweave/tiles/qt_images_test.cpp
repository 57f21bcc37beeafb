// Decoded images cross between the engine and Qt without a pixel copy, and a
// QImage made from a handle keeps the pixels alive after the handle is gone.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "cartoweave/src/qt/qt_images.h"

namespace cartoweave {
namespace {

TEST(QtImages, FormatsArriveAsTheEngineNamesThem) {
    const QColor translucent(200, 100, 50, 128);
    const struct {
        QImage::Format qt;
        PixelFormat engine;
        bool shared;  // no conversion, so the pixels are the QImage's own
    } cases[] = {
        {QImage::Format_RGBA8888, PixelFormat::rgba8888, true},
        {QImage::Format_RGBA8888_Premultiplied, PixelFormat::rgba8888Premultiplied, true},
        {QImage::Format_ARGB32, PixelFormat::argb32, true},
        {QImage::Format_ARGB32_Premultiplied, PixelFormat::argb32Premultiplied, true},
        {QImage::Format_RGB32, PixelFormat::argb32Premultiplied, true},
        {QImage::Format_RGB888, PixelFormat::argb32, false},
        {QImage::Format_Grayscale8, PixelFormat::argb32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qt);
        QImage source(3, 2, c.qt);
        source.fill(translucent);
        const QColor expected = source.pixelColor(2, 1);  // what the format could keep of it
        const DecodedImage image = fromQImage(source);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), c.engine);
        EXPECT_EQ(image.width(), 3);
        EXPECT_EQ(image.height(), 2);
        EXPECT_EQ(image.bits() == source.constBits(), c.shared);
        const QImage back = toQImage(image);
        EXPECT_EQ(back.constBits(), image.bits());
        EXPECT_EQ(back.pixelColor(2, 1), expected);
    }
    EXPECT_TRUE(fromQImage(QImage()).isNull());
    EXPECT_TRUE(toQImage(DecodedImage()).isNull());
}

TEST(QtImages, QImageOutlivesTheHandles) {
    Bytes pixels{255, 0, 0, 255, 0, 0, 255, 255};
    const std::uint8_t* data = pixels.data();
    DecodedImage image = DecodedImage::fromRgba(2, 1, std::move(pixels)).result();
    EXPECT_EQ(image.bits(), data);  // taken over, not copied
    QImage view = toQImage(image);
    DecodedImage clone = image.clone();
    image.dispose();
    clone.dispose();
    EXPECT_EQ(view.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(view.pixelColor(1, 0), QColor(Qt::blue));
}

}  // namespace
}  // namespace cartoweave
