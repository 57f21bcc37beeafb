/*
 * Builds two vector tile archives, a world map from Natural Earth shapes and a synthetic street
 * map around Madrid, and writes them beside the glyph files for their labels. writeMapData drives
 * the work: buildArchive collects the tiles of buildTiles, which has tileLayers project, clip and
 * round the shapes for one tile at a time. The source shapes and the city are built on first use
 * and kept in function statics for later tiles. The city draws from one seeded random sequence, so
 * the order of the draws is part of the result.
 */
#include "tools/map_data/map_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <type_traits>

#include "tests/cartoweave/support/glyph_generator.h"
#include "tests/cartoweave/support/pmtiles_writer.h"

namespace korvelan::mapdata {

namespace {

using cartoweave::Bytes;
using cartoweave::testing::MvtFeatureSpec;
using cartoweave::testing::MvtGeomType;
using cartoweave::testing::MvtLayerSpec;
using cartoweave::testing::MvtPoint;
using cartoweave::testing::MvtValue;

// Tile coordinates run from 0 to this value on both axes, with y growing southwards.
constexpr double kExtent = 4096;
// Shapes are cut this far outside the tile, a 64th of its side, so that the cut edges fall beyond
// the visible part.
constexpr double kBuffer = 64;

// Degrees. After unwrap a longitude may lie beyond 180 or -180.
struct Geo {
    double lon = 0, lat = 0;
};
using Line = std::vector<Geo>;

struct Box {
    double south, west, north, east;
    // Boxes that merely touch count as intersecting. Longitudes are compared as plain numbers,
    // which is why addWrapped stores shapes a second time across the antimeridian.
    bool intersects(const Box& o) const {
        return south <= o.north && o.south <= north && west <= o.east && o.west <= east;
    }
};

Box boxOf(const Line& line) {
    // Starts inside out, so the first point sets all four sides.
    Box b{90, 180, -90, -180};
    for (const Geo& p : line) {
        b.south = std::min(b.south, p.lat);
        b.north = std::max(b.north, p.lat);
        b.west = std::min(b.west, p.lon);
        b.east = std::max(b.east, p.lon);
    }
    return b;
}

// ---- Projection and clipping -------------------------------------------------------------

struct XY {
    double x, y;
};

// Web Mercator position as a fraction of the world: (0, 0) is the north-west corner, and longitude
// 0 on the equator gives (0.5, 0.5). The clamp keeps the logarithm finite at the poles and makes
// the map square. Longitude is not clamped, so 181 degrees gives an x above 1.
XY worldFraction(const Geo& p) {
    const double lat = std::clamp(p.lat, -85.0511, 85.0511) * std::numbers::pi / 180;
    return {(p.lon + 180) / 360, (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / std::numbers::pi) / 2};
}

// The inverse of worldFraction for the sides of a tile. Tile 0/0 of zoom 1 reaches from -180 to 0
// in longitude and from the equator to about 85.05 degrees north. Since y grows southwards, the
// southern side comes from y + 1.
Box tileBox(int z, int x, int y) {
    const double n = std::pow(2.0, z);
    const auto latOf = [n](double ty) {
        return std::atan(std::sinh(std::numbers::pi * (1 - 2 * ty / n))) * 180 / std::numbers::pi;
    };
    return {latOf(y + 1), x / n * 360 - 180, latOf(y), (x + 1) / n * 360 - 180};
}

struct TileFrame {
    int z, x, y;
    // Serves for quick rejection against the boxes of shapes; the exact cut is made later in tile
    // units.
    Box geo;  // with the buffer
    XY toTile(const Geo& p) const {
        const double n = std::pow(2.0, z);
        const XY w = worldFraction(p);
        // For tile 1/0 of zoom 1, longitude 90 on the equator has the world fraction (0.75, 0.5)
        // and lands at (2048, 4096), the middle of the bottom edge. Points outside the tile get
        // values below 0 or above 4096.
        return {(w.x * n - x) * kExtent, (w.y * n - y) * kExtent};
    }
};

TileFrame frameOf(int z, int x, int y) {
    Box b = tileBox(z, x, y);
    // At zoom 0 the margin is 360 * 64 / 4096 = 5.625 degrees of longitude on each side.
    const double padLon = (b.east - b.west) * kBuffer / kExtent;
    const double padLat = (b.north - b.south) * kBuffer / kExtent;
    return {z, x, y, {b.south - padLat, b.west - padLon, b.north + padLat, b.east + padLon}};
}

// Takes a ring without needing its closing point and returns one that may run along the buffered
// edge. Each pass cuts against one side and feeds the next, and a ring that is wholly outside
// becomes empty and ends the loop.
std::vector<XY> clipPolygon(std::vector<XY> ring) {
    const double lo = -kBuffer, hi = kExtent + kBuffer;
    // Sutherland–Hodgman against each edge of the buffered tile.
    for (int edge = 0; edge < 4 && !ring.empty(); ++edge) {
        const auto inside = [&](const XY& p) {
            switch (edge) {
            case 0:
                return p.x >= lo;
            case 1:
                return p.x <= hi;
            case 2:
                return p.y >= lo;
            default:
                return p.y <= hi;
            }
        };
        const auto cross = [&](const XY& a, const XY& b) {
            const double bound = (edge == 0 || edge == 2) ? lo : hi;
            if (edge < 2) {
                // The divisor is not zero: cross is called for two points on different sides of
                // the bound, so their coordinates on this axis differ.
                const double t = (bound - a.x) / (b.x - a.x);
                return XY{bound, a.y + t * (b.y - a.y)};
            }
            const double t = (bound - a.y) / (b.y - a.y);
            return XY{a.x + t * (b.x - a.x), bound};
        };
        std::vector<XY> out;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const XY& cur = ring[i];
            // The point before the first is the last one, which closes the ring.
            const XY& prev = ring[(i + ring.size() - 1) % ring.size()];
            if (inside(cur)) {
                // Coming in adds the crossing and then the point; going out, below, adds the
                // crossing alone.
                if (!inside(prev)) out.push_back(cross(prev, cur));
                out.push_back(cur);
            } else if (inside(prev)) {
                out.push_back(cross(prev, cur));
            }
        }
        ring = std::move(out);
    }
    return ring;
}

// A line that leaves the tile and comes back gives several parts. They are kept apart, as joining
// them would draw a stroke along the tile's edge.
std::vector<std::vector<XY>> clipLine(const std::vector<XY>& line) {
    const double lo = -kBuffer, hi = kExtent + kBuffer;
    std::vector<std::vector<XY>> parts;
    std::vector<XY> current;
    // Ends the current part. A single point is no line and is dropped.
    const auto flush = [&] {
        if (current.size() >= 2) parts.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        // Liang–Barsky on one segment.
        XY a = line[i], b = line[i + 1];
        // The visible stretch of the segment as fractions of its length, narrowed by each of the
        // four sides.
        double t0 = 0, t1 = 1;
        const double dx = b.x - a.x, dy = b.y - a.y;
        bool visible = true;
        // In each pair p is negative when the segment heads inwards over that side, and q is
        // negative when it starts outside it. From x = -164 to x = 36 the left side has p = -200
        // and q = -100, so t0 becomes 0.5 and the visible stretch starts at x = -64.
        for (const auto& [p, q] : std::array<std::pair<double, double>, 4>{
                 {{-dx, a.x - lo}, {dx, hi - a.x}, {-dy, a.y - lo}, {dy, hi - a.y}}}) {
            // The segment runs parallel to this side, so it is wholly inside or wholly outside it,
            // and the division below would have no meaning.
            if (p == 0) {
                if (q < 0) visible = false;
                continue;
            }
            const double r = q / p;
            if (p < 0) t0 = std::max(t0, r);
            else t1 = std::min(t1, r);
        }
        if (!visible || t0 > t1) {
            flush();
            continue;
        }
        const XY from{a.x + t0 * dx, a.y + t0 * dy}, to{a.x + t1 * dx, a.y + t1 * dy};
        // Within a part the start of a segment is the end of the one before, so it is added only
        // when a part begins.
        if (current.empty()) current.push_back(from);
        current.push_back(to);
        // The segment left the tile before its end, so whatever becomes visible next starts a new
        // part.
        if (t1 < 1) flush();
    }
    flush();
    return parts;
}

// Snaps to whole tile units. Points that fall on the one before them are dropped, since at low
// zooms much of a shape shrinks to the same unit.
std::vector<MvtPoint> rounded(const std::vector<XY>& points, bool ring) {
    std::vector<MvtPoint> out;
    for (const XY& p : points) {
        const MvtPoint q{std::int32_t(std::lround(p.x)), std::int32_t(std::lround(p.y))};
        if (!out.empty() && out.back().x == q.x && out.back().y == q.y) continue;
        out.push_back(q);
    }
    // Vector tile rings close by themselves, so a last point equal to the first is removed.
    if (ring && out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y) out.pop_back();
    return out;
}

// The shoelace sum. With y growing downwards, the square (0,0), (10,0), (10,10), (0,10) gives
// +100, and the same points in reverse give -100. An empty ring gives 0.
double signedArea(const std::vector<MvtPoint>& ring) {
    double a = 0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        a += double(ring[j].x) * ring[i].y - double(ring[i].x) * ring[j].y;
    return a / 2;
}

// A ring clipped to the tile, oriented as an outer ring (positive area in
// tile coordinates) or a hole; empty when nothing of it is left.
std::vector<MvtPoint> tileRing(const TileFrame& f, const Line& ring, bool outer) {
    std::vector<XY> projected;
    projected.reserve(ring.size());
    for (const Geo& p : ring) projected.push_back(f.toTile(p));
    std::vector<MvtPoint> r = rounded(clipPolygon(std::move(projected)), true);
    const double area = r.size() >= 3 ? signedArea(r) : 0;
    // Less than one square unit would not be seen, and a ring squashed flat has no direction to go
    // by.
    if (std::abs(area) < 1) return {};
    // The source may run either way round; the sign of the area decides, so callers need not know
    // its order.
    if ((area > 0) != outer) std::reverse(r.begin(), r.end());
    return r;
}

std::vector<std::vector<MvtPoint>> tileLines(const TileFrame& f, const Line& line) {
    std::vector<XY> projected;
    for (const Geo& p : line) projected.push_back(f.toTile(p));
    std::vector<std::vector<MvtPoint>> out;
    for (const auto& part : clipLine(projected)) {
        auto r = rounded(part, false);
        // Rounding can shrink a short part to one point, which is no line any more.
        if (r.size() >= 2) out.push_back(std::move(r));
    }
    return out;
}

// ---- Natural Earth -------------------------------------------------------------------------

struct NaturalEarth {
    std::vector<std::vector<Line>> land;  // polygons: outer ring, then holes
    // Has the same length and order as land, so that one index serves both; addWrapped keeps the
    // two in step.
    std::vector<Box> landBoxes;
    std::vector<Line> borders;
    // Runs parallel to borders in the same way.
    std::vector<Box> borderBoxes;
};

// The first pair is a position in thousandths of a degree, and later pairs are steps from the
// point before. The list -3700, 40400, 100, -50 gives (-3.7, 40.4) and (-3.6, 40.35). An odd
// number at the end is ignored.
Line decodeDelta(const nlohmann::json& values) {
    Line line;
    long x = 0, y = 0;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        x += values[i].get<long>();
        y += values[i + 1].get<long>();
        line.push_back({x / 1000.0, y / 1000.0});
    }
    return line;
}

