// The delay-line pitch shifter of dravel_dsp.
//
// Per channel a ring of past input; two read taps, half a delay length
// apart, sweep through it at the pitch factor and a raised-cosine table
// crossfades them so that each tap jumps while its weight is 0.
//
// The arithmetic below is deliberately literal: which values are doubles and
// which floats, the order of every multiply and add (the build forbids fused
// multiply-add), floor toward minus infinity and 32-bit wrapping indices are
// all part of the result, and a golden test pins the output bits. The
// processing computes several frames at once in vector registers (SSE2,
// and AVX2 or AVX-512 where the processor has them), each frame with exactly
// the operations of the plain frame-by-frame loop; a differential test
// holds every path to that loop (engine_reference.h). Change none of it
// without re-running both tests.

#include "dravel_dsp.h"
#include "dv_rate.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>  // memset
#include <new>

// SSE2 is part of every x86-64 processor; MSVC does not define __SSE2__ there.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define DV_ENGINE_SSE2 1
#include <emmintrin.h>
#else
#define DV_ENGINE_SSE2 0
#endif
// Wider paths for processors with AVX2 or AVX-512, chosen at run time. They
// need the compiler's per-function target attribute and CPU query (GCC,
// Clang); other compilers build the SSE2 path only.
#if DV_ENGINE_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DV_ENGINE_AVX2 1
// GCC 12 warns about the deliberately undefined inputs inside its own
// AVX-512 intrinsics; the warning points into the header, so it is silenced
// for the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#else
#define DV_ENGINE_AVX2 0
#endif

namespace {

constexpr uint32_t kChannels = 8;
constexpr uint32_t kMinDelay = 64;
constexpr uint32_t kMaxDelay = 65536;
// 4096 steps across the tap cycle, plus one entry so that interpolating
// between entries k and k + 1 never leaves the table.
constexpr uint32_t kTableSteps = 4096;
constexpr double kPi = 3.141592653589793;

}  // namespace

struct dv_channel {
  float *ring;          // ringSize floats, owned by the engine
  uint32_t ringSize;    // power of two, at least 2 * delayFrames
  uint32_t ringMask;    // ringSize - 1
  uint32_t writePos;    // samples written since reset, wraps at 2^32
  double phase;         // delay of tap 1 in samples, in [0, delayFrames)
  double smoothedFactor;
};

