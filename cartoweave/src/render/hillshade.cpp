/*
 * Draws hillshading from elevation tiles into a display tile's pixel buffer. For each raster of
 * the layer's source, paint adds a border taken from the neighbours, has the prepare kernel turn
 * it into an image of slopes, and has the shade kernel light those slopes and blend the colours
 * into the target. Slope images are kept in a shared list, most recently used first, so a repaint
 * with other colours or lights skips the first two steps. The kernels are looked up once and kept
 * in shared state. They receive their parameters as plain float arrays, so the positions paint
 * writes and the positions the kernels read must be changed together.
 */
#include "cartoweave/src/render/hillshade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <numbers>

namespace cartoweave::render {
namespace {

// An index from int arithmetic that is never negative here.
constexpr std::size_t idx(int v) { return static_cast<std::size_t>(v); }

constexpr double kPi = std::numbers::pi;

// The bordered DEM's elevations differ only by the base shift, which the
// slopes do not depend on: it is passed as 0.
void prepareKernel(const std::array<float, 6>& u, const RgbaImage& bordered, SlopeImage& out) {
    // The input is the DEM with two extra pixels on each side and the output loses one of them,
    // because each slope needs a full 3 × 3 neighbourhood. A 256-pixel DEM arrives as 260 and
    // leaves as 258 pixels of slopes.
    const int b = bordered.size;
    const int size = b - 2;
    out.size = size;
    out.slopes.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 2, 0.0f);
    if (size < 1) return;
    std::vector<float> elevation(static_cast<std::size_t>(b) * static_cast<std::size_t>(b));
    for (std::size_t i = 0; i < elevation.size(); ++i) {
        const std::uint8_t* p = bordered.bytes.data() + i * 4;
        // Each byte is weighted by its factor from the encoding. With factors 256, 1 and 1/256,
        // the bytes 129, 44, 128 give 33068.5. The sum is formed in double and rounded to float
        // once.
        elevation[i] = static_cast<float>(p[0] * static_cast<double>(u[0]) + p[1] * static_cast<double>(u[1]) +
                                          p[2] * static_cast<double>(u[2]) - static_cast<double>(u[3]));
    }
    const double scale = u[5];
    auto e = [&](int x, int y) {
        return elevation[static_cast<std::size_t>(y) * static_cast<std::size_t>(b) + static_cast<std::size_t>(x)];
    };
    // Output pixel (i, j) is DEM pixel (i − 1, j − 1), bordered pixel (i + 1, j + 1).
    for (int j = 0; j < size; ++j) {
        const int y = j + 1;
        for (int i = 0; i < size; ++i) {
            const int x = i + 1;
            // Horn's weighted differences over the 3 × 3 neighbourhood.
            const double dx = (e(x + 1, y - 1) + 2 * e(x + 1, y) + e(x + 1, y + 1)) -
                              (e(x - 1, y - 1) + 2 * e(x - 1, y) + e(x - 1, y + 1));
            // Positive where the ground rises towards the bottom of the image, as dx is where it
            // rises to the right. On a plane rising h per pixel a difference is 8h, from weights 1
            // + 2 + 1 over a step of two pixels.
            const double dy = (e(x - 1, y + 1) + 2 * e(x, y + 1) + e(x + 1, y + 1)) -
                              (e(x - 1, y - 1) + 2 * e(x, y - 1) + e(x + 1, y - 1));
            float* o = out.slopes.data() +
                       (static_cast<std::size_t>(j) * static_cast<std::size_t>(size) + static_cast<std::size_t>(i)) * 2;
            // The two slopes of a pixel lie side by side, so a slope row holds size × 2 floats;
            // shadeRows relies on this for its stride and column offsets.
            o[0] = static_cast<float>(dx * scale);
            o[1] = static_cast<float>(dy * scale);
        }
    }
}

// Lights the slopes. Each light compares the surface's brightness with that
// of flat ground under the same light: brighter slopes take the highlight,
// darker ones the shadow, flat ground stays clear. The methods differ in how
// steepness enters and in the accent on steep slopes.
//
// One pass over the area: where each column reads the slopes is worked out
// once per tile, the rows once per row, and the method is a template
// argument, so the loop over pixels holds no call and no method switch.
struct ShadeLight {
    // A unit vector towards the light, and the brightness it gives to level ground.
    double x, y, z, flat;
    // Premultiplied shadow and highlight, already divided by the light count.
    double shadow[4], highlight[4];
};

// What stays the same for all pixels of one raster, worked out once by shadeKernel.
struct ShadeSetup {
    std::array<ShadeLight, 4> light{};
    int lights = 1;
    double accent[4] = {};
    double strength = 0;
    double accentWeight = 0;  // strength, × 1.5 for the combined method
};

// Where the columns of the area read the slopes: the left sample and the
// weight of the right one.
struct ShadeColumns {
    std::vector<std::uint32_t> offset;  // floats into a slope row
    std::vector<double> weight;
};

template <int Method, bool Nearest>
void shadeRows(const ShadeSetup& setup, const ShadeColumns& columns, const SlopeImage& slopes, PixelBuffer& target,
               PixelRect area, const std::array<float, 57>& u, double pixelScale) {
    const int size = slopes.size;
    // Side of the DEM without the border pixel that the slope image has on each side.
    const int length = size - 2;
    const double top = u[45], fv = u[47], scale = u[48];
    const double latTop = u[50], latBottom = u[51];
    // Steepens the ground before lighting: exaggeration 0 gives 0.5, 0.5 gives 1.5 and 1 gives
    // 2.5.
    const double relief = 0.5 + 2.0 * static_cast<double>(u[54]);
    const double strength = setup.strength;
    const float* data = slopes.slopes.data();
    const auto stride = static_cast<std::size_t>(size) * 2;
    const int lights = setup.lights;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const double cy = (y + 0.5) / pixelScale;
        // Position down the raster as a fraction, 0 at its top edge and 1 at its bottom edge,
        // taken at the centre of the target pixel.
        const double fy = (cy - top) * scale + fv;
        // Ground is shorter than the Mercator pixel by cos(latitude): slopes
        // grow by its inverse.
        const double latitude = (latTop + (latBottom - latTop) * std::clamp(fy, 0.0, 1.0)) * kPi / 180;
        // At latitude 60 the cosine is 0.5 and slopes double. The lower bound of 0.01 limits the
        // gain to a hundred times the relief near the poles.
        const double gain = relief / std::max(0.01, std::cos(latitude));
        auto* row =
            reinterpret_cast<std::uint32_t*>(target.data() + static_cast<std::size_t>(y) * target.stride()) + area.x;
        // The slope rows this pixel row reads, and the weight between them.
        const double py = 1 + fy * length;
        // Sample centres lie at half positions, hence the − 0.5. At the raster's top edge py is 1
        // and sy 0.5, halfway between the border row and the first DEM row, so the border is what
        // lets neighbouring tiles meet without a seam.
        const double sy = Nearest ? std::clamp(std::floor(py), 0.0, size - 1.0) : std::clamp(py - 0.5, 0.0, size - 1.0);
        // Capped at the last row but one, since the row below is read too. At the bottom limit sy
        // = size − 1 this gives a weight of 1 for that lower row.
        const int y0 = Nearest ? static_cast<int>(sy) : std::min(static_cast<int>(sy), size - 2);
        const double ty = Nearest ? 0.0 : sy - y0;
        const float* upper = data + static_cast<std::size_t>(y0) * stride;
        const float* lower = Nearest ? upper : upper + stride;
        for (int i = 0; i < area.width; ++i) {
            const std::uint32_t o = columns.offset[static_cast<std::size_t>(i)];
            double gx, gy;
            if constexpr (Nearest) {
                gx = upper[o];
                gy = upper[o + 1];
            } else {
                const double tx = columns.weight[static_cast<std::size_t>(i)];
                const float* a = upper + o;
                const float* c = lower + o;
                // Each pixel holds two floats, so a[0] and a[2] are the horizontal slopes of the
                // left and right sample, a[1] and a[3] their vertical ones. Blending slopes and
                // normalising afterwards keeps the normal at unit length.
                gx = (a[0] * (1 - tx) + a[2] * tx) * (1 - ty) + (c[0] * (1 - tx) + c[2] * tx) * ty;
                gy = (a[1] * (1 - tx) + a[3] * tx) * (1 - ty) + (c[1] * (1 - tx) + c[3] * tx) * ty;
            }
            gx *= gain;
            gy *= gain;
            // The unit normal of the surface z = f(x, y).
            const double norm = 1 / std::sqrt(gx * gx + gy * gy + 1);
            const double nx = -gx * norm, ny = -gy * norm, nz = norm;
            double r = 0, g = 0, b = 0, al = 0;
            for (int k = 0; k < lights; ++k) {
                const ShadeLight& l = setup.light[static_cast<std::size_t>(k)];
                // The cosine of the angle to the light, less the value for level ground: zero when
                // flat, positive when turned towards the light, negative when turned away.
                double difference = nx * l.x + ny * l.y + nz * l.z - l.flat;
                if constexpr (Method == 3) difference *= 1 - nz;  // igor: only slopes, softly
                else if constexpr (Method == 1) difference = std::max(-1.0, std::min(1.0, difference * 0.75));
                const bool bright = difference >= 0;
                const double f = std::min(1.0, (bright ? difference : -difference) * strength);
                const double* c = bright ? l.highlight : l.shadow;
                // Lays this light's premultiplied colour over those of the lights before it; what
                // was there keeps the share that the new colour leaves uncovered.
                const double k1 = 1 - c[3] * f;
                r = c[0] * f + r * k1;
                g = c[1] * f + g * k1;
                b = c[2] * f + b * k1;
                al = c[3] * f + al * k1;
            }
            if constexpr (Method == 0 || Method == 2) {
                // Steep slopes take the accent colour (combined: darker still).
                const double steep = std::min(1.0, (1 - nz) * setup.accentWeight);
                // The accent goes beneath the light colours and fills only the coverage they
                // leave, so a pixel already opaque is not changed by it.
                const double k1 = 1 - al;
                r += setup.accent[0] * steep * k1;
                g += setup.accent[1] * steep * k1;
                b += setup.accent[2] * steep * k1;
                al += setup.accent[3] * steep * k1;
            }
            // An alpha of at most half a step would round to 0 and leave the pixel as it was. The
            // negated test also skips a NaN, which must not reach the rounding.
            if (!(al > 0.5 / 255)) continue;
            // Bytes rounded to nearest; colour never above alpha.
            const auto a8 = static_cast<std::uint32_t>(std::lrint(std::min(al, 1.0) * 255));
            auto channel = [a8](double v) {
                const auto c8 = static_cast<std::uint32_t>(std::lrint(std::clamp(v, 0.0, 1.0) * 255));
                return c8 < a8 ? c8 : a8;
            };
            const std::uint32_t sr = channel(r), sg = channel(g), sb = channel(b);
            const std::uint32_t dst = row[i];
            const std::uint32_t inv = 255 - a8;
            auto blend = [inv](std::uint32_t s, std::uint32_t d) {
                // Divides d × inv by 255 with rounding, using shifts alone: d = 200 and inv = 127
                // give 25528, then 25627 >> 8 = 100, where the exact quotient is 99.6.
                const std::uint32_t t = d * inv + 128;
                const std::uint32_t v = s + ((t + (t >> 8)) >> 8);
                // Two rounded terms can add up to 256; without the cap the excess would carry into
                // the next channel of the word.
                return v < 255 ? v : 255;
            };
            row[i] = (blend(a8, dst >> 24) << 24) | (blend(sr, (dst >> 16) & 0xff) << 16) |
                     (blend(sg, (dst >> 8) & 0xff) << 8) | blend(sb, dst & 0xff);
        }
    }
}