// Longitudes made continuous along a line: a step of more than half the
// world crosses the antimeridian, and the rest of the line is moved by a
// whole turn so that no edge runs across the whole map. A ring around a pole
// (that would not close again) stays as it is.
void unwrap(Line& line) {
    // Worked out on a copy, so that a ring that does not close again leaves the line untouched.
    // The points 179, -179 become 179, 181; a ring around a pole would end about 360 degrees from
    // its start.
    Line moved = line;
    for (std::size_t i = 1; i < moved.size(); ++i) {
        while (moved[i].lon - moved[i - 1].lon > 180) moved[i].lon -= 360;
        while (moved[i].lon - moved[i - 1].lon < -180) moved[i].lon += 360;
    }
    if (!moved.empty() && std::abs(moved.back().lon - moved.front().lon) <= 180) line = std::move(moved);
}

// The shapes that reach past a side of the world again a turn away, so that
// the tiles on the other side draw their part.
template <typename Shape>
void addWrapped(std::vector<Shape>& shapes, std::vector<Box>& boxes, Shape shape, const Box& box) {
    const auto shifted = [&](double by) {
        Shape copy = shape;
        // A border is a single line, a land polygon a list of rings, and the shift has to reach
        // the points of either.
        if constexpr (std::is_same_v<Shape, Line>) {
            for (Geo& p : copy) p.lon += by;
        } else {
            for (Line& ring : copy)
                for (Geo& p : ring) p.lon += by;
        }
        shapes.push_back(std::move(copy));
        boxes.push_back({box.south, box.west + by, box.north, box.east + by});
    };
    // A shape from 170 to 190 degrees is stored again from -190 to -170, where the tiles at the
    // western side find it.
    if (box.east > 180) shifted(-360);
    if (box.west < -180) shifted(360);
    // Moved last, because the shifted copies above are made from it.
    shapes.push_back(std::move(shape));
    boxes.push_back(box);
}

