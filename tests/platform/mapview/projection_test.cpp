// Web Mercator projection, the camera's screen mapping and fitting boxes.
#include "platform/mapview/map_camera.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvelan;

namespace {

// Tolerance in degrees, for coordinates; points in pixels or metres use the wider default of
// expectPoint.
constexpr double kEps = 1e-9;

void expectPoint(QPointF actual, QPointF expected, double eps = 1e-6) {
    EXPECT_NEAR(actual.x(), expected.x(), eps);
    EXPECT_NEAR(actual.y(), expected.y(), eps);
}

}  // namespace

TEST(Mercator, ProjectsKnownPoints) {
    struct Case {
        LatLng point;
        double zoom;
        QPointF world;
    };
    // The world is 256 · 2^zoom pixels wide, with y growing southwards from the northern edge. At
    // zoom 1 it is 512 wide, so longitude 90 lands at (90 + 180) / 360 · 512 = 384 and the equator
    // at 256.
    const Case cases[] = {
        {{0, 0}, 0, {128, 128}},
        {{mercator::kMaxLatitude, -180}, 0, {0, 0}},
        {{-mercator::kMaxLatitude, 180}, 0, {256, 256}},
        {{0, 90}, 1, {384, 256}},
        {{0, -90}, 2.5, {256 * std::exp2(2.5) / 4, 256 * std::exp2(2.5) / 2}},
        // Beyond the projection's latitude the point sits on the map's edge.
        {{89.9, 0}, 0, {128, 0}},
    };
    for (const auto& c : cases) expectPoint(mercator::project(c.point, c.zoom), c.world);
}

TEST(Mercator, RoundTripsAtFractionalZooms) {
    for (double zoom : {0.0, 3.3, 12.37, 19.99}) {
        // The extreme points stay just inside the latitude limit and the 180 degree meridian.
        // Beyond the limit, projecting clamps the latitude, and the round trip could not return
        // it.
        for (LatLng p : {LatLng{40.4168, -3.7038}, LatLng{-33.9, 151.2}, LatLng{84.9, 179.9}, LatLng{-84.9, -179.9}}) {
            const LatLng back = mercator::unproject(mercator::project(p, zoom), zoom);
            EXPECT_NEAR(back.latitude, p.latitude, kEps);
            EXPECT_NEAR(back.longitude, p.longitude, kEps);
        }
    }
}

TEST(Mercator, TileBoundsInMetres) {
    // Metres grow northwards, unlike world pixels, so top() of this rectangle holds the smaller y,
    // which is the southern edge.
    const QRectF world = mercator::tileBoundsInMeters(0, 0, 0);
    EXPECT_NEAR(world.left(), -mercator::kOriginShift, 1e-6);
    EXPECT_NEAR(world.right(), mercator::kOriginShift, 1e-6);
    EXPECT_NEAR(world.top(), -mercator::kOriginShift, 1e-6);
    EXPECT_NEAR(world.bottom(), mercator::kOriginShift, 1e-6);
    // Tile (1, 1, 0): the north-east quarter.
    const QRectF ne = mercator::tileBoundsInMeters(1, 1, 0);
    EXPECT_NEAR(ne.left(), 0, 1e-6);
    EXPECT_NEAR(ne.top(), 0, 1e-6);
    EXPECT_NEAR(ne.right(), mercator::kOriginShift, 1e-6);
    expectPoint(mercator::toMeters({0, 180}), {mercator::kOriginShift, 0});
}

TEST(MapCamera, ProjectsBetweenScreenAndCoordinates) {
    // At zoom 0 the view is exactly as large as the world, so 90 degrees east is 64 pixels right
    // of the centre: 128 + 64 = 192.
    const MapCamera camera({0, 0}, 0, 0, QSizeF(256, 256));
    expectPoint(camera.project({0, 0}), {128, 128});
    expectPoint(camera.project({0, 90}), {192, 128});

    // Turned 90 degrees clockwise: east now points down the screen.
    const MapCamera turned = camera.withRotation(90);
    // Rotation turns about the view's centre: the offset (64, 0) becomes (0, 64), while the centre
    // itself stays at (128, 128).
    expectPoint(turned.project({0, 90}), {128, 192});
    expectPoint(turned.project({0, 0}), {128, 128});

    for (const MapCamera& c :
         {MapCamera({40.4, -3.7}, 12.4, 0, QSizeF(800, 600)), MapCamera({40.4, -3.7}, 12.4, 33, QSizeF(800, 600)),
          MapCamera({-20, 100}, 5.75, 271, QSizeF(333, 777))}) {
        for (QPointF s : {QPointF(0, 0), QPointF(800, 0), QPointF(123.5, 456.25), QPointF(400, 300)}) {
            expectPoint(c.project(c.unproject(s)), s, 1e-6);
        }
        // The middle of the screen must give back the camera's own centre whatever the rotation or
        // the shape of the view.
        const LatLng center = c.unproject(QPointF(c.size().width() / 2, c.size().height() / 2));
        EXPECT_NEAR(center.latitude, c.center().latitude, kEps);
        EXPECT_NEAR(center.longitude, c.center().longitude, kEps);
    }
}

