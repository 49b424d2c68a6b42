/*
 * dravel_stretch — high-quality streaming pitch shifter that keeps duration.
 *
 * A spectral engine: every `interval` input frames it analyses the newest
 * `block` frames of each channel, moves each spectral peak with its region to
 * factor x its measured frequency, continues its phase exactly and adds the
 * result back. The output is the input's length, delayed by a constant
 * latency that depends only on the sample rate (0.240 s at 48000 Hz), never
 * on the factor or on how the caller splits its blocks.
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
 * Latency and how to compensate it: output frame k + round(rate x latency)
 * carries input frame k. Feed that many frames of silence after the input and
 * drop as many from the start of the output.
 *
 * Thread roles: one thread per handle. [lifecycle] calls (create, destroy)
 * allocate and must not overlap other calls on the handle; every other call
 * is [audio]: real-time safe, no allocation, lock, wait or I/O.
 * Every function accepts a null handle and then does nothing or returns the
 * neutral value given beside it. No C++ exception ever leaves the library.
 */
#ifndef DRAVEL_STRETCH_H
#define DRAVEL_STRETCH_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(DRAVEL_STRETCH_BUILD)
#    define DV_STRETCH_API __declspec(dllexport)
#  else
#    define DV_STRETCH_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(DRAVEL_STRETCH_BUILD)
#  define DV_STRETCH_API __attribute__((visibility("default")))
#else
#  define DV_STRETCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dv_stretch dv_stretch;

/* [lifecycle] Creates an engine. rate: sample rate in Hz (finite, > 0);
 * channels: 1 to 8; block: the largest `frames` a process call may take
 * (1 or more; the programs pass 512); config: 0 (other values are reserved
 * and refused). Returns null on a bad argument or when memory runs out, with
 * nothing left allocated. The factor starts at 1.0. */
DV_STRETCH_API dv_stretch *dv_stretch_create(double rate, int channels,
                                             int block, int config);

/* [lifecycle] Releases the engine. Null: does nothing. */
DV_STRETCH_API void dv_stretch_destroy(dv_stretch *s);

/* [audio] Sets the pitch factor (output / input frequency), applied from the
 * next analysis frame. +Inf, NaN, zero, negative (also -0.0) and subnormal
 * factors leave 1.0 in effect, decided from the bits of the double; finite
 * factors are limited to 0.25..4.0. Null: does nothing. */
DV_STRETCH_API void dv_stretch_set_factor(dv_stretch *s, double factor);

/* [audio] The factor in effect after fall-back and limit. Null: 1.0. */
DV_STRETCH_API double dv_stretch_get_factor(const dv_stretch *s);

/* [audio] Clears all signal state (history, pending output, phases, peak);
 * the factor stays. Null: does nothing. */
DV_STRETCH_API void dv_stretch_reset(dv_stretch *s);

/* [audio] Output delay behind the input in seconds (a whole number of
 * frames divided by the rate). Null: 0.0. */
DV_STRETCH_API double dv_stretch_latency_seconds(const dv_stretch *s);

/* [audio] Analysis window length in frames. Null: 0. */
DV_STRETCH_API uint32_t dv_stretch_block_frames(const dv_stretch *s);

/* [audio] Frames between two analysis frames (the hop). Null: 0. */
DV_STRETCH_API uint32_t dv_stretch_interval_frames(const dv_stretch *s);

/* [audio] The channel count given to create. Null: 0. */
DV_STRETCH_API int dv_stretch_channels(const dv_stretch *s);

/* [audio] Binds channel `channel` for the next dv_stretch_process call only:
 * it reads in[0], in[inStride], ... and writes out[0], out[outStride], ...
 * (strides in floats). The buffers must stay valid until that process call
 * returns. A null `in` reads silence; a null `out` discards the channel's
 * output. Out-of-range channels and a null handle are ignored. */
DV_STRETCH_API void dv_stretch_set_channel(dv_stretch *s, int channel,
                                           const float *in, int inStride,
                                           float *out, int outStride);

/* [audio] Reads `frames` frames from every bound input and writes as many to
 * every bound output, then clears the bindings. Channels left unbound read
 * silence and are not written. frames <= 0 does nothing; frames above the
 * block given to create are processed in several internal steps. The output
 * does not depend on how the signal is split into calls. Null: nothing. */
DV_STRETCH_API void dv_stretch_process(dv_stretch *s, int frames);

/* [audio] Largest absolute output sample since the previous call (or
 * reset), then zero. Null: 0.0. */
DV_STRETCH_API float dv_stretch_peak_reset(dv_stretch *s);

#ifdef __cplusplus
}
#endif

#endif /* DRAVEL_STRETCH_H */
