/*
 * dravel_dsp — real-time pitch shifting for audio hosts.
 *
 * A plain C interface over three kinds of opaque handle:
 *
 *   dv_engine  a low-latency delay-line pitch shifter for up to 8 channels;
 *   dv_switch  an engine switcher that fades the output out and back in
 *              around a change of the active engine (slots 0 to 2);
 *   dv_fifo    a single-producer single-consumer sample FIFO that carries a
 *              signal from the audio thread to an analysis thread.
 *
 * The library prints nothing, reads no files and keeps no global state.
 *
 * Typical engine use (interleaved stereo, blocks of 512 frames):
 *
 *     dv_engine *e = dv_engine_create(48000.0, 2048);
 *     dv_engine_set_factor(e, 432.0 / 440.0);
 *     dv_engine_reset(e);                       // start at the factor, no glide
 *     for each block of n frames:
 *         dv_engine_process_channel(e, 0, in + 0, 2, out + 0, 2, n);
 *         dv_engine_process_channel(e, 1, in + 1, 2, out + 1, 2, n);
 *     dv_engine_destroy(e);
 *
 * Latency and how to compensate it: the output is late by
 * dv_engine_latency_seconds() (half the delay line, 2048 frames at 48000 Hz
 * give 21.333 ms). Feed round(rate * latency) frames of silence after the
 * input and drop as many frames from the start of the output; the result then
 * has the input's length and lines up with it (at factor 1.0 the taps read
 * L/2 + 1 samples back, so one sample of the delay remains).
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
 * Failures. There are no error codes. Out-of-range arguments are clamped to
 * the limits given beside each function, never refused. Every function
 * accepts a null handle and then does nothing or returns the neutral value
 * given beside it. Creation returns null only when memory runs out, after
 * releasing whatever it had taken.
 *
 * Sample rates are in Hz, from 1000 to 768000 for every object of this
 * library (and of dravel_stretch). A rate outside that range, NaN or an
 * infinity is taken as 48000: the latency, smoothing and fade times are then
 * those of 48000 Hz, so a caller that runs at such a rate must not rely on
 * them.
 *
 * Samples are 32-bit floats at a full scale of +-1.0. Subnormal input
 * samples are taken as zero of the same sign (they would only slow the
 * arithmetic down; every other input value is processed as given). Sample c of frame k of
 * a C-channel interleaved block is at index k * C + c. The library reads and
 * writes caller buffers only during the call that receives them.
 */
#ifndef DRAVEL_DSP_H
#define DRAVEL_DSP_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DRAVEL_DSP_BUILD)
#define DV_DSP_API __declspec(dllexport)
#else
#define DV_DSP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(DRAVEL_DSP_BUILD)
#define DV_DSP_API __attribute__((visibility("default")))
#else
#define DV_DSP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dv_engine dv_engine;
typedef struct dv_switch dv_switch;
typedef struct dv_fifo dv_fifo;

/* ------------------------------------------------------------------------
 * Delay-line engine
 *
 * Per channel, a ring of past input that two read taps sweep through at the
 * pitch factor; a precomputed raised-cosine table crossfades the taps so the
 * jump of each tap falls where its weight is 0. Channels 0 to 7 each keep
 * their own state; all 8 rings are allocated at creation.
 * ------------------------------------------------------------------------ */

/* [lifecycle] Creates an engine; same as dv_engine_create_custom(rate,
 * delayFrames, 0.5). Allocates; null only when memory runs out. */
DV_DSP_API dv_engine *dv_engine_create(double rate, uint32_t delayFrames);

/* [lifecycle] Creates an engine ready to process (rings silent, factor 1.0,
 * bypass off).
 *   rate         sample rate in Hz, 1000 to 768000; anything else
 *                (also NaN, +-Inf) is taken as 48000.
 *   delayFrames  delay-line length L, clamped to 64..65536; latency L/2.
 *   crossfade    width of each raised-cosine crossfade as a fraction of the
 *                tap cycle, clamped to 0.05..0.5 (0.5: the whole cycle;
 *                NaN is taken as 0.5).
 * Allocates 8 rings of the smallest power of two >= 2L floats each. Returns
 * null when memory runs out, with nothing left allocated. */
DV_DSP_API dv_engine *dv_engine_create_custom(double rate, uint32_t delayFrames, double crossfade);

/* [lifecycle] Releases the engine and its rings. Null: does nothing. */
DV_DSP_API void dv_engine_destroy(dv_engine *engine);

