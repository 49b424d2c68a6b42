// The dravel LV2 plugins: retune to another concert pitch inside a DAW.
//
// Two plugins, stereo and mono, share this code. Each instance holds both
// engines of the project: the delay-line engine of dravel_dsp (low latency,
// slot 0 or 2 of the switcher) and the spectral engine of dravel_stretch
// (high quality, slot 1). A dv_switch fades the output out, changes the
// engine at a block boundary, resets the newly active engine and fades back
// in; the output goes into a dv_fifo, whose consumer thread measures its
// pitch. The delay length and crossfade width are fixed when a delay-line
// engine is created, so a change of either has the analysis thread build a
// new engine, and the switcher fades from the old one (slot 0 or 2) to the
// new one (the other of the two) as it does between engines.
//
// Audio path of run(), per sub-block of at most 512 frames (the engines'
// block, and the switcher's decision unit, whatever the host's block size):
//   1. copy the input into the plugin's own buffers (hosts may alias input
//      and output ports in any way) and into the dry delay line;
//   2. dv_switch_begin_block; on a change, reset the engine that takes over
//      and keep its output muted until its latency has passed, so the fade-in
//      starts on signal and not on the silence the reset left in the engine;
//   3. the active engine processes the sub-block;
//   4. bypass: a 25 ms crossfade to the input delayed by the reported
//      latency, so the host's delay compensation stays right either way;
//   5. dv_switch_apply_fade on every channel, store on the last one;
//   6. dv_fifo_write of the output (the mid of both channels for stereo).
//
// Real time: every buffer, both engines, the switcher and the FIFO are made
// in instantiate(); activate() only resets them and starts the analysis
// thread, deactivate() stops it. run() never allocates, locks, waits or
// makes a system call, for any sample count including 0.
#include <lv2/core/lv2.h>

#include <dravel_dsp.h>
#include <dravel_stretch.h>

#include "mess.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#define DRAVEL_URI_STEREO "urn:dravel:retune:stereo"
#define DRAVEL_URI_MONO "urn:dravel:retune:mono"

// Port indices, the same in both plugins: controls first, then the audio
// inputs and outputs (one each for mono, left and right for stereo).
enum {
    PORT_TARGET = 0,  // target concert pitch, Hz
    PORT_SOURCE,      // source concert pitch, Hz
    PORT_ENGINE,      // 0 low latency, 1 high quality
    PORT_DELAY,       // delay-line length, frames
    PORT_CROSSFADE,   // crossfade width of the delay-line engine
    PORT_ENABLED,     // the host's enable switch (0 = bypass)
    PORT_LATENCY,     // out: latency in frames
    PORT_PEAK,        // out: peak of the active engine's output
    PORT_PITCH,       // out: measured output pitch, Hz
    PORT_AUDIO        // first audio port
};
enum { CONTROL_PORTS = PORT_AUDIO, MAX_CHANNELS = 2 };

// Sub-block length: the engines' usual block and the unit in which the
// switcher decides.
static const uint32_t SUB_BLOCK = 512;
enum { SLOT_HIGH_QUALITY = 1, SLOTS = 3 };
// Fades (engine change, bypass) last 25 ms.
static const double FADE_SECONDS = 0.025;
// The pitch readout: a window of half a second, measured every half
// second (one measurement costs about 9 ms of the analysis thread at
// 48 kHz), between 50 and 2000 Hz; below -100 dBFS it reads 0.
static const double WINDOW_SECONDS = 0.5;
static const double HOP_SECONDS = 0.5;
static const double PITCH_LO = 50.0;
static const double PITCH_HI = 2000.0;
static const double SILENCE_RMS = 1e-5;
// The analysis thread looks at the FIFO this often; it is never woken by
// the audio thread, which must not make system calls.
static const unsigned POLL_MILLISECONDS = 20;

static const uint32_t DEFAULT_DELAY = 2048;
static const double DEFAULT_CROSSFADE = 0.5;

