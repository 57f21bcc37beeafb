/*
 * Builds a reproducible city from a seed and paints it by three routes: the engine's canvas,
 * QPainter and cairo. One generator feeds all shapes in turn, so the order of the random draws is
 * part of the result, and adding or moving one changes what follows. The three painters must keep
 * the same order, widths and caps, since their images are meant to be compared: buildings in list
 * order, then all road casings, then all road fills. They read the first point of each ring and
 * road unchecked, which the generator satisfies by giving each at least four.
 */
#include "tests/cartoweave/render/city_fixture.h"

#include <cairo.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace cartoweave::render::testing {
namespace {

// splitmix64: the same numbers on every standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : _state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The shift keeps 53 bits, as many as a double holds exactly, and the factor 2^-53 turns them
    // into a fraction from 0 up to, but not including, 1.
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
    // Both ends are included: integer(0, 2) yields 0, 1 or 2. `hi` must not be below `lo`, or the
    // remainder would be taken by zero or by a huge number.
    int integer(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }

private:
    std::uint64_t _state;
};

Building makeBuilding(Random& random, double tile) {
    // Centres may lie up to 8 units outside the tile, so some buildings are cut by its edge.
    const double cx = random.uniform(-8, tile + 8);
    const double cy = random.uniform(-8, tile + 8);
    const double w = random.uniform(3, 14);
    const double h = random.uniform(3, 12);
    const double angle = random.uniform(0, M_PI);
    const double c = std::cos(angle), s = std::sin(angle);
    // A rectangle, or an L-shape cut from one: footprints of blocks of houses.
    std::vector<Point> local{{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    // True for one value in three. The L-shape takes two more draws than the rectangle, so this
    // choice also shifts the numbers that later shapes receive.
    if (random.integer(0, 2) == 0) {
        // With w = 10, h = 8 and both factors 0.5, the cuts are 5 and 4, and the L lacks the
        // quarter x 0..5, y 0..4. Factors from 0.3 to 0.7 leave both arms with some thickness.
        const double cutX = random.uniform(0.3, 0.7) * w, cutY = random.uniform(0.3, 0.7) * h;
        local = {{-w / 2, -h / 2},       {w / 2, -h / 2}, {w / 2, -h / 2 + cutY}, {-w / 2 + cutX, -h / 2 + cutY},
                 {-w / 2 + cutX, h / 2}, {-w / 2, h / 2}};
    }
    Building building;
    // Turns each corner about the origin first and then moves it to the centre; the other way
    // round would swing the building about the tile's corner.
    for (const Point& p : local) building.ring.push_back({cx + p.x * c - p.y * s, cy + p.x * s + p.y * c});
    const double shade = random.uniform(0.78, 0.88);
    // Partly transparent, so overlapping buildings depend on the drawing order and on correct
    // blending.
    building.color = {shade, shade * 0.96, shade * 0.92, random.uniform(0.55, 0.85)};
    return building;
}

Road makeRoad(Random& random, double tile) {
    Road road;
    // Braces evaluate x before y, which the arguments of an ordinary function call do not promise.
    // That keeps the draws in the same order under each compiler.
    Point p{random.uniform(-20, tile + 20), random.uniform(-20, tile + 20)};
    double heading = random.uniform(0, 2 * M_PI);
    const int vertices = random.integer(5, 30);
    for (int i = 0; i < vertices; ++i) {
        road.points.push_back(p);
        // Turning by at most 0.6 radians, about 34 degrees, from one step to the next gives
        // winding roads without sharp reversals.
        heading += random.uniform(-0.6, 0.6);
        const double step = random.uniform(4, 24);
        p = {p.x + std::cos(heading) * step, p.y + std::sin(heading) * step};
    }
    const int kind = random.integer(0, 9);
    // One road in ten is wide and yellow, three in ten are medium and six narrow. Just one branch
    // is evaluated, so each kind uses a single draw.
    road.width = kind == 0 ? random.uniform(5, 8) : kind < 4 ? random.uniform(2.5, 4.5) : random.uniform(1, 2.5);
    road.casing = {0.62, 0.6, 0.58, 1};
    road.fill = kind == 0 ? Color{0.99, 0.84, 0.45, 1} : Color{1, 1, 1, 1};
    return road;
}

constexpr double kCasing = 1.5;  // casing reach beyond the fill on each side

// The parts are bits: All is 3, and 3 & 2 is non-zero, so All includes Roads.
bool has(CityPart part, CityPart bit) { return (int(part) & int(bit)) != 0; }

}  // namespace

CityFixture makeCityFixture(std::uint64_t seed, int buildings, int roads) {
    Random random(seed);
    CityFixture city;
    // A negative count would turn into an enormous size in this cast, so counts must be zero or
    // more. Buildings are generated before roads: another number of buildings changes the roads
    // too, but not the reverse.
    city.buildings.reserve(std::size_t(buildings));
    for (int i = 0; i < buildings; ++i) city.buildings.push_back(makeBuilding(random, city.tileSize));
    city.roads.reserve(std::size_t(roads));
    for (int i = 0; i < roads; ++i) city.roads.push_back(makeRoad(random, city.tileSize));
    return city;
}

void drawCity(Canvas& canvas, const CityFixture& city, double pixelRatio, CityPart part) {
    canvas.save();
    canvas.scale(pixelRatio, pixelRatio);
    if (has(part, CityPart::Buildings)) {
        for (const Building& b : city.buildings) {
            Path path;
            path.moveTo(b.ring[0].x, b.ring[0].y);
            for (std::size_t i = 1; i < b.ring.size(); ++i) path.lineTo(b.ring[i].x, b.ring[i].y);
            path.close();
            canvas.fillPath(path, b.color);
        }
    }
    if (has(part, CityPart::Roads)) {
        auto roadPath = [](const Road& r) {
            Path path;
            path.moveTo(r.points[0].x, r.points[0].y);
            for (std::size_t i = 1; i < r.points.size(); ++i) path.lineTo(r.points[i].x, r.points[i].y);
            return path;
        };
        Stroke stroke;
        stroke.cap = LineCap::Round;
        stroke.join = LineJoin::Round;
        // All casings go down before the first fill. Drawn road by road, a later casing would cut
        // across the fills of the roads it crosses.
        for (const Road& r : city.roads) {
            // The casing shows 1.5 on each side: a road 2 wide gets a stroke of 5 beneath its
            // fill. Widths are in fixture units and grow with the canvas scale.
            stroke.width = r.width + 2 * kCasing;
            canvas.strokePath(roadPath(r), stroke, r.casing);
        }
        for (const Road& r : city.roads) {
            stroke.width = r.width;
            canvas.strokePath(roadPath(r), stroke, r.fill);
        }
    }
    canvas.restore();
}

void drawCityWithQPainter(PixelBuffer& buffer, const CityFixture& city, double pixelRatio, CityPart part) {
    // QImage wraps the buffer's memory without copying, so painting lands in the buffer directly.
    // The painter is declared after the image and is therefore destroyed first, which ends
    // painting before the image goes.
    QImage image(buffer.data(), buffer.width(), buffer.height(), buffer.stride(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelRatio, pixelRatio);
    auto colour = [](Color c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); };
    if (has(part, CityPart::Buildings)) {
        for (const Building& b : city.buildings) {
            QPainterPath path;
            path.moveTo(b.ring[0].x, b.ring[0].y);
            for (std::size_t i = 1; i < b.ring.size(); ++i) path.lineTo(b.ring[i].x, b.ring[i].y);
            path.closeSubpath();
            painter.fillPath(path, colour(b.color));
        }
    }
    if (has(part, CityPart::Roads)) {
        auto roadPath = [](const Road& r) {
            QPainterPath path;
            path.moveTo(r.points[0].x, r.points[0].y);
            for (std::size_t i = 1; i < r.points.size(); ++i) path.lineTo(r.points[i].x, r.points[i].y);
            return path;
        };
        // Pass 0 lays all casings and pass 1 all fills, the same order as the two loops of the
        // canvas version.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Road& r : city.roads) {
                const QPen pen(colour(pass == 0 ? r.casing : r.fill), pass == 0 ? r.width + 2 * kCasing : r.width,
                               Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                painter.strokePath(roadPath(r), pen);
            }
        }
    }
}

