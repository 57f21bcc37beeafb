#pragma once
// A decoded vector tile: layers with their key and value tables and their
// features, each feature's geometry already run into coordinate rings. The
// properties of a feature stay as tag indices until preparation asks for them.
//
// Texts, tags and coordinates live in the tile's own storage and are handed
// out as views: they stay valid as long as the tile lives (moving the tile
// keeps them valid), and a consumer that keeps one longer copies it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cartoweave {

// Null (a value message without a known field), text, real, integer, boolean.
// A text views the tile's storage.
using MvtValue = std::variant<std::monostate, std::string_view, double, std::int64_t, bool>;

// Numbers equal to the format's geometry type numbers.
enum class MvtGeomType : std::uint8_t { unknown = 0, point = 1, lineString = 2, polygon = 3 };

// x, y, x, y … of one ring, in the tile's storage.
using MvtRing = std::span<const float>;

class MvtLayer;

// Properties of one feature in tag order; a later pair with the same key
// replaced the value and the key kept its first position. Keys and texts view
// the layer's tables.
using MvtProperties = std::vector<std::pair<std::string_view, MvtValue>>;

class MvtFeature {
public:
    std::int64_t id = 0;
    MvtGeomType type = MvtGeomType::unknown;
    // Key index, value index, key index, value index … into the layer's tables.
    std::span<const std::uint32_t> tags;
    // Points: one ring with every point; lines: one per line; polygons: one
    // per ring, stored open, exterior and interior rings alike.
    std::span<const MvtRing> rings;
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    // Every property, or only the keys in `wanted`. Pairs pointing past the
    // tables are skipped.
    MvtProperties decodeProperties(const MvtLayer& layer) const;
    MvtProperties decodeProperties(const MvtLayer& layer, const std::vector<std::string>& wanted) const;

    // The pairs (key index, value index) that would be decoded, with the same
    // skipping and replacing rules, under a per-key mask of the layer's key
    // table (none: every key). Preparation converts values once per layer and
    // uses this to avoid converting texts per feature.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> propertyIndices(const MvtLayer& layer,
                                                                         const std::vector<bool>* keyMask) const;
};

class MvtLayer {
public:
    std::string name;
    std::int64_t extent = 4096;
    std::vector<std::string_view> keys;
    std::vector<MvtValue> values;
    std::vector<MvtFeature> features;
    // No key text occurs twice in `keys` (the usual case): properties are
    // then merged by key index alone.
    bool keysUnique = true;
    // When keys repeat: per key index, the first index of the same text.
    std::vector<std::uint32_t> firstKeyIndex;
};

// Bump storage of one tile: blocks that are never moved or freed before the
// tile, so views into them survive moves of the tile.
class MvtStorage {
public:
    MvtStorage() = default;
    MvtStorage(MvtStorage&&) noexcept = default;
    MvtStorage& operator=(MvtStorage&&) noexcept = default;
    MvtStorage(const MvtStorage&) = delete;
    MvtStorage& operator=(const MvtStorage&) = delete;

    // The size of the first block, set before the first allocation.
    void expect(std::size_t bytes) { _nextBlock = bytes; }

    // Room for n objects of a trivially copyable T, uninitialised.
    template <typename T>
    T* allocate(std::size_t n) {
        return static_cast<T*>(allocateBytes(n * sizeof(T), alignof(T)));
    }

    // Gives back the unused tail of the latest allocation, which now ends
    // at `end`.
    void shrinkLast(const void* end) { _next = static_cast<std::byte*>(const_cast<void*>(end)); }

    std::size_t capacity() const { return _capacity; }

private:
    void* allocateBytes(std::size_t bytes, std::size_t alignment);

    std::vector<std::unique_ptr<std::byte[]>> _blocks;
    std::byte* _next = nullptr;
    std::byte* _end = nullptr;
    std::size_t _nextBlock = 4096;
    std::size_t _capacity = 0;
};

struct MvtTile {
    std::vector<MvtLayer> layers;
    // Texts, tags and coordinates that the layers view.
    MvtStorage storage;
};

}  // namespace cartoweave
