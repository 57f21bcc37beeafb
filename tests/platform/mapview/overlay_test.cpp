// Vector layers, markers, overlays, attribution and capture, checked by pixel
// probes on captured images.
#include "platform/mapview/map_attribution.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/mapview/screen_geometry.h"
#include "platform/mapview/vector_layers.h"
#include "platform/time/clock.h"
#include "tests/platform/mapview/map_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <tuple>

using namespace korvelan;
using korvelan::testing::captureNow;
using korvelan::testing::frameNow;
using korvelan::testing::waitUntil;

namespace {

const QColor kBackground(0xF5, 0xF6, 0xF7);

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapOptions o;
        o.initialCenter = {40.4, -3.7};
        o.initialZoom = 12;
        o.backgroundColor = kBackground;
        view = std::make_unique<MapView>(o, nullptr, clock, clock);
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->isReady(); }));
    }
    QPointF centre() const { return {200, 150}; }
    LatLng at(QPointF screen) const { return view->camera().unproject(screen); }
    static QColor pixel(const MapImage& shot, QPointF logical) {
        return shot.image.pixelColor(QPoint(int(logical.x() * shot.pixelRatio), int(logical.y() * shot.pixelRatio)));
    }
    void click(QPointF p) {
        QMouseEvent press(QEvent::MouseButtonPress, p, view->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, view->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(view.get(), &release);
    }

    ManualClock clock;
    std::unique_ptr<MapView> view;
};

}  // namespace

TEST(ScreenGeometry, ClipsAndThins) {
    const QRectF box(0, 0, 100, 100);
    // A line that enters, leaves and enters again gives two runs.
    const auto runs = screen::clipPolyline(QPolygonF({{-50, 50}, {50, 50}, {50, 150}, {60, 150}, {60, 50}}), box);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], QPolygonF({{0, 50}, {50, 50}, {50, 100}}));
    EXPECT_EQ(runs[1], QPolygonF(QList<QPointF>{{60, 100}, {60, 50}}));
    EXPECT_TRUE(screen::clipPolyline(QPolygonF(QList<QPointF>{{-10, -10}, {-5, 200}}), box).isEmpty());
    // Far-away coordinates come back on the box's edges.
    const auto far = screen::clipPolyline(QPolygonF(QList<QPointF>{{-1e9, 50}, {1e9, 50}}), box);
    ASSERT_EQ(far.size(), 1);
    EXPECT_EQ(far[0], QPolygonF(QList<QPointF>{{0, 50}, {100, 50}}));

    const QPolygonF cut = screen::clipPolygon(QPolygonF({{-1e9, -1e9}, {1e9, -1e9}, {1e9, 1e9}, {-1e9, 1e9}}), box);
    EXPECT_EQ(cut.boundingRect(), box);
    EXPECT_TRUE(screen::clipPolygon(QPolygonF({{200, 200}, {300, 200}, {300, 300}}), box).isEmpty());

    const QPolygonF thinned = screen::thin(QPolygonF({{0, 0}, {0.1, 0}, {0.2, 0}, {5, 0}, {5.1, 0}}), 1);
    EXPECT_EQ(thinned, QPolygonF({{0, 0}, {5, 0}, {5.1, 0}}));
}

TEST_F(OverlayTest, PolylinesDrawBorderUnderLineAndKeepTheirGeometryPerCamera) {
    Polyline line;
    line.points = {at({50, 150}), at({350, 150})};
    line.color = QColor(255, 0, 0, 128);
    line.width = 6;
    line.borderWidth = 3;
    line.borderColor = QColor(0, 0, 255);
    // A line far longer than the view at a high zoom still crosses it.
    Polyline longLine;
    longLine.points = {{40.4 - 5, -3.7 + 0.0001}, {40.4 + 5, -3.7 + 0.0001}};
    longLine.color = QColor(0, 160, 0);
    longLine.width = 4;
    auto* layer = new PolylineLayer({line});
    view->addLayer(layer);
    MapImage shot = captureNow(*view, 1.0, layer);
    const QColor middle = pixel(shot, {200, 150});
    EXPECT_NEAR(middle.alpha(), 255, 2);  // the translucent line over its opaque border
    EXPECT_GT(middle.red(), 100);
    EXPECT_GT(middle.blue(), 100);
    EXPECT_EQ(pixel(shot, {200, 155}), QColor(0, 0, 255));  // border beside the line
    EXPECT_EQ(pixel(shot, {200, 170}).alpha(), 0);
    EXPECT_EQ(pixel(shot, {30, 150}).alpha(), 0);
    // On screen the lines come from an image made on a worker thread, once
    // per camera however often the view repaints.
    const qreal ratio = view->devicePixelRatioF();
    view->repaint();
    ASSERT_TRUE(waitUntil([&] { return layer->isRasterCurrent(view->camera(), ratio); }));
    const int renders = layer->rasterRenders();
    view->repaint();
    view->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->rasterRenders(), renders);
    const QImage onScreen = view->grab().toImage();
    EXPECT_EQ(onScreen.pixelColor(QPoint(200, 155) * ratio), QColor(0, 0, 255));
    view->controller()->move(view->camera().center(), 12.5);
    view->repaint();
    ASSERT_TRUE(waitUntil([&] { return layer->isRasterCurrent(view->camera(), ratio); }));
    EXPECT_EQ(layer->rasterRenders(), renders + 1);

    layer->setPolylines({longLine});
    view->controller()->move({40.4, -3.7}, 19);
    shot = captureNow(*view, 1.0, layer);
    const QPointF x = view->camera().project({40.4, -3.7 + 0.0001});
    EXPECT_EQ(pixel(shot, {x.x(), 10}), QColor(0, 160, 0));
    EXPECT_EQ(pixel(shot, {x.x(), 290}), QColor(0, 160, 0));
}

TEST_F(OverlayTest, LinesKeepTheirPlaceWhileTheirImageForANewPixelRatioIsMade) {
    Polyline line;
    line.points = {at({50, 150}), at({350, 150})};
    line.color = QColor(0, 0, 255);
    line.width = 6;
    auto* layer = new PolylineLayer({line});
    view->addLayer(layer);
    ASSERT_TRUE(waitUntil([&] {
        frameNow(*view, 1.0);
        return layer->isRasterCurrent(view->camera(), 1.0);
    }));
    // The first frame at ratio 2 still shows the image made at ratio 1, at its own scale.
    const QImage frame = frameNow(*view, 2.0);
    ASSERT_FALSE(layer->isRasterCurrent(view->camera(), 2.0));
    EXPECT_EQ(frame.pixelColor(400, 300), QColor(0, 0, 255));
    EXPECT_EQ(frame.pixelColor(600, 300), QColor(0, 0, 255));
    EXPECT_EQ(frame.pixelColor(400, 330), kBackground);
}

