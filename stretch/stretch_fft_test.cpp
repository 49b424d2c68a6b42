// The engine's FFT against a direct DFT in double precision, for the window
// lengths of several rates and for lengths that use every radix.
#include "stretch_fft.h"
#include "stretch_intern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(StretchFft, MatchesADirectTransformBothWays)
{
    // 30: radices 3 and 5 only; 40: 4 and 5; 1920, 2592, 11520, 46080: the
    // windows at 8, 11.025, 48 and 192 kHz; 7680: 32 kHz.
    for (uint32_t n : {30u, 40u, 1920u, 2592u, 7680u, 11520u, 46080u}) {
        stretch_fft *f = stretch_fft_plan(n);
        ASSERT_NE(f, nullptr) << n;
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x(n);
        for (float &v : x)
            v = u(rng);
        float *t = stretch_fft_time(f);
        for (uint32_t i = 0; i < n; ++i)
            t[i] = x[i];
        std::vector<float> spec(n + 2);
        stretch_fft_forward(f, spec.data());
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(t[i], x[i]) << "the forward transform changed its input";

        // Worst error relative to the spectrum's RMS; a few bins are
        // enough to catch a wrong twiddle or a misplaced output.
        double rms = 0.0, worst = 0.0;
        const uint32_t bins = n / 2 + 1;
        std::vector<double> er(bins), ei(bins);
        const uint32_t step = n > 4000 ? 37 : 1;
        for (uint32_t k = 0; k < bins; k += (k + step < bins || k + 1 == bins) ? step : bins - 1 - k) {
            double sr = 0.0, si = 0.0;
            for (uint32_t i = 0; i < n; ++i) {
                const double a = -TWO_PI * (double)(((uint64_t)k * i) % n) / n;
                sr += x[i] * std::cos(a);
                si += x[i] * std::sin(a);
            }
            rms += sr * sr + si * si;
            worst = std::max(worst, std::hypot(spec[2 * k] - sr, spec[2 * k + 1] - si));
            if (k == bins - 1)
                break;
        }
        rms = std::sqrt(rms / (double)(bins / step + 1));
        EXPECT_LT(worst / rms, 2e-6) << n;
        EXPECT_EQ(spec[1], 0.0f);
        EXPECT_EQ(spec[n + 1], 0.0f);

        // Back: n times the input.
        for (uint32_t i = 0; i < n; ++i)
            t[i] = 0.0f;
        stretch_fft_inverse(f, spec.data());
        double back = 0.0;
        for (uint32_t i = 0; i < n; ++i)
            back = std::max(back, std::fabs((double)t[i] / n - x[i]));
        EXPECT_LT(back, 2e-6) << n;
        stretch_fft_free(f);
    }
}

// The transform of a windowed frame taken in two halves is the transform of
// the products put into the time buffer, to the bit; with an odd half (30:
// the halves split a complex point) as with even ones.
TEST(StretchFft, ProductsInHalvesGiveTheSameSpectrum)
{
    for (uint32_t n : {30u, 40u, 11520u}) {
        stretch_fft *f = stretch_fft_plan(n);
        ASSERT_NE(f, nullptr) << n;
        const uint32_t half = n / 2;
        std::mt19937 rng(n + 1);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> a(half), wa(half), b(half), wb(half);
        for (std::vector<float> *v : {&a, &wa, &b, &wb})
            for (float &x : *v)
                x = u(rng);
        float *t = stretch_fft_time(f);
        for (uint32_t i = 0; i < half; ++i) {
            t[i] = a[i] * wa[i];
            t[i + half] = b[i] * wb[i];
        }
        std::vector<float> want(n + 2), got(n + 2);
        stretch_fft_forward(f, want.data());
        stretch_fft_forward_products(f, a.data(), wa.data(), b.data(), wb.data(), got.data());
        for (uint32_t k = 0; k < n + 2; ++k)
            ASSERT_EQ(got[k], want[k]) << n << ", float " << k;
        stretch_fft_free(f);
    }
}

TEST(StretchFft, RefusesLengthsItCannotTransform)
{
    for (uint32_t n : {0u, 2u, 3u, 11521u, 14u, 11520u * 7u})
        EXPECT_EQ(stretch_fft_plan(n), nullptr) << n;
    stretch_fft_free(nullptr);
}