/* [lifecycle] Sets a new sample rate (outside 1000..768000: 48000), resets. Delay
 * length, table, factor and bypass stay. Not to overlap processing.
 * Null: does nothing. */
DV_DSP_API void dv_engine_prepare(dv_engine *engine, double rate);

/* [lifecycle] Silences every ring and restarts every channel at the stored
 * factor (no glide), clears the peak. Counters, factor and bypass stay. Not
 * to overlap processing of the same engine. Null: does nothing. */
DV_DSP_API void dv_engine_reset(dv_engine *engine);

/* [control] Sets the target pitch factor (output / input frequency), taken
 * up at the next block through a 40 ms glide. Zero, negative, NaN and +Inf
 * store 1.0; finite values are clamped to 0.25..4.0; anything else is stored
 * bit for bit. Null: does nothing. */
DV_DSP_API void dv_engine_set_factor(dv_engine *engine, double factor);

/* [control] The stored target factor (never the smoothed one).
 * Null: 1.0. */
DV_DSP_API double dv_engine_get_factor(const dv_engine *engine);

/* [control] Bypass on (non-zero) or off. In bypass the pitch change glides
 * out towards factor 1.0 while the signal keeps its delay; the stored factor
 * stays for when bypass ends. Null: does nothing. */
DV_DSP_API void dv_engine_set_bypass(dv_engine *engine, int32_t on);

/* [control] 1 while bypass is on, else 0. Null: 1. */
DV_DSP_API int32_t dv_engine_get_bypass(const dv_engine *engine);

/* [audio] Processes one block of one channel: writes `frames` samples read
 * from in[0], in[inStride], ... into the channel's delay line and writes as
 * many output samples to out[0], out[outStride], ... Strides are in floats
 * and used unchanged (0 reads and writes one slot). `out` may equal `in`
 * with the same stride (in-place): each input sample is read before the
 * output of its frame is written. Counts the block's frames once, on
 * channel 0 only, and raises the peak meter (NaN outputs never raise it).
 * Does nothing when the handle, `in` or `out` is null or channel > 7. */
DV_DSP_API void dv_engine_process_channel(dv_engine *engine, uint32_t channel, const float *in,
                                          uint32_t inStride, float *out, uint32_t outStride, uint32_t frames);

/* [monitoring] Records one audio underrun of the host (the library never
 * calls it itself). Null: does nothing. */
DV_DSP_API void dv_engine_note_underrun(dv_engine *engine);

/* [monitoring] Underruns noted so far. Null: 0. */
DV_DSP_API uint64_t dv_engine_underruns(const dv_engine *engine);

/* [monitoring] Frames processed on channel 0 since creation (reset does not
 * clear it). Null: 0. */
DV_DSP_API uint64_t dv_engine_frames_processed(const dv_engine *engine);

/* [monitoring] The largest absolute output sample of any channel since the
 * previous call, reset, prepare or creation; then clears it. Null: 0.0. */
DV_DSP_API float dv_engine_peak_reset(dv_engine *engine);

/* [control] Latency in seconds: (delayFrames / 2) / rate. Null: 0.0. */
DV_DSP_API double dv_engine_latency_seconds(const dv_engine *engine);

/* ------------------------------------------------------------------------
 * Engine switcher
 *
 * Decides per block which of three engine slots produces the output and
 * fades around a change: 25 ms linear fade-out, the change at the next block
 * boundary (reported so the host can reset the new engine), 25 ms fade-in.
 * It never touches an engine itself.
 *
 * Per audio block: slot = dv_switch_begin_block(sw, n, &changed); if changed,
 * reset that slot's engine; let it process; then dv_switch_apply_fade on each
 * channel of the output with store = 1 on exactly one of those calls.
 *
 * A freshly reset engine puts out silence for its latency. A host that lets
 * the fade-in run over that silence hears the signal arrive at full level,
 * a click: it should keep the output silent and pass only the frames after
 * the new engine's latency to dv_switch_apply_fade, so the fade-in starts
 * with the signal.
 * ------------------------------------------------------------------------ */

/* [lifecycle] Creates a switcher, slot 0 active, gain 1. rate in Hz, 1000 to
 * 768000; anything else (also NaN, +-Inf) is taken as 48000. Null only when
 * memory runs out. */
DV_DSP_API dv_switch *dv_switch_create(double rate);

/* [lifecycle] Releases the switcher. Null: does nothing. */
DV_DSP_API void dv_switch_destroy(dv_switch *sw);

/* [control] Requests slot `index`, clamped to 0..2; picked up at the next
 * block. Null: does nothing. */
