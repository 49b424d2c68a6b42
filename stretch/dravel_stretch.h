/*
 * dravel_stretch — high-quality streaming pitch shifter that keeps duration.
 *
 * This is dravel's own engine behind the interface the programs were
 * written against. A spectral engine: every `interval` input frames it
 * analyses the newest `block` frames of each channel, moves each spectral
 * peak with its region to factor x its measured frequency, continues its
 * phase exactly and adds the result back. All channels share each region's
 * phase turn, so the stereo image passes unchanged. The output is the
 * input's length, delayed by a constant latency that depends only on the
 * sample rate (0.240 s at 48000 Hz; 0.235 to 0.240 s at the common rates
 * from 8000 to 192000 Hz), never on the factor or on how the caller splits
 * its blocks. At factor 1.0 the output is the input delayed by the latency,
 * to within transform rounding.
 *
 * Typical use (interleaved stereo):
 *
 *     dv_stretch *s = dv_stretch_create(48000.0, 2, 512, 0);
 *     dv_stretch_set_factor(s, 432.0 / 440.0);
 *     dv_stretch_reset(s);
 *     for each block of n <= 512 frames:
 *         dv_stretch_set_channel(s, 0, in + 0, 2, out + 0, 2);
 *         dv_stretch_set_channel(s, 1, in + 1, 2, out + 1, 2);
 *         dv_stretch_process(s, n);
 *     dv_stretch_destroy(s);
 *
 * Latency and how to compensate it: output frame k + L carries input frame
 * k, where L = round(rate x dv_stretch_latency_seconds()) frames (exactly
 * dv_stretch_block_frames()). Feed L frames of silence after the input and
 * drop the first L frames of the output.
 *
 * Units: rates in Hz, latency in seconds, lengths and strides in frames and
 * floats. Samples are floats at a full scale of +-1.0; Inf and NaN input
 * samples are read as 0 and others are limited to +-1e6. Output is never
 * clipped (peaks can exceed the input's slightly at equal loudness).
 *
 * Thread roles. Every function below names one of them; dravel_dsp.h and
 * dravel_stretch.h use the same five:
 *
 *   [audio]      the thread that processes the object's audio. Real-time
 *                safe: no allocation, lock, wait, system call or I/O; bounded
 *                work per call.
 *   [control]    any thread, also while [audio] calls run. Lock-free; a
 *                value it writes reaches the audio thread at the next block.
 *   [monitoring] any thread that watches meters and counters. Lock-free
 *                (atomic load, add or exchange).
 *   [analysis]   the FIFO's single consumer thread. Lock-free, never waits.
 *   [lifecycle]  create, prepare, reset and destroy. Must not overlap any
 *                other call on the same object. Create allocates and
 *                destroy releases; reset (and prepare, which resets) is
 *                real-time safe. Different objects share nothing.
 *
 * An engine has no [control] setters and no [monitoring] meters: the factor,
 * the channel bindings and the peak meter belong to its one [audio] thread.
 * Different engines may run on different threads at once. dv_stretch_process
 * switches the processor to flush denormals to zero while it runs and
 * restores the caller's floating-point mode before it returns.
 * Every function accepts a null handle and then does nothing or returns the
 * neutral value given beside it. No C++ exception ever leaves the library.
 */
#ifndef DRAVEL_STRETCH_H
#define DRAVEL_STRETCH_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DRAVEL_STRETCH_BUILD)
#define DV_STRETCH_API __declspec(dllexport)
#else
#define DV_STRETCH_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(DRAVEL_STRETCH_BUILD)
#define DV_STRETCH_API __attribute__((visibility("default")))
#else
#define DV_STRETCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dv_stretch dv_stretch;

