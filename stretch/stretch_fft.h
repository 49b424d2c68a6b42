// The engine's FFT, behind two calls so another library can take FFTW's
// place: a real forward transform and its inverse, both unnormalised, both
// working on buffers the plan owns (FFTW runs fastest, and never allocates,
// on the aligned arrays it was planned with).
#pragma once

#include <cstdint>

struct stretch_fft;

// [lifecycle] Plans transforms of n real samples (n even). Allocates; safe to
// call from several threads at once (planning is serialised inside). Null
// when memory runs out.
stretch_fft *stretch_fft_plan(uint32_t n);

// [lifecycle] Frees plan and buffers. Null: nothing.
void stretch_fft_free(stretch_fft *f);

// The plan's buffers: n real samples, and n/2 + 1 complex bins stored as
// interleaved re, im floats.
float *stretch_fft_time(stretch_fft *f);
float *stretch_fft_freq(stretch_fft *f);

// time -> freq. Leaves the time buffer unchanged.
void stretch_fft_forward(stretch_fft *f);

// freq -> time, scaled by n. Destroys the freq buffer (the inverse real
// transform works in place on it); bins 0 and n/2 must have zero imaginary
// parts.
void stretch_fft_inverse(stretch_fft *f);
