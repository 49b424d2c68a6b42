// The one range of sample rates that every object of the library accepts
// (the high-quality engine accepts the same). Inside the build only.
#ifndef DV_RATE_H
#define DV_RATE_H

#include <bit>
#include <cstdint>

// 1000 to 768000 Hz covers every audio rate in use. Outside it the derived
// values stop making sense: a subnormal rate gives an infinite latency, a
// rate of 1e20 a smoothing coefficient that rounds to 0 (a new factor is
// never reached), 1e300 a fade step so small that a switch never completes.
inline constexpr double kRateMin = 1000.0;
inline constexpr double kRateMax = 768000.0;
inline constexpr double kDefaultRate = 48000.0;

// A rate outside the range, NaN and both infinities are taken as 48000 Hz.
// The range test is false for NaN, so no compiler setting can let it through.
inline double dv_usable_rate(double rate)
{
    return rate >= kRateMin && rate <= kRateMax ? rate : kDefaultRate;
}

#endif
