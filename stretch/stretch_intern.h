// Inside dravel_stretch: the engine record and the helpers its translation
// units share. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dravel_stretch.h"
#include "stretch_fft.h"

// Factor limits: two octaves either way. Beyond them the peaks' regions
// overlap or leave the band so far that the result is no longer a retune.
#define STRETCH_FACTOR_MIN 0.25
#define STRETCH_FACTOR_MAX 4.0

// Rates the window table covers; outside them the window would be shorter
// than a few hops or absurdly long.
#define STRETCH_RATE_MIN 1000.0
#define STRETCH_RATE_MAX 768000.0

#define STRETCH_MAX_CHANNELS 8

// A moving partial is followed through the window in the time domain: its
// bins within MOVE_CORE of the peak become a complex signal of MOVE_SIZE
// points spread over the window (a power of two), where its phase is read
// and scaled sample by sample.
#define MOVE_SIZE 128
#define MOVE_CORE 32
// The test for movement works out a partial's signal and phases, which
// following it needs again: they are kept for this many partials per
// analysis (the rest work them out twice).
#define MOVE_KEPT 16

// The one 2pi of the library (and of the tests that look inside it).
constexpr double TWO_PI = 6.283185307179586476925286766559;

// Zeroed floats behind the last channel of the input spectra: moving a
// region reads up to one bin past the band's end, with a zero weight.
#define SPECTRUM_ROOM 4
// Zeroed floats behind the summed powers and cross products: the search
// for the minimum between two peaks and the regions' sums read eight bins
// at a time.
#define POWER_ROOM 8

// Input samples are limited to +-1e6 (120 dB above full scale) so that the
// summed powers of a window can never overflow a float.
#define STRETCH_SAMPLE_MAX 1.0e6f

struct dv_stretch {
    double rate;
    double factor;  // in effect; set only through stretch_factor_sanitize
    int channels;
    uint32_t frame;       // window and FFT length N
    uint32_t hop;         // frames between analyses H = N / 8
    uint32_t bins;        // N / 2 + 1
    uint32_t specStride;  // floats from one channel's spectrum to the next's:
                          // 2 * bins rounded up to 16 (64 bytes)
    uint32_t maxPeaks;
    uint32_t fill;        // input frames of the current hop taken so far (0..H-1)
    uint64_t analyses;    // analyses since reset; tags the stored peak phases
    float peak;           // largest |output| since the last peak_reset
    float outScale;       // 1 / (N * sum of squared overlapping windows)
    uint32_t onsetBlock;  // frames per block of the attack detector (about 0.5 ms)
    double onset;         // this analysis' attack, frames from the window's centre (0: none)
    int32_t attack;       // 1: the window holds an attack (at `onset`)
    float jump;           // how far the attack's block stands out of the blocks
                          // before it (energy ratio; 0: none)
    double prevInverse;   // 1 / factor of the previous analysis
    double noiseClock;    // (factor - 1) x frames from the last attack to this
                          // window's centre, summed per hop
    double preClock;      // the same clock run on from before the current attack
    double lastOnset;     // the last attack, frames from this window's centre
    int32_t tail;         // 1: tailOut holds this analysis' moved tail, to be
                          // gated in time: silent before frame sample tailOpen,
                          // fading in over tailRamp frames (tailGate)
    uint32_t tailOpen;
    uint32_t tailRamp;

    stretch_fft *fft;  // one plan, used by each channel in turn
    float *window;     // periodic Hann, N

    // Per channel (channel c at [c * length]).
    // History and accumulator are rings that turn by H per analysis instead
    // of moving their contents: logical position i is physical (ring + i)
    // mod N. The history holds each frame twice, at p and p + N, so the
    // newest N frames always lie contiguously from ring on.
    uint32_t ring;   // multiple of H, below N
    float *history;  // newest N input frames (the last H being filled), 2 * N
    float *accum;    // overlap-add sums of output positions still open, N
    float *ready;    // finished output of the current hop, H
    // Spectra: channel c at [c * specStride]; the floats between one
    // channel's bins and the next channel stay zero.
    float *spectrum;      // this analysis' spectrum (+ SPECTRUM_ROOM at the end)
    float *prevSpectrum;  // previous analysis' spectrum (likewise)
    float *outSpectrum;   // synthesis spectrum
    float *preSpectrum;   // in a window with an attack: the part before it
    float *postSpectrum;  // ... and the rest
    float *tailSpectrum;  // in a window with an attack: the part after it, moved as noise
    float *tailOut;       // ... once moved (synthesised apart and gated in time)
    float *fadeCurve;     // the fade of a frame split in two, N
    float *tailGate;      // the gate's fade, N