// ---------------------------------------------------------------------------
// The analysis thread, the one platform-dependent part of the plugin.
//
// Why a thread of the plugin and not the LV2 worker extension: the thread
// works in every host, also in those that offer no worker (lv2apply and
// lv2bench among them), and the estimator never runs on the audio thread.
// A host may run worker jobs synchronously inside run() (the worker
// extension allows it, and hosts do so while freewheeling or exporting),
// which would put a DFT over half a second of audio into the audio path. The
// thread is started in activate() and stopped in deactivate(), outside run();
// it is the FIFO's single consumer for the whole time it runs.

struct analysis {
    std::atomic<int> stop;  // set by deactivate()
    std::atomic<float> hz;  // last published pitch, read by run()
    int running;            // a thread is started (lifecycle calls only)
    float *hist;            // the latest samples, oldest first
    uint32_t histCap;       // 2 x window
    uint32_t histFill;
    float *chunk;        // one read from the FIFO
    uint32_t window;     // samples measured
    uint32_t hop;        // new samples between two measurements
    uint32_t sinceLast;  // new samples since the last measurement
    uint64_t lostSeen;   // dv_fifo_overflows at the last read
#if defined(_WIN32)
    HANDLE thread;
#else
    pthread_t thread;
#endif
};

static void pause_poll(void)
{
#if defined(_WIN32)
    Sleep(POLL_MILLISECONDS);
#else
    struct timespec t = {0, (long)POLL_MILLISECONDS * 1000000L};
    nanosleep(&t, nullptr);
#endif
}

struct dravel_plugin;
static void analysis_loop(dravel_plugin *p);

#if defined(_WIN32)
static DWORD WINAPI analysis_entry(LPVOID arg)
{
    analysis_loop(static_cast<dravel_plugin *>(arg));
    return 0;
}
#else
static void *analysis_entry(void *arg)
{
    analysis_loop(static_cast<dravel_plugin *>(arg));
    return nullptr;
}
#endif

// ---------------------------------------------------------------------------
// The instance

struct dravel_plugin {
    float *port[CONTROL_PORTS + 2 * MAX_CHANNELS];
    uint32_t channels;
    double rate;

    dv_engine *low[SLOTS];  // delay-line engines by slot (0 and 2)
    int32_t lowSlot;        // the slot "low latency" selects
    int32_t retireSlot;     // a slot whose engine goes once it is silent, or -1
    uint32_t lowDelay;      // delay length and crossfade of the engine in lowSlot
    double lowCrossfade;
    dv_stretch *high;         // slot 1
    uint32_t latency[SLOTS];  // frames each slot's engine reports
    double factor;            // the factor last given to the engines
    dv_switch *sw;

    // Rebuilding the delay-line engine off the audio thread: run() posts the
    // wanted delay and crossfade; the analysis thread builds an engine into
    // `fresh` (with its settings in freshDelay, freshCrossfade) and destroys
    // what run() leaves in `retired`. Each mailbox holds one engine; only the
    // side that finds it empty fills it, only the other side empties it.
    std::atomic<uint32_t> wantDelay;
    std::atomic<double> wantCrossfade;
    std::atomic<dv_engine *> fresh;
    std::atomic<dv_engine *> retired;
    uint32_t freshDelay;
    double freshCrossfade;
    uint32_t builtDelay;  // analysis thread: settings of the newest engine
    double builtCrossfade;
    dv_fifo *fifo;

    float *in[MAX_CHANNELS];  // one sub-block of input
    float *mid;               // one sub-block for the FIFO (stereo)
    float *preroll;           // silence to settle the switcher in activate()
    uint32_t prerollFrames;
    float *dry[MAX_CHANNELS];  // input history for bypass
    uint32_t dryMask;
    uint32_t dryPos;

    float target, source;  // control values last applied
    int32_t slot;          // the slot that produced the last sub-block
    uint32_t mute;         // frames still muted after an engine change
    double wet;            // 1 processing, 0 bypassed
    double wetStep;

    analysis an;
};

static float control(const dravel_plugin *p, int index, float fallback)
{
    const float *v = p->port[index];
    return v && std::isfinite(*v) ? *v : fallback;
}