TEST(MapCamera, VisibleBoundsCoverTheRotatedView) {
    // At zoom 2 the world is 1024 pixels wide, so a 512 pixel view spans 180 degrees of longitude,
    // from -90 to 90. Centred on the equator, its north and south limits mirror each other.
    const MapCamera flat({0, 0}, 2, 0, QSizeF(512, 256));
    const LatLngBounds b = flat.visibleBounds();
    EXPECT_NEAR(b.west(), -90, kEps);
    EXPECT_NEAR(b.east(), 90, kEps);
    EXPECT_NEAR(b.north(), -b.south(), kEps);

    // A quarter turn shows what the same view turned on its side would show.
    const LatLngBounds turned = flat.withRotation(90).visibleBounds();
    const LatLngBounds upright = MapCamera({0, 0}, 2, 0, QSizeF(256, 512)).visibleBounds();
    EXPECT_NEAR(turned.west(), upright.west(), 1e-6);
    EXPECT_NEAR(turned.east(), upright.east(), 1e-6);
    EXPECT_NEAR(turned.north(), upright.north(), 1e-6);
    EXPECT_NEAR(turned.south(), upright.south(), 1e-6);

    // At 45 degrees every corner of the view lies inside the bounds.
    const MapCamera diagonal({45, 10}, 6.5, 45, QSizeF(640, 480));
    const LatLngBounds d = diagonal.visibleBounds();
    // All four corners are tried because, once the view is turned, each can be the one that sets a
    // different side of the bounds.
    for (QPointF s : {QPointF(0, 0), QPointF(640, 0), QPointF(640, 480), QPointF(0, 480)}) {
        const LatLng p = diagonal.unproject(s);
        EXPECT_GE(p.latitude, d.south() - kEps);
        EXPECT_LE(p.latitude, d.north() + kEps);
        EXPECT_GE(p.longitude, d.west() - kEps);
        EXPECT_LE(p.longitude, d.east() + kEps);
    }
}

TEST(MapCamera, ZoomAboutAPointKeepsItInPlace) {
    const MapCamera c({51.5, -0.12}, 10.2, 20, QSizeF(800, 600));
    const QPointF cursor(650, 120);
    // Taken before the zoom, since it is the ground point that has to stay under the cursor
    // afterwards.
    const LatLng under = c.unproject(cursor);
    const MapCamera zoomed = c.zoomedAbout(11.7, cursor);
    EXPECT_DOUBLE_EQ(zoomed.zoom(), 11.7);
    expectPoint(zoomed.project(under), cursor, 1e-6);

    // Starts from the unzoomed camera. The offset is in screen pixels and moves the content with
    // it, even though this camera is rotated by 20 degrees.
    const MapCamera moved = c.panned(QPointF(30, -40));
    expectPoint(moved.project(under), cursor + QPointF(30, -40), 1e-6);
}