TEST_F(OverlayTest, LinesBlendOnlyWhereTheyDrawAndLookAsTheirWholeImage) {
    // A long diagonal and a short bend, crossing many blocks of the image.
    Polyline diagonal;
    diagonal.points = {at({-40, 310}), at({205.3, 140.7}), at({440, -20})};
    diagonal.color = QColor(200, 30, 30, 230);
    diagonal.width = 5;
    diagonal.borderWidth = 1.5;
    diagonal.borderColor = QColor(255, 255, 255, 204);
    Polyline bend;
    bend.points = {at({60, 40}), at({90, 90}), at({150, 95})};
    bend.color = QColor(0, 0, 255);
    bend.width = 3;
    auto* layer = new PolylineLayer({diagonal, bend});
    view->addLayer(layer);
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        ASSERT_TRUE(waitUntil([&] {
            frameNow(*view, ratio);
            return layer->isRasterCurrent(view->camera(), ratio);
        }));
        QImage whole = layer->rasterImage();
        whole.setDevicePixelRatio(1);
        qint64 blended = 0;
        for (const QRect& part : layer->rasterParts()) blended += qint64(part.width()) * part.height();
        EXPECT_GT(blended, 0);
        EXPECT_LT(blended, qint64(whole.width()) * whole.height() / 4);
        // The camera the image was made for, and moved off the blocks' edges
        // (by part of a pixel too): the frame is the background with the
        // whole image copied over it, snapped to the device pixels.
        for (QPointF pan : {QPointF(0, 0), QPointF(37, -21), QPointF(-113.3, 64)}) {
            SCOPED_TRACE(pan.x());
            const MapCamera camera = view->camera().panned(pan);
            const QPointF shift = camera.project(view->camera().center()) - centre();
            QImage frame(QSize(400, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(ratio);
            frame.fill(Qt::transparent);
            {
                QPainter painter(&frame);
                view->renderFrame(painter, MapFrame{camera, ratio, false});
            }
            QImage expected(QSize(400, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
            expected.fill(kBackground);
            {
                QPainter painter(&expected);
                const QPointF corner =
                    (shift - QPointF(PolylineLayer::kRasterMargin, PolylineLayer::kRasterMargin)) * ratio;
                painter.drawImage(QPoint(int(std::lround(corner.x())), int(std::lround(corner.y()))), whole);
            }
            expected.setDevicePixelRatio(ratio);
            EXPECT_EQ(frame, expected);
        }
    }
}

TEST_F(OverlayTest, LinesStayWhereTheyAreAfterAChangeOfSomeOfThemAndAfterAPan) {
    // Trails as the fleet map has them: a border under each, some crossing,
    // one changing while the others stay.
    const auto trail = [&](QList<QPointF> screen, QColor colour) {
        Polyline line;
        for (const QPointF& p : screen) line.points << at(p);
        line.color = colour;
        line.width = 5;
        line.borderWidth = 1.5;
        line.borderColor = QColor(255, 255, 255, 204);
        return line;
    };
    const Polyline stays = trail({{-40, 310}, {205.3, 140.7}, {440, -20}}, QColor(200, 30, 30, 230));
    const Polyline bend = trail({{60, 40}, {90, 90}, {150, 95}}, QColor(0, 0, 255));
    const Polyline leaves = trail({{250, 250}, {330, 270}}, QColor(0, 150, 0));
    const Polyline arrives = trail({{40, 220}, {120, 200}, {170, 260}}, QColor(150, 0, 150));
    const Polyline moved = trail({{60, 50}, {90, 100}, {160, 100}}, QColor(0, 0, 255));
    auto* layer = new PolylineLayer({stays, bend, leaves});
    view->addLayer(layer);
    const auto current = [&](PolylineLayer& lines, qreal ratio) {
        return waitUntil([&] {
            frameNow(*view, ratio);
            return lines.isRasterCurrent(view->camera(), ratio);
        });
    };
    // What a layer that draws all of the lines at once makes of them.
    const auto drawnWhole = [&](const QList<Polyline>& lines, qreal ratio) {
        auto* whole = new PolylineLayer(lines);
        view->addLayer(whole);
        EXPECT_TRUE(current(*whole, ratio));
        QImage image = whole->rasterImage();
        view->removeLayer(whole);
        delete whole;
        return image;
    };
    // Every pixel with paint lies in a part the frames blend.
    const auto partsHoldEveryLine = [&] {
        const QImage image = layer->rasterImage();
        const QList<QRect> parts = layer->rasterParts();
        int outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0 &&
                    std::none_of(parts.begin(), parts.end(), [&](const QRect& r) { return r.contains(x, y); }))
                    ++outside;
        return outside;
    };
    // The frames are the test's own, at its ratio: the window paints none.
    view->hide();
    const LatLng home = view->camera().center();
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        view->controller()->move(home, 12);
        layer->setPolylines({stays, bend, leaves});
        ASSERT_TRUE(current(*layer, ratio));
        EXPECT_EQ(partsHoldEveryLine(), 0);
        // The same lines again change nothing.
        layer->setPolylines({stays, bend, leaves});
        EXPECT_TRUE(layer->isRasterCurrent(view->camera(), ratio));

        // One line moved, one gone, one new: only their places are drawn
        // again, over the image shown, and the image is the whole drawing.
        const int partial = layer->rasterPartialRenders();
        const QList<Polyline> changed{stays, moved, arrives};
        layer->setPolylines(changed);
        ASSERT_TRUE(current(*layer, ratio));
        EXPECT_EQ(layer->rasterPartialRenders(), partial + 1);
        EXPECT_EQ(layer->rasterImage(), drawnWhole(changed, ratio));
        EXPECT_EQ(partsHoldEveryLine(), 0);
        QImage frame = frameNow(*view, ratio);
        const auto colourAt = [&](const QImage& image, QPointF logical) {
            return image.pixelColor((logical * ratio).toPoint());
        };
        EXPECT_EQ(colourAt(frame, view->camera().project(at({120, 200}))), QColor(150, 0, 150));
        EXPECT_EQ(colourAt(frame, view->camera().project(at({290, 260}))), kBackground);

        // The same lines in another order stack otherwise where they cross.
        for (const QList<Polyline>& order : {QList<Polyline>{arrives, stays, moved}, changed}) {
            layer->setPolylines(order);
            ASSERT_TRUE(current(*layer, ratio));
            EXPECT_EQ(layer->rasterImage(), drawnWhole(order, ratio));
        }

        // A pan moves the image shown: the lines stay on their places on the
        // map with no image drawn, until the camera rests.
        const int renders = layer->rasterRenders();
        const LatLng onLine = at({120, 200});
        for (int step = 1; step <= 4; ++step) {
            view->controller()->move(view->camera().panned({-9, 6}).center(), 12);
            frame = frameNow(*view, ratio);
            EXPECT_EQ(colourAt(frame, view->camera().project(onLine)), QColor(150, 0, 150));
        }
        EXPECT_EQ(layer->rasterRenders(), renders);
        ASSERT_TRUE(current(*layer, ratio));
        EXPECT_EQ(layer->rasterRenders(), renders + 1);
        EXPECT_EQ(layer->rasterImage(), drawnWhole(changed, ratio));
        EXPECT_EQ(colourAt(frameNow(*view, ratio), view->camera().project(onLine)), QColor(150, 0, 150));

        // Farther than the image reaches, the lines are drawn for the new
        // camera at once.
        view->controller()->move(view->camera().panned({150, 0}).center(), 12);
        frameNow(*view, ratio);
        EXPECT_FALSE(layer->isRasterCurrent(view->camera(), ratio));
        ASSERT_TRUE(waitUntil([&] { return layer->rasterRenders() == renders + 2; }, 1000));
        EXPECT_TRUE(layer->isRasterCurrent(view->camera(), ratio));
        EXPECT_EQ(partsHoldEveryLine(), 0);
    }
}

TEST_F(OverlayTest, AStillCameraShowsEveryChangeOfTheLayersUnderTheMarkers) {
    // While the camera stays the view keeps the picture of the lines under
    // the markers; each change of those lines must still reach the frame.
    Polyline line;
    line.points = {at({50, 150}), at({350, 150})};
    line.color = QColor(0, 0, 255);
    line.width = 6;
    auto* lines = new PolylineLayer({line});
    view->addLayer(lines);
    Marker stop;
    stop.point = at({300, 250});
    stop.size = {10, 10};
    stop.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::red); });
    auto* markers = new MarkerLayer({stop});
    view->addLayer(markers);
    const auto settled = [&] {
        return waitUntil([&] {
            frameNow(*view, 1.0);
            return lines->isRasterCurrent(view->camera(), 1.0);
        });
    };
    ASSERT_TRUE(settled());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frameNow(*view, 1.0).pixelColor(200, 150), QColor(0, 0, 255));

    line.points = {at({50, 100}), at({350, 100})};
    lines->setPolylines({line});
    ASSERT_TRUE(settled());
    QImage frame = frameNow(*view, 1.0);
    EXPECT_EQ(frame.pixelColor(200, 100), QColor(0, 0, 255));
    EXPECT_EQ(frame.pixelColor(200, 150), kBackground);
    EXPECT_EQ(frame.pixelColor(300, 250), QColor(Qt::red));

    // Markers change above the kept picture; the lines' visibility under it.
    stop.point = at({100, 250});
    markers->setMarkers({stop});
    frame = frameNow(*view, 1.0);
    EXPECT_EQ(frame.pixelColor(100, 250), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(300, 250), kBackground);
    lines->setVisible(false);
    EXPECT_EQ(frameNow(*view, 1.0).pixelColor(200, 100), kBackground);
    lines->setVisible(true);
    EXPECT_EQ(frameNow(*view, 1.0).pixelColor(200, 100), QColor(0, 0, 255));
}

