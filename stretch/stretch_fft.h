// The engine's FFT, behind two calls so another library can take FFTW's
// place: a real forward transform and its inverse, both unnormalised, both
// working on the plan's time buffer and on aligned spectra of the caller's
// (FFTW never allocates when it runs, and keeps its speed, on arrays aligned
// as the ones it was planned with).
#pragma once

#include <cstdint>

struct stretch_fft;

// [lifecycle] Plans transforms of n real samples (n even). Allocates; safe to
// call from several threads at once (planning is serialised inside). Null
// when memory runs out.
stretch_fft *stretch_fft_plan(uint32_t n);

// [lifecycle] Frees plan and buffers. Null: nothing.
void stretch_fft_free(stretch_fft *f);

// The plan's time buffer: n real samples.
float *stretch_fft_time(stretch_fft *f);

// time -> freq: n/2 + 1 complex bins as interleaved re, im floats, written
// to `freq`, which must start on a 64-byte boundary. Leaves the time
// buffer unchanged.
void stretch_fft_forward(stretch_fft *f, float *freq);

// freq -> time, scaled by n. `freq` (64-byte aligned, n/2 + 1 bins) is
// destroyed (the inverse real transform works in place on it); bins 0 and
// n/2 must have zero imaginary parts.
void stretch_fft_inverse(stretch_fft *f, float *freq);
