// One analysis/synthesis step of the engine.
//
// The newest N frames of each channel are windowed, turned so that the
// frame's centre is sample 0 (phases then refer to the centre and all bins of
// a steady partial's main lobe share one phase) and transformed. Peaks are
// picked on the power summed over the channels; each peak owns the bins down
// to the power minimum towards each neighbour. Every region is translated so
// that its peak lands at factor x its measured instantaneous frequency, and
// turned by one rotation that makes the peak's phase advance by exactly
// factor x frequency x hop since the previous analysis. All bins of a region
// and all channels share that rotation, so the lobe's shape, the phase
// relations inside it and the image between the channels pass unchanged.
//
// A steady partial therefore leaves at exactly factor x its frequency: its
// output phase is a double accumulated per hop, not a bin position.
#include "stretch_intern.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define STRETCH_SSE2 1
#endif

// Loops without sums across elements also get an AVX2 version, chosen when
// the library loads (stretch_wide.h).
#include "stretch_wide.h"
#define STRETCH_WIDE STRETCH_WIDE_FN
#ifdef STRETCH_AVX2
#include <immintrin.h>
#endif

// Fast-math lets the compiler regroup sums, also of intrinsics. Where two
// loops must give the same sums, STRETCH_HOLD(v) fixes v as it stands (an
// empty asm the compiler cannot see through), so what is added to it is
// added to it, not regrouped with its parts.
#if defined(__GNUC__)
#define STRETCH_HOLD(v) __asm__("" : "+x"(v))
#else
#define STRETCH_HOLD(v)
#endif

template <typename T>
static inline void swap_ptr(T *&a, T *&b)
{
    T *t = a;
    a = b;
    b = t;
}

// Bins below this pass unchanged: under 10 Hz at 48 kHz, where a shift is
// inaudible and the window's lobe would reach across DC.
static const uint32_t FIRST_SHIFTED_BIN = 3;

// Peaks must stand within 90 dB of the loudest bin; below that a region
// would only move noise of the transform itself.
static const float PEAK_FLOOR = 1.0e-9f;

// A window whose loudest bin is below this (about -200 dB) is silence.
static const float SILENCE = 1.0e-20f;

// A peak whose power rose by more than this since the previous analysis
// (3.5 dB) starts a new note: its phase is taken from the input instead of
// being continued, which keeps attacks where they were.
static const float ONSET_RISE = 2.25f;

// An attack is a detector block with this many times the mean energy of
// the eight blocks before it (13 dB); white noise in 0.5 ms blocks stays
// well below it. At 10 dB the ripples of rough noise (applause, the
// tails of drum hits) counted as attacks, and their windows were read
// around one sample each instead of being moved in step with the rest.
static const float ONSET_JUMP = 20.0f;
// ... and a strong one stands out by this much (20 dB).
static const float STRONG_ATTACK = 100.0f;

// A whole tone (9/8): the factors beyond it move partials by more than
// their own lobes.
static const double WHOLE_TONE = 1.125;

// A peak at least this many times the mean power of the bins within
// PROMINENCE_BINS of it is a partial (a steady one reaches about 40, one
// dying away within a few tens of milliseconds about 9).
static const double PROMINENCE = 8.0;
static const uint32_t PROMINENCE_BINS = 32;
// Moved by more than a whole tone, a partial that stands out less than
// this (a drum's body, its lobe widened by its fast decay) and that the
// attack raised belongs to the attack: read around it with the attack's
// noise, it starts with the hit instead of ringing ahead of it through its
// narrow region (a snare's 190 Hz body at 0.5: pre-echo -31.5 dB, now
// -37 dB). At the small factors of a retune, and for steady partials (a
// chord's, whose beats the detector may take for attacks), the region
// keeps the partial better.
static const double ATTACK_PROMINENCE = 24.0;

// The phase store holds this where a loose bin was read around an attack
// (see previous_phase); phases themselves stay within +-pi.
static const double KEPT_VALUE = 1.0e300;

// In a window with an attack, a region without a partial whose summed power
// is less than this many times (3 dB) what it was eight analyses before
// holds noise that was there already, not the attack.
static const double NOISE_RISE = 2.0;

// For a while after an attack, regions of noise take the common turn of
// noise (the attack's clock) instead of going on from the turns kept near
// them: while that turn, (factor - 1) x frames since the attack per rad per
// frame of frequency, stays below this, it holds a region of a few bins
// together within a radian, and all regions move in step with the attack
// and with each other, as they were read around it.
static const double NOISE_CLOCK_REACH = 150.0;

// In a window with an attack, the part ahead of it is moved on its own when
// it holds more than this share (-20 dB) of the window's energy.
static const double PRE_SHARE = 0.01;
// The two parts cross over in this time (s), ending a detector block ahead
// of the attack. The parts are moved with different turns, so their edges
// no longer cancel where they meet: over 1 ms they left a click 30 dB
// above the quiet low band of a voice; over 20 ms nothing is heard.
static const double SPLIT_FADE = 0.02;

// Width of the fade at the top of the band an attack is read into (Hz).
static const double TOP_FADE_HZ = 500.0;

// Band sums of the power are taken over blocks of 8 bins.
static const uint32_t BLOCK_BINS = 8;

// A partial with more than this share of its power (within
// MOVE_SPREAD_BINS of its peak) outside the two bins beside its peak is
// moving (a steady lobe leaves a few tenths of a per cent there).
static const double MOVE_SPREAD = 0.01;
static const int64_t MOVE_SPREAD_BINS = 8;
// ... and its frequency moves by more than this over the window (Hz, RMS).
static const double MOVE_BEND = 2.0;

// Energy correction for the interpolation of a translated region stays
// within this factor (the loss of linear interpolation is at most 0.8 dB).
static const float MAX_GAIN = 2.0f;

// Phases here stay far inside what a 32-bit count of whole turns holds.
static inline double wrap_phase(double p)
{
    const double turns = p * (1.0 / TWO_PI);
    const int32_t whole = (int32_t)(turns + (turns >= 0.0 ? 0.5 : -0.5));
    return p - TWO_PI * (double)whole;
}

// atan2 for the phase measurements, several times faster than the C
// library's (which takes slow paths to round correctly), within 2e-15 rad
// of it, and free of branches, so loops over many peaks vectorise. The
// ratio of the smaller to the larger magnitude lies in [0, 1]; above
// tan(pi/8) it is mapped to t = (lo - hi) / (lo + hi) around pi/4, so one
// division serves both cases and |t| <= tan(pi/8), where ten terms of
// atan(t) / t in t^2 (a Chebyshev fit) reach double precision.
// The angle of (0, 0) is 0, as the C library's.
static inline double angle(double y, double x)
{
    static const double TAN_PI_8 = 0.41421356237309504880;
    static const double PI = TWO_PI / 2;
    static const double C[10] = {0.99999999999999745,  -0.33333333333133808,  0.1999999996658019,
                                 -0.14285712017623661, 0.11111030633372461,   -0.0908923195846153,
                                 0.076706135233025705, -0.064890698895336149, 0.049715827936569604,
                                 -0.024617240329098015};
    const double ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    const double hi = steep ? ay : ax, lo = steep ? ax : ay;
    const bool upper = lo > TAN_PI_8 * hi;
    const double num = upper ? lo - hi : lo, den = upper ? lo + hi : hi;
    const double t = den > 0.0 ? num / den : 0.0;
    // Estrin's scheme: the terms are paired so the chain of dependent
    // operations is four multiplications deep instead of ten.
    const double z = t * t, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double p01 = C[0] + C[1] * z, p23 = C[2] + C[3] * z, p45 = C[4] + C[5] * z;
    const double p67 = C[6] + C[7] * z, p89 = C[8] + C[9] * z;
    const double poly = (p01 + p23 * z2) + (p45 + p67 * z2) * z4 + p89 * z8;
    double a = t * poly + (upper ? 0.25 * PI : 0.0);  // atan(lo / hi), 0..pi/4
    if (steep)
        a = 0.5 * PI - a;
    if (x < 0.0)
        a = PI - a;
    return y < 0.0 ? -a : a;
}

static void window_and_transform(dv_stretch *s, int c)
{
    const uint32_t n = s->frame, half = n / 2;
    const float *h = s->history + (size_t)c * 2 * n + s->ring;
    const float *w = s->window;
    // Frame sample i goes to (i + N/2) mod N: the frame's centre is time 0.
    stretch_fft_forward_products(s->fft, h + half, w + half, h, w, s->spectrum + (size_t)c * s->specStride);
}

// The overlap-add of one straight piece: y[i] += t[i] w[i] g for the
// samples t[2j] = zr[j], t[2j + 1] = zi[j], j < pairs, as the inverse FFT
// leaves them.
STRETCH_WIDE static void STRETCH_WIDE_NAME(add_pairs)(float *__restrict y, const float *__restrict zr,
                                                      const float *__restrict zi, const float *__restrict w,
                                                      float g, uint32_t pairs)
{
    uint32_t j = 0;
#if defined(__GNUC__) && !defined(__clang__)
    // Four pairs per step, interleaved again. The product is (t w) g, as
    // the overlap-add has always taken it: the hold keeps the compiler
    // from regrouping it as t (w g) or (t g) w.
    typedef float lanes4 __attribute__((vector_size(16), aligned(4)));
    typedef int32_t index4 __attribute__((vector_size(16)));
    for (; j + 4 <= pairs; j += 4) {
        lanes4 r, i, w0, w1, y0, y1;
        std::memcpy(&r, zr + j, sizeof r);
        std::memcpy(&i, zi + j, sizeof i);
        std::memcpy(&w0, w + 2 * j, sizeof w0);
        std::memcpy(&w1, w + 2 * j + 4, sizeof w1);
        std::memcpy(&y0, y + 2 * j, sizeof y0);
        std::memcpy(&y1, y + 2 * j + 4, sizeof y1);
        lanes4 p0 = __builtin_shuffle(r, i, index4{0, 4, 1, 5}) * w0;
        lanes4 p1 = __builtin_shuffle(r, i, index4{2, 6, 3, 7}) * w1;
        STRETCH_HOLD(p0);
        STRETCH_HOLD(p1);
        y0 += p0 * g;
        y1 += p1 * g;
        std::memcpy(y + 2 * j, &y0, sizeof y0);
        std::memcpy(y + 2 * j + 4, &y1, sizeof y1);
    }
#endif
    for (; j < pairs; ++j) {
        float p0 = zr[j] * w[2 * j], p1 = zi[j] * w[2 * j + 1];
        STRETCH_HOLD(p0);
        STRETCH_HOLD(p1);
        y[2 * j] += p0 * g;
        y[2 * j + 1] += p1 * g;
    }
}
STRETCH_WIDE_PICK(add_pairs)

// a[(at + i) mod n] += t[i] w[i] g for i < len (len <= n), the samples
// split in zr, zi: the accumulator ring in at most two straight pieces.
// The window is a multiple of 16 frames long, so len, the hop and every
// place the ring turns to are even, and both pieces start on a pair.
static void add_windowed_split(float *a, uint32_t n, uint32_t at, const float *zr, const float *zi,
                               const float *w, float g, uint32_t len)
{
    const uint32_t first = len < n - at ? len : n - at;
    add_pairs(a + at, zr, zi, w, g, first / 2);
    add_pairs(a, zr + first / 2, zi + first / 2, w + first, g, (len - first) / 2);
}

static void synthesise(dv_stretch *s, int c)
{
    const uint32_t n = s->frame, half = n / 2;
    // The inverse works on the synthesis spectrum itself (and spoils it;
    // the next analysis builds a new one).
    float *f = s->outSpectrum + (size_t)c * s->specStride;
    f[1] = 0.0f;                      // the inverse real transform assumes
    f[2 * (s->bins - 1) + 1] = 0.0f;  // real DC and Nyquist bins
    const float *w = s->window;
    const float g = s->outScale;
    // Frame sample i + N/2 (time i) lands on logical position i, sample i
    // on i + N/2.
    float *a = s->accum + (size_t)c * n;
    const uint32_t middle = s->ring + half < n ? s->ring + half : s->ring + half - n;
    // The samples as the inverse leaves them, even and odd apart.
    const float *zr, *zi;
    stretch_fft_inverse_split(s->fft, f, &zr, &zi);
    add_windowed_split(a, n, middle, zr, zi, w + half, g, half);
    add_windowed_split(a, n, s->ring, zr + half / 2, zi + half / 2, w, g, half);
    if (!s->tail)
        return;
    // The moved tail of an attack window: frame sample i joins logical
    // position i (at ring + i), silent before tailOpen, faded in over
    // tailRamp.
    float *u = s->tailOut + (size_t)c * s->specStride;
    u[1] = 0.0f;
    u[2 * (s->bins - 1) + 1] = 0.0f;
    stretch_fft_inverse(s->fft, u);
    const float *t = stretch_fft_time(s->fft);
    const uint32_t open = s->tailOpen;
    uint32_t i = open;
    for (; i < open + s->tailRamp; ++i) {
        const uint32_t p = s->ring + i < n ? s->ring + i : s->ring + i - n;
        a[p] += t[i < half ? i + half : i - half] * w[i] * (g * s->tailGate[i - open]);
    }
    // The rest in straight pieces: neither the ring nor the time buffer's
    // halves turn within one.
    while (i < n) {
        const uint32_t p = s->ring + i < n ? s->ring + i : s->ring + i - n;
        const uint32_t from = i < half ? i + half : i - half;
        uint32_t len = n - i < n - p ? n - i : n - p;
        len = i < half && half - i < len ? half - i : len;
        float *__restrict y = a + p;
        const float *__restrict x = t + from, *__restrict v = w + i;
        for (uint32_t j = 0; j < len; ++j)
            y[j] += x[j] * v[j] * g;
        i += len;
    }
}