void shadeKernel(const std::array<float, 57>& u, const SlopeImage& slopes, PixelBuffer& target, double pixelScale,
                 PixelRect area) {
    const int size = slopes.size;
    // At least one DEM pixel inside the border is needed, and bilinear reading needs two adjacent
    // samples.
    if (size < 3 || area.empty()) return;
    const int length = size - 2;
    const double left = u[44], fu = u[46], scale = u[48];
    const int method = static_cast<int>(u[53]);
    // Enters twice: the colour strength is twice this value and is full from 0.5 upwards, while
    // the relief in shadeRows keeps growing up to 1.
    const double exaggeration = u[54];
    const bool nearest = u[55] != 0;
    ShadeSetup setup;
    setup.lights = std::clamp(static_cast<int>(u[56]), 1, 4);
    // The strength of the colours.
    setup.strength = std::clamp(exaggeration * 2, 0.0, 1.0);
    setup.accentWeight = setup.strength * (method == 2 ? 1.5 : 1.0);
    // Each light's colours are scaled down by the number of lights, alpha included, so that four
    // lights together do not cover far more than one would.
    const double share = 1.0 / setup.lights;
    for (int i = 0; i < setup.lights; ++i) {
        const double direction = u[static_cast<std::size_t>(i)];
        const double altitude = u[idx(4 + i)];
        ShadeLight& l = setup.light[static_cast<std::size_t>(i)];
        // Towards the light, in (east, south, up); the direction arrives
        // turned by half a circle.
        l.x = -std::sin(direction) * std::cos(altitude);
        // y points south. A style direction of 0, north, arrives as π and gives x = 0 and a
        // negative y, which is towards the north.
        l.y = std::cos(direction) * std::cos(altitude);
        l.z = std::sin(altitude);
        // Level ground has the normal (0, 0, 1), so its brightness is just the light's upward
        // part.
        l.flat = std::sin(altitude);
        for (int c = 0; c < 4; ++c) {
            // Four floats per light: shadows fill positions 12 to 27 and highlights 28 to 43; the
            // accent sits at 8 to 11. They are already premultiplied, so scaling all four keeps
            // them valid.
            l.shadow[c] = u[idx(12 + 4 * i + c)] * share;
            l.highlight[c] = u[idx(28 + 4 * i + c)] * share;
        }
    }
    for (int c = 0; c < 4; ++c) setup.accent[c] = u[idx(8 + c)];

    ShadeColumns columns;
    columns.offset.resize(static_cast<std::size_t>(area.width));
    columns.weight.resize(static_cast<std::size_t>(area.width));
    for (int i = 0; i < area.width; ++i) {
        const double cx = (area.x + i + 0.5) / pixelScale;
        // Position in slope pixels, where 1 is the raster's left edge. For a 256-pixel DEM drawn
        // at the same size, target pixel 0 has cx = 0.5 and px = 1.5; after the half-pixel shift
        // it reads slope pixel 1, which is DEM pixel 0, with weight 0.
        const double px = 1 + ((cx - left) * scale + fu) * length;
        int x0 = 0;
        double tx = 0;
        if (nearest) {
            x0 = std::clamp(static_cast<int>(std::floor(px)), 0, size - 1);
        } else {
            const double sx = std::clamp(px - 0.5, 0.0, size - 1.0);
            // Leaves room for the right-hand sample, in the same way as the rows do.
            x0 = std::min(static_cast<int>(sx), size - 2);
            tx = sx - x0;
        }
        // Doubled here because each slope pixel is two floats; the inner loop can then add the
        // offset directly.
        columns.offset[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(x0) * 2;
        columns.weight[static_cast<std::size_t>(i)] = tx;
    }
    using Rows = void (*)(const ShadeSetup&, const ShadeColumns&, const SlopeImage&, PixelBuffer&, PixelRect,
                          const std::array<float, 57>&, double);
    // The column is the method number that ShadeParameters::of assigns and the row the sampling
    // mode, so a new method needs an entry in both rows and a matching number there.
    static constexpr Rows kRows[2][5] = {
        {shadeRows<0, false>, shadeRows<1, false>, shadeRows<2, false>, shadeRows<3, false>, shadeRows<4, false>},
        {shadeRows<0, true>, shadeRows<1, true>, shadeRows<2, true>, shadeRows<3, true>, shadeRows<4, true>}};
    kRows[nearest ? 1 : 0][std::clamp(method, 0, 4)](setup, columns, slopes, target, area, u, pixelScale);
}

struct LoadState {
    // Set by the first attempt whatever its outcome, so a failed lookup warns once and is not
    // repeated for each tile.
    bool attempted = false;
    std::optional<HillshadePrograms> programs;
};
LoadState& loadState() {
    static LoadState state;
    return state;
}

// Slope images kept per raster key, DEM pixels and the pixels of the
// neighbours used; weak, so an entry of images that are gone is never found.
struct SlopeEntry {
    TileKey key{0, 0, 0};
    DemEncoding encoding{};
    // The DEM image first, then the eight neighbours (null where missing).
    std::array<std::weak_ptr<const void>, 9> owners;
    // Pixel addresses, only compared and not read through. An address can be reused after an image
    // is freed, which is why the owners are compared as well.
    std::array<const std::uint8_t*, 9> bits{};
    std::shared_ptr<const SlopeImage> slopes;
};
std::list<SlopeEntry>& slopeCache() {
    static std::list<SlopeEntry> cache;
    return cache;
}
// Slope images beyond this many bytes push out the least recently used (a
// 512-pixel DEM tile makes about 2 MB of slopes).
constexpr std::size_t kSlopeBytes = 32u << 20;
std::size_t slopeBytes(const std::list<SlopeEntry>& cache) {
    std::size_t bytes = 0;
    for (const SlopeEntry& e : cache) bytes += e.slopes->slopes.size() * sizeof(float);
    return bytes;
}

// Remainder that is never negative for a positive b: −1 modulo 8 is 7, where the language's own
// operator gives −1. Tile columns wrap around the world with it.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

double latitudeOfRow(double y, std::int64_t z) {
    // Inverse Web Mercator for a tile row edge: y = 0 gives about 85.05 degrees, the middle edge
    // 0, and the last edge about −85.05.
    return std::atan(std::sinh(kPi - 2 * kPi * y / std::ldexp(1.0, static_cast<int>(z)))) * 180 / kPi;
}

// The RGB bytes of one pixel of a decoded image.
void rgbAt(const DecodedImage& image, int x, int y, std::uint8_t* out) {
    const std::uint8_t* p =
        image.bits() + static_cast<std::size_t>(y) * image.bytesPerLine() + static_cast<std::size_t>(x) * 4;
    switch (image.format()) {
    case PixelFormat::rgba8888:
    case PixelFormat::rgba8888Premultiplied:
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        break;
    case PixelFormat::argb32:
    case PixelFormat::argb32Premultiplied: {
        std::uint32_t v = 0;
        // The word is copied out and taken apart by shifts, so neither alignment nor the machine's
        // byte order matters.
        std::memcpy(&v, p, 4);
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        break;
    }
    }
    out[3] = 255;
}

}  // namespace

