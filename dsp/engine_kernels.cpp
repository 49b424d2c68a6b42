// The delay-line engine's vector kernels: the per-frame arithmetic of
// engine_internal.h for four (SSE2) or eight (AVX2, AVX-512) frames side by
// side, each lane rounded exactly as the frame-by-frame loop rounds it. Each
// instruction set has its own intrinsics and one shared loop
// (engine_kernel_loop.inc) that drives them.

#include "engine_internal.h"

#if DV_ENGINE_SSE2
#include <emmintrin.h>
#endif
#if DV_ENGINE_AVX2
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
#endif

namespace dv_core {

#if DV_ENGINE_SSE2

struct VectorParams {
    __m128d L, halfL, invL, steps, one, magic, two31;
    __m128i mask, lanes, signBit, lastStep;
    __m128 oneF, lastEntry, absMask;
};

inline VectorParams vector_params(const BlockParams &p)
{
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
inline __m128i load_pair(const float *base, uint32_t i)
{
    // The __m128i load may alias floats.
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + i));
}

// Even and odd floats of four pairs: (a, b) pairs at idx[0..3] of base.
inline void load_pairs(const float *base, const uint32_t *idx, __m128 &a, __m128 &b)
{
    const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(load_pair(base, idx[0]), load_pair(base, idx[1])));
    const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(load_pair(base, idx[2]), load_pair(base, idx[3])));
    a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// What the reads of four frames need: ring slots and fractions of both
// taps, table slots and fractions, and which frames take the last entry.
struct Prep4 {
    __m128i j1, j2, i, last;
    __m128 f1, f2, fr;
};

// Slots (low 32 bits of floor(q), masked) and fractions of four positions,
// lanes 0 and 1 in lo, 2 and 3 in hi.
inline void split4(const VectorParams &v, __m128d lo, __m128d hi, __m128i &j, __m128 &f)
{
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
    j = _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(jlo), _mm_castsi128_ps(jhi),
                                                      _MM_SHUFFLE(2, 0, 2, 0))),
                      v.mask);
}

// Everything of frame_output for the frames written at w .. w + 3, phases
// in plo (frames 0, 1) and phi_ (frames 2, 3), that comes before the reads.
inline Prep4 prepare4(const VectorParams &v, uint32_t w, __m128d plo, __m128d phi_)
{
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
inline __m128 read_taps4(const BlockParams &p, const VectorParams &v, __m128i j, __m128 f)
{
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
inline __m128 finish4(const BlockParams &p, const VectorParams &v, const Prep4 &r)
{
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
inline void merge_peak4(Run &r, __m128 peak4)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak4);
    for (float m : lanes) {
        if (m > r.peak)
            r.peak = m;
    }
}

// Frames of a chunk, four at a time, prepared one group ahead as in

namespace sse2 {

// Four frames a group; the phases go into registers directly: stored one
// by one and loaded as a pair they would stall the load on the two stores.
constexpr uint32_t kWidth = 4;
using Params = VectorParams;
using Prep = Prep4;
using Out = __m128;
inline Params make_params(const BlockParams &p)
{
    return vector_params(p);
}
inline Prep prepare(const Params &v, uint32_t w, const double *ph)
{
    return prepare4(v, w, _mm_setr_pd(ph[0], ph[1]), _mm_setr_pd(ph[2], ph[3]));
}
inline Out finish(const BlockParams &p, const Params &v, const Prep &r)
{
    return finish4(p, v, r);
}
inline void store(const Params &, float *out, uint32_t outStride, Out y)
{
    if (outStride == 1) {
        _mm_storeu_ps(out, y);
    } else {
        alignas(16) float o[4];
        _mm_store_ps(o, y);
        for (uint32_t i = 0; i < 4; ++i)
            out[static_cast<size_t>(i) * outStride] = o[i];
    }
}
// maxps returns its second operand when the first is NaN: a NaN output
// never raises the peak.
inline Out peak_max(const Params &v, Out y, Out peak)
{
    return _mm_max_ps(_mm_and_ps(y, v.absMask), peak);
}
inline Out peak_zero()
{
    return _mm_setzero_ps();
}
inline void merge_peak(Run &r, Out peak)
{
    merge_peak4(r, peak);
}

#define DV_KERNEL
#include "engine_kernel_loop.inc"
#undef DV_KERNEL

}  // namespace sse2

#endif  // DV_ENGINE_SSE2

#if DV_ENGINE_AVX2

// Stack arrays are read and written with unaligned loads and stores here:
// GCC for 64-bit Windows does not align the stack for 32- and 64-byte
// variables, and on aligned data these cost the same.

// Eight frames at a time with AVX2: four doubles to a register, a floor
// instruction, and the taps' sample pairs read as 64-bit loads. The
// processor is asked once per call which of these paths it can run.
#define DV_AVX2 __attribute__((target("avx2")))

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

DV_AVX2 WideParams wide_params(const BlockParams &p)
{
    WideParams v;
    v.L = _mm256_set1_pd(p.L);
    v.halfL = _mm256_set1_pd(p.halfL);
    v.invL = _mm256_set1_pd(p.invL);
    v.steps = _mm256_set1_pd(4096.0);
    v.one = _mm256_set1_pd(1.0);
    v.magic = _mm256_set1_pd(6755399441055744.0);         // 1.5 * 2^52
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
DV_AVX2 inline __m256 to_floats(__m256d lo, __m256d hi)
{
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

// Slots (low 32 bits of floor(q), masked) and fractions of eight positions.
DV_AVX2 inline void split8x2(const WideParams &v, __m256d lo, __m256d hi, __m256i &j, __m256 &f)
{
    const __m256d fllo = _mm256_floor_pd(lo);
    const __m256d flhi = _mm256_floor_pd(hi);
    f = to_floats(_mm256_sub_pd(lo, fllo), _mm256_sub_pd(hi, flhi));
    // fl is an integer below 2^51 in magnitude: plus 1.5 * 2^52 it lies in the
    // low mantissa bits, two's complement; its low 32 bits are the index.
    const __m256i blo =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_add_pd(fllo, v.magic)), v.evens);
    const __m256i bhi =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_add_pd(flhi, v.magic)), v.evens);
    j = _mm256_and_si256(_mm256_permute2x128_si256(blo, bhi, 0x20), v.mask);
}