struct dv_engine {
  dv_channel channels[kChannels];
  float crossfadeTable[kTableSteps + 1];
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

static uint64_t double_bits(double v) { return std::bit_cast<uint64_t>(v); }
static uint32_t float_bits(float v) { return std::bit_cast<uint32_t>(v); }
static float bits_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// An exponent of all ones is NaN or an infinity. Tested on the bits so that
// no compiler setting can fold it away.
static bool is_nan_or_inf(double v) {
  return (double_bits(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

static bool is_nan(double v) {
  return (double_bits(v) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// One-pole smoother with a 40 ms time constant. The divisor is formed first
// so that the coefficient is the same on every platform.
static double smoothing_coeff(double sampleRate) {
  double samples = 0.04 * sampleRate;
  return 1.0 - std::exp(-1.0 / samples);
}

// Weight of tap 1 over the tap cycle: 0 around x = 0 and x = 1, where tap 1
// jumps, a raised-cosine rise centred on 0.25, 1 in the middle, a fall
// centred on 0.75. Tap 2 gets 1 - weight.
static void fill_crossfade_table(float *table, double crossfade) {
  // NaN would make every comparison below false and leave a table of zeros,
  // that is no crossfade at all; it gets the default width instead.
  double w = is_nan(crossfade) ? 0.5 : crossfade;
  if (w < 0.05) w = 0.05;
  if (w > 0.5) w = 0.5;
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
static void release_rings(dv_engine *engine) {
  for (uint32_t c = 0; c < kChannels; ++c) {
    dv_channel &ch = engine->channels[c];
    if (ch.ring) std::free(ch.ring);
    ch.ring = nullptr;
    ch.ringSize = 0;
    ch.ringMask = 0;
  }
}

static void release_record(dv_engine *engine) {
  engine->~dv_engine();
  std::free(engine);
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

namespace {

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

}  // namespace

// phi + step with one correction back into [0, L): |step| <= 3 and L >= 64.
static inline double advance_phase(double phi, double step, double L) {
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
static inline float tap_at(const float *ring, uint32_t mask, double q) {
  const double fl = std::floor(q);
  const uint32_t j = static_cast<uint32_t>(static_cast<int64_t>(fl));
  const float f = static_cast<float>(q - fl);
  const float a = ring[j & mask];
  const float b = ring[(j + 1u) & mask];
  return (b - a) * f + a;
}

// The output of the frame written at position w, with tap-1 phase phi.
static inline float frame_output(const BlockParams &p, uint32_t w, double phi) {
  double phi2 = phi + p.halfL;
  if (phi2 >= p.L) phi2 = phi2 - p.L;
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

namespace {

// The chain from frame to frame, carried through a call.
struct Run {
  uint32_t w;    // write position of the next frame
  double phi;    // its tap-1 phase
  double s;      // smoothed factor
  double step;   // 1 - s, valid once steady
  bool steady;   // the smoother has come to rest
  float peak;    // of the frames done one at a time
};

// How the frames of a chunk are computed. All give the same bits.
enum class Kernel { Scalar, Sse2, Avx2, Avx512 };

}  // namespace

// Once a smoothing step leaves s as it is, every later one does too: from
// then on the phase moves by the same step each frame and the smoother need
// not run. A glide reaches that point within a second or so, possibly a few
// units in the last place off the target.
static inline void check_steady(const BlockParams &p, Run &r) {
  if (r.s + (p.target - r.s) * p.alpha == r.s) {
    r.steady = true;
    r.step = 1.0 - r.s;
  }
}

// The phases of the next N frames; moves the chain past them.
template <int N>
static inline void step_frames(const BlockParams &p, Run &r, double *ph) {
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
static inline void scalar_frame(const BlockParams &p, Run &r, float *out) {
  const float y = frame_output(p, r.w, r.phi);
  *out = y;
  r.s = r.s + (p.target - r.s) * p.alpha;  // leaves s alone once steady
  r.phi = advance_phase(r.phi, 1.0 - r.s, p.L);
  r.w += 1u;
  const float magnitude = std::fabs(y);
  if (magnitude > r.peak) r.peak = magnitude;  // NaN never raises it
}

#if DV_ENGINE_SSE2

namespace {

struct VectorParams {
  __m128d L, halfL, invL, steps, one, magic, two31;
  __m128i mask, lanes, signBit, lastStep;
  __m128 oneF, lastEntry, absMask;
};

}  // namespace

static VectorParams vector_params(const BlockParams &p) {
  VectorParams v;
  v.L = _mm_set1_pd(p.L);
  v.halfL = _mm_set1_pd(p.halfL);
  v.invL = _mm_set1_pd(p.invL);
  v.steps = _mm_set1_pd(4096.0);
  v.one = _mm_set1_pd(1.0);
  v.magic = _mm_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  v.two31 = _mm_set1_pd(2147483648.0);
  v.mask = _mm_set1_epi32(static_cast<int>(p.mask));
  v.lanes = _mm_setr_epi32(0, 1, 2, 3);
  v.signBit = _mm_set1_epi32(static_cast<int>(0x80000000u));
  v.lastStep = _mm_set1_epi32(static_cast<int>((kTableSteps - 1) ^ 0x80000000u));
  v.oneF = _mm_set1_ps(1.0f);
  v.lastEntry = _mm_set1_ps(p.table[kTableSteps]);
  v.absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  return v;
}

// Two adjacent floats, base[i] and base[i + 1], in the low half.
static inline __m128i load_pair(const float *base, uint32_t i) {
  // The __m128i load may alias floats.
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + i));
}

// Even and odd floats of four pairs: (a, b) pairs at idx[0..3] of base.
static inline void load_pairs(const float *base, const uint32_t *idx, __m128 &a, __m128 &b) {
  const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(load_pair(base, idx[0]), load_pair(base, idx[1])));
  const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(load_pair(base, idx[2]), load_pair(base, idx[3])));
  a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

namespace {

// What the reads of four frames need: ring slots and fractions of both
// taps, table slots and fractions, and which frames take the last entry.
struct Prep4 {
  __m128i j1, j2, i, last;
  __m128 f1, f2, fr;
};

}  // namespace

// Slots (low 32 bits of floor(q), masked) and fractions of four positions,
// lanes 0 and 1 in lo, 2 and 3 in hi.
static inline void split4(const VectorParams &v, __m128d lo, __m128d hi, __m128i &j, __m128 &f) {
  // floor without SSE4.1: adding 1.5 * 2^52 rounds q to an integer n (|q| <
  // 2^51) held in the low mantissa bits in two's complement; n - 1 where n
  // came out above q. Exact, and right in any rounding mode, because n is
  // floor(q) or floor(q) + 1.
  const __m128d rlo = _mm_add_pd(lo, v.magic);
  const __m128d rhi = _mm_add_pd(hi, v.magic);
  const __m128d nlo = _mm_sub_pd(rlo, v.magic);
  const __m128d nhi = _mm_sub_pd(rhi, v.magic);
  const __m128d uplo = _mm_cmpgt_pd(nlo, lo);
  const __m128d uphi = _mm_cmpgt_pd(nhi, hi);
  const __m128d fllo = _mm_sub_pd(nlo, _mm_and_pd(uplo, v.one));
  const __m128d flhi = _mm_sub_pd(nhi, _mm_and_pd(uphi, v.one));
  f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(lo, fllo)), _mm_cvtpd_ps(_mm_sub_pd(hi, flhi)));
  // Low 32 bits of each lane: n, plus -1 (the all-ones compare) where n was
  // one too high. Only those 32 bits matter for the masked index.
  const __m128i jlo = _mm_add_epi32(_mm_castpd_si128(rlo), _mm_castpd_si128(uplo));
  const __m128i jhi = _mm_add_epi32(_mm_castpd_si128(rhi), _mm_castpd_si128(uphi));
  j = _mm_and_si128(
      _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(jlo), _mm_castsi128_ps(jhi), _MM_SHUFFLE(2, 0, 2, 0))),
      v.mask);
}

// Everything of frame_output for the frames written at w .. w + 3, phases
// in plo (frames 0, 1) and phi_ (frames 2, 3), that comes before the reads.
static inline Prep4 prepare4(const VectorParams &v, uint32_t w, __m128d plo, __m128d phi_) {
  Prep4 r;
  __m128d tlo = _mm_add_pd(plo, v.halfL);
  __m128d thi = _mm_add_pd(phi_, v.halfL);
  tlo = _mm_sub_pd(tlo, _mm_and_pd(_mm_cmpge_pd(tlo, v.L), v.L));  // t - 0 is t
  thi = _mm_sub_pd(thi, _mm_and_pd(_mm_cmpge_pd(thi, v.L), v.L));

  // The write positions as doubles, wrapping at 2^32 like w itself: with the
  // top bit flipped they convert as signed, then 2^31 goes back on (exact).
  const __m128i wv = _mm_xor_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(w)), v.lanes), v.signBit);
  const __m128d wlo = _mm_add_pd(_mm_cvtepi32_pd(wv), v.two31);
  const __m128d whi = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wv, _MM_SHUFFLE(3, 2, 3, 2))), v.two31);

  split4(v, _mm_sub_pd(_mm_sub_pd(wlo, plo), v.one), _mm_sub_pd(_mm_sub_pd(whi, phi_), v.one), r.j1, r.f1);
  split4(v, _mm_sub_pd(_mm_sub_pd(wlo, tlo), v.one), _mm_sub_pd(_mm_sub_pd(whi, thi), v.one), r.j2, r.f2);

  // D is in [0, 4096], so truncating to 32 bits gives the same i as to 64.
  const __m128d dlo = _mm_mul_pd(_mm_mul_pd(v.invL, plo), v.steps);
  const __m128d dhi = _mm_mul_pd(_mm_mul_pd(v.invL, phi_), v.steps);
  const __m128i ilo = _mm_cvttpd_epi32(dlo);
  const __m128i ihi = _mm_cvttpd_epi32(dhi);
  const __m128i i = _mm_unpacklo_epi64(ilo, ihi);
  // i > 4095 as unsigned: compare with the sign bits flipped.
  r.last = _mm_cmpgt_epi32(_mm_xor_si128(i, v.signBit), v.lastStep);
  r.i = _mm_andnot_si128(r.last, i);
  r.fr = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(dlo, _mm_cvtepi32_pd(ilo))),
                       _mm_cvtpd_ps(_mm_sub_pd(dhi, _mm_cvtepi32_pd(ihi))));
  return r;
}