// Knows just the two package paths. Each program carries the kernel of its own kind and null for
// the other, which is what load checks before accepting it.
HillshadeProgramLookup builtinHillshadePrograms() {
    return [](const std::string& key) -> std::variant<HillshadeProgram, std::string> {
        const std::string folder = "packages/cartoweave/shaders/";
        if (key == folder + HillshadePrograms::kPrepareAsset) return HillshadeProgram{prepareKernel, nullptr};
        if (key == folder + HillshadePrograms::kShadeAsset) return HillshadeProgram{nullptr, shadeKernel};
        return "no asset " + key;
    };
}

const HillshadePrograms* HillshadePrograms::load(const HillshadeProgramLookup& lookup, Logger logger) {
    LoadState& state = loadState();
    // Only the first call uses its lookup and logger; later calls return the first outcome, null
    // after a failure, until resetForTests clears the state.
    if (state.attempted) return loaded();
    state.attempted = true;
    std::string error;
    auto program = [&](const char* name) -> std::optional<HillshadeProgram> {
        // The package path is tried before the bare folder. If both fail, the message from the
        // second one is what gets logged.
        for (const char* folder : {"packages/cartoweave/shaders/", "shaders/"}) {
            auto found = lookup ? lookup(std::string(folder) + name)
                                : std::variant<HillshadeProgram, std::string>(std::string("no asset lookup"));
            if (const auto* p = std::get_if<HillshadeProgram>(&found)) return *p;
            error = std::get<std::string>(found);
        }
        return std::nullopt;
    };
    const std::optional<HillshadeProgram> prepare = program(kPrepareAsset);
    // Not looked up when the first program is missing, so the error text still names the one that
    // failed first.
    const std::optional<HillshadeProgram> shade = prepare ? program(kShadeAsset) : std::nullopt;
    if (!prepare || !shade || !prepare->prepare || !shade->shade) {
        if (prepare && shade) error = "a program has no kernel of its kind";
        logger.warn("hillshade layers are not drawn: their shaders did not load (" + error + ")");
        return nullptr;
    }
    state.programs = HillshadePrograms{prepare->prepare, shade->shade};
    return loaded();
}