DV_DSP_API void dv_switch_select(dv_switch *sw, int32_t index);

/* [control] The slot last requested (not necessarily active yet). Null: 0. */
DV_DSP_API int32_t dv_switch_selected(const dv_switch *sw);

/* [audio] Starts a block of `frames` frames and returns the slot that
 * produces it. *changed (if not null) is set to 1 when the active slot
 * changed at this boundary, else 0. Adds `frames` to the watchdog counter.
 * Null: returns 0 and still sets *changed to 0. */
DV_DSP_API int32_t dv_switch_begin_block(dv_switch *sw, uint32_t frames, int32_t *changed);

/* [audio] Applies this block's fade envelope to samples[0], samples[stride],
 * ... for `frames` frames (stride used unchanged). Every call in a block
 * starts from the gain at the block's start, so all channels get the same
 * envelope; only a call with `store` non-zero moves the fade on. Steady state
 * leaves samples untouched, bit for bit. Null handle or samples, or frames 0:
 * does nothing (not even store). */
DV_DSP_API void dv_switch_apply_fade(dv_switch *sw, float *samples, uint32_t stride, uint32_t frames,
                                     int32_t store);

/* [monitoring] Total frames announced to dv_switch_begin_block, a watchdog
 * that shows the audio thread is running. Any thread. Null: 0. */
DV_DSP_API uint64_t dv_switch_frames(const dv_switch *sw);

/* ------------------------------------------------------------------------
 * Analysis FIFO
 *
 * Exactly one producer (the audio thread, dv_fifo_write) and one consumer
 * (the analysis thread, dv_fifo_read and dv_fifo_available). The producer
 * never waits and never refuses data: when the consumer lags by more than
 * the capacity the oldest unread samples are overwritten. The consumer
 * notices, counts the lost samples in dv_fifo_overflows and goes on with the
 * oldest samples still intact. A read never delivers a sample that was
 * overwritten while it was being copied: the producer announces the range it
 * is about to overwrite before touching a slot, and a read whose copy reaches
 * into that range throws the copy away.
 *
 * The accounting is exact: once the consumer has drained the FIFO, samples
 * delivered + dv_fifo_overflows = samples written, and every gap in the
 * delivered stream is as long as the growth of dv_fifo_overflows since the
 * previous read (while no write is larger than the capacity, whose excess the
 * producer counts when it writes, before the consumer sees the gap).
 * ------------------------------------------------------------------------ */

/* [lifecycle] Creates a FIFO holding at least minFrames samples: the
 * capacity is the smallest power of two >= max(minFrames, 1024). minFrames
 * above 2^31 (no 32-bit power of two holds it) is refused: null. Null also
 * when memory runs out. */
DV_DSP_API dv_fifo *dv_fifo_create(uint32_t minFrames);

/* [lifecycle] Releases the FIFO. Null: does nothing. */
DV_DSP_API void dv_fifo_destroy(dv_fifo *fifo);

/* [lifecycle] Empties the FIFO and clears the loss count. Only while neither
 * side runs. Null: does nothing. */
DV_DSP_API void dv_fifo_reset(dv_fifo *fifo);

/* [audio] Appends src[0], src[stride], ... (`frames` samples; stride 0 is
 * taken as 1). A block larger than the whole capacity keeps only its last
 * `capacity` samples and counts the rest as lost. Null handle or src, or
 * frames 0: does nothing. */
DV_DSP_API void dv_fifo_write(dv_fifo *fifo, const float *src, uint32_t stride, uint32_t frames);

/* [analysis] Samples ready to read, at most the capacity (also when the
 * producer has lapped the consumer). Null: 0. */
DV_DSP_API uint32_t dv_fifo_available(const dv_fifo *fifo);

/* [analysis] Copies up to maxFrames of the oldest intact samples to dst
 * (contiguous) and returns how many. Returns 0 when empty, or when a write
 * overwrote or was about to overwrite copied samples during the copy: dst is
 * then to be ignored, the read skips to the oldest sample that stays intact
 * and counts the samples it skipped as lost; the next read resumes there.
 * Null handle or dst, or maxFrames 0: returns 0 and counts nothing. */
DV_DSP_API uint32_t dv_fifo_read(dv_fifo *fifo, float *dst, uint32_t maxFrames);

/* [monitoring] Samples lost so far. Null: 0. */
DV_DSP_API uint64_t dv_fifo_overflows(const dv_fifo *fifo);

#ifdef __cplusplus
}
#endif

#endif /* DRAVEL_DSP_H */
