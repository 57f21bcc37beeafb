// Runs a fuzz target as an ordinary test program: its seeds as they are,
// then a bounded number of mutations of them from a fixed random seed, so
// every run checks the same inputs. A failure shows as a crash or a
// sanitizer report, as under a fuzzing engine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/cartoweave/fuzz/fuzz_seeds.h"

// Takes the place of a fuzzing engine: the linked target supplies this entry point, and its return
// value is ignored. main() first passes it each seed, then for each iteration copies a random
// seed, changes it with mutate() and passes on the result, which may be empty. One generator makes
// every choice, so adding, removing or reordering a draw changes the inputs that follow.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using cartoweave::Bytes;

// Picks one of 16 values at the edges of common integer widths. 127 is listed twice, also as 0x7F,
// so it comes up 2 times in 16.
std::uint64_t interesting(std::mt19937_64& rng) {
    static constexpr std::uint64_t values[] = {0,          1,          0x7F,        0x80,
                                               0xFF,       0x7FFF,     0xFFFF,      0x7FFFFFFF,
                                               0xFFFFFFFF, 1ull << 32, 1ull << 62,  0x7FFFFFFFFFFFFFFFull,
                                               1ull << 63, ~0ull,      ~0ull - 126, 127};
    return values[rng() % (sizeof values / sizeof values[0])];
}

void mutate(Bytes& b, const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        // A valid index, or 0 for an empty input. Cases that read or overwrite a byte must
        // therefore check for empty first; inserting at 0 and resizing to 0 need no check.
        const auto pos = [&] { return b.empty() ? std::size_t{0} : static_cast<std::size_t>(rng() % b.size()); };
        switch (rng() % 9) {
        case 0:
            if (!b.empty()) b[pos()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            // Only the low byte is kept: 0x7FFF writes 0xFF, and 1 << 32 writes 0.
            if (!b.empty()) b[pos()] = static_cast<std::uint8_t>(interesting(rng));
            break;
        case 2:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos()), static_cast<std::uint8_t>(rng()));
            break;
        case 3:
            if (!b.empty()) {
                const auto at = pos();
                // Limited to what is left: with 10 bytes and at = 7, at most 3 are erased.
                const auto n = std::min<std::size_t>(b.size() - at, 1 + rng() % 16);
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4:
            // pos() is below the size, so a non-empty input loses at least one byte.
            b.resize(pos());
            break;
        case 5:
            if (b.size() >= 8) {
                // The last start that leaves room for 8 bytes is size - 8; an input of exactly 8
                // allows only 0.
                const auto at = static_cast<std::size_t>(rng() % (b.size() - 7));
                const std::uint64_t v = interesting(rng);
                for (int i = 0; i < 8; ++i)
                    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
            }
            break;
        case 6: {
            // A varint of an interesting value.
            std::uint64_t v = interesting(rng);
            // Seven bits a byte, lowest first, with the top bit set on all but the last: 0xFF
            // becomes FF 01, and ~0ull takes ten bytes.
            Bytes varint;
            while (v >= 0x80) {
                varint.push_back(static_cast<std::uint8_t>(v | 0x80));
                v >>= 7;
            }
            varint.push_back(static_cast<std::uint8_t>(v));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos()), varint.begin(), varint.end());
            break;
        }
        case 7: {
            // Needs at least one seed, which main() ensures before any mutation.
            const Bytes& other = seeds[rng() % seeds.size()];
            if (!other.empty()) {
                const auto from = static_cast<std::size_t>(rng() % other.size());
                const auto n = std::min<std::size_t>(other.size() - from, 1 + rng() % 64);
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos()),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + n));
            }
            break;
        }
        default:
            // An input of 1 MiB or more is not lengthened here.
            if (!b.empty() && b.size() < 1 << 20) {
                const auto at = pos();
                const auto n = std::min<std::size_t>(b.size() - at, 1 + rng() % 32);
                // Copied out first, because a vector may not insert a range of its own elements.
                Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() + static_cast<std::ptrdiff_t>(at + n));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos()), chunk.begin(), chunk.end());
            }
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0, and then only the seeds run.
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 4000;
    const std::vector<Bytes> seeds = korvelanFuzzSeeds();
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds\n");
        return 1;
    }
    for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    std::mt19937_64 rng(0x6B6F7276656C616Eull);
    for (long i = 0; i < iterations; ++i) {
        // A copy, as mutate() works in place and later iterations need the seed unchanged.
        Bytes input = seeds[rng() % seeds.size()];
        mutate(input, seeds, rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu seeds, %ld mutated inputs\n", seeds.size(), iterations);
    return 0;
}
