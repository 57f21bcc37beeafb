#pragma once
// The screen grid of the boxes placed in one full label placement: cells of
// 128 pixels over the viewport and a margin around it, one list of boxes per
// cell for boxes that avoid everything and one for the others. Made fresh for
// every placement; interface thread (or the label worker) only.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace cartoweave {

// Screen pixels, y down.
struct LabelBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool operator==(const LabelBox&) const = default;
    // Boxes that only touch do not collide.
    bool collides(const LabelBox& o) const {
        return right > o.left && left < o.right && bottom > o.top && top < o.bottom;
    }
    bool inside(const LabelBox& o) const {
        return left >= o.left && top >= o.top && right <= o.right && bottom <= o.bottom;
    }
    LabelBox grown(double by) const { return {left - by, top - by, right + by, bottom + by}; }
};

// How a box treats the boxes placed before it.
enum class Overlap {
    always,       // ignores all others
    cooperative,  // avoids only boxes placed with `never`
    never,        // avoids all boxes
};

class CollisionIndex {
public:
    static constexpr double kCell = 128;
    // The key space starts this far left of and above the view.
    static constexpr double kOrigin = 512;
    // Cells kept beyond the key space on every side; a box reaching further
    // is stored in the outermost cells, which keeps every collision while
    // bounding the cells one box can touch.
    static constexpr int kMarginCells = 4;
    // Coordinates beyond this are no label a view can show.
    static constexpr double kLimit = 1e6;

    CollisionIndex(double width, double height);
    // Empties the grid for a viewport, keeping the cells' storage.
    void reset(double width, double height);

    // Cells per row of the key space.
    int stride() const { return _stride; }
    // Whether every box lies inside the edge rectangle (when given) and, unless
    // the overlap is `always`, collides with no box it must avoid. A box with a
    // non-finite, inverted or far-off coordinate is never free.
    bool free(std::span<const LabelBox> boxes, Overlap overlap, const std::optional<LabelBox>& edge) const;
    // Boxes that `free` would reject are not entered.
    void insert(std::span<const LabelBox> boxes, Overlap overlap);

    std::size_t boxCount() const { return _count; }

private:
    struct Range {
        int c0, r0, c1, r1;
    };
    static bool usable(const LabelBox& box);
    Range rangeOf(const LabelBox& box) const;
    static bool hits(const std::vector<std::vector<LabelBox>>& cells, int columns, const Range& range,
                     const LabelBox& box);

    int _stride;
    int _columns;  // stored columns: the key space plus the margin on both sides
    int _rows;
    std::vector<std::vector<LabelBox>> _hard;
    std::vector<std::vector<LabelBox>> _soft;
    std::size_t _hardCount = 0;
    std::size_t _softCount = 0;
    std::size_t _count = 0;
};

}  // namespace cartoweave