// Loads the file on the first call and returns the kept data for the same path afterwards. The
// reference is to that one store, so asking for another path replaces what earlier callers hold.
const NaturalEarth& naturalEarth(const std::filesystem::path& path) {
    static std::filesystem::path loadedFrom;
    static NaturalEarth data;
    if (loadedFrom == path) return data;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const nlohmann::json doc = nlohmann::json::parse(in);
    // Cleared first, so that shapes of a previous file or of a load that broke off do not mix with
    // the new ones.
    data = {};
    for (const auto& polygon : doc.at("land")) {
        std::vector<Line> rings;
        for (const auto& ring : polygon) {
            rings.push_back(decodeDelta(ring));
            unwrap(rings.back());
        }
        // The outer ring encloses the holes, so its box serves for the whole polygon. It is taken
        // before the rings are moved away. A polygon needs at least this one ring.
        const Box box = boxOf(rings.front());
        addWrapped(data.land, data.landBoxes, std::move(rings), box);
    }
    for (const auto& border : doc.at("borders")) {
        Line line = decodeDelta(border);
        unwrap(line);
        const Box box = boxOf(line);
        addWrapped(data.borders, data.borderBoxes, std::move(line), box);
    }
    // Recorded at the very end: if parsing throws, the path does not match and the next call reads
    // the file again.
    loadedFrom = path;
    return data;
}

// ---- The synthetic city -------------------------------------------------------------------------

constexpr Geo kCentre{-3.7038, 40.4168};
constexpr double kMetresPerDegreeLat = 110540;
// Holds at the latitude of the centre, where a degree of longitude is about 84.75 km. The town
// links and the river banks use it as a flat approximation.
const double kMetresPerDegreeLon = 111320 * std::cos(kCentre.lat * std::numbers::pi / 180);

// Moves a point by metres on a locally flat earth: 1105.4 m north adds 0.01 degrees. The eastward
// scale comes from the latitude of the starting point, not from that of the result.
Geo offset(const Geo& from, double eastMetres, double northMetres) {
    return {from.lon + eastMetres / (111320 * std::cos(from.lat * std::numbers::pi / 180)),
            from.lat + northMetres / kMetresPerDegreeLat};
}

// A small fixed pseudo-random sequence: the network must be the same on every run.
struct Lcg {
    std::uint32_t state;
    double next() {
        // The multiplication is meant to wrap at 32 bits, which unsigned arithmetic defines.
        state = state * 1664525u + 1013904223u;
        // Uses the upper 24 bits, as the low bits of such a generator repeat quickly. The result
        // is at least 0 and below 1.
        return double(state >> 8) / double(1u << 24);
    }
};

struct Road {
    std::string cls;  // motorway, trunk, primary, secondary, tertiary, minor
    std::string name;
    std::string ref;
    Line line;
    // The first zoom whose tiles carry the road; streetLayers leaves it out below that.
    int minZoom;
};

struct Area2 {
    std::string layer;  // water, park, landuse
    std::string cls;
    std::string name;
    // The first ring is the outer one and further rings are holes, which is how streetLayers
    // orients them.
    std::vector<Line> rings;
    int minZoom;
};

struct Place {
    std::string cls;
    std::string name;
    Geo at;
    int rank;
    int minZoom;
};

struct Town {
    const char* name;
    Geo at;
};

constexpr Town kTowns[] = {
    {"Alcobendas", {-3.6419, 40.5475}},
    {"San Sebastián de los Reyes", {-3.6260, 40.5474}},
    {"Las Rozas de Madrid", {-3.8737, 40.4929}},
    {"Majadahonda", {-3.8720, 40.4732}},
    {"Pozuelo de Alarcón", {-3.8136, 40.4350}},
    {"Alcorcón", {-3.8248, 40.3458}},
    {"Móstoles", {-3.8641, 40.3223}},
    {"Fuenlabrada", {-3.7939, 40.2842}},
    {"Leganés", {-3.7635, 40.3272}},
    {"Getafe", {-3.7327, 40.3057}},
    {"Parla", {-3.7672, 40.2360}},
    {"Rivas-Vaciamadrid", {-3.5180, 40.3260}},
    {"Coslada", {-3.5613, 40.4238}},
    {"Torrejón de Ardoz", {-3.4786, 40.4590}},
    {"Alcalá de Henares", {-3.3640, 40.4820}},
    {"Boadilla del Monte", {-3.8770, 40.4050}},
    {"Tres Cantos", {-3.7130, 40.6010}},
    {"Colmenar Viejo", {-3.7650, 40.6590}},
    {"Pinto", {-3.6990, 40.2410}},
    {"Arganda del Rey", {-3.4380, 40.3010}},
};

constexpr const char* kStreetNames[] = {
    "Alcalá",
    "Toledo",
    "Segovia",
    "Atocha",
    "Goya",
    "Velázquez",
    "Serrano",
    "Princesa",
    "Bravo Murillo",
    "Arturo Soria",
    "López de Hoyos",
    "María de Molina",
    "Doctor Esquerdo",
    "O'Donnell",
    "Ibiza",
    "Menéndez Pelayo",
    "Santa Engracia",
    "Fuencarral",
    "Hortaleza",
    "San Bernardo",
    "Embajadores",
    "Delicias",
    "Pacífico",
    "Ferraz",
    "Alberto Aguilera",
    "Cea Bermúdez",
    "Raimundo Fernández Villaverde",
    "Sor Ángela de la Cruz",
    "Orense",
    "General Ricardos",
    "Oporto",
    "Marcelo Usera",
    "Almansa",
    "Francos Rodríguez",
    "Ramón y Cajal",
    "Reina Victoria",
    "Camino de Vinateros",
    "Hermanos García Noblejas",
    "Ciudad Lineal",
    "Costa Rica",
    "Los Madrazo",
    "Cartagena",
    "Bailén",
    "Mayor",
    "Arenal",
    "Preciados",
    "Montera",
    "Valverde",
    "Luchana",
    "Sagasta",
    "Zurbano",
    "Almagro",
};

std::string streetName(int index, const char* kind) {
    const int n = int(std::size(kStreetNames));
    // The double remainder brings negative indices into range, and grid passes such ones. With 52
    // names, -1 gives -1 % 52 = -1, then 51, the last name; 52 gives the first again.
    return std::string(kind) + " " + kStreetNames[((index % n) + n) % n];
}

