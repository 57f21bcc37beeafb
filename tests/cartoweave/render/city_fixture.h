#pragma once
// A dense city tile, generated from a seed: small translucent building
// polygons and roads drawn as a casing under a fill. Drawn through the
// engine's canvas and, for comparison, straight with QPainter and cairo.
#include <cstdint>
#include <vector>

#include "cartoweave/src/render/canvas.h"

namespace cartoweave::render::testing {

struct Building {
    std::vector<Point> ring;
    Color color;
};

struct Road {
    std::vector<Point> points;
    double width;  // of the fill; the casing is wider
    Color casing;
    Color fill;
};

struct CityFixture {
    double tileSize = 512;  // units of the fixture's coordinates
    std::vector<Building> buildings;
    std::vector<Road> roads;
};

CityFixture makeCityFixture(std::uint64_t seed, int buildings = 3000, int roads = 2000);

enum class CityPart { Buildings = 1, Roads = 2, All = 3 };

// Draws at `pixelRatio` pixels per fixture unit into a buffer of tileSize × ratio.
void drawCity(Canvas& canvas, const CityFixture& city, double pixelRatio, CityPart part = CityPart::All);
void drawCityWithQPainter(PixelBuffer& buffer, const CityFixture& city, double pixelRatio,
                          CityPart part = CityPart::All);
void drawCityWithCairo(PixelBuffer& buffer, const CityFixture& city, double pixelRatio, CityPart part = CityPart::All);

}  // namespace cartoweave::render::testing