TEST_F(OverlayTest, PolygonsAndCircles) {
    Polygon zone;
    zone.points = {at({100, 50}), at({300, 50}), at({300, 250}), at({100, 250})};
    zone.fillColor = QColor(0x21, 0x96, 0xF3, 64);
    zone.borderColor = QColor(0x21, 0x96, 0xF3);
    zone.borderWidth = 3;
    auto* polygons = new PolygonLayer({zone});
    view->addLayer(polygons);
    CircleMarker wait;
    wait.point = at({60, 60});
    wait.radius = 4;
    wait.color = QColor(0xE5, 0x39, 0x35);
    auto* circles = new CircleLayer({wait});
    view->addLayer(circles);

    const MapImage shot = captureNow(*view, 2.0);
    EXPECT_EQ(shot.image.size(), QSize(800, 600));
    const QColor inside = pixel(shot, {200, 150});
    EXPECT_NE(inside, kBackground);
    EXPECT_GT(inside.blue(), inside.red());
    EXPECT_EQ(pixel(shot, {100, 150}), QColor(0x21, 0x96, 0xF3));
    EXPECT_EQ(pixel(shot, {50, 150}), kBackground);
    EXPECT_EQ(pixel(shot, {60, 60}), QColor(0xE5, 0x39, 0x35));
    EXPECT_EQ(pixel(shot, {62.5, 60}), QColor(0xE5, 0x39, 0x35));
    EXPECT_EQ(pixel(shot, {66, 60}), kBackground);
}

TEST_F(OverlayTest, MarkersStandAgainstTheirPointAndTheTopmostTakesTheTap) {
    int bottomTaps = 0, topTaps = 0, mapTaps = 0;
    QObject::connect(view.get(), &MapView::tapped, [&] { ++mapTaps; });
    auto red = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::red); });
    // Draws a 10-pixel green bar above its own box.
    auto tall = paintedContent(
        [](QPainter& p, const QRectF& box) {
            p.fillRect(box, Qt::blue);
            p.fillRect(QRectF(box.left(), box.top() - 10, box.width(), 10), Qt::green);
        },
        QMarginsF(0, 10, 0, 0));
    Marker parking;
    parking.point = at(centre());
    parking.size = {48, 56};
    parking.alignment = {0, -6.0 / 7.0};
    parking.content = red;
    parking.tooltip = QStringLiteral("Parking");
    parking.onTap = [&] { ++bottomTaps; };
    Marker truck;
    truck.point = at(centre() + QPointF(20, -20));
    truck.size = {30, 30};
    truck.content = tall;
    truck.tooltip = QStringLiteral("Camión 1234ABC");
    truck.cursor = Qt::PointingHandCursor;
    truck.onTap = [&] { ++topTaps; };
    auto* layer = new MarkerLayer({parking, truck});
    view->addLayer(layer);

    // The parking box spans 48 × 56 with the point 4 px above its lower edge.
    EXPECT_EQ(parking.boxAt(centre()), QRectF(176, 98, 48, 56));
    const MapImage shot = captureNow(*view, 1.0, layer);
    EXPECT_EQ(pixel(shot, {180, 100}), QColor(Qt::red));
    EXPECT_EQ(pixel(shot, {200, 152}), QColor(Qt::red));
    EXPECT_EQ(pixel(shot, {200, 156}).alpha(), 0);
    EXPECT_EQ(pixel(shot, {220, 130}), QColor(Qt::blue));
    EXPECT_EQ(pixel(shot, {220, 110}), QColor(Qt::green));  // outside its box, not clipped

    // Where both overlap the later marker is on top.
    const auto hit = view->hitTest({215, 125});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->tooltip, QStringLiteral("Camión 1234ABC"));
    EXPECT_EQ(view->hitTest({180, 140})->tooltip, QStringLiteral("Parking"));
    click({215, 125});
    click({180, 140});
    click({20, 20});
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(topTaps, 1);
    EXPECT_EQ(bottomTaps, 1);
    EXPECT_EQ(mapTaps, 1);

    QMouseEvent hover(QEvent::MouseMove, QPointF(215, 125), view->mapToGlobal(QPointF(215, 125)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &hover);
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);

    // The same content object is drawn once; a new one is drawn again.
    const int renders = layer->contentRenders();
    captureNow(*view, 1.0, layer);
    EXPECT_EQ(layer->contentRenders(), renders);
    truck.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::yellow); });
    layer->setMarkers({parking, truck});
    captureNow(*view, 1.0, layer);
    EXPECT_EQ(layer->contentRenders(), renders + 1);
}

TEST_F(OverlayTest, MarkerImagesAreMadeAgainForANewPixelRatio) {
    Marker stop;
    stop.point = at(centre());
    stop.size = {10, 10};
    stop.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::red); });
    auto* layer = new MarkerLayer({stop});
    view->addLayer(layer);
    // The box spans 195 to 205 by 145 to 155: probe just inside its far
    // corner and just outside it, in device pixels.
    int renders = layer->contentRenders();
    for (qreal ratio : {1.0, 2.0, 1.5, 1.0}) {
        SCOPED_TRACE(ratio);
        frameNow(*view, ratio);
        const QImage frame = frameNow(*view, ratio);
        EXPECT_EQ(layer->contentRenders(), ++renders);
        const int side = int(std::ceil(10 * ratio));
        EXPECT_EQ(layer->cachedBytes(), side * side * 4);
        const QPoint corner(int(std::round(205 * ratio)), int(std::round(155 * ratio)));
        EXPECT_EQ(frame.pixelColor(corner - QPoint(1, 1)), QColor(Qt::red));
        EXPECT_EQ(frame.pixelColor(corner + QPoint(1, 1)), kBackground);
        EXPECT_EQ(frame.pixelColor(corner - QPoint(side, side)), QColor(Qt::red));
        EXPECT_EQ(frame.pixelColor(corner - QPoint(side + 2, side + 2)), kBackground);
    }
}

TEST_F(OverlayTest, MarkersTakeThePointerOnlyWhereTheyAreDrawn) {
    // A round marker over a square one: the round one's clear corners let
    // the square one under them take the pointer, and the map past both.
    Marker square;
    square.point = at(centre());
    square.size = {40, 40};
    square.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::red); });
    square.tooltip = QStringLiteral("square");
    Marker round = square;
    round.content = paintedContent([](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::blue);
        p.drawEllipse(box);
    });
    round.tooltip = QStringLiteral("round");
    Marker ring = square;
    ring.point = at(centre() + QPointF(100, 0));
    ring.content = round.content;
    ring.tooltip = QStringLiteral("ring");
    view->addLayer(new MarkerLayer({square, round, ring}));
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        frameNow(*view, ratio);
        const struct {
            QPointF at;
            const char* tooltip;
        } cases[] = {
            {centre(), "round"},
            {centre() + QPointF(-18, -18), "square"},
            {centre() + QPointF(100, 0), "ring"},
            {centre() + QPointF(82, 18), nullptr},
        };
        for (const auto& c : cases) {
            const std::optional<MapHit> hit = view->hitTest(c.at);
            if (!c.tooltip) {
                EXPECT_FALSE(hit) << c.at.x() << "," << c.at.y();
            } else {
                ASSERT_TRUE(hit) << c.tooltip;
                EXPECT_EQ(hit->tooltip, QString::fromLatin1(c.tooltip));
            }
        }
    }
}

TEST_F(OverlayTest, WidgetMarkersAreKeptByKeyAndFollowTheCamera) {
    int made = 0, updated = 0;
    auto marker = [&](const QString& key, QPointF where, const QString& text) {
        Marker m;
        m.point = at(where);
        m.size = {60, 20};
        m.key = key;
        m.makeWidget = [&made, text] {
            ++made;
            auto* label = new QLabel(text);
            label->setAutoFillBackground(true);
            label->setStyleSheet(QStringLiteral("background: #202C3C; color: white;"));
            return label;
        };
        m.updateWidget = [&updated, text](QWidget* w) {
            ++updated;
            static_cast<QLabel*>(w)->setText(text);
        };
        return m;
    };
    auto* layer = new MarkerLayer({marker("warehouse-pin:7", {100, 100}, "A")});
    view->addLayer(layer);
    QPointer<QWidget> first = layer->widgetFor("warehouse-pin:7");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->geometry(), QRect(70, 90, 60, 20));
    layer->setMarkers({marker("warehouse-pin:7", {100, 100}, "B"), marker("warehouse-pin:8", {300, 100}, "C")});
    EXPECT_EQ(layer->widgetFor("warehouse-pin:7"), first.data());
    EXPECT_EQ(static_cast<QLabel*>(first.data())->text(), QStringLiteral("B"));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(updated, 1);

    // The widget follows the camera and is hidden off the view.
    view->controller()->move(view->camera().panned({10, 5}).center(), 12);
    EXPECT_EQ(first->geometry(), QRect(80, 95, 60, 20));
    view->controller()->move(view->camera().panned({1000, 0}).center(), 12);
    EXPECT_FALSE(first->isVisible());
    view->controller()->move(view->camera().panned({-1000, 0}).center(), 12);
    EXPECT_TRUE(first->isVisible());
    // A capture of the layer holds its widgets.
    const MapImage shot = captureNow(*view, 1.0, layer);
    EXPECT_EQ(pixel(shot, {82, 97}), QColor(0x20, 0x2C, 0x3C));
    EXPECT_EQ(pixel(shot, {78, 97}).alpha(), 0);

    layer->setMarkers({marker("warehouse-pin:8", {300, 100}, "C")});
    EXPECT_TRUE(first.isNull());
}

