#pragma once
// Malformed binary input (archives, gzip streams, tiles) raises a format error
// with a fixed message, never a crash or a read past the bytes present.
#include <stdexcept>
#include <string>

namespace cartoweave {

class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace cartoweave
