#pragma once
// gzip for fixtures (compressed directories and tiles, inflate bombs).
#include "cartoweave/src/core/bytes.h"

namespace cartoweave::testing {

Bytes gzip(ByteView data, int level = 6);

}  // namespace cartoweave::testing
