/*
 * Tells whether label boxes collide by testing a box against those stored in the cells it touches.
 * Boxes placed with `never` go into the hard table and the others into the soft one; both tables
 * have the same shape. insert does not look for collisions, so a caller asks free first. Both go
 * through rangeOf, which gives overlapping boxes at least one common cell.
 */
#include "cartoweave/src/render/collision_grid.h"

#include <algorithm>
#include <cmath>

namespace cartoweave {

namespace {

int cellsOver(double extent) {
    // Clamped before the conversion to int, with a non-finite extent taken as 0. A width of 1000
    // gives ceil(7.81) = 8 cells.
    const double cells = std::ceil((std::isfinite(extent) ? std::clamp(extent, 0.0, CollisionIndex::kLimit) : 0) /
                                   CollisionIndex::kCell);
    return static_cast<int>(cells);
}

}  // namespace

// The 4 added cells cover the kOrigin pixels, 512 / 128, before the view: a width of 1000 gives a
// stride of 12 and 20 stored columns. The tables are sized from _columns and _rows, which must
// therefore stay declared before them.
CollisionIndex::CollisionIndex(double width, double height)
    : _stride(std::max(cellsOver(width) + 4, 1)),
      _columns(_stride + 2 * kMarginCells),
      _rows(std::max(cellsOver(height) + 4, 1) + 2 * kMarginCells),
      _hard(static_cast<std::size_t>(_columns) * static_cast<std::size_t>(_rows)),
      _soft(_hard.size()) {}

void CollisionIndex::reset(double width, double height) {
    const int stride = std::max(cellsOver(width) + 4, 1);
    const int rows = std::max(cellsOver(height) + 4, 1) + 2 * kMarginCells;
    // Compares cells, not pixels: going from 1000 to 1020 wide keeps the 8 cells and their
    // storage.
    if (stride != _stride || rows != _rows) {
        *this = CollisionIndex(width, height);
        return;
    }
    for (auto& cell : _hard) cell.clear();
    for (auto& cell : _soft) cell.clear();
    _hardCount = _softCount = _count = 0;
}

bool CollisionIndex::usable(const LabelBox& b) {
    const auto near = [](double v) { return std::isfinite(v) && std::abs(v) <= kLimit; };
    return near(b.left) && near(b.top) && near(b.right) && near(b.bottom) && b.left <= b.right && b.top <= b.bottom;
}

CollisionIndex::Range CollisionIndex::rangeOf(const LabelBox& b) const {
    // Columns and rows counted from the first stored cell. The value is
    // clamped before the conversion, and the floor is taken by hand: this runs
    // for every box test.
    const auto cell = [](double v, int count) {
        // For a left edge at 100 this is (100 + 512) / 128 + 4 = 8.78, so column 8.
        const double c = std::clamp((v + kOrigin) / kCell + kMarginCells, 0.0, static_cast<double>(count - 1));
        return static_cast<int>(c);  // c ≥ 0: truncation is the floor
    };
    return {cell(b.left, _columns), cell(b.top, _rows), cell(b.right, _columns), cell(b.bottom, _rows)};
}

bool CollisionIndex::hits(const std::vector<std::vector<LabelBox>>& cells, int columns, const Range& range,
                          const LabelBox& box) {
    for (int r = range.r0; r <= range.r1; ++r) {
        for (int c = range.c0; c <= range.c1; ++c) {
            // Without short-circuits: most boxes of a cell miss, and the four
            // comparisons are cheaper than the branches between them.
            bool hit = false;
            for (const LabelBox& o : cells[static_cast<std::size_t>(r) * columns + c])
                hit |= (box.right > o.left) & (box.left < o.right) & (box.bottom > o.top) & (box.top < o.bottom);
            if (hit) return true;
        }
    }
    return false;
}

bool CollisionIndex::free(std::span<const LabelBox> boxes, Overlap overlap, const std::optional<LabelBox>& edge) const {
    // These tests come first so that they hold for `always` too. The boxes are not compared with
    // each other, just with stored ones.
    for (const LabelBox& box : boxes) {
        if (!usable(box)) return false;
        if (edge && !box.inside(*edge)) return false;
    }
    if (overlap == Overlap::always) return true;
    // A `cooperative` box ignores the soft table, and the counts spare the cell walk when there is
    // nothing to avoid.
    const bool soft = overlap == Overlap::never && _softCount > 0;
    if (_hardCount == 0 && !soft) return true;
    for (const LabelBox& box : boxes) {
        const Range range = rangeOf(box);
        if (_hardCount > 0 && hits(_hard, _columns, range, box)) return false;
        if (soft && hits(_soft, _columns, range, box)) return false;
    }
    return true;
}

void CollisionIndex::insert(std::span<const LabelBox> boxes, Overlap overlap) {
    auto& cells = overlap == Overlap::never ? _hard : _soft;
    std::size_t& count = overlap == Overlap::never ? _hardCount : _softCount;
    for (const LabelBox& box : boxes) {
        if (!usable(box)) continue;
        const Range range = rangeOf(box);
        for (int r = range.r0; r <= range.r1; ++r) {
            // A box is copied into each cell it touches but counted once.
            for (int c = range.c0; c <= range.c1; ++c) cells[static_cast<std::size_t>(r) * _columns + c].push_back(box);
        }
        ++count;
        ++_count;
    }
}

}  // namespace cartoweave
