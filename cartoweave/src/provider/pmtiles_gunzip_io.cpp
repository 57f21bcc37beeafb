/*
 * Inflates a gzip buffer through a fixed 16 KiB chunk, checking the output cap before each append
 * and turning zlib's failures into GzipException.
 */
#include "cartoweave/src/provider/pmtiles_gunzip_io.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace cartoweave {

bool isGzip(ByteView bytes) { return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

Bytes gunzip(ByteView compressed, std::uint64_t maxOutput) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper only, never raw or zlib streams.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw GzipException("corrupt gzip data");
    // Declared once inflateInit2 has succeeded, so zlib's state is released on each exit below,
    // throws included.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    Bytes out;
    std::size_t inPos = 0;
    std::uint8_t chunk[16384];
    for (;;) {
        if (stream.avail_in == 0 && inPos < compressed.size()) {
            // avail_in is narrower than size_t on 64-bit platforms, so a very large input is
            // handed over in parts.
            const std::size_t n = std::min<std::size_t>(compressed.size() - inPos, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(compressed.data() + inPos);
            stream.avail_in = static_cast<uInt>(n);
            inPos += n;
        }
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - stream.avail_out;
        if (out.size() + produced > maxOutput) throw GzipException("gzip output exceeds the size limit");
        out.insert(out.end(), chunk, chunk + produced);
        if (rc == Z_STREAM_END) return out;
        // Z_BUF_ERROR only means no progress was possible; it is final once there is no input left
        // to supply.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && inPos >= compressed.size()) {
            throw GzipException("truncated gzip data");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw GzipException("corrupt gzip data");
    }
}

}  // namespace cartoweave
