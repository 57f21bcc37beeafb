#pragma once
// Decompression of whole gzip buffers (archive directories, compressed tiles),
// always capped in output size so a small hostile input cannot inflate into
// an unbounded allocation.
#include <cstdint>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/format_error.h"

namespace cartoweave {

class GzipException : public FormatException {
public:
    explicit GzipException(const std::string& message) : FormatException(message) {}
};

inline constexpr std::uint64_t defaultInflateLimit = 64ull * 1024 * 1024;

// Raises GzipException "corrupt gzip data", "truncated gzip data" or
// "gzip output exceeds the size limit".
Bytes gunzip(ByteView compressed, std::uint64_t maxOutput = defaultInflateLimit);

// True when the bytes begin with the gzip magic.
bool isGzip(ByteView bytes);

}  // namespace cartoweave
