// The pale base map over the labelled district as a map view draws it: labels
// from the style's glyph ranges, the map drawn straight into the frame, the
// same pixels as through a buffer, and drawn once while nothing changes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "application/app/fleet/base_map_layer.h"
#include "cartoweave/src/render/style_map_host.h"
#include "platform/mapview/map_view.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "tests/cartoweave/labels/labelled_district.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/wait.h"

namespace korvelan {
namespace {

namespace ct = cartoweave::testing;

class PaleMapFramesTest : public ::testing::Test {
protected:
    PaleMapFramesTest()
        : view(
              MapOptions{{ct::LabelledDistrict::latitude, ct::LabelledDistrict::longitude}, ct::LabelledDistrict::zoom},
              nullptr, clock, clock) {
        view.resize(800, 500);
        view.show();
    }

    PaleMapLayer* place() {
        PaleMapLayer::Environment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        BaseMapSource source;
        source.styleAddress = server.url("/style.json");
        environment.source = source;
        auto* layer = new PaleMapLayer({}, std::move(environment));
        view.addLayer(layer);
        return layer;
    }

    // The view's frame at a ratio, as the screen gets it or as a capture.
    QImage frame(qreal ratio, bool capturing) {
        QImage image(QSize(int(std::ceil(view.width() * ratio)), int(std::ceil(view.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        QPainter painter(&image);
        view.renderFrame(painter, MapFrame{view.camera(), ratio, capturing});
        return image;
    }

    bool settled(PaleMapLayer* layer, qreal ratio) {
        return ct::pumpUntil(
            [&] {
                frame(ratio, false);
                return layer->engineMap()->fullyDrawn() && !layer->engineMap()->pump().tickerRunning();
            },
            20000);
    }

    ct::LoopbackHttpServer server;
    ManualClock clock;
    Lifecycle lifecycle;
    MapView view;
};

TEST_F(PaleMapFramesTest, LabelsComeFromGlyphRangesAndAStillMapIsDrawnOnce) {
    ASSERT_TRUE(ct::LabelledDistrict::serve(server));
    PaleMapLayer* layer = place();
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded() || !layer->errorText().isEmpty(); }));
    ASSERT_TRUE(layer->styleLoaded()) << layer->errorText().toStdString();
    EXPECT_NE(layer->engineMap()->layer().config().glyphSource, nullptr) << "labels through the glyph atlas";

    for (const qreal ratio : {1.0, 2.0}) {
        ASSERT_TRUE(settled(layer, ratio)) << ratio;
        const QImage shown = frame(ratio, false);
        const int painted = layer->hostedFrames().directPaints();
        // A frame keeps the picture of the map; later ones copy it.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(ratio, false), shown) << ratio;
        EXPECT_LE(layer->hostedFrames().directPaints(), painted + 1) << ratio;
        if (ratio == 1.0) {
            EXPECT_EQ(layer->hostedFrames().bufferBytes(), 0) << "drawn straight into the frames";
        }
        // Through the buffer, as a capture draws it: the same pixels.
        EXPECT_EQ(frame(ratio, true), shown) << ratio;
    }
    // A moved camera draws the map again.
    const int painted = layer->hostedFrames().directPaints();
    view.moveCamera(view.camera().panned({12, 0}), false, MapEventKind::Move);
    frame(2.0, false);
    EXPECT_EQ(layer->hostedFrames().directPaints(), painted + 1);
}

// The share of pixels whose colour differs by more than a little.
double differingShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (d > 24) ++differing;
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

TEST_F(PaleMapFramesTest, ADragMovesTheKeptPictureWithItsLabelsUntilTheZoomChanges) {
    ASSERT_TRUE(ct::LabelledDistrict::serve(server));
    PaleMapLayer* layer = place();
    ASSERT_TRUE(ct::pumpUntil([&] { return layer->styleLoaded() || !layer->errorText().isEmpty(); }));
    ASSERT_TRUE(layer->styleLoaded()) << layer->errorText().toStdString();
    cartoweave::StyleMapHost& map = *layer->engineMap();
    const MapCamera start = view.camera();
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        view.moveCamera(start, false, MapEventKind::Fit);
        ASSERT_TRUE(settled(layer, ratio));
        frame(ratio, false);
        frame(ratio, false);
        ASSERT_FALSE(map.labels().drawn().empty());
        const std::uint64_t placements = map.labels().placementCount();
        // Steps of a drag by whole device pixels, one far enough to uncover
        // new labels' places.
        for (const QPointF step : {QPointF(-8, -3), QPointF(-8, -3), QPointF(5, 0), QPointF(0, 60)}) {
            view.moveCamera(view.camera().panned(step), false, MapEventKind::Move);
            EXPECT_TRUE(map.labelsHeld());
            const QImage shown = frame(ratio, false);
            EXPECT_EQ(map.labels().placementCount(), placements) << "labels held while the camera pans";
            // The moved picture and its uncovered strip are what a whole
            // frame with the held labels draws.
            EXPECT_LT(differingShare(shown, frame(ratio, true)), 0.002) << step.x() << "," << step.y();
        }
        // Any move but a pan places them at once.
        const std::uint64_t settledPlacements = map.labels().placementCount();
        view.moveCamera(view.camera().withZoom(view.camera().zoom() + 0.5), false, MapEventKind::WheelZoom);
        EXPECT_FALSE(map.labelsHeld());
        frame(ratio, false);
        EXPECT_GT(map.labels().placementCount(), settledPlacements);
    }
}

}  // namespace
}  // namespace korvelan
