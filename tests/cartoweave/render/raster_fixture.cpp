/*
 * Turns JSON layer lists, feature shapes and pixel functions into inputs for TileRasterizer,
 * renders them and measures the result. The shape helpers feed preparedTile, which encodes a
 * vector tile and prepares it again from the bytes, so a test covers that path as well as the
 * drawing. renderTile paints until the rasterizer reports that it is finished and copies the image
 * into a PixelBuffer for probe and savePng to read.
 */
#include "tests/cartoweave/render/raster_fixture.h"

#include <QImage>

#include <cmath>
#include <cstring>
#include <sstream>

#include "cartoweave/src/pipeline/tile_processor.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/support/city_tile_generator.h"

namespace cartoweave::render::testing {

namespace t = cartoweave::testing;

// layersJson must be a whole JSON array with its brackets, since it is pasted in as the value of
// layers: [] becomes {"version":8,"layers":[]}.
ThemePtr themeOf(const std::string& layersJson) {
    return ThemeReader().read(Json::parse(R"({"version":8,"layers":)" + layersJson + "}"));
}

PreparedTilePtr preparedTile(const TileKey& key, const std::vector<t::MvtLayerSpec>& layers) {
    PrepareInput input;
    input.zoom = key.z;
    input.column = key.x;
    input.row = key.y;
    input.bytes = t::encodeVectorTile(layers);
    for (const t::MvtLayerSpec& layer : layers) input.propertyKeys[layer.name] = std::nullopt;
    return prepareTileSync(input);
}

// The extent has to agree with units(), which multiplies by 16: a tile is 256 display units
// across, and 256 · 16 = 4096.
PreparedTilePtr tileOf(const TileKey& key, const std::vector<t::MvtFeatureSpec>& features) {
    return preparedTile(key, {t::MvtLayerSpec{"l", 4096, 2, features}});
}

namespace {
std::vector<t::MvtPoint> pointsOf(const std::vector<std::pair<double, double>>& points) {
    std::vector<t::MvtPoint> out;
    out.reserve(points.size());
    // units() cuts off the fraction after scaling, so 0.1 becomes 1.6 and then 1. Negative and
    // large values pass through, which lets a shape reach beyond the tile.
    for (const auto& [x, y] : points) out.push_back({units(x), units(y)});
    return out;
}
}  // namespace

t::MvtFeatureSpec polygon(std::vector<std::pair<double, double>> ring,
                          std::vector<std::pair<std::string, t::MvtValue>> props) {
    return {std::nullopt, t::MvtGeomType::polygon, {pointsOf(ring)}, std::move(props)};
}
t::MvtFeatureSpec line(std::vector<std::pair<double, double>> points,
                       std::vector<std::pair<std::string, t::MvtValue>> props) {
    return {std::nullopt, t::MvtGeomType::lineString, {pointsOf(points)}, std::move(props)};
}
t::MvtFeatureSpec point(double x, double y, std::vector<std::pair<std::string, t::MvtValue>> props) {
    return {std::nullopt, t::MvtGeomType::point, {{{units(x), units(y)}}}, std::move(props)};
}

// The function returns 0xRRGGBBAA, unlike the ARGB order of rendered pixels. 0xff000080 is red at
// alpha 128 and is stored as the bytes ff, 00, 00, 80.
DecodedImage rgbaImage(int size, const std::function<std::uint32_t(int, int)>& rgba) {
    Bytes bytes(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint32_t v = rgba(x, y);
            std::uint8_t* p =
                bytes.data() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4;
            p[0] = static_cast<std::uint8_t>(v >> 24);
            p[1] = static_cast<std::uint8_t>(v >> 16);
            p[2] = static_cast<std::uint8_t>(v >> 8);
            p[3] = static_cast<std::uint8_t>(v);
        }
    }
    Task<DecodedImage> task = DecodedImage::fromRgba(size, size, std::move(bytes));
    return task.result();
}

DecodedImage demImage(int size, const std::function<double(int, int)>& elevation) {
    return rgbaImage(size, [&](int x, int y) {
        // Terrarium: elevation + 32768 = R · 256 + G + B / 256.
        const double v = elevation(x, y) + 32768;
        // For an elevation of 100.5, v is 32868.5, so r = 128, g = 100 and b = 128. Elevations
        // must lie from -32768 to below 32768, or r no longer fits its byte. Steps finer than
        // 1/256 metre are cut off.
        const auto r = static_cast<std::uint32_t>(std::floor(v / 256));
        const auto g = static_cast<std::uint32_t>(std::floor(v - r * 256.0));
        const auto b = static_cast<std::uint32_t>(std::floor((v - std::floor(v)) * 256));
        // Alpha 255 keeps the other three bytes unchanged if the image is premultiplied; a lower
        // alpha would spoil the heights.
        return (r << 24) | (g << 16) | (b << 8) | 0xffu;
    });
}