TEST_F(OverlayTest, OverlaysFollowTheMapSize) {
    auto* credit = new QLabel(QStringLiteral("© OpenStreetMap contributors"));
    view->addOverlay(credit, MapView::anchored(std::nullopt, std::nullopt, 4, 142, 430));
    const QSize hint = credit->sizeHint();
    EXPECT_EQ(credit->geometry(),
              QRect(400 - 4 - hint.width(), 300 - 142 - hint.height(), hint.width(), hint.height()));
    auto* bar = new QWidget;
    view->addOverlay(bar, MapView::anchored(10, 104, 10, std::nullopt));
    EXPECT_EQ(bar->geometry().left(), 10);
    EXPECT_EQ(bar->geometry().width(), 380);
    view->resize(600, 500);
    EXPECT_EQ(bar->geometry().width(), 580);
    EXPECT_EQ(credit->geometry().bottom() + 1, 500 - 142);
    // Overlays stay above the widgets of marker layers.
    Marker m;
    m.point = view->camera().center();
    m.makeWidget = [] { return new QWidget; };
    auto* markers = new MarkerLayer({m});
    view->addLayer(markers);
    const auto children = view->children();
    EXPECT_GT(children.indexOf(bar), children.indexOf(markers->layerWidgets().value(0)));
}

namespace {

// An opaque overlay that counts its paints.
class PaintCounting : public QWidget {
public:
    PaintCounting() { setAttribute(Qt::WA_OpaquePaintEvent); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::darkGray);
    }
};

}  // namespace

TEST_F(OverlayTest, OverlaysLaidOutAgainInPlaceAreNotRepainted) {
    auto* bar = new PaintCounting;
    auto* card = new PaintCounting;
    view->addOverlay(bar, MapView::anchored(0, 0, 0, std::nullopt));
    view->addOverlay(card, MapView::anchored(10, std::nullopt, std::nullopt, 10));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    settle();
    ASSERT_GT(bar->paints, 0);
    const int barPaints = bar->paints;
    const int cardPaints = card->paints;
    // The card laid out again and a layer's widgets changing leave the bar
    // where it is; the card moves to the top again.
    view->addOverlay(card, MapView::anchored(10, std::nullopt, std::nullopt, 10));
    view->layerWidgetsChanged();
    settle();
    EXPECT_EQ(bar->paints, barPaints);
    EXPECT_EQ(card->paints, cardPaints);
    // The bar laid out again comes above the card, which stays unpainted.
    view->addOverlay(bar, MapView::anchored(0, 0, 0, std::nullopt));
    settle();
    EXPECT_EQ(card->paints, cardPaints);
    const auto topTwo = [&] {
        QList<QWidget*> widgets = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        return widgets.mid(widgets.size() - 2);
    };
    EXPECT_EQ(topTwo(), (QList<QWidget*>{card, bar}));
    // A widget of a layer that came above them puts both on top again.
    Marker m;
    m.point = view->camera().center();
    m.makeWidget = [] { return new QWidget; };
    auto* markers = new MarkerLayer({m});
    view->addLayer(markers);
    ASSERT_EQ(markers->layerWidgets().size(), 1);
    EXPECT_EQ(topTwo(), (QList<QWidget*>{card, bar}));
}

TEST_F(OverlayTest, AttributionOpensItsSourcesAndOnlyWebLinks) {
    AttributionOptions o;
    o.text = QStringLiteral("© OpenStreetMap contributors");
    o.tooltip = QStringLiteral("Fuentes del mapa");
    AttributionSection intro;
    intro.lines.append({AttributionSection::Line::Kind::Text, QStringLiteral("Las imágenes no son en directo."), {}});
    AttributionSection source;
    source.lines.append({AttributionSection::Line::Kind::Emphasis, QStringLiteral("© IGN / PNOA"), {}});
    source.lines.append({AttributionSection::Line::Kind::Link, QStringLiteral("https://pnoa.example/"),
                         QUrl(QStringLiteral("https://pnoa.example/"))});
    source.lines.append(
        {AttributionSection::Line::Kind::Link, QStringLiteral("bad"), QUrl(QStringLiteral("file:///etc/passwd"))});
    o.sections = {intro, source};
    auto* credit = new MapAttribution(o);
    QList<QUrl> opened;
    credit->setUrlOpener([&](const QUrl& u) { opened.append(u); });
    view->addOverlay(credit, MapView::anchored(std::nullopt, std::nullopt, 4, 4, 430));
    EXPECT_EQ(credit->toolTip(), QStringLiteral("Fuentes del mapa"));

    QDialog* dialog = credit->openSources();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Fuentes del mapa"));
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Las imágenes no son en directo.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("© IGN / PNOA")));
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("https://pnoa.example/") || b->text() == QLatin1String("bad")) b->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://pnoa.example/"))});
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Cerrar")) b->click();
    EXPECT_FALSE(dialog->isVisible());

    // The text-only form wraps within its width and opens nothing.
    o.textOnly = true;
    credit->setOptions(o);
    EXPECT_GT(credit->heightForWidth(60), credit->heightForWidth(400));
    int openedDialogs = 0;
    QObject::connect(credit, &MapAttribution::sourcesOpened, [&] { ++openedDialogs; });
    const QPointF inside(credit->width() / 2.0, credit->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, credit->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(credit, &release);
    EXPECT_EQ(openedDialogs, 0);
}

