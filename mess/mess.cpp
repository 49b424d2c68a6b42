// Frequency estimators shared by dravel-wav and dravel-check. Both programs
// must print the same digits for the same signal, so everything here is
// plain IEEE double arithmetic in a fixed order: no fast-math, no fused
// multiply-add (the build adds -ffp-contract=off), and the vectorised DFT
// kernel performs per frequency point exactly the operations of the plain
// loop, only several points at a time.
#include "mess.h"
#include "mess_intern.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Renormalise the phasor after this many samples: long enough to cost
// nothing, short enough that the length drifts by far less than an ulp
// per thousand.
static const uint32_t RENORM = 1024;

// The plain magnitude sum of one frequency over y[0 .. len - 1]: the phasor
// (re, im) turned by (c, s) per sample, the sums (sr, si) carried on.
static inline void drehen(const double *y, uint32_t len, double c, double s, double *re_, double *im_,
                          double *sr_, double *si_)
{
    double re = *re_, im = *im_, sr = *sr_, si = *si_;
    for (uint32_t l = 0; l < len; ++l) {
        sr += y[l] * re;
        si += y[l] * im;
        double nre = c * re + s * im;
        double nim = c * im - s * re;
        re = nre;
        im = nim;
        if (l % RENORM == RENORM - 1) {
            double lg = std::sqrt(re * re + im * im);
            if (lg > 0.0) {
                re = re / lg;
                im = im / lg;
            }
        }
    }
    *re_ = re;
    *im_ = im;
    *sr_ = sr;
    *si_ = si;
}

// ---------------------------------------------------------------------------
// DFT magnitudes

void mess_betraege_einfach(const double *y, uint32_t len, double rate, const double *f, uint32_t m,
                           double *betrag)
{
    for (uint32_t j = 0; j < m; ++j) {
        double omega = f[j] * ZWEI_PI / rate;
        double c = std::cos(omega);
        double s = std::sin(omega);
        double re = 1.0, im = 0.0, sr = 0.0, si = 0.0;
        drehen(y, len, c, s, &re, &im, &sr, &si);
        betrag[j] = std::sqrt(sr * sr + si * si);
    }
}

// The running state of BREITE points of one magnitude pass: phasors and
// sums, carried from one piece of the signal to the next. A piece starts at
// a multiple of RENORM samples (or is the last one), so the renormalisation
// falls after the same samples as in one pass over the whole signal.
#if defined(__GNUC__)  // GCC and clang vector extensions
constexpr int BREITE = 16;
#else
constexpr int BREITE = 8;
#endif
struct kette {
    double re[BREITE], im[BREITE], sr[BREITE], si[BREITE];
};

static void kette_anfangen(kette *k)
{
    for (int p = 0; p < BREITE; ++p) {
        k->re[p] = 1.0;
        k->im[p] = 0.0;
        k->sr[p] = 0.0;
        k->si[p] = 0.0;
    }
}

// The magnitudes at the end: sqrt(sr * sr + si * si), as the plain loop.
static void kette_betraege(const kette *k, double *betrag)
{
    for (int p = 0; p < BREITE; ++p)
        betrag[p] = std::sqrt(k->sr[p] * k->sr[p] + k->si[p] * k->si[p]);
}

// Sixteen points per call, as two vectors of eight: sixteen independent
// phasor chains hide the latency of the multiply-add recursion, and a
// vector of eight is one AVX-512 register, two AVX or four SSE2 registers.
// Lane arithmetic is IEEE per element, so each lane rounds exactly as the
// plain loop does for its point. Everything stays a vector value (no lane
// writes), which lets the compiler keep the sums and phasors in registers.
#if defined(__GNUC__)
typedef double vdouble __attribute__((vector_size(8 * sizeof(double))));
typedef long long vmaske __attribute__((vector_size(8 * sizeof(long long))));

