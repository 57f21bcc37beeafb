#pragma once
// Fixture tiles for the tile rasterizer: styles from JSON, prepared tiles
// made with the tests' vector-tile encoder, raster and DEM tiles from pixel
// functions, a whole-tile render and pixel probes. Shared with
// bench/cartoweave_render.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cartoweave/src/render/tile_rasterizer.h"
#include "cartoweave/src/style/theme.h"
#include "tests/cartoweave/support/mvt_encoder.h"

namespace cartoweave::render::testing {

// A theme of the given JSON layer list.
ThemePtr themeOf(const std::string& layersJson);

// The layers encoded and prepared as the data tile `key` (every property kept).
PreparedTilePtr preparedTile(const TileKey& key, const std::vector<cartoweave::testing::MvtLayerSpec>& layers);

// One source layer "l" of extent 4096 (16 units per display unit at the
// tile's own zoom) holding the features.
PreparedTilePtr tileOf(const TileKey& key, const std::vector<cartoweave::testing::MvtFeatureSpec>& features);

// Display units to the 4096 extent of a tile at the display tile's zoom.
inline std::int32_t units(double displayUnits) { return static_cast<std::int32_t>(displayUnits * 16); }

cartoweave::testing::MvtFeatureSpec polygon(
    std::vector<std::pair<double, double>> ring,
    std::vector<std::pair<std::string, cartoweave::testing::MvtValue>> props = {});
cartoweave::testing::MvtFeatureSpec line(std::vector<std::pair<double, double>> points,
                                         std::vector<std::pair<std::string, cartoweave::testing::MvtValue>> props = {});
cartoweave::testing::MvtFeatureSpec point(
    double x, double y, std::vector<std::pair<std::string, cartoweave::testing::MvtValue>> props = {});

// An image of straight-alpha RGBA bytes from a function of the pixel.
DecodedImage rgbaImage(int size, const std::function<std::uint32_t(int x, int y)>& rgba);
// A DEM tile in the terrarium encoding with the elevation (metres) per pixel.
DecodedImage demImage(int size, const std::function<double(int x, int y)>& elevation);

// What one display tile is drawn from, owned.
struct TileInput {
    TileKey key{14, 8000, 5000};
    RasterJobRequest content;
    std::shared_ptr<FeatureStates> states = std::make_shared<FeatureStates>();
    std::map<std::string, DemEncoding> encodings;

    TileData data() const { return {key, &content, states.get(), &encodings}; }
};

// Paints every slice of the tile; null when nothing was drawn.
std::shared_ptr<PixelBuffer> renderTile(const ThemePtr& theme, const TileInput& input, double pixelRatio,
                                        double zoom = 13);

// The premultiplied pixel under a display-unit position.
std::uint32_t probe(const PixelBuffer& pixels, double x, double y, double pixelRatio);
// The largest channel difference between a pixel and an unpremultiplied colour.
int channelDistance(std::uint32_t pixel, Color expected);
std::string describe(std::uint32_t pixel);

// Writes a PNG (false when it could not).
bool savePng(const PixelBuffer& pixels, const std::string& path);

// The dense city tile under a street-map style of background, land use,
// buildings, road casings and fills (by class, widths by zoom), dashed paths
// and rail, and points of interest.
ThemePtr cityTheme();
TileInput cityTileInput();

}  // namespace cartoweave::render::testing
