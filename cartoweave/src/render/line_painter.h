#pragma once
// Line layers of the tile rasterizer: line strings and polygon outlines with
// width, gap (cased lines), offset, dashes, caps, joins, miter limit and
// blur; and the offset geometry the rendered-feature queries test against.
// Everything is in display units (256 per display tile).
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cartoweave/src/render/tile_rasterizer_internal.h"

namespace cartoweave::render {

// The evaluated line properties of one layer or one feature.
struct LineStyle {
    double width = 1;
    double gapWidth = 0;
    std::optional<std::vector<double>> dashes;  // in line widths
    double offset = 0;
    double blur = 0;
    double miterLimit = 2;
    Color color;           // opacity applied
    Stroke stroke;         // width narrowed for a blur, cap, join, miter limit
    double blurSigma = 0;  // display units; 0: no blur
};

// The line's style in the context; none when it draws nothing (width or
// opacity not above 0, a transparent colour).
std::optional<LineStyle> lineStyle(const LineThemeLayer& layer, const EvalContext& context, double pixelScale);

// The standard deviation (display units) of the blur that ramps an edge over
// h display units; 0 when it would be under three quarters of a device pixel.
double lineBlurSigma(double h, double pixelScale);

// The dashes of one run in display units added to the path: alternating on
// and off lengths, starting `phase` units into the pattern.
void dashRun(Path& path, std::span<const float> run, const TileTransform& transform, const std::vector<double>& dashes,
             bool closed, double phase);

// The run moved sideways by `offset` display units (positive: to the right
// of its direction), in display units.
std::vector<float> offsetRun(std::span<const float> run, const TileTransform& transform, bool closed, double offset);

struct OffsetRun {
    bool closed = false;
    std::vector<float> run;  // x, y pairs in display units
};

// The offset geometry of a feature of the source tile `source` drawn into the
// display tile `display`, clipped as the painter clips it.
std::vector<OffsetRun> offsetLineRuns(const TileKey& display, const TileKey& source, double extent,
                                      const PreparedFeature& feature, Point translate, double offset);

// A pattern whose dashes would cut one feature into more pieces than this is
// stretched until it does not: each piece is a sub-path of its own, and a
// sub-pixel pattern shows no dashes anyway.
constexpr double kMaxDashPeriodsPerFeature = 1024;

// Fills shapes into the pixels under the canvas (whose transform must be a
// scale and a translation) with the coverage fill: shapes that overlap must
// wind the same way; a ring is an outer shape with a reversed inner one.
void fillWithCoverage(Canvas& canvas, PixelBuffer& pixels, const Path& shapes, Color color);
// Strokes by filling the stroke's outline (segments, joins and caps wound
// alike) with the coverage fill. Dashes are not read: cut them first.
void strokeWithCoverage(Canvas& canvas, PixelBuffer& pixels, const Path& path, const Stroke& stroke, Color color,
                        double pixelScale);
// A circle as a polygon within a quarter of a device pixel; `reversed` winds
// it the other way (the hole of a ring).
void addCirclePolygon(Path& path, Point centre, double radius, double pixelScale, bool reversed = false);

bool paintLine(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layer, const TileData& data,
               double zoom);

}  // namespace cartoweave::render
