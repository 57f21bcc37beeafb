/*
 * Builds a small map in memory and serves it over loopback. Shapes are listed as pixel offsets
 * from a centre, projected to Web Mercator, cut to the requested tile and encoded as vector tile
 * layers. Serving rewrites the style's host to the local server, then registers the style, the
 * tile description, the tiles near the centre and the glyph ranges. Tiles are encoded when a
 * request arrives, while the style text and glyph ranges are prepared beforehand and copied into
 * their handlers.
 */
#include "tests/cartoweave/labels/labelled_district.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "tests/cartoweave/render/raster_fixture.h"
#include "tests/cartoweave/support/glyph_generator.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace cartoweave::testing {
namespace {

namespace rt = render::testing;
using D = LabelledDistrict;

// A rectangle, a line or a point of the district, in pixels at the
// district's zoom from the centre.
struct Shape {
    // Names the vector tile layer the shape goes into; tile() groups the shapes by it.
    std::string layer;
    std::vector<std::pair<std::string, MvtValue>> properties;
    double left, top, right, bottom;  // a line when left == right or top == bottom, a point when both
};

// A road and its name are separate shapes in separate layers with the same coordinates, so moving
// a road means changing both.
std::vector<Shape> shapes() {
    return {
        {"water", {{"class", std::string("lake")}}, -330, -200, -130, -60},
        {"park", {{"class", std::string("park")}}, 120, -200, 340, -70},
        {"transportation", {{"class", std::string("motorway")}}, -500, D::motorwayY, 500, D::motorwayY},
        {"transportation", {{"class", std::string("primary")}}, D::primaryX, -400, D::primaryX, 400},
        {"transportation", {{"class", std::string("minor")}}, -400, D::minorY, 400, D::minorY},
        {"transportation_name",
         {{"class", std::string("primary")}, {"name", std::string("Calle de Atocha")}},
         D::primaryX,
         -400,
         D::primaryX,
         400},
        {"transportation_name",
         {{"class", std::string("minor")}, {"name", std::string("Calle Mayor")}},
         -400,
         D::minorY,
         400,
         D::minorY},
        {"water_name",
         {{"class", std::string("lake")}, {"name", std::string("Lago")}},
         D::lakeLabel.x,
         D::lakeLabel.y,
         D::lakeLabel.x,
         D::lakeLabel.y},
        {"place",
         {{"class", std::string("city")}, {"name", std::string("Madrid")}},
         D::cityLabel.x,
         D::cityLabel.y,
         D::cityLabel.x,
         D::cityLabel.y},
        {"place",
         {{"class", std::string("suburb")}, {"name", std::string("Retiro")}},
         D::suburbLabel.x,
         D::suburbLabel.y,
         D::suburbLabel.x,
         D::suburbLabel.y},
        {"place", {{"class", std::string("neighbourhood")}, {"name", std::string("Lavapies")}}, 230, 170, 230, 170},
    };
}

// Longitude as a fraction of the world's width: -180 gives 0, 0 gives 0.5 and 180 gives 1.
double worldX(double lon) { return (lon + 180) / 360; }
// Web Mercator latitude as a fraction from the north edge, growing southwards: the equator gives
// ln(1) = 0 and so 0.5. It diverges towards the poles.
double worldY(double lat) {
    const double r = lat * std::numbers::pi / 180;
    return (1 - std::log(std::tan(r) + 1 / std::cos(r)) / std::numbers::pi) / 2;
}

LoopbackHttpServer::Reply reply(Bytes body, const std::string& type) {
    LoopbackHttpServer::Reply r;
    r.body = std::move(body);
    r.headers = {{"Content-Type", type}};
    return r;
}

}  // namespace