// Returns the ring open, without repeating its first point. With a wobble each vertex takes one
// number from the generator and moves its radius by up to half of amount: 0.2 gives factors from
// 0.9 to 1.1. Changing steps therefore also changes what is drawn from the generator later.
Line ellipse(const Geo& c, double rx, double ry, int steps, Lcg* wobble = nullptr, double amount = 0) {
    Line ring;
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * std::numbers::pi * i / steps;
        const double k = wobble ? 1 + (wobble->next() - 0.5) * amount : 1;
        ring.push_back(offset(c, rx * k * std::cos(a), ry * k * std::sin(a)));
    }
    return ring;
}

// The part of a straight line (in metres about `c`) inside a circle of `radius`.
std::optional<Line> chord(const Geo& c, double angle, double distance, double radius, double step) {
    // At this distance the line misses the circle or just touches it, so there is no stretch to
    // return.
    if (std::abs(distance) >= radius) return std::nullopt;
    // Half the length of the chord: radius 5 and distance 3 give 4.
    const double half = std::sqrt(radius * radius - distance * distance);
    const double ux = std::cos(angle), uy = std::sin(angle);  // along the line
    const double nx = -uy, ny = ux;                           // across it
    Line line;
    // The count is rounded down, so the pieces are at least as long as step when more than one
    // fits: 1000 m with a step of 300 gives 3 pieces of about 333 m. A shorter chord still gets
    // its two ends.
    const int steps = std::max(1, int(2 * half / step));
    for (int i = 0; i <= steps; ++i) {
        const double s = -half + 2 * half * i / steps;
        line.push_back(offset(c, nx * distance + ux * s, ny * distance + uy * s));
    }
    return line;
}

// The lines of a street grid, each cut to the grid's circle.
void grid(std::vector<Road>& roads, const StreetGrid& g, const std::string& cls, const char* kind, int minZoom,
          int nameSeed) {
    const Geo c{g.centre.lon, g.centre.lat};
    for (int axis = 0; axis < 2; ++axis) {
        // The second direction is the first one turned by a right angle.
        const double a = g.angle + axis * std::numbers::pi / 2;
        // Lines are numbered outwards from the one through the centre. A radius of 9000 with a
        // spacing of 2000 gives -4 to 4, nine lines in each direction.
        for (int i = -int(g.radius / g.spacing); i <= int(g.radius / g.spacing); ++i) {
            auto line = chord(c, a, i * g.spacing, g.radius, std::min(g.spacing, 400.0));
            // Happens when the radius is a multiple of the spacing: with 7000 and 1000 the lines
            // -7 and 7 just touch the circle and are left out.
            if (!line) continue;
            // The second direction starts 17 names further on, so that lines with the same number
            // do not share a name where they cross.
            roads.push_back({cls, streetName(nameSeed + axis * 17 + i, kind), "", std::move(*line), minZoom});
        }
    }
}

StreetGrid gridAt(const Geo& c, double radius, double spacing, double angle) {
    return {{c.lon, c.lat}, radius, spacing, angle};
}

struct City {
    std::vector<Road> roads;
    std::vector<Area2> areas;
    std::vector<Place> places;
    std::vector<Line> rivers;
};

