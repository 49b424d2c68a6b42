// The retune's engine: the delay line of dravel_dsp or the high-quality
// engine of dravel_stretch behind one face, so the retune drives either the
// same way: create, latency, factor in effect, block, process, peak,
// destroy.
#pragma once

#include <dravel_dsp.h>
#include <dravel_stretch.h>

#include <cstdint>

enum motor_art {
    MOTOR_DELAY_LINE,  // dravel_dsp's delay line: low latency
    MOTOR_HQ,          // dravel_stretch's spectral engine: high quality
};

// What the command line asked for.
struct motor_wahl {
    motor_art art;
    double rate;       // 1000 to 768000 Hz, checked by the caller
    uint32_t kanaele;  // 1 to 8, checked by the caller
    uint32_t block;    // the most frames one motor_verarbeiten call is given
    uint32_t delay;    // delay line: the length asked for in frames
    double crossfade;  // delay line: used when > 0, else the engine's default
    double faktor;     // as asked for; the engine limits it
};

// One engine of either kind. Exactly one of the handles is set between
// motor_erzeugen and motor_zerstoeren; a zeroed record holds none.
struct motor {
    motor_art art;
    uint32_t kanaele;
    uint32_t delay;  // the delay-line length asked for, which the report shows
    dv_engine *engine;
    dv_stretch *hq;
};

// How the report and the complaints name each kind.
struct motor_texte {
    const char *name;           // the report's engine line
    const char *block;          // the label of the report's block line
    int latenz_stellen;         // decimals of the latency in ms on that line
    const char *nicht_erzeugt;  // the complaint when creation fails
};

const motor_texte *motor_texte_von(motor_art art);

// Creates the engine of the kind asked for, sets the factor and clears its
// signal state. False when it could not be created (memory ran out); then
// the record holds no engine, only its kind.
bool motor_erzeugen(motor *m, const motor_wahl *w);

// Seconds the output lags behind the input.
double motor_latenz(const motor *m);

// The factor in effect, after the engine's fall-back and limit.
double motor_faktor(const motor *m);

// The frames the report's block line shows: the high-quality engine's
// window, or the delay-line length asked for (not the one the engine
// settled on).
uint64_t motor_block(const motor *m);

// True when motor_verarbeiten may write its output over its input.
bool motor_am_ort(const motor *m);

// Processes `frames` interleaved frames of every channel from `ein` to
// `aus` (the same buffer when motor_am_ort).
void motor_verarbeiten(motor *m, const float *ein, float *aus, uint32_t frames);

// The largest absolute output sample since the previous call; then clears it.
float motor_spitze(motor *m);

// The delay line's counters: frames processed and underruns noted. False,
// and nothing written, for an engine that keeps none.
bool motor_zaehler(const motor *m, uint64_t *frames, uint64_t *aussetzer);

// Releases the engine; the record then holds none. A record that holds none
// is left as it is.
void motor_zerstoeren(motor *m);
