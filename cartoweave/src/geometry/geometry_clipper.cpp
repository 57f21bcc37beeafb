#include "cartoweave/src/geometry/geometry_clipper.h"

#include <cmath>
#include <cstddef>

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

bool SegmentClip::edge(double p, double q) {
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
        if (r > t1) return false;
        if (r > t0) t0 = r;
    } else {
        if (r < t0) return false;
        if (r < t1) t1 = r;
    }
    return true;
}

bool SegmentClip::clip(const ClipRect& r, double x0, double y0, double dx, double dy) {
    t0 = 0;
    t1 = 1;
    return edge(-dx, x0 - r.left) && edge(dx, r.right - x0) && edge(-dy, y0 - r.top) && edge(dy, r.bottom - y0);
}

ClippedRuns clipPolyline(std::span<const float> run, const ClipRect& clip, bool closed) {
    ClippedRuns out;
    const std::size_t n = run.size() / 2;
    if (n < 2) return out;

    std::vector<float>& scratch = runScratch;
    std::size_t used = 0;
    bool open = false;
    double runStart = 0;
    auto push = [&](float x, float y) {
        if (used + 2 > scratch.size()) growRunScratch(used + 2);
        scratch[used++] = x;
        scratch[used++] = y;
    };
    auto endRun = [&] {
        if (open && used >= 4) {
            out.runs.emplace_back(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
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
    SegmentClip segment;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = i + 1 == n ? 0 : i + 1;
        const float ax = run[2 * i];
        const float ay = run[2 * i + 1];
        const float bx = run[2 * j];
        const float by = run[2 * j + 1];
        const double dx = static_cast<double>(bx) - ax;
        const double dy = static_cast<double>(by) - ay;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!std::isfinite(length)) {
            // A NaN or infinite end has no place to cut the segment at.
            endRun();
            atFirstPoint = false;
            continue;
        }
        if (length == 0) continue;
        // Both ends inside is the common case: no divisions for it.
        const bool inside = ax >= clip.left && ax <= clip.right && bx >= clip.left && bx <= clip.right &&
                            ay >= clip.top && ay <= clip.bottom && by >= clip.top && by <= clip.bottom;
        if (inside) {
            segment.t0 = 0;
            segment.t1 = 1;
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
                    push(ax, ay);
                } else {
                    push(static_cast<float>(ax + segment.t0 * dx), static_cast<float>(ay + segment.t0 * dy));
                }
            }
            if (segment.t1 == 1) {
                push(bx, by);
            } else {
                push(static_cast<float>(ax + segment.t1 * dx), static_cast<float>(ay + segment.t1 * dy));
                endRun();
            }
            if (segment.t1 == 1 && j == 0) reachesFirstPoint = true;
        }
        atFirstPoint = false;
        walked += length;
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