Bytes LabelledDistrict::tile(const TileKey& key) {
    // World width in pixels at the district's zoom, 256 * 16384 = 4194304; dividing an offset by
    // it gives a world fraction that holds at any tile zoom.
    const double scale = 256 * std::exp2(zoom);
    const double n = std::exp2(static_cast<double>(key.z));
    // Position inside the tile, 256 units across. At zoom 14 the centre's x is about 8023.436
    // tiles, so it lies at 111.6 in tile 8023, and the city label 200 to the west lies at 167.6 in
    // tile 8022.
    auto local = [&](double world, std::int64_t index) { return (world * n - static_cast<double>(index)) * 256; };
    // Keeps 8 units beyond each edge so that lines and fills run on into the neighbouring tile.
    // Clamping each coordinate by itself is a true clip because the shapes are axis-aligned; a
    // slanted line would be bent.
    auto clamped = [](double v) { return std::clamp(v, -8.0, 264.0); };
    std::map<std::string, std::vector<MvtFeatureSpec>> layers;
    for (const Shape& s : shapes()) {
        const double l = local(worldX(longitude) + s.left / scale, key.x);
        const double r = local(worldX(longitude) + s.right / scale, key.x);
        const double top = local(worldY(latitude) + s.top / scale, key.y);
        const double b = local(worldY(latitude) + s.bottom / scale, key.y);
        // The test is half-open: a point at 256 here is at 0 in the next tile, so a label on a
        // border is not drawn twice.
        if (s.left == s.right && s.top == s.bottom) {
            // A point belongs to the one tile it lies in.
            if (l >= 0 && l < 256 && top >= 0 && top < 256) layers[s.layer].push_back(rt::point(l, top, s.properties));
            continue;
        }
        const double cl = clamped(l), cr = clamped(r), ct = clamped(top), cb = clamped(b);
        if (s.left == s.right || s.top == s.bottom) {
            // A line beside the tile would otherwise be clamped onto the buffer's edge and drawn
            // there. The primary road is at 151.6 in tile 8023 but at 407.6 in tile 8022, which
            // clamps to 264 and is dropped. The last condition drops lines whose whole length lies
            // past one end.
            if ((s.left == s.right && (cl <= -8 || cl >= 264)) || (s.top == s.bottom && (ct <= -8 || ct >= 264)) ||
                (cl == cr && ct == cb))
                continue;
            layers[s.layer].push_back(rt::line({{cl, ct}, {cr, cb}}, s.properties));
        } else {
            if (cl == cr || ct == cb) continue;
            // The corners run clockwise with y pointing down, the winding vector tiles require of
            // an outer ring.
            layers[s.layer].push_back(rt::polygon({{cl, ct}, {cr, ct}, {cr, cb}, {cl, cb}}, s.properties));
        }
    }
    std::vector<MvtLayerSpec> specs;
    specs.reserve(layers.size());
    // A layer exists here only if a shape was added to it, and the map yields layers by name, so a
    // key gives the same layer order each time.
    for (auto& [name, features] : layers) specs.push_back(MvtLayerSpec{name, 4096, 2, std::move(features)});
    return encodeVectorTile(specs);
}

bool LabelledDistrict::serve(LoopbackHttpServer& server) {
    QFile style(QStringLiteral(KORVELAN_SOURCE_DIR "/application/assets/maps/korvelan_light.json"));
    if (!style.open(QIODevice::ReadOnly)) return false;
    std::string text = style.readAll().toStdString();
    const std::string from = "https://tiles.openfreemap.org";
    const std::string to = server.url("");
    // The search resumes after the inserted text, so a replacement is not scanned again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    server.route("/style.json", [text](const auto&) { return reply(Bytes(text.begin(), text.end()), "text/json"); });
    const std::string tileJson =
        R"({"tilejson":"3.0.0","minzoom":0,"maxzoom":14,"tiles":[")" + server.url("/planet/{z}/{x}/{y}.pbf") + R"("]})";
    server.route("/planet", [tileJson](const auto&) {
        return reply(Bytes(tileJson.begin(), tileJson.end()), "application/json");
    });
    // Three tiles each way suffice: at zoom 14 the longest roads reach 500 pixels, about two
    // tiles, from the centre.
    for (std::int64_t z = 0; z <= 14; ++z) {
        const double n = std::exp2(static_cast<double>(z));
        const auto cx = static_cast<std::int64_t>(worldX(longitude) * n);
        const auto cy = static_cast<std::int64_t>(worldY(latitude) * n);
        for (std::int64_t x = std::max<std::int64_t>(0, cx - 3); x <= cx + 3; ++x) {
            for (std::int64_t y = std::max<std::int64_t>(0, cy - 3); y <= cy + 3; ++y) {
                const std::string path =
                    "/planet/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".pbf";
                // The key is captured by value because the handler runs after the loop has moved
                // on.
                server.route(
                    path, [key = TileKey(z, x, y)](const auto&) { return reply(tile(key), "application/x-protobuf"); });
            }
        }
    }
    // Every font stack of the style gets DejaVu Sans's Latin glyphs.
    const std::vector<GeneratedGlyph> glyphs = renderSdfGlyphs(dejaVuSansPath(), 32, 255);
    for (const std::string stack : {"Noto Sans Regular", "Noto Sans Bold", "Noto Sans Italic"}) {
        // The glyphs are rendered once, but each range carries its stack's name and so is encoded
        // per stack.
        Bytes range = encodeGlyphRange(stack, 0, glyphs);
        std::string encoded = stack;
        for (auto at = encoded.find(' '); at != std::string::npos; at = encoded.find(' ', at)) {
            encoded.replace(at, 1, "%20");
        }
        // Both spellings of the path are registered, with plain spaces and with %20, so a request
        // matches in either form.
        for (const std::string& name : {stack, encoded}) {
            server.route("/fonts/" + name + "/0-255.pbf",
                         [range](const auto&) { return reply(range, "application/x-protobuf"); });
        }
    }
    return true;
}

}  // namespace cartoweave::testing
