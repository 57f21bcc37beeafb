#pragma once
// Hill shading of raster-dem sources, on the processor. Two kernels stand for
// the two shading programs and take the same inputs (uniforms in the same
// order, the same images): a prepare kernel that turns a DEM tile with a
// two-pixel border from its neighbours into a slope image, and a shade kernel
// that lights the slope image into the tile. They are registered under the
// programs' asset names, so loading them follows the programs' lookup and
// its failure (hill-shade layers then draw nothing) stays testable.
//
// Slope images are kept per raster key, DEM image and neighbour set: every
// display tile over the same DEM tile shades the same slopes.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {

// An RGBA image of 8-bit bytes, rows without padding.
struct RgbaImage {
    int size = 0;  // square
    std::vector<std::uint8_t> bytes;
};

// Slopes (east, south) per pixel, in rise per run.
struct SlopeImage {
    int size = 0;               // square
    std::vector<float> slopes;  // size × size × 2
};

// Uniforms: red, green and blue factor, base shift, bordered size, slope
// scale. Writes a slope image of bordered size − 2.
using PrepareKernel = void (*)(const std::array<float, 6>& uniforms, const RgbaImage& bordered, SlopeImage& out);
// The 57 uniforms of the shade program; draws into the pixels of `area`
// (device pixels) of `target`, whose pixels are `pixelScale` per canvas unit.
using ShadeKernel = void (*)(const std::array<float, 57>& uniforms, const SlopeImage& slopes, PixelBuffer& target,
                             double pixelScale, PixelRect area);

// One loaded program: exactly one of the two kernels is set.
struct HillshadeProgram {
    PrepareKernel prepare = nullptr;
    ShadeKernel shade = nullptr;
};

// Finds a program by asset key; an error text when there is none.
using HillshadeProgramLookup = std::function<std::variant<HillshadeProgram, std::string>(const std::string& key)>;

// The engine's kernels under "packages/cartoweave/shaders/" + the asset name.
HillshadeProgramLookup builtinHillshadePrograms();

class HillshadePrograms {
public:
    static constexpr const char* kPrepareAsset = "hillshade_prepare.frag";
    static constexpr const char* kShadeAsset = "hillshade.frag";

    // Loads both programs once per process (a failure is not retried) and
    // gives them, or nothing after logging why hill-shade layers are not drawn.
    static const HillshadePrograms* load(const HillshadeProgramLookup& lookup = builtinHillshadePrograms(),
                                         Logger logger = {});
    // The loaded pair; none before a load or after it failed.
    static const HillshadePrograms* loaded();
    static void resetForTests();

    PrepareKernel prepare = nullptr;
    ShadeKernel shade = nullptr;
};

// What the shade kernel gets from the style layer.
struct ShadeParameters {
    int method = 0;  // 0 standard, 1 basic, 2 combined, 3 igor, 4 multidirectional
    double exaggeration = 0.5;
    bool nearest = false;
    int lightCount = 1;
    std::vector<double> directions;  // radians, turned by half a circle
    std::vector<double> altitudes;   // radians
    Color accent;
    std::vector<Color> shadows;
    std::vector<Color> highlights;

    static ShadeParameters of(const HillshadeThemeLayer& layer, const EvalContext& context, double exaggeration);
};

class HillshadeRenderer {
public:
    static bool paint(const PaintTarget& target, const HillshadeThemeLayer& layer, const TileData& data,
                      const EvalContext& context);
    // The (dx, dy) neighbours of the raster whose edges the display tile reads.
    static std::vector<std::pair<int, int>> neighboursNeeded(const TileKey& display, const TileKey& raster);
    static std::optional<TileKey> neighbourKey(const TileKey& key, int dx, int dy);

    // The DEM image with a two-pixel border: its neighbours' edges where an
    // image of the same size is given, its own edge replicated elsewhere.
    static std::optional<RgbaImage> bordered(const DecodedImage& image,
                                             const std::function<const DecodedImage*(int dx, int dy)>& lookup);
    // The slope scale of a raster of L pixels at zoom z.
    static double slopeScale(int size, std::int64_t zoom);

    static std::size_t cachedSlopeImages();
    static void clearSlopeCache();
};

}  // namespace cartoweave::render