// Interpolated ring reads at slots j with fractions f.
static inline __m128 read_taps4(const BlockParams &p, const VectorParams &v, __m128i j, __m128 f) {
  alignas(16) uint32_t idx[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(idx), j);
  __m128 a, b;
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(j, v.mask)) == 0) [[likely]] {
    load_pairs(p.ring, idx, a, b);
  } else {
    // A tap at the last slot: its second sample is slot 0.
    const float *r = p.ring;
    const uint32_t m = p.mask;
    a = _mm_setr_ps(r[idx[0]], r[idx[1]], r[idx[2]], r[idx[3]]);
    b = _mm_setr_ps(r[(idx[0] + 1u) & m], r[(idx[1] + 1u) & m], r[(idx[2] + 1u) & m],
                    r[(idx[3] + 1u) & m]);
  }
  return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), f), a);
}

// The rest of frame_output: reads, interpolation, crossfade.
static inline __m128 finish4(const BlockParams &p, const VectorParams &v, const Prep4 &r) {
  const __m128 y1 = read_taps4(p, v, r.j1, r.f1);
  const __m128 y2 = read_taps4(p, v, r.j2, r.f2);
  alignas(16) uint32_t idx[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(idx), r.i);
  __m128 t0, t1;
  load_pairs(p.table, idx, t0, t1);  // i <= 4095: i + 1 is inside the table
  const __m128 inner = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(t1, t0), r.fr), t0);
  const __m128 lastF = _mm_castsi128_ps(r.last);
  const __m128 E = _mm_or_ps(_mm_and_ps(lastF, v.lastEntry), _mm_andnot_ps(lastF, inner));
  return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v.oneF, E), y2), _mm_mul_ps(E, y1));
}

// The four lanes of a peak vector into the running peak (lanes are never NaN).
static inline void merge_peak4(Run &r, __m128 peak4) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peak4);
  for (float m : lanes) {
    if (m > r.peak) r.peak = m;
  }
}

// Frames of a chunk, four at a time, prepared one group ahead as in
// groups_avx512; returns how many it did.
static uint32_t groups_sse2(const BlockParams &p, Run &run, float *out, uint32_t outStride,
                            uint32_t n) {
  if (n < 4) return 0;
  Run r = run;  // in registers for the loop
  const VectorParams v = vector_params(p);
  __m128 peak4 = _mm_setzero_ps();
  // The phases go into registers directly: stored one by one and loaded as
  // a pair they would stall the load on the two stores.
  double ph[4];
  uint32_t w = r.w;
  step_frames<4>(p, r, ph);
  Prep4 cur = prepare4(v, w, _mm_setr_pd(ph[0], ph[1]), _mm_setr_pd(ph[2], ph[3]));
  uint32_t k = 0;
  for (;;) {
    const bool more = k + 8 <= n;
    Prep4 next;
    if (more) {
      w = r.w;
      step_frames<4>(p, r, ph);
      next = prepare4(v, w, _mm_setr_pd(ph[0], ph[1]), _mm_setr_pd(ph[2], ph[3]));
    }
    const __m128 y = finish4(p, v, cur);
    if (outStride == 1) {
      _mm_storeu_ps(out + k, y);
    } else {
      alignas(16) float o[4];
      _mm_store_ps(o, y);
      for (uint32_t i = 0; i < 4; ++i) out[static_cast<size_t>(k + i) * outStride] = o[i];
    }
    // maxps returns its second operand when the first is NaN: a NaN output
    // never raises the peak.
    peak4 = _mm_max_ps(_mm_and_ps(y, v.absMask), peak4);
    k += 4;
    if (!more) break;
    cur = next;
  }
  merge_peak4(r, peak4);
  run = r;
  return k;
}