TEST_F(OverlayTest, CapturesTheMapOrOneLayerAsRgbaOrPng) {
    auto* layer = new CircleLayer({CircleMarker{at(centre()), 20, QColor(255, 0, 0), 0, Qt::white}});
    view->addLayer(layer);

    const MapImage thumb = captureNow(*view, 0.12);
    EXPECT_EQ(thumb.image.size(), QSize(48, 36));
    const QByteArray rgba = thumb.rgba();
    ASSERT_EQ(rgba.size(), 48 * 36 * 4);
    // The top-left pixel is the background, in R, G, B, A order.
    EXPECT_EQ(quint8(rgba[0]), 0xF5);
    EXPECT_EQ(quint8(rgba[1]), 0xF6);
    EXPECT_EQ(quint8(rgba[2]), 0xF7);
    EXPECT_EQ(quint8(rgba[3]), 0xFF);
    const int mid = (18 * 48 + 24) * 4;
    EXPECT_EQ(quint8(rgba[mid]), 0xFF);
    EXPECT_EQ(quint8(rgba[mid + 1]), 0x00);

    const MapImage big = captureNow(*view, 2.0);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(big.png(), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(800, 600));

    // One layer alone: transparent around it.
    const MapImage alone = captureNow(*view, 1.0, layer);
    EXPECT_EQ(alone.image.pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(alone.image.pixelColor(200, 150), QColor(255, 0, 0));

    // Taken after the current frame: a change made right after the request shows.
    QFuture<MapImage> later = view->capture(1.0);
    layer->setCircles({CircleMarker{at(centre()), 20, QColor(0, 0, 255), 0, Qt::white}});
    ASSERT_TRUE(waitUntil([&] { return later.isFinished(); }));
    EXPECT_EQ(later.result().image.pixelColor(200, 150), QColor(0, 0, 255));

    // Ratios outside 0.1 to 2 and layers of other maps are refused.
    QFuture<MapImage> tooBig = view->capture(2.5);
    ASSERT_TRUE(waitUntil([&] { return tooBig.isFinished(); }));
    EXPECT_THROW(tooBig.result(), std::invalid_argument);
    CircleLayer stray;
    QFuture<MapImage> foreign = view->capture(1.0, &stray);
    ASSERT_TRUE(waitUntil([&] { return foreign.isFinished(); }));
    EXPECT_THROW(foreign.result(), std::runtime_error);
}

namespace {

// Squares of many colours fixed to the map, drawn without antialiasing: a
// bottom layer whose every pixel shows where the picture of it was moved to.
class CheckerLayer : public MapLayer {
public:
    void paint(QPainter& painter, const MapFrame& frame) override {
        const MapCamera& camera = frame.camera;
        const QPointF topLeft = camera.screenToWorld({0, 0});
        const double cell = 2.75;
        const auto first = [&](double v) { return std::floor(v / cell) - 1; };
        for (double gy = first(topLeft.y()); gy * cell < topLeft.y() + camera.size().height() + cell; ++gy) {
            for (double gx = first(topLeft.x()); gx * cell < topLeft.x() + camera.size().width() + cell; ++gx) {
                const QPointF at = camera.worldToScreen({gx * cell, gy * cell});
                const auto hue = int(std::fmod(std::abs(gx * 37 + gy * 11), 360.0));
                painter.fillRect(QRectF(at, QSizeF(cell, cell)), QColor::fromHsv(hue, 200, 230));
            }
        }
    }
    bool coversView(const MapFrame&) const override { return true; }
    bool drawsStill(const MapFrame&) const override { return true; }
};

QImage renderAt(MapView& view, const MapCamera& camera, qreal ratio, bool capturing) {
    QImage image(QSize(int(std::ceil(view.width() * ratio)), int(std::ceil(view.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.renderFrame(painter, MapFrame{camera, ratio, capturing});
    return image;
}

}  // namespace

TEST_F(OverlayTest, PanningMovesTheKeptPictureAndDrawsOnlyWhatItUncovers) {
    // Every frame of a pan matches a frame drawn whole at that camera, for
    // pans by whole device pixels (the picture moves) and by fractions of
    // one (it is drawn again), in every direction and across a large jump.
    view->addLayer(new CheckerLayer);
    Marker stop;
    stop.point = at({300, 250});
    stop.size = {10, 10};
    stop.content = paintedContent([](QPainter& p, const QRectF& box) { p.fillRect(box, Qt::red); });
    view->addLayer(new MarkerLayer({stop}));
    for (const qreal ratio : {1.0, 2.0}) {
        const MapCamera start = view->camera();
        renderAt(*view, start, ratio, false);
        renderAt(*view, start, ratio, false);
        const QPointF steps[] = {{3, 0}, {0, -2}, {-5, 7}, {0.25, 0}, {1, 1}, {-180, 40}, {0.5, 0.5}, {-2, 0}};
        MapCamera camera = start;
        for (const QPointF step : steps) {
            camera = camera.panned(step);
            const QImage shown = renderAt(*view, camera, ratio, false);
            EXPECT_EQ(shown, renderAt(*view, camera, ratio, true)) << ratio << " after " << step.x() << "," << step.y();
            // A camera that stays a second frame makes the picture again.
            renderAt(*view, camera, ratio, false);
        }
    }
}

namespace {

// A square above the bottom layer that counts its paints.
class SquareLayer : public MapLayer {
public:
    void paint(QPainter& painter, const MapFrame&) override {
        ++paints;
        painter.fillRect(QRectF(10, 10, 20, 20), color);
    }
    bool drawsStill(const MapFrame&) const override { return true; }
    void change(const QColor& to) {
        color = to;
        requestRepaint();
    }
    int paints = 0;
    QColor color = Qt::blue;
};

}  // namespace

TEST_F(OverlayTest, ALayerThatChangedOnceRejoinsTheKeptPictureAndOneThatKeepsChangingStaysOutUntilQuiet) {
    view->addLayer(new CheckerLayer);
    auto* square = new SquareLayer;
    view->addLayer(square);
    QImage shown;
    const auto paintsOver = [&](int frames) {
        const int before = square->paints;
        for (int i = 0; i < frames; ++i) shown = renderAt(*view, view->camera(), 1.0, false);
        return square->paints - before;
    };
    paintsOver(2);
    EXPECT_EQ(paintsOver(4), 0) << "the square is in the kept picture";
    // One change, as an image that arrived: the picture is made again with it.
    square->change(Qt::red);
    paintsOver(2);
    EXPECT_EQ(paintsOver(4), 0);
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::red));
    // Changes that follow one another: the square is drawn over the picture
    // with each frame while they go on.
    square->change(Qt::green);
    EXPECT_EQ(paintsOver(4), 4);
    clock.advance(MapView::kSettleTime / 2);
    square->change(Qt::blue);
    EXPECT_EQ(paintsOver(4), 4);
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::blue));
    clock.advance(MapView::kSettleTime / 2);
    EXPECT_EQ(paintsOver(2), 2) << "not yet quiet for the whole time";
    // Quiet for that long: it joins the picture again.
    clock.advance(MapView::kSettleTime / 2);
    paintsOver(2);
    EXPECT_EQ(paintsOver(4), 0);
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(shown, renderAt(*view, view->camera(), 1.0, true));
}

namespace {

// A checker that notes the bands of its paints and, once, asks for a repaint
// while it paints an uncovered strip, as a map whose new tiles arrive does.
class StripNotingLayer : public CheckerLayer {
public:
    void paint(QPainter& painter, const MapFrame& frame) override {
        bands.append(frame.band);
        CheckerLayer::paint(painter, frame);
        if (frame.band && askOnce) {
            askOnce = false;
            requestRepaint();
        }
    }
    QList<std::optional<QRectF>> bands;
    bool askOnce = false;
};

// A checker noting its bands added to the view, the picture of its camera kept.
StripNotingLayer* stripsNotedOverAKeptPicture(MapView& view, qreal ratio) {
    auto* layer = new StripNotingLayer;
    view.addLayer(layer);
    renderAt(view, view.camera(), ratio, false);
    renderAt(view, view.camera(), ratio, false);
    return layer;
}

// Pans the view's content 3 pixels right and 2 up from `from` and checks that
// the frame painted only the uncovered strips, on the left and at the bottom,
// each pixel once, and looks as one drawn whole; the camera it moved to.
MapCamera panPaintingOnlyTheStrips(MapView& view, StripNotingLayer& layer, const MapCamera& from, qreal ratio) {
    layer.bands.clear();
    const MapCamera moved = from.panned({3, -2});
    const QImage shown = renderAt(view, moved, ratio, false);
    const QSize size = view.camera().size().toSize();
    QRegion painted;
    qreal area = 0;
    for (const std::optional<QRectF>& band : layer.bands) {
        EXPECT_TRUE(band);
        if (!band) continue;
        painted += band->toRect();
        area += band->width() * band->height();
    }
    EXPECT_EQ(painted, QRegion(0, 0, 3, size.height()) + QRegion(0, size.height() - 2, size.width(), 2));
    EXPECT_EQ(area, 3 * size.height() + 2 * (size.width() - 3));
    EXPECT_EQ(shown, renderAt(view, moved, ratio, true));
    return moved;
}

}  // namespace

TEST_F(OverlayTest, APanPaintsOnlyTheUncoveredStripsEvenWhenTheLayerChangesMeanwhile) {
    const qreal ratio = 2;
    auto* layer = stripsNotedOverAKeptPicture(*view, ratio);
    const MapCamera start = view->camera();
    const MapCamera moved = panPaintingOnlyTheStrips(*view, *layer, start, ratio);
    // A repaint asked while a strip is painted drops the picture after it.
    layer->askOnce = true;
    const MapCamera further = moved.panned({-4, 0});
    EXPECT_EQ(renderAt(*view, further, ratio, false), renderAt(*view, further, ratio, true));
}

TEST_F(OverlayTest, APartOfTheViewPaintedElsewhereComesFromTheKeptPictureWhichThePanThenMoves) {
    // As a widget over the map takes a picture of what lies under it: that
    // part of the view, painted into the widget's own image, is copied from
    // the kept picture, and the next frame of a pan still only moves it.
    const qreal ratio = 2;
    auto* layer = stripsNotedOverAKeptPicture(*view, ratio);
    const MapCamera start = view->camera();
    layer->bands.clear();
    QImage under(QSize(80, 60), QImage::Format_ARGB32_Premultiplied);
    under.setDevicePixelRatio(ratio);
    under.fill(Qt::transparent);
    {
        QPainter painter(&under);
        painter.translate(-120, -90);
        MapFrame part{start, ratio, false};
        part.area = QRegion(120, 90, 40, 30);
        view->renderFrame(painter, part);
    }
    EXPECT_TRUE(layer->bands.isEmpty());
    EXPECT_EQ(under.convertToFormat(QImage::Format_ARGB32),
              renderAt(*view, start, ratio, true).copy(240, 180, 80, 60).convertToFormat(QImage::Format_ARGB32));
    panPaintingOnlyTheStrips(*view, *layer, start, ratio);
}

namespace {

// A checker that draws still only while the camera pans, as a map whose
// labels are placed again on each frame of a still camera and held while it
// pans.
class HeldWhilePanningLayer : public StripNotingLayer {
public:
    bool drawsStill(const MapFrame&) const override { return held; }
    bool drawsStillPanned(const MapFrame&) const override { return true; }
    bool held = false;
};

}  // namespace

TEST_F(OverlayTest, TheFirstFrameOfAPanPaintsOnlyWhatItUncoversThoughTheStillFramesWereDrawnWhole) {
    auto* layer = new HeldWhilePanningLayer;
    view->addLayer(layer);
    const QSize size = view->camera().size().toSize();
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        layer->held = false;
        const MapCamera start = view->camera();
        // Each frame of the still camera draws the layer whole, even the
        // one before the drag, as the layer does not draw still.
        for (int frame = 0; frame < 2; ++frame) {
            layer->bands.clear();
            EXPECT_EQ(renderAt(*view, start, ratio, false), renderAt(*view, start, ratio, true));
            EXPECT_EQ(layer->bands.size(), 2) << "the frame and the whole one it is compared with";
        }
        // The drag starts: the layer holds, and its picture moves.
        layer->held = true;
        layer->bands.clear();
        const MapCamera moved = start.panned({-8, -3});
        const QImage shown = renderAt(*view, moved, ratio, false);
        const QRegion strips =
            QRegion(size.width() - 8, 0, 8, size.height()) + QRegion(0, size.height() - 3, size.width(), 3);
        ASSERT_FALSE(layer->bands.isEmpty());
        QRegion painted;
        for (const std::optional<QRectF>& band : layer->bands) {
            ASSERT_TRUE(band) << "the first pan frame painted the whole view";
            painted += band->toRect();
        }
        EXPECT_EQ(painted, strips);
        EXPECT_EQ(shown, renderAt(*view, moved, ratio, true));
        // A layer that changes as a whole before the drag leaves nothing to move.
        layer->held = false;
        renderAt(*view, moved, ratio, false);
        layer->requestRepaint();
        layer->held = true;
        const MapCamera further = moved.panned({4, 2});
        EXPECT_EQ(renderAt(*view, further, ratio, false), renderAt(*view, further, ratio, true));
    }
}