// A control value as the double its shortest decimal form stands for: 0.2f
// becomes 0.2, not 0.20000000298..., so the plugin computes with the number
// the user typed, as the command-line program does. No allocation, no
// locale: safe in run().
static double decimal(float v)
{
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    double d = v;
    if (r.ec == std::errc())
        std::from_chars(text, r.ptr, d);
    return d;
}

static uint32_t latency_frames(double rate, double seconds)
{
    return (uint32_t)(rate * seconds + 0.5);
}

static uint32_t delay_control(const dravel_plugin *p)
{
    const float v = control(p, PORT_DELAY, (float)DEFAULT_DELAY);
    if (v <= 64.0f)
        return 64;
    if (v >= 65536.0f)
        return 65536;
    return (uint32_t)(v + 0.5f);
}

static double crossfade_control(const dravel_plugin *p)
{
    return decimal(control(p, PORT_CROSSFADE, (float)DEFAULT_CROSSFADE));
}

static int32_t engine_control(const dravel_plugin *p)
{
    return control(p, PORT_ENGINE, 0.0f) >= 0.5f ? SLOT_HIGH_QUALITY : p->lowSlot;
}

static int enabled_control(const dravel_plugin *p)
{
    return control(p, PORT_ENABLED, 1.0f) >= 0.5f;
}

// The pitch factor of the two concert pitches; the engines limit it to
// 0.25..4 and fall back to 1.0 for anything that is not a positive number.
static void apply_factor(dravel_plugin *p)
{
    const float target = control(p, PORT_TARGET, 432.0f);
    const float source = control(p, PORT_SOURCE, 440.0f);
    if (target == p->target && source == p->source)
        return;
    p->target = target;
    p->source = source;
    const double factor = target > 0.0f && source > 0.0f ? decimal(target) / decimal(source) : 1.0;
    p->factor = factor;
    for (int32_t s = 0; s < SLOTS; ++s)
        dv_engine_set_factor(p->low[s], factor);
    dv_stretch_set_factor(p->high, factor);
}

static void release(dravel_plugin *p)
{
    for (int32_t s = 0; s < SLOTS; ++s)
        dv_engine_destroy(p->low[s]);
    dv_engine_destroy(p->fresh.load());
    dv_engine_destroy(p->retired.load());
    dv_stretch_destroy(p->high);
    dv_switch_destroy(p->sw);
    dv_fifo_destroy(p->fifo);
    for (uint32_t c = 0; c < MAX_CHANNELS; ++c) {
        std::free(p->in[c]);
        std::free(p->dry[c]);
    }
    std::free(p->mid);
    std::free(p->preroll);
    std::free(p->an.hist);
    std::free(p->an.chunk);
    std::free(p);
}

static uint32_t power_of_two_at_least(uint32_t n)
{
    uint32_t c = 1;
    while (c < n)
        c <<= 1;
    return c;
}

static LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *bundle,
                              const LV2_Feature *const *features)
{
    (void)bundle;
    (void)features;
    // The spectral engine takes 1000 to 768000 Hz. Outside that the
    // plugin refuses to load rather than offer an engine that is not there.
    if (!(rate >= 1000.0 && rate <= 768000.0))
        return nullptr;
    dravel_plugin *p = static_cast<dravel_plugin *>(std::calloc(1, sizeof(dravel_plugin)));
    if (!p)
        return nullptr;
    p->channels = std::strcmp(descriptor->URI, DRAVEL_URI_MONO) == 0 ? 1 : 2;
    p->rate = rate;
    p->target = p->source = NAN;  // the first apply_factor sets the factor

    p->lowDelay = DEFAULT_DELAY;
    p->lowCrossfade = DEFAULT_CROSSFADE;
    p->low[0] = dv_engine_create_custom(rate, p->lowDelay, p->lowCrossfade);
    p->lowSlot = 0;
    p->retireSlot = -1;
    p->high = dv_stretch_create(rate, (int)p->channels, (int)SUB_BLOCK, 0);
    p->sw = dv_switch_create(rate);
    // One second of output: the reader may lag that far before it loses
    // samples (it reads every 20 ms).
    p->fifo = dv_fifo_create(power_of_two_at_least((uint32_t)rate));

    // The bypass line holds the longest latency either engine can report
    // plus a sub-block.
    uint32_t longest = latency_frames(rate, dv_stretch_latency_seconds(p->high));
    if (longest < 65536 / 2)
        longest = 65536 / 2;
    const uint32_t drySize = power_of_two_at_least(longest + SUB_BLOCK + 1);
    p->dryMask = drySize - 1;
    bool ok = p->low[0] && p->high && p->sw && p->fifo;
    for (uint32_t c = 0; c < p->channels; ++c) {
        p->in[c] = static_cast<float *>(std::calloc(SUB_BLOCK, sizeof(float)));
        p->dry[c] = static_cast<float *>(std::calloc(drySize, sizeof(float)));
        ok = ok && p->in[c] && p->dry[c];
    }
    p->mid = static_cast<float *>(std::calloc(SUB_BLOCK, sizeof(float)));
    p->prerollFrames = (uint32_t)(FADE_SECONDS * rate) + 2;
    p->preroll = static_cast<float *>(std::calloc(p->prerollFrames, sizeof(float)));

    p->an.window = (uint32_t)(rate * WINDOW_SECONDS);
    if (p->an.window < 1024)
        p->an.window = 1024;
    p->an.hop = (uint32_t)(rate * HOP_SECONDS);
    p->an.histCap = 2 * p->an.window;
    p->an.hist = static_cast<float *>(std::calloc(p->an.histCap, sizeof(float)));
    p->an.chunk = static_cast<float *>(std::calloc(p->an.window, sizeof(float)));
    ok = ok && p->mid && p->preroll && p->an.hist && p->an.chunk;
    if (!ok) {
        release(p);
        return nullptr;
    }
    p->latency[SLOT_HIGH_QUALITY] = latency_frames(rate, dv_stretch_latency_seconds(p->high));
    p->latency[0] = latency_frames(rate, dv_engine_latency_seconds(p->low[0]));
    p->wetStep = 1.0 / (FADE_SECONDS * rate);
    p->wet = 1.0;
    return p;
}

static void connect_port(LV2_Handle h, uint32_t index, void *data)
{
    dravel_plugin *p = static_cast<dravel_plugin *>(h);
    if (index < CONTROL_PORTS + 2 * p->channels)
        p->port[index] = static_cast<float *>(data);
}

static void analysis_start(dravel_plugin *p)
{
    p->an.stop.store(0);
    p->an.hz.store(0.0f);
    p->an.histFill = 0;
    p->an.sinceLast = 0;
    p->an.lostSeen = dv_fifo_overflows(p->fifo);
#if defined(_WIN32)
    p->an.thread = CreateThread(nullptr, 0, analysis_entry, p, 0, nullptr);
    p->an.running = p->an.thread != nullptr;
#else
    // An ordinary thread whatever thread activates the plugin: it must not
    // inherit a real-time policy and compete with the audio.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param normal = {};
    pthread_attr_setschedparam(&attr, &normal);
    p->an.running = pthread_create(&p->an.thread, &attr, analysis_entry, p) == 0;
    pthread_attr_destroy(&attr);
#endif
    // Without a thread the plugin still plays; the readout stays at 0.
}

static void analysis_stop(dravel_plugin *p)
{
    if (!p->an.running)
        return;
    p->an.stop.store(1);
#if defined(_WIN32)
    WaitForSingleObject(p->an.thread, INFINITE);
    CloseHandle(p->an.thread);
#else
    pthread_join(p->an.thread, nullptr);
#endif
    p->an.running = 0;
}

