// Which places count as familiar, how the parking drop is sized and drawn,
// and which places get a marker at all.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "application/app/fleet/parking_pin.h"
#include "application/app/fleet/pin_familiarity.h"
#include "application/app/fleet/pin_layer.h"

namespace korvelan::fleet {
namespace {

TEST(PinFamiliarity, VisitedDecidesExceptForParkings) {
    const struct {
        const char* json;
        bool familiar;
    } cases[] = {
        {R"({"kind": "warehouse"})", true},  // no `visited`: familiar
        {R"({"kind": "warehouse", "visited": true})", true},
        {R"({"kind": "warehouse", "visited": false})", false},
        {R"({"kind": "warehouse", "visited": "false"})", true},  // only exactly false
        {R"({"visited": false})", false},
        {R"({"kind": "parking", "visited": false})", true},
    };
    for (const auto& c : cases) {
        const Json pin = Json::parse(c.json);
        EXPECT_EQ(familiarMapPin(pin), c.familiar) << c.json;
        EXPECT_EQ(businessPinSize(pin), c.familiar ? 49.0 : 30.0) << c.json;
    }
}

TEST(ParkingMapPin, BoxAndDrawing) {
    const ParkingMapPin pin{48, std::nullopt};
    EXPECT_EQ(pin.boxSize(), QSizeF(48, 56));
    EXPECT_EQ((ParkingMapPin{34, std::nullopt}.boxSize()), QSizeF(34, 34 * 7.0 / 6));

    QImage image(48, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    pin.paint(painter, QRectF(0, 0, 48, 56));
    painter.end();
    // Blue drop around the "P", white outline at the top, nothing at the
    // corners or below the tip.
    const QColor body = image.pixelColor(10, 20);
    EXPECT_GT(body.blue(), 180);
    EXPECT_LT(body.red(), 90);
    EXPECT_EQ(image.pixelColor(24, 3).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(47, 0).alpha(), 0);
    // The "P" in the middle of the disc is white.
    int white = 0;
    for (int y = 12; y < 34; ++y) {
        for (int x = 16; x < 32; ++x) white += image.pixelColor(x, y) == Qt::white ? 1 : 0;
    }
    EXPECT_GT(white, 20);
}

TEST(PinLayer, MarksPlacesButNotAreasOrPlacesWithoutAPosition) {
    PinLayer layer;
    layer.setPins(Json::parse(R"([
        {"id": 1, "title": "Nave", "lat": 40.4, "lng": -3.7, "kind": "warehouse", "visited": false},
        {"id": 2, "title": "Parking Norte", "lat": 40.5, "lng": -3.6, "kind": "parking"},
        {"id": 3, "title": "Muelles", "lat": 40.4, "lng": -3.7, "facility_pin_id": 1},
        {"id": 4, "title": "Sin posición", "lat": "40.4", "lng": -3.7},
        {"id": 5, "title": "Fuera de rango", "lat": 140.0, "lng": -3.7},
        "not a place",
        {"id": "6", "title": "Cliente", "lat": 40.3, "lng": -3.8}
    ])"));
    const QList<Marker>& markers = layer.markers();
    ASSERT_EQ(markers.size(), 3);
    EXPECT_EQ(markers[0].key, QStringLiteral("pin-1"));
    EXPECT_EQ(markers[0].size, QSizeF(30, 30));
    EXPECT_EQ(markers[1].key, QStringLiteral("pin-2"));
    EXPECT_EQ(markers[1].size, QSizeF(48, 56));
    EXPECT_EQ(markers[1].alignment, QPointF(0, -1));  // the tip stands on the place
    EXPECT_EQ(markers[2].key, QStringLiteral("pin-6"));
    EXPECT_EQ(markers[2].size, QSizeF(49, 49));

    Json tapped;
    layer.setOnPinTapped([&](const Json& pin) { tapped = pin; });
    ASSERT_TRUE(layer.markers()[1].onTap);
    layer.markers()[1].onTap();
    EXPECT_EQ(tapped.value("title", ""), "Parking Norte");
}

}  // namespace
}  // namespace korvelan::fleet
