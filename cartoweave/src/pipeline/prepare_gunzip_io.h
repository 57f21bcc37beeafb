#pragma once
// The gzip test of preparation: tiles arrive compressed or not.
#include <optional>

#include "cartoweave/src/core/bytes.h"

namespace cartoweave {

// The inflated content when the bytes begin with the gzip magic (capped like
// every inflate of the engine), otherwise the bytes themselves. Raises
// GzipException for a corrupt stream.
Bytes maybeGunzip(Bytes bytes);

// The inflated content when the bytes are gzip; nothing when they are plain,
// so that plain bytes are read where they are instead of being copied.
std::optional<Bytes> inflatedIfGzip(ByteView bytes);

}  // namespace cartoweave