#endif  // DV_ENGINE_SSE2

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
static uint32_t chunk_limit(const dv_channel &ch, uint32_t delayFrames, const float *in,
                            uint32_t inStride, const float *out, uint32_t outStride,
                            uint32_t frames) {
  const uint32_t longest = ch.ringSize - delayFrames - 2;  // ringSize >= 2L, L >= 64
  if (frames == 0) return longest;
  if (in == out && inStride == outStride && inStride != 0) return longest;
  const uintptr_t inLo = reinterpret_cast<uintptr_t>(in);
  const uintptr_t outLo = reinterpret_cast<uintptr_t>(out);
  const uintptr_t inHi = inLo + (static_cast<uintptr_t>(frames - 1) * inStride + 1) * sizeof(float);
  const uintptr_t outHi = outLo + (static_cast<uintptr_t>(frames - 1) * outStride + 1) * sizeof(float);
  const bool overlap = inLo < outHi && outLo < inHi;
  return overlap ? 1u : longest;
}

#if DV_ENGINE_AVX2

// Stack arrays are read and written with unaligned loads and stores here:
// GCC for 64-bit Windows does not align the stack for 32- and 64-byte
// variables, and on aligned data these cost the same.

// Eight frames at a time with AVX2: four doubles to a register, a floor
// instruction, and the taps' sample pairs read as 64-bit loads. The
// processor is asked once per call which of these paths it can run.
#define DV_AVX2 __attribute__((target("avx2")))

namespace {

struct WideParams {
  __m256d L, halfL, invL, steps, one, magic;
  __m256i evens, mask, lanes, one32, signBit, lastStep, spreadLo, spreadHi, evenSlots;
  __m256 oneF, lastEntry, absMask;
};

// What the reads of eight frames need: ring slots and fractions of both
// taps, table slots and fractions, and which frames take the last entry.
struct Prep8x2 {
  __m256i j1, j2, i, last;
  __m256 f1, f2, fr;
};

}  // namespace

DV_AVX2 static WideParams wide_params(const BlockParams &p) {
  WideParams v;
  v.L = _mm256_set1_pd(p.L);
  v.halfL = _mm256_set1_pd(p.halfL);
  v.invL = _mm256_set1_pd(p.invL);
  v.steps = _mm256_set1_pd(4096.0);
  v.one = _mm256_set1_pd(1.0);
  v.magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  v.evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);  // low words first
  v.mask = _mm256_set1_epi32(static_cast<int>(p.mask));
  v.lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  v.one32 = _mm256_set1_epi32(1);
  v.signBit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  v.lastStep = _mm256_set1_epi32(static_cast<int>((kTableSteps - 1) ^ 0x80000000u));
  v.spreadLo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  v.spreadHi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  v.evenSlots = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
  v.oneF = _mm256_set1_ps(1.0f);
  v.lastEntry = _mm256_set1_ps(p.table[kTableSteps]);
  v.absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  return v;
}

// Eight doubles (two registers) to eight floats.
DV_AVX2 static inline __m256 to_floats(__m256d lo, __m256d hi) {
  return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

// Slots (low 32 bits of floor(q), masked) and fractions of eight positions.
DV_AVX2 static inline void split8x2(const WideParams &v, __m256d lo, __m256d hi, __m256i &j, __m256 &f) {
  const __m256d fllo = _mm256_floor_pd(lo);
  const __m256d flhi = _mm256_floor_pd(hi);
  f = to_floats(_mm256_sub_pd(lo, fllo), _mm256_sub_pd(hi, flhi));
  // fl is an integer below 2^51 in magnitude: plus 1.5 * 2^52 it lies in the
  // low mantissa bits, two's complement; its low 32 bits are the index.
  const __m256i blo = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_add_pd(fllo, v.magic)), v.evens);
  const __m256i bhi = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_add_pd(flhi, v.magic)), v.evens);
  j = _mm256_and_si256(_mm256_permute2x128_si256(blo, bhi, 0x20), v.mask);
}