static void activate(LV2_Handle h)
{
    dravel_plugin *p = static_cast<dravel_plugin *>(h);
    analysis_stop(p);  // a host may activate twice without deactivating

    // Nothing plays now: engines on their way in or out are settled here,
    // and the delay-line engine is built for the settings the ports hold.
    dv_engine_destroy(p->retired.exchange(nullptr));
    dv_engine_destroy(p->fresh.exchange(nullptr));
    if (p->retireSlot >= 0) {
        dv_engine_destroy(p->low[p->retireSlot]);
        p->low[p->retireSlot] = nullptr;
        p->retireSlot = -1;
    }
    const uint32_t delay = delay_control(p);
    const double crossfade = crossfade_control(p);
    if (delay != p->lowDelay || crossfade != p->lowCrossfade) {
        dv_engine *e = dv_engine_create_custom(p->rate, delay, crossfade);
        if (e) {
            dv_engine_destroy(p->low[p->lowSlot]);
            p->low[p->lowSlot] = e;
            p->lowDelay = delay;
            p->lowCrossfade = crossfade;
            p->target = p->source = NAN;
            p->latency[p->lowSlot] = latency_frames(p->rate, dv_engine_latency_seconds(e));
        }
    }
    p->wantDelay.store(p->lowDelay);
    p->wantCrossfade.store(p->lowCrossfade);
    p->builtDelay = p->lowDelay;
    p->builtCrossfade = p->lowCrossfade;

    // Both engines start at the factor without a glide.
    apply_factor(p);
    dv_engine_reset(p->low[p->lowSlot]);
    dv_stretch_reset(p->high);

    // The switcher is brought to the selected engine before any audio: fades
    // over silence, at most out, in, out to the newest request and in again.
    const int32_t wanted = engine_control(p);
    dv_switch_select(p->sw, wanted);
    for (int i = 0; i < 6; ++i) {
        p->slot = dv_switch_begin_block(p->sw, p->prerollFrames, nullptr);
        dv_switch_apply_fade(p->sw, p->preroll, 1, p->prerollFrames, 1);
    }
    p->mute = 0;
    p->wet = enabled_control(p) ? 1.0 : 0.0;
    for (uint32_t c = 0; c < p->channels; ++c)
        std::memset(p->dry[c], 0, (size_t)(p->dryMask + 1) * sizeof(float));
    p->dryPos = 0;

    dv_fifo_reset(p->fifo);
    analysis_start(p);
}

// Output frames [0, n) of every channel: the active engine's output, the
// bypass mix, the mute after a change and the switcher's fade.
static void run_sub_block(dravel_plugin *p, float *const *out, uint32_t n)
{
    const uint32_t ch = p->channels;
    const uint32_t at = p->dryPos & p->dryMask;
    const uint32_t first = p->dryMask + 1 - at < n ? p->dryMask + 1 - at : n;
    for (uint32_t c = 0; c < ch; ++c) {
        std::memcpy(p->dry[c] + at, p->in[c], (size_t)first * sizeof(float));
        std::memcpy(p->dry[c], p->in[c] + first, (size_t)(n - first) * sizeof(float));
    }

    int32_t changed = 0;
    const int32_t slot = dv_switch_begin_block(p->sw, n, &changed);
    if (changed) {
        // The engine taking over starts from silence: its output is muted
        // until it carries signal again, then the switcher fades it in.
        if (slot == SLOT_HIGH_QUALITY)
            dv_stretch_reset(p->high);
        else
            dv_engine_reset(p->low[slot]);
        p->mute = p->latency[slot] + 2;
    }
    p->slot = slot;

    if (slot == SLOT_HIGH_QUALITY) {
        for (uint32_t c = 0; c < ch; ++c)
            dv_stretch_set_channel(p->high, (int)c, p->in[c], 1, out[c], 1);
        dv_stretch_process(p->high, (int)n);
    } else if (p->low[slot]) {
        for (uint32_t c = 0; c < ch; ++c)
            dv_engine_process_channel(p->low[slot], c, p->in[c], 1, out[c], 1, n);
    } else {  // never selected: a slot is emptied only once it cannot come back
        for (uint32_t c = 0; c < ch; ++c)
            std::memset(out[c], 0, (size_t)n * sizeof(float));
    }

    // Bypass: the input delayed by the latency this engine reports.
    const double goal = enabled_control(p) ? 1.0 : 0.0;
    if (p->wet != 1.0 || goal != 1.0) {
        const uint32_t back = p->latency[slot];
        double w = p->wet;
        for (uint32_t k = 0; k < n; ++k) {
            if (w < goal) {
                w += p->wetStep;
                if (w > goal)
                    w = goal;
            } else if (w > goal) {
                w -= p->wetStep;
                if (w < goal)
                    w = goal;
            }
            const float a = (float)w;
            const uint32_t at = (p->dryPos + k - back) & p->dryMask;
            for (uint32_t c = 0; c < ch; ++c)
                out[c][k] = a * out[c][k] + (1.0f - a) * p->dry[c][at];
        }
        p->wet = w;
    }
    p->dryPos += n;

    uint32_t silent = p->mute < n ? p->mute : n;
    p->mute -= silent;
    for (uint32_t c = 0; c < ch; ++c)
        std::memset(out[c], 0, (size_t)silent * sizeof(float));
    // Only frames that carry signal move the fade on; while all are muted
    // the gain stays at 0.
    if (silent < n)
        for (uint32_t c = 0; c < ch; ++c)
            dv_switch_apply_fade(p->sw, out[c] + silent, 1, n - silent, c + 1 == ch);

    if (ch == 1) {
        dv_fifo_write(p->fifo, out[0], 1, n);
    } else {
        for (uint32_t k = 0; k < n; ++k)
            p->mid[k] = 0.5f * out[0][k] + 0.5f * out[1][k];
        dv_fifo_write(p->fifo, p->mid, 1, n);
    }
}