City buildCity() {
    City city;
    // Every random shape below takes its numbers from this one generator. Adding, removing or
    // reordering a draw changes the shapes and places that come after it.
    Lcg rng{20240611u};
    // Radial motorways out to the edge of the area, with gentle bends.
    struct Radial {
        const char* ref;
        const char* name;
        double bearing;
    };
    const Radial radials[] = {{"A-1", "Autovía del Norte", 8},      {"A-2", "Autovía del Nordeste", 62},
                              {"A-3", "Autovía del Este", 112},     {"A-4", "Autovía del Sur", 182},
                              {"A-5", "Autovía del Suroeste", 238}, {"A-6", "Autovía del Noroeste", 312}};
    for (const Radial& r : radials) {
        Line line;
        const double b = r.bearing * std::numbers::pi / 180;
        for (double d = 4000; d <= 70000; d += 1500) {
            // Sways up to 700 m to either side. The bearing shifts the wave, so the motorways do
            // not all bend at the same distance.
            const double bend = std::sin(d / 9000 + r.bearing) * 700;
            // Bearings count clockwise from north, so sine gives the east part and cosine the
            // north part. The bend is added at a right angle: at bearing 0 the road runs north and
            // sways east and west.
            line.push_back(offset(kCentre, std::sin(b) * d + std::cos(b) * bend, std::cos(b) * d - std::sin(b) * bend));
        }
        city.roads.push_back({"motorway", r.name, r.ref, std::move(line), 5});
    }
    // Ring motorways.
    struct Ring {
        const char* ref;
        double radius;
        int minZoom;
    };
    for (const Ring& ring : {Ring{"M-30", 4600, 7}, Ring{"M-40", 9500, 6}, Ring{"M-50", 17000, 6}}) {
        // About a tenth wider than high, with up to 3 percent of wobble at each vertex.
        Line line = ellipse(kCentre, ring.radius * 1.05, ring.radius * 0.95, 96, &rng, 0.06);
        // Closed by hand, since ellipse returns an open ring and this one is drawn as a line.
        line.push_back(line.front());
        city.roads.push_back({"motorway", std::string("Autovía de circunvalación ") + ring.ref, ring.ref,
                              std::move(line), ring.minZoom});
    }
    // The great avenues across the centre.
    city.roads.push_back(
        {"primary", "Paseo de la Castellana", "", *chord(kCentre, std::numbers::pi / 2 + 0.05, 300, 9000, 300), 7});
    // The result can be used unchecked here and for the avenue above, because both distances, 200
    // and 300 m, are well below their radius.
    city.roads.push_back({"primary", "Gran Vía", "", *chord(kCentre, 0.12, -200, 6000, 300), 7});
    grid(city.roads, gridAt(kCentre, 9000, 2000, 0.14), "primary", "Avenida de", 7, 3);
    // Takes the same grid that secondaryStreets hands to callers, so that StreetGrid::crossing
    // names points where drawn streets really meet.
    grid(city.roads, secondaryStreets(), "secondary", "Calle de", 9, 11);
    grid(city.roads, gridAt(kCentre, 5000, 500, 0.14), "tertiary", "Calle de", 10, 23);
    // The finer the grid, the smaller its circle and the later its first zoom, which bounds the
    // number of lines in a tile.
    grid(city.roads, gridAt(kCentre, 3200, 160, 0.14), "minor", "Calle de", 12, 41);

    int townIndex = 0;
    for (const Town& town : kTowns) {
        ++townIndex;
        // Drawn once for each town, so that its minor and tertiary streets share one direction.
        const double angle = rng.next() * 0.8;
        grid(city.roads, gridAt(town.at, 1400, 170, angle), "minor", "Calle de", 12, townIndex * 29);
        grid(city.roads, gridAt(town.at, 1400, 700, angle), "tertiary", "Avenida de", 10, townIndex * 31);
        // A road from each town towards the city.
        Line link{town.at};
        const double dx = (kCentre.lon - town.at.lon) * kMetresPerDegreeLon;
        const double dy = (kCentre.lat - town.at.lat) * kMetresPerDegreeLat;
        // The divisions below need this above zero, so a town must not lie exactly on the centre.
        const double length = std::hypot(dx, dy);
        // Stops 9 km short of the centre, where the city's own streets take over.
        for (double d = 1000; d < length - 9000; d += 1000) {
            const double side = std::sin(d / 2500 + townIndex) * 250;
            // The first pair of terms goes towards the centre, the second up to 250 m to the side
            // of it.
            link.push_back(offset(town.at, dx / length * d - dy / length * side, dy / length * d + dx / length * side));
        }
        // A town within 10 km of the centre, such as Pozuelo de Alarcón at about 9.5 km, has
        // nothing but its starting point here and gets no link.
        if (link.size() >= 2) city.roads.push_back({"secondary", streetName(townIndex, "Carretera de"), "", link, 8});
        city.areas.push_back({"landuse", "residential", "", {ellipse(town.at, 1500, 1300, 28, &rng, 0.2)}, 8});
        city.places.push_back({"town", town.name, town.at, 5, 8});
    }
    city.areas.push_back({"landuse", "residential", "", {ellipse(kCentre, 7600, 7000, 48, &rng, 0.12)}, 8});
    // Industrial estates along the motorways.
    for (int i = 0; i < 10; ++i) {
        // Six degrees off the bearing of a motorway, so that the estate lies beside the road and
        // not on it.
        const double b = (radials[i % 6].bearing + 6) * std::numbers::pi / 180;
        const int ring = i / 6;  // two rings of estates
        // The first six estates lie 11 to 13 km out, the other four, back at the first motorways,
        // 14.5 to 16.5 km.
        const double d = 11000 + 3500.0 * ring + rng.next() * 2000;
        const Geo at = offset(kCentre, std::sin(b) * d, std::cos(b) * d);
        city.areas.push_back({"landuse", "industrial", "", {ellipse(at, 900, 600, 8)}, 10});
    }
    // Parks and the river with its reservoirs.
    city.areas.push_back({"park", "park", "Parque del Retiro", {ellipse({-3.6823, 40.4153}, 650, 700, 20)}, 9});
    city.areas.push_back(
        {"park", "park", "Casa de Campo", {ellipse({-3.7560, 40.4190}, 2400, 1900, 28, &rng, 0.15)}, 9});
    city.areas.push_back({"park", "park", "Parque Juan Carlos I", {ellipse({-3.6090, 40.4640}, 700, 600, 16)}, 10});
    city.areas.push_back(
        {"park", "park", "Monte de El Pardo", {ellipse({-3.7900, 40.5600}, 5000, 3500, 32, &rng, 0.2)}, 9});
    const Line river = {{-3.9000, 40.7000}, {-3.8200, 40.6000}, {-3.7700, 40.5100}, {-3.7300, 40.4500},
                        {-3.7200, 40.4100}, {-3.6950, 40.3800}, {-3.6400, 40.3300}, {-3.5800, 40.2700},
                        {-3.5200, 40.2000}, {-3.4800, 40.1000}};
    city.rivers.push_back(river);
    Line left, right;
    for (std::size_t i = 0; i < river.size(); ++i) {
        // The direction at a point goes from its neighbour before to its neighbour after. The two
        // ends have one neighbour and stand in for the other themselves.
        const Geo& a = river[i == 0 ? 0 : i - 1];
        const Geo& b = river[i + 1 < river.size() ? i + 1 : i];
        const double dx = (b.lon - a.lon) * kMetresPerDegreeLon, dy = (b.lat - a.lat) * kMetresPerDegreeLat;
        const double len = std::hypot(dx, dy);
        // The banks lie 35 m to each side at a right angle to that direction, which makes the
        // river about 70 m wide.
        left.push_back(offset(river[i], -dy / len * 35, dx / len * 35));
        right.push_back(offset(river[i], dy / len * 35, -dx / len * 35));
    }
    Line band = left;
    // One bank forwards and the other backwards make a single outline; with both in the same
    // direction the ring would cross itself.
    band.insert(band.end(), right.rbegin(), right.rend());
    city.areas.push_back({"water", "river", "Río Manzanares", {band}, 9});
    city.areas.push_back(
        {"water", "lake", "Embalse de El Pardo", {ellipse({-3.7950, 40.6300}, 1400, 700, 24, &rng, 0.3)}, 8});
    city.areas.push_back(
        {"water", "lake", "Laguna del Campillo", {ellipse({-3.5000, 40.3100}, 600, 350, 16, &rng, 0.3)}, 10});

    const std::pair<const char*, Geo> districts[] = {
        {"Centro", {-3.7070, 40.4150}},    {"Salamanca", {-3.6770, 40.4290}},  {"Chamberí", {-3.7040, 40.4360}},
        {"Retiro", {-3.6760, 40.4080}},    {"Arganzuela", {-3.6990, 40.3980}}, {"Tetuán", {-3.6990, 40.4600}},
        {"Chamartín", {-3.6770, 40.4590}}, {"Moncloa", {-3.7300, 40.4350}},    {"Usera", {-3.7060, 40.3820}},
        {"Vallecas", {-3.6500, 40.3900}},  {"Hortaleza", {-3.6400, 40.4700}},  {"Carabanchel", {-3.7400, 40.3800}},
    };
    for (const auto& [name, at] : districts) city.places.push_back({"suburb", name, at, 8, 11});
    return city;
}

const City& city() {
    // Built on the first call, so that writing or asking for world tiles alone does not need it.
    // The same object serves all later calls.
    static const City theCity = buildCity();
    return theCity;
}

