#pragma once
// The density computation of one heat-map job: a Gaussian kernel per point
// summed on a coarse grid, upsampled and mapped through the layer's colour
// ramp. A pure function of its job, so that it runs on the heat-map worker or,
// when no worker runs, on the interface thread.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cartoweave {

// The points of one display tile, placed relative to the job's origin.
struct HeatmapTileInput {
    double originX = 0;  // world pixels from the job's origin
    double originY = 0;
    double scale = 1;                // world pixels per tile unit
    std::vector<float> coordinates;  // x, y pairs in tile units (0..256)
    std::optional<std::vector<float>> weights;
    double constantWeight = 0;                // without a weight list
    std::optional<std::vector<float>> radii;  // world pixels
    double constantRadius = 0;                // without a radius list
    // n × n bytes, row-major: non-zero where another tile supplies the area.
    std::optional<std::vector<std::uint8_t>> coverageMask;
};

struct HeatmapJob {
    double originX = 0;  // pass area, world pixels at the pass's zoom
    double originY = 0;
    double width = 0;
    double height = 0;
    double pixelRatio = 1;
    double intensityFactor = 0;             // intensity × 1/√(2π)
    std::array<std::uint32_t, 256> ramp{};  // packRgba colours for densities i/255
    std::vector<HeatmapTileInput> inputs;
};

struct HeatmapResult {
    // Rows top to bottom, each pixel R, G, B, A, premultiplied.
    std::vector<std::uint8_t> pixels;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double left = 0;  // world pixels
    double top = 0;
    double width = 0;
    double height = 0;
};

class HeatmapGrid {
public:
    // The largest kernel radius in cells: a data-driven radius sizes the
    // padded plane and the kernel window, so it is held to what a screen
    // can show.
    static constexpr double maxRadiusCells = 512;

    HeatmapGrid(int columns, int rows, double cell);

    int columns() const { return _columns; }
    int rows() const { return _rows; }
    double cell() const { return _cell; }
    float at(int column, int row) const { return _values[static_cast<std::size_t>(row) * _columns + column]; }
    const std::vector<float>& values() const { return _values; }

    // (cell size in world pixels, upsampling factor 1 or 2).
    static std::pair<double, int> cellFor(double smallestRadius, double pixelRatio);
    // Adds the kernels of `count` points of radius `radius` (world pixels;
    // coordinates relative to the grid's origin).
    void accumulate(const float* xs, const float* ys, const float* ws, std::size_t count, double radius);
    // Pixel bytes of (columns × up) × (rows × up) pixels through the ramp.
    std::vector<std::uint8_t> colorize(const std::array<std::uint32_t, 256>& ramp, int up) const;
    // Components as fractions 0..1; R | G << 8 | B << 16 | A << 24, colour
    // premultiplied.
    static std::uint32_t packRgba(double r, double g, double b, double a);

    // Exposed for tests of the two methods' agreement.
    void accumulateDirect(const float* xs, const float* ys, const float* ws, std::size_t count, double radius);
    void accumulateSeparable(const float* xs, const float* ys, const float* ws, std::size_t count, double radius);

private:
    int _columns;
    int _rows;
    double _cell;
    std::vector<float> _values;
};

// The job's image, or nothing when no point survived. Throws when the
// densities cannot be mapped (a density that is not a number).
std::optional<HeatmapResult> renderHeatmap(const HeatmapJob& job);

}  // namespace cartoweave