// Peaks on the summed power: strict maxima over two bins on each side (a
// plateau counts once, at its first bin), above the floor. Two peaks are
// never closer than three bins (a maximum is at least as large as the two
// bins after it, which therefore cannot be maxima themselves).
static uint32_t find_peaks(dv_stretch *s, float floorPower)
{
    const float *p = s->power;
    const uint32_t last = s->bins - 3;  // keeps k + 2 below the Nyquist bin
    uint32_t *peaks = s->peaks;
    uint32_t count = 0, k = FIRST_SHIFTED_BIN;
#ifdef STRETCH_SSE2
    // Four bins at a time, without a branch per bin (on dense spectra the
    // outcome of each test is a coin toss): the tests as masks, and each
    // bin written at the end of the list, which only moves on for a peak.
    // The list has room for four entries beyond its largest count.
    const __m128 fl = _mm_set1_ps(floorPower);
    for (; k + 3 <= last; k += 4) {
        const __m128 v = _mm_loadu_ps(p + k);
        __m128 m = _mm_and_ps(_mm_cmpgt_ps(v, fl), _mm_cmpgt_ps(v, _mm_loadu_ps(p + k - 1)));
        m = _mm_and_ps(m, _mm_cmpgt_ps(v, _mm_loadu_ps(p + k - 2)));
        m = _mm_and_ps(m, _mm_cmpge_ps(v, _mm_loadu_ps(p + k + 1)));
        m = _mm_and_ps(m, _mm_cmpge_ps(v, _mm_loadu_ps(p + k + 2)));
        const uint32_t bits = (uint32_t)_mm_movemask_ps(m);
        peaks[count] = k;
        count += bits & 1u;
        peaks[count] = k + 1;
        count += (bits >> 1) & 1u;
        peaks[count] = k + 2;
        count += (bits >> 2) & 1u;
        peaks[count] = k + 3;
        count += bits >> 3;
    }
#endif
    for (; k <= last; ++k) {
        const float v = p[k];
        if (v > floorPower && v > p[k - 1] && v > p[k - 2] && v >= p[k + 1] && v >= p[k + 2])
            peaks[count++] = k;
    }
    return count;
}

// The first bin of the smallest value in p[from, to), to > from.
static inline uint32_t first_minimum(const float *p, uint32_t from, uint32_t to)
{
#ifdef STRETCH_SSE2
    // Eight bins per step (most gaps between peaks fit in one): bins at or
    // past `to` are read as the largest float (the power arrays have room
    // behind their end), the step's minimum is spread to all lanes, and the
    // first lane holding it is the answer unless an earlier step had less.
    static const uint8_t lowest[256] = {
#define L4(b) (b), 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        L4(8), L4(4), L4(5), L4(4), L4(6), L4(4), L4(5), L4(4), L4(7),
        L4(4), L4(5), L4(4), L4(6), L4(4), L4(5), L4(4)
#undef L4
    };
    const __m128 most = _mm_set1_ps(3.0e38f);
    const __m128i lanesLow = _mm_setr_epi32(0, 1, 2, 3), lanesHigh = _mm_setr_epi32(4, 5, 6, 7);
    uint32_t best = from;
    float least = 3.0e38f;
    for (uint32_t k = from; k < to; k += 8) {
        const __m128i left = _mm_set1_epi32((int32_t)(to - k));
        const __m128 inLow = _mm_castsi128_ps(_mm_cmplt_epi32(lanesLow, left));
        const __m128 inHigh = _mm_castsi128_ps(_mm_cmplt_epi32(lanesHigh, left));
        const __m128 a = _mm_or_ps(_mm_and_ps(inLow, _mm_loadu_ps(p + k)), _mm_andnot_ps(inLow, most));
        const __m128 b = _mm_or_ps(_mm_and_ps(inHigh, _mm_loadu_ps(p + k + 4)), _mm_andnot_ps(inHigh, most));
        __m128 m = _mm_min_ps(a, b);
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        const float v = _mm_cvtss_f32(m);
        const uint32_t hits = (uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(a, m)) |
                              ((uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(b, m)) << 4);
        if (v < least) {
            least = v;
            best = k + lowest[hits];
        }
    }
    return best;
#else
    uint32_t best = from;
    float least = p[from];
    for (uint32_t k = from + 1; k < to; ++k) {
        best = p[k] < least ? k : best;
        least = p[k] < least ? p[k] : least;
    }
    return best;
#endif
}

// Each peak's region reaches down to the power minimum towards each
// neighbour, from the first shifted bin to the last bin below Nyquist.
static void find_regions(dv_stretch *s, uint32_t count)
{
    const float *p = s->power;
    s->regionLo[0] = FIRST_SHIFTED_BIN;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const uint32_t best = first_minimum(p, s->peaks[i] + 1, s->peaks[i + 1]);
        s->regionHi[i] = best;
        s->regionLo[i + 1] = best + 1;
    }
    s->regionHi[count - 1] = s->bins - 2;
}

// sin and cos of x, reduced by quarter turns to |r| <= pi/4, where the
// Taylor series to the 13th (sin) and 14th (cos) power is within 3e-14 (far
// below what a float spectrum resolves); for large x (restart turns reach
// some 10^5 rad) the rounding of x itself dominates, as for the C library.
// No branches, so loops over many peaks vectorise.
static inline void sin_cos(double x, double *sine, double *cosine)
{
    static const double TWO_OVER_PI = 0.63661977236758134308;
    static const double HALF_PI_HI = 1.5707963267341256;     // pi/2 in two parts,
    static const double HALF_PI_LO = 6.077100506506192e-11;  // the first exact in 33 bits
    // Rounded through a 32-bit integer, which vectorises where rint does
    // not; |x| stays far below 2^31 quarter turns.
    const double quarters = x * TWO_OVER_PI;
    const int32_t nearest = (int32_t)(quarters + (quarters >= 0.0 ? 0.5 : -0.5));
    const double q = (double)nearest;
    const double r = (x - q * HALF_PI_HI) - q * HALF_PI_LO;
    const double z = r * r, z2 = z * z, z4 = z2 * z2;
    // sin r = r (1 - z/3! + z^2/5! - ... - z^6/13!), cos r = 1 - z/2! + ... + z^7/14!
    const double s01 = 1.0 - z * (1.0 / 6.0), s23 = 1.0 / 120.0 - z * (1.0 / 5040.0);
    const double s45 = 1.0 / 362880.0 - z * (1.0 / 39916800.0), s6 = 1.0 / 6227020800.0;
    const double sr = r * ((s01 + s23 * z2) + (s45 + s6 * z2) * z4);
    const double c01 = 1.0 - z * 0.5, c23 = 1.0 / 24.0 - z * (1.0 / 720.0);
    const double c45 = 1.0 / 40320.0 - z * (1.0 / 3628800.0);
    const double c67 = 1.0 / 479001600.0 - z * (1.0 / 87178291200.0);
    const double cr = (c01 + c23 * z2) + (c45 + c67 * z2) * z4;
    const int32_t quadrant = nearest & 3;
    const double a = (quadrant & 1) ? cr : sr, b = (quadrant & 1) ? sr : cr;
    *sine = (quadrant & 2) ? -a : a;
    *cosine = ((quadrant + 1) & 2) ? -b : b;
}

// Each peak's reference channel (the loudest there: its phase history
// measures the frequency, its phase after translation fixes the rotation)
// and instantaneous frequency, from the phase advance over one hop
// unwrapped around the bin's own frequency (unambiguous within +-N/(2H)
// bins). Done for all peaks first, in passes without dependences between
// peaks, so the angles of many peaks are in flight at once.
STRETCH_WIDE static void STRETCH_WIDE_NAME(measure_peaks)(dv_stretch *s, uint32_t count)
{
    const int nc = s->channels;
    const size_t stride = s->specStride;
    double *__restrict cr = s->peakOmega;    // first the products, then
    double *__restrict ci = s->peakScratch;  // the frequencies
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = s->peaks[i];
        int ref = 0;
        float refPower = -1.0f;
        for (int c = 0; c < nc; ++c) {
            const float *x = s->spectrum + c * stride + 2 * k;
            const float pw = x[0] * x[0] + x[1] * x[1];
            if (pw > refPower) {
                refPower = pw;
                ref = c;
            }
        }
        s->peakRef[i] = (uint8_t)ref;
        const float *x = s->spectrum + ref * stride + 2 * k;
        const float *xp = s->prevSpectrum + ref * stride + 2 * k;
        cr[i] = (double)x[0] * xp[0] + (double)x[1] * xp[1];
        ci[i] = (double)x[1] * xp[0] - (double)x[0] * xp[1];
    }
    // Written so the compiler can run it several peaks at a time: bins and
    // whole turns (at most bins / 8 here) fit in 32-bit integers, which SSE2
    // converts to and from doubles.
    const double hop = (double)s->hop, binStep = TWO_PI / (double)s->frame;
    const uint32_t *__restrict bin = s->peaks;
    for (uint32_t i = 0; i < count; ++i) {
        const double binOmega = binStep * (double)(int32_t)bin[i];
        cr[i] = binOmega + wrap_phase(angle(ci[i], cr[i]) - binOmega * hop) / hop;
    }
}
STRETCH_WIDE_PICK(measure_peaks)

// How far from a region's target bin the previous analysis' phase or turn
// is looked for (the nearest wins). A partial that glides moves its peak
// from one analysis to the next, the higher harmonics of a sliding voice by
// ten bins and more; found there, its phase or turn goes on instead of
// starting anew, which would leave the windows around the change out of
// step and notch the tone by 10 dB and more. A noise region, whose peak is
// wherever the noise happens to peak, finds the turn of a neighbour: with
// two bins of reach, applause and the tails of drums took a fresh turn in
// about every other region and came out fainter and rougher.
static const int64_t PHASE_REACH = 16;
static const int64_t TURN_REACH = 16;

// The bin nearest output bin k, within `reach`, that the previous analysis
// tagged (with withTurn: that also kept a turn), -1 when none; a steady lobe
// shares one phase, so a neighbour's will do. Of two at the same distance
// the lower bin wins. Searched outward from k: most regions find one within
// a bin or two.
static int64_t previous_near(const dv_stretch *s, uint32_t k, int64_t reach, bool withTurn)
{
    const uint64_t want = s->analyses - 1;
    const int64_t last = (int64_t)s->bins - 1;
    auto tagged = [&](int64_t j) {
        return j >= 0 && j <= last && s->prevTag[j] == want && (!withTurn || s->prevRotAngle[j] < KEPT_VALUE);
    };
    if (tagged(k))
        return k;
    for (int64_t d = 1; d <= reach; ++d) {
        if (tagged((int64_t)k - d))
            return (int64_t)k - d;
        if (tagged((int64_t)k + d))
            return (int64_t)k + d;
    }
    return -1;
}

// The phase the previous analysis gave the region at or near output bin k
// (previous_near); false when there is none.
static bool previous_phase(const dv_stretch *s, uint32_t k, double *phase)
{
    const int64_t found = previous_near(s, k, PHASE_REACH, false);
    const int64_t at = found < 0 ? 0 : found;
    *phase = s->prevPsi[at];
    // A loose bin of a window with an attack was read around that attack
    // (read_around_onset); its phase, in its loudest channel there, is worked out
    // again only for the few a region continues from.
    if (*phase >= KEPT_VALUE) {
        int ref = 0;
        float best = -1.0f;
        for (int c = 0; c < s->channels; ++c) {
            const float *x = s->prevSpectrum + c * s->specStride + 2 * at;
            const float pw = x[0] * x[0] + x[1] * x[1];
            ref = pw > best ? c : ref;
            best = pw > best ? pw : best;
        }
        // The turns of the previous analysis' attack are still in
        // onsetTurn: this analysis writes its own only after the regions.
        const float *x = s->prevSpectrum + ref * s->specStride;
        const float *t = s->onsetTurn;
        const float q = (float)at * (float)s->prevInverse;
        const uint32_t j = (uint32_t)q;
        const float f = q - (float)j, g = 1.0f - f;
        const float ar = x[2 * j] * t[2 * j] - x[2 * j + 1] * t[2 * j + 1];
        const float ai = x[2 * j] * t[2 * j + 1] + x[2 * j + 1] * t[2 * j];
        const float br = x[2 * j + 2] * t[2 * j + 2] - x[2 * j + 3] * t[2 * j + 3];
        const float bi = x[2 * j + 2] * t[2 * j + 3] + x[2 * j + 3] * t[2 * j + 2];
        float vr = g * ar + f * br, vi = g * ai + f * bi;
        const float pa = ar * ar + ai * ai, pb = br * br + bi * bi;
        if (!(vr * vr + vi * vi > 1.0e-6f * (g * pa + f * pb))) {
            vr = pa >= pb ? ar : br;
            vi = pa >= pb ? ai : bi;
        }
        // Times e^(-i theta at).
        const float yr = vr * t[2 * at] + vi * t[2 * at + 1], yi = vi * t[2 * at] - vr * t[2 * at + 1];
        *phase = angle((double)yi, (double)yr);
    }
    return found >= 0;
}

