#pragma once
// The text of an error as the engine's log lines show it: the error's own
// text form when it has one, else its message; URLs in it masked.
#include <exception>
#include <string>

namespace cartoweave {

// Errors whose text form names their kind ("PmTilesException: ...").
class NamedError {
public:
    virtual ~NamedError() = default;
    virtual std::string toString() const = 0;
};

std::string errorText(const std::exception_ptr& error);

}  // namespace cartoweave
