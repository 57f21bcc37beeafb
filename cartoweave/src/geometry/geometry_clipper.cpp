#include "cartoweave/src/geometry/geometry_clipper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace cartoweave::geometry {

namespace {

// The run being gathered; it only grows, so clipping a long line allocates
// nothing but its finished runs. Per thread: the clipper runs wherever the
// rasterizer does.
thread_local std::vector<float> runScratch(512);

void growRunScratch(std::size_t needed) {
    std::size_t size = runScratch.size();
    while (size < needed) size *= 2;
    runScratch.resize(size);
}

// The two buffers the ring passes write into, one after the other.
thread_local std::vector<float> ringPassA;
thread_local std::vector<float> ringPassB;

float* passBuffer(std::vector<float>& buffer, std::size_t inputValues) {
    const std::size_t needed = 2 * inputValues + 8;
    if (buffer.size() < needed) buffer.resize(needed);
    return buffer.data();
}

bool finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// Both ends strictly beyond the same side: what the segment clip would
// reject, found without its divisions.
bool beyondOneSide(const ClipRect& clip, float ax, float ay, float bx, float by) {
    return (ax < clip.left && bx < clip.left) || (ax > clip.right && bx > clip.right) ||
           (ay < clip.top && by < clip.top) || (ay > clip.bottom && by > clip.bottom);
}

// Segment lengths are worked out a block at a time in a loop of their own:
// with a fixed count (and without errno, see CMakeLists.txt) the compiler
// turns it into vector square roots. One square root per vertex is otherwise
// most of the cost of clipping a long line.
constexpr std::size_t kLengthBlock = 256;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

template <std::size_t Count>
void segmentLengthsOf(const float* points, std::size_t count, double* lengths) {
    for (std::size_t i = 0; i < (Count ? Count : count); ++i) {
        const double dx = static_cast<double>(points[2 * i + 2]) - points[2 * i];
        const double dy = static_cast<double>(points[2 * i + 3]) - points[2 * i + 1];
        lengths[i] = std::sqrt(dx * dx + dy * dy);
    }
}

void segmentLengths(const float* points, std::size_t count, double* lengths) {
    if (count == kLengthBlock) {
        segmentLengthsOf<kLengthBlock>(points, count, lengths);
    } else {
        segmentLengthsOf<0>(points, count, lengths);
    }
}

// One Sutherland–Hodgman pass over `count` points at `in` into `out`; returns
// the number of points written. `Vertical` edges sit at x = edge, the others
// at y = edge; `Low` keeps the side of greater coordinates.
template <bool Vertical, bool Low>
std::size_t clipPass(const float* in, std::size_t count, float* out, double edge) {
    auto inside = [edge](float x, float y) {
        const double v = Vertical ? x : y;
        return Low ? v >= edge : v <= edge;
    };
    std::size_t written = 0;
    double px = in[2 * count - 2];
    double py = in[2 * count - 1];
    bool prevInside = inside(static_cast<float>(px), static_cast<float>(py));
    for (std::size_t i = 0; i < count; ++i) {
        const float x = in[2 * i];
        const float y = in[2 * i + 1];
        const bool here = inside(x, y);
        if (here != prevInside) {
            if (Vertical) {
                out[written++] = static_cast<float>(edge);
                out[written++] = static_cast<float>(py + (y - py) * (edge - px) / (x - px));
            } else {
                out[written++] = static_cast<float>(px + (x - px) * (edge - py) / (y - py));
                out[written++] = static_cast<float>(edge);
            }
        }
        if (here) {
            out[written++] = x;
            out[written++] = y;
        }
        px = x;
        py = y;
        prevInside = here;
    }
    return written / 2;
}

}  // namespace