// Names of the world archive: countries up to its last level, and cities
// from their own zoom on (the map overzooms them beyond).
struct Named {
    const char* name;
    Geo at;
    int minZoom;
};
constexpr Named kCountries[] = {
    {"España", {-3.6, 39.9}, 0},
    {"Portugal", {-8.1, 39.6}, 0},
    {"Francia", {2.4, 46.7}, 0},
    {"Marruecos", {-6.3, 32.0}, 0},
    {"Argelia", {2.6, 28.0}, 0},
    {"Túnez", {9.5, 34.0}, 0},
    {"Libia", {17.0, 27.0}, 0},
    {"Mauritania", {-10.5, 20.3}, 0},
    {"Malí", {-2.0, 17.5}, 0},
    {"Italia", {12.6, 42.8}, 0},
    {"Alemania", {10.3, 51.1}, 0},
    {"Reino Unido", {-1.9, 52.6}, 0},
    {"Irlanda", {-8.1, 53.3}, 0},
    {"Islandia", {-18.6, 64.9}, 0},
    {"Suiza", {8.2, 46.8}, 0},
    {"Bélgica", {4.6, 50.6}, 0},
    {"Países Bajos", {5.6, 52.2}, 0},
    {"Luxemburgo", {6.1, 49.7}, 4},
    {"Austria", {14.5, 47.6}, 0},
    {"Polonia", {19.3, 52.1}, 0},
    {"Chequia", {15.3, 49.8}, 0},
    {"Eslovaquia", {19.6, 48.7}, 0},
    {"Hungría", {19.4, 47.2}, 0},
    {"Eslovenia", {14.8, 46.1}, 4},
    {"Croacia", {16.4, 45.2}, 0},
    {"Bosnia y Herzegovina", {17.8, 44.2}, 0},
    {"Serbia", {20.8, 44.0}, 0},
    {"Montenegro", {19.3, 42.8}, 4},
    {"Albania", {20.0, 41.1}, 0},
    {"Macedonia del Norte", {21.7, 41.6}, 4},
    {"Grecia", {22.0, 39.5}, 0},
    {"Bulgaria", {25.2, 42.7}, 0},
    {"Rumanía", {24.9, 45.9}, 0},
    {"Moldavia", {28.5, 47.2}, 4},
    {"Ucrania", {31.2, 49.0}, 0},
    {"Bielorrusia", {28.0, 53.5}, 0},
    {"Lituania", {23.9, 55.3}, 0},
    {"Letonia", {24.9, 56.9}, 0},
    {"Estonia", {25.5, 58.7}, 0},
    {"Dinamarca", {9.3, 56.0}, 0},
    {"Noruega", {9.0, 61.3}, 0},
    {"Suecia", {15.5, 62.5}, 0},
    {"Finlandia", {26.0, 63.5}, 0},
    {"Rusia", {40.0, 56.0}, 0},
    {"Turquía", {35.0, 39.0}, 0},
    {"Egipto", {29.8, 26.5}, 0},
    {"Chipre", {33.2, 35.0}, 4},
    {"Níger", {9.4, 17.4}, 0},
    {"Estados Unidos", {-99.0, 39.5}, 0},
    {"Canadá", {-105.0, 58.0}, 0},
    {"México", {-102.5, 23.9}, 0},
    {"Brasil", {-52.0, -10.0}, 0},
    {"Argentina", {-64.5, -34.5}, 0},
    {"China", {103.0, 35.0}, 0},
    {"India", {79.0, 22.5}, 0},
    {"Australia", {134.0, -25.5}, 0},
    {"Sudáfrica", {24.5, -29.0}, 0},
};
constexpr Named kCities[] = {
    {"Madrid", {-3.7038, 40.4168}, 2},
    {"Lisboa", {-9.1393, 38.7223}, 3},
    {"París", {2.3522, 48.8566}, 3},
    {"Roma", {12.4964, 41.9028}, 3},
    {"Londres", {-0.1276, 51.5072}, 3},
    {"Berlín", {13.4050, 52.5200}, 3},
    {"Rabat", {-6.8498, 34.0209}, 3},
    {"Argel", {3.0588, 36.7538}, 3},
    {"Túnez", {10.1815, 36.8065}, 4},
    {"Bruselas", {4.3517, 50.8503}, 4},
    {"Ámsterdam", {4.9041, 52.3676}, 4},
    {"Berna", {7.4474, 46.9480}, 4},
    {"Viena", {16.3738, 48.2082}, 4},
    {"Praga", {14.4378, 50.0755}, 4},
    {"Varsovia", {21.0122, 52.2297}, 4},
    {"Bucarest", {26.1025, 44.4268}, 4},
    {"Sofía", {23.3219, 42.6977}, 4},
    {"Dublín", {-6.2603, 53.3498}, 4},
    {"Barcelona", {2.1734, 41.3851}, 3},
    {"Valencia", {-0.3763, 39.4699}, 4},
    {"Sevilla", {-5.9845, 37.3891}, 4},
    {"Oporto", {-8.6291, 41.1579}, 4},
    {"Casablanca", {-7.5898, 33.5731}, 4},
    {"Marsella", {5.3698, 43.2965}, 4},
    {"Milán", {9.1900, 45.4642}, 4},
    {"Zaragoza", {-0.8891, 41.6488}, 5},
    {"Bilbao", {-2.9350, 43.2630}, 5},
    {"Málaga", {-4.4214, 36.7213}, 5},
    {"Murcia", {-1.1307, 37.9922}, 5},
    {"Palma", {2.6502, 39.5696}, 5},
    {"Alicante", {-0.4810, 38.3452}, 5},
    {"Valladolid", {-4.7245, 41.6523}, 5},
    {"Vigo", {-8.7207, 42.2406}, 5},
    {"A Coruña", {-8.4115, 43.3623}, 5},
    {"Granada", {-3.5986, 37.1773}, 5},
    {"Córdoba", {-4.7794, 37.8882}, 5},
    {"Pamplona", {-1.6432, 42.8125}, 5},
    {"Salamanca", {-5.6635, 40.9701}, 5},
    {"Badajoz", {-6.9707, 38.8794}, 5},
    {"Toledo", {-4.0273, 39.8628}, 5},
    {"Burgos", {-3.6969, 42.3439}, 5},
    {"Faro", {-7.9304, 37.0194}, 5},
    {"Burdeos", {-0.5792, 44.8378}, 5},
    {"Toulouse", {1.4442, 43.6047}, 5},
    {"Lyon", {4.8357, 45.7640}, 5},
    {"Tánger", {-5.8340, 35.7595}, 5},
    {"Andorra la Vella", {1.5218, 42.5063}, 5},
};

MvtFeatureSpec polygonFeature(std::vector<std::vector<MvtPoint>> rings,
                              std::vector<std::pair<std::string, MvtValue>> properties) {
    return {std::nullopt, MvtGeomType::polygon, std::move(rings), std::move(properties)};
}

void addLayer(std::vector<MvtLayerSpec>& layers, const std::string& name, std::vector<MvtFeatureSpec> features) {
    // Layers without features are left out, and buildTiles skips a tile that ends up with no layer
    // at all.
    if (features.empty()) return;
    // The 4096 has to agree with kExtent, to which the coordinates were projected.
    layers.push_back({name, 4096, 2, std::move(features)});
}

// The area with a margin that takes in the motorways and river running out
// of it: the street zooms are written over all of it, so that those lines
// run on instead of stopping at the edge of the last tile.
Box cityRange(const Options& o) {
    return {o.city.south - 0.5, o.city.west - 0.5, o.city.north + 0.5, o.city.east + 0.5};
}

