#pragma once
// A small vector-tile (protocol buffer) encoder for fixtures: layers with
// point, line and polygon features, ids and typed properties, plus the raw
// protocol-buffer writer for crafting malformed tiles.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cartoweave/src/core/bytes.h"

namespace cartoweave::testing {

class ProtoWriter {
public:
    void varint(std::uint64_t value);
    void tag(std::uint32_t field, std::uint32_t wireType);
    void uint(std::uint32_t field, std::uint64_t value);
    void sint(std::uint32_t field, std::int64_t value);
    void fixed32(std::uint32_t field, std::uint32_t bits);
    void fixed64(std::uint32_t field, std::uint64_t bits);
    void bytes(std::uint32_t field, ByteView data);
    void string(std::uint32_t field, const std::string& text);
    void packed(std::uint32_t field, const std::vector<std::uint32_t>& values);
    const Bytes& data() const { return _data; }

private:
    Bytes _data;
};

// A signed integer stored with zig-zag coding (the sint_value of a property).
struct MvtSint {
    std::int64_t value;
};
using MvtValue = std::variant<std::string, float, double, std::int64_t, std::uint64_t, MvtSint, bool>;

struct MvtPoint {
    std::int32_t x;
    std::int32_t y;
};

enum class MvtGeomType : std::uint32_t { unknown = 0, point = 1, lineString = 2, polygon = 3 };

struct MvtFeatureSpec {
    std::optional<std::uint64_t> id;
    MvtGeomType type = MvtGeomType::point;
    // Points: one part with every point. Lines: one part per line string.
    // Polygons: one part per ring, not closed by a repeated first point.
    std::vector<std::vector<MvtPoint>> parts;
    std::vector<std::pair<std::string, MvtValue>> properties;
};

struct MvtLayerSpec {
    std::string name;
    std::uint32_t extent = 4096;
    std::uint32_t version = 2;
    std::vector<MvtFeatureSpec> features;
};

std::vector<std::uint32_t> encodeGeometry(MvtGeomType type, const std::vector<std::vector<MvtPoint>>& parts);
Bytes encodeVectorTile(const std::vector<MvtLayerSpec>& layers);

}  // namespace cartoweave::testing

namespace cartoweave::testing {

// A street-map-like tile of about `targetBytes` (roads as lines, buildings
// as polygons with holes, places as points, each with a few typed
// properties), the same for the same seed.
Bytes syntheticStreetTile(std::size_t targetBytes, std::uint32_t seed = 1);

}  // namespace cartoweave::testing
