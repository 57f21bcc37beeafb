#pragma once
// A marker image kept as runs of pixels per row. A truck marker's image is
// mostly clear margins around a round badge and a tag, and most of what is
// painted is opaque: copying opaque runs, blending only the soft edges and
// shadows and leaving clear pixels out reads and writes far less than
// blending the image's whole rectangle. The pixels come out exactly as a
// source-over draw of the image would leave them.
#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

namespace korvelan {

class MarkerSpans {
public:
    MarkerSpans() = default;
    // `image` in premultiplied ARGB32; other formats give no spans.
    explicit MarkerSpans(const QImage& image);

    // The rectangle of the image that holds every run (empty when none).
    QRect bounds() const { return _bounds; }
    bool isEmpty() const { return _runs.empty(); }
    // Bytes kept for the runs.
    qsizetype bytes() const;

    // True for the targets `draw` writes to.
    static bool drawsOn(const QImage& target);
    // Draws the image with its top-left pixel at `at` of `target`, touching
    // only pixels inside `clip`, as QPainter's source-over draw does.
    void draw(QImage& target, const QPoint& at, const QRect& clip) const;

private:
    struct Run {
        std::int32_t x = 0;
        std::int32_t length = 0;
        std::uint32_t pixel = 0;  // index of its first pixel in `_pixels`
        bool opaque = false;
    };
    struct Row {
        std::uint32_t first = 0;  // index into `_runs`
        std::uint32_t count = 0;
    };
    QRect _bounds;
    int _top = 0;
    std::vector<Row> _rows;
    std::vector<Run> _runs;
    std::vector<std::uint32_t> _pixels;
};

}  // namespace korvelan