/* [lifecycle] Creates an engine. rate: sample rate in Hz, 1000 to 768000
 * (the window is the fast FFT length nearest 0.24 s); channels: 1 to 8;
 * block: the caller's usual largest `frames` per process call, 1 or more
 * (the programs pass 512; process accepts longer calls too); config: 0
 * (other values are reserved and refused). Returns null on a bad argument
 * or when memory runs out, with nothing left allocated. The factor starts
 * at 1.0 and the signal state is clear. */
DV_STRETCH_API dv_stretch *dv_stretch_create(double rate, int channels, int block, int config);

/* [lifecycle] Releases the engine. Null: does nothing. */
DV_STRETCH_API void dv_stretch_destroy(dv_stretch *s);

/* [audio] Sets the pitch factor (output / input frequency; 432.0 / 440.0
 * retunes A = 440 Hz to 432 Hz), applied from the next analysis. +Inf, -Inf,
 * NaN, zero, negative (also -0.0) and subnormal factors leave 1.0 in effect,
 * decided from the bits of the double, so this holds however the library
 * was optimised; finite positive factors are limited to 0.25..4.0 (two
 * octaves either way). Exactly 1.0 is a pure delay. Null: does nothing. */
DV_STRETCH_API void dv_stretch_set_factor(dv_stretch *s, double factor);

/* [audio] The factor in effect after fall-back and limit. Null: 1.0. */
DV_STRETCH_API double dv_stretch_get_factor(const dv_stretch *s);

/* [lifecycle] Clears all signal state (history, pending output, phases, peak
 * meter, analysis timing), so the next input frame is treated like the
 * first after create; the factor stays. Null: does nothing. */
DV_STRETCH_API void dv_stretch_reset(dv_stretch *s);

/* [control] Output delay behind the input in seconds: the window length in
 * frames divided by the rate, so rate x latency rounds to a whole number of
 * frames. 0.240 at 48000 Hz. Null: 0.0. */
DV_STRETCH_API double dv_stretch_latency_seconds(const dv_stretch *s);

/* [control] Analysis window length in frames, equal to the latency in frames
 * (11520 at 48000 Hz). Null: 0. */
DV_STRETCH_API uint32_t dv_stretch_block_frames(const dv_stretch *s);

/* [control] Frames between two analyses (the hop), an eighth of the window
 * (1440 at 48000 Hz). Null: 0. */
DV_STRETCH_API uint32_t dv_stretch_interval_frames(const dv_stretch *s);

/* [control] The channel count given to create. Null: 0. */
DV_STRETCH_API int dv_stretch_channels(const dv_stretch *s);

/* [audio] Binds channel `channel` (0 to channels - 1) for the next
 * dv_stretch_process call only: it reads in[0], in[inStride], ... and
 * writes out[0], out[outStride], ... (strides in floats: 1 for a plain
 * channel buffer, the channel count for interleaved data; strides below 1
 * count as 1). The library keeps the pointers, not the data: both buffers
 * must stay valid until that process call returns. in and out may be the
 * same buffer (each frame is read before it is written). A null `in` reads
 * silence; a null `out` discards the channel's output. Out-of-range
 * channels and a null handle are ignored. */
DV_STRETCH_API void dv_stretch_set_channel(dv_stretch *s, int channel, const float *in, int inStride,
                                           float *out, int outStride);

/* [audio] Reads `frames` frames from every bound input and writes as many to
 * every bound output, then clears the bindings (also when frames <= 0,
 * which processes nothing). Channels left unbound read silence and are not
 * written. Any positive `frames` is accepted, also more than the block
 * given to create. The output does not depend on how the signal is split
 * into calls. Null: nothing. */
DV_STRETCH_API void dv_stretch_process(dv_stretch *s, int frames);

/* [audio] Largest absolute output sample of any channel (bound or not)
 * since the previous call or reset, then zero. Null: 0.0f. */
DV_STRETCH_API float dv_stretch_peak_reset(dv_stretch *s);

#ifdef __cplusplus
}
#endif

#endif /* DRAVEL_STRETCH_H */
