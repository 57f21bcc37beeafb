#include "tools/map_data/map_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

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

constexpr double kExtent = 4096;
constexpr double kBuffer = 64;

struct Geo {
    double lon = 0, lat = 0;
};
using Line = std::vector<Geo>;

struct Box {
    double south, west, north, east;
    bool intersects(const Box& o) const {
        return south <= o.north && o.south <= north && west <= o.east && o.west <= east;
    }
};

Box boxOf(const Line& line) {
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

XY worldFraction(const Geo& p) {
    const double lat = std::clamp(p.lat, -85.0511, 85.0511) * std::numbers::pi / 180;
    return {(p.lon + 180) / 360, (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / std::numbers::pi) / 2};
}

Box tileBox(int z, int x, int y) {
    const double n = std::pow(2.0, z);
    const auto latOf = [n](double ty) {
        return std::atan(std::sinh(std::numbers::pi * (1 - 2 * ty / n))) * 180 / std::numbers::pi;
    };
    return {latOf(y + 1), x / n * 360 - 180, latOf(y), (x + 1) / n * 360 - 180};
}

struct TileFrame {
    int z, x, y;
    Box geo;  // with the buffer
    XY toTile(const Geo& p) const {
        const double n = std::pow(2.0, z);
        const XY w = worldFraction(p);
        return {(w.x * n - x) * kExtent, (w.y * n - y) * kExtent};
    }
};

TileFrame frameOf(int z, int x, int y) {
    Box b = tileBox(z, x, y);
    const double padLon = (b.east - b.west) * kBuffer / kExtent;
    const double padLat = (b.north - b.south) * kBuffer / kExtent;
    return {z, x, y, {b.south - padLat, b.west - padLon, b.north + padLat, b.east + padLon}};
}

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
                const double t = (bound - a.x) / (b.x - a.x);
                return XY{bound, a.y + t * (b.y - a.y)};
            }
            const double t = (bound - a.y) / (b.y - a.y);
            return XY{a.x + t * (b.x - a.x), bound};
        };
        std::vector<XY> out;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const XY& cur = ring[i];
            const XY& prev = ring[(i + ring.size() - 1) % ring.size()];
            if (inside(cur)) {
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

std::vector<std::vector<XY>> clipLine(const std::vector<XY>& line) {
    const double lo = -kBuffer, hi = kExtent + kBuffer;
    std::vector<std::vector<XY>> parts;
    std::vector<XY> current;
    const auto flush = [&] {
        if (current.size() >= 2) parts.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        // Liang–Barsky on one segment.
        XY a = line[i], b = line[i + 1];
        double t0 = 0, t1 = 1;
        const double dx = b.x - a.x, dy = b.y - a.y;
        bool visible = true;
        for (const auto& [p, q] : std::array<std::pair<double, double>, 4>{
                 {{-dx, a.x - lo}, {dx, hi - a.x}, {-dy, a.y - lo}, {dy, hi - a.y}}}) {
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
        if (current.empty()) current.push_back(from);
        current.push_back(to);
        if (t1 < 1) flush();
    }
    flush();
    return parts;
}

std::vector<MvtPoint> rounded(const std::vector<XY>& points, bool ring) {
    std::vector<MvtPoint> out;
    for (const XY& p : points) {
        const MvtPoint q{std::int32_t(std::lround(p.x)), std::int32_t(std::lround(p.y))};
        if (!out.empty() && out.back().x == q.x && out.back().y == q.y) continue;
        out.push_back(q);
    }
    if (ring && out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y) out.pop_back();
    return out;
}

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
    if (std::abs(area) < 1) return {};
    if ((area > 0) != outer) std::reverse(r.begin(), r.end());
    return r;
}

std::vector<std::vector<MvtPoint>> tileLines(const TileFrame& f, const Line& line) {
    std::vector<XY> projected;
    for (const Geo& p : line) projected.push_back(f.toTile(p));
    std::vector<std::vector<MvtPoint>> out;
    for (const auto& part : clipLine(projected)) {
        auto r = rounded(part, false);
        if (r.size() >= 2) out.push_back(std::move(r));
    }
    return out;
}

// ---- Natural Earth -------------------------------------------------------------------------

struct NaturalEarth {
    std::vector<std::vector<Line>> land;  // polygons: outer ring, then holes
    std::vector<Box> landBoxes;
    std::vector<Line> borders;
    std::vector<Box> borderBoxes;
};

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

const NaturalEarth& naturalEarth(const std::filesystem::path& path) {
    static std::filesystem::path loadedFrom;
    static NaturalEarth data;
    if (loadedFrom == path) return data;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const nlohmann::json doc = nlohmann::json::parse(in);
    data = {};
    for (const auto& polygon : doc.at("land")) {
        std::vector<Line> rings;
        for (const auto& ring : polygon) rings.push_back(decodeDelta(ring));
        data.landBoxes.push_back(boxOf(rings.front()));
        data.land.push_back(std::move(rings));
    }
    for (const auto& border : doc.at("borders")) {
        data.borders.push_back(decodeDelta(border));
        data.borderBoxes.push_back(boxOf(data.borders.back()));
    }
    loadedFrom = path;
    return data;
}

// ---- The synthetic city -------------------------------------------------------------------------

constexpr Geo kCentre{-3.7038, 40.4168};
constexpr double kMetresPerDegreeLat = 110540;
const double kMetresPerDegreeLon = 111320 * std::cos(kCentre.lat * std::numbers::pi / 180);

Geo offset(const Geo& from, double eastMetres, double northMetres) {
    return {from.lon + eastMetres / (111320 * std::cos(from.lat * std::numbers::pi / 180)),
            from.lat + northMetres / kMetresPerDegreeLat};
}

// A small fixed pseudo-random sequence: the network must be the same on every run.
struct Lcg {
    std::uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    }
};