// The turn the previous analysis gave a region at or near output bin k
// (previous_near); false when there is none.
static bool previous_turn(const dv_stretch *s, uint32_t k, double *turn)
{
    const int64_t found = previous_near(s, k, TURN_REACH, true);
    *turn = found < 0 ? 0.0 : s->prevRotAngle[found];
    return found >= 0;
}

// Sums of p and q over [from, to), to > from, eight bins per step with the
// bins at or past `to` masked out (both arrays have room behind their end):
// a region seldom needs more than one step.
static inline void region_sums(const float *p, const float *q, uint32_t from, uint32_t to, float *sumP,
                               float *sumQ)
{
#ifdef STRETCH_SSE2
    const __m128i lanesLow = _mm_setr_epi32(0, 1, 2, 3), lanesHigh = _mm_setr_epi32(4, 5, 6, 7);
    __m128 ap = _mm_setzero_ps(), aq = _mm_setzero_ps();
    for (uint32_t k = from; k < to; k += 8) {
        const __m128i left = _mm_set1_epi32((int32_t)(to - k));
        const __m128 inLow = _mm_castsi128_ps(_mm_cmplt_epi32(lanesLow, left));
        const __m128 inHigh = _mm_castsi128_ps(_mm_cmplt_epi32(lanesHigh, left));
        ap = _mm_add_ps(ap, _mm_add_ps(_mm_and_ps(inLow, _mm_loadu_ps(p + k)),
                                       _mm_and_ps(inHigh, _mm_loadu_ps(p + k + 4))));
        aq = _mm_add_ps(aq, _mm_add_ps(_mm_and_ps(inLow, _mm_loadu_ps(q + k)),
                                       _mm_and_ps(inHigh, _mm_loadu_ps(q + k + 4))));
    }
    // Lanes 0+2 and 1+3, then the two halves.
    ap = _mm_add_ps(ap, _mm_movehl_ps(ap, ap));
    aq = _mm_add_ps(aq, _mm_movehl_ps(aq, aq));
    *sumP = _mm_cvtss_f32(_mm_add_ss(ap, _mm_shuffle_ps(ap, ap, 1)));
    *sumQ = _mm_cvtss_f32(_mm_add_ss(aq, _mm_shuffle_ps(aq, aq, 1)));
#else
    float sp = 0.0f, sq = 0.0f;
    for (uint32_t k = from; k < to; ++k) {
        sp += p[k];
        sq += q[k];
    }
    *sumP = sp;
    *sumQ = sq;
#endif
}

// Where a region goes, in three passes over the peaks so that no pass
// branches on the data more than it must and the trigonometry of many
// peaks runs side by side:
//   place_region  the translation, the target bin, the value the region
//                 lands with, the phase to continue or restart, the gain;
//   turn_regions  each region's rotation and the phase kept for the next
//                 analysis (a loop the compiler vectorises);
//   move_region   the interpolated, turned bins added to the output.

// Output bin k takes the region at k - delta = j + frac with j = k + whole,
// linearly interpolated, the region counting as zero outside [lo, hi] (its
// neighbours are turned differently). The split is the same for every bin,
// so the interpolation is a two-tap filter with fixed taps over source bins
// j from lo - 1 (its right tap only) to hi (its left tap only), here j0 to
// j1 after clipping to the band: upward, what passes Nyquist is dropped,
// never folded back; downward, nothing goes below bin 1. Region r is kept
// in slot i of the placement arrays; false when nothing of it stays in the
// band. `noise`: the region holds no partial (in a window without attack);
// `clock` and `common`: the common turn of noise and whether every region of
// noise takes it (see below).
static bool place_region(dv_stretch *s, uint32_t r, uint32_t i, bool noise, double clock, bool common)
{
    const uint32_t peak = s->peaks[r];
    const uint32_t bins = s->bins, lo = s->regionLo[r], hi = s->regionHi[r];
    const double factor = s->factor;
    const size_t stride = s->specStride;
    const double omega = s->peakOmega[r];
    const float *x = s->spectrum + s->peakRef[r] * stride;
    const double centre = omega * (double)s->frame / TWO_PI;  // fractional bin
    const double delta = (factor - 1.0) * centre;

    const double back = std::floor(-delta);
    const int64_t whole = (int64_t)back;
    const float frac = (float)(-delta - back);
    const float keep = 1.0f - frac;
    int64_t j0 = frac > 0.0f ? (int64_t)lo - 1 : (int64_t)lo;
    int64_t j1 = (int64_t)hi;
    const bool clipLow = j0 - whole<1, clipHigh = j1 - whole>(int64_t) bins - 2;
    if (clipLow)
        j0 = 1 + whole;
    if (clipHigh)
        j1 = (int64_t)bins - 2 + whole;
    if (j0 > j1)
        return false;
    const int64_t k0 = j0 - whole, k1 = j1 - whole;

    int64_t target = (int64_t)std::floor(centre * factor + 0.5);
    if (target < k0)
        target = k0;
    if (target > k1)
        target = k1;

    // The region's phase where its partial really is: at the fractional
    // centre, not at a bin beside it. Off the centre the phase also moves
    // with where in the window the sound lies, which would shake the
    // continued phase of anything that is not steady.
    double at = centre < (double)lo ? (double)lo : centre > (double)hi ? (double)hi : centre;
    const int64_t c0 = (int64_t)std::floor(at);
    const float cf = (float)(at - (double)c0);
    const float *xc = x + 2 * c0;
    const float tr = xc[0] * (1.0f - cf) + xc[2] * cf, ti = xc[1] * (1.0f - cf) + xc[3] * cf;

    // Continue the phase unless the peak is new or rose sharply. On such a
    // reset the input's phase stands, but not at the window's centre: the
    // translation turns the region by (factor - 1) x omega for every sample
    // of distance from the centre, and that turn is undone at the attack the
    // detector found, so the output starts the attack with the input's phase and
    // nothing leaks ahead of it. The phases continued from there keep that
    // alignment, since they advance by exactly the same turn per hop.
    // A region of noise continues no phase (below): the search for one is
    // left out.
    double before = 0.0;
    const bool rising = s->attack && s->power[peak] > ONSET_RISE * s->prevPower[peak];
    bool goOn = !noise && previous_phase(s, (uint32_t)target, &before) && !rising;
    double turnNow = goOn ? before + factor * omega * (double)s->hop : -(factor - 1.0) * omega * s->onset;
    // A region of noise (no partial: its peak stands out of nothing) does
    // not continue a phase, which for noise is that of whatever peak lay
    // near it last time and so would turn it anew in every analysis (its
    // windows would then add up out of step, several dB too quiet, and its
    // continued phases would ring as quasi-tones). It continues the turn
    // given there instead, advanced by the translation's own (factor - 1)
    // x omega per hop, so successive windows move it alike.
    // Where no turn was kept near it (the bins there were read around an
    // attack, or there was silence), it starts from the common turn of noise,
    // omega x `clock` ((factor - 1) x the frames since the last attack): the
    // turn the attack's own window gave every loose bin. Regions that start
    // afresh thus stay in step with each other and with the attack, instead
    // of each taking the phase of whatever lay there before. Shortly after an
    // attack (NOISE_CLOCK_REACH) and with `common` (the window of a strong
    // attack, or the part after an attack) every region of noise takes that
    // common turn: turns continued from before it would spread it over the
    // window (ahead of itself) instead of keeping it in step with its loose
    // bins.
    double turnBefore;
    if (noise) {
        goOn = false;
        const bool recent = std::fabs(clock) < NOISE_CLOCK_REACH;
        turnNow = !recent && !common && previous_turn(s, (uint32_t)target, &turnBefore)
                      ? turnBefore + (factor - 1.0) * omega * (double)s->hop
                      : omega * clock;
    }
    s->placeTurn[i] = turnNow;
    s->placeGoOn[i] = goOn ? 1 : 0;
    s->placeTr[i] = tr;
    s->placeTi[i] = ti;
    s->placeTarget[i] = (int32_t)target;
    s->placeWhole[i] = (int32_t)whole;
    s->placeJ0[i] = (int32_t)j0;
    s->placeJ1[i] = (int32_t)j1;
    s->placeFrac[i] = frac;

    // Interpolation loses up to 0.8 dB of a lobe between bins; restore the
    // energy of the source bins that land inside the band. Summed over the
    // channels, |keep a + frac b|^2 is keep^2 |a|^2 + frac^2 |b|^2 + 2 keep
    // frac Re(a conj b): the bins' summed powers and the neighbours' summed
    // cross products give it without a pass per channel.
    const int64_t s0 = clipLow && j0 > (int64_t)lo ? j0 : (int64_t)lo;
    const int64_t s1 = clipHigh && j1 < (int64_t)hi ? j1 : (int64_t)hi;
    const float *__restrict pw = s->power;
    const float *__restrict cross = s->cross;
    // Both taps inside the region for j in [m0, m1]; the ends take one tap.
    const int64_t m0 = j0 < (int64_t)lo ? (int64_t)lo : j0;
    const int64_t m1 = j1 > (int64_t)hi - 1 ? (int64_t)hi - 1 : j1;
    float srcEnergy = 0.0f, left = 0.0f, right = 0.0f, both = 0.0f;
    if (!clipLow && !clipHigh) {
        // The usual case, in one pass: the source is [lo, hi], the left
        // taps [lo, hi - 1], the right taps [lo + 1, hi].
        region_sums(pw, cross, (uint32_t)lo, hi, &srcEnergy, &both);
        left = srcEnergy;
        right = srcEnergy - pw[lo] + pw[hi];
        srcEnergy += pw[hi];
    } else {
        for (int64_t k = s0; k <= s1; ++k)
            srcEnergy += pw[k];
        for (int64_t j = m0; j <= m1; ++j) {
            left += pw[j];
            right += pw[j + 1];
            both += cross[j];
        }
    }
    float outEnergy = keep * keep * left + frac * frac * right + 2.0f * keep * frac * both;
    if (j0 < (int64_t)lo)
        outEnergy += frac * frac * pw[lo];
    if (j1 == (int64_t)hi)
        outEnergy += keep * keep * pw[hi];
    float gain = 1.0f;
    if (outEnergy > 0.0f) {
        gain = std::sqrt(srcEnergy / outEnergy);
        if (gain > MAX_GAIN)
            gain = MAX_GAIN;
    }
    s->placeGain[i] = gain;
    s->placeRegion[i] = r;
    return true;
}

// Each placed region's rotation, scaled by its gain, and its output phase.
// A region turns by its new phase less the one it landed with. When the
// phase continues, that rotation is e^(i phase) times the conjugate
// direction of the landed value, which needs no angle; on a restart it is
// the turn itself, and the phase kept is the landed angle plus the turn.
STRETCH_WIDE static void
STRETCH_WIDE_NAME(turn_regions)(uint32_t placed, const double *__restrict turn, const float *__restrict tr,
                                const float *__restrict ti, const float *__restrict gain,
                                const int32_t *__restrict goOn, float *__restrict gr, float *__restrict gi,
                                double *__restrict psi, double *__restrict rot)
{
    // Three loops, each run several regions at a time (as one, the compiler
    // leaves it to one at a time): the turns' sines and cosines, parked in
    // the phase arrays; the rotations and the phases; the phases wrapped.
    // The arrays come as parameters: only there does the compiler take
    // __restrict at its word, and without it, the middle loop would need
    // more run-time overlap checks than it makes.
    for (uint32_t i = 0; i < placed; ++i)
        sin_cos(turn[i], &psi[i], &rot[i]);
    for (uint32_t i = 0; i < placed; ++i) {
        const double sn = psi[i], cs = rot[i];
        const double xr = tr[i], xi = ti[i];
        const double m = xr * xr + xi * xi;
        const bool some = m > 0.0;
        const double inv = 1.0 / std::sqrt(some ? m : 1.0);
        const double ur = some ? xr * inv : 1.0, ui = some ? -xi * inv : 0.0;
        const bool cont = goOn[i] != 0;
        const double rr = cont ? cs * ur - sn * ui : cs;
        const double ri = cont ? cs * ui + sn * ur : sn;
        const double landed = angle(xi, xr);
        psi[i] = cont ? turn[i] : landed + turn[i];
        rot[i] = cont ? turn[i] - landed : turn[i];
        gr[i] = (float)rr * gain[i];
        gi[i] = (float)ri * gain[i];
    }
    for (uint32_t i = 0; i < placed; ++i) {
        psi[i] = wrap_phase(psi[i]);
        rot[i] = wrap_phase(rot[i]);
    }
}
STRETCH_WIDE_PICK(turn_regions)

