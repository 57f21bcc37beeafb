// Fuzz target: directory decoding and lookup, raw or gzip-wrapped as the
// archive source meets them.
#include <cstdint>

#include "cartoweave/src/provider/pmtiles_format.h"
#include "cartoweave/src/provider/pmtiles_gunzip_io.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/pmtiles_writer.h"

using namespace cartoweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ByteView view(data, size);
        // Declared outside the branch because view points into it after inflation and decode reads
        // through that view.
        Bytes inflated;
        if (isGzip(view)) {
            inflated = gunzip(view, 1 << 20);
            view = inflated;
        }
        const PmTilesDirectory d = PmTilesDirectory::decode(view);
        const auto& entries = d.entries();
        std::uint64_t probe = 0;
        // Looks up ids that are present and their successors, which may fall in a gap or a run.
        // The limit of 64 keeps large directories from slowing each input.
        for (std::size_t i = 0; i < entries.size() && i < 64; ++i) {
            // The XOR of the ids gives one more lookup key that depends on the input and need not
            // be an entry.
            probe ^= entries[i].tileId;
            (void)d.find(entries[i].tileId);
            (void)d.find(entries[i].tileId + 1);
        }
        (void)d.find(probe);
        (void)d.find(UINT64_MAX);
        (void)d.find(0);
    } catch (const FormatException&) {}
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    using namespace cartoweave::testing;
    std::vector<Bytes> seeds;
    seeds.push_back(encodeDirectory(syntheticEntries(3)));
    seeds.push_back(encodeDirectory(syntheticEntries(200)));
    // Each offset is the previous offset plus length: 0 + 10 = 10, then 10 + 20 = 30.
    seeds.push_back(encodeDirectory({{5, 0, 10, 1}, {6, 10, 20, 1}, {7, 30, 30, 1}}));
    // A run length of 0 marks an entry that points to a leaf directory instead of a tile.
    seeds.push_back(encodeDirectory({{0, 0, 5, 0}, {40, 5, 90, 0}}));
    seeds.push_back(gzip(encodeDirectory(syntheticEntries(50))));
    seeds.push_back(Bytes{0});
    return seeds;
}