void drawCityWithCairo(PixelBuffer& buffer, const CityFixture& city, double pixelRatio, CityPart part) {
    // Cairo also draws straight into the buffer's memory, which has to outlive the surface. The
    // format holds premultiplied pixels in native byte order.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, buffer.width(),
                                                                   buffer.height(), buffer.stride());
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, pixelRatio, pixelRatio);
    if (has(part, CityPart::Buildings)) {
        for (const Building& b : city.buildings) {
            cairo_move_to(cr, b.ring[0].x, b.ring[0].y);
            for (std::size_t i = 1; i < b.ring.size(); ++i) cairo_line_to(cr, b.ring[i].x, b.ring[i].y);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, b.color.r, b.color.g, b.color.b, b.color.a);
            // Filling also clears the current path, so the next building starts afresh;
            // cairo_stroke does the same for roads.
            cairo_fill(cr);
        }
    }
    if (has(part, CityPart::Roads)) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (int pass = 0; pass < 2; ++pass) {
            for (const Road& r : city.roads) {
                cairo_move_to(cr, r.points[0].x, r.points[0].y);
                for (std::size_t i = 1; i < r.points.size(); ++i) cairo_line_to(cr, r.points[i].x, r.points[i].y);
                const Color c = pass == 0 ? r.casing : r.fill;
                cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
                cairo_set_line_width(cr, pass == 0 ? r.width + 2 * kCasing : r.width);
                cairo_stroke(cr);
            }
        }
    }
    cairo_destroy(cr);
    // Flushing completes any pending drawing into the buffer before the caller reads it.
    // Destroying the surface leaves the memory itself alone, since it belongs to the buffer.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace cartoweave::render::testing