// Below zoom 4 the street archive has no tiles. The earliest shapes of the city, the radial
// motorways, start at zoom 5.
bool inCityRange(const Options& o, const TileFrame& f) { return f.z >= 4 && f.geo.intersects(cityRange(o)); }

}  // namespace

namespace {

MvtFeatureSpec pointFeature(const XY& at, const std::string& cls, const std::string& name, int rank) {
    return {std::nullopt,
            MvtGeomType::point,
            {{{std::int32_t(at.x), std::int32_t(at.y)}}},
            {{"class", cls}, {"name", name}, {"name:latin", name}, {"rank", std::int64_t(rank)}}};
}

// The right and bottom edges belong to the next tile. A name on a border is thus written once, and
// none is repeated in the buffers.
bool insideTile(const XY& p) { return p.x >= 0 && p.y >= 0 && p.x < kExtent && p.y < kExtent; }

// The world: the sea (the tile less the land), lakes, borders and names.
std::vector<MvtLayerSpec> worldLayers(const Options& o, const TileFrame& f) {
    const NaturalEarth& ne = naturalEarth(o.naturalEarth);
    std::vector<MvtFeatureSpec> water;
    {
        // Starts with the whole buffered tile as the outer ring. The land found below is added to
        // the same polygon as holes, so what remains filled is the sea.
        std::vector<std::vector<MvtPoint>> sea{{{-64, -64}, {4160, -64}, {4160, 4160}, {-64, 4160}}};
        std::vector<std::vector<MvtPoint>> lakes;
        for (std::size_t i = 0; i < ne.land.size(); ++i) {
            if (!ne.landBoxes[i].intersects(f.geo)) continue;
            const auto& rings = ne.land[i];
            // Oriented as a hole, although it is the outer ring of the land, because it is cut out
            // of the sea.
            auto outer = tileRing(f, rings.front(), false);
            if (!outer.empty()) sea.push_back(std::move(outer));
            for (std::size_t r = 1; r < rings.size(); ++r) {
                // A hole in the land is filled water, so it is oriented as an outer ring and
                // becomes a feature of its own.
                auto hole = tileRing(f, rings[r], true);
                if (!hole.empty()) lakes.push_back(std::move(hole));
            }
        }
        // A tile wholly on land has its land ring covering the sea square.
        const bool allLand = sea.size() == 2 && std::abs(signedArea(sea[1])) >= 0.999 * 4224.0 * 4224.0;
        if (!allLand) water.push_back(polygonFeature(std::move(sea), {{"class", std::string("ocean")}}));
        for (auto& lake : lakes) water.push_back(polygonFeature({std::move(lake)}, {{"class", std::string("lake")}}));
    }
    std::vector<MvtFeatureSpec> boundary;
    for (std::size_t i = 0; i < ne.borders.size(); ++i) {
        if (!ne.borderBoxes[i].intersects(f.geo)) continue;
        auto parts = tileLines(f, ne.borders[i]);
        if (parts.empty()) continue;
        boundary.push_back(
            {std::nullopt,
             MvtGeomType::lineString,
             std::move(parts),
             {{"admin_level", std::int64_t(2)}, {"maritime", std::int64_t(0)}, {"disputed", std::int64_t(0)}}});
    }
    std::vector<MvtFeatureSpec> place;
    for (const Named& c : kCountries) {
        const XY p = f.toTile(c.at);
        if (f.z >= c.minZoom && insideTile(p)) place.push_back(pointFeature(p, "country", c.name, 1));
    }
    for (const Named& c : kCities) {
        // The rank grows with the first zoom: Madrid gets 0, the cities starting at zoom 5 get 3.
        const XY p = f.toTile(c.at);
        if (f.z >= c.minZoom && insideTile(p)) place.push_back(pointFeature(p, "city", c.name, c.minZoom - 2));
    }
    std::vector<MvtLayerSpec> layers;
    addLayer(layers, "water", std::move(water));
    addLayer(layers, "boundary", std::move(boundary));
    addLayer(layers, "place", std::move(place));
    return layers;
}

// The street network around Madrid with its land use, parks, river and lakes.
std::vector<MvtLayerSpec> streetLayers(const Options& o, const TileFrame& f) {
    std::vector<MvtLayerSpec> layers;
    // An empty list tells buildTiles to write no tile here.
    if (!inCityRange(o, f)) return layers;
    const int z = f.z;
    std::vector<MvtFeatureSpec> water, landuse, park, transportation, names, place;
    const City& c = city();
    for (const Area2& a : c.areas) {
        if (z < a.minZoom) continue;
        std::vector<std::vector<MvtPoint>> rings;
        for (std::size_t r = 0; r < a.rings.size(); ++r) {
            if (!boxOf(a.rings[r]).intersects(f.geo)) continue;
            // The first ring fills, and the following ones cut holes into it.
            auto ring = tileRing(f, a.rings[r], r == 0);
            if (!ring.empty()) rings.push_back(std::move(ring));
        }
        if (rings.empty()) continue;
        std::vector<std::pair<std::string, MvtValue>> props{{"class", a.cls}};
        if (!a.name.empty()) {
            props.emplace_back("name", a.name);
            props.emplace_back("name:latin", a.name);
        }
        auto feature = polygonFeature(std::move(rings), std::move(props));
        if (a.layer == "water") water.push_back(std::move(feature));
        else if (a.layer == "park") park.push_back(std::move(feature));
        else landuse.push_back(std::move(feature));
    }
    std::uint64_t id = 0;
    for (const Road& r : c.roads) {
        // Counted before the road is tested, so a road has the same id in every tile and at every
        // zoom, whichever others are left out.
        ++id;
        if (z < r.minZoom || !boxOf(r.line).intersects(f.geo)) continue;
        auto parts = tileLines(f, r.line);
        if (parts.empty()) continue;
        // The parts are copied here because the name feature below still needs them and takes them
        // over.
        transportation.push_back({id, MvtGeomType::lineString, parts, {{"class", r.cls}, {"brunnel", std::string()}}});
        // Lines are drawn from their own first zoom, but names and road numbers start at zoom 8.
        if (z < 8) continue;
        std::vector<std::pair<std::string, MvtValue>> props{{"class", r.cls}, {"name", r.name}, {"name:latin", r.name}};
        if (!r.ref.empty()) {
            props.emplace_back("ref", r.ref);
            // The length in characters, such as 4 for "M-30".
            props.emplace_back("ref_length", std::int64_t(r.ref.size()));
        }
        names.push_back({id, MvtGeomType::lineString, std::move(parts), std::move(props)});
    }
    // Places are single points and are tested against the tile itself, not against its buffer.
    for (const Place& p : c.places) {
        const XY at = f.toTile(p.at);
        if (z >= p.minZoom && insideTile(at)) place.push_back(pointFeature(at, p.cls, p.name, p.rank));
    }
    addLayer(layers, "water", std::move(water));
    addLayer(layers, "landuse", std::move(landuse));
    addLayer(layers, "park", std::move(park));
    addLayer(layers, "transportation", std::move(transportation));
    addLayer(layers, "transportation_name", std::move(names));
    addLayer(layers, "place", std::move(place));
    return layers;
}

}  // namespace