ClippedRuns clipPolyline(std::span<const float> run, const ClipRect& clip, bool closed) {
    ClippedRuns out;
    const std::size_t n = run.size() / 2;
    if (n < 2) return out;

    // A run holds at most every point and the ring's first point again.
    if (runScratch.size() < 2 * n + 2) growRunScratch(2 * n + 2);
    float* const scratch = runScratch.data();
    std::size_t used = 0;
    bool open = false;
    double runStart = 0;
    auto endRun = [&] {
        if (open && used >= 4) {
            out.runs.emplace_back(scratch, scratch + used);
            out.startDistances.push_back(runStart);
        }
        open = false;
        used = 0;
    };

    double walked = 0;
    // Whether nothing of the line has been walked yet, and whether the first
    // run kept begins at the line's first point.
    bool atFirstPoint = true;
    bool firstRunAtFirstPoint = false;
    bool reachesFirstPoint = false;
    const std::size_t segments = closed ? n : n - 1;
    const float* const points = run.data();
    std::array<double, kLengthBlock> lengths{};
    SegmentClip segment;
    auto insidePoint = [&clip](float x, float y) {
        return x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
    };
    // Each segment starts where the last one ended: its inside test is kept.
    bool startInside = insidePoint(points[0], points[1]);
    for (std::size_t block = 0; block < segments; block += kLengthBlock) {
        const std::size_t blockEnd = std::min(segments, block + kLengthBlock);
        // The closing segment of a ring wraps to the first point: measured alone.
        const std::size_t straight = std::min(blockEnd, n - 1);
        if (straight > block) segmentLengths(points + 2 * block, straight - block, lengths.data());
        for (std::size_t i = block; i < blockEnd; ++i) {
            if (open && startInside) {
                // Inside an open run (the last point kept is this segment's
                // start): segments whose end is inside only extend it. Any
                // other segment leaves this loop and takes the full path.
                for (; i < straight; ++i) {
                    const float bx = points[2 * i + 2];
                    const float by = points[2 * i + 3];
                    const double length = lengths[i - block];
                    if (!insidePoint(bx, by) || !(length < kInfinity) || length == 0) break;
                    scratch[used++] = bx;
                    scratch[used++] = by;
                    walked += length;
                }
                if (i == blockEnd) break;
            } else if (!open) {
                // Between runs: segments wholly beyond one side only add
                // their length.
                const std::size_t from = i;
                for (; i < straight; ++i) {
                    const float ax = points[2 * i];
                    const float ay = points[2 * i + 1];
                    const float bx = points[2 * i + 2];
                    const float by = points[2 * i + 3];
                    const double length = lengths[i - block];
                    if (!beyondOneSide(clip, ax, ay, bx, by) || !(length < kInfinity)) break;
                    atFirstPoint = atFirstPoint && length == 0;
                    walked += length;
                }
                if (i != from) startInside = false;
                if (i == blockEnd) break;
            }
            const std::size_t j = i + 1 == n ? 0 : i + 1;
            const float ax = points[2 * i];
            const float ay = points[2 * i + 1];
            const float bx = points[2 * j];
            const float by = points[2 * j + 1];
            const double dx = static_cast<double>(bx) - ax;
            const double dy = static_cast<double>(by) - ay;
            const double length = j == 0 ? std::sqrt(dx * dx + dy * dy) : lengths[i - block];
            const bool endInside = insidePoint(bx, by);
            const bool bothInside = startInside && endInside;
            startInside = endInside;
            // Also false for NaN: a NaN or infinite end has no place to cut
            // the segment at.
            if (!(length < kInfinity)) {
                endRun();
                atFirstPoint = false;
                continue;
            }
            if (length == 0) continue;
            // Both ends inside is the common case: no divisions for it.
            if (bothInside) {
                segment.t0 = 0;
                segment.t1 = 1;
            } else if (beyondOneSide(clip, ax, ay, bx, by)) {
                segment.t0 = segment.t1 = 0;
            } else if (!segment.clip(clip, ax, ay, dx, dy)) {
                segment.t1 = segment.t0;
            }
            if (segment.t1 <= segment.t0) {
                endRun();
            } else {
                if (!open || segment.t0 > 0) {
                    endRun();
                    open = true;
                    runStart = walked + segment.t0 * length;
                    if (segment.t0 == 0) {
                        if (atFirstPoint && out.runs.empty()) firstRunAtFirstPoint = true;
                        scratch[used++] = ax;
                        scratch[used++] = ay;
                    } else {
                        scratch[used++] = static_cast<float>(ax + segment.t0 * dx);
                        scratch[used++] = static_cast<float>(ay + segment.t0 * dy);
                    }
                }
                if (segment.t1 == 1) {
                    scratch[used++] = bx;
                    scratch[used++] = by;
                    if (j == 0) reachesFirstPoint = true;
                } else {
                    scratch[used++] = static_cast<float>(ax + segment.t1 * dx);
                    scratch[used++] = static_cast<float>(ay + segment.t1 * dy);
                    endRun();
                }
            }
            atFirstPoint = false;
            walked += length;
        }
    }
    endRun();

    out.closedFlags.assign(out.runs.size(), false);
    if (closed && reachesFirstPoint && firstRunAtFirstPoint) {
        if (out.runs.size() == 1) {
            // The whole ring: it closes implicitly again, so its repeated
            // first point goes.
            out.runs[0].resize(out.runs[0].size() - 2);
            out.closedFlags[0] = true;
        } else {
            // The run through the ring's first point is one piece: the last
            // run carries on into the first, whose first point it ends on.
            std::vector<float> joined = std::move(out.runs.back());
            const std::vector<float>& first = out.runs.front();
            joined.insert(joined.end(), first.begin() + 2, first.end());
            out.runs.front() = std::move(joined);
            out.startDistances.front() = out.startDistances.back() - walked;
            out.runs.pop_back();
            out.startDistances.pop_back();
            out.closedFlags.pop_back();
        }
    }
    return out;
}

std::optional<std::vector<float>> clipRing(std::span<const float> ring, const ClipRect& clip) {
    std::size_t count = ring.size() / 2;
    if (count < 3) return std::nullopt;

    // Points that are NaN or infinite are dropped first: a crossing on an edge
    // to one of them has no place.
    const float* in = ring.data();
    std::size_t finiteCount = 0;
    for (std::size_t i = 0; i < count; ++i) finiteCount += finite(in[2 * i], in[2 * i + 1]) ? 1 : 0;
    if (finiteCount != count) {
        float* kept = passBuffer(ringPassB, ring.size());
        std::size_t k = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!finite(in[2 * i], in[2 * i + 1])) continue;
            kept[k++] = in[2 * i];
            kept[k++] = in[2 * i + 1];
        }
        count = finiteCount;
        if (count < 3) return std::nullopt;
        in = kept;
    }

    float* out = passBuffer(ringPassA, 2 * count);
    count = clipPass<true, true>(in, count, out, clip.left);
    if (count < 3) return std::nullopt;
    in = out;
    out = passBuffer(ringPassB, 2 * count);
    count = clipPass<true, false>(in, count, out, clip.right);
    if (count < 3) return std::nullopt;
    in = out;
    out = passBuffer(ringPassA, 2 * count);
    count = clipPass<false, true>(in, count, out, clip.top);
    if (count < 3) return std::nullopt;
    in = out;
    out = passBuffer(ringPassB, 2 * count);
    count = clipPass<false, false>(in, count, out, clip.bottom);
    if (count < 3) return std::nullopt;
    return std::vector<float>(out, out + 2 * count);
}

}  // namespace cartoweave::geometry
