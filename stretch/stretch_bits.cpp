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

static inline uint32_t opaque32(uint32_t v)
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

void stretch_read_clean(const float *in, ptrdiff_t stride, uint32_t n, float *dst)
{
    for (uint32_t i = 0; i < n; ++i) {
        float x = in[(ptrdiff_t)i * stride];
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits = opaque32(bits);
        if (((bits >> 23) & 0xffu) == 0xffu)
            x = 0.0f;  // Inf or NaN would poison the history for a whole window
        else if (x > STRETCH_SAMPLE_MAX)
            x = STRETCH_SAMPLE_MAX;
        else if (x < -STRETCH_SAMPLE_MAX)
            x = -STRETCH_SAMPLE_MAX;
        dst[i] = x;
    }
}
