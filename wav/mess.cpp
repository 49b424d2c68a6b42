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

static const double ZWEI_PI = 6.283185307179586;

// Renormalise the phasor after this many samples: long enough to cost
// nothing, short enough that the length drifts by far less than an ulp
// per thousand.
static const uint32_t RENORM = 1024;

// ---------------------------------------------------------------------------
// DFT magnitudes

void mess_betraege_einfach(const double *y, uint32_t len, double rate,
                           const double *f, uint32_t m, double *betrag)
{
    for (uint32_t j = 0; j < m; ++j) {
        double omega = f[j] * ZWEI_PI / rate;
        double c = std::cos(omega);
        double s = std::sin(omega);
        double re = 1.0, im = 0.0, sr = 0.0, si = 0.0;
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
        betrag[j] = std::sqrt(sr * sr + si * si);
    }
}

// Eight points per call, as two vectors of four: eight independent phasor
// chains hide the latency of the multiply-add recursion, and a vector of
// four is one AVX register or two SSE2 registers. Lane arithmetic is IEEE
// per element, so each lane rounds exactly as the plain loop does for its
// point. Everything stays a vector value (no lane writes), which lets the
// compiler keep the sums and phasors in registers.
#if defined(__GNUC__) // GCC and clang vector extensions
enum { BREITE = 8 };
typedef double vdouble __attribute__((vector_size(4 * sizeof(double))));
typedef long long vmaske __attribute__((vector_size(4 * sizeof(long long))));

// An AVX2 clone for machines that have it, chosen at load time; the default
// clone runs on every x86-64. Neither contains a fused multiply-add: "avx2"
// does not enable FMA, and contraction is off for the whole build.
// MESS_NUR_BASIS builds the baseline code alone, so a test can check it on
// a machine that would otherwise always pick the AVX2 clone. Under
// ThreadSanitizer the clones' load-time resolver would run before the
// sanitizer's runtime is up and crash, so that build takes the baseline too.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(MESS_NUR_BASIS) && !defined(__SANITIZE_THREAD__)
#define MESS_KLONE __attribute__((target_clones("avx2", "default")))
#else
#define MESS_KLONE
#endif

// Divides a phasor by its length where that length is greater than 0, as
// the plain loop does: the length squared and the divisions in vectors, the
// square root lane by lane (generic vectors have no square root).
static inline void normieren(vdouble &re, vdouble &im)
{
    const vdouble q = re * re + im * im;
    double l[4];
    std::memcpy(l, &q, sizeof l);
    for (int p = 0; p < 4; ++p)
        l[p] = std::sqrt(l[p]);
    vdouble lg;
    std::memcpy(&lg, l, sizeof lg);
    const vdouble null = {};
    const vmaske positiv = lg > null;
    re = positiv ? re / lg : re;
    im = positiv ? im / lg : im;
}

MESS_KLONE
static void betraege_block(const double *y, uint32_t len, const double *cs,
                           const double *sn, double *betrag)
{
    vdouble c0, c1, s0, s1;
    std::memcpy(&c0, cs, sizeof c0);
    std::memcpy(&c1, cs + 4, sizeof c1);
    std::memcpy(&s0, sn, sizeof s0);
    std::memcpy(&s1, sn + 4, sizeof s1);
    const vdouble null = {};
    vdouble re0 = null + 1.0, re1 = re0, im0 = null, im1 = null;
    vdouble sr0 = null, sr1 = null, si0 = null, si1 = null;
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
    const vdouble q0 = sr0 * sr0 + si0 * si0;
    const vdouble q1 = sr1 * sr1 + si1 * si1;
    std::memcpy(betrag, &q0, sizeof q0);
    std::memcpy(betrag + 4, &q1, sizeof q1);
    for (int p = 0; p < BREITE; ++p)
        betrag[p] = std::sqrt(betrag[p]);
}

void mess_betraege(const double *y, uint32_t len, double rate, const double *f,
                   uint32_t m, double *betrag)
{
    for (uint32_t j = 0; j < m; j += BREITE) {
        // sin and cos stay outside the cloned kernel so every build takes
        // them from the same library routine.
        double cs[BREITE], sn[BREITE], b[BREITE];
        for (uint32_t p = 0; p < BREITE; ++p) {
            // Unused lanes of the last group repeat its last point.
            uint32_t k = j + p < m ? j + p : m - 1;
            double omega = f[k] * ZWEI_PI / rate;
            cs[p] = std::cos(omega);
            sn[p] = std::sin(omega);
        }
        betraege_block(y, len, cs, sn, b);
        for (uint32_t p = 0; p < BREITE && j + p < m; ++p)
            betrag[j + p] = b[p];
    }
}
#else
// Compilers without vector extensions run the plain loop: same digits.
void mess_betraege(const double *y, uint32_t len, double rate, const double *f,
                   uint32_t m, double *betrag)
{
    mess_betraege_einfach(y, len, rate, f, m, betrag);
}
#endif

// ---------------------------------------------------------------------------
// Public estimators

double mess_dft(const float *x, uint32_t stride, uint32_t n, double rate,
                double lo, double hi)
{
    return mess_dft_mit_kern(x, stride, n, rate, lo, hi, mess_betraege);
}

double mess_dft_mit_kern(const float *x, uint32_t stride, uint32_t n,
                         double rate, double lo, double hi, mess_kern kern)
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
        // Strictly greater: on a tie the lower frequency stays, and a NaN
        // magnitude never wins.
        double best = -1.0;
        best_f = lo;
        for (uint32_t k = 0; k < m; ++k) {
            if (betrag[k] > best) {
                best = betrag[k];
                best_f = f[k];
            }
        }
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
            float diff = b - a; // single precision, then widened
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
