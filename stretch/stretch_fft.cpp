// The engine's own FFT: real transforms of any even length whose half has
// no prime factor above 5 (the window lengths the engine uses).
//
// A real transform of n samples is one complex transform of m = n / 2
// points (even samples as real parts, odd ones as imaginary parts) and a
// pass that separates the two halves again. The complex transform is a
// Stockham autosort FFT in radices 4, 2, 3 and 5 on split arrays (real and
// imaginary parts apart): every pass reads one pair of arrays and writes
// the other in natural order, and from the second pass on its inner loop
// runs over consecutive elements with one twiddle for all of them, which
// the compiler turns into vector code. The inverse is the forward
// transform with real and imaginary parts exchanged on the way in and out.
//
// Everything (twiddles, work arrays, the time buffer) lives in one block
// taken when the plan is made, so a plan either exists whole or creation
// reports the failure; running a plan never allocates, locks or throws,
// and plans share no state, so any number may be made and used at once.
#include "stretch_fft.h"
#include "stretch_intern.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Loops over consecutive elements get an AVX2 version, chosen when the
// library loads. An element-wise loop does the same arithmetic in both (no
// fused multiply-add), but fast-math lets the compiler reorder a loop that
// sums by its vector width, so the engine's output may differ in the last
// bits between processors with and without AVX2 (never between builds on
// the same processor, which take the same copy). GCC only: an ifunc on
// Linux (not under ThreadSanitizer, whose runtime is not up when the
// resolver runs), a flag set at load time on Windows (stretch_wide.h).
#include "stretch_wide.h"
#define FFT_WIDE STRETCH_WIDE_FN

static const int MAX_STAGES = 40;
#ifndef FFT_PAD
#define FFT_PAD 0
#endif

struct stretch_fft {
    uint32_t n;  // real length
    uint32_t m;  // complex length n / 2
    int stages;
    uint8_t radix[MAX_STAGES];
    uint32_t stride[MAX_STAGES];  // s: elements done by the earlier passes
    uint32_t count[MAX_STAGES];   // the pass's twiddle count: its length / radix
    float *twR[MAX_STAGES];       // (radix - 1) rows of `count` twiddles each
    float *twI[MAX_STAGES];
    float *time;           // n real samples
    float *re[2], *im[2];  // the two pairs of work arrays, m each
    float *postR, *postI;  // e^(-2 pi i k / n), k < m
    void *block;
};

static size_t grow(size_t *offset, size_t floats)
{
    const size_t at = (*offset + 15) & ~(size_t)15;  // 64 bytes
    *offset = at + floats;
    return at;
}

stretch_fft *stretch_fft_plan(uint32_t n)
{
    if (n < 4 || (n & 1u))
        return nullptr;
    const uint32_t m = n / 2;
    stretch_fft head;
    std::memset(&head, 0, sizeof head);
    head.n = n;
    head.m = m;
    // Radix 4 as long as it divides, then 2, 3 and 5: the first passes,
    // whose inner loops are short, are the cheap ones.
    uint32_t left = m;
    while (left > 1) {
        uint8_t p = left % 4 == 0 ? 4 : left % 2 == 0 ? 2 : left % 3 == 0 ? 3 : left % 5 == 0 ? 5 : 0;
        if (p == 0 || head.stages == MAX_STAGES)
            return nullptr;
        head.radix[head.stages++] = p;
        left /= p;
    }

    size_t total = 0;
    size_t twAt[MAX_STAGES];
    uint32_t s = 1, length = m;
    for (int i = 0; i < head.stages; ++i) {
        head.stride[i] = s;
        head.count[i] = length / head.radix[i];
        twAt[i] = grow(&total, 2 * (size_t)(head.radix[i] - 1) * head.count[i]);
        s *= head.radix[i];
        length /= head.radix[i];
    }
    const size_t timeAt = grow(&total, n);
    size_t workAt[4];
    for (int i = 0; i < 4; ++i)
        workAt[i] = grow(&total, m + FFT_PAD * (i + 1));
    const size_t postAt = grow(&total, 2 * (size_t)m + 16);

    stretch_fft *f = static_cast<stretch_fft *>(std::malloc(sizeof(stretch_fft)));
    if (!f)
        return nullptr;
    *f = head;
    f->block = std::malloc(sizeof(float) * total + 64);
    if (!f->block) {
        std::free(f);
        return nullptr;
    }
    float *base = reinterpret_cast<float *>(((uintptr_t)f->block + 63) & ~(uintptr_t)63);
    std::memset(base, 0, sizeof(float) * total);
    f->time = base + timeAt;
    f->re[0] = base + workAt[0];
    f->im[0] = base + workAt[1];
    f->re[1] = base + workAt[2];
    f->im[1] = base + workAt[3];
    f->postR = base + postAt;
    f->postI = f->postR + ((m + 15) & ~15u);

    length = m;
    for (int i = 0; i < f->stages; ++i) {
        const uint32_t p = f->radix[i], q = f->count[i];
        f->twR[i] = base + twAt[i];
        f->twI[i] = f->twR[i] + (size_t)(p - 1) * q;
        for (uint32_t k = 1; k < p; ++k)
            for (uint32_t j = 0; j < q; ++j) {
                // The angle reduced to a whole turn in integers first, so
                // large products lose nothing.
                const double a = -TWO_PI * (double)(((uint64_t)j * k) % length) / (double)length;
                f->twR[i][(k - 1) * q + j] = (float)std::cos(a);
                f->twI[i][(k - 1) * q + j] = (float)std::sin(a);
            }
        length /= p;
    }
    for (uint32_t k = 0; k < m; ++k) {
        const double a = -TWO_PI * (double)k / (double)n;
        f->postR[k] = (float)std::cos(a);
        f->postI[k] = (float)std::sin(a);
    }
    return f;
}

