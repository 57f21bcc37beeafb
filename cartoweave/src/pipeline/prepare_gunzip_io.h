#pragma once
// The gzip test of preparation: tiles arrive compressed or not.
#include "cartoweave/src/core/bytes.h"

namespace cartoweave {

// The inflated content when the bytes begin with the gzip magic (capped like
// every inflate of the engine), otherwise the bytes themselves. Raises
// GzipException for a corrupt stream.
Bytes maybeGunzip(Bytes bytes);

}  // namespace cartoweave
