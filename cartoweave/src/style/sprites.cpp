/*
 * Reads a sprite index, decodes its sheet and repacks the two together. parseIndex turns JSON into
 * a SpriteIndex, while decodeSpriteSheet yields the pixels that go with it in a SpriteAtlas.
 * padSpriteSheet then reduces the sprites to whole-pixel cells, places the cells on shelves,
 * copies their pixels into a cleared buffer and moves each sprite's position to match. Cells are
 * referred to by their position in one vector, so that vector keeps its order once filled. Until
 * the copy starts, every early exit hands back the atlas unchanged.
 */
#include "cartoweave/src/style/sprites.h"

#include "cartoweave/src/qt/qt_images.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace cartoweave {

namespace {

// Applied on each side, so a cell takes its width plus 4 and two neighbours on a shelf stand 4
// pixels apart.
constexpr int kPadding = 2;
constexpr int kMaxPaddedSide = 4096;

std::optional<double> numberMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// All or nothing: one malformed pair discards the whole list, and an empty array counts as no
// ranges.
std::optional<StretchRanges> ranges(const Json* value) {
    if (!value || !value->is_array() || value->empty()) return std::nullopt;
    StretchRanges out;
    for (const auto& pair : *value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return std::nullopt;
        const double start = pair[0].get<double>();
        const double end = pair[1].get<double>();
        // Negated so that a NaN fails as well; equal ends pass as a range of no length.
        if (!(end >= start)) return std::nullopt;
        out.emplace_back(start, end);
    }
    return out;
}

std::optional<SpriteRect> contentRect(const Json* value) {
    if (!value || !value->is_array() || value->size() != 4) return std::nullopt;
    for (const auto& e : *value) {
        if (!e.is_number()) return std::nullopt;
    }
    const SpriteRect r{(*value)[0].get<double>(), (*value)[1].get<double>(), (*value)[2].get<double>(),
                       (*value)[3].get<double>()};
    if (!(r.right >= r.left) || !(r.bottom >= r.top)) return std::nullopt;
    return r;
}

const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The source corner may be negative, since a cell can stick out of the sheet. The destination
// corner is that of the pixels, inside the padding.
struct Cell {
    int sourceLeft = 0;
    int sourceTop = 0;
    int width = 0;
    int height = 0;
    int destinationLeft = 0;
    int destinationTop = 0;
};

// A sprite's whole-pixel cell; nothing when it is empty, out of the int range
// or wholly outside the image.
std::optional<std::tuple<int, int, int, int>> cellOf(const Sprite& s, int imageWidth, int imageHeight) {
    // Rounds outwards so that partly covered pixels are kept: x 10.5 with width 4 gives the
    // columns 10 to 15, the end excluded.
    const double x0 = std::floor(s.x);
    const double y0 = std::floor(s.y);
    const double x1 = std::ceil(s.x + s.width);
    const double y1 = std::ceil(s.y + s.height);
    // Must come before the casts, as converting an out-of-range double to int is undefined. The
    // bound also keeps x1 - x0 within 2e9, which still fits an int.
    for (double v : {x0, y0, x1, y1}) {
        if (!std::isfinite(v) || std::abs(v) > 1e9) return std::nullopt;
    }
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    if (x0 >= imageWidth || y0 >= imageHeight || x1 <= 0 || y1 <= 0) return std::nullopt;
    return std::make_tuple(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
}

}  // namespace

// The pointer leads into the entry vector, so a later add may leave it dangling.
const Sprite* SpriteIndex::find(const std::string& name) const {
    const auto it = _byName.find(name);
    return it == _byName.end() ? nullptr : &_entries[it->second].second;
}

void SpriteIndex::add(std::string name, Sprite sprite) {
    if (const auto it = _byName.find(name); it != _byName.end()) {
        // A repeated name takes the new sprite but keeps its first place in the order.
        _entries[it->second].second = std::move(sprite);
        return;
    }
    // The size before the append is the new entry's position. The name is copied here and moved
    // only in the next line.
    _byName.emplace(name, _entries.size());
    _entries.emplace_back(std::move(name), std::move(sprite));
}

SpriteIndex SpriteAtlas::parseIndex(const Json& index) {
    SpriteIndex out;
    if (!index.is_object()) return out;
    for (auto it = index.begin(); it != index.end(); ++it) {
        const Json& entry = it.value();
        if (!entry.is_object()) continue;
        const auto x = numberMember(entry, "x");
        const auto y = numberMember(entry, "y");
        const auto width = numberMember(entry, "width");
        const auto height = numberMember(entry, "height");
        if (!x || !y || !width || !height) continue;
        Sprite s;
        s.x = *x;
        s.y = *y;
        s.width = *width;
        s.height = *height;
        // A null ratio counts as absent and leaves the default of 1.
        if (const Json* ratio = find(entry, "pixelRatio"); ratio && !ratio->is_null()) {
            if (!ratio->is_number())
                throw SpriteException("sprite \"" + it.key() + "\": pixelRatio is not a number: " + ratio->dump());
            s.pixelRatio = ratio->get<double>();
        }
        const Json* sdf = find(entry, "sdf");
        s.sdf = sdf && sdf->is_boolean() && sdf->get<bool>();
        s.stretchX = ranges(find(entry, "stretchX"));
        s.stretchY = ranges(find(entry, "stretchY"));
        s.content = contentRect(find(entry, "content"));
        out.add(it.key(), std::move(s));
    }
    return out;
}

// No coroutine: the checks run at once in the caller, and the catch turns whatever they throw into
// a failed task, so callers meet errors in one place.
Task<DecodedImage> decodeRgbaPixels(Bytes bytes, int width, int height) {
    try {
        if (width <= 0 || height <= 0 || width > kMaxPaddedSide * 4 || height > kMaxPaddedSide * 4)
            throw SpriteException("pixel size out of range");
        const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (bytes.size() != expected) throw SpriteException("pixel buffer does not match its size");
        return DecodedImage::fromRgba(width, height, std::move(bytes), true);
    } catch (...) {
        return Task<DecodedImage>::fromException(std::current_exception());
    }
}

Task<DecodedImage> decodeSpriteSheet(Executor& executor, Bytes bytes) {
    return offload(executor, [bytes = std::move(bytes)]() {
        // Wraps the bytes without copying them; the lambda owns them and so keeps them alive while
        // the reader works.
        QByteArray data =
            QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid()) throw SpriteException("sprite sheet is no image");
        // Both limits matter: 8192 x 8192 passes the side check but has 67108864 pixels, four
        // times the limit, whereas 8192 x 2048 just fits.
        if (size.width() <= 0 || size.height() <= 0 || size.width() > SpriteAtlas::maxSheetSide ||
            size.height() > SpriteAtlas::maxSheetSide ||
            std::int64_t{size.width()} * size.height() > SpriteAtlas::maxSheetPixels)
            throw SpriteException("sprite sheet too large: " + std::to_string(size.width()) + "x" +
                                  std::to_string(size.height()));
        QImage image = reader.read();
        if (image.isNull()) throw SpriteException("sprite sheet not decodable: " + reader.errorString().toStdString());
        return fromQImage(std::move(image));
    });
}

