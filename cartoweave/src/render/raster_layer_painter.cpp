/*
 * Draws raster tiles into a display tile of 256 units a side, recoloured by a matrix built from
 * the layer's paint properties. paintRaster picks the tiles and evaluates the properties once;
 * drawTile then works out which part of the image meets which part of the display tile. Images
 * that need no matrix and are already premultiplied ARGB are drawn straight from their own memory.
 * The others pass through filtered, which keeps converted copies in one shared cache that takes no
 * lock.
 */
#include "cartoweave/src/render/raster_layer_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <numbers>

namespace cartoweave::render {
namespace {

// Filtered images beyond this many bytes push out the least recently used.
constexpr std::size_t kCacheBytes = 32u << 20;

// The owner is held weakly, so the cache does not keep source images alive; bits serves only as an
// address to compare.
struct FilteredImage {
    std::weak_ptr<const void> owner;
    const std::uint8_t* bits = nullptr;
    std::optional<ColorMatrix> matrix;
    std::shared_ptr<PixelBuffer> pixels;
};

struct FilterCache {
    std::list<FilteredImage> entries;  // most recent first
    std::size_t bytes = 0;
};
FilterCache& filterCache() {
    static FilterCache cache;
    return cache;
}

std::size_t bytesOf(const PixelBuffer& b) {
    return static_cast<std::size_t>(b.stride()) * static_cast<std::size_t>(b.height());
}

// The image as premultiplied ARGB32 with the matrix applied; none for an
// image too large for a buffer.
std::shared_ptr<PixelBuffer> converted(const DecodedImage& image, const std::optional<ColorMatrix>& matrix) {
    std::optional<PixelBuffer> out = PixelBuffer::create(image.width(), image.height());
    if (!out) return nullptr;
    const PixelFormat format = image.format();
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = image.bits() + static_cast<std::size_t>(y) * image.bytesPerLine();
        auto* dst = reinterpret_cast<std::uint32_t*>(out->data() + static_cast<std::size_t>(y) * out->stride());
        for (int x = 0; x < image.width(); ++x) {
            const std::uint8_t* p = src + static_cast<std::size_t>(x) * 4;
            std::uint32_t argb = 0;
            if (format == PixelFormat::argb32 || format == PixelFormat::argb32Premultiplied) {
                std::memcpy(&argb, p, 4);
                if (format == PixelFormat::argb32) {
                    const double a = (argb >> 24) / 255.0;
                    argb = premultipliedArgb(
                        {((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, a});
                }
            } else if (format == PixelFormat::rgba8888Premultiplied) {
                argb = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            } else {
                argb = premultipliedArgb({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0});
            }
            dst[x] = argb;
        }
        // Done row by row because the stride may be wider than the pixels of a row.
        if (matrix) applyColorMatrix(dst, static_cast<std::size_t>(image.width()), *matrix);
    }
    return std::make_shared<PixelBuffer>(std::move(*out));
}

// The filtered pixels of the image from the cache, made when missing. Images
// without an owner cannot be told apart from a later image at the same
// address, so they are converted every time.
std::shared_ptr<PixelBuffer> filtered(const DecodedImage& image, const std::optional<ColorMatrix>& matrix) {
    const std::shared_ptr<const void> owner = image.owner();
    if (!owner) return converted(image, matrix);
    FilterCache& cache = filterCache();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        // The address alone is not enough: memory of a freed image may be reused, and then the old
        // owner no longer locks to the new one.
        if (it->bits == image.bits() && it->matrix == matrix && it->owner.lock() == owner) {
            cache.entries.splice(cache.entries.begin(), cache.entries, it);
            return it->pixels;
        }
    }
    std::shared_ptr<PixelBuffer> pixels = converted(image, matrix);
    if (!pixels) return nullptr;
    // Entries of images that are gone are dropped first.
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        if (it->owner.expired()) {
            cache.bytes -= bytesOf(*it->pixels);
            it = cache.entries.erase(it);
        } else ++it;
    }
    cache.entries.push_front({owner, image.bits(), matrix, pixels});
    cache.bytes += bytesOf(*pixels);
    // The newest entry stays even when it alone exceeds the limit. A 512 by 512 image with
    // unpadded rows takes 1 MiB, so the 33rd such image pushes one out.
    while (cache.bytes > kCacheBytes && cache.entries.size() > 1) {
        cache.bytes -= bytesOf(*cache.entries.back().pixels);
        cache.entries.pop_back();
    }
    return pixels;
}

// For b above 0 the result is not negative: -1 and 8 give 7, where % alone gives -1.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

void drawTile(const PaintTarget& target, const RasterTile& tile, const TileKey& display, Filtering filtering,
              double opacity, const std::optional<ColorMatrix>& matrix) {
    const DecodedImage& image = tile.image;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
    ImageView view;
    // Keeps a converted buffer alive until the canvas call returns: view only points into it, and
    // the copy of an image without an owner is held nowhere else.
    std::shared_ptr<PixelBuffer> pixels;
    if (!matrix && image.format() == PixelFormat::argb32Premultiplied) {
        view = {image.bits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine())};
    } else {
        pixels = filtered(image, matrix);
        if (!pixels) return;
        view = {pixels->data(), pixels->width(), pixels->height(), pixels->stride()};
    }
    const double w = image.width();
    const double h = image.height();
    const TileKey& r = tile.key;
    if (r.z > display.z) {
        // The raster tile is deeper and fills only part of the display tile. Display tile z 3, x 2
        // with raster tile z 4, x 5: k is 2, side is 128 and x = 256 * (5 - 4) / 2 = 128. The cap
        // of 62 keeps the shift inside a signed 64-bit integer.
        const std::int64_t n = std::min<std::int64_t>(r.z - display.z, 62);
        const std::int64_t k = std::int64_t{1} << n;
        const double side = 256.0 / static_cast<double>(k);
        // Columns wrap around the world and rows do not, so a display tile at x -1 meets the
        // raster tiles at the far end.
        const double x =
            256.0 *
            static_cast<double>(floorMod(r.x - display.x * k, std::int64_t{1} << std::min<std::int64_t>(r.z, 62))) /
            static_cast<double>(k);
        const double y = 256.0 * static_cast<double>(r.y - display.y * k) / static_cast<double>(k);
        target.canvas.drawImage(view, {0, 0, w, h}, {x, y, side, side}, filtering, opacity);
    } else {
        // The raster tile is the same one or an ancestor, and a part of it is stretched over the
        // whole display tile. Display z 5, x 13 from raster z 3, x 3: k is 4 and 13 - 12 = 1, so a
        // 512 pixel wide image is read from pixel 128 on, 128 pixels wide.
        const std::int64_t n = std::min<std::int64_t>(display.z - r.z, 62);
        const std::int64_t k = std::int64_t{1} << n;
        const double kk = static_cast<double>(k);
        const double sx = w *
                          static_cast<double>(
                              floorMod(display.x - r.x * k, std::int64_t{1} << std::min<std::int64_t>(display.z, 62))) /
                          kk;
        const double sy = h * static_cast<double>(display.y - r.y * k) / kk;
        target.canvas.drawImage(view, {sx, sy, w / kk, h / kk}, {0, 0, 256, 256}, filtering, opacity);
    }
}

}  // namespace