// Takes a delay-line engine the analysis thread has built. While the old one
// plays, the new one goes into the other delay-line slot and the switcher
// fades over to it; the old one is handed back once it no longer plays.
// While it is idle, the new one simply takes its slot.
static void adopt_rebuilt(dravel_plugin *p)
{
    if (p->retireSlot >= 0 && p->slot != p->retireSlot && !p->retired.load(std::memory_order_acquire)) {
        p->retired.store(p->low[p->retireSlot], std::memory_order_release);
        p->low[p->retireSlot] = nullptr;
        p->retireSlot = -1;
    }
    dv_engine *e = p->fresh.load(std::memory_order_acquire);
    if (!e || p->retireSlot >= 0 || p->retired.load(std::memory_order_acquire))
        return;
    p->lowDelay = p->freshDelay;
    p->lowCrossfade = p->freshCrossfade;
    p->fresh.store(nullptr, std::memory_order_release);
    dv_engine_set_factor(e, p->factor);
    if (p->slot == p->lowSlot) {
        const int32_t other = p->lowSlot == 0 ? 2 : 0;
        p->low[other] = e;
        p->retireSlot = p->lowSlot;
        p->lowSlot = other;
    } else {
        // Reset when the switcher next makes it the active engine.
        p->retired.store(p->low[p->lowSlot], std::memory_order_release);
        p->low[p->lowSlot] = e;
    }
    p->latency[p->lowSlot] = latency_frames(p->rate, dv_engine_latency_seconds(e));
}

static void run(LV2_Handle h, uint32_t frames)
{
    dravel_plugin *p = static_cast<dravel_plugin *>(h);
    const uint32_t ch = p->channels;
    apply_factor(p);
    p->wantDelay.store(delay_control(p), std::memory_order_relaxed);
    p->wantCrossfade.store(crossfade_control(p), std::memory_order_relaxed);
    adopt_rebuilt(p);
    dv_switch_select(p->sw, engine_control(p));

    const float *in[MAX_CHANNELS];
    float *out[MAX_CHANNELS];
    bool connected = true;
    for (uint32_t c = 0; c < ch; ++c) {
        in[c] = p->port[PORT_AUDIO + c];
        out[c] = p->port[PORT_AUDIO + ch + c];
        connected = connected && in[c] && out[c];
    }
    for (uint32_t done = 0; connected && done < frames;) {
        const uint32_t n = frames - done < SUB_BLOCK ? frames - done : SUB_BLOCK;
        float *o[MAX_CHANNELS];
        for (uint32_t c = 0; c < ch; ++c) {
            std::memcpy(p->in[c], in[c] + done, (size_t)n * sizeof(float));
            o[c] = out[c] + done;
        }
        run_sub_block(p, o, n);
        done += n;
    }

    const float peak =
        p->slot == SLOT_HIGH_QUALITY ? dv_stretch_peak_reset(p->high) : dv_engine_peak_reset(p->low[p->slot]);
    if (p->port[PORT_LATENCY])
        *p->port[PORT_LATENCY] = (float)p->latency[p->slot];
    if (p->port[PORT_PEAK])
        *p->port[PORT_PEAK] = peak;
    if (p->port[PORT_PITCH])
        *p->port[PORT_PITCH] = p->an.hz.load(std::memory_order_relaxed);
}

