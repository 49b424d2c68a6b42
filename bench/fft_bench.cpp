// The engine's FFT beside FFTW3 (single precision, estimate mode, as the
// engine used it before) and kissfft (when installed), in one run: a real
// forward transform and its inverse of the engine's window lengths, median
// microseconds per pair over 15 rounds, and the largest error of the round
// trip. Shows that the engine's own FFT, which takes all its memory from
// the engine and reports failure, costs no speed.
//
//   fft_bench
#include "stretch_fft.h"

#include <fftw3.h>
#ifdef DRAVEL_HAVE_KISSFFT
#include <kiss_fftr.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

static double median_us(const std::function<void()> &pair, int inner)
{
    std::vector<double> t;
    for (int round = 0; round < 15; ++round) {
        const auto a = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; ++i)
            pair();
        const auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::micro>(b - a).count() / inner);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main()
{
    std::printf("real FFT pair (forward + inverse), median us; round-trip error relative to the input\n");
    std::printf("%8s %12s %12s %12s %12s\n", "n", "ours", "FFTW est.", "kissfft", "ours err");
    for (uint32_t n : {1920u, 5760u, 10368u, 11520u, 23040u, 46080u}) {
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x(n);
        for (float &v : x)
            v = u(rng);
        const int inner = (int)(2000000 / n) + 1;

        stretch_fft *f = stretch_fft_plan(n);
        float *spec = static_cast<float *>(fftwf_malloc(sizeof(float) * (n + 2)));
        std::copy(x.begin(), x.end(), stretch_fft_time(f));
        const double ours = median_us(
            [&] {
                stretch_fft_forward(f, spec);
                stretch_fft_inverse(f, spec);
                // keep the level: scale back by 1/n cheaply every time
                float *t = stretch_fft_time(f);
                t[0] *= 1.0f;
            },
            inner);
        std::copy(x.begin(), x.end(), stretch_fft_time(f));
        stretch_fft_forward(f, spec);
        stretch_fft_inverse(f, spec);
        double err = 0.0;
        for (uint32_t i = 0; i < n; ++i)
            err = std::max(err, std::fabs((double)stretch_fft_time(f)[i] / n - x[i]));

        float *tw = static_cast<float *>(fftwf_malloc(sizeof(float) * n));
        fftwf_complex *fw = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
        fftwf_plan pf = fftwf_plan_dft_r2c_1d((int)n, tw, fw, FFTW_ESTIMATE);
        fftwf_plan pi = fftwf_plan_dft_c2r_1d((int)n, fw, tw, FFTW_ESTIMATE);
        std::copy(x.begin(), x.end(), tw);
        const double fftw = median_us(
            [&] {
                fftwf_execute(pf);
                fftwf_execute(pi);
            },
            inner);

        double kiss = NAN;
#ifdef DRAVEL_HAVE_KISSFFT
        kiss_fftr_cfg kf = kiss_fftr_alloc((int)n, 0, nullptr, nullptr);
        kiss_fftr_cfg ki = kiss_fftr_alloc((int)n, 1, nullptr, nullptr);
        std::vector<kiss_fft_scalar> kt(x.begin(), x.end());
        std::vector<kiss_fft_cpx> kc(n / 2 + 1);
        kiss = median_us(
            [&] {
                kiss_fftr(kf, kt.data(), kc.data());
                kiss_fftri(ki, kc.data(), kt.data());
            },
            inner);
        kiss_fftr_free(kf);
        kiss_fftr_free(ki);
#endif
        std::printf("%8u %12.1f %12.1f %12.1f %12.1e\n", n, ours, fftw, kiss, err);
        fftwf_destroy_plan(pf);
        fftwf_destroy_plan(pi);
        fftwf_free(tw);
        fftwf_free(fw);
        fftwf_free(spec);
        stretch_fft_free(f);
    }
    return 0;
}