// Everything of frame_output for the frames written at w .. w + 7 with
// phases lo (frames 0 to 3) and hi (4 to 7) that comes before the reads.
DV_AVX2 static inline Prep8x2 prepare8x2(const WideParams &v, uint32_t w, __m256d lo, __m256d hi) {
  Prep8x2 r;
  __m256d tlo = _mm256_add_pd(lo, v.halfL);
  __m256d thi = _mm256_add_pd(hi, v.halfL);
  tlo = _mm256_sub_pd(tlo, _mm256_and_pd(_mm256_cmp_pd(tlo, v.L, _CMP_GE_OQ), v.L));  // t - 0 is t
  thi = _mm256_sub_pd(thi, _mm256_and_pd(_mm256_cmp_pd(thi, v.L, _CMP_GE_OQ), v.L));
  // The write positions as doubles, wrapping at 2^32 like w itself: with the
  // top bit flipped they convert as signed, then 2^31 goes back on (exact).
  const __m256i wv = _mm256_xor_si256(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w)), v.lanes), v.signBit);
  const __m256d two31 = _mm256_set1_pd(2147483648.0);
  const __m256d wlo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wv)), two31);
  const __m256d whi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wv, 1)), two31);
  split8x2(v, _mm256_sub_pd(_mm256_sub_pd(wlo, lo), v.one), _mm256_sub_pd(_mm256_sub_pd(whi, hi), v.one), r.j1, r.f1);
  split8x2(v, _mm256_sub_pd(_mm256_sub_pd(wlo, tlo), v.one), _mm256_sub_pd(_mm256_sub_pd(whi, thi), v.one), r.j2, r.f2);
  const __m256d dlo = _mm256_mul_pd(_mm256_mul_pd(v.invL, lo), v.steps);
  const __m256d dhi = _mm256_mul_pd(_mm256_mul_pd(v.invL, hi), v.steps);
  const __m128i ilo = _mm256_cvttpd_epi32(dlo);  // D in [0, 4096]
  const __m128i ihi = _mm256_cvttpd_epi32(dhi);
  const __m256i i = _mm256_set_m128i(ihi, ilo);
  // i > 4095 as unsigned: compare with the sign bits flipped.
  r.last = _mm256_cmpgt_epi32(_mm256_xor_si256(i, v.signBit), v.lastStep);
  r.i = _mm256_andnot_si256(r.last, i);
  r.fr = to_floats(_mm256_sub_pd(dlo, _mm256_cvtepi32_pd(ilo)), _mm256_sub_pd(dhi, _mm256_cvtepi32_pd(ihi)));
  return r;
}

// a = ring[j], b = ring[(j + 1) AND last] for eight slots, last being the
// ring's mask. Where no slot is the last, the pairs are adjacent and each
// is one 64-bit load.
DV_AVX2 static inline void read_pairs8x2(const float *base, __m256i j, uint32_t last, __m256 &a,
                                         __m256 &b) {
  alignas(32) uint32_t idx[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(idx), j);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(j, _mm256_set1_epi32(static_cast<int>(last)))) == 0) [[likely]] {
    __m128 a0, b0, a1, b1;
    load_pairs(base, idx, a0, b0);
    load_pairs(base, idx + 4, a1, b1);
    a = _mm256_set_m128(a1, a0);
    b = _mm256_set_m128(b1, b0);
  } else {
    alignas(32) float fa[8], fb[8];
    for (int i = 0; i < 8; ++i) {
      fa[i] = base[idx[i]];
      fb[i] = base[(idx[i] + 1u) & last];
    }
    a = _mm256_loadu_ps(fa);
    b = _mm256_loadu_ps(fb);
  }
}

// The rest of frame_output: reads, interpolation, crossfade.
DV_AVX2 static inline __m256 finish8x2(const BlockParams &p, const WideParams &v, const Prep8x2 &r) {
  __m256 a, b;
  read_pairs8x2(p.ring, r.j1, p.mask, a, b);
  const __m256 y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f1), a);
  read_pairs8x2(p.ring, r.j2, p.mask, a, b);
  const __m256 y2 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f2), a);
  alignas(32) uint32_t idx[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(idx), r.i);
  __m128 a0, b0, a1, b1;
  load_pairs(p.table, idx, a0, b0);  // i <= 4095: i + 1 is inside the table
  load_pairs(p.table, idx + 4, a1, b1);
  a = _mm256_set_m128(a1, a0);
  b = _mm256_set_m128(b1, b0);
  const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.fr), a);
  const __m256 E = _mm256_blendv_ps(inner, v.lastEntry, _mm256_castsi256_ps(r.last));
  return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v.oneF, E), y2), _mm256_mul_ps(E, y1));
}

// Eight frames at a time, prepared one group ahead as in groups_avx512.
DV_AVX2 static uint32_t groups_avx2(const BlockParams &p, Run &run, float *out, uint32_t outStride,
                                    uint32_t n) {
  if (n < 8) return 0;
  Run r = run;  // in registers for the loop
  const WideParams v = wide_params(p);
  __m256 peak8 = _mm256_setzero_ps();
  alignas(32) double ph[8];
  uint32_t w = r.w;
  step_frames<8>(p, r, ph);
  Prep8x2 cur = prepare8x2(v, w, _mm256_loadu_pd(ph), _mm256_loadu_pd(ph + 4));
  uint32_t k = 0;
  for (;;) {
    const bool more = k + 16 <= n;
    Prep8x2 next;
    if (more) {
      w = r.w;
      step_frames<8>(p, r, ph);
      next = prepare8x2(v, w, _mm256_loadu_pd(ph), _mm256_loadu_pd(ph + 4));
    }
    const __m256 y = finish8x2(p, v, cur);
    if (outStride == 1) {
      _mm256_storeu_ps(out + k, y);
    } else if (outStride == 2) {
      // Only the even slots are written: the odd ones may belong to another
      // channel, processed at the same time on another thread.
      float *o = out + 2 * static_cast<size_t>(k);
      _mm256_maskstore_ps(o, v.evenSlots, _mm256_permutevar8x32_ps(y, v.spreadLo));
      _mm256_maskstore_ps(o + 8, v.evenSlots, _mm256_permutevar8x32_ps(y, v.spreadHi));
    } else {
      alignas(32) float o[8];
      _mm256_storeu_ps(o, y);
      for (uint32_t i = 0; i < 8; ++i) out[static_cast<size_t>(k + i) * outStride] = o[i];
    }
    peak8 = _mm256_max_ps(_mm256_and_ps(y, v.absMask), peak8);  // NaN: keeps peak8
    k += 8;
    if (!more) break;
    cur = next;
  }
  merge_peak4(r, _mm_max_ps(_mm256_castps256_ps128(peak8), _mm256_extractf128_ps(peak8, 1)));
  run = r;
  return k;
}

