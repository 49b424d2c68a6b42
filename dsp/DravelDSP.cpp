// The delay-line pitch shifter of dravel_dsp: the public functions and the
// plain processing around the vector kernels.
//
// Per channel a ring of past input; two read taps, half a delay length
// apart, sweep through it at the pitch factor and a raised-cosine table
// crossfades them so that each tap jumps while its weight is 0. The record
// and the per-frame arithmetic are in engine_internal.h, the kernels that
// compute several frames at once in engine_kernels.cpp.

#include "dravel_dsp.h"
#include "dv_rate.h"
#include "engine_internal.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>  // memset
#include <new>

#if DV_ENGINE_SSE2
#include <emmintrin.h>
#endif

using namespace dv_core;

static uint64_t double_bits(double v)
{
    return std::bit_cast<uint64_t>(v);
}

// An exponent of all ones is NaN or an infinity. Tested on the bits so that
// no compiler setting can fold it away.
static bool is_nan_or_inf(double v)
{
    return (double_bits(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

static bool is_nan(double v)
{
    return (double_bits(v) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// One-pole smoother with a 40 ms time constant. The divisor is formed first
// so that the coefficient is the same on every platform.
static double smoothing_coeff(double sampleRate)
{
    double samples = 0.04 * sampleRate;
    return 1.0 - std::exp(-1.0 / samples);
}

// Weight of tap 1 over the tap cycle: 0 around x = 0 and x = 1, where tap 1
// jumps, a raised-cosine rise centred on 0.25, 1 in the middle, a fall
// centred on 0.75. Tap 2 gets 1 - weight.
static void fill_crossfade_table(float *table, double crossfade)
{
    // NaN would make every comparison below false and leave a table of zeros,
    // that is no crossfade at all; it gets the default width instead.
    double w = is_nan(crossfade) ? 0.5 : crossfade;
    if (w < 0.05)
        w = 0.05;
    if (w > 0.5)
        w = 0.5;
    const double a = 0.25 - 0.5 * w;
    const double b = 0.75 - 0.5 * w;
    for (uint32_t i = 0; i <= kTableSteps; ++i) {
        const double x = static_cast<double>(i) * (1.0 / 4096.0);  // exact
        double entry;
        if (x < a) {
            entry = 0.0;
        } else if (x < a + w) {
            entry = (1.0 - std::cos(((x - a) / w) * kPi)) * 0.5;
        } else if (x < b) {
            entry = 1.0;
        } else if (x < b + w) {
            entry = (std::cos(((x - b) / w) * kPi) + 1.0) * 0.5;
        } else {
            entry = 0.0;
        }
        table[i] = static_cast<float>(entry);
    }
}

// Frees every ring that exists and clears its slot; slots without a ring
// are skipped, so this also unwinds a half-finished creation.
static void release_rings(dv_engine *engine)
{
    for (uint32_t c = 0; c < kChannels; ++c) {
        dv_channel &ch = engine->channels[c];
        if (ch.ring)
            std::free(ch.ring);
        ch.ring = nullptr;
        ch.ringSize = 0;
        ch.ringMask = 0;
    }
}

static void release_record(dv_engine *engine)
{
    engine->~dv_engine();
    std::free(engine);
}

// The longest chunk whose input may go into the ring before any of its
// frames is read. Frame k of a chunk starting at w reads positions from
// w + k - L - 1 (phase at most L, one more for the floor) up to w + k,
// never beyond, since both phases are >= 0. The chunk writes w .. w + n - 1
// and so overwrites positions up to w + n - 1 - ringSize, which stay below
// w - L - 1 while n <= ringSize - L - 1; one frame less keeps a margin.
// In place (same buffer, same non-zero stride) each frame's input sample is
// its own output slot, read before the chunk writes it. Any other overlap
// (a stride of 0 in place, shifted buffers) may make a frame read what an
// earlier frame wrote: then one frame per chunk keeps that order.
static uint32_t chunk_limit(const dv_channel &ch, uint32_t delayFrames, const float *in, uint32_t inStride,
                            const float *out, uint32_t outStride, uint32_t frames)
{
    const uint32_t longest = ch.ringSize - delayFrames - 2;  // ringSize >= 2L, L >= 64
    if (frames == 0)
        return longest;
    if (in == out && inStride == outStride && inStride != 0)
        return longest;
    const uintptr_t inLo = reinterpret_cast<uintptr_t>(in);
    const uintptr_t outLo = reinterpret_cast<uintptr_t>(out);
    const uintptr_t inHi = inLo + (static_cast<uintptr_t>(frames - 1) * inStride + 1) * sizeof(float);
    const uintptr_t outHi = outLo + (static_cast<uintptr_t>(frames - 1) * outStride + 1) * sizeof(float);
    const bool overlap = inLo < outHi && outLo < inHi;
    return overlap ? 1u : longest;
}

// A subnormal sample becomes a zero of its sign. Subnormals would only make
// every multiply that touches them many times slower for the whole delay
// length; normal values, zeros, infinities and NaN pass bit for bit.
static inline float flush_subnormal(float v)
{
    const uint32_t b = float_bits(v);
    return (b & 0x7F800000u) == 0 ? bits_float(b & 0x80000000u) : v;
}

// n input samples, inStride apart, to consecutive floats, subnormals
// flushed. Interleaved stereo (stride 2) is the common case and gets its own
// loop.
static void copy_in(float *dst, const float *in, uint32_t inStride, uint32_t n)
{
    uint32_t k = 0;
#if DV_ENGINE_SSE2
    if (inStride == 2) {
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
        // Reads in[2k .. 2k + 7] while that stays within the n samples.
        for (; k + 4 < n; k += 4) {
            const __m128 a = _mm_loadu_ps(in + 2 * static_cast<size_t>(k));
            const __m128 b = _mm_loadu_ps(in + 2 * static_cast<size_t>(k) + 4);
            const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            // Lanes with a zero exponent keep only their sign bit.
            const __m128i sub = _mm_cmpeq_epi32(_mm_and_si128(v, exponent), _mm_setzero_si128());
            const __m128i keep = _mm_or_si128(_mm_andnot_si128(sub, _mm_set1_epi32(-1)), sign);
            _mm_storeu_ps(dst + k, _mm_castsi128_ps(_mm_and_si128(v, keep)));
        }
    }
#endif
    for (; k < n; ++k)
        dst[k] = flush_subnormal(in[static_cast<size_t>(k) * inStride]);
}

// Processes the frames of one call and returns their peak. The state
// (writePos, phase, smoothedFactor) is read at the start and stored at the
// end.
static float process_frames(const BlockParams &p, dv_channel &ch, const float *in, uint32_t inStride,
                            float *out, uint32_t outStride, uint32_t frames, uint32_t chunkMax, Kernel kernel)
{
    float *const ring = p.ring;
    const uint32_t ringSize = p.mask + 1u;
    Run r;
    r.w = ch.writePos;
    r.phi = ch.phase;
    r.s = ch.smoothedFactor;
    r.step = 0.0;
    r.steady = false;
    r.peak = 0.0f;
    check_steady(p, r);

    while (frames > 0) {
        const uint32_t n = frames < chunkMax ? frames : chunkMax;

        // The chunk's input into the ring: up to the end of the ring, then from
        // its start (n < ringSize).
        const uint32_t start = r.w & p.mask;
        const uint32_t first = n < ringSize - start ? n : ringSize - start;
        copy_in(ring + start, in, inStride, first);
        copy_in(ring, in + static_cast<size_t>(first) * inStride, inStride, n - first);

        uint32_t k = kernel_groups(kernel, p, r, out, outStride, n);
        for (; k < n; ++k)
            scalar_frame(p, r, out + static_cast<size_t>(k) * outStride);

        in += static_cast<size_t>(n) * inStride;
        out += static_cast<size_t>(n) * outStride;
        frames -= n;
    }

    ch.writePos = r.w;
    ch.phase = r.phi;
    ch.smoothedFactor = r.s;
    return r.peak;
}

// The whole call after its checks, with a chosen kernel.
void dv_core::process_channel(dv_engine *engine, uint32_t channel, const float *in, uint32_t inStride,
                              float *out, uint32_t outStride, uint32_t frames, Kernel kernel)
{
    if (!engine || channel >= kChannels || !in || !out)
        return;
    dv_channel &ch = engine->channels[channel];
    if (!ch.ring)
        return;

    // Everything another thread may change is read once here; a new factor or
    // bypass lands at the next block.
    BlockParams p;
    p.L = static_cast<double>(engine->delayFrames);
    p.invL = 1.0 / p.L;
    p.halfL = 0.5 * p.L;
    p.alpha = engine->smoothingCoeff;
    p.target = engine->bypass.load(std::memory_order_relaxed) != 0
                   ? 1.0
                   : engine->factor.load(std::memory_order_relaxed);
    p.table = engine->crossfadeTable;
    p.ring = ch.ring;
    p.mask = ch.ringMask;

    const uint32_t chunkMax = chunk_limit(ch, engine->delayFrames, in, inStride, out, outStride, frames);
    const float peak = process_frames(p, ch, in, inStride, out, outStride, frames, chunkMax, kernel);

    // Frames are counted on channel 0 only: once per block, not per channel.
    if (channel == 0)
        engine->framesProcessed.fetch_add(frames, std::memory_order_relaxed);

    // Merge the block's peak once. A failed swap reloads the current pattern
    // (0 after a concurrent peak_reset) and compares again, so no peak is lost.
    const uint32_t peakPattern = float_bits(peak);
    uint32_t current = engine->peakBits.load(std::memory_order_relaxed);
    while (current < peakPattern &&
           !engine->peakBits.compare_exchange_weak(current, peakPattern, std::memory_order_relaxed,
                                                   std::memory_order_relaxed)) {
    }
}
extern "C" {

DV_DSP_API dv_engine *dv_engine_create(double rate, uint32_t delayFrames)
{
    return dv_engine_create_custom(rate, delayFrames, 0.5);
}

DV_DSP_API dv_engine *dv_engine_create_custom(double rate, uint32_t delayFrames, double crossfade)
{
    if (delayFrames > kMaxDelay)
        delayFrames = kMaxDelay;
    if (delayFrames < kMinDelay)
        delayFrames = kMinDelay;

    void *memory = std::calloc(1, sizeof(dv_engine));
    if (!memory)
        return nullptr;
    // Value-initialisation starts the atomics' lifetimes; the block is zero
    // already, so nothing else changes.
    dv_engine *engine = new (memory) dv_engine{};

    engine->delayFrames = delayFrames;
    engine->sampleRate = dv_usable_rate(rate);
    engine->smoothingCoeff = smoothing_coeff(engine->sampleRate);
    engine->factor.store(1.0, std::memory_order_relaxed);
    engine->bypass.store(0, std::memory_order_relaxed);
    engine->underruns.store(0, std::memory_order_relaxed);
    engine->framesProcessed.store(0, std::memory_order_relaxed);
    engine->peakBits.store(0, std::memory_order_relaxed);
    fill_crossfade_table(engine->crossfadeTable, crossfade);

    // Twice the delay keeps every tap (at most delayFrames + 2 behind the
    // newest sample) clear of the sample being written.
    uint32_t ringSize = 1;
    while (ringSize < 2 * delayFrames)
        ringSize *= 2;

    for (uint32_t c = 0; c < kChannels; ++c) {
        float *ring = static_cast<float *>(std::calloc(ringSize, sizeof(float)));
        if (!ring) {
            release_rings(engine);
            release_record(engine);
            return nullptr;
        }
        dv_channel &ch = engine->channels[c];
        ch.ring = ring;
        ch.ringSize = ringSize;
        ch.ringMask = ringSize - 1;
        ch.writePos = 0;
        ch.phase = 0.0;
        ch.smoothedFactor = 1.0;
    }
    return engine;
}

DV_DSP_API void dv_engine_destroy(dv_engine *engine)
{
    if (!engine)
        return;
    release_rings(engine);
    release_record(engine);
}

DV_DSP_API void dv_engine_reset(dv_engine *engine)
{
    if (!engine)
        return;
    // The stored factor, also in bypass: a factor set before the reset then
    // starts at once, without a glide.
    const double factor = engine->factor.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < kChannels; ++c) {
        dv_channel &ch = engine->channels[c];
        if (ch.ring)
            std::memset(ch.ring, 0, ch.ringSize * sizeof(float));
        ch.writePos = 0;
        ch.phase = 0.0;
        ch.smoothedFactor = factor;
    }
    engine->peakBits.store(0, std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_prepare(dv_engine *engine, double rate)
{
    if (!engine)
        return;
    engine->sampleRate = dv_usable_rate(rate);
    engine->smoothingCoeff = smoothing_coeff(engine->sampleRate);
    dv_engine_reset(engine);
}

DV_DSP_API void dv_engine_set_factor(dv_engine *engine, double factor)
{
    if (!engine)
        return;
    double stored;
    const uint64_t bits = double_bits(factor);
    const bool negative = (bits >> 63) != 0;
    const bool zero = (bits & 0x7FFFFFFFFFFFFFFFull) == 0;
    if (negative || zero || is_nan_or_inf(factor)) {
        stored = 1.0;  // no meaningful pitch: leave the pitch alone
    } else if (factor < 0.25) {
        stored = 0.25;  // subnormals land here too
    } else if (factor > 4.0) {
        stored = 4.0;
    } else {
        stored = factor;  // bit for bit
    }
    engine->factor.store(stored, std::memory_order_relaxed);
}

DV_DSP_API double dv_engine_get_factor(const dv_engine *engine)
{
    if (!engine)
        return 1.0;
    return engine->factor.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_set_bypass(dv_engine *engine, int32_t on)
{
    if (!engine)
        return;
    engine->bypass.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

DV_DSP_API int32_t dv_engine_get_bypass(const dv_engine *engine)
{
    if (!engine)
        return 1;
    return engine->bypass.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_process_channel(dv_engine *engine, uint32_t channel, const float *in,
                                          uint32_t inStride, float *out, uint32_t outStride, uint32_t frames)
{
    process_channel(engine, channel, in, inStride, out, outStride, frames, best_kernel());
}

DV_DSP_API void dv_engine_note_underrun(dv_engine *engine)
{
    if (!engine)
        return;
    engine->underruns.fetch_add(1, std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_underruns(const dv_engine *engine)
{
    if (!engine)
        return 0;
    return engine->underruns.load(std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_frames_processed(const dv_engine *engine)
{
    if (!engine)
        return 0;
    return engine->framesProcessed.load(std::memory_order_relaxed);
}

DV_DSP_API float dv_engine_peak_reset(dv_engine *engine)
{
    if (!engine)
        return 0.0f;
    return bits_float(engine->peakBits.exchange(0, std::memory_order_relaxed));
}

DV_DSP_API double dv_engine_latency_seconds(const dv_engine *engine)
{
    if (!engine)
        return 0.0;
    if (!(engine->sampleRate > 0.0))
        return 0.0;  // creation never leaves it so
    return (static_cast<double>(engine->delayFrames) * 0.5) / engine->sampleRate;
}

}  // extern "C"