#ifdef STRETCH_AVX2
// Four source bins per step of move_bins, from j0 on while all four are at
// most j1, each lane computed as move_bins' two-bin step computes it;
// returns the first source bin not moved.
STRETCH_AVX2 static int64_t move_bins_avx2(const float *x0, float *y0, int nc, size_t stride, int64_t lo,
                                           int64_t hi, int64_t j0, int64_t j1, float keep, float frac,
                                           float gr, float gi)
{
    const __m256 k8 = _mm256_set1_ps(keep), f8 = _mm256_set1_ps(frac), r8 = _mm256_set1_ps(gr);
    const __m256 i8 = _mm256_setr_ps(-gi, gi, -gi, gi, -gi, gi, -gi, gi);
    const __m256i loM1 = _mm256_set1_epi32((int32_t)(lo - 1)), hiV = _mm256_set1_epi32((int32_t)hi);
    const int32_t j32 = (int32_t)j0;
    __m256i jv = _mm256_setr_epi32(j32, j32, j32 + 1, j32 + 1, j32 + 2, j32 + 2, j32 + 3, j32 + 3);
    const __m256i four = _mm256_set1_epi32(4);
    int64_t j = j0;
    for (; j + 3 <= j1; j += 4) {
        const __m256 kl = _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(jv, loM1)), k8);
        const __m256 kr = _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(hiV, jv)), f8);
        for (int c = 0; c < nc; ++c) {
            const float *xc = x0 + c * stride;
            float *yc = y0 + c * stride;
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(xc), kl),
                                           _mm256_mul_ps(_mm256_loadu_ps(xc + 2), kr));
            const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
            __m256 sum = _mm256_add_ps(_mm256_mul_ps(v, r8), _mm256_loadu_ps(yc));
            STRETCH_HOLD(sum);
            _mm256_storeu_ps(yc, _mm256_add_ps(sum, _mm256_mul_ps(swapped, i8)));
        }
        x0 += 8;
        y0 += 8;
        jv = _mm256_add_epi32(jv, four);
    }
    return j;
}
#endif

// Adds bins [lo, hi] of the spectra at `source` (laid out as spectrum) to
// every channel's output: output bin j - whole takes v = keep x[j] + frac
// x[j + 1] for source bins j from j0 to j1, a tap counting only inside
// [lo, hi], turned by the rotation (gr, gi). The output is `out` (spectra
// laid out as outSpectrum).
static void move_bins(dv_stretch *s, const float *source, float *out, int64_t lo, int64_t hi, int64_t whole,
                      int64_t j0, int64_t j1, float frac, float gr, float gi)
{
    const int nc = s->channels;
    const size_t stride = s->specStride;
    const float keep = 1.0f - frac;
#ifdef STRETCH_SSE2
    // Two source bins per step for all channels at once, ends included: a
    // tap outside the region, or a bin past j1, gets a zero weight and adds
    // nothing (the spectra have a zeroed bin of room behind the last
    // channel for the reads of the final step). One loop per region keeps
    // the mispredicted loop exits to one.
    const __m128 k4 = _mm_set1_ps(keep), f4 = _mm_set1_ps(frac);
    const __m128 r4 = _mm_set1_ps(gr), i4 = _mm_setr_ps(-gi, gi, -gi, gi);
    const __m128i loM1 = _mm_set1_epi32((int32_t)(lo - 1)), hiV = _mm_set1_epi32((int32_t)hi);
    const __m128i endV = _mm_set1_epi32((int32_t)(j1 + 1));
    int64_t j = j0;
#ifdef STRETCH_AVX2
    // Where the processor has AVX2, whole steps of four bins first.
    if (stretch_avx2 && j0 + 3 <= j1)
        j = move_bins_avx2(source + 2 * j0, out + 2 * (j0 - whole), nc, stride, lo, hi, j0, j1, keep, frac,
                           gr, gi);
#endif
    __m128i jv = _mm_setr_epi32((int32_t)j, (int32_t)j, (int32_t)j + 1, (int32_t)j + 1);
    const __m128i two = _mm_set1_epi32(2);
    const float *x0 = source + 2 * j;
    float *y0 = out + 2 * (j - whole);
    for (; j <= j1; j += 2) {
        const __m128 inside = _mm_castsi128_ps(_mm_cmplt_epi32(jv, endV));
        const __m128 kl = _mm_and_ps(_mm_and_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(jv, loM1)), inside), k4);
        const __m128 kr = _mm_and_ps(_mm_and_ps(_mm_castsi128_ps(_mm_cmplt_epi32(jv, hiV)), inside), f4);
        for (int c = 0; c < nc; ++c) {
            const float *xc = x0 + c * stride;
            float *yc = y0 + c * stride;
            const __m128 v =
                _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(xc), kl), _mm_mul_ps(_mm_loadu_ps(xc + 2), kr));
            const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
            // y + v r first, then v' i: the order the compiler once chose
            // for y + (v r + v' i), held so that the four-bin steps of
            // move_bins_avx2 can give the same sums.
            __m128 sum = _mm_add_ps(_mm_mul_ps(v, r4), _mm_loadu_ps(yc));
            STRETCH_HOLD(sum);
            _mm_storeu_ps(yc, _mm_add_ps(sum, _mm_mul_ps(swapped, i4)));
        }
        x0 += 4;
        y0 += 4;
        jv = _mm_add_epi32(jv, two);
    }
#else
    for (int c = 0; c < nc; ++c) {
        const float *xs = source + c * stride;
        float *ys = out + c * stride;
        for (int64_t j = j0; j <= j1; ++j) {
            const float wl = j >= lo ? keep : 0.0f, wr = j < hi ? frac : 0.0f;
            const float vr = xs[2 * j] * wl + xs[2 * j + 2] * wr;
            const float vi = xs[2 * j + 1] * wl + xs[2 * j + 3] * wr;
            ys[2 * (j - whole)] += vr * gr - vi * gi;
            ys[2 * (j - whole) + 1] += vr * gi + vi * gr;
        }
    }
#endif
}

// Adds region r (slot i) of the spectra at `source` to every channel's
// output at `out`, translated and turned.
static void move_region(dv_stretch *s, const float *source, float *out, uint32_t r, uint32_t i)
{
    move_bins(s, source, out, s->regionLo[r], s->regionHi[r], s->placeWhole[i], s->placeJ0[i], s->placeJ1[i],
              s->placeFrac[i], s->placeRotR[i], s->placeRotI[i]);
}

// Bins [a, b] of region slot i, translated and turned as the whole region.
static void move_part(dv_stretch *s, uint32_t i, int64_t a, int64_t b)
{
    const int64_t whole = s->placeWhole[i];
    const float frac = s->placeFrac[i];
    int64_t j0 = frac > 0.0f ? a - 1 : a, j1 = b;
    if (j0 - whole < 1)
        j0 = 1 + whole;
    if (j1 - whole > (int64_t)s->bins - 2)
        j1 = (int64_t)s->bins - 2 + whole;
    if (j0 <= j1)
        move_bins(s, s->spectrum, s->outSpectrum, a, b, whole, j0, j1, frac, s->placeRotR[i],
                  s->placeRotI[i]);
}

// The bit-reversed order of MOVE_SIZE points, worked out by the compiler.
struct move_order {
    uint8_t at[MOVE_SIZE];
};
static constexpr move_order bit_reversed()
{
    move_order o{};
    for (uint32_t i = 1, j = 0; i < MOVE_SIZE; ++i) {
        uint32_t bit = MOVE_SIZE >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        o.at[i] = (uint8_t)j;
    }
    return o;
}
static constexpr move_order MOVE_ORDER = bit_reversed();

// Complex FFT of MOVE_SIZE points in place (real parts re, imaginary parts
// im; radix 2, unscaled): forward with the stored twiddles, inverse with
// their conjugates. Each pass reads its twiddles side by side (moveTwiddle),
// so the butterflies of a group run several at a time.
STRETCH_WIDE static void STRETCH_WIDE_NAME(move_fft)(const double *__restrict tw, double *__restrict re,
                                                     double *__restrict im, bool inverse)
{
    const uint32_t n = MOVE_SIZE;
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t j = MOVE_ORDER.at[i];
        if (i < j) {
            const double tr = re[i], ti = im[i];
            re[i] = re[j];
            im[i] = im[j];
            re[j] = tr;
            im[j] = ti;
        }
    }
    const double sign = inverse ? -1.0 : 1.0;
    // The passes over groups of two and of four points together, one group
    // of four at a time: the same butterflies, without a loop of one or two
    // steps around each.
    const double w1r = tw[0], w1i = sign * tw[n];
    const double w2r = tw[1], w2i = sign * tw[n + 1], w3r = tw[2], w3i = sign * tw[n + 2];
    auto butterfly = [](double *ur, double *ui, double *vr0, double *vi0, double wr, double wi) {
        const double vr = *vr0 * wr - *vi0 * wi, vi = *vr0 * wi + *vi0 * wr;
        *vr0 = *ur - vr;
        *vi0 = *ui - vi;
        *ur += vr;
        *ui += vi;
    };
    for (uint32_t i = 0; i < n; i += 4) {
        double r0 = re[i], r1 = re[i + 1], r2 = re[i + 2], r3 = re[i + 3];
        double i0 = im[i], i1 = im[i + 1], i2 = im[i + 2], i3 = im[i + 3];
        butterfly(&r0, &i0, &r1, &i1, w1r, w1i);
        butterfly(&r2, &i2, &r3, &i3, w1r, w1i);
        butterfly(&r0, &i0, &r2, &i2, w2r, w2i);
        butterfly(&r1, &i1, &r3, &i3, w3r, w3i);
        re[i] = r0;
        re[i + 1] = r1;
        re[i + 2] = r2;
        re[i + 3] = r3;
        im[i] = i0;
        im[i + 1] = i1;
        im[i + 2] = i2;
        im[i + 3] = i3;
    }
    for (uint32_t half = 4; half < n; half <<= 1) {
        const double *__restrict twR = tw + half - 1;
        const double *__restrict twI = tw + n + half - 1;
        for (uint32_t i = 0; i < n; i += 2 * half) {
            double *__restrict ur = re + i, *__restrict ui = im + i;
            double *__restrict vr0 = re + i + half, *__restrict vi0 = im + i + half;
            for (uint32_t k = 0; k < half; ++k) {
                const double wr = twR[k], wi = sign * twI[k];
                const double vr = vr0[k] * wr - vi0[k] * wi, vi = vr0[k] * wi + vi0[k] * wr;
                vr0[k] = ur[k] - vr;
                vi0[k] = ui[k] - vi;
                ur[k] += vr;
                ui[k] += vi;
            }
        }
    }
}
STRETCH_WIDE_PICK(move_fft)

// Running sums of the summed power over blocks of BLOCK_BINS bins, in
// double, into powerSums (blocks + 1 of them); returns the block count.
static uint32_t block_sums(dv_stretch *s)
{
    const uint32_t blocks = (s->bins + BLOCK_BINS - 1) / BLOCK_BINS;
    const float *__restrict pw = s->power;
    double *__restrict sum = s->powerSums;
    double acc = 0.0;
    for (uint32_t g = 0; g < blocks; ++g) {
        sum[g] = acc;
        float part = 0.0f;
        for (uint32_t k = g * BLOCK_BINS; k < (g + 1) * BLOCK_BINS; ++k)
            part += pw[k];  // the power array has room behind its end
        acc += (double)part;
    }
    sum[blocks] = acc;
    return blocks;
}

// A partial stands far above the mean power of the band around it, even
// when it starts or dies away within the window (a lobe holds its energy
// within a few bins); a click's spectrum is flat, and noise's maxima seldom
// reach three times its mean. Reads the sums of block_sums.
static inline bool prominent(const dv_stretch *s, uint32_t r, uint32_t blocks, double prominence)
{
    const uint32_t p = s->peaks[r];
    const double *sum = s->powerSums;
    const uint32_t a = p > PROMINENCE_BINS ? (p - PROMINENCE_BINS) / BLOCK_BINS : 0;
    uint32_t b = (p + PROMINENCE_BINS) / BLOCK_BINS + 1;
    b = b < blocks ? b : blocks;
    return (double)s->power[p] * (double)((b - a) * BLOCK_BINS) > prominence * (sum[b] - sum[a]);
}

// The core of region r: its bins within MOVE_CORE of the peak.
static inline void move_core(const dv_stretch *s, uint32_t r, int64_t *c0, int64_t *c1)
{
    const int64_t k = s->peaks[r], lo = s->regionLo[r], hi = s->regionHi[r];
    *c0 = k - MOVE_CORE > lo ? k - MOVE_CORE : lo;
    *c1 = k + MOVE_CORE < hi ? k + MOVE_CORE : hi;
}