#undef DV_AVX2

#endif  // DV_ENGINE_AVX2

#if DV_ENGINE_AVX2

// Eight frames at a time with AVX-512: eight doubles to a register, and the
// taps read through a 32-sample window of the ring and a two-source
// permute. Without a wrap among the eight frames, a tap's positions rise by
// the factor (at most 4) per frame and stay within 30 samples of the first;
// where that fails (a tap jumps, or the window would pass the end of the
// ring) the samples are fetched one by one.
#define DV_AVX512 __attribute__((target("avx512f,avx512vl")))

namespace {

struct Wide8Params {
  __m512d L, halfL, invL, steps, one, magic;
  __m512i spread;  // output lane i to lane 2i
  __m256i mask, lanes, one32, span, lastStep;
  __m256 oneF, lastEntry, absMask;
  uint32_t windowEnd;  // last ring slot a window may start at
};

}  // namespace

DV_AVX512 static Wide8Params wide8_params(const BlockParams &p) {
  Wide8Params v;
  v.L = _mm512_set1_pd(p.L);
  v.halfL = _mm512_set1_pd(p.halfL);
  v.invL = _mm512_set1_pd(p.invL);
  v.steps = _mm512_set1_pd(4096.0);
  v.one = _mm512_set1_pd(1.0);
  v.magic = _mm512_set1_pd(6755399441055744.0);  // 1.5 * 2^52
  v.spread = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  v.mask = _mm256_set1_epi32(static_cast<int>(p.mask));
  v.lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  v.one32 = _mm256_set1_epi32(1);
  v.span = _mm256_set1_epi32(30);
  v.lastStep = _mm256_set1_epi32(static_cast<int>(kTableSteps - 1));
  v.oneF = _mm256_set1_ps(1.0f);
  v.lastEntry = _mm256_set1_ps(p.table[kTableSteps]);
  v.absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  v.windowEnd = p.mask - 31u;  // ringSize >= 128
  return v;
}

// a = base[j], b = base[j + 1] for eight indices j. next gives the slot
// after each (j + 1, or 0 past the end of the ring); limit is the last slot
// a 32-float window may start at. The window starts at the first index, or
// with kFalling at the lower of the first and the last: tap positions only
// rise between wraps, the table position falls for factors above 1.
template <bool kFalling>
DV_AVX512 static inline void read_pairs8(const float *base, __m256i j, __m256i next,
                                         uint32_t limit, const Wide8Params &v, __m256 &a,
                                         __m256 &b) {
  uint32_t j0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(j)));
  if (kFalling) {
    const uint32_t j7 = static_cast<uint32_t>(_mm_extract_epi32(_mm256_extracti128_si256(j, 1), 3));
    if (j7 < j0) j0 = j7;
  }
  const __m256i rel = _mm256_sub_epi32(j, _mm256_set1_epi32(static_cast<int>(j0)));
  if (j0 <= limit && _mm256_cmple_epu32_mask(rel, v.span) == 0xFF) [[likely]] {
    const __m512 lo = _mm512_loadu_ps(base + j0);
    const __m512 hi = _mm512_loadu_ps(base + j0 + 16);
    a = _mm512_castps512_ps256(_mm512_permutex2var_ps(lo, _mm512_castsi256_si512(rel), hi));
    b = _mm512_castps512_ps256(
        _mm512_permutex2var_ps(lo, _mm512_castsi256_si512(_mm256_add_epi32(rel, v.one32)), hi));
  } else {
    alignas(32) uint32_t ja[8], jb[8];
    alignas(32) float fa[8], fb[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(ja), j);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(jb), next);
    for (int i = 0; i < 8; ++i) {
      fa[i] = base[ja[i]];
      fb[i] = base[jb[i]];
    }
    a = _mm256_loadu_ps(fa);
    b = _mm256_loadu_ps(fb);
  }
}

namespace {

// What the reads of eight frames need: ring slots and fractions of both
// taps, table slots and fractions, and which frames take the last entry.
struct Prep8 {
  __m256i j1, j2, i;
  __m256 f1, f2, fr;
  __mmask8 last;
};

}  // namespace

// Slot (low 32 bits of floor(q), masked) and fraction of eight positions.
DV_AVX512 static inline void split8(const Wide8Params &v, __m512d q, __m256i &j, __m256 &f) {
  const __m512d fl = _mm512_roundscale_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  f = _mm512_cvtpd_ps(_mm512_sub_pd(q, fl));
  // fl is an integer below 2^51 in magnitude: plus 1.5 * 2^52 it lies in the
  // low mantissa bits, two's complement; its low 32 bits are the index.
  j = _mm256_and_si256(_mm512_cvtepi64_epi32(_mm512_castpd_si512(_mm512_add_pd(fl, v.magic))), v.mask);
}