struct Road {
    std::string cls;  // motorway, trunk, primary, secondary, tertiary, minor
    std::string name;
    std::string ref;
    Line line;
    int minZoom;
};

struct Area2 {
    std::string layer;  // water, park, landuse
    std::string cls;
    std::string name;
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
    return std::string(kind) + " " + kStreetNames[((index % n) + n) % n];
}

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
    if (std::abs(distance) >= radius) return std::nullopt;
    const double half = std::sqrt(radius * radius - distance * distance);
    const double ux = std::cos(angle), uy = std::sin(angle);  // along the line
    const double nx = -uy, ny = ux;                           // across it
    Line line;
    const int steps = std::max(1, int(2 * half / step));
    for (int i = 0; i <= steps; ++i) {
        const double s = -half + 2 * half * i / steps;
        line.push_back(offset(c, nx * distance + ux * s, ny * distance + uy * s));
    }
    return line;
}

void grid(std::vector<Road>& roads, const Geo& c, double radius, double spacing, double angle, const std::string& cls,
          const char* kind, int minZoom, int nameSeed) {
    for (int axis = 0; axis < 2; ++axis) {
        const double a = angle + axis * std::numbers::pi / 2;
        for (int i = -int(radius / spacing); i <= int(radius / spacing); ++i) {
            auto line = chord(c, a, i * spacing, radius, std::min(spacing, 400.0));
            if (!line) continue;
            roads.push_back({cls, streetName(nameSeed + axis * 17 + i, kind), "", std::move(*line), minZoom});
        }
    }
}

struct City {
    std::vector<Road> roads;
    std::vector<Area2> areas;
    std::vector<Place> places;
    std::vector<Line> rivers;
};

