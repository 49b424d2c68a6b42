// Engine switcher: chooses per block which of three engine slots produces the
// output and fades linearly around a change, so the change itself always
// happens at a block boundary where the output is silent.
#include "dravel_dsp.h"
#include "dv_rate.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

struct dv_switch {
    // Written by the control thread, read by the audio thread once per block:
    // one whole word, relaxed, because only the latest value matters.
    std::atomic<int32_t> requested;
    // Everything from here to `frames` belongs to the audio thread alone.
    int32_t active;
    double gain;       // gain reached at the end of the last storing fade call
    double blockGain;  // gain at the start of the current block
    double fadeStep;   // gain change per frame: one fade lasts 25 ms
    int32_t pending;   // 1 while the output fades out toward a switch
    int32_t pendingTarget;
    // Watchdog: added to by the audio thread, read by any monitoring thread.
    std::atomic<uint64_t> frames;
};

static const double kFadeSeconds = 0.025;

static int32_t clamp_slot(int32_t index)
{
    if (index < 0)
        return 0;
    if (index > 2)
        return 2;
    return index;
}

extern "C" {

dv_switch *dv_switch_create(double rate)
{
    void *mem = std::calloc(1, sizeof(dv_switch));
    if (!mem)
        return nullptr;
    dv_switch *sw = new (mem) dv_switch;
    sw->requested.store(0, std::memory_order_relaxed);
    sw->active = 0;
    sw->gain = 1.0;
    sw->blockGain = 1.0;
    // The product first, then the reciprocal: at 48000 Hz this is exactly the
    // double nearest to 1/1200.
    sw->fadeStep = 1.0 / (dv_usable_rate(rate) * kFadeSeconds);
    sw->pending = 0;
    sw->pendingTarget = 0;
    sw->frames.store(0, std::memory_order_relaxed);
    return sw;
}

void dv_switch_destroy(dv_switch *sw)
{
    if (!sw)
        return;
    sw->~dv_switch();
    std::free(sw);
}

void dv_switch_select(dv_switch *sw, int32_t index)
{
    if (!sw)
        return;
    sw->requested.store(clamp_slot(index), std::memory_order_relaxed);
}

int32_t dv_switch_selected(const dv_switch *sw)
{
    if (!sw)
        return 0;
    return sw->requested.load(std::memory_order_relaxed);
}

int32_t dv_switch_begin_block(dv_switch *sw, uint32_t frames, int32_t *changed)
{
    if (changed)
        *changed = 0;  // cleared first, also for a null handle
    if (!sw)
        return 0;

    // One read of each input, so every decision of this block sees the same
    // request even if the control thread changes it meanwhile.
    const int32_t request = sw->requested.load(std::memory_order_relaxed);
    const double g = sw->gain;
    const int32_t wasPending = sw->pending;

    bool commit = false;
    if (request != sw->active) {
        // A request that arrives during a pending switch does not retarget
        // it: the switch completes first and the next block fades out again.
        if (!wasPending) {
            sw->pending = 1;
            sw->pendingTarget = request;
        }
        if (g <= 0.0)
            commit = true;
    } else if (wasPending) {
        // Back to the active slot: cancel while there is still output to fade
        // back in from; once silent, the switch in progress completes anyway.
        if (g > 0.0)
            sw->pending = 0;
        else
            commit = true;
    }
    if (commit) {
        sw->active = sw->pendingTarget;
        sw->pending = 0;
        if (changed)
            *changed = 1;
    }
    sw->blockGain = g;
    sw->frames.fetch_add(frames, std::memory_order_relaxed);
    return sw->active;
}

void dv_switch_apply_fade(dv_switch *sw, float *samples, uint32_t stride, uint32_t frames, int32_t store)
{
    if (!sw || !samples || frames == 0)
        return;

    // Every call of a block starts from the block's start gain, so all
    // channels of the block get the same envelope.
    double g = sw->blockGain;
    double step;
    if (sw->pending) {
        step = -sw->fadeStep;
    } else if (g >= 1.0) {
        if (store)
            sw->gain = 1.0;
        return;  // steady: the samples stay bit for bit as they are
    } else {
        step = sw->fadeStep;
    }

    for (uint32_t i = 0; i < frames; ++i) {
        g = g + step;
        float m;
        if (g > 1.0) {
            g = 1.0;
            m = 1.0f;
        } else {
            if (g < 0.0)
                g = 0.0;
            m = static_cast<float>(g);
        }
        samples[static_cast<size_t>(i) * stride] *= m;
    }
    if (store)
        sw->gain = g;
}

uint64_t dv_switch_frames(const dv_switch *sw)
{
    if (!sw)
        return 0;
    return sw->frames.load(std::memory_order_relaxed);
}

}  // extern "C"
