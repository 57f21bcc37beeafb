#include "platform/mapview/painted_parts.h"

#include <algorithm>
#include <vector>

namespace korvelan {

QList<QRect> paintedParts(const QImage& image, QSize block) {
    if (image.isNull()) return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied || block.width() < 1 || block.height() < 1)
        return {image.rect()};
    const int width = image.width(), height = image.height();
    const int bw = block.width(), bh = block.height();
    const int columns = (width + bw - 1) / bw;
    QList<QRect> parts;
    // Rectangles that reach the bottom of the previous row of blocks, by index
    // into `parts`, so that the same run in this row grows them instead.
    std::vector<qsizetype> open, nextOpen;
    std::vector<char> painted(static_cast<size_t>(columns));
    for (int top = 0; top < height; top += bh) {
        const int bottom = std::min(height, top + bh);
        std::fill(painted.begin(), painted.end(), 0);
        for (int y = top; y < bottom; ++y) {
            // Premultiplied: a transparent pixel is all zero bits.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int c = 0; c < columns; ++c) {
                if (painted[size_t(c)]) continue;
                const int end = std::min(width, (c + 1) * bw);
                for (int x = c * bw; x < end; ++x) {
                    if (line[x]) {
                        painted[size_t(c)] = 1;
                        break;
                    }
                }
            }
        }
        nextOpen.clear();
        size_t o = 0;
        for (int c = 0; c < columns;) {
            if (!painted[size_t(c)]) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < columns && painted[size_t(c)]) ++c;
            const QRect run(QPoint(first * bw, top), QPoint(std::min(width, c * bw) - 1, bottom - 1));
            // The open rectangles are ordered left to right, as the runs are.
            while (o < open.size() && parts[open[o]].right() < run.left()) ++o;
            if (o < open.size() && parts[open[o]].left() == run.left() && parts[open[o]].right() == run.right()) {
                parts[open[o]].setBottom(run.bottom());
                nextOpen.push_back(open[o]);
            } else {
                parts.append(run);
                nextOpen.push_back(parts.size() - 1);
            }
        }
        open.swap(nextOpen);
    }
    return parts;
}

}  // namespace korvelan
