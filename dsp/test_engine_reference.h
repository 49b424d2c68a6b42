// The delay-line engine's channel processing written plainly, one frame at a
// time in the order of the algorithm, for the differential test and as the
// baseline of the benchmark. The library's own processing must give exactly
// these bits. Header only and not part of the library: nothing here is
// exported.
//
// Per frame: write the input into the ring (a subnormal sample as a zero of
// its sign); tap-2 phase; smooth the factor;
// two interpolated taps; crossfade weight from the table; output; advance
// the phase by 1 - s. Doubles for phases and positions, floats for samples
// and weights, each operation rounded on its own (built without fused
// multiply-add).

#ifndef DRAVEL_ENGINE_REFERENCE_H
#define DRAVEL_ENGINE_REFERENCE_H

#include "engine_internal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace dv_reference {

// What the engine keeps per channel.
struct Channel {
    float *ring;  // mask + 1 floats, a power of two
    uint32_t mask;
    uint32_t writePos;
    double phase;
    double smoothedFactor;
};

// What one call reads once.
struct Params {
    uint32_t delayFrames;  // L, 64 .. 65536
    double smoothingCoeff;
    double target;       // 1.0 in bypass, else the factor
    const float *table;  // 4097 crossfade weights
};

// 4097 weights of tap 1 over the tap cycle for a crossfade width
// (clamped to 0.05 .. 0.5; NaN counts as 0.5).
inline void fill_table(float *table, double crossfade)
{
    double w = std::isnan(crossfade) ? 0.5 : crossfade;
    if (w < 0.05)
        w = 0.05;
    if (w > 0.5)
        w = 0.5;
    const double a = 0.25 - 0.5 * w;
    const double b = 0.75 - 0.5 * w;
    const double pi = dv_core::kPi;
    for (uint32_t i = 0; i <= 4096; ++i) {
        const double x = static_cast<double>(i) * (1.0 / 4096.0);
        double entry;
        if (x < a) {
            entry = 0.0;
        } else if (x < a + w) {
            entry = (1.0 - std::cos(((x - a) / w) * pi)) * 0.5;
        } else if (x < b) {
            entry = 1.0;
        } else if (x < b + w) {
            entry = (std::cos(((x - b) / w) * pi) + 1.0) * 0.5;
        } else {
            entry = 0.0;
        }
        table[i] = static_cast<float>(entry);
    }
}

// One block of one channel; returns the block's peak (NaN outputs never
// raise it). The caller merges the peak and counts the frames.
inline float process(Channel &ch, const Params &p, const float *in, uint32_t inStride, float *out,
                     uint32_t outStride, uint32_t frames)
{
    const double L = static_cast<double>(p.delayFrames);
    const double invL = 1.0 / L;
    const double halfL = 0.5 * L;
    const double alpha = p.smoothingCoeff;
    const double target = p.target;
    const float *T = p.table;
    float *ring = ch.ring;
    const uint32_t mask = ch.mask;
    uint32_t w = ch.writePos;
    double phi = ch.phase;
    double s = ch.smoothedFactor;
    float peak = 0.0f;

    for (uint32_t k = 0; k < frames; ++k) {
        const float x = in[static_cast<size_t>(k) * inStride];
        ring[w & mask] = std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x;

        double phi2 = phi + halfL;
        if (phi2 >= L)
            phi2 = phi2 - L;

        s = s + (target - s) * alpha;

        const double wd = static_cast<double>(w);
        const double q1 = (wd - phi) - 1.0;
        const double fl1 = std::floor(q1);
        const uint32_t j1 = static_cast<uint32_t>(static_cast<int64_t>(fl1));
        const float f1 = static_cast<float>(q1 - fl1);
        const float a1 = ring[j1 & mask];
        const float b1 = ring[(j1 + 1u) & mask];
        const float y1 = (b1 - a1) * f1 + a1;

        const double q2 = (wd - phi2) - 1.0;
        const double fl2 = std::floor(q2);
        const uint32_t j2 = static_cast<uint32_t>(static_cast<int64_t>(fl2));
        const float f2 = static_cast<float>(q2 - fl2);
        const float a2 = ring[j2 & mask];
        const float b2 = ring[(j2 + 1u) & mask];
        const float y2 = (b2 - a2) * f2 + a2;

        const double D = (invL * phi) * 4096.0;
        const int64_t i = static_cast<int64_t>(D);
        float E;
        if (static_cast<uint32_t>(i) > 4095u) {
            E = T[4096];
        } else {
            E = (T[i + 1] - T[i]) * static_cast<float>(D - static_cast<double>(i)) + T[i];
        }

        const float y = (1.0f - E) * y2 + E * y1;
        out[static_cast<size_t>(k) * outStride] = y;

        phi = phi + (1.0 - s);
        if (phi >= L) {
            phi = phi - L;
        } else if (phi < 0.0) {
            phi = phi + L;
        }

        w = w + 1u;
        const float magnitude = std::fabs(y);
        if (magnitude > peak)
            peak = magnitude;
    }

    ch.writePos = w;
    ch.phase = phi;
    ch.smoothedFactor = s;
    return peak;
}

}  // namespace dv_reference

#endif  // DRAVEL_ENGINE_REFERENCE_H
