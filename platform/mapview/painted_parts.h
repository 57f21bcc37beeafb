#pragma once
// The parts of a mostly transparent image that hold any paint. Blending a
// whole layer image costs a read and a write of every pixel of the view; the
// parts let a frame blend only where something is drawn, with the same
// result, since a fully transparent pixel leaves what is under it unchanged.
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <vector>

namespace korvelan {

// An image's blocks of `block` pixels, each marked when it may hold paint,
// given as rectangles: neighbouring marked blocks of a row of blocks are one
// rectangle, and equal rectangles of consecutive rows are joined. The
// rectangles do not overlap and stay within the image.
class PaintedBlocks {
public:
    PaintedBlocks(QSize image, QSize block);
    // Marks every block that `area` (image pixels) reaches into.
    void mark(const QRectF& area);
    void markBlock(int column, int row) { _marked[std::size_t(row) * std::size_t(_columns) + std::size_t(column)] = 1; }
    bool isMarked(int column, int row) const {
        return _marked[std::size_t(row) * std::size_t(_columns) + std::size_t(column)] != 0;
    }
    int columns() const { return _columns; }
    int rows() const { return _rows; }
    QList<QRect> parts() const;

private:
    QSize _image;
    QSize _block;
    int _columns = 0;
    int _rows = 0;
    std::vector<char> _marked;
};

// Rectangles of `image` that together contain every pixel that is not fully
// transparent, as PaintedBlocks with the blocks that hold any such pixel.
// Formats other than premultiplied ARGB32 give the whole image.
QList<QRect> paintedParts(const QImage& image, QSize block);

}  // namespace korvelan