std::optional<ColorMatrix> rasterColorMatrix(const RasterThemeLayer& layer, const EvalContext& context) {
    // A negative angle is turned forward, -90 becoming 270; an infinite one becomes NaN in fmod
    // and ends as 0.
    double hue = std::fmod(layer.hueRotate.eval(context), 360.0);
    if (hue < 0) hue += 360;
    if (std::isnan(hue)) hue = 0;
    auto clampTo = [](double v, double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, lo, hi); };
    const double sat = clampTo(layer.saturation.eval(context), -1, 1);
    const double con = clampTo(layer.contrast.eval(context), -1, 1);
    const double bmin = clampTo(layer.brightnessMin.eval(context), 0, 1);
    // NaN falls back to 1 here, since the neutral upper brightness is 1 and not the 0 that clampTo
    // gives.
    const double bmaxRaw = layer.brightnessMax.eval(context);
    const double bmax = std::isnan(bmaxRaw) ? 1.0 : std::clamp(bmaxRaw, 0.0, 1.0);
    if (hue == 0 && sat == 0 && con == 0 && bmin == 0 && bmax == 1) return std::nullopt;

    std::optional<ColorMatrix> result;
    // Each new matrix goes on the left, so it acts on the output of the earlier steps.
    auto apply = [&](const ColorMatrix& next) { result = result ? multiplyColorMatrix(next, *result) : next; };
    if (hue != 0) {
        const double theta = hue * std::numbers::pi / 180;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // Each colour row sums to 1, so greys stay. At 120 degrees a and b are 0 and d is 1: red
        // moves to green, green to blue and blue to red.
        const double a = (2 * c + 1) / 3;
        const double b = (1 - c - std::numbers::sqrt3 * s) / 3;
        const double d = (1 - c + std::numbers::sqrt3 * s) / 3;
        apply({a, b, d, 0, 0, d, a, b, 0, 0, b, d, a, 0, 0, 0, 0, 0, 1, 0});
    }
    if (sat != 0) {
        // The 1.001 keeps the divisor above 0 at saturation 1, where f is about -999. At -1, f is
        // 1 and each output is the average of the three channels.
        const double f = sat > 0 ? 1 - 1 / (1.001 - sat) : -sat;
        const double diag = 1 - f + f / 3;
        const double off = f / 3;
        apply({diag, off, off, 0, 0, off, diag, off, 0, 0, off, off, diag, 0, 0, 0, 0, 0, 1, 0});
    }
    if (con != 0) {
        // Contrast 1 divides by zero and the clamp turns the infinity into 1000. Contrast 0.5
        // gives f = 2 and k = -127.5, so the middle value 127.5 stays where it is.
        const double f = std::clamp(con > 0 ? 1 / (1 - con) : 1 + con, 0.0, 1000.0);
        const double k = (0.5 - 0.5 * f) * 255;
        apply({f, 0, 0, 0, k, 0, f, 0, 0, k, 0, 0, f, 0, k, 0, 0, 0, 1, 0});
    }
    if (!(bmin == 0 && bmax == 1)) {
        // Maps the full range onto bmin..bmax: with 0.2 and 0.8, channel value 0 becomes 51 and
        // 255 becomes 204.
        const double f = bmax - bmin;
        const double k = bmin * 255;
        apply({f, 0, 0, 0, k, 0, f, 0, 0, k, 0, 0, f, 0, k, 0, 0, 0, 1, 0});
    }
    return result;
}

