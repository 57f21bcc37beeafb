#pragma once
// Pixel loops written for AVX2 are built beside the SSE2 ones and chosen at
// run time, by the processor. Not for Windows: its compiler does not align
// the stack to the 32 bytes that spilled AVX registers need.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define CARTOWEAVE_AVX2_LOOPS 1
// Marks a function compiled for AVX2.
#define CARTOWEAVE_AVX2 __attribute__((target("avx2")))
#endif

namespace cartoweave::render {

// Whether this processor runs the AVX2 loops; false where none are built.
inline bool avx2Runs() {
#if defined(CARTOWEAVE_AVX2_LOOPS)
    static const bool runs = __builtin_cpu_supports("avx2") != 0;
    return runs;
#else
    return false;
#endif
}

}  // namespace cartoweave::render