City buildCity() {
    City city;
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
            const double bend = std::sin(d / 9000 + r.bearing) * 700;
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
        Line line = ellipse(kCentre, ring.radius * 1.05, ring.radius * 0.95, 96, &rng, 0.06);
        line.push_back(line.front());
        city.roads.push_back({"motorway", std::string("Autovía de circunvalación ") + ring.ref, ring.ref,
                              std::move(line), ring.minZoom});
    }
    // The great avenues across the centre.
    city.roads.push_back(
        {"primary", "Paseo de la Castellana", "", *chord(kCentre, std::numbers::pi / 2 + 0.05, 300, 9000, 300), 7});
    city.roads.push_back({"primary", "Gran Vía", "", *chord(kCentre, 0.12, -200, 6000, 300), 7});
    grid(city.roads, kCentre, 9000, 2000, 0.14, "primary", "Avenida de", 7, 3);
    grid(city.roads, kCentre, 7000, 1000, 0.14, "secondary", "Calle de", 9, 11);
    grid(city.roads, kCentre, 5000, 500, 0.14, "tertiary", "Calle de", 10, 23);
    grid(city.roads, kCentre, 3200, 160, 0.14, "minor", "Calle de", 12, 41);

    int townIndex = 0;
    for (const Town& town : kTowns) {
        ++townIndex;
        const double angle = rng.next() * 0.8;
        grid(city.roads, town.at, 1400, 170, angle, "minor", "Calle de", 12, townIndex * 29);
        grid(city.roads, town.at, 1400, 700, angle, "tertiary", "Avenida de", 10, townIndex * 31);
        // A road from each town towards the city.
        Line link{town.at};
        const double dx = (kCentre.lon - town.at.lon) * kMetresPerDegreeLon;
        const double dy = (kCentre.lat - town.at.lat) * kMetresPerDegreeLat;
        const double length = std::hypot(dx, dy);
        for (double d = 1000; d < length - 9000; d += 1000) {
            const double side = std::sin(d / 2500 + townIndex) * 250;
            link.push_back(offset(town.at, dx / length * d - dy / length * side, dy / length * d + dx / length * side));
        }
        if (link.size() >= 2) city.roads.push_back({"secondary", streetName(townIndex, "Carretera de"), "", link, 8});
        city.areas.push_back({"landuse", "residential", "", {ellipse(town.at, 1500, 1300, 28, &rng, 0.2)}, 8});
        city.places.push_back({"town", town.name, town.at, 5, 8});
    }
    city.areas.push_back({"landuse", "residential", "", {ellipse(kCentre, 7600, 7000, 48, &rng, 0.12)}, 8});
    // Industrial estates along the motorways.
    for (int i = 0; i < 10; ++i) {
        const double b = (radials[i % 6].bearing + 6) * std::numbers::pi / 180;
        const int ring = i / 6;  // two rings of estates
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
        const Geo& a = river[i == 0 ? 0 : i - 1];
        const Geo& b = river[i + 1 < river.size() ? i + 1 : i];
        const double dx = (b.lon - a.lon) * kMetresPerDegreeLon, dy = (b.lat - a.lat) * kMetresPerDegreeLat;
        const double len = std::hypot(dx, dy);
        left.push_back(offset(river[i], -dy / len * 35, dx / len * 35));
        right.push_back(offset(river[i], dy / len * 35, -dx / len * 35));
    }
    Line band = left;
    band.insert(band.end(), right.rbegin(), right.rend());
    city.areas.push_back({"water", "river", "Río Manzanares", {band}, 9});
    city.areas.push_back(
        {"water", "lake", "Embalse de El Pardo", {ellipse({-3.7950, 40.6300}, 1400, 700, 24, &rng, 0.3)}, 8});
    city.areas.push_back(
        {"water", "lake", "Laguna del Campillo", {ellipse({-3.5000, 40.3100}, 600, 350, 16, &rng, 0.3)}, 10});

    city.places.push_back({"city", "Madrid", kCentre, 1, 4});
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
    static const City theCity = buildCity();
    return theCity;
}

struct Country {
    const char* name;
    Geo at;
};
constexpr Country kCountries[] = {
    {"España", {-3.6, 39.9}},  {"Portugal", {-8.1, 39.6}}, {"Francia", {2.4, 46.7}},   {"Marruecos", {-6.3, 32.0}},
    {"Argelia", {2.6, 28.0}},  {"Italia", {12.6, 42.8}},   {"Alemania", {10.3, 51.1}}, {"Reino Unido", {-1.9, 52.6}},
    {"Irlanda", {-8.1, 53.3}}, {"Suiza", {8.2, 46.8}},     {"Bélgica", {4.6, 50.6}},   {"Países Bajos", {5.6, 52.2}},
    {"Austria", {14.5, 47.6}}, {"Polonia", {19.3, 52.1}},  {"Chequia", {15.3, 49.8}},  {"Rumanía", {24.9, 45.9}},
};