const HillshadePrograms* HillshadePrograms::loaded() {
    const LoadState& state = loadState();
    // Points into the shared state, so the pointer must not be kept across resetForTests.
    return state.programs ? &*state.programs : nullptr;
}

void HillshadePrograms::resetForTests() {
    loadState() = {};
    // Cached slopes were made by the kernel being dropped and would otherwise be reused with the
    // next one.
    HillshadeRenderer::clearSlopeCache();
}

ShadeParameters ShadeParameters::of(const HillshadeThemeLayer& layer, const EvalContext& context, double exaggeration) {
    ShadeParameters p;
    const std::string method = layer.method.eval(context);
    // These numbers are the template arguments of shadeRows and the columns of its table. A name
    // not listed here falls back to 0.
    p.method = method == "basic"              ? 1
               : method == "combined"         ? 2
               : method == "igor"             ? 3
               : method == "multidirectional" ? 4
                                              : 0;
    p.exaggeration = exaggeration;
    p.nearest = layer.resampling.eval(context) == "nearest";
    if (p.method == 4) {
        // The longest of the four lists decides how many lights there are, within 1 to 4: three
        // directions and one shadow colour make three lights that share the colour. The other
        // methods keep the default count.
        const std::size_t longest = std::max({layer.illuminationDirections.size(), layer.illuminationAltitudes.size(),
                                              layer.shadowColors.size(), layer.highlightColors.size()});
        p.lightCount = static_cast<int>(std::clamp<std::size_t>(longest, 1, 4));
    }
    // Lists shorter than the light count repeat their last entry.
    auto padded = [](const auto& list, int i) -> const auto& {
        // An empty list would wrap size() − 1 around, so callers test for empty first and use a
        // default instead.
        return list[std::min(static_cast<std::size_t>(i), list.size() - 1)];
    };
    for (int i = 0; i < p.lightCount; ++i) {
        const double direction =
            layer.illuminationDirections.empty() ? 335 : padded(layer.illuminationDirections, i).eval(context);
        const double altitude =
            layer.illuminationAltitudes.empty() ? 45 : padded(layer.illuminationAltitudes, i).eval(context);
        // The half turn that shadeKernel expects is added here: 335 degrees becomes 5.847 + 3.142
        // = 8.988 radians. Sine and cosine do not need it reduced.
        p.directions.push_back(direction * kPi / 180 + kPi);
        // NaN is tested for separately because std::clamp would pass it on; it counts as a light
        // at the horizon.
        p.altitudes.push_back((std::isnan(altitude) ? 0 : std::clamp(altitude, 0.0, 90.0)) * kPi / 180);
        p.shadows.push_back(layer.shadowColors.empty() ? Color{0, 0, 0, 1}
                                                       : canvasColor(padded(layer.shadowColors, i).eval(context)));
        p.highlights.push_back(layer.highlightColors.empty()
                                   ? Color{1, 1, 1, 1}
                                   : canvasColor(padded(layer.highlightColors, i).eval(context)));
    }
    p.accent = canvasColor(layer.accentColor.eval(context));
    return p;
}

