#pragma once
// Puts the style's access key into the addresses built from a style. A key
// travels only over an encrypted or local scheme: a plain "http://" address
// gets the empty text in place of "{key}", so the key is never sent in clear.
#include <string>
#include <string_view>

#include "cartoweave/src/core/logger.h"

namespace cartoweave {

std::string substituteAccessKey(std::string_view address, std::string_view accessKey, const Logger& logger = {});

}  // namespace cartoweave