// AVX-512 and AVX2 copies of the kernel for machines that have them,
// chosen once at the first call through a function pointer (a plain
// pointer works on every object format; the loader's ifunc exists only on
// ELF); the baseline copy runs on every x86-64. None contains a fused
// multiply-add: contraction is off for the whole build. MESS_NUR_BASIS
// builds the baseline code alone, so a test can check it on a machine that
// would otherwise always pick a wider copy; so does ThreadSanitizer's
// build, which has always taken the baseline. MESS_OHNE_AVX512 leaves the
// AVX-512 copy out, so a test can check the AVX2 one on a machine that
// would pick AVX-512.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(MESS_NUR_BASIS) &&           \
    !defined(__SANITIZE_THREAD__)
#define MESS_WAHL 1
#endif

// Divides a phasor by its length where that length is greater than 0, as
// the plain loop does: the length squared and the divisions in vectors, the
// square root lane by lane (generic vectors have no square root).
static inline void normieren(vdouble &re, vdouble &im)
{
    const vdouble q = re * re + im * im;
    double l[8];
    std::memcpy(l, &q, sizeof l);
    for (int p = 0; p < 8; ++p)
        l[p] = std::sqrt(l[p]);
    vdouble lg;
    std::memcpy(&lg, l, sizeof lg);
    const vdouble null = {};
    const vmaske positiv = lg > null;
    re = positiv ? re / lg : re;
    im = positiv ? im / lg : im;
}

// The kernel's body, inlined into each copy and compiled there for that
// copy's instruction set.
__attribute__((always_inline)) static inline void
kette_weiter_kern(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    vdouble c0, c1, s0, s1, re0, re1, im0, im1, sr0, sr1, si0, si1;
    std::memcpy(&c0, cs, sizeof c0);
    std::memcpy(&c1, cs + 8, sizeof c1);
    std::memcpy(&s0, sn, sizeof s0);
    std::memcpy(&s1, sn + 8, sizeof s1);
    std::memcpy(&re0, k->re, sizeof re0);
    std::memcpy(&re1, k->re + 8, sizeof re1);
    std::memcpy(&im0, k->im, sizeof im0);
    std::memcpy(&im1, k->im + 8, sizeof im1);
    std::memcpy(&sr0, k->sr, sizeof sr0);
    std::memcpy(&sr1, k->sr + 8, sizeof sr1);
    std::memcpy(&si0, k->si, sizeof si0);
    std::memcpy(&si1, k->si + 8, sizeof si1);
    for (uint32_t anfang = 0; anfang < len; anfang += RENORM) {
        const uint32_t ende = len - anfang < RENORM ? len : anfang + RENORM;
        for (uint32_t l = anfang; l < ende; ++l) {
            const double yl = y[l];
            sr0 += yl * re0;
            sr1 += yl * re1;
            si0 += yl * im0;
            si1 += yl * im1;
            const vdouble nre0 = c0 * re0 + s0 * im0;
            const vdouble nre1 = c1 * re1 + s1 * im1;
            const vdouble nim0 = c0 * im0 - s0 * re0;
            const vdouble nim1 = c1 * im1 - s1 * re1;
            re0 = nre0;
            re1 = nre1;
            im0 = nim0;
            im1 = nim1;
        }
        // The plain loop renormalises after sample l when l % 1024 == 1023,
        // i.e. exactly at the end of every full stretch of 1024 samples.
        if (ende - anfang == RENORM) {
            normieren(re0, im0);
            normieren(re1, im1);
        }
    }
    std::memcpy(k->re, &re0, sizeof re0);
    std::memcpy(k->re + 8, &re1, sizeof re1);
    std::memcpy(k->im, &im0, sizeof im0);
    std::memcpy(k->im + 8, &im1, sizeof im1);
    std::memcpy(k->sr, &sr0, sizeof sr0);
    std::memcpy(k->sr + 8, &sr1, sizeof sr1);
    std::memcpy(k->si, &si0, sizeof si0);
    std::memcpy(k->si + 8, &si1, sizeof si1);
}

#if defined(MESS_WAHL)
typedef void (*kette_kopie)(const double *, uint32_t, const double *, const double *, kette *);

#if !defined(MESS_OHNE_AVX512)
__attribute__((target("avx512f"))) static void
kette_weiter_avx512(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    kette_weiter_kern(y, len, cs, sn, k);
}
#endif

