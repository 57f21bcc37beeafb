#pragma once
// Small integer ids for distinct filter texts, so that preparation workers,
// which have their own memory, receive each filter's text once and compile
// their own copy. Ids are never reused or removed.
#include "cartoweave/src/style/expr/value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace cartoweave {

class FilterIds {
public:
    // The id of the filter's compact JSON text; equal texts share one id.
    static int intern(const Json& filter);
    // The text interned under `id`.
    static std::optional<std::string> source(int id);
    static std::size_t count();
};

}  // namespace cartoweave