void stretch_fft_free(stretch_fft *f)
{
    if (!f)
        return;
    std::free(f->block);
    std::free(f);
}

float *stretch_fft_time(stretch_fft *f)
{
    return f->time;
}

// ---------------------------------------------------------------------------
// Butterflies: the DFT of P points a[0..P-1] into b[0..P-1], forward sign,
// on single floats or on vectors of them (the same operations on every
// lane, so each lane's result is the one the plain floats would give).

#if defined(__GNUC__) || defined(__clang__)
// Vectors are only passed between inlined helpers here, never across a
// library boundary, so the compilers' note on their ABI without AVX does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float lanes8 __attribute__((vector_size(32), aligned(4)));
typedef float lanes4 __attribute__((vector_size(16), aligned(4)));
typedef int32_t index8 __attribute__((vector_size(32)));
#define FFT_LANES 1
#ifdef __clang__
#define SHUFFLE1(a, ...) __builtin_shufflevector(a, a, __VA_ARGS__)
#define SHUFFLE2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE1(a, ...) __builtin_shuffle(a, index8{__VA_ARGS__})
#define SHUFFLE2(a, b, ...) __builtin_shuffle(a, b, index8{__VA_ARGS__})
#endif
#endif

template <typename T>
static inline void dft2(const T *ar, const T *ai, T *br, T *bi)
{
    br[0] = ar[0] + ar[1];
    bi[0] = ai[0] + ai[1];
    br[1] = ar[0] - ar[1];
    bi[1] = ai[0] - ai[1];
}

template <typename T>
static inline void dft3(const T *ar, const T *ai, T *br, T *bi)
{
    const float H = 0.86602540378443864676f;  // sin(2 pi / 3)
    const T tr = ar[1] + ar[2], ti = ai[1] + ai[2];
    const T dr = ar[1] - ar[2], di = ai[1] - ai[2];
    const T ur = ar[0] - 0.5f * tr, ui = ai[0] - 0.5f * ti;
    br[0] = ar[0] + tr;
    bi[0] = ai[0] + ti;
    br[1] = ur + H * di;
    bi[1] = ui - H * dr;
    br[2] = ur - H * di;
    bi[2] = ui + H * dr;
}

