#pragma once
// A bounds-checked cursor over protocol-buffer bytes, shared by the vector
// tile and glyph decoders. Every read stays inside [position, end) and a
// malformed field raises FormatException with a fixed message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cartoweave/src/core/format_error.h"

namespace cartoweave {

[[noreturn]] __attribute__((noinline)) inline void failFormat(const char* message) { throw FormatException(message); }

[[noreturn]] __attribute__((noinline)) inline void failWireType(std::uint64_t wireType) {
    throw FormatException("unsupported wire type " + std::to_string(wireType));
}

// Nested readers share the one input array.
struct ProtobufReader {
    const std::uint8_t* bytes;
    std::size_t position;
    std::size_t end;

    bool atEnd() const { return position >= end; }
    std::size_t remaining() const { return end - position; }

    std::uint64_t varint() {
        // Common case: a one-byte varint.
        if (position < end && bytes[position] < 0x80) return bytes[position++];
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (position >= end) failFormat("truncated varint");
            const std::uint8_t b = bytes[position++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return value;
        }
        failFormat("varint too long");
    }

    // A length prefix that must fit in what is left; a prefix that would read
    // as negative is larger than anything left and so refused the same way.
    std::size_t length(const char* message) {
        const std::uint64_t n = varint();
        if (n > remaining()) failFormat(message);
        return static_cast<std::size_t>(n);
    }

    ProtobufReader nested() {
        const std::size_t n = length("truncated message");
        ProtobufReader sub{bytes, position, position + n};
        position += n;
        return sub;
    }

    void skip(std::uint64_t wireType) {
        std::uint64_t n = 0;
        switch (wireType) {
        case 0:
            varint();
            return;
        case 1:
            n = 8;
            break;
        case 2:
            n = varint();
            break;
        case 5:
            n = 4;
            break;
        default:
            failWireType(wireType);
        }
        if (n > remaining()) failFormat("truncated field");
        position += static_cast<std::size_t>(n);
    }
};

inline std::int64_t zigzag(std::uint64_t v) { return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

}  // namespace cartoweave
