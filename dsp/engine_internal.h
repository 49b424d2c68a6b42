// The delay-line engine's record and per-frame arithmetic, shared by its
// public functions (DravelDSP.cpp), its vector kernels (engine_kernels.cpp)
// and the tests that look inside. Not installed; nothing here is exported.
//
// The arithmetic is deliberately literal: which values are doubles and
// which floats, the order of every multiply and add (the build forbids fused
// multiply-add), floor toward minus infinity and 32-bit wrapping indices are
// all part of the result, and a golden test pins the output bits. The
// kernels compute several frames at once in vector registers (SSE2, and
// AVX2 or AVX-512 where the processor has them), each frame with exactly
// the operations of the plain frame-by-frame loop; a differential test
// holds every path to that loop (test_engine_reference.h). Change none of it
// without re-running both tests.
#ifndef DRAVEL_ENGINE_INTERNAL_H
#define DRAVEL_ENGINE_INTERNAL_H

#include "dravel_dsp.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

// SSE2 is part of every x86-64 processor; MSVC does not define __SSE2__ there.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define DV_ENGINE_SSE2 1
#else
#define DV_ENGINE_SSE2 0
#endif
// Wider paths for processors with AVX2 or AVX-512, chosen at run time. They
// need the compiler's per-function target attribute and CPU query (GCC,
// Clang); other compilers build the SSE2 path only.
#if DV_ENGINE_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DV_ENGINE_AVX2 1
#else
#define DV_ENGINE_AVX2 0
#endif

namespace dv_core {

// The one pi of the delay-line engine, its tests and its reference.
inline constexpr double kPi = 3.141592653589793;

inline constexpr uint32_t kChannels = 8;
inline constexpr uint32_t kMinDelay = 64;
inline constexpr uint32_t kMaxDelay = 65536;
// 4096 steps across the tap cycle, plus one entry so that interpolating
// between entries k and k + 1 never leaves the table.
inline constexpr uint32_t kTableSteps = 4096;

}  // namespace dv_core

struct dv_channel {
    float *ring;        // ringSize floats, owned by the engine
    uint32_t ringSize;  // power of two, at least 2 * delayFrames
    uint32_t ringMask;  // ringSize - 1
    uint32_t writePos;  // samples written since reset, wraps at 2^32
    double phase;       // delay of tap 1 in samples, in [0, delayFrames)
    double smoothedFactor;
};

struct dv_engine {
    dv_channel channels[dv_core::kChannels];
    float crossfadeTable[dv_core::kTableSteps + 1];
    uint32_t delayFrames;
    double sampleRate;
    double smoothingCoeff;
    // Written by a control thread, read by the audio thread once per block:
    // whole aligned words, no read-modify-write.
    std::atomic<double> factor;
    std::atomic<int32_t> bypass;
    // Monitoring.
    std::atomic<uint64_t> underruns;
    std::atomic<uint64_t> framesProcessed;
    // Bit pattern of a non-negative float. Such floats order like their bit
    // patterns as unsigned integers, so an integer compare-and-swap keeps the
    // maximum.
    std::atomic<uint32_t> peakBits;
};

// A lock would break the real-time promise of the audio path.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

