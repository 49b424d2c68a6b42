/*
 * Out of memory during engine creation, and no allocation afterwards.
 *
 * With the test heap of test_nomem_heap.h, creation is repeated with each of its
 * allocations failing in turn: every attempt must return null and leave
 * nothing allocated.
 *
 * Written in C on purpose: it also shows that the public header compiles as
 * plain C.
 */
#include "dravel_dsp.h"
#include "test_nomem_heap.h"

struct engine_args {
    uint32_t delayFrames;
    int custom;
};

static void *create_engine(void *arg)
{
    const struct engine_args *a = (const struct engine_args *)arg;
    return a->custom ? dv_engine_create_custom(48000.0, a->delayFrames, 0.1)
                     : dv_engine_create(48000.0, a->delayFrames);
}

static void destroy_engine(void *e)
{
    dv_engine_destroy((dv_engine *)e);
}

/* Fails each allocation of one creation in turn. */
static void create_fails_cleanly(uint32_t delayFrames, int custom)
{
    struct engine_args a = {delayFrames, custom};
    const long total = fail_each_allocation(create_engine, destroy_engine, &a, 100);
    /* The record and one ring for each of the 8 channel slots. */
    check(total == 9, "creation makes 9 allocations", total);
}

/* After creation, nothing allocates. */
static void processing_does_not_allocate(void)
{
    static float in[2 * 4096], out[2 * 4096];
    for (int i = 0; i < 2 * 4096; ++i)
        in[i] = (float)((i % 97) - 48) / 64.0f;
    dv_engine *e = dv_engine_create(44100.0, 2048);
    check(e != NULL, "engine created", 0);
    if (!e)
        return;
    arm(-1);
    dv_engine_set_factor(e, 432.0 / 440.0);
    dv_engine_set_bypass(e, 0);
    dv_engine_reset(e);
    for (int round = 0; round < 3; ++round) {
        for (uint32_t c = 0; c < 8; ++c)
            dv_engine_process_channel(e, c, in + (c & 1), 2, out + (c & 1), 2, 4096);
        dv_engine_set_factor(e, 2.0);
        dv_engine_set_bypass(e, round & 1);
        (void)dv_engine_get_factor(e);
        (void)dv_engine_get_bypass(e);
        dv_engine_note_underrun(e);
        (void)dv_engine_underruns(e);
        (void)dv_engine_frames_processed(e);
        (void)dv_engine_peak_reset(e);
        (void)dv_engine_latency_seconds(e);
        dv_engine_prepare(e, 96000.0);
    }
    armed = 0;
    check(calls == 0, "no allocation after creation", calls);
    check(dv_engine_frames_processed(e) == 3 * 4096, "the engine did process", 0);
    dv_engine_destroy(e);
}

int main(void)
{
    const uint32_t delays[] = {64, 2048, 65536};
    for (int i = 0; i < 3; ++i) {
        create_fails_cleanly(delays[i], 0);
        create_fails_cleanly(delays[i], 1);
    }
    processing_does_not_allocate();
    if (failures)
        return 1;
    printf("ok\n");
    return 0;
}