std::optional<TileKey> HillshadeRenderer::neighbourKey(const TileKey& key, int dx, int dy) {
    // With zoom held to 62, the shift below stays within a signed 64-bit integer.
    if (key.z < 0 || key.z > 62) return std::nullopt;
    const std::int64_t n = std::int64_t{1} << key.z;
    const std::int64_t y = key.y + dy;
    if (y < 0 || y >= n) return std::nullopt;
    // Columns wrap at the antimeridian and rows do not: at zoom 3 the left neighbour of x = 0 is x
    // = 7, while the tile above y = 0 does not exist.
    return TileKey(key.z, floorMod(key.x + dx, n), y);
}

std::vector<std::pair<int, int>> HillshadeRenderer::neighboursNeeded(const TileKey& display, const TileKey& raster) {
    // A raster as deep as the display tile or deeper may show all its edges, so all eight
    // neighbours are wanted.
    bool leftSide = true, topSide = true, rightSide = true, bottomSide = true;
    if (raster.z < display.z) {
        const TileFraction f = display.fractionOf(raster);
        // A coarser raster shows only a part, and only the raster edges that this part touches
        // need a neighbour. Offsets 0 and 0.5 with size 0.5, the lower left quarter, leave the
        // left, lower left and lower neighbours.
        leftSide = f.xOffset == 0;
        topSide = f.yOffset == 0;
        rightSide = f.xOffset + f.size >= 1;
        bottomSide = f.yOffset + f.size >= 1;
    }
    std::vector<std::pair<int, int>> out;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            if ((dx < 0 && !leftSide) || (dx > 0 && !rightSide) || (dy < 0 && !topSide) || (dy > 0 && !bottomSide))
                continue;
            out.emplace_back(dx, dy);
        }
    }
    return out;
}