namespace dv_core {

inline uint32_t float_bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}
inline float bits_float(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// ---------------------------------------------------------------------------
// Channel processing.
//
// Per frame the engine writes the input into the ring, smooths the factor,
// reads two interpolated taps at positions given by the phase, weights them
// from the crossfade table and advances the phase by 1 - s. Only the
// smoother and the phase form a chain from frame to frame; everything else
// follows from the phase of the frame. So the processing runs in chunks:
// first the chunk's input goes into the ring, then the phases are stepped
// four or eight frames at a time and the outputs of those frames are
// computed side by side in vector registers, with exactly the per-frame
// operations, each rounded as in a frame-by-frame loop. A chunk never overwrites a
// sample that one of its own frames still reads (chunk_limit), and where
// input and output overlap in memory other than exactly in place, chunks
// are one frame long, which is then the frame-by-frame order itself.

// What a call reads once and every frame uses.
struct BlockParams {
    double L;       // delayFrames
    double invL;    // 1 / L, no division per frame
    double halfL;   // tap 2 reads half a delay length behind tap 1
    double alpha;   // smoothing coefficient
    double target;  // 1.0 in bypass, else the stored factor
    const float *table;
    float *ring;
    uint32_t mask;
};

// phi + step with one correction back into [0, L): |step| <= 3 and L >= 64.
inline double advance_phase(double phi, double step, double L)
{
    phi = phi + step;
    if (phi >= L) {
        phi = phi - L;
    } else if (phi < 0.0) {
        phi = phi + L;
    }
    return phi;
}

// An interpolated read at position q. Positions go negative right after a
// reset and after writePos wraps, hence floor and not truncation; the 32-bit
// index arithmetic wraps them to the end of the ring.
inline float tap_at(const float *ring, uint32_t mask, double q)
{
    const double fl = std::floor(q);
    const uint32_t j = static_cast<uint32_t>(static_cast<int64_t>(fl));
    const float f = static_cast<float>(q - fl);
    const float a = ring[j & mask];
    const float b = ring[(j + 1u) & mask];
    return (b - a) * f + a;
}

// The output of the frame written at position w, with tap-1 phase phi.
inline float frame_output(const BlockParams &p, uint32_t w, double phi)
{
    double phi2 = phi + p.halfL;
    if (phi2 >= p.L)
        phi2 = phi2 - p.L;
    const double wd = static_cast<double>(w);
    const float y1 = tap_at(p.ring, p.mask, (wd - phi) - 1.0);
    const float y2 = tap_at(p.ring, p.mask, (wd - phi2) - 1.0);
    // (1 / L) * phi may round up to 1 when phi is just below L; the last entry
    // covers that. phi lies in [0, L], so D is in [0, 4096] and fits i.
    const double D = (p.invL * phi) * 4096.0;
    const int64_t i = static_cast<int64_t>(D);
    const float *T = p.table;
    float E;
    if (static_cast<uint32_t>(i) > kTableSteps - 1) {
        E = T[kTableSteps];
    } else {
        E = (T[i + 1] - T[i]) * static_cast<float>(D - static_cast<double>(i)) + T[i];
    }
    return (1.0f - E) * y2 + E * y1;
}

// The chain from frame to frame, carried through a call.
struct Run {
    uint32_t w;   // write position of the next frame
    double phi;   // its tap-1 phase
    double s;     // smoothed factor
    double step;  // 1 - s, valid once steady
    bool steady;  // the smoother has come to rest
    float peak;   // of the frames done one at a time
};

// How the frames of a chunk are computed. All give the same bits.
enum class Kernel { Scalar, Sse2, Avx2, Avx512 };

// Once a smoothing step leaves s as it is, every later one does too: from
// then on the phase moves by the same step each frame and the smoother need
// not run. A glide reaches that point within a second or so, possibly a few
// units in the last place off the target.
inline void check_steady(const BlockParams &p, Run &r)
{
    if (r.s + (p.target - r.s) * p.alpha == r.s) {
        r.steady = true;
        r.step = 1.0 - r.s;
    }
}

// The phases of the next N frames; moves the chain past them.
template <int N>
inline void step_frames(const BlockParams &p, Run &r, double *ph)
{
    double phi = r.phi;
    if (r.steady) {
        // With a constant step the uncorrected phases move one way only, from
        // phi in [0, L]. If the last lies in [0, L), all of them do (falling
        // from phi = L, the first step leaves L unless it rounds back to L, and
        // then so does every later one): no correction applies and they are
        // the phases themselves. Otherwise (a wrap within these frames) they
        // are stepped again with the corrections.
        const double step = r.step;
        double u = phi + step;
        ph[0] = phi;
        for (int i = 1; i < N; ++i) {
            ph[i] = u;
            u = u + step;
        }
        if (u >= 0.0 && u < p.L) [[likely]] {
            phi = u;
        } else {
            for (int i = 0; i < N; ++i) {
                ph[i] = phi;
                phi = advance_phase(phi, step, p.L);
            }
        }
    } else {
        double s = r.s;
        for (int i = 0; i < N; ++i) {
            ph[i] = phi;
            s = s + (p.target - s) * p.alpha;
            phi = advance_phase(phi, 1.0 - s, p.L);
        }
        r.s = s;
        check_steady(p, r);
    }
    r.phi = phi;
    r.w += static_cast<uint32_t>(N);
}

// One frame, in the order of the algorithm, for what the vector code leaves.
inline void scalar_frame(const BlockParams &p, Run &r, float *out)
{
    const float y = frame_output(p, r.w, r.phi);
    *out = y;
    r.s = r.s + (p.target - r.s) * p.alpha;  // leaves s alone once steady
    r.phi = advance_phase(r.phi, 1.0 - r.s, p.L);
    r.w += 1u;
    const float magnitude = std::fabs(y);
    if (magnitude > r.peak)
        r.peak = magnitude;  // NaN never raises it
}

// The widest kernel this processor runs.
Kernel best_kernel();

// Frames of a chunk with a vector kernel, a group at a time: at most n,
// possibly none (Scalar, or fewer frames than a group); returns how many.
// The chain in run moves past them and their peak is merged into run.peak.
uint32_t kernel_groups(Kernel kernel, const BlockParams &p, Run &run, float *out, uint32_t outStride,
                       uint32_t n);

// dv_engine_process_channel with a chosen kernel (the tests run each).
void process_channel(dv_engine *engine, uint32_t channel, const float *in, uint32_t inStride, float *out,
                     uint32_t outStride, uint32_t frames, Kernel kernel);

}  // namespace dv_core

#endif