__attribute__((target("avx2"))) static void kette_weiter_avx2(const double *y, uint32_t len, const double *cs,
                                                              const double *sn, kette *k)
{
    kette_weiter_kern(y, len, cs, sn, k);
}

static void kette_weiter_basis(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    kette_weiter_kern(y, len, cs, sn, k);
}

static kette_kopie kette_waehlen(void)
{
    __builtin_cpu_init();
#if !defined(MESS_OHNE_AVX512)
    if (__builtin_cpu_supports("avx512f"))
        return kette_weiter_avx512;
#endif
    if (__builtin_cpu_supports("avx2"))
        return kette_weiter_avx2;
    return kette_weiter_basis;
}

static void kette_weiter(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    static const kette_kopie kopie = kette_waehlen();
    kopie(y, len, cs, sn, k);
}
#else
static void kette_weiter(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    kette_weiter_kern(y, len, cs, sn, k);
}
#endif
#else
// Compilers without vector extensions run the plain loop per point: same
// digits.
static void kette_weiter(const double *y, uint32_t len, const double *cs, const double *sn, kette *k)
{
    for (int p = 0; p < BREITE; ++p) {
        double re = k->re[p], im = k->im[p], sr = k->sr[p], si = k->si[p];
        drehen(y, len, cs[p], sn[p], &re, &im, &sr, &si);
        k->re[p] = re;
        k->im[p] = im;
        k->sr[p] = sr;
        k->si[p] = si;
    }
}
#endif

// The sine and cosine of each point's step for the points of group j (of
// BREITE); unused lanes of the last group repeat its last point. Outside
// the cloned kernel so every build takes them from the same library routine.
static void gruppe_schritte(const double *f, uint32_t m, uint32_t j, double rate, double *cs, double *sn)
{
    for (uint32_t p = 0; p < BREITE; ++p) {
        uint32_t k = j + p < m ? j + p : m - 1;
        double omega = f[k] * ZWEI_PI / rate;
        cs[p] = std::cos(omega);
        sn[p] = std::sin(omega);
    }
}

void mess_betraege(const double *y, uint32_t len, double rate, const double *f, uint32_t m, double *betrag)
{
    for (uint32_t j = 0; j < m; j += BREITE) {
        double cs[BREITE], sn[BREITE], b[BREITE];
        gruppe_schritte(f, m, j, rate, cs, sn);
        kette k;
        kette_anfangen(&k);
        kette_weiter(y, len, cs, sn, &k);
        kette_betraege(&k, b);
        for (uint32_t p = 0; p < BREITE && j + p < m; ++p)
            betrag[j + p] = b[p];
    }
}

// ---------------------------------------------------------------------------
// Public estimators

// The frequency of the largest magnitude. Strictly greater: on a tie the
// lower frequency stays, and a NaN magnitude never wins (lo if all are NaN).
static double bestes(const double *f, const double *betrag, uint32_t m, double lo)
{
    double best = -1.0;
    double best_f = lo;
    for (uint32_t k = 0; k < m; ++k) {
        if (betrag[k] > best) {
            best = betrag[k];
            best_f = f[k];
        }
    }
    return best_f;
}

double mess_dft(const float *x, uint32_t stride, uint32_t n, double rate, double lo, double hi)
{
    return mess_dft_mit_kern(x, stride, n, rate, lo, hi, mess_betraege);
}