namespace {

// A checker with one patch fixed to the map that may come later, as a tile
// that arrives does; it then asks for a repaint of the patch's square only.
class PatchLayer : public StripNotingLayer {
public:
    void paint(QPainter& painter, const MapFrame& frame) override {
        StripNotingLayer::paint(painter, frame);
        for (const QRectF& patch : patches) {
            painter.fillRect(
                QRectF(frame.camera.worldToScreen(patch.topLeft()), frame.camera.worldToScreen(patch.bottomRight())),
                QColor(20, 120, 40));
        }
    }
    void arrive(const MapCamera& shown, const QRect& square) {
        patches.append(
            QRectF(shown.screenToWorld(square.topLeft()), shown.screenToWorld(square.bottomRight() + QPoint(1, 1))));
        // A pixel more around it, as a map asks for a tile drawn smoothed.
        requestRepaint(QRegion(square.adjusted(-1, -1, 1, 1)));
    }
    QList<QRectF> patches;
};

QRegion paintedBands(const QList<std::optional<QRectF>>& bands) {
    QRegion painted;
    for (const std::optional<QRectF>& band : bands)
        if (band) painted += band->toAlignedRect();
    return painted;
}

}  // namespace

TEST_F(OverlayTest, PartsOfALayerThatKeepChangingAreDrawnOverTheKeptPictureNotPaintedIntoIt) {
    // A live trail above the map changes a part of it every few seconds:
    // the first change paints the map under that part again, the next ones
    // draw the layer over the picture until it is quiet.
    auto* map = new StripNotingLayer;
    view->addLayer(map);
    auto* square = new SquareLayer;
    view->addLayer(square);
    const auto change = [&](const QColor& to) {
        square->color = to;
        square->requestRepaint(QRegion(9, 9, 22, 22));
    };
    QImage shown;
    const auto frames = [&](int count) {
        // Where the map was painted, how often, and the square's paints.
        map->bands.clear();
        const int before = square->paints;
        for (int i = 0; i < count; ++i) shown = renderAt(*view, view->camera(), 1.0, false);
        return std::make_tuple(paintedBands(map->bands), map->bands.size(), square->paints - before);
    };
    frames(2);
    EXPECT_EQ(frames(3), std::make_tuple(QRegion(), 0, 0)) << "both in the kept picture";
    change(Qt::red);
    EXPECT_EQ(frames(3), std::make_tuple(QRegion(9, 9, 22, 22), 1, 1)) << "only the part, into the picture";
    clock.advance(MapView::kSettleTime / 2);
    change(Qt::green);
    frames(1);
    clock.advance(MapView::kSettleTime / 2);
    change(Qt::blue);
    EXPECT_EQ(frames(3), std::make_tuple(QRegion(), 0, 3)) << "over the picture, the map under it untouched";
    EXPECT_EQ(shown, renderAt(*view, view->camera(), 1.0, true));
    clock.advance(MapView::kSettleTime);
    frames(2);
    EXPECT_EQ(frames(3), std::make_tuple(QRegion(), 0, 0)) << "quiet again: back in the picture";
    EXPECT_EQ(shown, renderAt(*view, view->camera(), 1.0, true));
}

TEST_F(OverlayTest, APartOfTheKeptPictureThatChangedIsPaintedIntoItEvenWhileThePanGoesOn) {
    auto* layer = new PatchLayer;
    view->addLayer(layer);
    for (const qreal ratio : {1.0, 2.0}) {
        layer->patches.clear();
        const MapCamera start = view->camera();
        renderAt(*view, start, ratio, false);
        renderAt(*view, start, ratio, false);
        // Still camera: the square alone is painted again.
        layer->bands.clear();
        layer->arrive(start, QRect(100, 80, 40, 30));
        EXPECT_EQ(renderAt(*view, start, ratio, false), renderAt(*view, start, ratio, true)) << ratio;
        EXPECT_EQ(paintedBands(layer->bands), QRegion(99, 79, 42, 32)) << ratio;
        // During a pan: the square moves with the picture and is painted with
        // the uncovered strips, before and after the next step.
        const MapCamera moved = start.panned({3, -2});
        renderAt(*view, moved, ratio, false);
        layer->bands.clear();
        layer->arrive(moved, QRect(200, 150, 30, 30));
        const MapCamera further = moved.panned({-4, 1});
        EXPECT_EQ(renderAt(*view, further, ratio, false), renderAt(*view, further, ratio, true)) << ratio;
        const QRegion painted = paintedBands(layer->bands);
        const QPoint square = further.worldToScreen(moved.screenToWorld(QPointF(200, 150))).toPoint();
        const QRegion grown(square.x() - 1, square.y() - 1, 32, 32);
        EXPECT_TRUE(grown.subtracted(painted).isEmpty()) << ratio;
        const QSize size = view->camera().size().toSize();
        EXPECT_EQ(painted.subtracted(grown),
                  QRegion(size.width() - 4, 0, 4, size.height()) + QRegion(0, 0, size.width() - 4, 1))
            << ratio;
    }
}

namespace {

// The regions of the paint events a widget gets.
class PaintRegions : public QObject {
public:
    std::vector<QRegion> regions;

