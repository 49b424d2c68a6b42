/*
 * Out of memory while creating a FIFO or a switcher, and no allocation in any
 * of their calls afterwards (the audio and analysis threads must never reach
 * the heap).
 *
 * This program replaces malloc, calloc, realloc and free for the whole
 * process (the library's calls bind to these definitions) and, while armed,
 * counts the allocation calls, makes a chosen one fail and keeps the blocks
 * still taken. It relies on glibc's __libc_* entry points and cannot run
 * under a sanitizer, which owns malloc itself.
 */
#include "dravel_dsp.h"

#include <stddef.h>
#include <stdio.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void __libc_free(void *block);

#define MAX_LIVE 16

static int armed;
static long calls;       /* allocation calls while armed */
static long failAt = -1; /* which of them fails; -1: none */
static void *live[MAX_LIVE];
static int liveCount;
static int liveOverflow;

static void *track(void *block) {
  if (block) {
    if (liveCount < MAX_LIVE) {
      live[liveCount++] = block;
    } else {
      liveOverflow = 1;
    }
  }
  return block;
}

static int should_fail(void) { return calls++ == failAt; }

#define EXPORTED __attribute__((visibility("default")))

EXPORTED void *malloc(size_t size) {
  if (!armed) return __libc_malloc(size);
  if (should_fail()) return NULL;
  return track(__libc_malloc(size));
}

EXPORTED void *calloc(size_t count, size_t size) {
  if (!armed) return __libc_calloc(count, size);
  if (should_fail()) return NULL;
  return track(__libc_calloc(count, size));
}

EXPORTED void *realloc(void *block, size_t size) {
  if (!armed) return __libc_realloc(block, size);
  if (should_fail()) return NULL;
  return __libc_realloc(block, size);
}

EXPORTED void free(void *block) {
  for (int i = 0; i < liveCount; ++i) {
    if (live[i] == block) {
      live[i] = live[--liveCount];
      break;
    }
  }
  __libc_free(block);
}

static void arm(long failing) {
  calls = 0;
  failAt = failing;
  liveCount = 0;
  liveOverflow = 0;
  armed = 1;
}

static int failures;

static void check(int ok, const char *what, long detail) {
  if (!ok) {
    ++failures;
    printf("FAILED: %s (%ld)\n", what, detail);
  }
}

/* Fails each allocation of one creation in turn; `expected` is how many a
 * creation makes. */
static void create_fails_cleanly(int isFifo, uint32_t minFrames, long expected) {
  long total = -1;
  for (long n = 0; n < 10 && total < 0; ++n) {
    arm(n);
    void *obj = isFifo ? (void *)dv_fifo_create(minFrames) : (void *)dv_switch_create(48000.0);
    if (obj) {
      total = n;  /* no failure was injected: n is the number of allocations */
      check(calls == n, "every allocation call was seen", calls);
      if (isFifo)
        dv_fifo_destroy((dv_fifo *)obj);
      else
        dv_switch_destroy((dv_switch *)obj);
      armed = 0;
      check(liveCount == 0 && !liveOverflow, "destroy releases everything", liveCount);
    } else {
      armed = 0;
      check(calls == n + 1, "creation stops at the failed allocation", calls);
      check(liveCount == 0 && !liveOverflow, "failed creation leaves nothing allocated", n);
    }
  }
  check(total == expected, "number of allocations of a creation", total);
}

static void calls_do_not_allocate(void) {
  static float block[3 * 4096], dst[8192];
  for (int i = 0; i < 3 * 4096; ++i) block[i] = (float)(i % 101) / 128.0f;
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

    dv_fifo_write(fifo, block, 3, 512 + 37 * (uint32_t)round);  /* laps and oversize too */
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

int main(void) {
  /* A FIFO takes its record and its ring; a switcher only its record. */
  create_fails_cleanly(1, 0, 2);
  create_fails_cleanly(1, 100000, 2);
  create_fails_cleanly(0, 0, 1);
  calls_do_not_allocate();
  if (failures) return 1;
  printf("ok\n");
  return 0;
}