static void deactivate(LV2_Handle h)
{
    analysis_stop(static_cast<dravel_plugin *>(h));
}

static void cleanup(LV2_Handle h)
{
    dravel_plugin *p = static_cast<dravel_plugin *>(h);
    analysis_stop(p);
    release(p);
}

// ---------------------------------------------------------------------------
// The analysis thread's work: drain the FIFO into the window, measure the
// latest half second every half second. A gap in the stream (samples the
// FIFO lost because this thread fell behind) starts the window afresh, so a
// measurement never spans a gap.

static void analysis_take(analysis *a, const float *x, uint32_t k)
{
    if (a->histFill + k > a->histCap) {
        const uint32_t keep = a->histFill < a->histCap - k ? a->histFill : a->histCap - k;
        std::memmove(a->hist, a->hist + (a->histFill - keep), (size_t)keep * sizeof(float));
        a->histFill = keep;
    }
    std::memcpy(a->hist + a->histFill, x, (size_t)k * sizeof(float));
    a->histFill += k;
    a->sinceLast += k;
}

// Builds a delay-line engine for new settings and destroys the one run()
// gave back: the allocation and release the audio thread must not do.
static void rebuild_step(dravel_plugin *p)
{
    if (dv_engine *old = p->retired.load(std::memory_order_acquire)) {
        dv_engine_destroy(old);
        p->retired.store(nullptr, std::memory_order_release);
    }
    const uint32_t delay = p->wantDelay.load(std::memory_order_relaxed);
    const double crossfade = p->wantCrossfade.load(std::memory_order_relaxed);
    if ((delay == p->builtDelay && crossfade == p->builtCrossfade) ||
        p->fresh.load(std::memory_order_acquire))
        return;
    dv_engine *e = dv_engine_create_custom(p->rate, delay, crossfade);
    if (!e)
        return;  // out of memory: tried again at the next poll
    p->builtDelay = p->freshDelay = delay;
    p->builtCrossfade = p->freshCrossfade = crossfade;
    p->fresh.store(e, std::memory_order_release);
}

static void analysis_loop(dravel_plugin *p)
{
    analysis *a = &p->an;
    while (!a->stop.load()) {
        pause_poll();
        rebuild_step(p);
        for (int reads = 0; reads < 64 && dv_fifo_available(p->fifo) > 0; ++reads) {
            const uint32_t k = dv_fifo_read(p->fifo, a->chunk, a->window);
            const uint64_t lost = dv_fifo_overflows(p->fifo);
            if (lost != a->lostSeen) {
                a->lostSeen = lost;
                a->histFill = 0;
                a->sinceLast = 0;
            }
            if (k > 0)
                analysis_take(a, a->chunk, k);
        }
        if (a->histFill < a->window || a->sinceLast < a->hop)
            continue;
        a->sinceLast = 0;
        const float *x = a->hist + (a->histFill - a->window);
        float hz = 0.0f;
        if (mess_rms(x, 1, a->window) >= SILENCE_RMS) {
            const double f = mess_dft(x, 1, a->window, p->rate, PITCH_LO, PITCH_HI);
            hz = f > 0.0 ? (float)f : 0.0f;
        }
        a->hz.store(hz, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------

static const LV2_Descriptor descriptors[2] = {
    {DRAVEL_URI_STEREO, instantiate, connect_port, activate, run, deactivate, cleanup, nullptr},
    {DRAVEL_URI_MONO, instantiate, connect_port, activate, run, deactivate, cleanup, nullptr},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index < 2 ? &descriptors[index] : nullptr;
}
