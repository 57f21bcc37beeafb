#include "cartoweave/src/pipeline/prepare_gunzip_io.h"

#include "cartoweave/src/provider/pmtiles_gunzip_io.h"

namespace cartoweave {

Bytes maybeGunzip(Bytes bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return gunzip(bytes);
    return bytes;
}

}  // namespace cartoweave