// A partial that moves within the window (vibrato, a glide) spreads over
// more bins than a steady lobe, which holds all but a trace of its energy
// within two bins of its peak; it still stands out of the band around it,
// which noise does not.
static bool moving_partial(const dv_stretch *s, uint32_t r, uint32_t blocks)
{
    if (!prominent(s, r, blocks, PROMINENCE))
        return false;
    const float *p = s->power;
    const int64_t k = s->peaks[r], lo = s->regionLo[r], hi = s->regionHi[r];
    double inner = 0.0, outer = 0.0;
    for (int64_t j = k - MOVE_SPREAD_BINS; j <= k + MOVE_SPREAD_BINS; ++j) {
        if (j < lo || j > hi)
            continue;
        (j >= k - 2 && j <= k + 2 ? inner : outer) += (double)p[j];
    }
    return outer > MOVE_SPREAD * inner;
}

// A moving partial's phase advance over the hop, read where it really is:
// the sum of its core's bins is its complex value at the window's centre
// (the frame is centred there), so the advance between two analyses is the
// difference of those values' angles, unwrapped around the peak's estimate.
static double moving_omega(const dv_stretch *s, uint32_t r, double omega)
{
    int64_t c0, c1;
    move_core(s, r, &c0, &c1);
    const size_t off = s->peakRef[r] * s->specStride;
    const float *x = s->spectrum + off, *xp = s->prevSpectrum + off;
    double nr = 0.0, ni = 0.0, pr = 0.0, pi = 0.0;
    for (int64_t k = c0; k <= c1; ++k) {
        nr += x[2 * k];
        ni += x[2 * k + 1];
        pr += xp[2 * k];
        pi += xp[2 * k + 1];
    }
    const double hop = (double)s->hop;
    const double advance = angle(ni * pr - nr * pi, nr * pr + ni * pi);
    return omega + wrap_phase(advance - omega * hop) / hop;
}

// Follows a moving partial (region r, slot i) through the window. Its core
// becomes the complex signal it is at MOVE_SIZE points spread over the
// window (an inverse transform of the core's bins around the peak bin);
// the reference channel's phase there, unwrapped outward from the centre,
// is the partial's phase theta(t). Every channel's signal is turned by
// (factor - 1) theta(t), so the partial's frequency is scaled at every
// point of the window, vibrato depth and glides included, and by a
// constant that puts the output phase at the centre where the phase
// continued from the previous analysis wants it. A forward transform gives
// the bins around the target bin. The rest of the region, beyond the core,
// is translated as usual.
// The complex signal of channel c's core of region r at the MOVE_SIZE
// points (point j at j N / MOVE_SIZE frames from the centre, the upper
// half of the points before it): real parts at re, imaginary parts
// MOVE_SIZE further.
static void core_signal(dv_stretch *s, uint32_t r, int c, double *re)
{
    const uint32_t m = MOVE_SIZE;
    const int64_t kc = s->peaks[r];
    int64_t c0, c1;
    move_core(s, r, &c0, &c1);
    double *im = re + m;
    std::memset(re, 0, sizeof(double) * 2 * m);
    const float *x = s->spectrum + c * s->specStride;
    for (int64_t k = c0; k <= c1; ++k) {
        const uint32_t j = (uint32_t)(k - kc) & (m - 1);
        re[j] = x[2 * k];
        im[j] = x[2 * k + 1];
    }
    move_fft(s->moveTwiddle, re, im, true);
}

// The angles of the m points (re, im) into `angles`: no dependence between
// points, so several are worked out at a time.
STRETCH_WIDE static void STRETCH_WIDE_NAME(point_angles)(const double *__restrict re,
                                                         const double *__restrict im,
                                                         double *__restrict angles, uint32_t m)
{
    for (uint32_t j = 0; j < m; ++j)
        angles[j] = angle(im[j], re[j]);
}
STRETCH_WIDE_PICK(point_angles)

// The phase of the reference channel's core signal (less the peak bin's
// own turn), unwrapped outward from the centre, into `turn`; the signal
// itself is left at `signal` (as core_signal leaves it). Returns how much
// its frequency moves over the window (the spread of the frequency between
// neighbouring points, Hz). A partial that only rises or decays keeps its
// frequency and is moved as a whole, as a steady one (its attack then stays
// where it is).
static double core_phase(dv_stretch *s, uint32_t r, double *signal, double *turn)
{
    const uint32_t m = MOVE_SIZE, half = MOVE_SIZE / 2;
    core_signal(s, r, s->peakRef[r], signal);
    const double *br = signal, *bi = br + m;
    point_angles(br, bi, turn, m);
    // Forward through the points after the centre and backward through
    // those before it, two chains of dependent steps side by side.
    double later = turn[0], earlier = turn[0];
    for (uint32_t j = 1; j < half; ++j) {
        later += wrap_phase(turn[j] - later);
        turn[j] = later;
        earlier += wrap_phase(turn[m - j] - earlier);
        turn[m - j] = earlier;
    }
    earlier += wrap_phase(turn[half] - earlier);
    turn[half] = earlier;
    // The frequency between neighbouring points where both carry at least
    // a tenth of the loudest point's power (elsewhere the phase is that of
    // ripple, or of nothing): its spread about its mean, weighted by the
    // weaker point's power.
    double loud = 0.0;
    for (uint32_t j = 0; j < m; ++j)
        loud = std::fmax(loud, br[j] * br[j] + bi[j] * bi[j]);
    const double least = 0.1 * loud;
    double sw = 0.0, sd = 0.0, sdd = 0.0;
    for (uint32_t t = 0; t + 1 < m; ++t) {
        const uint32_t j = (t + half) & (m - 1), k = (t + 1 + half) & (m - 1);  // in time order
        const double pj = br[j] * br[j] + bi[j] * bi[j];
        const double pk = br[k] * br[k] + bi[k] * bi[k];
        const double w = pj < pk ? pj : pk;
        if (!(w >= least))
            continue;
        const double d = turn[k] - turn[j];
        sw += w;
        sd += w * d;
        sdd += w * d * d;
    }
    if (!(sw > 0.0))
        return 0.0;
    const double mean = sd / sw, spread = sdd / sw - mean * mean;
    // Radians per point to Hz.
    return std::sqrt(spread > 0.0 ? spread : 0.0) * s->rate * (double)m / (TWO_PI * (double)s->frame);
}

// The turn at every point: (factor - 1) x the partial's phase there, plus
// base, plus slope x the point's distance from the centre, as cosine and
// sine.
STRETCH_WIDE static void STRETCH_WIDE_NAME(point_turns)(const double *__restrict turn, double *__restrict cs,
                                                        double *__restrict sn, double factor, double base,
                                                        double slope)
{
    const uint32_t m = MOVE_SIZE, half = MOVE_SIZE / 2;
    for (uint32_t j = 0; j < m; ++j) {
        const double sj = j < half ? (double)j : (double)j - (double)m;
        const double phi = (factor - 1.0) * turn[j] + base + slope * sj;
        sin_cos(phi, &sn[j], &cs[j]);
    }
}
STRETCH_WIDE_PICK(point_turns)

static void follow_region(dv_stretch *s, uint32_t r, uint32_t i)
{
    const uint32_t m = MOVE_SIZE, half = MOVE_SIZE / 2;
    const int nc = s->channels;
    const size_t stride = s->specStride;
    const double factor = s->factor;
    const int64_t kc = s->peaks[r], kt = s->placeTarget[i], last = (int64_t)s->bins - 2;
    int64_t c0, c1;
    move_core(s, r, &c0, &c1);
    // The reference channel's signal and phases as the test for movement
    // left them, when they were kept; else worked out again.
    const int ref = s->peakRef[r];
    const int32_t slot = s->placeMoving[i] - 2;
    double *refSignal = s->moveSignal + (size_t)ref * 2 * m;
    double *turn = s->moveTurn;
    if (slot >= 0) {
        refSignal = s->moveKept + (size_t)slot * 3 * m;
        turn = refSignal + 2 * m;
    } else {
        core_phase(s, r, refSignal, turn);
    }
    for (int c = 0; c < nc; ++c)
        if (c != ref)
            core_signal(s, r, c, s->moveSignal + (size_t)c * 2 * m);
    // The peak bin's own turn at point j is 2 pi kc j / m; scaled by the
    // factor and set against the target bin it leaves the residue below.
    const double base = s->placePsi[i] - factor * turn[0];
    const double slope = TWO_PI * (factor * (double)kc - (double)kt) / (double)m;
    double *cs = s->moveTurn + m, *sn = s->moveTurn + 2 * m;
    point_turns(turn, cs, sn, factor, base, slope);
    const double scale = 1.0 / (double)m;
    for (int c = 0; c < nc; ++c) {
        double *re = c == ref ? refSignal : s->moveSignal + (size_t)c * 2 * m, *im = re + m;
        for (uint32_t j = 0; j < m; ++j) {
            const double ar = re[j], ai = im[j];
            re[j] = ar * cs[j] - ai * sn[j];
            im[j] = ar * sn[j] + ai * cs[j];
        }
        move_fft(s->moveTwiddle, re, im, false);
        float *y = s->outSpectrum + c * stride;
        for (int64_t d = -(int64_t)half; d < (int64_t)half; ++d) {
            const int64_t k = kt + d;
            if (k < 1 || k > last)
                continue;
            const uint32_t j = (uint32_t)d & (m - 1);
            y[2 * k] += (float)(re[j] * scale);
            y[2 * k + 1] += (float)(im[j] * scale);
        }
    }
    if (c0 > s->regionLo[r])
        move_part(s, i, s->regionLo[r], c0 - 1);
    if (c1 < s->regionHi[r])
        move_part(s, i, c1 + 1, s->regionHi[r]);
}

// The rotations and output phases of the first `placed` placement slots.
static void turn_placed(dv_stretch *s, uint32_t placed)
{
    turn_regions(placed, s->placeTurn, s->placeTr, s->placeTi, s->placeGain, s->placeGoOn, s->placeRotR,
                 s->placeRotI, s->placePsi, s->placeRot);
}

// One part of a window split at its attack (`part`: preSpectrum or
// postSpectrum), in the loose regions or in the regions of noise, moved as
// noise: each turn goes on from a turn kept nearby, else starts from
// `clock`; with `common`, every region takes the common turn of `clock`.
// Added to `out`; nothing is kept for the next analysis.
static void move_noise_part(dv_stretch *s, uint32_t count, bool looseOnes, const float *part, float *out,
                            double clock, bool common)
{
    uint32_t placed = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const bool isLoose = s->loose[s->regionLo[r]] != 0.0f;
        if (looseOnes ? isLoose : !isLoose && s->placeNoise[r] != 0)
            placed += place_region(s, r, placed, true, clock, common) ? 1 : 0;
    }
    turn_placed(s, placed);
    for (uint32_t i = 0; i < placed; ++i)
        move_region(s, part, out, s->placeRegion[i], i);
}

// Moves every region: placed in peak order (the regions that stay in the
// band in consecutive slots), turned, their phases stored for the next
// analysis (in the same order, so where two land on one bin the later
// stands), then added to the output.
static void shift_regions(dv_stretch *s, uint32_t count, bool split)
{
    // In a window with an attack the loose regions are read around it
    // instead (read_loose_bins). In a window split at its attack, the
    // regions of noise placed here are the part before the attack, going on
    // as in the windows before (their clock); the part after it follows
    // (move_noise_part).
    const uint32_t blocks = s->attack ? 0 : block_sums(s);
    const double clock = split ? s->preClock : s->noiseClock;
    const bool common = !split && s->attack && s->jump > STRONG_ATTACK;
    uint32_t placed = 0, kept = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const bool noise = s->attack ? s->placeNoise[r] != 0 : !prominent(s, r, blocks, PROMINENCE);
        if (!s->attack || s->loose[s->regionLo[r]] == 0.0f)
            placed += place_region(s, r, placed, noise, clock, common) ? 1 : 0;
    }
    for (uint32_t i = 0; i < placed; ++i) {
        const uint32_t r = s->placeRegion[i];
        // Windows with an attack keep their own handling: there the
        // partials start or rise, and their phases are reset to the input's.
        // The first MOVE_KEPT partials that move keep the reference
        // channel's signal and phases for follow_region.
        double *signal = s->moveSignal + (size_t)s->peakRef[r] * 2 * MOVE_SIZE, *turn = s->moveTurn;
        if (kept < MOVE_KEPT) {
            signal = s->moveKept + (size_t)kept * 3 * MOVE_SIZE;
            turn = signal + 2 * MOVE_SIZE;
        }
        const bool moving =
            !s->attack && moving_partial(s, r, blocks) && core_phase(s, r, signal, turn) > MOVE_BEND;
        s->placeMoving[i] = !moving ? 0 : kept < MOVE_KEPT ? 2 + (int32_t)kept++ : 1;
        if (moving && s->placeGoOn[i]) {
            const double omega = s->peakOmega[r];
            s->placeTurn[i] += s->factor * (moving_omega(s, r, omega) - omega) * (double)s->hop;
        }
    }
    turn_placed(s, placed);
    for (uint32_t i = 0; i < placed; ++i) {
        s->psi[s->placeTarget[i]] = s->placePsi[i];
        s->rotAngle[s->placeTarget[i]] = s->placeRot[i];
        s->tag[s->placeTarget[i]] = s->analyses;
    }
    for (uint32_t i = 0; i < placed; ++i) {
        const uint32_t r = s->placeRegion[i];
        if (s->placeMoving[i])
            follow_region(s, r, i);
        else
            move_region(s, split && s->placeNoise[r] ? s->preSpectrum : s->spectrum, s->outSpectrum, r, i);
    }
    if (split)
        move_noise_part(s, count, false, s->postSpectrum, s->outSpectrum, s->noiseClock, true);
}

