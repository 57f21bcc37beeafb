#pragma once
// Raw bytes as the engine passes them around (tiles, directories, files).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cartoweave {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace cartoweave