double HillshadeRenderer::slopeScale(int size, std::int64_t zoom) {
    const double z = static_cast<double>(zoom);
    double e = 0;
    // Below zoom 15 e is negative and makes slopes steeper, since relief would otherwise fade on
    // small scales: at zoom 10 it is −1.5, a factor of about 2.83.
    if (z < 15) e = (z - 15) * (z < 2 ? 0.4 : z < 4.5 ? 0.35 : 0.3);
    // Proportional to the pixel count, because twice the pixels halve the step between them. The 3
    // in the exponent divides by 8 and so cancels the eightfold difference from prepareKernel's
    // weights.
    return size / std::exp2(3 + 25.2562 + e - z);
}

std::optional<RgbaImage> HillshadeRenderer::bordered(const DecodedImage& image,
                                                     const std::function<const DecodedImage*(int, int)>& lookup) {
    const int l = image.width();
    if (image.isNull() || l != image.height() || l < 2) return std::nullopt;
    // Two pixels on each side: one is used up by the slope computation, and the other gives the
    // shade kernel slopes just outside the tile to interpolate with.
    const int b = l + 4;
    RgbaImage out{b, std::vector<std::uint8_t>(static_cast<std::size_t>(b) * static_cast<std::size_t>(b) * 4)};
    auto at = [&](int x, int y) {
        return out.bytes.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(b) + static_cast<std::size_t>(x)) * 4;
    };
    // The image itself, then its edges replicated into the border.
    for (int y = 0; y < l; ++y)
        for (int x = 0; x < l; ++x) rgbAt(image, x, y, at(x + 2, y + 2));
    for (int y = 0; y < b; ++y) {
        for (int x = 0; x < b; ++x) {
            if (x >= 2 && x < l + 2 && y >= 2 && y < l + 2) continue;
            // Clamping both coordinates also fills the corners, each from the nearest corner
            // pixel. This is what remains where a neighbour is missing.
            std::memcpy(at(x, y), at(std::clamp(x, 2, l + 1), std::clamp(y, 2, l + 1)), 4);
        }
    }
    // Neighbours of the same size replace the replicated edge with their own
    // two rows or columns next to the tile.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const DecodedImage* n = lookup ? lookup(dx, dy) : nullptr;
            // A neighbour of another size has pixels of another width, so its rows would not line
            // up; the replicated edge stays.
            if (!n || n->isNull() || n->width() != l || n->height() != l) continue;
            for (int y = 0; y < b; ++y) {
                const int sy = y - 2 - dy * l;
                if (sy < 0 || sy >= l) continue;
                for (int x = 0; x < b; ++x) {
                    // Column in the neighbour's own pixels. For the left neighbour with l = 256, x
                    // = 0 and 1 map to 254 and 255, its last two columns, and x = 2 falls outside.
                    const int sx = x - 2 - dx * l;
                    if (sx < 0 || sx >= l) continue;
                    rgbAt(*n, sx, sy, at(x, y));
                }
            }
        }
    }
    return out;
}