std::shared_ptr<PixelBuffer> renderTile(const ThemePtr& theme, const TileInput& input, double pixelRatio, double zoom) {
    TileRasterizer rasterizer;
    // input.data() holds pointers into input, so input has to live until the last slice is
    // painted.
    rasterizer.beginTile(input.data(), theme, pixelRatio, zoom);
    while (!rasterizer.finished()) rasterizer.paintSlice([] { return false; });
    const DecodedImage image = rasterizer.takeImage();
    if (image.isNull()) return nullptr;
    // Rows are copied one by one because the image and the buffer may pad their rows differently.
    std::optional<PixelBuffer> copy = PixelBuffer::create(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy->data() + static_cast<std::size_t>(y) * copy->stride(),
                    image.bits() + static_cast<std::size_t>(y) * image.bytesPerLine(),
                    static_cast<std::size_t>(image.width()) * 4);
    return std::make_shared<PixelBuffer>(std::move(*copy));
}

// Uses the rasterizer's own scale, so positions follow the pixel ratio. Clamping moves a position
// on the far edge to the last pixel: x = 256 at scale 2 gives 512, read as 511 in a buffer 512
// pixels wide.
std::uint32_t probe(const PixelBuffer& pixels, double x, double y, double pixelRatio) {
    const double scale = TileRasterizer::pixelScaleFor(pixelRatio);
    const int px = std::clamp(static_cast<int>(std::floor(x * scale)), 0, pixels.width() - 1);
    const int py = std::clamp(static_cast<int>(std::floor(y * scale)), 0, pixels.height() - 1);
    return pixels.pixel(px, py);
}

// The expected colour is premultiplied first, as the pixel already is, and alpha counts like the
// colours. Wanting argb(128, 128, 0, 0) and finding argb(128, 120, 0, 3) gives 8.
int channelDistance(std::uint32_t pixel, Color expected) {
    const std::uint32_t want = premultipliedArgb(expected);
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((pixel >> shift) & 0xff);
        const int b = static_cast<int>((want >> shift) & 0xff);
        worst = std::max(worst, std::abs(a - b));
    }
    return worst;
}

std::string describe(std::uint32_t pixel) {
    std::ostringstream out;
    out << "argb(" << (pixel >> 24) << ", " << ((pixel >> 16) & 0xff) << ", " << ((pixel >> 8) & 0xff) << ", "
        << (pixel & 0xff) << ")";
    return out.str();
}

bool savePng(const PixelBuffer& pixels, const std::string& path) {
    // QImage uses the buffer in place without a copy, so pixels must stay alive until save
    // returns.
    const QImage image(pixels.data(), pixels.width(), pixels.height(), pixels.stride(),
                       QImage::Format_ARGB32_Premultiplied);
    return image.save(QString::fromStdString(path), "PNG");
}

// Layers draw in list order, so road lies over road-casing and the casing shows on both sides. At
// zoom 13 the widths are 2.25 and 3.75, which leaves 0.75 on each side.
ThemePtr cityTheme() {
    return themeOf(R"([
      {"id":"background","type":"background","paint":{"background-color":"#f4f1ea"}},
      {"id":"landuse","type":"fill","source":"city","source-layer":"landuse",
       "paint":{"fill-color":["match",["get","class"],"park","#cfe8c0","grass","#d8ecc8","cemetery","#d2dccb",
                              "railway","#e2dcd6","#ece6dc"],"fill-opacity":0.8}},
      {"id":"building","type":"fill","source":"city","source-layer":"building",
       "paint":{"fill-color":"#d9d0c7","fill-opacity":0.9,"fill-outline-color":"#c2b6aa"}},
      {"id":"road-casing","type":"line","source":"city","source-layer":"transportation",
       "filter":["!",["in",["get","class"],["literal",["path","rail"]]]],
       "layout":{"line-cap":"round","line-join":"round"},
       "paint":{"line-color":"#b9aea3","line-width":["interpolate",["linear"],["zoom"],12,2,16,9]}},
      {"id":"road","type":"line","source":"city","source-layer":"transportation",
       "filter":["!",["in",["get","class"],["literal",["path","rail"]]]],
       "layout":{"line-cap":"round","line-join":"round"},
       "paint":{"line-color":["match",["get","class"],"motorway","#f0b86e","trunk","#f6cf8a","primary","#fbe3a6",
                              "#ffffff"],
                "line-width":["interpolate",["linear"],["zoom"],12,1,16,6]}},
      {"id":"path","type":"line","source":"city","source-layer":"transportation",
       "filter":["==",["get","class"],"path"],
       "paint":{"line-color":"#a08a7a","line-width":1,"line-dasharray":[2,1.5]}},
      {"id":"rail","type":"line","source":"city","source-layer":"transportation",
       "filter":["==",["get","class"],"rail"],
       "paint":{"line-color":"#8c8c8c","line-width":1.5,"line-dasharray":[3,3]}},
      {"id":"poi","type":"circle","source":"city","source-layer":"poi",
       "paint":{"circle-radius":2.5,"circle-color":"#c0584a","circle-stroke-width":1,"circle-stroke-color":"#ffffff"}}
    ])");
}

TileInput cityTileInput() {
    TileInput input;
    input.key = TileKey(14, 8000, 5000);
    // The source name must match the one the layers in cityTheme use, or they find no features.
    input.content.sources["city"] = preparedTile(input.key, t::cityTileLayers(1));
    return input;
}

}  // namespace cartoweave::render::testing
