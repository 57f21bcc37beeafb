// Frames painted band by band: in a frame too large for the processor's
// cache, the layers that allow it are painted once per band of device rows,
// and the picture is the same, pixel for pixel, as when each layer paints the
// whole view in turn.
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/tile_layer.h"
#include "platform/mapview/vector_layers.h"
#include "tests/platform/mapview/map_test_support.h"
#include "tools/mapview_demo/loopback_tile_server.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace korvelan;
using korvelan::demo::LoopbackTileServer;
using korvelan::testing::captureNow;
using korvelan::testing::frameNow;
using korvelan::testing::shownMadridView;
using korvelan::testing::waitUntil;

namespace {

// Notes the band of every paint call.
class BandRecorder : public MapLayer {
public:
    explicit BandRecorder(bool inBands) : _inBands(inBands) {}
    void paint(QPainter&, const MapFrame& frame) override { bands.append(frame.band); }
    bool paintsInBands(const MapFrame&) const override { return _inBands; }
    QList<std::optional<QRectF>> bands;

private:
    bool _inBands;
};

}  // namespace

TEST(FrameBands, LayersThatAllowItArePaintedOncePerBandCoveringTheView) {
    // 1920 × 1000: 7.7 MB at a pixel ratio of 1, four times that at 2.
    auto view = shownMadridView({1920, 1000});
    auto* lower = new BandRecorder(true);
    auto* upper = new BandRecorder(true);
    auto* alone = new BandRecorder(false);
    view->addLayer(lower);
    view->addLayer(upper);
    view->addLayer(alone);
    for (qreal ratio : {1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        lower->bands.clear();
        upper->bands.clear();
        alone->bands.clear();
        frameNow(*view, ratio);
        // The bands lie one under the other, on device rows, from the top of
        // the view to its bottom, each the view's width.
        ASSERT_GT(lower->bands.size(), 1);
        EXPECT_EQ(upper->bands, lower->bands);
        double top = 0;
        for (const auto& band : lower->bands) {
            ASSERT_TRUE(band.has_value());
            EXPECT_DOUBLE_EQ(band->top(), top);
            EXPECT_EQ(band->left(), 0);
            EXPECT_DOUBLE_EQ(band->width(), 1920);
            EXPECT_NEAR(band->height() * ratio, std::round(band->height() * ratio), 1e-9);
            top = band->bottom();
        }
        // To the last device row, which a fractional ratio leaves partly outside.
        EXPECT_DOUBLE_EQ(top, std::round(1000 * ratio) / ratio);
        // A layer that does not allow it paints the whole view once.
        EXPECT_EQ(alone->bands, QList<std::optional<QRectF>>{std::nullopt});
    }
    // A frame that the cache holds whole, a single layer and a capture are
    // painted whole.
    lower->bands.clear();
    frameNow(*view, 1.0);
    EXPECT_EQ(lower->bands, QList<std::optional<QRectF>>{std::nullopt});
    upper->setVisible(false);
    lower->bands.clear();
    frameNow(*view, 2.0);
    EXPECT_EQ(lower->bands, QList<std::optional<QRectF>>{std::nullopt});
    upper->setVisible(true);
    lower->bands.clear();
    captureNow(*view, 2.0);
    // (The window may paint a frame of its own before the capture.)
    ASSERT_FALSE(lower->bands.isEmpty());
    EXPECT_EQ(lower->bands.last(), std::nullopt);
}

TEST(FrameBands, TilesLinesAndMarkersInBandsLookAsPaintedWhole) {
    LoopbackTileServer server;
    ASSERT_TRUE(server.start());
    // Banded at 1.5 and 2, with a short last band; whole at 1.
    auto view = shownMadridView({1920, 1003});
    TileLayerOptions t;
    t.identity = QStringLiteral("bands");
    t.source = TileSource::xyz(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    auto* tiles = new TileLayer(t);
    view->addLayer(tiles);
    const MapCamera camera = view->camera();
    const LatLngBounds area = camera.visibleBounds();
    const auto at = [&](double x, double y) {
        return LatLng{area.north() + y * (area.south() - area.north()), area.west() + x * (area.east() - area.west())};
    };
    QList<Polyline> lines;
    for (int i = 0; i < 6; ++i) {
        Polyline line;
        for (int k = 0; k <= 20; ++k) line.points.append(at(0.05 + 0.045 * k, 0.1 + 0.15 * i + 0.1 * std::sin(k)));
        line.color = QColor::fromHsv(60 * i, 200, 220, 230);
        line.width = 5;
        line.borderWidth = 1.5;
        lines.append(line);
    }
    auto* trails = new PolylineLayer(lines);
    view->addLayer(trails);
    QList<Marker> markers;
    for (int i = 0; i < 40; ++i) {
        Marker m;
        // Some straddle band edges, some the view's edges.
        m.point = at(-0.02 + 0.026 * i, std::fmod(0.37 * i, 1.04) - 0.02);
        m.size = {31, 27};
        m.content = paintedContent([](QPainter& p, const QRectF& box) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(QColor(0xFF202C3C));
            p.drawEllipse(box.adjusted(2, 2, -2, -2));
        });
        markers.append(m);
    }
    view->addLayer(new MarkerLayer(markers));
    ASSERT_TRUE(waitUntil([&] { return tiles->isSettled(); }, 10000));

    for (qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        // The lines' image for this ratio, as a running view shows it.
        ASSERT_TRUE(waitUntil(
            [&] {
                frameNow(*view, ratio);
                return trails->isRasterCurrent(camera, ratio);
            },
            10000));
        const QImage banded = frameNow(*view, ratio);
        // Each layer alone over the whole view, in order, over the background.
        QImage whole(banded.size(), QImage::Format_ARGB32_Premultiplied);
        whole.setDevicePixelRatio(ratio);
        whole.fill(Qt::transparent);
        {
            QPainter painter(&whole);
            bool first = true;
            for (MapLayer* layer : view->layers()) {
                view->renderFrame(painter, MapFrame{camera, ratio, false}, layer, first);
                first = false;
            }
        }
        EXPECT_TRUE(banded == whole);
    }
}