    // Shared by all channels.
    float *power;  // summed |X|^2 per bin (+ POWER_ROOM)
    float *prevPower;
    float *powerRing;  // the summed power of the last eight analyses,
                       // bins each, analysis a at (a mod 8)
    float *cross;      // summed Re(X[k] conj X[k+1]) per bin (+ POWER_ROOM)
    double *psi;       // output phase at the bins where a peak landed
    double *prevPsi;
    double *rotAngle;  // the turn its region was given there
    double *prevRotAngle;
    uint64_t *tag;  // analysis number that wrote psi[k]
    uint64_t *prevTag;
    uint32_t *peaks;     // peak bins of this analysis, ascending
    uint32_t *regionLo;  // first and last bin of each peak's region
    uint32_t *regionHi;
    double *peakOmega;  // each peak's instantaneous frequency, rad per frame
    double *peakScratch;
    uint8_t *peakRef;  // each peak's reference channel
    // Per region that stays in the band, in peak order (stretch_spectral.cpp).
    uint32_t *placeRegion;  // which region
    int32_t *placeTarget;   // output bin whose phase the region continues
    int32_t *placeWhole;    // whole bins of the translation, as j - k
    int32_t *placeJ0;       // first and last source bin taken
    int32_t *placeJ1;
    float *placeFrac;  // fractional part of the translation
    float *placeTr;    // the value the region lands with at its centre
    float *placeTi;
    float *placeGain;  // energy correction
    float *placeRotR;  // rotation times gain
    float *placeRotI;
    double *placeTurn;     // phase to continue with, or the turn of a restart
    double *placePsi;      // output phase at the target bin
    double *placeRot;      // the turn given to the region
    int32_t *placeGoOn;    // 1: the phase continues; 0: it restarts
    int32_t *placeNoise;   // per region: 1 where an attack window moves it as noise
    int32_t *placeMoving;  // a moving partial, followed in the time domain:
                           // 1, or 2 + its slot in moveKept; else 0
    float *blockEnergy;    // energy per detector block of the window, kept from
                           // one analysis to the next (zero after reset)
    float *looseGain;      // per output bin: 1 where it is read around an
                           // attack (its source is loose), else -1
    float *loose;          // per bin: 1 where it carries no steady partial
    double *powerSums;     // running sums of the summed power over blocks of
                           // bins, 2 x (bins + 1)
    float *onsetTurn;      // e^(2 pi i k onset / N) per bin, complex
    double *moveTwiddle;   // e^(-2 pi i k / 2h), k < h, per pass of the moving
                           // partials' FFT (stretch.cpp): real parts, then
                           // imaginary parts, MOVE_SIZE each
    double *moveSignal;    // per channel a moving partial's complex signal:
                           // MOVE_SIZE real parts, then MOVE_SIZE imaginary
    double *moveTurn;      // per point its phase, then the cosine and the sine
                           // of the turn applied there, MOVE_SIZE each
    double *moveKept;      // per kept moving partial its reference channel's
                           // signal (as moveSignal) and phases, 3 x MOVE_SIZE

    // Bindings for the next process call.
    const float *in[STRETCH_MAX_CHANNELS];
    ptrdiff_t inStride[STRETCH_MAX_CHANNELS];
    float *out[STRETCH_MAX_CHANNELS];
    ptrdiff_t outStride[STRETCH_MAX_CHANNELS];

    void *arena;  // every array above lives in this one allocation
};

// Compiled without fast-math (stretch_bits.cpp).
double stretch_factor_sanitize(double factor);
bool stretch_rate_valid(double rate);
// Copies n samples in[0], in[stride], ... to dst, turning Inf and NaN into
// silence and limiting the rest to +-STRETCH_SAMPLE_MAX.
void stretch_read_clean(const float *in, ptrdiff_t stride, uint32_t n, float *dst);

// Window length for a rate: the multiple of 16 with no prime factor above 5
// (fast FFT sizes) nearest to 0.24 s; on a tie the shorter.
uint32_t stretch_window_length(double rate);

// One analysis and synthesis over the full history of every channel; adds
// the result to the accumulators (stretch_spectral.cpp).
void stretch_analyse(dv_stretch *s);