// The atlas is taken by value, so it lives in the coroutine's frame across the await below.
Task<SpriteAtlas> padSpriteSheet(SpriteAtlas atlas) {
    const int imageWidth = atlas.image.width();
    const int imageHeight = atlas.image.height();
    // Sprites with equal cells share one; cells in first-seen order.
    std::vector<Cell> cells;
    std::map<std::tuple<int, int, int, int>, std::size_t> cellIndex;
    // Runs parallel to the index entries. A sprite without a cell gets an empty slot, which keeps
    // the positions in step.
    std::vector<std::optional<std::size_t>> cellOfSprite;
    for (const auto& [name, sprite] : atlas.sprites.entries()) {
        const auto cell = cellOf(sprite, imageWidth, imageHeight);
        if (!cell) {
            cellOfSprite.emplace_back();
            continue;
        }
        // When the cell is already known, emplace changes nothing and returns the earlier
        // position, so both sprites share one copy of the pixels.
        auto [it, added] = cellIndex.emplace(*cell, cells.size());
        if (added) {
            const auto [x0, y0, x1, y1] = *cell;
            cells.push_back({x0, y0, x1 - x0, y1 - y0, 0, 0});
        }
        cellOfSprite.emplace_back(it->second);
    }
    if (cells.empty()) co_return atlas;

    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions, not the cells, because cellOfSprite refers to them. With the tallest first,
    // the first cell on a shelf sets its height; the stable sort keeps ties in first-seen order.
    std::stable_sort(order.begin(), order.end(), [&cells](std::size_t a, std::size_t b) {
        if (cells[a].height != cells[b].height) return cells[a].height > cells[b].height;
        return cells[a].width > cells[b].width;
    });
    std::int64_t widest = 0;
    for (const auto& c : cells) widest = std::max<std::int64_t>(widest, c.width);
    // Wide enough for the widest cell and its padding, so a cell that starts a new shelf fits on
    // it.
    const std::int64_t sheetWidth = std::max<std::int64_t>(imageWidth, widest + 2 * kPadding);
    if (sheetWidth > kMaxPaddedSide) co_return atlas;
    std::int64_t x = 0, top = 0, shelf = 0;
    for (const std::size_t i : order) {
        Cell& c = cells[i];
        // With a sheet 64 wide and two cells of 30 x 30, the first takes 34 columns; 34 + 34
        // exceeds 64, so the second opens a shelf at top 34 and lands at (2, 36).
        if (x + c.width + 2 * kPadding > sheetWidth) {
            top += shelf;
            shelf = 0;
            x = 0;
        }
        c.destinationLeft = static_cast<int>(x + kPadding);
        c.destinationTop = static_cast<int>(top + kPadding);
        shelf = std::max<std::int64_t>(shelf, c.height + 2 * kPadding);
        x += c.width + 2 * kPadding;
        if (top + shelf > kMaxPaddedSide) co_return atlas;
    }
    // The last shelf has not been added to top yet.
    const std::int64_t sheetHeight = top + shelf;
    if (sheetWidth > kMaxPaddedSide || sheetHeight > kMaxPaddedSide) co_return atlas;

    // Brings the pixels to the byte order and premultiplied alpha that decodeRgbaPixels expects.
    const QImage pixels = toQImage(atlas.image).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull()) co_return atlas;
    const int w = static_cast<int>(sheetWidth);
    const int h = static_cast<int>(sheetHeight);
    // Zero bytes are transparent pixels; the padding is never written and stays that way.
    Bytes buffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    for (const Cell& c : cells) {
        // Clips the cell to the image. The part that sticks out has no source pixels and stays
        // transparent in the new sheet.
        const int rowStart = std::max(c.sourceTop, 0);
        const int rowEnd = std::min(c.sourceTop + c.height, imageHeight);
        const int columnStart = std::max(c.sourceLeft, 0);
        const int columnEnd = std::min(c.sourceLeft + c.width, imageWidth);
        if (rowStart >= rowEnd || columnStart >= columnEnd) continue;
        const std::size_t rowBytes = static_cast<std::size_t>(columnEnd - columnStart) * 4;
        for (int sy = rowStart; sy < rowEnd; ++sy) {
            const uchar* from = pixels.constScanLine(sy) + static_cast<std::size_t>(columnStart) * 4;
            // Offsets count from the unclipped corner, so clipped pixels keep their place: with
            // sourceTop -1 and destinationTop 2, image row 0 goes to row 3.
            const int dy = c.destinationTop + sy - c.sourceTop;
            const int dx = c.destinationLeft + columnStart - c.sourceLeft;
            std::memcpy(buffer.data() + (static_cast<std::size_t>(dy) * w + dx) * 4, from, rowBytes);
        }
    }
    DecodedImage repacked = co_await decodeRgbaPixels(std::move(buffer), w, h);

    SpriteAtlas out;
    out.image = std::move(repacked);
    out.pixelRatio = atlas.pixelRatio;
    out.imageUrl = atlas.imageUrl;
    std::size_t i = 0;
    for (const auto& [name, sprite] : atlas.sprites.entries()) {
        // The counter advances before the skip, so it stays aligned with the entries. Sprites
        // without a cell are left out of the new index.
        const auto cellIndexOf = cellOfSprite[i++];
        if (!cellIndexOf) continue;
        const Cell& c = cells[*cellIndexOf];
        Sprite moved = sprite;
        // Keeps the fraction lost in rounding: x 10.5 in a cell starting at 10 and moved to 2
        // becomes 2.5. Size, stretch ranges and content are carried over unchanged.
        moved.x = c.destinationLeft + (sprite.x - c.sourceLeft);
        moved.y = c.destinationTop + (sprite.y - c.sourceTop);
        out.sprites.add(name, std::move(moved));
    }
    // Only now, after the last read of the old pixels, can the old sheet go.
    atlas.release();
    co_return out;
}

}  // namespace cartoweave
