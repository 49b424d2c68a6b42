// Frequency estimators shared by dravel-wav and dravel-check, and the
// self-check's test signal. The estimators take one channel of interleaved
// float frames: a pointer to its first sample, the stride in samples between
// its values, and a count of values; they only read the samples. Compiled
// without fast-math and without fused multiply-add, so both programs compute
// the same digits.
#pragma once

#include <cstdint>

// 2 pi as every estimator, test signal and test tone of the programs uses
// it: the double nearest to it, so all of them compute the same digits.
inline constexpr double ZWEI_PI = 6.283185307179586;

// Frequency (Hz) within [lo, hi] where the magnitude of the DTFT of the
// Hann-windowed signal is largest: a coarse scan over one second of signal
// and three refinements over all of it. -1.0 below 1024 samples or when the
// work array cannot be allocated.
double mess_dft(const float *x, uint32_t stride, uint32_t n, double rate, double lo, double hi);

// Mean rate of rising zero crossings, their instants interpolated linearly.
// Meaningful only for a single sine; -1.0 with fewer than 3 crossings.
double mess_null(const float *x, uint32_t stride, uint32_t n, double rate);

// 1200 * log2(a / b) when a > 0 and b > 0, else 0.0.
double mess_cent(double a, double b);

// Root mean square; 0.0 for n = 0.
double mess_rms(const float *x, uint32_t stride, uint32_t n);

// The three estimates of mess_dft, mess_null and mess_rms over a signal of
// n values that is never held whole: `lies` hands out `anzahl` values from
// value `ab` on into `ziel` (0 on success), always in order, in pieces of
// at most 65536 values, in up to four sweeps that each start again at value
// 0. The results are those of the three functions over the whole signal,
// bit for bit. The memory taken is about 1 MB whatever n.
struct mess_werte {
    double dft, null, rms;
};
typedef int (*mess_leser)(void *kontext, uint32_t ab, uint32_t anzahl, float *ziel);
// 0 and *w filled; 1 when `lies` failed; 2 when memory ran out.
int mess_stueckweise(mess_leser lies, void *kontext, uint32_t n, double rate, double lo, double hi,
                     mess_werte *w);

// The self-check's test signal, `frames` interleaved stereo frames: on the
// left 0.5 * sin(i * (ZWEI_PI * hz) / rate), computed in double in exactly
// this order and rounded to float once; on the right the same value negated.
void mess_sinus_gegenphasig(float *puffer, uint32_t frames, double hz, double rate);
