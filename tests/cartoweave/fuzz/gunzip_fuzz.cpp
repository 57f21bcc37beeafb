// Fuzz target: gzip inflation with its output cap.
#include <cstdint>

#include "cartoweave/src/provider/pmtiles_gunzip_io.h"
#include "tests/cartoweave/fuzz/fuzz_seeds.h"
#include "tests/cartoweave/support/gzip_writer.h"

using namespace cartoweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same constant goes to gunzip and to the check, and output of exactly this size is
    // allowed.
    constexpr std::uint64_t cap = 64 * 1024;
    try {
        const Bytes out = gunzip(ByteView(data, size), cap);
        if (out.size() > cap) __builtin_trap();
    } catch (const FormatException&) {}
    return 0;
}

std::vector<Bytes> korvelanFuzzSeeds() {
    using namespace cartoweave::testing;
    std::vector<Bytes> seeds;
    seeds.push_back(gzip(bytesOf("a vector tile, a vector tile, a vector tile")));
    Bytes mixed;
    // Steps of 7919 modulo 251 give 0, 138, 25 and so on, a sequence that repeats only after 251
    // bytes.
    for (int i = 0; i < 5000; ++i) mixed.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
    seeds.push_back(gzip(mixed));
    seeds.push_back(gzip(Bytes(512 * 1024, 0), 9));  // inflates past the cap
    // A complete gzip stream with an empty payload, which is not the same input as no bytes at
    // all.
    seeds.push_back(gzip(Bytes{}));
    return seeds;
}
