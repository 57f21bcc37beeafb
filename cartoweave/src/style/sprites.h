#pragma once
// A style's icons and fill patterns: one sheet image with a JSON index naming
// each image's rectangle. The sheet is repacked so that every image stands in
// its own cell with a transparent border of at least 2 pixels, so that
// sampling at an image's edge never bleeds in its neighbour.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/decoded_image.h"
#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/style/expr/value.h"

namespace cartoweave {

struct SpriteRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const SpriteRect&) const = default;
};

using StretchRanges = std::vector<std::pair<double, double>>;

struct Sprite {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double pixelRatio = 1;
    bool sdf = false;
    std::optional<StretchRanges> stretchX;
    std::optional<StretchRanges> stretchY;
    std::optional<SpriteRect> content;
    bool operator==(const Sprite&) const = default;
};

class SpriteIndex {
public:
    // Names in the index's order.
    const std::vector<std::pair<std::string, Sprite>>& entries() const { return _entries; }
    const Sprite* find(const std::string& name) const;
    std::size_t size() const { return _entries.size(); }
    void add(std::string name, Sprite sprite);

private:
    std::vector<std::pair<std::string, Sprite>> _entries;
    std::unordered_map<std::string, std::size_t> _byName;
};

class SpriteException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SpriteAtlas {
    // Sheets of this size are within the bounds the painters can hold; a
    // larger image is refused before it is decoded.
    static constexpr int maxSheetSide = 8192;
    static constexpr std::int64_t maxSheetPixels = 16ll * 1024 * 1024;

    DecodedImage image;
    SpriteIndex sprites;
    double pixelRatio = 1;
    std::string imageUrl;

    const Sprite* operator[](const std::string& name) const { return sprites.find(name); }

    // Entries that are no image rectangle are skipped; a "pixelRatio" that is
    // not a number fails the whole index (SpriteException).
    static SpriteIndex parseIndex(const Json& index);

    // Frees the sheet.
    void release() { image.dispose(); }
};

// Repacks the sheet with 2 transparent pixels around every cell; the atlas
// as it came when there is nothing to repack, the sheet would exceed 4096
// pixels either way, or the pixels cannot be read.
Task<SpriteAtlas> padSpriteSheet(SpriteAtlas atlas);

// An image of raw pixels: 4 bytes each (red, green, blue, alpha, colour
// premultiplied by alpha), rows top to bottom without gaps.
Task<DecodedImage> decodeRgbaPixels(Bytes bytes, int width, int height);

// The first frame of an encoded sheet (PNG), its size checked before any
// pixel is decoded. Runs on the executor.
Task<DecodedImage> decodeSpriteSheet(Executor& executor, Bytes bytes);

}  // namespace cartoweave