bool paintRaster(const PaintTarget& target, const RasterThemeLayer& layer, const TileData& data,
                 const EvalContext& context) {
    if (!layer.source || !data.content) return false;
    std::vector<const RasterTile*> tiles;
    // The source's own tile wins; descendants are used only when there is none.
    if (const auto it = data.content->rasters.find(*layer.source); it != data.content->rasters.end()) {
        tiles.push_back(&it->second);
    } else if (const auto d = data.content->descendantRasters.find(*layer.source);
               d != data.content->descendantRasters.end()) {
        for (const RasterTile& t : d->second) tiles.push_back(&t);
    }
    if (tiles.empty()) return false;
    const double opacity = clampUnit(layer.opacity.eval(context));
    if (!(opacity > 0)) return false;
    const bool nearest = layer.resampling && layer.resampling->eval(context) == "nearest";
    const std::optional<ColorMatrix> matrix = rasterColorMatrix(layer, context);
    for (const RasterTile* tile : tiles)
        drawTile(target, *tile, data.key, nearest ? Filtering::Nearest : Filtering::Smooth, opacity, matrix);
    return true;
}

RasterFilterCacheSize rasterFilterCacheSize() { return {filterCache().entries.size(), filterCache().bytes}; }

void clearRasterFilterCache() {
    filterCache().entries.clear();
    filterCache().bytes = 0;
}

}  // namespace cartoweave::render
