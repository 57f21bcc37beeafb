// Images copied onto the device pixel grid under the painter mappings the map
// view meets: a pixel ratio, a capture's scaling, offsets, and those it refuses.
#include "platform/mapview/device_grid.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>

using namespace korvelan;

// Each case snaps a corner, copies a 2 × 2 image there and then compares every pixel of the
// target, so a shifted, scaled or blended copy fails.
TEST(DeviceGrid, CopiesImagesOneToOneOntoTheDevicePixelNearestTheirCorner) {
    struct Case {
        const char* name;
        qreal ratio;       // of the target image
        QTransform world;  // set on the painter
        QPointF corner;    // in the painter's units
        // Empty where the mapping must be refused.
        std::optional<QPoint> device;
    };
    // The device pixel is the mapped corner, rounded. At ratio 2, (3.4, 5.6) becomes (6.8, 11.2),
    // so (7, 11). With the capture, the offset applies before the scaling: (1 + 2) × 1.5 = 4.5 and
    // 1 × 1.5 = 1.5 give (5, 2), halves going up.
    const Case cases[] = {
        {"plain", 1, {}, {3.4, 5.6}, QPoint(3, 6)},
        {"pixel ratio 2", 2, {}, {3.4, 5.6}, QPoint(7, 11)},
        {"capture scaling and an offset",
         1,
         QTransform::fromTranslate(2, 0) * QTransform::fromScale(1.5, 1.5),
         {1, 1},
         QPoint(5, 2)},
        {"ratio 2 and a quarter-pixel offset", 2, QTransform::fromTranslate(0.25, 0.25), {0, 0}, QPoint(1, 1)},
        {"turned", 1, QTransform().rotate(10), {0, 0}, std::nullopt},
        {"mirrored", 1, QTransform::fromScale(-1, 1), {0, 0}, std::nullopt},
        {"stretched", 1, QTransform::fromScale(2, 1), {0, 0}, std::nullopt},
    };
    QImage red(2, 2, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    red.setDevicePixelRatio(2);  // ignored: the copy is one to one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage target(20, 20, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        target.setDevicePixelRatio(c.ratio);
        QPainter painter(&target);
        painter.setWorldTransform(c.world);
        // Set so that the check after the copy can tell whether the scope puts the hint back.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto grid = DeviceGrid::of(painter);
        ASSERT_EQ(grid.has_value(), c.device.has_value());
        if (!grid) continue;
        const QPoint at = grid->snap(c.corner);
        EXPECT_EQ(at, *c.device);
        {
            // The inner block ends the scope before the painter's state is checked, as the
            // restoring happens on its destruction.
            DeviceGrid::Scope scope(painter, *grid);
            scope.copy(at, red);
        }
        EXPECT_EQ(painter.worldTransform(), c.world);
        EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform));
        painter.end();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= at.x() && x < at.x() + 2 && y >= at.y() && y < at.y() + 2;
                ASSERT_EQ(target.pixel(x, y), inside ? qRgb(255, 0, 0) : 0u) << x << "," << y;
            }
    }
}
