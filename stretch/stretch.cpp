// dravel_stretch: creation, controls and the streaming around the spectral
// step.
//
// Timing. Each channel keeps the newest N input frames. After every H input
// frames (counted from reset, whatever the calls' sizes) one analysis covers
// those N frames and adds its output onto the same N positions of an
// accumulator. The last analysis touching a position is the one fired
// N - 1 frames after it, so when the next H inputs arrive the oldest H
// positions are final and leave as output, one per input frame. Output frame
// k + N therefore carries input frame k: the latency is N frames for every
// factor and every split into calls, and the output does not depend on the
// split either, because analyses happen at the same absolute frames.
#include "stretch_intern.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define STRETCH_HAVE_MXCSR 1
#endif

// ---------------------------------------------------------------------------
// Sizes

static bool smooth235(uint32_t m)
{
    while (m % 2 == 0)
        m /= 2;
    while (m % 3 == 0)
        m /= 3;
    while (m % 5 == 0)
        m /= 5;
    return m == 1;
}

uint32_t stretch_window_length(double rate)
{
    // 0.24 s, formed as rate * 24 / 100 so that 44100 Hz gives 10584 exactly
    // and the tie between 10368 and 10800 is seen as one.
    const double target = rate * 24.0 / 100.0;
    uint32_t best = 16;
    double bestDist = std::fabs(target - 16.0);
    const uint32_t top = (uint32_t)(target / 16.0) * 2 + 2;
    for (uint32_t m = 2; m <= top; ++m) {
        if (!smooth235(m))
            continue;
        const double d = std::fabs(target - 16.0 * m);
        if (d < bestDist) {  // strictly: on a tie the shorter stays
            best = 16 * m;
            bestDist = d;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Memory: every array in one allocation, each on a 64-byte boundary, so a
// failed creation has exactly one thing to give back.

static size_t take(size_t *offset, size_t bytes)
{
    const size_t at = (*offset + 63) & ~(size_t)63;
    *offset = at + bytes;
    return at;
}

static void clear_signal(dv_stretch *s)
{
    const size_t nc = (size_t)s->channels;
    const size_t cplx = s->specStride;
    std::memset(s->history, 0, sizeof(float) * nc * 2 * s->frame);
    std::memset(s->accum, 0, sizeof(float) * nc * s->frame);
    std::memset(s->ready, 0, sizeof(float) * nc * s->hop);
    std::memset(s->spectrum, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    std::memset(s->prevSpectrum, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    std::memset(s->outSpectrum, 0, sizeof(float) * nc * cplx);
    std::memset(s->preSpectrum, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    std::memset(s->postSpectrum, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    std::memset(s->tailSpectrum, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    std::memset(s->tailOut, 0, sizeof(float) * (nc * cplx + SPECTRUM_ROOM));
    s->preClock = 0.0;
    s->lastOnset = 0.0;
    s->tail = 0;
    std::memset(s->power, 0, sizeof(float) * (s->bins + POWER_ROOM));
    std::memset(s->cross, 0, sizeof(float) * (s->bins + POWER_ROOM));
    std::memset(s->prevPower, 0, sizeof(float) * (s->bins + POWER_ROOM));
    std::memset(s->powerRing, 0, sizeof(float) * 8 * s->bins);
    std::memset(s->psi, 0, sizeof(double) * s->bins);
    std::memset(s->prevPsi, 0, sizeof(double) * s->bins);
    std::memset(s->rotAngle, 0, sizeof(double) * s->bins);
    std::memset(s->prevRotAngle, 0, sizeof(double) * s->bins);
    std::memset(s->tag, 0, sizeof(uint64_t) * s->bins);
    std::memset(s->prevTag, 0, sizeof(uint64_t) * s->bins);
    std::memset(s->blockEnergy, 0, sizeof(float) * (s->frame / s->onsetBlock + 1));
    std::memset(s->looseGain, 0, sizeof(float) * s->bins);
    std::memset(s->loose, 0, sizeof(float) * (s->bins + POWER_ROOM));
    // Tags hold the number of the analysis that wrote them; starting the
    // count at 1 keeps the zeroed tags from matching the first analysis.
    s->analyses = 1;
    s->fill = 0;
    s->ring = 0;
    s->peak = 0.0f;
    s->onset = 0.0;
    s->attack = 0;
    s->jump = 0.0f;
    s->prevInverse = 1.0;
    s->noiseClock = 0.0;
}

// One array of `count` elements at the next 64-byte boundary: its pointer
// is set when the block exists (base not null), only counted before.
template <typename T>
static void place(T **array, char *base, size_t *offset, size_t count)
{
    const size_t at = take(offset, sizeof(T) * count);
    if (base)
        *array = reinterpret_cast<T *>(base + at);
}

// Where every array lives in the block at base, in one walk used twice: with
// no block to measure it (the bytes it needs), then to set the pointers.
// The sizes (frame, hop, bins, specStride, maxPeaks, onsetBlock) are set.
static size_t lay_out(dv_stretch *s, char *base)
{
    const size_t nc = (size_t)s->channels, n = s->frame, h = s->hop, b = s->bins;
    const size_t sp = s->specStride, mp = s->maxPeaks;
    size_t total = 0;
    place(&s->window, base, &total, n);
    place(&s->history, base, &total, nc * 2 * n);
    place(&s->accum, base, &total, nc * n);
    place(&s->ready, base, &total, nc * h);
    place(&s->spectrum, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->prevSpectrum, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->outSpectrum, base, &total, nc * sp);
    place(&s->preSpectrum, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->postSpectrum, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->tailSpectrum, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->tailOut, base, &total, nc * sp + SPECTRUM_ROOM);
    place(&s->fadeCurve, base, &total, n);
    place(&s->tailGate, base, &total, n);
    place(&s->power, base, &total, b + POWER_ROOM);
    place(&s->prevPower, base, &total, b + POWER_ROOM);
    place(&s->powerRing, base, &total, 8 * b);
    place(&s->cross, base, &total, b + POWER_ROOM);
    place(&s->psi, base, &total, b);
    place(&s->prevPsi, base, &total, b);
    place(&s->rotAngle, base, &total, b);
    place(&s->prevRotAngle, base, &total, b);
    place(&s->tag, base, &total, b);
    place(&s->prevTag, base, &total, b);
    // Four more: the peak search writes each candidate before it knows.
    place(&s->peaks, base, &total, mp + 4);
    place(&s->regionLo, base, &total, mp);
    place(&s->regionHi, base, &total, mp);
    place(&s->peakOmega, base, &total, mp);
    place(&s->peakScratch, base, &total, mp);
    place(&s->peakRef, base, &total, mp);
    place(&s->placeRegion, base, &total, mp);
    place(&s->placeTarget, base, &total, mp);
    place(&s->placeWhole, base, &total, mp);
    place(&s->placeJ0, base, &total, mp);
    place(&s->placeJ1, base, &total, mp);
    place(&s->placeFrac, base, &total, mp);
    place(&s->placeTr, base, &total, mp);
    place(&s->placeTi, base, &total, mp);
    place(&s->placeGain, base, &total, mp);
    place(&s->placeRotR, base, &total, mp);
    place(&s->placeRotI, base, &total, mp);
    place(&s->placeTurn, base, &total, mp);
    place(&s->placePsi, base, &total, mp);
    place(&s->placeRot, base, &total, mp);
    place(&s->placeGoOn, base, &total, mp);
    place(&s->placeMoving, base, &total, mp);
    place(&s->placeNoise, base, &total, mp);
    place(&s->blockEnergy, base, &total, n / s->onsetBlock + 1);
    place(&s->looseGain, base, &total, b);
    place(&s->loose, base, &total, b + POWER_ROOM);
    place(&s->powerSums, base, &total, 2 * (b + 1));
    place(&s->onsetTurn, base, &total, 2 * b);
    place(&s->moveTwiddle, base, &total, 2 * MOVE_SIZE);
    place(&s->moveSignal, base, &total, nc * 2 * MOVE_SIZE);
    place(&s->moveTurn, base, &total, 3 * MOVE_SIZE);
    place(&s->moveKept, base, &total, MOVE_KEPT * 3 * MOVE_SIZE);
    return total;
}

static dv_stretch *create(double rate, int channels, int block, int config)
{
    if (!stretch_rate_valid(rate) || channels < 1 || channels > STRETCH_MAX_CHANNELS || block < 1 ||
        config != 0)
        return nullptr;

    dv_stretch *s = static_cast<dv_stretch *>(std::calloc(1, sizeof(dv_stretch)));
    if (!s)
        return nullptr;
    s->rate = rate;
    s->factor = 1.0;
    s->channels = channels;
    s->frame = stretch_window_length(rate);
    s->hop = s->frame / 8;
    s->bins = s->frame / 2 + 1;
    // Peaks are strict maxima over +-2 bins, so at most one in three bins.
    s->maxPeaks = s->bins / 3 + 2;
    // Each channel's spectrum starts on a 64-byte boundary, as the FFT's own
    // arrays do, so the transforms can read and write it in place of them.
    s->specStride = (uint32_t)((2 * (size_t)s->bins + 15) & ~(size_t)15);
    s->onsetBlock = (uint32_t)std::lround(rate / 2000.0);
    if (s->onsetBlock < 4)
        s->onsetBlock = 4;

    s->arena = std::malloc(lay_out(s, nullptr) + 64);
    if (!s->arena) {
        std::free(s);
        return nullptr;
    }
    lay_out(s, reinterpret_cast<char *>(((uintptr_t)s->arena + 63) & ~(uintptr_t)63));

    s->fft = stretch_fft_plan(s->frame);
    if (!s->fft) {
        std::free(s->arena);
        std::free(s);
        return nullptr;
    }

    // Periodic Hann for analysis and synthesis. Squared and summed over the
    // eight windows overlapping any frame it is constant (3.0); the sum is
    // taken here rather than assumed, so the factor-1 path reconstructs the
    // input to rounding.
    const uint32_t n = s->frame, h = s->hop;
    for (uint32_t i = 0; i < n; ++i)
        s->window[i] = (float)(0.5 - 0.5 * std::cos(TWO_PI * (double)i / (double)n));
    double overlap = 0.0;
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = i; j < n; j += h)
            overlap += (double)s->window[j] * s->window[j];
    overlap /= (double)h;
    s->outScale = (float)(1.0 / ((double)n * overlap));
    // The twiddles of each pass of the moving partials' FFT side by side:
    // the pass over groups of 2 h points uses e^(-2 pi i k / 2h), k < h,
    // at [h - 1 + k] (real parts, then imaginary parts MOVE_SIZE further).
    for (uint32_t h = 1; h < MOVE_SIZE; h <<= 1)
        for (uint32_t k = 0; k < h; ++k) {
            const uint32_t j = k * (MOVE_SIZE / 2 / h);
            s->moveTwiddle[h - 1 + k] = std::cos(TWO_PI * (double)j / MOVE_SIZE);
            s->moveTwiddle[MOVE_SIZE + h - 1 + k] = -std::sin(TWO_PI * (double)j / MOVE_SIZE);
        }

    clear_signal(s);
    return s;
}

// Moves the finished H positions to the output queue, opens H new ones and
// turns the rings on, so the oldest H history frames are the next to be
// overwritten.
static void advance(dv_stretch *s)
{
    const uint32_t n = s->frame, h = s->hop;
    for (int c = 0; c < s->channels; ++c) {
        float *a = s->accum + (size_t)c * n + s->ring;
        std::memcpy(s->ready + (size_t)c * h, a, sizeof(float) * h);
        std::memset(a, 0, sizeof(float) * h);
    }
    s->ring = s->ring + h == n ? 0 : s->ring + h;
}

static void unbind(dv_stretch *s)
{
    for (int c = 0; c < STRETCH_MAX_CHANNELS; ++c) {
        s->in[c] = nullptr;
        s->out[c] = nullptr;
    }
}

static void process(dv_stretch *s, uint32_t frames)
{
    const uint32_t n = s->frame, h = s->hop;
    uint32_t done = 0;
    float peak = s->peak;
    while (done < frames) {
        uint32_t step = h - s->fill;
        if (step > frames - done)
            step = frames - done;
        for (int c = 0; c < s->channels; ++c) {
            // Logical position N - H + fill, and its copy N further on.
            const uint32_t at = (s->ring == 0 ? n - h : s->ring - h) + s->fill;
            float *dst = s->history + (size_t)c * 2 * n + at;
            if (s->in[c])
                stretch_read_clean(s->in[c] + (ptrdiff_t)done * s->inStride[c], s->inStride[c], step, dst);
            else
                std::memset(dst, 0, sizeof(float) * step);
            std::memcpy(dst + n, dst, sizeof(float) * step);
            const float *src = s->ready + (size_t)c * h + s->fill;
            for (uint32_t i = 0; i < step; ++i) {
                const float m = std::fabs(src[i]);
                peak = m > peak ? m : peak;
            }
            if (s->out[c]) {
                float *o = s->out[c] + (ptrdiff_t)done * s->outStride[c];
                const ptrdiff_t os = s->outStride[c];
                for (uint32_t i = 0; i < step; ++i)
                    o[(ptrdiff_t)i * os] = src[i];
            }
        }
        s->fill += step;
        done += step;
        if (s->fill == h) {
            stretch_analyse(s);
            advance(s);
            s->fill = 0;
        }
    }
    s->peak = peak;
}

// ---------------------------------------------------------------------------
// The C boundary. Nothing below throws; creation and destruction catch
// anything that might, so no exception ever reaches a caller.

extern "C" {

dv_stretch *dv_stretch_create(double rate, int channels, int block, int config)
{
    try {
        return create(rate, channels, block, config);
    } catch (...) {
        return nullptr;
    }
}

void dv_stretch_destroy(dv_stretch *s)
{
    if (!s)
        return;
    try {
        stretch_fft_free(s->fft);
    } catch (...) {
    }
    std::free(s->arena);
    std::free(s);
}

void dv_stretch_set_factor(dv_stretch *s, double factor)
{
    if (!s)
        return;
    s->factor = stretch_factor_sanitize(factor);
}

double dv_stretch_get_factor(const dv_stretch *s)
{
    return s ? s->factor : 1.0;
}

void dv_stretch_reset(dv_stretch *s)
{
    if (!s)
        return;
    clear_signal(s);
}

double dv_stretch_latency_seconds(const dv_stretch *s)
{
    return s ? (double)s->frame / s->rate : 0.0;
}

uint32_t dv_stretch_block_frames(const dv_stretch *s)
{
    return s ? s->frame : 0;
}

uint32_t dv_stretch_interval_frames(const dv_stretch *s)
{
    return s ? s->hop : 0;
}

int dv_stretch_channels(const dv_stretch *s)
{
    return s ? s->channels : 0;
}

void dv_stretch_set_channel(dv_stretch *s, int channel, const float *in, int inStride, float *out,
                            int outStride)
{
    if (!s || channel < 0 || channel >= s->channels)
        return;
    s->in[channel] = in;
    s->inStride[channel] = inStride < 1 ? 1 : inStride;
    s->out[channel] = out;
    s->outStride[channel] = outStride < 1 ? 1 : outStride;
}

void dv_stretch_process(dv_stretch *s, int frames)
{
    if (!s)
        return;
    if (frames > 0) {
#ifdef STRETCH_HAVE_MXCSR
        // Flush denormals to zero while we run (decaying tails would
        // otherwise crawl through the slow path), and give the caller its
        // own floating-point mode back.
        const unsigned int callerMode = _mm_getcsr();
        _mm_setcsr(callerMode | 0x8040u);
#endif
        process(s, (uint32_t)frames);
#ifdef STRETCH_HAVE_MXCSR
        _mm_setcsr(callerMode);
#endif
    }
    unbind(s);
}

float dv_stretch_peak_reset(dv_stretch *s)
{
    if (!s)
        return 0.0f;
    const float p = s->peak;
    s->peak = 0.0f;
    return p;
}

}  // extern "C"