template <typename T>
static inline void dft4(const T *ar, const T *ai, T *br, T *bi)
{
    const T t0r = ar[0] + ar[2], t0i = ai[0] + ai[2];
    const T t1r = ar[0] - ar[2], t1i = ai[0] - ai[2];
    const T t2r = ar[1] + ar[3], t2i = ai[1] + ai[3];
    const T t3r = ar[1] - ar[3], t3i = ai[1] - ai[3];
    br[0] = t0r + t2r;
    bi[0] = t0i + t2i;
    br[2] = t0r - t2r;
    bi[2] = t0i - t2i;
    br[1] = t1r + t3i;  // t1 - i t3
    bi[1] = t1i - t3r;
    br[3] = t1r - t3i;  // t1 + i t3
    bi[3] = t1i + t3r;
}

template <typename T>
static inline void dft5(const T *ar, const T *ai, T *br, T *bi)
{
    const float C1 = 0.30901699437494742410f;   // cos(2 pi / 5)
    const float C2 = -0.80901699437494742410f;  // cos(4 pi / 5)
    const float S1 = 0.95105651629515357212f;   // sin(2 pi / 5)
    const float S2 = 0.58778525229247312917f;   // sin(4 pi / 5)
    const T t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
    const T t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
    const T t3r = ar[1] - ar[4], t3i = ai[1] - ai[4];
    const T t4r = ar[2] - ar[3], t4i = ai[2] - ai[3];
    br[0] = ar[0] + t1r + t2r;
    bi[0] = ai[0] + t1i + t2i;
    const T r1r = ar[0] + C1 * t1r + C2 * t2r, r1i = ai[0] + C1 * t1i + C2 * t2i;
    const T r2r = ar[0] + C2 * t1r + C1 * t2r, r2i = ai[0] + C2 * t1i + C1 * t2i;
    const T v1r = S1 * t3r + S2 * t4r, v1i = S1 * t3i + S2 * t4i;
    const T v2r = S2 * t3r - S1 * t4r, v2i = S2 * t3i - S1 * t4i;
    // -i v = (v.i, -v.r)
    br[1] = r1r + v1i;
    bi[1] = r1i - v1r;
    br[4] = r1r - v1i;
    bi[4] = r1i + v1r;
    br[2] = r2r + v2i;
    bi[2] = r2i - v2r;
    br[3] = r2r - v2i;
    bi[3] = r2i + v2r;
}

template <int P, typename T>
static inline void dft(const T *ar, const T *ai, T *br, T *bi)
{
    if (P == 2)
        dft2(ar, ai, br, bi);
    else if (P == 3)
        dft3(ar, ai, br, bi);
    else if (P == 4)
        dft4(ar, ai, br, bi);
    else
        dft5(ar, ai, br, bi);
}