// Everything of frame_output for the frames written at w .. w + 7 with
// phases lo (frames 0 to 3) and hi (4 to 7) that comes before the reads.
DV_AVX2 inline Prep8x2 prepare8x2(const WideParams &v, uint32_t w, __m256d lo, __m256d hi)
{
    Prep8x2 r;
    __m256d tlo = _mm256_add_pd(lo, v.halfL);
    __m256d thi = _mm256_add_pd(hi, v.halfL);
    tlo = _mm256_sub_pd(tlo, _mm256_and_pd(_mm256_cmp_pd(tlo, v.L, _CMP_GE_OQ), v.L));  // t - 0 is t
    thi = _mm256_sub_pd(thi, _mm256_and_pd(_mm256_cmp_pd(thi, v.L, _CMP_GE_OQ), v.L));
    // The write positions as doubles, wrapping at 2^32 like w itself: with the
    // top bit flipped they convert as signed, then 2^31 goes back on (exact).
    const __m256i wv =
        _mm256_xor_si256(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w)), v.lanes), v.signBit);
    const __m256d two31 = _mm256_set1_pd(2147483648.0);
    const __m256d wlo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wv)), two31);
    const __m256d whi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wv, 1)), two31);
    split8x2(v, _mm256_sub_pd(_mm256_sub_pd(wlo, lo), v.one), _mm256_sub_pd(_mm256_sub_pd(whi, hi), v.one),
             r.j1, r.f1);
    split8x2(v, _mm256_sub_pd(_mm256_sub_pd(wlo, tlo), v.one), _mm256_sub_pd(_mm256_sub_pd(whi, thi), v.one),
             r.j2, r.f2);
    const __m256d dlo = _mm256_mul_pd(_mm256_mul_pd(v.invL, lo), v.steps);
    const __m256d dhi = _mm256_mul_pd(_mm256_mul_pd(v.invL, hi), v.steps);
    const __m128i ilo = _mm256_cvttpd_epi32(dlo);  // D in [0, 4096]
    const __m128i ihi = _mm256_cvttpd_epi32(dhi);
    const __m256i i = _mm256_set_m128i(ihi, ilo);
    // i > 4095 as unsigned: compare with the sign bits flipped.
    r.last = _mm256_cmpgt_epi32(_mm256_xor_si256(i, v.signBit), v.lastStep);
    r.i = _mm256_andnot_si256(r.last, i);
    r.fr =
        to_floats(_mm256_sub_pd(dlo, _mm256_cvtepi32_pd(ilo)), _mm256_sub_pd(dhi, _mm256_cvtepi32_pd(ihi)));
    return r;
}

