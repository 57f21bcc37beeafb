/*
 * Compresses a whole buffer into one gzip stream with a single zlib call and returns exactly the
 * bytes produced, throwing when zlib fails.
 */
#include "tests/cartoweave/support/gzip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace cartoweave::testing {

Bytes gzip(ByteView data, int level) {
    z_stream s{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    if (deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 32);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    const auto produced = out.size() - s.avail_out;
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(produced);
    return out;
}

}  // namespace cartoweave::testing