// Factor exactly 1: the spectrum passes unchanged (the output is the input
// delayed by the window), and the peaks' input phases are kept so a later
// factor continues from them.
static void pass_through(dv_stretch *s, uint32_t count)
{
    const size_t stride = s->specStride;
    std::memcpy(s->outSpectrum, s->spectrum, sizeof(float) * stride * s->channels);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = s->peaks[i];
        int ref = 0;
        float best = -1.0f;
        for (int c = 0; c < s->channels; ++c) {
            const float *x = s->spectrum + c * stride + 2 * k;
            const float pw = x[0] * x[0] + x[1] * x[1];
            if (pw > best) {
                best = pw;
                ref = c;
            }
        }
        const float *x = s->spectrum + ref * stride + 2 * k;
        s->psi[k] = angle((double)x[1], (double)x[0]);
        s->tag[k] = s->analyses;
    }
}

// A window without a single peak holds no partial to follow: a click, a
// step or a pair of samples in silence, whose magnitude is flat or rises or
// falls across the whole band. Such a window is moved by its magnitudes
// alone: output bin k takes the magnitude at k / factor and keeps its own
// input phase, which is what places a transient in time, so the sound
// stays where it was and keeps its stereo image.
static void move_magnitudes(dv_stretch *s)
{
    const size_t stride = s->specStride;
    const uint32_t last = s->bins - 2;
    const double inverse = 1.0 / s->factor;
    for (int c = 0; c < s->channels; ++c) {
        const float *x = s->spectrum + c * stride;
        float *y = s->outSpectrum + c * stride;
        for (uint32_t k = FIRST_SHIFTED_BIN; k <= last; ++k) {
            const double from = (double)k * inverse;
            if (from >= (double)last)
                break;
            const uint32_t j = (uint32_t)from;
            const float f = (float)(from - (double)j);
            const float a = std::sqrt(x[2 * j] * x[2 * j] + x[2 * j + 1] * x[2 * j + 1]);
            const float b = std::sqrt(x[2 * j + 2] * x[2 * j + 2] + x[2 * j + 3] * x[2 * j + 3]);
            const float want = a + (b - a) * f;
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float have = std::sqrt(xr * xr + xi * xi);
            if (have > 0.0f) {
                y[2 * k] = xr * (want / have);
                y[2 * k + 1] = xi * (want / have);
            }
        }
    }
}

// Output bins k in [from, to) marked in `mark` take the spectrum x read at
// k / factor around an attack: the two bins beside k / factor with the
// attack's phase slope taken out (t[j] = e^(i theta j), theta = 2 pi onset
// / N, so a click at the onset is flat there), their complex mean weighted
// by distance for the direction and their powers' mean for the power, and
// the slope of bin k put back. A click at the onset stays exactly where it
// is, while the fine structure of what surrounds it moves with the factor.
// Where the two bins cancel, the louder one gives the direction. Without
// branches, so the loop runs several bins at a time.
static inline void read_one(const float *__restrict x, const float *__restrict t, float *__restrict y,
                            uint32_t k, float inverse)
{
    const float q = (float)k * inverse;
    const int32_t j = (int32_t)q;
    const float f = q - (float)j, g = 1.0f - f;
    const float x0r = x[2 * j], x0i = x[2 * j + 1], x1r = x[2 * j + 2], x1i = x[2 * j + 3];
    const float t0r = t[2 * j], t0i = t[2 * j + 1], t1r = t[2 * j + 2], t1i = t[2 * j + 3];
    const float ar = x0r * t0r - x0i * t0i, ai = x0r * t0i + x0i * t0r;
    const float br = x1r * t1r - x1i * t1i, bi = x1r * t1i + x1i * t1r;
    const float vr = g * ar + f * br, vi = g * ai + f * bi;
    const float pa = ar * ar + ai * ai, pb = br * br + bi * bi;
    const float want = g * pa + f * pb, have = vr * vr + vi * vi;
    const bool lost = !(have > 1.0e-6f * want);
    const bool first = pa >= pb;
    const float dr = lost ? (first ? ar : br) : vr, di = lost ? (first ? ai : bi) : vi;
    const float dm = lost ? (first ? pa : pb) : have;
    const float scale = dm > 0.0f ? std::sqrt(want / dm) : 0.0f;
    const float ur = dr * scale, ui = di * scale;
    y[2 * k] = ur * t[2 * k] + ui * t[2 * k + 1];  // times e^(-i theta k)
    y[2 * k + 1] = ui * t[2 * k] - ur * t[2 * k + 1];
}

#ifdef STRETCH_AVX2
STRETCH_AVX2 static inline __m256 pick8(__m256 m, __m256 a, __m256 b)
{
    return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b));
}

