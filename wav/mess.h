// Frequency estimators shared by dravel-wav and dravel-check.
// All take one channel of interleaved float frames: a pointer to its first
// sample, the stride in samples between its values, and a count of values.
// They only read the samples. Compiled without fast-math and without fused
// multiply-add, so both programs compute the same digits.
#pragma once

#include <cstdint>

// Frequency (Hz) within [lo, hi] where the magnitude of the DTFT of the
// Hann-windowed signal is largest: a coarse scan over one second of signal
// and three refinements over all of it. -1.0 below 1024 samples or when the
// work array cannot be allocated.
double mess_dft(const float *x, uint32_t stride, uint32_t n, double rate,
                double lo, double hi);

// Mean rate of rising zero crossings, their instants interpolated linearly.
// Meaningful only for a single sine; -1.0 with fewer than 3 crossings.
double mess_null(const float *x, uint32_t stride, uint32_t n, double rate);

// 1200 * log2(a / b) when a > 0 and b > 0, else 0.0.
double mess_cent(double a, double b);

// Root mean square; 0.0 for n = 0.
double mess_rms(const float *x, uint32_t stride, uint32_t n);