    // Starts watching `view`'s paints once a whole paint of it has come and
    // settled.
    bool watchFrom(QWidget& view) {
        view.installEventFilter(this);
        view.update();
        if (!waitUntil([&] { return !regions.empty(); })) return false;
        QCoreApplication::processEvents();
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TEST_F(OverlayTest, MarkersRepaintOnlyWhereTheyMovedByADevicePixel) {
    // Over a kept picture, a marker that glides by a fraction of a device
    // pixel asks for nothing; one that moves asks for its old and new place
    // only, and the frame painted there over the last one is the whole frame.
    view->addLayer(new CheckerLayer);
    const auto square = [&](QPointF where, const QString& key, QColor colour) {
        Marker m;
        m.point = at(where);
        m.size = {12, 12};
        m.key = key;
        m.content = paintedContent([colour](QPainter& p, const QRectF& box) { p.fillRect(box, colour); });
        return m;
    };
    Marker a = square({100, 100}, QStringLiteral("a"), Qt::red);
    const Marker b = square({300, 220}, QStringLiteral("b"), Qt::blue);
    auto* markers = new MarkerLayer({a, b});
    view->addLayer(markers);
    PaintRegions paints;
    ASSERT_TRUE(paints.watchFrom(*view));
    const qreal ratio = view->devicePixelRatioF();
    const QImage before = renderAt(*view, view->camera(), ratio, true);

    paints.regions.clear();
    a.point = at({100.2, 100});
    markers->setMarkers({a, b});
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.regions.empty()) << "moved less than a device pixel";

    a.point = at({140, 120});
    markers->setMarkers({a, b});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    ASSERT_EQ(paints.regions.size(), 1U);
    const QRegion area = paints.regions.front();
    EXPECT_TRUE(QRegion(94, 94, 12, 12).subtracted(area).isEmpty()) << "where it was";
    EXPECT_TRUE(QRegion(134, 114, 12, 12).subtracted(area).isEmpty()) << "where it is";
    EXPECT_FALSE(area.intersects(QRect(294, 214, 12, 12))) << "the other marker";

    QImage shown = before;
    QPainter painter(&shown);
    painter.setClipRegion(area);
    MapFrame frame{view->camera(), ratio, false};
    frame.area = area;
    view->renderFrame(painter, frame);
    painter.end();
    EXPECT_EQ(shown, renderAt(*view, view->camera(), ratio, true));

    // Another marker in its place repaints the layer whole.
    paints.regions.clear();
    markers->setMarkers({b, a});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    EXPECT_TRUE(QRegion(view->rect()).subtracted(paints.regions.back()).isEmpty());
    QCoreApplication::processEvents();

    // The same markers moved in place keep their drawings; only the moved
    // one's squares are painted, and a list of another length moves nothing.
    const int renders = markers->contentRenders();
    paints.regions.clear();
    markers->setPoints({b.point, at({60, 40})});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    const QRegion moved = paints.regions.front();
    EXPECT_TRUE(QRegion(134, 114, 12, 12).subtracted(moved).isEmpty()) << "where it was";
    EXPECT_TRUE(QRegion(54, 34, 12, 12).subtracted(moved).isEmpty()) << "where it is";
    EXPECT_FALSE(moved.intersects(QRect(294, 214, 12, 12))) << "the marker that stayed";
    EXPECT_EQ(markers->contentRenders(), renders);
    EXPECT_EQ(frameNow(*view, ratio), renderAt(*view, view->camera(), ratio, true));
    markers->setPoints({b.point});
    EXPECT_EQ(markers->markers().at(1).point, at({60, 40}));
}

TEST_F(OverlayTest, ATrailMovedOnAlongItsWayRepaintsOnlyItsEnds) {
    // A truck's recorded trail: a point at each step, the newest fix at its
    // end, crossed by another trail. From read to read the fix moves on;
    // once a step passes, the oldest point goes and the step's point comes.
    const auto trail = [&](const QList<QPointF>& screen, QColor colour) {
        Polyline line;
        for (const QPointF& p : screen) line.points << at(p);
        line.color = colour;
        line.width = 5;
        line.borderWidth = 1.5;
        line.borderColor = QColor(255, 255, 255, 204);
        return line;
    };
    QList<QPointF> way;
    for (int i = 0; i <= 20; ++i) way << QPointF(40 + 15 * i, 40 + 10 * i + (i % 2) * 6);
    const QPointF fix(way[19] + QPointF(6, 8)), later(way[19] + QPointF(10, 4));
    const QColor blue(0, 0, 255);
    const Polyline crossing = trail({{350, 40}, {60, 280}}, QColor(200, 30, 30, 230));
    const Polyline first = trail(way.mid(0, 19) << fix, blue);
    auto* layer = new PolylineLayer({first, crossing});
    view->addLayer(layer);
    PaintRegions paints;
    ASSERT_TRUE(paints.watchFrom(*view));
    const qreal ratio = view->devicePixelRatioF();
    ASSERT_TRUE(waitUntil([&] { return layer->isRasterCurrent(view->camera(), ratio); }));
    QCoreApplication::processEvents();

    // The area the layer's next lines repaint, once their image is there.
    const auto repainted = [&](const QList<Polyline>& lines) {
        paints.regions.clear();
        layer->setPolylines(lines);
        QRegion area;
        if (!waitUntil([&] { return !paints.regions.empty() && layer->isRasterCurrent(view->camera(), ratio); }))
            return area;
        for (const QRegion& region : paints.regions) area += region;
        // What the frame shows is the new lines drawn whole.
        auto* whole = new PolylineLayer(lines);
        view->addLayer(whole);
        EXPECT_TRUE(waitUntil([&] { return whole->isRasterCurrent(view->camera(), ratio); }));
        EXPECT_EQ(layer->rasterImage(), whole->rasterImage());
        view->removeLayer(whole);
        delete whole;
        // The view's paint without it is not the next lines'.
        QCoreApplication::processEvents();
        return area;
    };
    const auto covers = [](const QRegion& area, QPointF p) { return area.contains(p.toPoint()); };

    // Read again: only the newest fix moved on.
    QRegion area = repainted({trail(way.mid(0, 19) << later, blue), crossing});
    EXPECT_TRUE(covers(area, fix) && covers(area, later) && covers(area, way[18])) << "the newest stretch";
    EXPECT_FALSE(covers(area, way[0])) << "the oldest point";
    EXPECT_FALSE(covers(area, way[10])) << "the way between";

    // A step later: the oldest point gone, the step's point recorded.
    const Polyline stepped = trail(way.mid(1, 19) << way[20] + QPointF(8, 6), blue);
    area = repainted({stepped, crossing});
    EXPECT_TRUE(covers(area, way[0])) << "the oldest point, gone";
    EXPECT_TRUE(covers(area, way[20]) && covers(area, later)) << "the newest stretch";
    EXPECT_FALSE(covers(area, way[10])) << "the way between";

    // The same trail in another place of the stack is drawn whole again.
    area = repainted({crossing, stepped});
    EXPECT_TRUE(covers(area, way[10]));

    // Points closer than a device pixel are left out of a line as its start
    // decides: such a trail is drawn whole again.
    QList<QPointF> crowded;
    for (int i = 0; i <= 40; ++i) crowded << QPointF(60 + 0.5 * i, 200 + (i % 2) * 0.3);
    const QColor green(0, 160, 0);
    repainted({crossing, stepped, trail(crowded.mid(0, 40), green)});
    area = repainted({crossing, stepped, trail(crowded.mid(1, 40), green)});
    EXPECT_TRUE(covers(area, crowded[20])) << "the crowded way between";
}

TEST_F(OverlayTest, AMovedMarkerRepaintsOnlyWhatItPaints) {
    // A large box with a small dot in its middle: moving it repaints the
    // dot's old and new places, not the clear rest of the box.
    view->addLayer(new CheckerLayer);
    Marker m;
    m.point = at({100, 100});
    m.size = {60, 60};
    m.content = paintedContent([](QPainter& p, const QRectF& box) {
        p.fillRect(QRectF(box.center() - QPointF(5, 5), QSizeF(10, 10)), Qt::red);
    });
    auto* markers = new MarkerLayer({m});
    view->addLayer(markers);
    PaintRegions paints;
    ASSERT_TRUE(paints.watchFrom(*view));

    // Known once drawn: the second move shows it.
    markers->setPoints({at({120, 100})});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    QCoreApplication::processEvents();
    paints.regions.clear();
    markers->setPoints({at({140, 100})});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    const QRegion area = paints.regions.front();
    EXPECT_TRUE(QRegion(115, 95, 10, 10).subtracted(area).isEmpty()) << "where it was";
    EXPECT_TRUE(QRegion(135, 95, 10, 10).subtracted(area).isEmpty()) << "where it is";
    EXPECT_LT(area.boundingRect().height(), 20);
    EXPECT_EQ(frameNow(*view, view->devicePixelRatioF()),
              renderAt(*view, view->camera(), view->devicePixelRatioF(), true));
}

TEST_F(OverlayTest, CirclesSetAgainRepaintOnlyWhatChangedAndNoOverlayElsewhere) {
    // A page drawn anew from the same data sets the same circles again: no
    // paint. One circle that moves repaints its old and new squares only, so
    // an overlay away from them is not painted again.
    view->addLayer(new CheckerLayer);
    const auto circle = [&](QPointF where) {
        CircleMarker c;
        c.point = at(where);
        c.radius = 4;
        c.borderWidth = 1.5;
        return c;
    };
    auto* circles = new CircleLayer({circle({60, 60}), circle({120, 80})});
    view->addLayer(circles);
    auto* bar = new PaintCounting;
    view->addOverlay(bar, MapView::anchored(0, 250, 0, 0));
    PaintRegions paints;
    ASSERT_TRUE(paints.watchFrom(*view));
    const int barPaints = bar->paints;

    paints.regions.clear();
    circles->setCircles({circle({60, 60}), circle({120, 80})});
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.regions.empty());

