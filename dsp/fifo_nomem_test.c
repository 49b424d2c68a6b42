/*
 * Out of memory while creating a FIFO or a switcher, and no allocation in any
 * of their calls afterwards (the audio and analysis threads must never reach
 * the heap).
 *
 * Uses the test heap of test_nomem_heap.h.
 */
#include "dravel_dsp.h"
#include "test_nomem_heap.h"

static void *create_fifo(void *minFrames)
{
    return dv_fifo_create(*(uint32_t *)minFrames);
}
static void destroy_fifo(void *f)
{
    dv_fifo_destroy((dv_fifo *)f);
}
static void *create_switch(void *unused)
{
    (void)unused;
    return dv_switch_create(48000.0);
}
static void destroy_switch(void *sw)
{
    dv_switch_destroy((dv_switch *)sw);
}

/* Fails each allocation of one creation in turn; `expected` is how many a
 * creation makes. */
static void create_fails_cleanly(int isFifo, uint32_t minFrames, long expected)
{
    const long total = isFifo ? fail_each_allocation(create_fifo, destroy_fifo, &minFrames, 10)
                              : fail_each_allocation(create_switch, destroy_switch, NULL, 10);
    check(total == expected, "number of allocations of a creation", total);
}

static void calls_do_not_allocate(void)
{
    static float block[3 * 4096], dst[8192];
    for (int i = 0; i < 3 * 4096; ++i)
        block[i] = (float)(i % 101) / 128.0f;
    dv_fifo *fifo = dv_fifo_create(2048);
    dv_switch *sw = dv_switch_create(44100.0);
    check(fifo != NULL && sw != NULL, "FIFO and switcher created", 0);
    if (!fifo || !sw) {
        dv_fifo_destroy(fifo);
        dv_switch_destroy(sw);
        return;
    }
    arm(-1);
    uint32_t delivered = 0;
    for (int round = 0; round < 40; ++round) {
        int32_t changed = 0;
        dv_switch_select(sw, round / 8);
        (void)dv_switch_selected(sw);
        int32_t slot = dv_switch_begin_block(sw, 512, &changed);
        (void)slot;
        for (uint32_t ch = 0; ch < 3; ++ch)
            dv_switch_apply_fade(sw, block + ch, 3, 512, ch == 0);
        (void)dv_switch_frames(sw);

        dv_fifo_write(fifo, block, 3, 512 + 37 * (uint32_t)round); /* laps and oversize too */
        (void)dv_fifo_available(fifo);
        delivered += dv_fifo_read(fifo, dst, 700);
        (void)dv_fifo_overflows(fifo);
    }
    dv_fifo_reset(fifo);
    armed = 0;
    check(calls == 0, "no allocation after creation", calls);
    check(delivered > 0, "the FIFO did deliver", 0);
    check(dv_switch_frames(sw) == 40 * 512, "the switcher did run", 0);
    dv_fifo_destroy(fifo);
    dv_switch_destroy(sw);
}

int main(void)
{
    /* A FIFO takes its record and its ring; a switcher only its record. */
    create_fails_cleanly(1, 0, 2);
    create_fails_cleanly(1, 100000, 2);
    create_fails_cleanly(0, 0, 1);
    calls_do_not_allocate();
    if (failures)
        return 1;
    printf("ok\n");
    return 0;
}