TEST(CameraFit, Table) {
    const LatLngBounds world{{-mercator::kMaxLatitude, -180}, {mercator::kMaxLatitude, 180}};
    struct Case {
        const char* name;
        QSizeF size;
        LatLngBounds bounds;
        QMarginsF padding;
        std::optional<double> maxZoom;
        double zoom;
        LatLng center;
    };
    // A 512 pixel square fits the world at zoom 1, since 256 · 2 = 512. With 100 pixels of left
    // padding, the free area is centred at x = 356 while the view's centre is 306, so the camera
    // sits 50 pixels west of the world's middle: 256 - 50 = 206, about -35.2 degrees. In the last
    // case the padding takes 120 of 100 pixels, and a finite zoom of 0 is still expected.
    const Case cases[] = {
        {"whole world in a square", {512, 512}, world, {}, {}, 1, {0, 0}},
        {"height limits a wide view", {1024, 512}, world, {}, {}, 1, {0, 0}},
        {"left padding shifts the centre west", {612, 512}, world, {100, 0, 0, 0}, {}, 1, {0, 206.0 / 512 * 360 - 180}},
        {"single point takes the highest zoom", {800, 600}, {{40, -3}, {40, -3}}, {}, 12.5, 12.5, {40, -3}},
        {"highest zoom caps a small box", {800, 600}, {{40, -3}, {40.001, -2.999}}, {}, 18, 18, {40.0005, -2.9995}},
        {"padding larger than the view", {100, 100}, world, {60, 0, 60, 0}, {}, 0, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start camera supplies the view size and rotation. No case expects its zoom or
        // centre, so returning it unchanged would fail.
        const MapCamera start({10, 10}, 5, 0, c.size);
        const MapCamera fitted = CameraFit{c.bounds, c.padding, c.maxZoom, 0.0}.fit(start);
        EXPECT_NEAR(fitted.zoom(), c.zoom, 1e-9);
        // Only the case capped at zoom 18 takes the looser branch. Its expected latitude is the
        // plain mean of the two corners, which is not exactly the midpoint in Mercator, where
        // latitude is not linear.
        if (c.zoom < 18) {
            EXPECT_NEAR(fitted.center().latitude, c.center.latitude, 1e-6);
            EXPECT_NEAR(fitted.center().longitude, c.center.longitude, 1e-6);
        } else {
            EXPECT_NEAR(fitted.center().latitude, c.center.latitude, 1e-4);
            EXPECT_NEAR(fitted.center().longitude, c.center.longitude, 1e-4);
        }
    }
}

TEST(CameraFit, BoxLandsInsideThePaddedAreaAndTouchesIt) {
    // Left, top, right, bottom: the free area is 1210 × 385. Top and bottom differ, so its centre
    // lies at y = 382.5 instead of 360, and a shift in the wrong direction shows up.
    const QMarginsF padding(35, 190, 35, 145);
    const LatLngBounds box{{40.30, -3.90}, {40.55, -3.55}};
    for (double rotation : {0.0, 30.0, 90.0, 200.0}) {
        SCOPED_TRACE(rotation);
        const MapCamera start({0, 0}, 3, rotation, QSizeF(1280, 720));
        const MapCamera fitted = CameraFit{box, padding, 19.0, {}}.fit(start);
        const QRectF area = QRectF(0, 0, 1280, 720).marginsRemoved(padding);
        // The south-west and north-east corners alone would not do: after a rotation the other two
        // can reach further out on the screen.
        QPolygonF corners;
        for (LatLng corner :
             {box.southWest, box.northEast, LatLng{box.north(), box.west()}, LatLng{box.south(), box.east()}})
            corners << fitted.project(corner);
        const QRectF around = corners.boundingRect();
        EXPECT_GE(around.left(), area.left() - 1e-6);
        EXPECT_GE(around.top(), area.top() - 1e-6);
        EXPECT_LE(around.right(), area.right() + 1e-6);
        EXPECT_LE(around.bottom(), area.bottom() + 1e-6);
        // The box and the area rarely share a shape, so one dimension limits the zoom and the
        // other keeps slack. Without this check a box drawn far too small would pass the four
        // limits above.
        const bool touchesWidth = std::abs(around.width() - area.width()) < 1e-6;
        const bool touchesHeight = std::abs(around.height() - area.height()) < 1e-6;
        EXPECT_TRUE(touchesWidth || touchesHeight);
        expectPoint(around.center(), area.center(), 1e-6);
    }
}

TEST(CameraFit, SinglePointSitsInTheMiddleOfThePaddedArea) {
    const MapCamera start({0, 0}, 3, 0, QSizeF(800, 600));
    const LatLng truck{40.4, -3.7};
    // A box without extent sets no limit on the zoom, so the given maximum of 12.5 decides it.
    const MapCamera fitted = CameraFit{{truck, truck}, {35, 190, 35, 145}, 12.5, {}}.fit(start);
    EXPECT_DOUBLE_EQ(fitted.zoom(), 12.5);
    // The free area runs from y = 190 to 600 - 145 = 455, with its middle at 322.5. Left and right
    // padding are equal, so x stays at 400.
    expectPoint(fitted.project(truck), {400, (190 + 455) / 2.0}, 1e-6);
}