    circles->setCircles({circle({60, 60}), circle({150, 90})});
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    const QRegion area = paints.regions.front();
    EXPECT_TRUE(area.contains(QPoint(120, 80))) << "where it was";
    EXPECT_TRUE(area.contains(QPoint(150, 90))) << "where it is";
    EXPECT_FALSE(area.contains(QPoint(60, 60))) << "the circle that stayed";
    EXPECT_LT(area.boundingRect().width(), 60);
    EXPECT_EQ(bar->paints, barPaints);
    // What was painted is the whole frame there.
    EXPECT_EQ(frameNow(*view, view->devicePixelRatioF()),
              renderAt(*view, view->camera(), view->devicePixelRatioF(), true));

    // Among many circles, one that moves still repaints only its squares,
    // and one put under another where they meet.
    QList<CircleMarker> many;
    for (int i = 0; i < 40; ++i) many.append(circle({20.0 + (i % 10) * 30, 150.0 + (i / 10) * 20}));
    circles->setCircles(many);
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    QCoreApplication::processEvents();
    paints.regions.clear();
    many[5] = circle({175, 100});
    many.move(12, 0);
    circles->setCircles(many);
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    const QRegion few = paints.regions.front();
    EXPECT_TRUE(few.contains(QPoint(170, 150))) << "where it was";
    EXPECT_TRUE(few.contains(QPoint(175, 100))) << "where it is";
    EXPECT_TRUE(few.contains(QPoint(80, 170))) << "the circle moved under the others";
    EXPECT_FALSE(few.contains(QPoint(20, 150))) << "a circle that stayed";
    EXPECT_LT(few.boundingRect().height(), 100);
    EXPECT_EQ(frameNow(*view, view->devicePixelRatioF()),
              renderAt(*view, view->camera(), view->devicePixelRatioF(), true));
}

namespace {

// Device pixels of the bands a layer painted, from the `first` band on.
qint64 bandPixels(const QList<std::optional<QRectF>>& bands, qsizetype first, qreal ratio) {
    qint64 pixels = 0;
    for (qsizetype i = first; i < bands.size(); ++i)
        if (bands[i]) pixels += qRound64(bands[i]->width() * ratio * bands[i]->height() * ratio);
    return pixels;
}

// Twelve squares in a grid over the view, arriving together.
QRegion arriveMany(PatchLayer& layer, const MapCamera& shown, QSize square, int step) {
    QRegion squares;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QRect at(QPoint(10 + column * step, 10 + row * step), square);
            layer.arrive(shown, at);
            squares += at.adjusted(-1, -1, 1, 1);
        }
    }
    return squares;
}

}  // namespace

TEST_F(OverlayTest, ManyPartsChangedAtOnceArePaintedAShareAFrameWhileThePanGoesOn) {
    // Squares of the kept picture that change together (many tiles arriving
    // during a pan) are painted a share a frame beside the uncovered strip;
    // elsewhere the frame is whole at once, and the next frames finish them.
    auto* layer = new PatchLayer;
    view->addLayer(layer);
    const qreal ratio = 2;
    const MapCamera start = view->camera();
    renderAt(*view, start, ratio, false);
    renderAt(*view, start, ratio, false);
    const QRegion squares = arriveMany(*layer, start, {90, 90}, 95);
    ASSERT_GT(qint64(squares.boundingRect().width()) * squares.boundingRect().height() * 4,
              3 * MapView::kStalePixelsPerFrame);
    const MapCamera moved = start.panned({2, 0});
    layer->bands.clear();
    const QImage first = renderAt(*view, moved, ratio, false);
    const QImage whole = renderAt(*view, moved, ratio, true);
    const QSize size = view->camera().size().toSize();
    EXPECT_LE(bandPixels(layer->bands, 0, ratio), MapView::kStalePixelsPerFrame + 2 * size.height() * 4);
    EXPECT_NE(first, whole);
    // Only the squares (moved with the pan) may still differ.
    const QRegion pending = squares.translated(2, 0);
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (first.pixel(x, y) != whole.pixel(x, y)) {
                ASSERT_TRUE(pending.contains(QPoint(int(x / ratio), int(y / ratio)))) << x << "," << y;
            }
        }
    }
    int frames = 1;
    for (QImage shown = first; shown != whole && frames < 20; ++frames) {
        const qsizetype before = layer->bands.size();
        shown = renderAt(*view, moved, ratio, false);
        EXPECT_LE(bandPixels(layer->bands, before, ratio), MapView::kStalePixelsPerFrame) << frames;
    }
    EXPECT_GE(frames, 3);
    EXPECT_EQ(renderAt(*view, moved, ratio, false), whole);
}

TEST_F(OverlayTest, TheViewAsksForTheFramesThatFinishTheChangedParts) {
    // With nothing else moving, the paints that finish the changed squares
    // come by themselves, each painting no more than its share.
    view->resize(900, 700);
    auto* layer = new PatchLayer;
    view->addLayer(layer);
    PaintRegions paints;
    view->installEventFilter(&paints);
    const auto settle = [&] {
        // Paints until none is asked for a while.
        std::size_t seen = 0;
        do {
            seen = paints.regions.size();
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (paints.regions.size() != seen);
    };
    view->update();
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    view->update();
    settle();
    const qreal ratio = view->devicePixelRatioF();
    paints.regions.clear();
    layer->bands.clear();
    arriveMany(*layer, view->camera(), {200, 200}, 210);
    settle();
    EXPECT_GE(paints.regions.size(), 3U);
    EXPECT_GE(bandPixels(layer->bands, 0, ratio), 12 * 202 * 202 * qint64(ratio * ratio));
    EXPECT_EQ(frameNow(*view, ratio), renderAt(*view, view->camera(), ratio, true));
}

TEST_F(OverlayTest, ADragPaintsOncePerPointerMoveAndWhatArrivesMeanwhileComesWithTheNextMove) {
    // Parts that arrive while the map is dragged (tiles, a line's new image)
    // are painted with the drag's next picture, not in a paint of their own;
    // when the pointer holds still they come a frame later.
    auto* layer = new PatchLayer;
    view->addLayer(layer);
    PaintRegions paints;
    ASSERT_TRUE(paints.watchFrom(*view));
    const auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent event(type, p, view->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    QPointF at = centre();
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    at += QPointF(30, 0);
    send(QEvent::MouseMove, at, Qt::LeftButton);
    QCoreApplication::processEvents();
    paints.regions.clear();
    constexpr int kMoves = 8;
    for (int i = 0; i < kMoves; ++i) {
        layer->arrive(view->camera(), QRect(20 + 30 * i, 40, 20, 20));
        QCoreApplication::processEvents();
        at += QPointF(6, 2);
        send(QEvent::MouseMove, at, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(paints.regions.size(), std::size_t(kMoves));
    for (const QRegion& painted : paints.regions) EXPECT_TRUE(QRegion(view->rect()).subtracted(painted).isEmpty());

    // The pointer holds still: the square comes once a frame has passed.
    paints.regions.clear();
    layer->arrive(view->camera(), QRect(50, 200, 20, 20));
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.regions.empty());
    // A frame of the display's clock, in whole ms.
    clock.advance(std::chrono::ceil<Duration>(std::chrono::duration<double, std::milli>(1000.0 / 60)));
    ASSERT_TRUE(waitUntil([&] { return !paints.regions.empty(); }));
    EXPECT_TRUE(paints.regions.front().contains(QRect(50, 200, 20, 20)));
    EXPECT_EQ(frameNow(*view, view->devicePixelRatioF()),
              renderAt(*view, view->camera(), view->devicePixelRatioF(), true));
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// A page made wide by something else (a text of 50,000 characters) does not
// widen its map: the view's pictures are as large as the view, and it is
// never larger than its screens show, whatever the page gives it.
TEST(MapViewSize, AViewIsNeverLargerThanItsScreensShow) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* wide = new QWidget;
    wide->setMinimumWidth(20'000);
    auto* map = new MapView;
    layout->addWidget(wide);
    layout->addWidget(map);
    // Laid out, not shown: a window that wide would take the memory itself.
    page.resize(20'050, 900);
    layout->activate();
    const QSize most = MapView::mostShownSize(map->screen());
    EXPECT_GE(most.width(), MapView::kLeastMostSide.width());
    EXPECT_GE(most.width(), map->screen()->virtualSize().width());
    EXPECT_LE(map->width(), most.width());
    EXPECT_LE(map->height(), most.height());
    EXPECT_EQ(map->maximumSize(), most);
}