// a = ring[j], b = ring[(j + 1) AND last] for eight slots, last being the
// ring's mask. Where no slot is the last, the pairs are adjacent and each
// is one 64-bit load.
DV_AVX2 inline void read_pairs8x2(const float *base, __m256i j, uint32_t last, __m256 &a, __m256 &b)
{
    alignas(32) uint32_t idx[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(idx), j);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(j, _mm256_set1_epi32(static_cast<int>(last)))) == 0)
        [[likely]] {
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
DV_AVX2 inline __m256 finish8x2(const BlockParams &p, const WideParams &v, const Prep8x2 &r)
{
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

namespace avx2 {

constexpr uint32_t kWidth = 8;
using Params = WideParams;
using Prep = Prep8x2;
using Out = __m256;
DV_AVX2 inline Params make_params(const BlockParams &p)
{
    return wide_params(p);
}
DV_AVX2 inline Prep prepare(const Params &v, uint32_t w, const double *ph)
{
    return prepare8x2(v, w, _mm256_loadu_pd(ph), _mm256_loadu_pd(ph + 4));
}
DV_AVX2 inline Out finish(const BlockParams &p, const Params &v, const Prep &r)
{
    return finish8x2(p, v, r);
}
// Eight outputs outStride apart, one at a time (any stride).
DV_AVX2 inline void store_spread(float *out, uint32_t outStride, Out y)
{
    alignas(32) float o[8];
    _mm256_storeu_ps(o, y);
    for (uint32_t i = 0; i < 8; ++i)
        out[static_cast<size_t>(i) * outStride] = o[i];
}
DV_AVX2 inline void store(const Params &v, float *out, uint32_t outStride, Out y)
{
    if (outStride == 1) {
        _mm256_storeu_ps(out, y);
    } else if (outStride == 2) {
        // Only the even slots are written: the odd ones may belong to another
        // channel, processed at the same time on another thread.
        _mm256_maskstore_ps(out, v.evenSlots, _mm256_permutevar8x32_ps(y, v.spreadLo));
        _mm256_maskstore_ps(out + 8, v.evenSlots, _mm256_permutevar8x32_ps(y, v.spreadHi));
    } else {
        store_spread(out, outStride, y);
    }
}
DV_AVX2 inline Out peak_max(const Params &v, Out y, Out peak)
{
    return _mm256_max_ps(_mm256_and_ps(y, v.absMask), peak);  // NaN: keeps peak
}
DV_AVX2 inline Out peak_zero()
{
    return _mm256_setzero_ps();
}
DV_AVX2 inline void merge_peak(Run &r, Out peak)
{
    merge_peak4(r, _mm_max_ps(_mm256_castps256_ps128(peak), _mm256_extractf128_ps(peak, 1)));
}

#define DV_KERNEL DV_AVX2
#include "engine_kernel_loop.inc"
#undef DV_KERNEL

}  // namespace avx2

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

struct Wide8Params {
    __m512d L, halfL, invL, steps, one, magic;
    __m512i spread;  // output lane i to lane 2i
    __m256i mask, lanes, one32, span, lastStep;
    __m256 oneF, lastEntry, absMask;
    uint32_t windowEnd;  // last ring slot a window may start at
};

DV_AVX512 Wide8Params wide8_params(const BlockParams &p)
{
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
DV_AVX512 inline void read_pairs8(const float *base, __m256i j, __m256i next, uint32_t limit,
                                  const Wide8Params &v, __m256 &a, __m256 &b)
{
    uint32_t j0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(j)));
    if (kFalling) {
        const uint32_t j7 = static_cast<uint32_t>(_mm_extract_epi32(_mm256_extracti128_si256(j, 1), 3));
        if (j7 < j0)
            j0 = j7;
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

// What the reads of eight frames need: ring slots and fractions of both
// taps, table slots and fractions, and which frames take the last entry.
struct Prep8 {
    __m256i j1, j2, i;
    __m256 f1, f2, fr;
    __mmask8 last;
};

// Slot (low 32 bits of floor(q), masked) and fraction of eight positions.
DV_AVX512 inline void split8(const Wide8Params &v, __m512d q, __m256i &j, __m256 &f)
{
    const __m512d fl = _mm512_roundscale_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    f = _mm512_cvtpd_ps(_mm512_sub_pd(q, fl));
    // fl is an integer below 2^51 in magnitude: plus 1.5 * 2^52 it lies in the
    // low mantissa bits, two's complement; its low 32 bits are the index.
    j = _mm256_and_si256(_mm512_cvtepi64_epi32(_mm512_castpd_si512(_mm512_add_pd(fl, v.magic))), v.mask);
}

// Everything of frame_output for the frames written at w .. w + 7 with
// phases ph that comes before the memory reads.
DV_AVX512 inline Prep8 prepare8(const Wide8Params &v, uint32_t w, __m512d ph)
{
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
DV_AVX512 inline __m256 finish8(const BlockParams &p, const Wide8Params &v, const Prep8 &r)
{
    __m256 a, b;
    read_pairs8<false>(p.ring, r.j1, _mm256_and_si256(_mm256_add_epi32(r.j1, v.one32), v.mask), v.windowEnd,
                       v, a, b);
    const __m256 y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f1), a);
    read_pairs8<false>(p.ring, r.j2, _mm256_and_si256(_mm256_add_epi32(r.j2, v.one32), v.mask), v.windowEnd,
                       v, a, b);
    const __m256 y2 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.f2), a);
    read_pairs8<true>(p.table, r.i, _mm256_add_epi32(r.i, v.one32), kTableSteps - 31u, v, a, b);
    const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), r.fr), a);
    const __m256 E = _mm256_mask_blend_ps(r.last, inner, v.lastEntry);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v.oneF, E), y2), _mm256_mul_ps(E, y1));
}