// Everything of frame_output for the frames written at w .. w + 7 with
// phases ph that comes before the memory reads.
DV_AVX512 static inline Prep8 prepare8(const Wide8Params &v, uint32_t w, __m512d ph) {
  Prep8 r;
  __m512d t = _mm512_add_pd(ph, v.halfL);
  t = _mm512_mask_sub_pd(t, _mm512_cmp_pd_mask(t, v.L, _CMP_GE_OQ), t, v.L);
  // Unsigned conversion: the positions wrap at 2^32 like w itself.
  const __m512d wd = _mm512_cvtepu32_pd(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w)), v.lanes));
  split8(v, _mm512_sub_pd(_mm512_sub_pd(wd, ph), v.one), r.j1, r.f1);
  split8(v, _mm512_sub_pd(_mm512_sub_pd(wd, t), v.one), r.j2, r.f2);
  const __m512d D = _mm512_mul_pd(_mm512_mul_pd(v.invL, ph), v.steps);
  const __m256i i = _mm512_cvttpd_epi32(D);  // D in [0, 4096]
  r.last = _mm256_cmpgt_epu32_mask(i, v.lastStep);
  r.i = _mm256_maskz_mov_epi32(static_cast<__mmask8>(~r.last), i);
  r.fr = _mm512_cvtpd_ps(_mm512_sub_pd(D, _mm512_cvtepi32_pd(i)));
  return r;
}

// The rest of frame_output: reads, interpolation, crossfade.
DV_AVX512 static inline __m256 finish8(const BlockParams &p, const Wide8Params &v, const Prep8 &r) {
  __m256 a, b;
  read_pairs8<false>(p.ring, r.j1, _mm256_and_si256(_mm256_add_epi32(r.j1, v.one32), v.mask),
                     v.windowEnd, v, a, b);
  const __m256 y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f1), a);
  read_pairs8<false>(p.ring, r.j2, _mm256_and_si256(_mm256_add_epi32(r.j2, v.one32), v.mask),
                     v.windowEnd, v, a, b);
  const __m256 y2 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f2), a);
  read_pairs8<true>(p.table, r.i, _mm256_add_epi32(r.i, v.one32), kTableSteps - 31u, v, a, b);
  const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.fr), a);
  const __m256 E = _mm256_mask_blend_ps(r.last, inner, v.lastEntry);
  return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v.oneF, E), y2), _mm256_mul_ps(E, y1));
}

// Eight frames at a time, in two stages: while the reads and arithmetic of
// one group run, the phases and positions of the next are prepared, so the
// processor always has work whose inputs are ready.
DV_AVX512 static uint32_t groups_avx512(const BlockParams &p, Run &run, float *out,
                                        uint32_t outStride, uint32_t n) {
  if (n < 8) return 0;
  Run r = run;  // in registers for the loop
  const Wide8Params v = wide8_params(p);
  __m256 peak8 = _mm256_setzero_ps();
  alignas(64) double ph[8];
  uint32_t w = r.w;
  step_frames<8>(p, r, ph);
  Prep8 cur = prepare8(v, w, _mm512_loadu_pd(ph));
  uint32_t k = 0;
  for (;;) {
    const bool more = k + 16 <= n;
    Prep8 next;
    if (more) {
      w = r.w;
      step_frames<8>(p, r, ph);
      next = prepare8(v, w, _mm512_loadu_pd(ph));
    }
    const __m256 y = finish8(p, v, cur);
    if (outStride == 1) {
      _mm256_storeu_ps(out + k, y);
    } else if (outStride == 2) {
      // Only the even slots are written: the odd ones may belong to another
      // channel, processed at the same time on another thread.
      _mm512_mask_storeu_ps(out + 2 * static_cast<size_t>(k), 0x5555,
                            _mm512_permutexvar_ps(v.spread, _mm512_castps256_ps512(y)));
    } else {
      alignas(32) float o[8];
      _mm256_storeu_ps(o, y);
      for (uint32_t i = 0; i < 8; ++i) out[static_cast<size_t>(k + i) * outStride] = o[i];
    }
    peak8 = _mm256_max_ps(_mm256_and_ps(y, v.absMask), peak8);  // NaN: keeps peak8
    k += 8;
    if (!more) break;
    cur = next;
  }
  merge_peak4(r, _mm_max_ps(_mm256_castps256_ps128(peak8), _mm256_extractf128_ps(peak8, 1)));
  run = r;
  return k;
}

#undef DV_AVX512

#endif  // DV_ENGINE_AVX2

static Kernel best_kernel() {
#if DV_ENGINE_AVX2
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return Kernel::Avx512;
  if (__builtin_cpu_supports("avx2")) return Kernel::Avx2;
#endif
#if DV_ENGINE_SSE2
  return Kernel::Sse2;
#else
  return Kernel::Scalar;
#endif
}

// A subnormal sample becomes a zero of its sign. Subnormals would only make
// every multiply that touches them many times slower for the whole delay
// length; normal values, zeros, infinities and NaN pass bit for bit.
static inline float flush_subnormal(float v) {
  const uint32_t b = float_bits(v);
  return (b & 0x7F800000u) == 0 ? bits_float(b & 0x80000000u) : v;
}

// n input samples, inStride apart, to consecutive floats, subnormals
// flushed. Interleaved stereo (stride 2) is the common case and gets its own
// loop.
static void copy_in(float *dst, const float *in, uint32_t inStride, uint32_t n) {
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
  for (; k < n; ++k) dst[k] = flush_subnormal(in[static_cast<size_t>(k) * inStride]);
}

