// Inner kernels of the estimators, visible to their tests only.
#pragma once

#include <cstdint>

// Magnitude of sum over l < len of y[l] * e^(-i*omega*l) for m frequency
// points f[0..m-1] (Hz at the given rate), each written to betrag[j]. The
// phasor e^(-i*omega*l) is advanced by one complex multiply per sample and
// renormalised to length 1 after every 1024th sample.
//
// mess_betraege computes several points side by side in vector registers;
// mess_betraege_einfach is the plain one-point-at-a-time loop it must match
// bit for bit (each point keeps exactly its own sequence of roundings).
void mess_betraege(const double *y, uint32_t len, double rate, const double *f, uint32_t m, double *betrag);
void mess_betraege_einfach(const double *y, uint32_t len, double rate, const double *f, uint32_t m,
                           double *betrag);

// mess_dft with a chosen magnitude kernel, so the plain loop can be run
// through the whole estimator for comparison.
typedef void (*mess_kern)(const double *y, uint32_t len, double rate, const double *f, uint32_t m,
                          double *betrag);
double mess_dft_mit_kern(const float *x, uint32_t stride, uint32_t n, double rate, double lo, double hi,
                         mess_kern kern);
