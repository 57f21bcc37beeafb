// The canvas on cairo, drawing straight into the caller's buffer: cairo's
// ARGB32 is premultiplied and native-endian, the layout of PixelBuffer.
#include <cairo.h>

#include <cmath>

#include <algorithm>
#include <vector>

#include "cartoweave/src/render/canvas.h"
#include "cartoweave/src/render/image_blit.h"

namespace cartoweave::render {
namespace {

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// cairo puts its context into a lasting error state on an invalid dash list,
// which would silently stop all later drawing of the tile; such lists draw
// solid instead.
bool validDashes(const std::vector<double>& dashes) {
    // An empty list and one of zeros only both sum to zero and count as invalid, while a list such
    // as 4, 0 passes. The sum is checked again because large finite entries can overflow to
    // infinity.
    double total = 0;
    for (double d : dashes) {
        if (!std::isfinite(d) || d < 0) return false;
        total += d;
    }
    return total > 0 && std::isfinite(total);
}

// A zero determinant means the plane is flattened, as scale(0, 1) does with 0 * 1 - 0 * 0 = 0. The
// offsets do not enter the determinant, so they are checked on their own.
bool invertible(const cairo_matrix_t& m) {
    const double det = m.xx * m.yy - m.yx * m.xy;
    return std::isfinite(det) && det != 0 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

void addPath(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const Path::Element& e : path.elements()) {
        switch (e.op) {
        case Path::Op::Move:
            cairo_move_to(cr, e.x, e.y);
            break;
        case Path::Op::Line:
            cairo_line_to(cr, e.x, e.y);
            break;
        case Path::Op::Close:
            cairo_close_path(cr);
            break;
        case Path::Op::Circle:
            // Starting a new sub-path keeps cairo from joining the previous point to the start of
            // the arc with a line.
            cairo_new_sub_path(cr);
            cairo_arc(cr, e.x, e.y, e.radius, 0, 2 * M_PI);
            cairo_close_path(cr);
            break;
        }
    }
}

cairo_line_cap_t capOf(LineCap cap) {
    switch (cap) {
    case LineCap::Round:
        return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
        return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Butt:
        break;
    }
    return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t joinOf(LineJoin join) {
    switch (join) {
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Miter:
        break;
    }
    return CAIRO_LINE_JOIN_MITER;
}

class CairoCanvas final : public Canvas {
public:
    // Pixels are borrowed, not copied: the buffer must outlive the canvas and keep its memory in
    // place. Surface and direct blit target describe the same memory.
    explicit CairoCanvas(PixelBuffer& buffer)
        : _target{buffer.data(), buffer.width(), buffer.height(), buffer.stride()},
          _surface(cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, buffer.width(),
                                                       buffer.height(), buffer.stride())),
          _cr(cairo_create(_surface)) {}
    ~CairoCanvas() override {
        cairo_destroy(_cr);
        // Flushing finishes any pending drawing into the caller's buffer before the surface is let
        // go.
        cairo_surface_flush(_surface);
        cairo_surface_destroy(_surface);
    }
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    // Both flag stacks grow and shrink together with cairo's own state stack, and a new level
    // starts with the flags of the level it was saved from.
    void save() override {
        cairo_save(_cr);
        _collapsed.push_back(_collapsed.back());
        _clipped.push_back(_clipped.back());
    }
    void restore() override {
        // An unmatched restore would put cairo into an error state.
        if (_collapsed.size() == 1) return;
        cairo_restore(_cr);
        _collapsed.pop_back();
        _clipped.pop_back();
    }
    std::optional<std::pair<int, int>> targetSize() const override {
        return std::make_pair(_target.width, _target.height);
    }
    void translate(double dx, double dy) override { concat({1, 0, 0, 1, dx, dy}); }
    void scale(double sx, double sy) override { concat({sx, 0, 0, sy, 0, 0}); }
    void concat(const Transform& t) override {
        const cairo_matrix_t m{t.xx, t.yx, t.xy, t.yy, t.x0, t.y0};
        cairo_matrix_t combined;
        cairo_get_matrix(_cr, &combined);
        // cairo applies the first factor first only when it is also the one listed first, so the
        // operands decide which space t acts in.
        cairo_matrix_multiply(&combined, &m, &combined);
        // A space squashed flat (scale 0) draws nothing until restored; cairo
        // itself would refuse every later call.
        if (!invertible(combined)) {
            // The old matrix stays in cairo, so transform() keeps reporting the last usable one.
            // Later transforms do not clear the flag; only restoring to an earlier level does.
            _collapsed.back() = true;
            return;
        }
        cairo_set_matrix(_cr, &combined);
    }
    Transform transform() const override {
        cairo_matrix_t m;
        cairo_get_matrix(_cr, &m);
        return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    }
    void clipRect(const Rect& r) override {
        // Skipping the clip is harmless, since nothing is drawn at this level any more and restore
        // brings back the earlier clip.
        if (_collapsed.back()) return;
        cairo_new_path(_cr);
        cairo_rectangle(_cr, r.x, r.y, r.width, r.height);
        cairo_clip(_cr);
        // Tells drawRotated that cairo now holds a clip, which a direct write into the buffer
        // would ignore.
        _clipped.back() = true;
    }

    void fillRect(const Rect& r, Color color, bool antialias) override {
        if (_collapsed.back()) return;
        cairo_new_path(_cr);
        cairo_rectangle(_cr, r.x, r.y, r.width, r.height);
        fillCurrent(color, FillRule::NonZero, antialias);
    }
    void fillPath(const Path& path, Color color, bool antialias) override {
        if (_collapsed.back()) return;
        addPath(_cr, path);
        fillCurrent(color, path.fillRule, antialias);
    }
    void strokePath(const Path& path, const Stroke& stroke, Color color, bool antialias) override {
        // Written as a negation so that a NaN width is refused along with zero and negative ones.
        if (_collapsed.back() || !(stroke.width > 0)) return;
        addPath(_cr, path);
        cairo_set_antialias(_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(_cr, stroke.width);
        cairo_set_line_cap(_cr, capOf(stroke.cap));
        cairo_set_line_join(_cr, joinOf(stroke.join));
        cairo_set_miter_limit(_cr, stroke.miterLimit);
        // The dash pattern stays set in cairo between calls, so a solid stroke has to clear what
        // an earlier one left.
        if (validDashes(stroke.dashes) && std::isfinite(stroke.dashOffset))
            cairo_set_dash(_cr, stroke.dashes.data(), static_cast<int>(stroke.dashes.size()), stroke.dashOffset);
        else cairo_set_dash(_cr, nullptr, 0, 0);
        setColor(_cr, color);
        cairo_stroke(_cr);
    }
    // Checks the rectangles, tries the direct loop for rotated images and otherwise lets cairo
    // paint. The negated comparisons also turn away NaN coordinates. In a 256-pixel-wide image, a
    // source with x 200 and width 100 reaches 300 and is dropped, not trimmed.
    void drawImage(const ImageView& image, const Rect& source, const Rect& target, Filtering filtering, double opacity,
                   bool antialias) override {
        // The source must lie inside the image: cairo would read beyond it.
        if (_collapsed.back() || !image.data || image.width <= 0 || image.height <= 0 ||
            image.stride < image.width * 4 || !(source.x >= 0) || !(source.y >= 0) || !(source.width > 0) ||
            !(source.height > 0) || source.x + source.width > image.width || source.y + source.height > image.height)
            return;
        if (drawRotated(image, source, target, filtering, opacity, antialias)) return;
        // cairo only reads the pixels; the surface never outlives this call.
        cairo_surface_t* whole = cairo_image_surface_create_for_data(
            const_cast<std::uint8_t*>(image.data), CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride);
        // A part of the image is a cairo subsurface, which cairo copies
        // whole to draw it padded; the whole image is drawn as it is.
        const bool all = source.x == 0 && source.y == 0 && source.width == image.width && source.height == image.height;
        // Taking an extra reference to the whole image gives both branches something to destroy,
        // so the two destroy calls at the end balance in either case.
        cairo_surface_t* part =
            all ? cairo_surface_reference(whole)
                : cairo_surface_create_for_rectangle(whole, source.x, source.y, source.width, source.height);
        // Uses cairo's save directly, not this class's, because the clip below is temporary and
        // must not mark the canvas as clipped.
        cairo_save(_cr);
        cairo_new_path(_cr);
        cairo_rectangle(_cr, target.x, target.y, target.width, target.height);
        cairo_set_antialias(_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        // The clip is set while coordinates are still those of the target; after the shift and
        // scale below the same numbers would mean another area.
        cairo_clip(_cr);
        cairo_translate(_cr, target.x, target.y);
        // One unit now equals one source pixel: a source 256 wide on a target 512 wide gives a
        // factor of 2.
        cairo_scale(_cr, target.width / source.width, target.height / source.height);
        cairo_set_source_surface(_cr, part, 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(_cr);
        // Beyond the edge the border pixels repeat, so smoothing does not blend them with
        // transparency and leave faint seams between neighbouring tiles.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern, filtering == Filtering::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        // NaN is replaced first because clamp would pass it through unchanged.
        cairo_paint_with_alpha(_cr, std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0));
        cairo_restore(_cr);
        // Restoring has already dropped the source pattern's hold on the surface, so these calls
        // end the use of the caller's pixels.
        cairo_surface_destroy(part);
        cairo_surface_destroy(whole);
    }

private:
    // Rotated tile images of the map go through our own bilinear loop, which
    // is several times faster than cairo's general transformed fetch; what it
    // does not cover (clips, antialiased edges, strong downscaling) stays
    // with cairo.
    bool drawRotated(const ImageView& image, const Rect& source, const Rect& target, Filtering filtering,
                     double opacity, bool antialias) {
        // The direct loop is handed no clip, so any clip at this level or inherited from an outer
        // one rules it out.
        if (antialias || filtering != Filtering::Smooth || _clipped.back()) return false;
        cairo_matrix_t m;
        cairo_get_matrix(_cr, &m);
        // Without rotation or skew there is nothing to gain here, and cairo takes the image.
        if (m.yx == 0 && m.xy == 0) return false;
        // The length of each transformed axis gives device pixels per source pixel, whatever the
        // angle. After a quarter turn, a 256 source on a 512 target gives 1 * 512 / 256 = 2 and
        // passes, while a 512 source on a 256 target gives 0.5 and goes to cairo.
        const double scaleX = std::hypot(m.xx, m.yx) * target.width / source.width;
        const double scaleY = std::hypot(m.xy, m.yy) * target.height / source.height;
        if (!(scaleX >= 0.75) || !(scaleY >= 0.75)) return false;
        // Writing behind cairo's back needs this pair of calls: the flush completes earlier
        // drawing before the pixels are touched, and marking the surface dirty afterwards makes
        // cairo forget what it remembers of them.
        cairo_surface_flush(_surface);
        // A refusal from the loop returns false, and drawImage then paints the image through
        // cairo.
        if (!blitImageAffine(_target, image, source, target, {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}, opacity))
            return false;
        cairo_surface_mark_dirty(_surface);
        return true;
    }

    // Antialiasing, fill rule and colour persist in cairo, so each fill sets all three. The fill
    // also consumes the current path.
    void fillCurrent(Color color, FillRule rule, bool antialias) {
        cairo_set_antialias(_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        cairo_set_fill_rule(_cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setColor(_cr, color);
        cairo_fill(_cr);
    }

    BlitTarget _target;
    cairo_surface_t* _surface;
    cairo_t* _cr;
    // The first entry is the unsaved base level and is never popped, so back() is valid at all
    // times and a size of 1 means no save is open.
    std::vector<bool> _collapsed{false};
    std::vector<bool> _clipped{false};
};

}  // namespace

// The canvas refers to the buffer's memory for its whole life, so it has to be destroyed before
// the buffer is.
std::unique_ptr<Canvas> makeCanvas(PixelBuffer& buffer) { return std::make_unique<CairoCanvas>(buffer); }

}  // namespace cartoweave::render