// Processes the frames of one call and returns their peak. The state
// (writePos, phase, smoothedFactor) is read at the start and stored at the
// end.
static float process_frames(const BlockParams &p, dv_channel &ch, const float *in,
                            uint32_t inStride, float *out, uint32_t outStride, uint32_t frames,
                            uint32_t chunkMax, Kernel kernel) {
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

    uint32_t k = 0;
    switch (kernel) {
#if DV_ENGINE_AVX2
      case Kernel::Avx512:
        k = groups_avx512(p, r, out, outStride, n);
        k += groups_avx2(p, r, out + static_cast<size_t>(k) * outStride, outStride, n - k);
        break;
      case Kernel::Avx2:
        k = groups_avx2(p, r, out, outStride, n);
        break;
#endif
#if DV_ENGINE_SSE2
      case Kernel::Sse2:
        k = groups_sse2(p, r, out, outStride, n);
        break;
#endif
      default:
        break;
    }
    for (; k < n; ++k) scalar_frame(p, r, out + static_cast<size_t>(k) * outStride);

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
static void process_channel(dv_engine *engine, uint32_t channel, const float *in,
                            uint32_t inStride, float *out, uint32_t outStride, uint32_t frames,
                            Kernel kernel) {
  if (!engine || channel >= kChannels || !in || !out) return;
  dv_channel &ch = engine->channels[channel];
  if (!ch.ring) return;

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
  if (channel == 0) engine->framesProcessed.fetch_add(frames, std::memory_order_relaxed);

  // Merge the block's peak once. A failed swap reloads the current pattern
  // (0 after a concurrent peak_reset) and compares again, so no peak is lost.
  const uint32_t peakPattern = float_bits(peak);
  uint32_t current = engine->peakBits.load(std::memory_order_relaxed);
  while (current < peakPattern &&
         !engine->peakBits.compare_exchange_weak(current, peakPattern,
                                                 std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
  }
}
extern "C" {

DV_DSP_API dv_engine *dv_engine_create(double rate, uint32_t delayFrames) {
  return dv_engine_create_custom(rate, delayFrames, 0.5);
}

DV_DSP_API dv_engine *dv_engine_create_custom(double rate, uint32_t delayFrames,
                                              double crossfade) {
  if (delayFrames > kMaxDelay) delayFrames = kMaxDelay;
  if (delayFrames < kMinDelay) delayFrames = kMinDelay;

  void *memory = std::calloc(1, sizeof(dv_engine));
  if (!memory) return nullptr;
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
  while (ringSize < 2 * delayFrames) ringSize *= 2;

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

DV_DSP_API void dv_engine_destroy(dv_engine *engine) {
  if (!engine) return;
  release_rings(engine);
  release_record(engine);
}

DV_DSP_API void dv_engine_reset(dv_engine *engine) {
  if (!engine) return;
  // The stored factor, also in bypass: a factor set before the reset then
  // starts at once, without a glide.
  const double factor = engine->factor.load(std::memory_order_relaxed);
  for (uint32_t c = 0; c < kChannels; ++c) {
    dv_channel &ch = engine->channels[c];
    if (ch.ring) std::memset(ch.ring, 0, ch.ringSize * sizeof(float));
    ch.writePos = 0;
    ch.phase = 0.0;
    ch.smoothedFactor = factor;
  }
  engine->peakBits.store(0, std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_prepare(dv_engine *engine, double rate) {
  if (!engine) return;
  engine->sampleRate = dv_usable_rate(rate);
  engine->smoothingCoeff = smoothing_coeff(engine->sampleRate);
  dv_engine_reset(engine);
}

DV_DSP_API void dv_engine_set_factor(dv_engine *engine, double factor) {
  if (!engine) return;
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

DV_DSP_API double dv_engine_get_factor(const dv_engine *engine) {
  if (!engine) return 1.0;
  return engine->factor.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_set_bypass(dv_engine *engine, int32_t on) {
  if (!engine) return;
  engine->bypass.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

DV_DSP_API int32_t dv_engine_get_bypass(const dv_engine *engine) {
  if (!engine) return 1;
  return engine->bypass.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_process_channel(dv_engine *engine, uint32_t channel,
                                          const float *in, uint32_t inStride,
                                          float *out, uint32_t outStride,
                                          uint32_t frames) {
  process_channel(engine, channel, in, inStride, out, outStride, frames, best_kernel());
}

DV_DSP_API void dv_engine_note_underrun(dv_engine *engine) {
  if (!engine) return;
  engine->underruns.fetch_add(1, std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_underruns(const dv_engine *engine) {
  if (!engine) return 0;
  return engine->underruns.load(std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_frames_processed(const dv_engine *engine) {
  if (!engine) return 0;
  return engine->framesProcessed.load(std::memory_order_relaxed);
}

DV_DSP_API float dv_engine_peak_reset(dv_engine *engine) {
  if (!engine) return 0.0f;
  return bits_float(engine->peakBits.exchange(0, std::memory_order_relaxed));
}

DV_DSP_API double dv_engine_latency_seconds(const dv_engine *engine) {
  if (!engine) return 0.0;
  if (!(engine->sampleRate > 0.0)) return 0.0;  // creation never leaves it so
  return (static_cast<double>(engine->delayFrames) * 0.5) / engine->sampleRate;
}

}  // extern "C"
