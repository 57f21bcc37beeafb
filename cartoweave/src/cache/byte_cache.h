#pragma once
// Bytes kept under a text key; reads answer nothing on any failure and
// writes never fail. Bytes come and go as shared buffers: a write keeps the
// caller's buffer rather than a copy of it.
#include <optional>
#include <string>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

class ByteCache {
public:
    virtual ~ByteCache() = default;
    // The entry while it is fresh.
    virtual Task<std::optional<SharedBytes>> get(std::string key) = 0;
    // The entry whatever its age.
    virtual Task<std::optional<SharedBytes>> getStale(std::string key) = 0;
    virtual Task<void> put(std::string key, SharedBytes bytes) = 0;
};

}  // namespace cartoweave
