// The frequency that the delay-line engine actually produces for a steady
// sine, used by dravel-check to judge what it measures at the engine's output,
// and the judgements the report makes on its measurements.
//
// The engine reads its ring with two taps that sweep at the factor and jump
// back by the delay length once per tap cycle; for a sine the jump is a phase
// step, and the crossfade between the taps turns the steps into a small
// constant frequency offset. The offset is the pump rate p = 2(1 - F) R / L
// (how often a tap jumps, signed) times the phase step w that one jump of
// L/2 frames makes in a tone of f Hz, folded into (-0.5, 0.5]. Since |w| is
// at most 0.5 the offset never exceeds g = |1 - F| R / L.
#pragma once

#include <cstdint>

struct frequenz_modell {
    double ideal;          // Hz, ton * faktor (or the caller's ideal)
    double pumprate;       // p, Hz, negative for factors above 1
    double grenze;         // g, Hz, |p| / 2
    double phasenschritt;  // w, in (-0.5, 0.5]; 0 in bypass
    double modell;         // ideal + w * p, Hz
    double grenze_cent;    // |cents(ideal + g, ideal)|
};

// The model of one run at `rate` Hz with delay length `laenge` frames, input
// tone `ton` Hz and factor `faktor`. `ideal` is the frequency the run should
// reach (ton * faktor, or a rounder constant the caller prefers); with
// `bypass` non-zero the ideal and the model are the input tone and the bound
// is 0.
frequenz_modell modell_rechnen(double rate, uint32_t laenge, double ton, double faktor, int bypass,
                               double ideal);

// Judgements of the report. Every comparison is an ordered one, so a NaN
// anywhere fails, and a failed estimate (-1 Hz) fails against any model.

// The measured frequency agrees with the model to better than 0.02 Hz.
bool modell_getroffen(double gemessen, const frequenz_modell &m);

// The measured offset from the ideal stays within the model bound (plus a
// micro-hertz for rounding, so the bypass case asks for 440 Hz exactly).
bool unter_modellgrenze(double gemessen, const frequenz_modell &m);

// Both estimators agree to better than 3 cents.
bool schaetzer_einig(double cent_dft, double cent_null);

// The output level stays strictly between 0.7 and 1.3 times the input level.
bool pegel_gehalten(double rms_ein, double rms_aus);

// A deviation of d cents is within `schranke` cents (equal still passes).
bool innerhalb_schranke(double d, double schranke);