// Eight frames at a time, in two stages: while the reads and arithmetic of
// one group run, the phases and positions of the next are prepared, so the
// processor always has work whose inputs are ready.
namespace avx512 {

constexpr uint32_t kWidth = 8;
using Params = Wide8Params;
using Prep = Prep8;
using Out = __m256;
DV_AVX512 inline Params make_params(const BlockParams &p)
{
    return wide8_params(p);
}
DV_AVX512 inline Prep prepare(const Params &v, uint32_t w, const double *ph)
{
    return prepare8(v, w, _mm512_loadu_pd(ph));
}
DV_AVX512 inline Out finish(const BlockParams &p, const Params &v, const Prep &r)
{
    return finish8(p, v, r);
}
DV_AVX512 inline void store(const Params &v, float *out, uint32_t outStride, Out y)
{
    if (outStride == 1) {
        _mm256_storeu_ps(out, y);
    } else if (outStride == 2) {
        // Only the even slots are written: the odd ones may belong to another
        // channel, processed at the same time on another thread.
        _mm512_mask_storeu_ps(out, 0x5555, _mm512_permutexvar_ps(v.spread, _mm512_castps256_ps512(y)));
    } else {
        avx2::store_spread(out, outStride, y);
    }
}
// The outputs are eight floats as with AVX2, and so is the peak.
DV_AVX512 inline Out peak_max(const Params &v, Out y, Out peak)
{
    return _mm256_max_ps(_mm256_and_ps(y, v.absMask), peak);  // NaN: keeps peak
}
using avx2::merge_peak;
using avx2::peak_zero;

#define DV_KERNEL DV_AVX512
#include "engine_kernel_loop.inc"
#undef DV_KERNEL

}  // namespace avx512

#undef DV_AVX512

#endif  // DV_ENGINE_AVX2

Kernel best_kernel()
{
#if DV_ENGINE_AVX2
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return Kernel::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return Kernel::Avx2;
#endif
#if DV_ENGINE_SSE2
    return Kernel::Sse2;
#else
    return Kernel::Scalar;
#endif
}

uint32_t kernel_groups(Kernel kernel, const BlockParams &p, Run &run, float *out, uint32_t outStride,
                       uint32_t n)
{
    switch (kernel) {
#if DV_ENGINE_AVX2
    case Kernel::Avx512: {
        // AVX-512 leaves fewer than 16 frames to AVX2 rather than to the
        // frame-by-frame loop.
        const uint32_t k = avx512::groups(p, run, out, outStride, n);
        return k + avx2::groups(p, run, out + static_cast<size_t>(k) * outStride, outStride, n - k);
    }
    case Kernel::Avx2:
        return avx2::groups(p, run, out, outStride, n);
#endif
#if DV_ENGINE_SSE2
    case Kernel::Sse2:
        return sse2::groups(p, run, out, outStride, n);
#endif
    default:
        return 0;
    }
}

}  // namespace dv_core
