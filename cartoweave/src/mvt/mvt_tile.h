#pragma once
// A decoded vector tile: layers with their key and value tables and their
// features, each feature's geometry already run into coordinate rings. The
// properties of a feature stay as tag indices until preparation asks for them.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cartoweave {

// Null (a value message without a known field), text, real, integer, boolean.
using MvtValue = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

// Numbers equal to the format's geometry type numbers.
enum class MvtGeomType : std::uint8_t { unknown = 0, point = 1, lineString = 2, polygon = 3 };

class MvtLayer;

// Properties of one feature in tag order; a later pair with the same key
// replaced the value and the key kept its first position.
using MvtProperties = std::vector<std::pair<std::string, MvtValue>>;

class MvtFeature {
public:
    std::int64_t id = 0;
    MvtGeomType type = MvtGeomType::unknown;
    // Key index, value index, key index, value index … into the layer's tables.
    std::vector<std::uint32_t> tags;
    // x, y, x, y … in tile units. Points: one array with every point; lines:
    // one per line; polygons: one per ring, stored open, exterior and interior
    // rings alike.
    std::vector<std::vector<float>> rings;
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    // Every property, or only the keys in `wanted` (a sorted or unsorted list
    // of key texts). Pairs pointing past the tables are skipped.
    MvtProperties decodeProperties(const MvtLayer& layer) const;
    MvtProperties decodeProperties(const MvtLayer& layer, const std::vector<std::string>& wanted) const;

    // The pairs (key index, value index) that would be decoded, with the same
    // skipping and replacing rules, under a per-key mask of the layer's key
    // table (empty mask: every key). Preparation converts values once per layer
    // and uses this to avoid copying texts per feature.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> propertyIndices(const MvtLayer& layer,
                                                                         const std::vector<bool>* keyMask) const;
};

class MvtLayer {
public:
    std::string name;
    std::int64_t extent = 4096;
    std::vector<std::string> keys;
    std::vector<MvtValue> values;
    std::vector<MvtFeature> features;
    // No key text occurs twice in `keys` (the usual case): properties can then
    // be merged by key index instead of by text.
    bool keysUnique = true;
};

struct MvtTile {
    std::vector<MvtLayer> layers;
};

}  // namespace cartoweave
