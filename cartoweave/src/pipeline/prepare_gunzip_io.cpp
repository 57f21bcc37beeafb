/*
 * Inflates tile bytes only when they test as gzip, so compressed and plain tiles reach the decoder
 * alike.
 */
#include "cartoweave/src/pipeline/prepare_gunzip_io.h"

#include "cartoweave/src/provider/pmtiles_gunzip_io.h"

namespace cartoweave {

Bytes maybeGunzip(Bytes bytes) {
    if (isGzip(bytes)) return gunzip(bytes);
    return bytes;
}

std::optional<Bytes> inflatedIfGzip(ByteView bytes) {
    if (isGzip(bytes)) return gunzip(bytes);
    return std::nullopt;
}

}  // namespace cartoweave