// Returns true once at least one raster has been shaded into the buffer, and false, with the
// buffer untouched, when a condition for drawing is not met.
bool HillshadeRenderer::paint(const PaintTarget& target, const HillshadeThemeLayer& layer, const TileData& data,
                              const EvalContext& context) {
    const HillshadePrograms* programs = HillshadePrograms::loaded();
    if (!programs && !loadState().attempted) programs = HillshadePrograms::load();
    if (!programs || !layer.source || !data.content || !data.demEncodings) return false;
    const auto encodingIt = data.demEncodings->find(*layer.source);
    if (encodingIt == data.demEncodings->end()) return false;
    const DemEncoding encoding = encodingIt->second;
    std::vector<const RasterTile*> rasters;
    // The source's own raster is preferred; deeper ones, each covering a part of the tile, are
    // used only when it is absent.
    if (const auto it = data.content->rasters.find(*layer.source); it != data.content->rasters.end()) {
        rasters.push_back(&it->second);
    } else if (const auto d = data.content->descendantRasters.find(*layer.source);
               d != data.content->descendantRasters.end()) {
        for (const RasterTile& t : d->second) rasters.push_back(&t);
    }
    if (rasters.empty()) return false;
    const double exaggerationRaw = layer.exaggeration.eval(context);
    // NaN becomes 0 and so draws nothing, like an exaggeration of zero.
    const double exaggeration = std::isnan(exaggerationRaw) ? 0 : std::clamp(exaggerationRaw, 0.0, 1.0);
    if (!(exaggeration > 0)) return false;

    std::vector<std::pair<TileKey, const DecodedImage*>> images;
    images.reserve(rasters.size() + 8);
    // Drawn rasters come first and take part in the neighbour search too, so descendants lying
    // side by side supply each other's borders.
    for (const RasterTile* r : rasters) images.emplace_back(r->key, &r->image);
    if (const auto n = data.content->neighbourRasters.find(*layer.source); n != data.content->neighbourRasters.end()) {
        for (const RasterTile& t : n->second) images.emplace_back(t.key, &t.image);
    }
    auto imageOf = [&](const TileKey& key) -> const DecodedImage* {
        for (const auto& [k, image] : images) {
            if (k == key) return image;
        }
        return nullptr;
    };
    const ShadeParameters params = ShadeParameters::of(layer, context, exaggeration);
    bool drew = false;
    for (const RasterTile* raster : rasters) {
        const DecodedImage& dem = raster->image;
        if (dem.isNull() || dem.width() != dem.height() || dem.width() < 2) continue;
        auto neighbour = [&](int dx, int dy) -> const DecodedImage* {
            const std::optional<TileKey> key = neighbourKey(raster->key, dx, dy);
            return key ? imageOf(*key) : nullptr;
        };
        // Cache lookup by the raster, its pixels and its neighbours' pixels.
        SlopeEntry probe;
        probe.key = raster->key;
        probe.encoding = encoding;
        probe.owners[0] = dem.owner();
        probe.bits[0] = dem.bits();
        // Slots follow the same dy, dx order on every call, so the entry and the probe can be
        // compared position by position.
        std::size_t slot = 1;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const DecodedImage* n = neighbour(dx, dy);
                // The same conditions under which bordered uses a neighbour. Once a missing one
                // becomes usable its slot changes, the old entry no longer matches, and the slopes
                // are made anew with the proper edge.
                const bool usable = n && !n->isNull() && n->width() == dem.width() && n->height() == dem.height();
                if (usable) {
                    probe.owners[slot] = n->owner();
                    probe.bits[slot] = n->bits();
                }
                ++slot;
            }
        }
        std::shared_ptr<const SlopeImage> slopes;
        std::list<SlopeEntry>& cache = slopeCache();
        // Without an owner the lifetime of the pixels cannot be followed, so the slopes are made
        // for this call and not kept.
        const bool cacheable = dem.owner() != nullptr;
        for (auto it = cache.begin(); cacheable && it != cache.end(); ++it) {
            bool same = it->key == probe.key && it->encoding == probe.encoding && it->bits == probe.bits;
            for (std::size_t i = 0; same && i < 9; ++i) {
                same = probe.bits[i] == nullptr || it->owners[i].lock() == probe.owners[i].lock();
            }
            if (same) {
                // Moves the entry to the front, where trimming reaches it last. Splicing leaves
                // the iterator valid, so it can still be read below.
                cache.splice(cache.begin(), cache, it);
                slopes = it->slopes;
                break;
            }
        }
        if (!slopes) {
            const std::optional<RgbaImage> border = bordered(dem, neighbour);
            if (!border) continue;
            const int l = dem.width();
            // In the order prepareKernel reads them: three byte factors, the base shift, the
            // bordered size and the slope scale.
            const std::array<float, 6> uniforms{static_cast<float>(encoding.redFactor),
                                                static_cast<float>(encoding.greenFactor),
                                                static_cast<float>(encoding.blueFactor),
                                                0.0f,
                                                static_cast<float>(l + 4),
                                                static_cast<float>(slopeScale(l, raster->key.z))};
            auto made = std::make_shared<SlopeImage>();
            programs->prepare(uniforms, *border, *made);
            slopes = made;
            if (cacheable) {
                std::erase_if(cache, [](const SlopeEntry& e) { return e.owners[0].expired(); });
                probe.slopes = slopes;
                // The new entry goes in front and the oldest ones are trimmed from the back. One
                // entry is kept regardless of its size.
                cache.push_front(std::move(probe));
                while (cache.size() > 1 && slopeBytes(cache) > kSlopeBytes) cache.pop_back();
            }
        }
        // Placement of the raster in the display tile.
        const TileKey& rk = raster->key;
        const TileKey& dk = data.key;
        double left = 0, top = 0, side = 256, u = 0, v = 0, scale = 1.0 / 256;
        if (rk.z > dk.z) {
            // The raster is deeper and fills part of the tile. For display x = 10 and a raster one
            // level deeper at x = 21, f is 2 and c is 1: side 128, left 128 and scale 1/128.
            const std::int64_t f = std::int64_t{1} << std::min<std::int64_t>(rk.z - dk.z, 62);
            const double c =
                static_cast<double>(floorMod(rk.x - dk.x * f, std::int64_t{1} << std::min<std::int64_t>(rk.z, 62)));
            const double r = static_cast<double>(rk.y - dk.y * f);
            side = 256.0 / static_cast<double>(f);
            left = c / static_cast<double>(f) * 256;
            top = r / static_cast<double>(f) * 256;
            scale = 1 / side;
        } else {
            // The raster is as deep or coarser and the tile shows a window of it. For display x =
            // 21 over a raster one level up at x = 10, u is 0.5 and scale 1/512, so the tile's
            // right edge reaches exactly 1.
            const std::int64_t f = std::int64_t{1} << std::min<std::int64_t>(dk.z - rk.z, 62);
            u = static_cast<double>(floorMod(dk.x - rk.x * f, std::int64_t{1} << std::min<std::int64_t>(dk.z, 62))) /
                static_cast<double>(f);
            v = static_cast<double>(dk.y - rk.y * f) / static_cast<double>(f);
            scale = 1.0 / static_cast<double>(f) / 256;
        }
        std::array<float, 57> uniforms{};
        const int last = params.lightCount - 1;
        for (int i = 0; i < 4; ++i) {
            // All four slots are filled, repeating the last light where there are fewer; the
            // kernel reads only as many as the light count passed in position 56.
            const auto e = static_cast<std::size_t>(std::min(i, last));
            uniforms[static_cast<std::size_t>(i)] = static_cast<float>(params.directions[e]);
            uniforms[idx(4 + i)] = static_cast<float>(params.altitudes[e]);
            auto put = [&](int base, const Color& c) {
                // Premultiplied here, because the kernel composites without multiplying by alpha
                // again.
                uniforms[static_cast<std::size_t>(base)] = static_cast<float>(c.r * c.a);
                uniforms[idx(base + 1)] = static_cast<float>(c.g * c.a);
                uniforms[idx(base + 2)] = static_cast<float>(c.b * c.a);
                uniforms[idx(base + 3)] = static_cast<float>(c.a);
            };
            put(12 + 4 * i, params.shadows[e]);
            put(28 + 4 * i, params.highlights[e]);
            if (i == 0) put(8, params.accent);
        }
        uniforms[44] = static_cast<float>(left);
        uniforms[45] = static_cast<float>(top);
        uniforms[46] = static_cast<float>(u);
        uniforms[47] = static_cast<float>(v);
        uniforms[48] = uniforms[49] = static_cast<float>(scale);
        // Latitudes of the raster's own top and bottom edges, not the display tile's, since the
        // kernel interpolates between them by its position in the raster.
        uniforms[50] = static_cast<float>(latitudeOfRow(static_cast<double>(rk.y), rk.z));
        uniforms[51] = static_cast<float>(latitudeOfRow(static_cast<double>(rk.y) + 1, rk.z));
        uniforms[52] = static_cast<float>(slopes->size);
        uniforms[53] = static_cast<float>(params.method);
        uniforms[54] = static_cast<float>(params.exaggeration);
        uniforms[55] = params.nearest ? 1.0f : 0.0f;
        uniforms[56] = static_cast<float>(params.lightCount);
        // Placement is in 256-unit tile coordinates, so it is multiplied by the pixel scale to
        // give buffer pixels; a raster that covers none of them does not count as drawn.
        const PixelRect area = pixelRectOf(
            {left * target.pixelScale, top * target.pixelScale, side * target.pixelScale, side * target.pixelScale},
            target.buffer.width(), target.buffer.height());
        if (area.empty()) continue;
        programs->shade(uniforms, *slopes, target.buffer, target.pixelScale, area);
        drew = true;
    }
    return drew;
}

std::size_t HillshadeRenderer::cachedSlopeImages() { return slopeCache().size(); }
void HillshadeRenderer::clearSlopeCache() { slopeCache().clear(); }

}  // namespace cartoweave::render