template <typename T>
static inline T load(const float *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
static inline void store(float *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// One pass of radix P over a transform of length P x q that the earlier
// passes split into s interleaved ones: for each twiddle index j and each
// t < s, the P inputs x[t + s (j + q k)] give y[t + s (P j + k)], output k
// turned by w^(j k). T is a float or a vector of floats; the caller makes
// sure s is a multiple of T's width.
template <int P, typename T>
FFT_WIDE static void STRETCH_WIDE_NAME(pass)(const float *__restrict xr, const float *__restrict xi,
                                             float *__restrict yr, float *__restrict yi, uint32_t s,
                                             uint32_t q, const float *__restrict wr,
                                             const float *__restrict wi)
{
    const size_t span = (size_t)s * q;
    const uint32_t width = sizeof(T) / sizeof(float);
    for (uint32_t j = 0; j < q; ++j) {
        float cr[P], ci[P];
        for (int k = 1; k < P; ++k) {
            cr[k] = wr[(size_t)(k - 1) * q + j];
            ci[k] = wi[(size_t)(k - 1) * q + j];
        }
        const float *x0r = xr + (size_t)s * j;
        const float *x0i = xi + (size_t)s * j;
        float *y0r = yr + (size_t)s * P * j;
        float *y0i = yi + (size_t)s * P * j;
        for (uint32_t t = 0; t < s; t += width) {
            T ar[P], ai[P], br[P], bi[P];
            for (int k = 0; k < P; ++k) {
                ar[k] = load<T>(x0r + t + span * k);
                ai[k] = load<T>(x0i + t + span * k);
            }
            dft<P>(ar, ai, br, bi);
            store(y0r + t, br[0]);
            store(y0i + t, bi[0]);
            for (int k = 1; k < P; ++k) {
                store(y0r + t + (size_t)s * k, br[k] * cr[k] - bi[k] * ci[k]);
                store(y0i + t + (size_t)s * k, br[k] * ci[k] + bi[k] * cr[k]);
            }
        }
    }
}

// The first pass (s = 1): consecutive j instead, outputs P apart; the
// compiler vectorises this loop itself.
template <int P>
FFT_WIDE static void STRETCH_WIDE_NAME(first_pass)(const float *__restrict xr, const float *__restrict xi,
                                                   float *__restrict yr, float *__restrict yi, uint32_t q,
                                                   const float *__restrict wr, const float *__restrict wi)
{
    const size_t span = q;
    for (uint32_t j = 0; j < q; ++j) {
        float ar[P], ai[P], br[P], bi[P];
        for (int k = 0; k < P; ++k) {
            ar[k] = xr[j + span * k];
            ai[k] = xi[j + span * k];
        }
        dft<P>(ar, ai, br, bi);
        yr[(size_t)P * j] = br[0];
        yi[(size_t)P * j] = bi[0];
        for (int k = 1; k < P; ++k) {
            const float cr = wr[(size_t)(k - 1) * q + j], ci = wi[(size_t)(k - 1) * q + j];
            yr[(size_t)P * j + k] = br[k] * cr - bi[k] * ci;
            yi[(size_t)P * j + k] = br[k] * ci + bi[k] * cr;
        }
    }
}

template <int P>
STRETCH_WIDE_INLINE static void any_pass(const float *xr, const float *xi, float *yr, float *yi, uint32_t s,
                                         uint32_t q, const float *wr, const float *wi)
{
    if (s == 1)
        STRETCH_WIDE_NAME(first_pass)<P>(xr, xi, yr, yi, q, wr, wi);
#ifdef FFT_LANES
    else if (s % 8 == 0)
        STRETCH_WIDE_NAME(pass)<P, lanes8>(xr, xi, yr, yi, s, q, wr, wi);
    else if (s % 4 == 0)
        STRETCH_WIDE_NAME(pass)<P, lanes4>(xr, xi, yr, yi, s, q, wr, wi);
#endif
    else
        STRETCH_WIDE_NAME(pass)<P, float>(xr, xi, yr, yi, s, q, wr, wi);
}

// The complex transform of (re[0], im[0]) (or, with `swap`, of the pair
// taken the other way round, which gives the inverse); returns the index of
// the pair that holds the result.
STRETCH_WIDE_INLINE static int STRETCH_WIDE_NAME(transform)(stretch_fft *f, bool swap)
{
    int from = 0;
    for (int i = 0; i < f->stages; ++i) {
        float *xr = swap ? f->im[from] : f->re[from], *xi = swap ? f->re[from] : f->im[from];
        float *yr = swap ? f->im[1 - from] : f->re[1 - from];
        float *yi = swap ? f->re[1 - from] : f->im[1 - from];
        const uint32_t s = f->stride[i], q = f->count[i];
        switch (f->radix[i]) {
        case 2:
            any_pass<2>(xr, xi, yr, yi, s, q, f->twR[i], f->twI[i]);
            break;
        case 3:
            any_pass<3>(xr, xi, yr, yi, s, q, f->twR[i], f->twI[i]);
            break;
        case 4:
            any_pass<4>(xr, xi, yr, yi, s, q, f->twR[i], f->twI[i]);
            break;
        default:
            any_pass<5>(xr, xi, yr, yi, s, q, f->twR[i], f->twI[i]);
            break;
        }
        from = 1 - from;
    }
    return from;
}
STRETCH_WIDE_PICK(transform)

FFT_WIDE static void STRETCH_WIDE_NAME(split_time)(const float *__restrict t, float *__restrict zr,
                                                   float *__restrict zi, uint32_t m)
{
    uint32_t j = 0;
#ifdef FFT_LANES
    for (; j + 8 <= m; j += 8) {
        const lanes8 a = load<lanes8>(t + 2 * j), b = load<lanes8>(t + 2 * j + 8);
        store(zr + j, SHUFFLE2(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
        store(zi + j, SHUFFLE2(a, b, 1, 3, 5, 7, 9, 11, 13, 15));
    }
#endif
    for (; j < m; ++j) {
        zr[j] = t[2 * j];
        zi[j] = t[2 * j + 1];
    }
}
STRETCH_WIDE_PICK(split_time)

FFT_WIDE static void STRETCH_WIDE_NAME(join_time)(const float *__restrict zr, const float *__restrict zi,
                                                  float *__restrict t, uint32_t m)
{
    uint32_t j = 0;
#ifdef FFT_LANES
    for (; j + 8 <= m; j += 8) {
        const lanes8 a = load<lanes8>(zr + j), b = load<lanes8>(zi + j);
        store(t + 2 * j, SHUFFLE2(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        store(t + 2 * j + 8, SHUFFLE2(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    }
#endif
    for (; j < m; ++j) {
        t[2 * j] = zr[j];
        t[2 * j + 1] = zi[j];
    }
}
STRETCH_WIDE_PICK(join_time)

// split_time of the products a[i] w[i], i < 2 count.
FFT_WIDE static void STRETCH_WIDE_NAME(split_products)(const float *__restrict a, const float *__restrict w,
                                                       float *__restrict zr, float *__restrict zi,
                                                       uint32_t count)
{
    uint32_t j = 0;
#ifdef FFT_LANES
    for (; j + 8 <= count; j += 8) {
        const lanes8 p = load<lanes8>(a + 2 * j) * load<lanes8>(w + 2 * j);
        const lanes8 q = load<lanes8>(a + 2 * j + 8) * load<lanes8>(w + 2 * j + 8);
        store(zr + j, SHUFFLE2(p, q, 0, 2, 4, 6, 8, 10, 12, 14));
        store(zi + j, SHUFFLE2(p, q, 1, 3, 5, 7, 9, 11, 13, 15));
    }
#endif
    for (; j < count; ++j) {
        zr[j] = a[2 * j] * w[2 * j];
        zi[j] = a[2 * j + 1] * w[2 * j + 1];
    }
}
STRETCH_WIDE_PICK(split_products)

// Z = the transform of z[j] = x[2j] + i x[2j + 1]. With E = (Z[k] +
// conj Z[m - k]) / 2 and O = (Z[k] - conj Z[m - k]) / 2i the spectra of the
// even and the odd samples, X[k] = E + w^k O, w = e^(-2 pi i / n).
FFT_WIDE static void STRETCH_WIDE_NAME(unpack)(const float *__restrict zr, const float *__restrict zi,
                                               const float *__restrict wr, const float *__restrict wi,
                                               float *__restrict x, uint32_t m)
{
    uint32_t k = 1;
#ifdef FFT_LANES
    for (; k + 8 <= m; k += 8) {
        const lanes8 ar = load<lanes8>(zr + k), ai = load<lanes8>(zi + k);
        const lanes8 br0 = load<lanes8>(zr + m - k - 7), bi0 = load<lanes8>(zi + m - k - 7);
        const lanes8 br = SHUFFLE1(br0, 7, 6, 5, 4, 3, 2, 1, 0);
        const lanes8 bi = SHUFFLE1(bi0, 7, 6, 5, 4, 3, 2, 1, 0);
        const lanes8 er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const lanes8 orr = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        const lanes8 cr = load<lanes8>(wr + k), ci = load<lanes8>(wi + k);
        const lanes8 xr = er + (cr * orr - ci * oi), xi = ei + (cr * oi + ci * orr);
        store(x + 2 * k, SHUFFLE2(xr, xi, 0, 8, 1, 9, 2, 10, 3, 11));
        store(x + 2 * k + 8, SHUFFLE2(xr, xi, 4, 12, 5, 13, 6, 14, 7, 15));
    }
#endif
    for (; k < m; ++k) {
        const float ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float orr = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        x[2 * k] = er + (wr[k] * orr - wi[k] * oi);
        x[2 * k + 1] = ei + (wr[k] * oi + wi[k] * orr);
    }
}
STRETCH_WIDE_PICK(unpack)

// The transform of what re[0], im[0] hold, into freq.
static void forward_split(stretch_fft *f, float *freq)
{
    const uint32_t m = f->m;
    const int at = transform(f, false);
    const float *zr = f->re[at], *zi = f->im[at];
    freq[0] = zr[0] + zi[0];
    freq[1] = 0.0f;
    freq[2 * m] = zr[0] - zi[0];
    freq[2 * m + 1] = 0.0f;
    unpack(zr, zi, f->postR, f->postI, freq, m);
}

void stretch_fft_forward(stretch_fft *f, float *freq)
{
    split_time(f->time, f->re[0], f->im[0], f->m);
    forward_split(f, freq);
}

void stretch_fft_forward_products(stretch_fft *f, const float *a, const float *wa, const float *b,
                                  const float *wb, float *freq)
{
    const uint32_t half = f->n / 2;
    if (half % 2 == 0) {
        // Each half is a whole number of complex points.
        split_products(a, wa, f->re[0], f->im[0], half / 2);
        split_products(b, wb, f->re[0] + half / 2, f->im[0] + half / 2, half / 2);
    } else {
        // Halves of odd length split a complex point: through the time
        // buffer.
        for (uint32_t i = 0; i < half; ++i)
            f->time[i] = a[i] * wa[i];
        for (uint32_t i = 0; i < half; ++i)
            f->time[i + half] = b[i] * wb[i];
        split_time(f->time, f->re[0], f->im[0], f->m);
    }
    forward_split(f, freq);
}

// The way back: Z[k] = 2 E + 2 i O from X[k] and X[m - k], with 2 O =
// (X[k] - conj X[m - k]) conj(w^k); the inverse complex transform of Z is
// m times 2z, which is n times the samples.
FFT_WIDE static void STRETCH_WIDE_NAME(pack)(const float *__restrict x, const float *__restrict wr,
                                             const float *__restrict wi, float *__restrict zr,
                                             float *__restrict zi, uint32_t m)
{
    uint32_t k = 1;
#ifdef FFT_LANES
    for (; k + 8 <= m; k += 8) {
        const lanes8 a0 = load<lanes8>(x + 2 * k), a1 = load<lanes8>(x + 2 * k + 8);
        const lanes8 ar = SHUFFLE2(a0, a1, 0, 2, 4, 6, 8, 10, 12, 14);
        const lanes8 ai = SHUFFLE2(a0, a1, 1, 3, 5, 7, 9, 11, 13, 15);
        // bins m - k - 7 .. m - k, taken in reverse
        const lanes8 b0 = load<lanes8>(x + 2 * (m - k - 7)), b1 = load<lanes8>(x + 2 * (m - k - 7) + 8);
        const lanes8 br = SHUFFLE2(b0, b1, 14, 12, 10, 8, 6, 4, 2, 0);
        const lanes8 bi = -SHUFFLE2(b0, b1, 15, 13, 11, 9, 7, 5, 3, 1);
        const lanes8 er = ar + br, ei = ai + bi;
        const lanes8 dr = ar - br, di = ai - bi;
        const lanes8 cr = load<lanes8>(wr + k), ci = load<lanes8>(wi + k);
        const lanes8 orr = dr * cr + di * ci, oi = di * cr - dr * ci;
        store(zr + k, er - oi);
        store(zi + k, ei + orr);
    }
#endif
    for (; k < m; ++k) {
        const float ar = x[2 * k], ai = x[2 * k + 1];
        const float br = x[2 * (m - k)], bi = -x[2 * (m - k) + 1];
        const float er = ar + br, ei = ai + bi;
        const float dr = ar - br, di = ai - bi;
        const float orr = dr * wr[k] + di * wi[k], oi = di * wr[k] - dr * wi[k];
        zr[k] = er - oi;
        zi[k] = ei + orr;
    }
}
STRETCH_WIDE_PICK(pack)

void stretch_fft_inverse_split(stretch_fft *f, float *freq, const float **re, const float **im)
{
    const uint32_t m = f->m;
    float *zr = f->re[0], *zi = f->im[0];
    zr[0] = freq[0] + freq[2 * m];
    zi[0] = freq[0] - freq[2 * m];
    pack(freq, f->postR, f->postI, zr, zi, m);
    const int at = transform(f, true);
    *re = f->re[at];
    *im = f->im[at];
}

void stretch_fft_inverse(stretch_fft *f, float *freq)
{
    const float *zr, *zi;
    stretch_fft_inverse_split(f, freq, &zr, &zi);
    join_time(zr, zi, f->time, f->m);
}
