/*
 * Draws point features as discs into a tile's pixels. paintCircle evaluates the layer's properties
 * per feature and then draws at each of its points that can reach the tile: plain discs as
 * polygons, fill first and stroke ring over it, blurred ones as a radial ramp. blurredCircleStops
 * builds that ramp once per feature, since it depends on radii and colours but not on position.
 * Lengths are in tile units, 256 to a side, until pixelScale and the canvas transform turn them
 * into device pixels.
 */
#include "cartoweave/src/render/circle_painter.h"

#include "cartoweave/src/render/line_painter.h"

#include <algorithm>
#include <cmath>

namespace cartoweave::render {
namespace {

double smoothstep(double v) { return v * v * (3 - 2 * v); }

}  // namespace

std::vector<GradientStop> blurredCircleStops(Color fill, std::optional<Color> stroke, double r, double sw, double blur,
                                             double pixelScale) {
    const double outer = r + sw;
    // The fade's width as a fraction of the outer radius, at least one device pixel: r 4, sw 1 and
    // pixelScale 2 give 1 / 10, so a blur of 0.02 still fades over 0.1. The minimum also keeps the
    // divisions by c below from dividing by zero.
    const double c = std::max(blur, 1 / (pixelScale * outer));
    const double inner = stroke ? r / outer : 1.0;
    std::vector<double> offsets{0, 1};
    // Nine samples follow the curve of the rim's fade, and with a stroke nine more follow the
    // change of colour that ends at the stroke's inner edge.
    for (int i = 0; i <= 8; ++i) offsets.push_back(1 - c + i * c / 8);
    if (stroke) {
        for (int i = 0; i <= 8; ++i) offsets.push_back(inner - c + i * c / 8);
    }
    // A blur above 1 puts samples below 0. The negated test drops NaN as well, which would break
    // the sort.
    std::erase_if(offsets, [](double t) { return !(t >= 0 && t <= 1); });
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

    const Color c2 = stroke ? *stroke : fill;
    std::vector<GradientStop> stops;
    stops.reserve(offsets.size());
    for (double t : offsets) {
        const double edge = smoothstep(std::clamp((1 - t) / c, 0.0, 1.0));
        const double k = stroke ? smoothstep(std::clamp((t - inner + c) / c, 0.0, 1.0)) : 0.0;
        const double a = fill.a + (c2.a - fill.a) * k;
        Color color{0, 0, 0, 0};
        if (a != 0) {
            // Blends premultiplied components and divides by the mixed alpha, so an invisible fill
            // lends no tint: fill red with alpha 0, stroke blue with alpha 1 and k 0.5 give pure
            // blue at alpha 0.5.
            auto blend = [&](double f, double s) { return (f * fill.a + (s * c2.a - f * fill.a) * k) / a; };
            color = {blend(fill.r, c2.r), blend(fill.g, c2.g), blend(fill.b, c2.b), edge * a};
        }
        stops.push_back({t, color});
    }
    return stops;
}

bool paintCircle(const PaintTarget& target, const std::shared_ptr<const ThemeLayer>& layerPtr, const TileData& data,
                 double zoom) {
    const auto& layer = static_cast<const CircleThemeLayer&>(*layerPtr);
    const Point translate = TileRasterizer::translateOf(layer.translate, zoom);
    const Transform toDevice = target.canvas.transform();
    const PixelRect whole{0, 0, target.buffer.width(), target.buffer.height()};
    bool drew = false;
    Path path;
    eachFeature(
        layerPtr, data, PreparedGeomType::point,
        [&](const PreparedFeature& f, const EvalContext& context, const TileTransform& t, const ClipRect*) {
            const double r = layer.radius.eval(context);
            // Written as a negation so that a NaN radius is skipped too.
            if (!(r > 0)) return;
            const Color fill = TileRasterizer::withOpacity(canvasColor(layer.color.eval(context)),
                                                           clampUnit(layer.opacity.eval(context)));
            double sw = layer.strokeWidth.eval(context);
            if (!(sw > 0)) sw = 0;
            std::optional<Color> strokeColor;
            if (sw > 0)
                strokeColor = TileRasterizer::withOpacity(canvasColor(layer.strokeColor.eval(context)),
                                                          clampUnit(layer.strokeOpacity.eval(context)));
            const bool strokeShows = strokeColor && strokeColor->a > 0;
            if (!(fill.a > 0) && !strokeShows) return;
            const double blur = layer.blur ? layer.blur->eval(context) : 0;
            const double outer = r + sw;
            const bool blurred = blur > 0;
            // Under an opaque stroke the fill reaches the stroke's middle, r 5 and sw 2 giving 6,
            // so no background shows between two antialiased edges. A translucent stroke would
            // reveal that overlap, so there the fill stops at r.
            const double fillRadius = strokeShows && strokeColor->a >= 1 ? r + sw / 2 : r;
            std::vector<GradientStop> stops;
            if (blurred) stops = blurredCircleStops(fill, strokeColor, r, sw, blur, target.pixelScale);
            for (const std::vector<float>& part : f.geometry()) {
                for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
                    const Point centre{t.mapX(part[i]), t.mapY(part[i + 1])};
                    // Skips circles that cannot touch the tile: with outer 10, a centre at x = -11
                    // is dropped and one at -9 is drawn.
                    if (centre.x < -outer || centre.y < -outer || centre.x > 256 + outer || centre.y > 256 + outer)
                        continue;
                    if (blurred) {
                        fillRadialGradient(target.buffer, toDevice.map(centre), outer * target.pixelScale, stops,
                                           whole);
                    } else {
                        if (fill.a > 0) {
                            path = Path();
                            addCirclePolygon(path, centre, fillRadius, target.pixelScale);
                            fillWithCoverage(target.canvas, target.buffer, path, fill);
                        }
                        if (strokeShows) {
                            path = Path();
                            addCirclePolygon(path, centre, r + sw, target.pixelScale);
                            addCirclePolygon(path, centre, r, target.pixelScale, true);
                            fillWithCoverage(target.canvas, target.buffer, path, *strokeColor);
                        }
                    }
                    drew = true;
                }
            }
        },
        translate, zoom);
    return drew;
}

}  // namespace cartoweave::render
