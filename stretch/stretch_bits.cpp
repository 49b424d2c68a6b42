// Decisions that must hold whatever the optimiser assumes about floating
// point. The rest of the engine is compiled with -ffast-math, under which
// GCC and clang may delete isnan/isinf tests and x != x comparisons; this
// file is compiled without it, and looks at the bits of each value besides.
#include "stretch_intern.h"

#include <cstring>

// Hides a value from the optimiser, so no assumption about the double it
// came from can fold the integer tests that follow.
static inline uint64_t opaque64(uint64_t v)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// True for finite, positive, normal doubles: the exponent field is neither
// all ones (Inf, NaN) nor zero (zero, subnormals), and the sign is clear
// (which also refuses -0.0).
static bool positive_normal(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = opaque64(bits);
    const uint64_t exponent = (bits >> 52) & 0x7ffu;
    const uint64_t sign = bits >> 63;
    return sign == 0 && exponent != 0 && exponent != 0x7ffu;
}

double stretch_factor_sanitize(double factor)
{
    if (!positive_normal(factor))
        return 1.0;
    if (factor < STRETCH_FACTOR_MIN)
        return STRETCH_FACTOR_MIN;
    if (factor > STRETCH_FACTOR_MAX)
        return STRETCH_FACTOR_MAX;
    return factor;
}

bool stretch_rate_valid(double rate)
{
    return positive_normal(rate) && rate >= STRETCH_RATE_MIN && rate <= STRETCH_RATE_MAX;
}

// On the bits alone, as integers: Inf and NaN (exponent all ones) become
// silence, which would otherwise poison the history for a whole window;
// magnitudes above the limit become the limit with their sign. Nothing here
// depends on what the compiler assumes about floating point, and the loop
// has no branch, so it runs several samples at a time.
void stretch_read_clean(const float *in, ptrdiff_t stride, uint32_t n, float *dst)
{
    const float max = STRETCH_SAMPLE_MAX;
    uint32_t limit;
    std::memcpy(&limit, &max, sizeof limit);
    auto clean = [limit](uint32_t bits) {
        const uint32_t magnitude = bits & 0x7fffffffu;
        const uint32_t limited = magnitude > limit ? (bits & 0x80000000u) | limit : bits;
        return magnitude >= 0x7f800000u ? 0u : limited;
    };
    if (stride == 1) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, in + i, sizeof bits);
            bits = clean(bits);
            std::memcpy(dst + i, &bits, sizeof bits);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, in + (ptrdiff_t)i * stride, sizeof bits);
            bits = clean(bits);
            std::memcpy(dst + i, &bits, sizeof bits);
        }
    }
}
