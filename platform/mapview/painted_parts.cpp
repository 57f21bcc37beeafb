/*
 * Finds which blocks of an image hold paint and joins them into few rectangles that do not
 * overlap. Blocks are marked either from areas known to be drawn on or, in paintedParts, by
 * scanning the pixels; parts then turns the marks into rectangles, row by row. The marks only
 * accumulate, so the rectangles are asked for once the marking is done.
 */
#include "platform/mapview/painted_parts.h"

#include <algorithm>
#include <cmath>

namespace korvelan {

PaintedBlocks::PaintedBlocks(QSize image, QSize block)
    : _image(image.expandedTo(QSize(0, 0))), _block(block.expandedTo(QSize(1, 1))) {
    // Rounds up, so that a partial block at the edge counts: 100 pixels in blocks of 32 make 4
    // columns, the last one 4 pixels wide.
    _columns = (_image.width() + _block.width() - 1) / _block.width();
    _rows = (_image.height() + _block.height() - 1) / _block.height();
    _marked.assign(std::size_t(_columns) * std::size_t(_rows), 0);
}

void PaintedBlocks::mark(const QRectF& area) {
    if (area.isEmpty() || !std::isfinite(area.left()) || !std::isfinite(area.right()) || !std::isfinite(area.top()) ||
        !std::isfinite(area.bottom()))
        return;
    // Whole pixels the area touches, then the blocks that hold them.
    const double left = std::max(0.0, std::floor(area.left()));
    // The limits are applied while the values are still doubles, since a coordinate far outside
    // the image might not fit an int.
    const double top = std::max(0.0, std::floor(area.top()));
    const double right = std::min(double(_image.width()), std::ceil(area.right()));
    const double bottom = std::min(double(_image.height()), std::ceil(area.bottom()));
    if (left >= right || top >= bottom) return;
    // The right and bottom edges are exclusive, hence the − 1: with blocks of 32, an area from
    // 31.5 to 64 covers pixels 31 to 63 and marks columns 0 and 1, not 2.
    const int c0 = int(left) / _block.width(), c1 = (int(right) - 1) / _block.width();
    const int r0 = int(top) / _block.height(), r1 = (int(bottom) - 1) / _block.height();
    for (int r = r0; r <= r1; ++r)
        std::fill_n(_marked.begin() + std::ptrdiff_t(std::size_t(r) * std::size_t(_columns) + std::size_t(c0)),
                    c1 - c0 + 1, char(1));
}

QList<QRect> PaintedBlocks::parts() const {
    const int width = _image.width(), height = _image.height();
    const int bw = _block.width(), bh = _block.height();
    QList<QRect> parts;
    // Rectangles that reach the bottom of the previous row of blocks, by index
    // into `parts`, so that the same run in this row grows them instead.
    std::vector<qsizetype> open, nextOpen;
    for (int row = 0; row < _rows; ++row) {
        const int top = row * bh;
        const int bottom = std::min(height, top + bh);
        nextOpen.clear();
        std::size_t o = 0;
        for (int c = 0; c < _columns;) {
            if (!isMarked(c, row)) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < _columns && isMarked(c, row)) ++c;
            const QRect run(QPoint(first * bw, top), QPoint(std::min(width, c * bw) - 1, bottom - 1));
            // The open rectangles are ordered left to right, as the runs are.
            while (o < open.size() && parts[open[o]].right() < run.left()) ++o;
            // Both sides must match, or the grown rectangle would take in unmarked blocks or miss
            // marked ones. A run of another width starts a new rectangle.
            if (o < open.size() && parts[open[o]].left() == run.left() && parts[open[o]].right() == run.right()) {
                parts[open[o]].setBottom(run.bottom());
                nextOpen.push_back(open[o]);
            } else {
                parts.append(run);
                nextOpen.push_back(parts.size() - 1);
            }
        }
        // A rectangle that did not grow in this row drops out here, so that no later row can
        // stretch it across the gap.
        open.swap(nextOpen);
    }
    return parts;
}

QList<QRect> paintedParts(const QImage& image, QSize block) {
    if (image.isNull()) return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied || block.width() < 1 || block.height() < 1)
        return {image.rect()};
    PaintedBlocks blocks(image.size(), block);
    const int width = image.width(), height = image.height();
    const int bw = block.width(), bh = block.height();
    for (int row = 0; row < blocks.rows(); ++row) {
        const int top = row * bh;
        const int bottom = std::min(height, top + bh);
        for (int y = top; y < bottom; ++y) {
            // Premultiplied: a transparent pixel is all zero bits.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int c = 0; c < blocks.columns(); ++c) {
                // One painted pixel settles a block, so the remaining pixel rows skip it.
                if (blocks.isMarked(c, row)) continue;
                const int end = std::min(width, (c + 1) * bw);
                for (int x = c * bw; x < end; ++x) {
                    if (line[x]) {
                        blocks.markBlock(c, row);
                        break;
                    }
                }
            }
        }
    }
    return blocks.parts();
}

}  // namespace korvelan