double mess_dft_mit_kern(const float *x, uint32_t stride, uint32_t n, double rate, double lo, double hi,
                         mess_kern kern)
{
    if (n < 1024)
        return -1.0;
    double *y = static_cast<double *>(std::malloc(sizeof(double) * n));
    if (!y)
        return -1.0;
    // Hann window over all n samples, angle formed as i * 2pi first.
    for (uint32_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos((double)i * ZWEI_PI / (double)(n - 1));
        y[i] = w * (double)x[(size_t)i * stride];
    }

    // The coarse pass sums one second of signal; the rate is truncated to
    // whole samples. A rate that is not positive leaves nothing to sum
    // rather than an undefined conversion.
    uint32_t len = n;
    if (rate < (double)n)
        len = rate > 0.0 ? (uint32_t)rate : 0;

    double f[401], betrag[401];
    int teile = 400;
    double best_f = lo;
    for (int durchgang = 0; durchgang < 4; ++durchgang) {
        double schritt = (hi - lo) / teile;
        uint32_t m = (uint32_t)teile + 1;
        for (uint32_t k = 0; k < m; ++k)
            f[k] = (double)k * schritt + lo;
        kern(y, len, rate, f, m, betrag);
        best_f = bestes(f, betrag, m, lo);
        lo = best_f - 2.0 * schritt;
        hi = best_f + 2.0 * schritt;
        teile = 200;
        len = n;
    }
    std::free(y);
    return best_f;
}

double mess_null(const float *x, uint32_t stride, uint32_t n, double rate)
{
    uint32_t anzahl = 0;
    double erster = 0.0, letzter = 0.0;
    for (uint32_t i = 1; i < n; ++i) {
        float a = x[(size_t)(i - 1) * stride];
        float b = x[(size_t)i * stride];
        if (a <= 0.0f && b > 0.0f) {
            float diff = b - a;  // single precision, then widened
            double t = ((double)(-a) / (double)diff + (double)(i - 1)) / rate;
            if (anzahl == 0)
                erster = t;
            letzter = t;
            ++anzahl;
        }
    }
    if (anzahl >= 3 && letzter > erster)
        return (double)(anzahl - 1) / (letzter - erster);
    return -1.0;
}

double mess_cent(double a, double b)
{
    if (a > 0.0 && b > 0.0)
        return 1200.0 * std::log2(a / b);
    return 0.0;
}

double mess_rms(const float *x, uint32_t stride, uint32_t n)
{
    if (n == 0)
        return 0.0;
    double summe = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        double v = x[(size_t)i * stride];
        summe += v * v;
    }
    return std::sqrt(summe / n);
}

// ---------------------------------------------------------------------------
// All three estimates over a signal read piece by piece

// Values per piece: a multiple of RENORM, so every piece but the last holds
// whole renormalisation stretches.
static const uint32_t STUECK = 64 * RENORM;

// mess_null and mess_rms carried across the pieces of one sweep, in the
// order the whole-signal functions take the samples.
struct null_rms_stand {
    uint32_t anzahl = 0;
    double erster = 0.0, letzter = 0.0, summe = 0.0;
    float vorher = 0.0f;
};

static void null_rms_weiter(null_rms_stand *z, const float *x, uint32_t a, uint32_t c, double rate)
{
    for (uint32_t j = 0; j < c; ++j) {
        const uint32_t i = a + j;
        const float b = x[j];
        if (i > 0 && z->vorher <= 0.0f && b > 0.0f) {
            float diff = b - z->vorher;  // single precision, then widened
            double t = ((double)(-z->vorher) / (double)diff + (double)(i - 1)) / rate;
            if (z->anzahl == 0)
                z->erster = t;
            z->letzter = t;
            ++z->anzahl;
        }
        z->vorher = b;
        const double v = b;
        z->summe += v * v;
    }
}

// One pass of mess_dft's search: `m` frequencies from `lo` in steps of
// `schritt`, their sums carried over the pieces of a sweep.
struct dft_durchgang {
    static constexpr int PUNKTE = 401, GRUPPEN = (PUNKTE + BREITE - 1) / BREITE;
    double f[PUNKTE], betrag[GRUPPEN * BREITE], cs[GRUPPEN * BREITE], sn[GRUPPEN * BREITE];
    uint32_t m, gruppen;
};

static void dft_anfangen(dft_durchgang *d, kette *ketten, double lo, double schritt, int teile, double rate)
{
    d->m = (uint32_t)teile + 1;
    d->gruppen = (d->m + BREITE - 1) / BREITE;
    for (uint32_t k = 0; k < d->m; ++k)
        d->f[k] = (double)k * schritt + lo;
    for (uint32_t g = 0; g < d->gruppen; ++g) {
        gruppe_schritte(d->f, d->m, g * BREITE, rate, d->cs + g * BREITE, d->sn + g * BREITE);
        kette_anfangen(&ketten[g]);
    }
}