// Four consecutive floats at p + 2 j[l] for the eight lanes l, turned into
// one vector per component (the rows of lanes l and l + 4 share a vector
// until the unpacks and shuffles, which work on each half alike).
STRETCH_AVX2 static inline void gather8(const float *p, const int32_t *j, __m256 *c0, __m256 *c1, __m256 *c2,
                                        __m256 *c3)
{
    const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 2 * j[0])),
                                           _mm_loadu_ps(p + 2 * j[4]), 1);
    const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 2 * j[1])),
                                           _mm_loadu_ps(p + 2 * j[5]), 1);
    const __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 2 * j[2])),
                                           _mm_loadu_ps(p + 2 * j[6]), 1);
    const __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 2 * j[3])),
                                           _mm_loadu_ps(p + 2 * j[7]), 1);
    const __m256 a = _mm256_unpacklo_ps(r0, r1), b = _mm256_unpacklo_ps(r2, r3);
    const __m256 c = _mm256_unpackhi_ps(r0, r1), d = _mm256_unpackhi_ps(r2, r3);
    *c0 = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
    *c1 = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));
    *c2 = _mm256_shuffle_ps(c, d, _MM_SHUFFLE(1, 0, 1, 0));
    *c3 = _mm256_shuffle_ps(c, d, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight output bins at a time from `from` on, each lane computed as the
// four-bin loop of read_around_onset computes it, so it makes no difference
// which of the two reads a bin; returns the first bin not read.
STRETCH_AVX2 static uint32_t read_around_onset_avx2(const float *__restrict x, const float *__restrict t,
                                                    const float *__restrict mark, float *__restrict y,
                                                    uint32_t from, uint32_t to, float inverse)
{
    const __m256 inv8 = _mm256_set1_ps(inverse), one = _mm256_set1_ps(1.0f);
    const __m256 tiny = _mm256_set1_ps(1.0e-6f), zero = _mm256_setzero_ps();
    const __m256 step = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    uint32_t k = from;
    for (; k + 8 <= to; k += 8) {
        const __m256 take = _mm256_cmp_ps(_mm256_loadu_ps(mark + k), zero, _CMP_GT_OQ);
        if (_mm256_movemask_ps(take) == 0)
            continue;
        const __m256 q = _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps((float)k), step), inv8);
        const __m256i jv = _mm256_cvttps_epi32(q);
        const __m256 f = _mm256_sub_ps(q, _mm256_cvtepi32_ps(jv)), g = _mm256_sub_ps(one, f);
        alignas(32) int32_t j[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(j), jv);
        __m256 x0r, x0i, x1r, x1i, t0r, t0i, t1r, t1i;
        gather8(x, j, &x0r, &x0i, &x1r, &x1i);
        gather8(t, j, &t0r, &t0i, &t1r, &t1i);
        const __m256 ar = _mm256_sub_ps(_mm256_mul_ps(x0r, t0r), _mm256_mul_ps(x0i, t0i));
        const __m256 ai = _mm256_add_ps(_mm256_mul_ps(x0r, t0i), _mm256_mul_ps(x0i, t0r));
        const __m256 br = _mm256_sub_ps(_mm256_mul_ps(x1r, t1r), _mm256_mul_ps(x1i, t1i));
        const __m256 bi = _mm256_add_ps(_mm256_mul_ps(x1r, t1i), _mm256_mul_ps(x1i, t1r));
        const __m256 vr = _mm256_add_ps(_mm256_mul_ps(g, ar), _mm256_mul_ps(f, br));
        const __m256 vi = _mm256_add_ps(_mm256_mul_ps(g, ai), _mm256_mul_ps(f, bi));
        const __m256 pa = _mm256_add_ps(_mm256_mul_ps(ar, ar), _mm256_mul_ps(ai, ai));
        const __m256 pb = _mm256_add_ps(_mm256_mul_ps(br, br), _mm256_mul_ps(bi, bi));
        const __m256 want = _mm256_add_ps(_mm256_mul_ps(g, pa), _mm256_mul_ps(f, pb));
        const __m256 have = _mm256_add_ps(_mm256_mul_ps(vr, vr), _mm256_mul_ps(vi, vi));
        const __m256 lost = _mm256_cmp_ps(have, _mm256_mul_ps(tiny, want), _CMP_NGT_UQ);
        const __m256 first = _mm256_cmp_ps(pa, pb, _CMP_GE_OQ);
        const __m256 dr = pick8(lost, pick8(first, ar, br), vr);
        const __m256 di = pick8(lost, pick8(first, ai, bi), vi);
        const __m256 dm = pick8(lost, pick8(first, pa, pb), have);
        const __m256 some = _mm256_cmp_ps(dm, zero, _CMP_GT_OQ);
        const __m256 scale = _mm256_and_ps(some, _mm256_sqrt_ps(_mm256_div_ps(want, pick8(some, dm, one))));
        const __m256 ur = _mm256_mul_ps(dr, scale), ui = _mm256_mul_ps(di, scale);
        // The turns of bins k to k + 7, split into real and imaginary parts
        // (the shuffles take bins 0 1 4 5 | 2 3 6 7, the permutation puts
        // them in order).
        const __m256 tk0 = _mm256_loadu_ps(t + 2 * k), tk1 = _mm256_loadu_ps(t + 2 * k + 8);
        const __m256 tkr = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(tk0, tk1, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 tki = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(tk0, tk1, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 yr = _mm256_add_ps(_mm256_mul_ps(ur, tkr), _mm256_mul_ps(ui, tki));
        const __m256 yi = _mm256_sub_ps(_mm256_mul_ps(ui, tkr), _mm256_mul_ps(ur, tki));
        // Interleaved again: the unpacks give bins 0 1 | 4 5 and 2 3 | 6 7.
        const __m256 lo = _mm256_unpacklo_ps(yr, yi), hi = _mm256_unpackhi_ps(yr, yi);
        const __m256 takeLo = _mm256_unpacklo_ps(take, take), takeHi = _mm256_unpackhi_ps(take, take);
        const __m256 y0 = _mm256_loadu_ps(y + 2 * k), y1 = _mm256_loadu_ps(y + 2 * k + 8);
        _mm256_storeu_ps(y + 2 * k, pick8(_mm256_permute2f128_ps(takeLo, takeHi, 0x20),
                                          _mm256_permute2f128_ps(lo, hi, 0x20), y0));
        _mm256_storeu_ps(y + 2 * k + 8, pick8(_mm256_permute2f128_ps(takeLo, takeHi, 0x31),
                                              _mm256_permute2f128_ps(lo, hi, 0x31), y1));
    }
    return k;
}
#endif

static void read_around_onset(const float *__restrict x, const float *__restrict t,
                              const float *__restrict mark, float *__restrict y, uint32_t from, uint32_t to,
                              float inverse)
{
    uint32_t k = from;
#ifdef STRETCH_AVX2
    if (stretch_avx2)
        k = read_around_onset_avx2(x, t, mark, y, from, to, inverse);
#endif
#ifdef STRETCH_SSE2
    // Four output bins at a time: each lane's two source bins are four
    // consecutive floats (as are their turns), turned into one vector per
    // component; bins not marked keep what they hold.
    const __m128 inv4 = _mm_set1_ps(inverse), one = _mm_set1_ps(1.0f);
    const __m128 tiny = _mm_set1_ps(1.0e-6f), zero = _mm_setzero_ps();
    const __m128 step = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    for (; k + 4 <= to; k += 4) {
        const __m128 take = _mm_cmpgt_ps(_mm_loadu_ps(mark + k), zero);
        if (_mm_movemask_ps(take) == 0)
            continue;
        const __m128 q = _mm_mul_ps(_mm_add_ps(_mm_set1_ps((float)k), step), inv4);
        const __m128i jv = _mm_cvttps_epi32(q);
        const __m128 f = _mm_sub_ps(q, _mm_cvtepi32_ps(jv)), g = _mm_sub_ps(one, f);
        alignas(16) int32_t j[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(j), jv);
        __m128 x0r = _mm_loadu_ps(x + 2 * j[0]), x0i = _mm_loadu_ps(x + 2 * j[1]);
        __m128 x1r = _mm_loadu_ps(x + 2 * j[2]), x1i = _mm_loadu_ps(x + 2 * j[3]);
        _MM_TRANSPOSE4_PS(x0r, x0i, x1r, x1i);
        __m128 t0r = _mm_loadu_ps(t + 2 * j[0]), t0i = _mm_loadu_ps(t + 2 * j[1]);
        __m128 t1r = _mm_loadu_ps(t + 2 * j[2]), t1i = _mm_loadu_ps(t + 2 * j[3]);
        _MM_TRANSPOSE4_PS(t0r, t0i, t1r, t1i);
        const __m128 ar = _mm_sub_ps(_mm_mul_ps(x0r, t0r), _mm_mul_ps(x0i, t0i));
        const __m128 ai = _mm_add_ps(_mm_mul_ps(x0r, t0i), _mm_mul_ps(x0i, t0r));
        const __m128 br = _mm_sub_ps(_mm_mul_ps(x1r, t1r), _mm_mul_ps(x1i, t1i));
        const __m128 bi = _mm_add_ps(_mm_mul_ps(x1r, t1i), _mm_mul_ps(x1i, t1r));
        const __m128 vr = _mm_add_ps(_mm_mul_ps(g, ar), _mm_mul_ps(f, br));
        const __m128 vi = _mm_add_ps(_mm_mul_ps(g, ai), _mm_mul_ps(f, bi));
        const __m128 pa = _mm_add_ps(_mm_mul_ps(ar, ar), _mm_mul_ps(ai, ai));
        const __m128 pb = _mm_add_ps(_mm_mul_ps(br, br), _mm_mul_ps(bi, bi));
        const __m128 want = _mm_add_ps(_mm_mul_ps(g, pa), _mm_mul_ps(f, pb));
        const __m128 have = _mm_add_ps(_mm_mul_ps(vr, vr), _mm_mul_ps(vi, vi));
        const __m128 lost = _mm_cmpngt_ps(have, _mm_mul_ps(tiny, want));
        const __m128 first = _mm_cmpge_ps(pa, pb);
        auto pick = [](__m128 m, __m128 a, __m128 b) {
            return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
        };
        const __m128 dr = pick(lost, pick(first, ar, br), vr);
        const __m128 di = pick(lost, pick(first, ai, bi), vi);
        const __m128 dm = pick(lost, pick(first, pa, pb), have);
        const __m128 some = _mm_cmpgt_ps(dm, zero);
        const __m128 scale = _mm_and_ps(some, _mm_sqrt_ps(_mm_div_ps(want, pick(some, dm, one))));
        const __m128 ur = _mm_mul_ps(dr, scale), ui = _mm_mul_ps(di, scale);
        // The turns of bins k to k + 3, split into real and imaginary parts.
        const __m128 tk0 = _mm_loadu_ps(t + 2 * k), tk1 = _mm_loadu_ps(t + 2 * k + 4);
        const __m128 tkr = _mm_shuffle_ps(tk0, tk1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 tki = _mm_shuffle_ps(tk0, tk1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 yr = _mm_add_ps(_mm_mul_ps(ur, tkr), _mm_mul_ps(ui, tki));
        const __m128 yi = _mm_sub_ps(_mm_mul_ps(ui, tkr), _mm_mul_ps(ur, tki));
        const __m128 y0 = _mm_loadu_ps(y + 2 * k), y1 = _mm_loadu_ps(y + 2 * k + 4);
        const __m128 lo = _mm_unpacklo_ps(yr, yi), hi = _mm_unpackhi_ps(yr, yi);
        const __m128 take0 = _mm_unpacklo_ps(take, take), take1 = _mm_unpackhi_ps(take, take);
        _mm_storeu_ps(y + 2 * k, pick(take0, lo, y0));
        _mm_storeu_ps(y + 2 * k + 4, pick(take1, hi, y1));
    }
#endif
    for (; k < to; ++k)
        if (mark[k] > 0.0f)
            read_one(x, t, y, k, inverse);
}

// e^(i theta k) for every bin: e^(i theta d) for d below 64 by a rotation
// repeated in double, then each block of 64 bins as the sine and cosine at
// its start times those (independent products, run several at a time).
STRETCH_WIDE static void STRETCH_WIDE_NAME(onset_turns)(dv_stretch *s, double theta)
{
    double near[2 * 64];
    double sn = 0.0, cs = 1.0, stepS, stepC;
    sin_cos(theta, &stepS, &stepC);
    for (uint32_t d = 0; d < 64; ++d) {
        near[2 * d] = cs;
        near[2 * d + 1] = sn;
        const double c2 = cs * stepC - sn * stepS;
        sn = sn * stepC + cs * stepS;
        cs = c2;
    }
    float *t = s->onsetTurn;
    for (uint32_t k0 = 0; k0 < s->bins; k0 += 64) {
        double bs, bc;
        sin_cos(theta * (double)k0, &bs, &bc);
        const uint32_t n = s->bins - k0 < 64 ? s->bins - k0 : 64;
        float *tk = t + 2 * k0;
        for (uint32_t d = 0; d < n; ++d) {
            tk[2 * d] = (float)(bc * near[2 * d] - bs * near[2 * d + 1]);
            tk[2 * d + 1] = (float)(bs * near[2 * d] + bc * near[2 * d + 1]);
        }
    }
}
STRETCH_WIDE_PICK(onset_turns)

// In a window that holds an attack, the regions whose peak is no partial
// (not prominent over the band around it) hold the attack, the decay after
// it or noise. They are not moved with one rotation: a region is a narrow
// band, a narrow band is long in time, and one rotation per region would
// spread a short sound over the whole window (pre-echo up to half a window
// ahead). Instead each of their output bins k is read from the spectrum at
// k / factor around the attack (read_around_onset): the sound is scaled in
// frequency about the attack's instant, which leaves the attack where it
// was and moves the fine structure of the noise around it with the factor.
// The phase there lets a region of the next window continue from it.
// Partials, and every window without an attack, go on through the regions.
// Marks the bins of loose regions (1, else 0): in a window with an attack,
// the regions without a partial that the attack raised. True when there
// are any; the others without a partial are marked as noise (placeNoise).
static bool mark_loose_bins(dv_stretch *s, uint32_t count)
{
    float *__restrict loose = s->loose;
    const uint32_t blocks = block_sums(s);
    bool any = false;
    for (uint32_t k = 0; k < FIRST_SHIFTED_BIN; ++k)
        loose[k] = 0.0f;
    // The summed power eight analyses ago, when none of this window was
    // in the window yet (the oldest entry of the ring).
    const float *before = s->powerRing + (size_t)(s->analyses % 8) * s->bins;
    const bool far = s->factor < 1.0 / WHOLE_TONE || s->factor > WHOLE_TONE;
    for (uint32_t r = 0; r < count; ++r) {
        // Moved by more than a whole tone, a partial that a strong attack
        // starts (its peak rose as a new note's does) belongs to the
        // attack: read around it too, its start stays where it was instead
        // of spreading ahead through its narrow region (a drum's body moved
        // by an octave rang 30 dB down ahead of the hit). At the small
        // factors of a retune the region keeps a partial's start better.
        const uint32_t peak = s->peaks[r];
        const bool born = far && s->jump > STRONG_ATTACK && s->power[peak] > ONSET_RISE * s->prevPower[peak];
        bool loud = !prominent(s, r, blocks, PROMINENCE);
        const bool weak = far && !loud && !prominent(s, r, blocks, ATTACK_PROMINENCE);
        s->placeNoise[r] = 0;
        if (born) {
            loud = true;
        } else if (loud || weak) {
            // A region the attack did not raise holds what was there before
            // it: noise, moved in step with the windows around, or a weak
            // partial, moved as a partial.
            double now = 0.0, was = 0.0;
            for (uint32_t k = s->regionLo[r]; k <= s->regionHi[r]; ++k) {
                now += s->power[k];
                was += before[k];
            }
            const bool raised = now > NOISE_RISE * was;
            s->placeNoise[r] = loud && !raised ? 1 : 0;
            loud = raised;
        }
        for (uint32_t k = s->regionLo[r]; k <= s->regionHi[r]; ++k)
            loose[k] = loud ? 1.0f : 0.0f;
        any = any || loud;
    }
    loose[s->bins - 1] = 0.0f;
    return any;
}

// The top TOP_FADE_HZ of what an attack window reads around its attack
// fade out along half a cosine. The band an attack is read into ends
// where the factor puts the input's Nyquist frequency (or at the output's
// own); cut off there like a wall, a click would ring ahead of itself
// with the sinc of that edge, whose tail falls only as 1 / t (some -37 dB
// of the click between 5 and 50 ms before it). Faded, the tail falls as
// 1 / t^3.
static void fade_top(dv_stretch *s, const float *mark, uint32_t end)
{
    const uint32_t width = (uint32_t)(TOP_FADE_HZ * (double)s->frame / s->rate);
    if (width == 0 || end <= width + FIRST_SHIFTED_BIN)
        return;
    const size_t stride = s->specStride;
    const uint32_t from = end - width;
    for (uint32_t k = from; k < end; ++k) {
        if (!(mark[k] > 0.0f))
            continue;
        double sn, cs;
        sin_cos(TWO_PI * 0.5 * (double)(k - from + 1) / (double)(width + 1), &sn, &cs);
        const float g = (float)(0.5 + 0.5 * cs);
        for (int c = 0; c < s->channels; ++c) {
            s->outSpectrum[c * stride + 2 * k] *= g;
            s->outSpectrum[c * stride + 2 * k + 1] *= g;
        }
    }
}

// Output bins k in [from, end) are marked 1 when the bin of `loose`
// nearest k / factor is loose, else -1.
STRETCH_WIDE static void STRETCH_WIDE_NAME(mark_read_bins)(const float *__restrict loose,
                                                           float *__restrict mark, uint32_t from,
                                                           uint32_t end, float inverse)
{
    for (uint32_t k = from; k < end; ++k)
        mark[k] = loose[(uint32_t)((float)k * inverse + 0.5f)] != 0.0f ? 1.0f : -1.0f;
}
STRETCH_WIDE_PICK(mark_read_bins)

// The marked bins' phases and turns are KEPT_VALUE, tagged as this
// analysis'; the others keep theirs.
STRETCH_WIDE static void STRETCH_WIDE_NAME(keep_marked)(const float *__restrict mark, double *__restrict psi,
                                                        double *__restrict rot, uint64_t *__restrict tag,
                                                        uint64_t analysis, uint32_t from, uint32_t end)
{
    for (uint32_t k = from; k < end; ++k)
        if (mark[k] > 0.0f) {
            psi[k] = KEPT_VALUE;
            rot[k] = KEPT_VALUE;
            tag[k] = analysis;
        }
}
STRETCH_WIDE_PICK(keep_marked)

static void read_loose_bins(dv_stretch *s, const float *source)
{
    const uint32_t last = s->bins - 2;
    const float *__restrict loose = s->loose;
    // Output bin k is loose when the bin nearest k / factor is; 1 or -1 in
    // looseGain.
    const float inverse = (float)(1.0 / s->factor);
    float *__restrict mark = s->looseGain;
    uint32_t end = (uint32_t)((float)last * (float)s->factor);
    end = end < last ? end : last;
    mark_read_bins(loose, mark, FIRST_SHIFTED_BIN, end, inverse);
    const size_t stride = s->specStride;
    onset_turns(s, TWO_PI * s->onset / (double)s->frame);
    for (int c = 0; c < s->channels; ++c)
        read_around_onset(source + c * stride, s->onsetTurn, mark, s->outSpectrum + c * stride,
                          FIRST_SHIFTED_BIN, end, inverse);
    fade_top(s, mark, end);
    // Marked here; the phase is worked out only where a region goes on
    // from it (previous_phase).
    keep_marked(mark, s->psi, s->rotAngle, s->tag, s->analyses, FIRST_SHIFTED_BIN, end);
}

// Splits the frame in two along a fade from frame sample a on: part is the
// windowed frame times a mask that is 1 before a and 0 from b on (rising:
// 0 before a and 1 from b on), crossing over along half a cosine `len`
// samples long (cut off at b when the frame or the attack ends it sooner);
// its transform goes to `part`, `source` less it to `rest` (which may be
// `source`). The fade is worked out once for all channels, into fadeCurve.
static void split_frame(dv_stretch *s, const float *source, float *part, float *rest, uint32_t a, uint32_t b,
                        uint32_t len, bool rising)
{
    const uint32_t n = s->frame, half = n / 2;
    const size_t stride = s->specStride;
    const float *w = s->window;
    float *curve = s->fadeCurve;
    for (uint32_t i = a; i < b; ++i) {
        double sn, cs;
        sin_cos(TWO_PI * 0.5 * (double)(i - a + 1) / (double)(len + 1), &sn, &cs);
        curve[i - a] = (float)(rising ? 0.5 - 0.5 * cs : 0.5 + 0.5 * cs);
    }
    for (int c = 0; c < s->channels; ++c) {
        const float *h = s->history + (size_t)c * 2 * n + s->ring;
        float *t = stretch_fft_time(s->fft);
        // Frame sample i goes to (i + N/2) mod N, as in window_and_transform.
        auto at = [half](uint32_t i) { return i < half ? i + half : i - half; };
        for (uint32_t i = 0; i < a; ++i)
            t[at(i)] = rising ? 0.0f : h[i] * w[i];
        for (uint32_t i = a; i < b; ++i)
            t[at(i)] = h[i] * w[i] * curve[i - a];
        for (uint32_t i = b; i < n; ++i)
            t[at(i)] = rising ? h[i] * w[i] : 0.0f;
        float *p = part + c * stride;
        stretch_fft_forward(s->fft, p);
        const float *x = source + c * stride;
        float *y = rest + c * stride;
        for (uint32_t k = 0; k < 2 * s->bins; ++k)
            y[k] = x[k] - p[k];
    }
}

// In a window with an attack, what comes before the attack is no part of
// it: the tail of an earlier sound, moved in the windows before this one
// about the earlier attack. Read around this attack with the rest, it
// would be scaled about the wrong instant, out of step with those windows,
// and the two would partly cancel (a decay some 3 dB too faint for the
// last 100 ms before the next hit). So the frame is split: the part ending
// a block before the attack (a fade of SPLIT_FADE) is transformed on its
// own, into preSpectrum, and the rest, postSpectrum, is what is read
// around the attack. False when the part before is too faint to matter
// (nothing is split then).
static bool split_at_onset(dv_stretch *s)
{
    const uint32_t n = s->frame, half = n / 2, b = s->onsetBlock;
    const uint32_t fade = (uint32_t)(SPLIT_FADE * s->rate);
    {
        // The windowed energy ahead of the attack, from the detector's
        // blocks: below PRE_SHARE of the window's there is nothing to keep
        // apart (a hit out of silence), and the transform is saved.
        const uint32_t blocks = n / b;
        const int64_t ob = ((int64_t)half + (int64_t)std::floor(s->onset)) / (int64_t)b;
        double pre = 0.0, all = 0.0;
        for (uint32_t j = 0; j < blocks; ++j) {
            const double wj = s->window[j * b + b / 2];
            const double e = (double)s->blockEnergy[j] * wj * wj;
            all += e;
            pre += (int64_t)j < ob - 1 ? e : 0.0;
        }
        if (!(pre > PRE_SHARE * all))
            return false;
    }
    // Frame samples [0, full) are kept whole, [full, end) fade out, the
    // rest is left out; the attack lies at least one block after `end`.
    const int64_t endAt = (int64_t)half + (int64_t)std::floor(s->onset) - (int64_t)b;
    const uint32_t end = endAt < 0 ? 0 : endAt > (int64_t)n ? n : (uint32_t)endAt;
    const uint32_t full = end > fade ? end - fade : 0;
    split_frame(s, s->spectrum, s->preSpectrum, s->postSpectrum, full, end, fade, false);
    return true;
}

// Read around its attack, a window's loose part is scaled in time about the
// attack by 1 / factor: what follows the attack is stretched or squeezed
// with it (an octave down, a drum's decay and the vowel after a consonant
// came out twice as long, the vowel starting late). So only the attack's
// first moments are read around; the tail, from `after` seconds past the
// attack (faded in over `fade`), is moved as noise in its regions, which
// keeps it where it was in time. Moved region by region, the tail's start
// would ring ahead of the attack through the narrow regions; its output is
// therefore gated in time, silent up to the attack and open `gate` seconds
// after it. The farther the factor, the more the scaling distorts and the
// shorter the part read around.
struct tail_times {
    double after, fade, gate;
};
static tail_times tail_of(const dv_stretch *s)
{
    const bool far = s->factor < 1.0 / WHOLE_TONE || s->factor > WHOLE_TONE;
    return far ? tail_times{0.0, 0.002, 0.001} : tail_times{0.01, 0.02, 0.005};
}

// Splits the loose part of an attack window (`source`: spectrum or
// postSpectrum) into the tail, tailSpectrum, and the rest, written to
// postSpectrum. False when the tail would start past the window's end.
static bool split_tail(dv_stretch *s, const float *source, const tail_times &times)
{
    const uint32_t n = s->frame;
    const uint32_t fade = (uint32_t)(times.fade * s->rate);
    const int64_t fromAt =
        (int64_t)(n / 2) + (int64_t)std::floor(s->onset) + (int64_t)(times.after * s->rate);
    if (fromAt >= (int64_t)n)
        return false;
    const uint32_t from = fromAt < 0 ? 0 : (uint32_t)fromAt;
    split_frame(s, source, s->tailSpectrum, s->postSpectrum, from, from + fade < n ? from + fade : n, fade,
                true);
    return true;
}

// Moves the tail's loose regions as noise with the attack's common turn
// into tailOut; synthesise gates them in time (the gate's fade in
// tailGate).
static void move_tail(dv_stretch *s, uint32_t count, const tail_times &times)
{
    std::memset(s->tailOut, 0, sizeof(float) * s->specStride * s->channels);
    move_noise_part(s, count, true, s->tailSpectrum, s->tailOut, s->noiseClock, true);
    const uint32_t n = s->frame;
    const int64_t on = (int64_t)(n / 2) + (int64_t)std::floor(s->onset);
    s->tail = 1;
    s->tailOpen = on < 0 ? 0 : on > (int64_t)n ? n : (uint32_t)on;
    const uint32_t ramp = (uint32_t)(times.gate * s->rate);
    s->tailRamp = ramp < n - s->tailOpen ? ramp : n - s->tailOpen;
    for (uint32_t j = 0; j < s->tailRamp; ++j) {
        double sn, cs;
        sin_cos(TWO_PI * 0.5 * (double)(j + 1) / (double)(ramp + 1), &sn, &cs);
        s->tailGate[j] = (float)(0.5 - 0.5 * cs);
    }
}

// Finds the strongest attack in the window: the short block whose energy
// (summed over the channels) most exceeds the mean of the blocks before it.
// Returns its start relative to the window's centre in frames, or 0 when no
// block stands out by ONSET_JUMP. Blocks far below the loudest are held to
// a floor so that noise after silence is no attack.
static double find_onset(dv_stretch *s)
{
    const uint32_t b = s->onsetBlock, blocks = s->frame / b;
    float *e = s->blockEnergy;
    // When the hop is a whole number of blocks, the window moved on by
    // that many and the older blocks' energies are the ones summed before
    // (the same samples in the same order); only the newest are summed.
    const uint32_t fresh = s->hop % b == 0 && s->hop / b < blocks ? s->hop / b : blocks;
    if (fresh < blocks)
        std::memmove(e, e + fresh, sizeof(float) * (blocks - fresh));
    for (uint32_t j = blocks - fresh; j < blocks; ++j) {
        float sum = 0.0f;
        for (int c = 0; c < s->channels; ++c) {
            const float *h = s->history + (size_t)c * 2 * s->frame + s->ring + (size_t)j * b;
            for (uint32_t i = 0; i < b; ++i)
                sum += h[i] * h[i];
        }
        e[j] = sum;
    }
    float loudest = 0.0f;
    for (uint32_t j = 0; j < blocks; ++j)
        loudest = e[j] > loudest ? e[j] : loudest;
    s->attack = 0;
    s->jump = 0.0f;
    if (loudest <= SILENCE)
        return 0.0;
    const uint32_t before = 8;
    const float floorE = loudest * 1.0e-4f;
    float bestRatio = ONSET_JUMP;
    int64_t best = -1;
    float run = 0.0f;
    for (uint32_t j = 0; j < blocks; ++j) {
        if (j >= before) {
            const float ratio = e[j] / (run / (float)before + floorE);
            if (ratio > bestRatio) {
                bestRatio = ratio;
                best = j;
            }
            run -= e[j - before];
        }
        run += e[j];
    }
    s->attack = best >= 0 ? 1 : 0;
    s->jump = best >= 0 ? bestRatio : 0.0f;
    if (best < 0)
        return 0.0;
    // The attack's own sample: the loudest of its block. Reading around it
    // (read_around_onset) keeps a click on its sample; around any other
    // point it would move by a fraction of one and ring.
    uint32_t at = 0;
    float top = -1.0f;
    for (uint32_t i = 0; i < b; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < s->channels; ++c) {
            const float v = s->history[(size_t)c * 2 * s->frame + s->ring + (size_t)best * b + i];
            sum += v * v;
        }
        at = sum > top ? i : at;
        top = sum > top ? sum : top;
    }
    return (double)((uint64_t)best * b + at) - (double)(s->frame / 2);
}

// Summed power per bin, and the summed real part of each bin times the
// conjugate of the next (the regions' energy after interpolation).
STRETCH_WIDE static void STRETCH_WIDE_NAME(sum_powers)(dv_stretch *s)
{
    const size_t stride = s->specStride, nb = s->bins;
    float *__restrict pw = s->power;
    float *__restrict cross = s->cross;
    for (int c = 0; c < s->channels; ++c) {
        const float *__restrict x = s->spectrum + c * stride;
        const size_t last = nb - 1;  // has no next bin
        if (c == 0) {
            for (size_t k = 0; k < last; ++k) {
                pw[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
                cross[k] = x[2 * k] * x[2 * k + 2] + x[2 * k + 1] * x[2 * k + 3];
            }
            pw[last] = x[2 * last] * x[2 * last] + x[2 * last + 1] * x[2 * last + 1];
        } else {
            for (size_t k = 0; k < last; ++k) {
                pw[k] += x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
                cross[k] += x[2 * k] * x[2 * k + 2] + x[2 * k + 1] * x[2 * k + 3];
            }
            pw[last] += x[2 * last] * x[2 * last] + x[2 * last + 1] * x[2 * last + 1];
        }
    }
}
STRETCH_WIDE_PICK(sum_powers)


void stretch_analyse(dv_stretch *s)
{
    const int nc = s->channels;
    const uint32_t bins = s->bins;
    const size_t stride = s->specStride;
    s->analyses += 1;
    s->tail = 0;

    s->onset = find_onset(s);
    // The common turn of noise (per rad per frame of frequency) restarts at
    // every attack and runs on by (factor - 1) x hop.
    const double step = (s->factor - 1.0) * (double)s->hop;
    s->lastOnset -= (double)s->hop;
    if (s->attack) {
        const bool same = std::fabs(s->onset - s->lastOnset) <= (double)s->onsetBlock;
        s->preClock = same ? s->preClock + step : s->noiseClock + step;
        s->lastOnset = s->onset;
    }
    s->noiseClock = s->attack ? -(s->factor - 1.0) * s->onset : s->noiseClock + step;
    for (int c = 0; c < nc; ++c)
        window_and_transform(s, c);

    sum_powers(s);
    float loudest = 0.0f;
    for (uint32_t k = FIRST_SHIFTED_BIN; k < bins; ++k)
        loudest = s->power[k] > loudest ? s->power[k] : loudest;

    const uint32_t count = loudest > SILENCE ? find_peaks(s, loudest * PEAK_FLOOR) : 0;

    if (s->factor == 1.0) {
        pass_through(s, count);
    } else {
        std::memset(s->outSpectrum, 0, sizeof(float) * stride * nc);
        for (int c = 0; c < nc; ++c) {
            const float *x = s->spectrum + c * stride;
            float *y = s->outSpectrum + c * stride;
            y[0] = x[0];
            for (uint32_t k = 1; k < FIRST_SHIFTED_BIN; ++k) {
                y[2 * k] = x[2 * k];
                y[2 * k + 1] = x[2 * k + 1];
            }
        }
        if (count > 0) {
            find_regions(s, count);
            measure_peaks(s, count);
            const bool loose = s->attack && mark_loose_bins(s, count);
            const bool split = loose && split_at_onset(s);
            shift_regions(s, count, split);
            if (loose) {
                const tail_times times = tail_of(s);
                const bool tail = split_tail(s, split ? s->postSpectrum : s->spectrum, times);
                read_loose_bins(s, tail || split ? s->postSpectrum : s->spectrum);
                if (tail)
                    move_tail(s, count, times);
            }
            if (split)
                move_noise_part(s, count, true, s->preSpectrum, s->outSpectrum, s->preClock, false);
        } else if (loudest > SILENCE) {
            move_magnitudes(s);
        }
    }

    for (int c = 0; c < nc; ++c)
        synthesise(s, c);

    // The summed power of this analysis joins the ring of the last eight.
    std::memcpy(s->powerRing + (size_t)(s->analyses % 8) * bins, s->power, sizeof(float) * bins);
    s->prevInverse = 1.0 / s->factor;
    swap_ptr(s->spectrum, s->prevSpectrum);
    swap_ptr(s->power, s->prevPower);
    swap_ptr(s->psi, s->prevPsi);
    swap_ptr(s->rotAngle, s->prevRotAngle);
    swap_ptr(s->tag, s->prevTag);
}
