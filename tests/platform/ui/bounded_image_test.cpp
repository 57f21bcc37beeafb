// Images from outside are refused on the size their header claims, before a
// pixel is decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "platform/ui/bounded_image.h"

using namespace korvelan;

namespace {

quint32 crc32Of(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A real small PNG whose header then claims `size`: the pixels behind it are
// far fewer than the header says.
QByteArray pngClaiming(QSize size) {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Signature (8), IHDR length (4), "IHDR", width, height, … and its CRC.
    putBigEndian(bytes, 16, static_cast<quint32>(size.width()));
    putBigEndian(bytes, 20, static_cast<quint32>(size.height()));
    putBigEndian(bytes, 29, crc32Of(bytes.mid(12, 17)));
    return bytes;
}

}  // namespace

TEST(BoundedImage, HostileHeadersClaimingHugeImagesAreRefusedBeforeDecoding) {
    struct Case {
        QSize claimed;
        bool accepted;
    };
    const Case cases[] = {
        {{4, 3}, true},
        {{12'000, 4'000}, true},
        // Within Qt's own allocation limit, above the bounds of any picture
        // the service sends.
        {{7'100, 7'100}, false},
        {{12'001, 10}, false},
        {{10, 12'001}, false},
        {{60'000, 60'000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.claimed.width()).arg(c.claimed.height()).toStdString());
        QByteArray bytes = pngClaiming(c.claimed);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        const std::optional<QSize> size = boundedImageSize(reader);
        EXPECT_EQ(size.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(readBoundedImage(bytes, ImageBounds{}, "PNG").isNull());
        }
    }
    const QImage small = readBoundedImage(pngClaiming({4, 3}), ImageBounds{}, "PNG");
    EXPECT_EQ(small.size(), QSize(4, 3));
    // Tighter bounds of a caller, and bytes that are no image at all.
    EXPECT_TRUE(readBoundedImage(pngClaiming({4, 3}), ImageBounds{{3, 3}, 9}).isNull());
    EXPECT_TRUE(readBoundedImage("%PDF-1.7").isNull());
}