// Values a .. a + cd - 1 of the n-sample signal into every frequency's sum:
// Hann window over all n samples, angle formed as i * 2pi first.
static void dft_weiter(dft_durchgang *d, kette *ketten, const float *x, double *y, uint32_t a, uint32_t cd,
                       uint32_t n)
{
    for (uint32_t j = 0; j < cd; ++j) {
        const double i = (double)(a + j);
        const double fenster = 0.5 - 0.5 * std::cos(i * ZWEI_PI / (double)(n - 1));
        y[j] = fenster * (double)x[j];
    }
    for (uint32_t g = 0; g < d->gruppen; ++g)
        kette_weiter(y, cd, d->cs + g * BREITE, d->sn + g * BREITE, &ketten[g]);
}

int mess_stueckweise(mess_leser lies, void *kontext, uint32_t n, double rate, double lo, double hi,
                     mess_werte *w)
{
    w->dft = -1.0;
    w->null = -1.0;
    w->rms = 0.0;
    float *x = static_cast<float *>(std::malloc(sizeof(float) * STUECK));
    double *y = static_cast<double *>(std::malloc(sizeof(double) * STUECK));
    kette *ketten = static_cast<kette *>(std::malloc(sizeof(kette) * dft_durchgang::GRUPPEN));
    if (!x || !y || !ketten) {
        std::free(x);
        std::free(y);
        std::free(ketten);
        return 2;
    }
    dft_durchgang durchlauf;
    dft_durchgang *d = &durchlauf;
    null_rms_stand z;
    // mess_dft's passes: the coarse one over one second (the first sweep
    // also carries the other two estimators over all n), three refinements
    // over all of it, each a sweep through the signal.
    const bool mit_dft = n >= 1024;
    const uint32_t len0 = rate < (double)n ? (rate > 0.0 ? (uint32_t)rate : 0) : n;
    int teile = 400;
    double best_f = lo;
    int ergebnis = 0;
    for (int durchgang = 0; durchgang < 4 && ergebnis == 0; ++durchgang) {
        const uint32_t len = durchgang == 0 ? len0 : n;
        const double schritt = (hi - lo) / teile;
        dft_anfangen(d, ketten, lo, schritt, teile, rate);
        const uint32_t bis = durchgang == 0 ? n : len;
        for (uint32_t a = 0; a < bis; a += STUECK) {
            const uint32_t c = bis - a < STUECK ? bis - a : STUECK;
            if (lies(kontext, a, c, x) != 0) {
                ergebnis = 1;
                break;
            }
            if (durchgang == 0)
                null_rms_weiter(&z, x, a, c, rate);
            if (mit_dft && a < len)
                dft_weiter(d, ketten, x, y, a, len - a < c ? len - a : c, n);
        }
        if (ergebnis != 0 || !mit_dft)
            break;
        for (uint32_t g = 0; g < d->gruppen; ++g)
            kette_betraege(&ketten[g], d->betrag + g * BREITE);
        best_f = bestes(d->f, d->betrag, d->m, lo);
        lo = best_f - 2.0 * schritt;
        hi = best_f + 2.0 * schritt;
        teile = 200;
    }
    std::free(x);
    std::free(y);
    std::free(ketten);
    if (ergebnis != 0)
        return ergebnis;
    if (mit_dft)
        w->dft = best_f;
    if (z.anzahl >= 3 && z.letzter > z.erster)
        w->null = (double)(z.anzahl - 1) / (z.letzter - z.erster);
    w->rms = n == 0 ? 0.0 : std::sqrt(z.summe / n);
    return 0;
}

// ---------------------------------------------------------------------------
// Test signal

void mess_sinus_gegenphasig(float *puffer, uint32_t frames, double hz, double rate)
{
    const double omega = ZWEI_PI * hz;
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = 0.5 * std::sin((double)i * omega / rate);
        puffer[2 * (size_t)i] = (float)s;
        puffer[2 * (size_t)i + 1] = (float)-s;
    }
}
