// FFTW3 single precision behind the engine's FFT interface. Plans are made
// in estimate mode: measuring takes seconds, is not reproducible and would
// make creation slow and the output differ from run to run.
#include "stretch_fft.h"

#include <fftw3.h>

#include <mutex>

struct stretch_fft {
    uint32_t n;
    float *time;
    fftwf_complex *freq;
    fftwf_plan forward;
    fftwf_plan inverse;
};

// FFTW's planner keeps global state and is not thread-safe; only executing a
// finished plan is. Every plan is made and destroyed under this lock, which
// process never takes.
static std::mutex planner_lock;

stretch_fft *stretch_fft_plan(uint32_t n)
{
    if (n < 2 || (n & 1u))
        return nullptr;
    stretch_fft *f = static_cast<stretch_fft *>(fftwf_malloc(sizeof(stretch_fft)));
    if (!f)
        return nullptr;
    f->n = n;
    f->forward = nullptr;
    f->inverse = nullptr;
    f->time = static_cast<float *>(fftwf_malloc(sizeof(float) * n));
    f->freq = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    if (f->time && f->freq) {
        try {
            std::lock_guard<std::mutex> hold(planner_lock);
            // FFTW_ESTIMATE leaves the arrays alone while planning.
            f->forward = fftwf_plan_dft_r2c_1d((int)n, f->time, f->freq, FFTW_ESTIMATE);
            f->inverse = fftwf_plan_dft_c2r_1d((int)n, f->freq, f->time, FFTW_ESTIMATE);
        } catch (...) {
            // The lock could not be had: fall through with what was planned.
        }
    }
    if (!f->forward || !f->inverse) {
        stretch_fft_free(f);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i)
        f->time[i] = 0.0f;
    for (uint32_t i = 0; i <= n / 2; ++i)
        f->freq[i][0] = f->freq[i][1] = 0.0f;
    return f;
}

void stretch_fft_free(stretch_fft *f)
{
    if (!f)
        return;
    try {
        std::lock_guard<std::mutex> hold(planner_lock);
        if (f->forward)
            fftwf_destroy_plan(f->forward);
        if (f->inverse)
            fftwf_destroy_plan(f->inverse);
    } catch (...) {
        // Without the lock a plan cannot be destroyed safely; leaking it is
        // the lesser harm.
    }
    fftwf_free(f->time);
    fftwf_free(f->freq);
    fftwf_free(f);
}

float *stretch_fft_time(stretch_fft *f) { return f->time; }

// The plans run on other arrays through FFTW's new-array calls, which
// need the same alignment as the arrays planned with (both 64-byte here)
// and the same placement (out of place).
void stretch_fft_forward(stretch_fft *f, float *freq)
{
    fftwf_execute_dft_r2c(f->forward, f->time, reinterpret_cast<fftwf_complex *>(freq));
}

void stretch_fft_inverse(stretch_fft *f, float *freq)
{
    fftwf_execute_dft_c2r(f->inverse, reinterpret_cast<fftwf_complex *>(freq), f->time);
}
