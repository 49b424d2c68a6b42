// The engine's FFT (stretch_fft.cpp): a real forward transform and its
// inverse, both unnormalised, both working on the plan's time buffer and on
// aligned spectra of the caller's. Its memory is taken in one piece when
// the plan is made; running a plan never allocates.
#pragma once

#include <cstdint>

struct stretch_fft;

// [lifecycle] Plans transforms of n real samples: n even, n / 2 without a
// prime factor above 5. Allocates; plans share no state, so any thread may
// make one at any time. Null when memory runs out or n does not fit.
stretch_fft *stretch_fft_plan(uint32_t n);

// [lifecycle] Frees plan and buffers. Null: nothing.
void stretch_fft_free(stretch_fft *f);

// The plan's time buffer: n real samples.
float *stretch_fft_time(stretch_fft *f);

// time -> freq: n/2 + 1 complex bins as interleaved re, im floats, written
// to `freq`. Leaves the time buffer unchanged.
void stretch_fft_forward(stretch_fft *f, float *freq);

// stretch_fft_forward of the n samples a[i] wa[i] (i < n / 2) followed by
// b[i] wb[i]. When n / 2 is even the products go straight into the
// transform's own arrays and the time buffer is left unchanged; else they
// pass through it.
void stretch_fft_forward_products(stretch_fft *f, const float *a, const float *wa, const float *b,
                                  const float *wb, float *freq);

// freq -> time, scaled by n. `freq` (n/2 + 1 bins) may be overwritten; the
// imaginary parts of bins 0 and n/2 are taken as zero.
void stretch_fft_inverse(stretch_fft *f, float *freq);

// stretch_fft_inverse, but the samples are left split and the time buffer
// as it was: sample 2j is (*re)[j], sample 2j + 1 is (*im)[j].
void stretch_fft_inverse_split(stretch_fft *f, float *freq, const float **re, const float **im);
