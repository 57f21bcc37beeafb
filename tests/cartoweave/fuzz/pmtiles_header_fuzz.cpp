// Fuzz target: the PMTiles header reader.
#include <cstdint>

#include "cartoweave/src/provider/pmtiles_format.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/pmtiles_writer.h"

using namespace cartoweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        // The parsed fields are not checked: an input passes when parse either returns or throws
        // FormatException.
        const PmTilesHeader h = PmTilesHeader::parse(ByteView(data, size));
        (void)h;
    } catch (const FormatException&) {
        // Refused with a fixed message: the expected outcome for bad input.
    }
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    using namespace cartoweave::testing;
    std::vector<Bytes> seeds;
    seeds.push_back(writePmTiles({{0, 0, 0, {1, 2, 3}}, {4, 3, 2, {4}}}));
    PmTilesWriterOptions plain;
    // The reverse pairing of settings, with directories left uncompressed and tiles declared as
    // gzip, puts other compression values into the header.
    plain.internalCompression = PmTilesCompression::none;
    plain.tileCompression = PmTilesCompression::gzip;
    seeds.push_back(writePmTiles({{2, 1, 1, {9}}}, plain));
    // One seed for each of these header faults, so that mutation starts right at the refusal
    // branches as well as from well-formed archives.
    for (auto kind : {BrokenArchive::shortHeader, BrokenArchive::badMagic, BrokenArchive::version2,
                      BrokenArchive::badInternalCompression, BrokenArchive::badTileCompression}) {
        seeds.push_back(brokenArchive(kind));
    }
    return seeds;
}