MvtFeatureSpec polygonFeature(std::vector<std::vector<MvtPoint>> rings,
                              std::vector<std::pair<std::string, MvtValue>> properties) {
    return {std::nullopt, MvtGeomType::polygon, std::move(rings), std::move(properties)};
}

void addLayer(std::vector<MvtLayerSpec>& layers, const std::string& name, std::vector<MvtFeatureSpec> features) {
    if (features.empty()) return;
    layers.push_back({name, 4096, 2, std::move(features)});
}

// The area with a margin that takes in the motorways and river running out
// of it: the street zooms are written over all of it, so that those lines
// run on instead of stopping at the edge of the last tile.
Box cityRange(const Options& o) {
    return {o.city.south - 0.5, o.city.west - 0.5, o.city.north + 0.5, o.city.east + 0.5};
}

bool inCityRange(const Options& o, const TileFrame& f) { return f.z >= 4 && f.geo.intersects(cityRange(o)); }

}  // namespace

std::vector<MvtLayerSpec> tileLayers(const Options& o, int z, int x, int y) {
    const TileFrame f = frameOf(z, x, y);
    std::vector<MvtLayerSpec> layers;

    // The sea: the tile less the land.
    std::vector<MvtFeatureSpec> water;
    {
        const NaturalEarth& ne = naturalEarth(o.naturalEarth);
        std::vector<std::vector<MvtPoint>> sea{{{-64, -64}, {4160, -64}, {4160, 4160}, {-64, 4160}}};
        std::vector<std::vector<MvtPoint>> lakes;
        for (std::size_t i = 0; i < ne.land.size(); ++i) {
            if (!ne.landBoxes[i].intersects(f.geo)) continue;
            const auto& rings = ne.land[i];
            auto outer = tileRing(f, rings.front(), false);
            if (!outer.empty()) sea.push_back(std::move(outer));
            for (std::size_t r = 1; r < rings.size(); ++r) {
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
    {
        const NaturalEarth& ne = naturalEarth(o.naturalEarth);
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
    }
    std::vector<MvtFeatureSpec> place;
    if (z <= 6) {
        for (const Country& c : kCountries) {
            const XY p = f.toTile(c.at);
            if (p.x < 0 || p.y < 0 || p.x >= kExtent || p.y >= kExtent) continue;
            place.push_back({std::nullopt,
                             MvtGeomType::point,
                             {{{std::int32_t(p.x), std::int32_t(p.y)}}},
                             {{"class", std::string("country")},
                              {"name", std::string(c.name)},
                              {"name:latin", std::string(c.name)},
                              {"rank", std::int64_t(1)}}});
        }
    }

    std::vector<MvtFeatureSpec> landuse, park, transportation, names;
    if (inCityRange(o, f)) {
        const City& c = city();
        for (const Area2& a : c.areas) {
            if (z < a.minZoom) continue;
            std::vector<std::vector<MvtPoint>> rings;
            for (std::size_t r = 0; r < a.rings.size(); ++r) {
                if (!boxOf(a.rings[r]).intersects(f.geo)) continue;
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
            ++id;
            if (z < r.minZoom || !boxOf(r.line).intersects(f.geo)) continue;
            auto parts = tileLines(f, r.line);
            if (parts.empty()) continue;
            transportation.push_back(
                {id, MvtGeomType::lineString, parts, {{"class", r.cls}, {"brunnel", std::string()}}});
            if (z < 8) continue;
            std::vector<std::pair<std::string, MvtValue>> props{
                {"class", r.cls}, {"name", r.name}, {"name:latin", r.name}};
            if (!r.ref.empty()) {
                props.emplace_back("ref", r.ref);
                props.emplace_back("ref_length", std::int64_t(r.ref.size()));
            }
            names.push_back({id, MvtGeomType::lineString, std::move(parts), std::move(props)});
        }
        for (const Place& p : c.places) {
            if (z < p.minZoom) continue;
            const XY at = f.toTile(p.at);
            if (at.x < 0 || at.y < 0 || at.x >= kExtent || at.y >= kExtent) continue;
            place.push_back(
                {std::nullopt,
                 MvtGeomType::point,
                 {{{std::int32_t(at.x), std::int32_t(at.y)}}},
                 {{"class", p.cls}, {"name", p.name}, {"name:latin", p.name}, {"rank", std::int64_t(p.rank)}}});
        }
    }
    addLayer(layers, "water", std::move(water));
    addLayer(layers, "landuse", std::move(landuse));
    addLayer(layers, "park", std::move(park));
    addLayer(layers, "boundary", std::move(boundary));
    addLayer(layers, "transportation", std::move(transportation));
    addLayer(layers, "transportation_name", std::move(names));
    addLayer(layers, "place", std::move(place));
    return layers;
}

std::vector<Tile> buildTiles(const Options& o) {
    std::vector<Tile> tiles;
    const Box iberia{35.0, -10.0, 44.5, 4.5};
    const Box area = cityRange(o);
    for (int z = 0; z <= o.cityMaxZoom; ++z) {
        const int n = 1 << z;
        const Box* limit = z <= o.worldMaxZoom ? nullptr : (z <= o.regionMaxZoom ? &iberia : &area);
        int x0 = 0, x1 = n - 1, y0 = 0, y1 = n - 1;
        if (limit) {
            const XY nw = worldFraction({limit->west, limit->north});
            const XY se = worldFraction({limit->east, limit->south});
            x0 = int(nw.x * n), x1 = int(se.x * n), y0 = int(nw.y * n), y1 = int(se.y * n);
        }
        for (int x = x0; x <= x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                auto layers = tileLayers(o, z, x, y);
                if (layers.empty()) continue;
                tiles.push_back({z, x, y, cartoweave::testing::encodeVectorTile(layers)});
            }
        }
    }
    return tiles;
}

Bytes buildArchive(const Options& o) {
    std::vector<cartoweave::testing::PmTilesTileSpec> specs;
    for (Tile& t : buildTiles(o)) specs.push_back({t.z, t.x, t.y, std::move(t.bytes)});
    cartoweave::testing::PmTilesWriterOptions writer;
    writer.tileCompression = cartoweave::PmTilesCompression::gzip;
    writer.minZoom = 0;
    writer.maxZoom = std::uint8_t(o.cityMaxZoom);
    return cartoweave::testing::writePmTiles(std::move(specs), writer);
}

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

std::vector<std::uint32_t> glyphRangeStarts() { return {0, 256, 512, 768, 1024, 7680, 8192, 8448}; }

void writeMapData(const Options& o, const std::filesystem::path& out, const std::string& name) {
    namespace fs = std::filesystem;
    fs::create_directories(out);
    const auto writeFile = [](const fs::path& path, const Bytes& bytes) {
        const fs::path partial = path.string() + ".partial";
        {
            std::ofstream file(partial, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!file) throw std::runtime_error("cannot write " + partial.string());
        }
        fs::rename(partial, path);  // a reader never sees half a file
    };
    for (const FontStack& stack : fontStacks()) {
        const auto file =
            std::find_if(stack.files.begin(), stack.files.end(), [](const std::string& f) { return fs::exists(f); });
        if (file == stack.files.end()) throw std::runtime_error("no font file for " + stack.name);
        const fs::path folder = out / "fonts" / stack.name;
        fs::create_directories(folder);
        for (std::uint32_t start : glyphRangeStarts()) {
            const auto glyphs = cartoweave::testing::renderSdfGlyphs(*file, start, start + 255);
            writeFile(folder / (std::to_string(start) + "-" + std::to_string(start + 255) + ".pbf"),
                      cartoweave::testing::encodeGlyphRange(stack.name, start, glyphs));
        }
    }
    writeFile(out / (name + ".pmtiles"), buildArchive(o));
}

}  // namespace korvelan::mapdata