std::vector<MvtLayerSpec> tileLayers(const Options& o, Archive archive, int z, int x, int y) {
    const TileFrame f = frameOf(z, x, y);
    return archive == Archive::world ? worldLayers(o, f) : streetLayers(o, f);
}

std::vector<Tile> buildTiles(const Options& o, Archive archive) {
    std::vector<Tile> tiles;
    const Box area = cityRange(o);
    const int last = archive == Archive::world ? o.worldMaxZoom : o.cityMaxZoom;
    for (int z = 0; z <= last; ++z) {
        // The number of tiles along each side of the world, doubling with each zoom.
        const int n = 1 << z;
        int x0 = 0, x1 = n - 1, y0 = 0, y1 = n - 1;
        // The world archive tries every tile. For the streets only those between the corners of
        // the city range are tried, since their number would grow fourfold with each zoom.
        if (archive == Archive::streets) {
            // The north-west corner gives the smallest x and y, as y grows southwards.
            const XY nw = worldFraction({area.west, area.north});
            const XY se = worldFraction({area.east, area.south});
            // Cutting off the fraction gives the tile that holds the corner: longitude -3.7 at
            // zoom 8 is 0.4897 * 256 = 125.4, so column 125. Both ends are included in the loops.
            x0 = int(nw.x * n), x1 = int(se.x * n), y0 = int(nw.y * n), y1 = int(se.y * n);
        }
        for (int x = x0; x <= x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                auto layers = tileLayers(o, archive, z, x, y);
                if (layers.empty()) continue;
                tiles.push_back({z, x, y, cartoweave::testing::encodeVectorTile(layers)});
            }
        }
    }
    return tiles;
}

Bytes buildArchive(const Options& o, Archive archive) {
    std::vector<cartoweave::testing::PmTilesTileSpec> specs;
    // The tiles are a temporary list, so their bytes can be moved out instead of copied.
    for (Tile& t : buildTiles(o, archive)) specs.push_back({t.z, t.x, t.y, std::move(t.bytes)});
    cartoweave::testing::PmTilesWriterOptions writer;
    writer.tileCompression = cartoweave::PmTilesCompression::gzip;
    writer.minZoom = 0;
    // Has to be the same option that bounds the loop in buildTiles, so that the archive announces
    // the zooms it holds.
    writer.maxZoom = std::uint8_t(archive == Archive::world ? o.worldMaxZoom : o.cityMaxZoom);
    return cartoweave::testing::writePmTiles(std::move(specs), writer);
}

LonLat StreetGrid::crossing(int i, int j) const {
    // Line i of the first direction runs along (cos a, sin a) at i spacings
    // across it; line j of the second runs across, j spacings back along it.
    const double east = -std::sin(angle) * i * spacing - std::cos(angle) * j * spacing;
    const double north = std::cos(angle) * i * spacing - std::sin(angle) * j * spacing;
    const Geo at = offset({centre.lon, centre.lat}, east, north);
    return {at.lon, at.lat};
}

// Used by buildCity as well, so a change here moves the drawn streets and the crossings together.
StreetGrid secondaryStreets() { return gridAt(kCentre, 7000, 1000, 0.14); }

std::vector<std::vector<LonLat>> ringMotorways() {
    std::vector<std::vector<LonLat>> rings;
    for (const Road& r : city().roads) {
        // The radial motorways share the class, so the "M-" of the road number picks out the
        // rings.
        if (r.cls != "motorway" || !r.ref.starts_with("M-")) continue;
        std::vector<LonLat> line;
        // The first point comes again at the end, as buildCity closed the line.
        for (const Geo& p : r.line) line.push_back({p.lon, p.lat});
        rings.push_back(std::move(line));
    }
    return rings;
}

// The files of a stack are in order of preference: writeMapData takes the first one that exists,
// so the second is a fallback for machines without the first font.
std::vector<FontStack> fontStacks() {
    return {
        {"Noto Sans Regular",
         {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}},
        {"Noto Sans Bold",
         {"/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}},
        {"Noto Sans Italic",
         {"/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf",
          "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"}},
    };
}

// Each start is a multiple of 256 and stands for the 256 code points from there on. Characters
// outside these ranges get no glyph file.
std::vector<std::uint32_t> glyphRangeStarts() { return {0, 256, 512, 768, 1024, 7680, 8192, 8448}; }

void writeMapData(const Options& o, const std::filesystem::path& out, const std::string& name) {
    namespace fs = std::filesystem;
    fs::create_directories(out);
    const auto writeFile = [](const fs::path& path, const Bytes& bytes) {
        // Lies in the same folder as the final file, so the rename below stays within one file
        // system.
        const fs::path partial = path.string() + ".partial";
        {
            // The stream lives in the inner block, so it is closed and its buffer written out
            // before the file is renamed.
            std::ofstream file(partial, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // A failed opening leaves the stream in the same state as a failed write, so this one
            // test covers both.
            if (!file) throw std::runtime_error("cannot write " + partial.string());
        }
        fs::rename(partial, path);  // a reader never sees half a file
    };
    for (const FontStack& stack : fontStacks()) {
        const auto file =
            std::find_if(stack.files.begin(), stack.files.end(), [](const std::string& f) { return fs::exists(f); });
        // Without a font the run ends here, before the archives are built. Stacks already written
        // stay in place.
        if (file == stack.files.end()) throw std::runtime_error("no font file for " + stack.name);
        const fs::path folder = out / "fonts" / stack.name;
        fs::create_directories(folder);
        for (std::uint32_t start : glyphRangeStarts()) {
            const auto glyphs = cartoweave::testing::renderSdfGlyphs(*file, start, start + 255);
            // The name gives both ends of the range, so the start 256 is written to "256-511.pbf".
            writeFile(folder / (std::to_string(start) + "-" + std::to_string(start + 255) + ".pbf"),
                      cartoweave::testing::encodeGlyphRange(stack.name, start, glyphs));
        }
    }
    // For the name korvelan_dev this is korvelan_dev_world.pmtiles, and the streets go to
    // korvelan_dev.pmtiles.
    writeFile(out / (name + "_world.pmtiles"), buildArchive(o, Archive::world));
    writeFile(out / (name + ".pmtiles"), buildArchive(o, Archive::streets));
}

}  // namespace korvelan::mapdata
