/*
 * A heap for the out-of-memory tests: this header replaces malloc, calloc,
 * realloc and free for the whole process (the library's calls bind to these
 * definitions) and, while armed, counts the allocation calls, makes a chosen
 * one fail and keeps the blocks still taken. Include it in exactly one file
 * of a test program. It relies on glibc's __libc_* entry points and cannot
 * run under a sanitizer, which owns malloc itself.
 */
#ifndef DRAVEL_NOMEM_HEAP_H
#define DRAVEL_NOMEM_HEAP_H

#include <stddef.h>
#include <stdio.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void __libc_free(void *block);

#define MAX_LIVE 64

static int armed;
static long calls;       /* allocation calls while armed */
static long failAt = -1; /* which of them fails; -1: none */
static void *live[MAX_LIVE];
static int liveCount;
static int liveOverflow;

static void *track(void *block)
{
    if (block) {
        if (liveCount < MAX_LIVE) {
            live[liveCount++] = block;
        } else {
            liveOverflow = 1;
        }
    }
    return block;
}

static int should_fail(void)
{
    return calls++ == failAt;
}

#define EXPORTED __attribute__((visibility("default")))

EXPORTED void *malloc(size_t size)
{
    if (!armed)
        return __libc_malloc(size);
    if (should_fail())
        return NULL;
    return track(__libc_malloc(size));
}

EXPORTED void *calloc(size_t count, size_t size)
{
    if (!armed)
        return __libc_calloc(count, size);
    if (should_fail())
        return NULL;
    return track(__libc_calloc(count, size));
}

EXPORTED void *realloc(void *block, size_t size)
{
    if (!armed)
        return __libc_realloc(block, size);
    if (should_fail())
        return NULL;
    /* Counted as a call; the library has no reason to use it. */
    return __libc_realloc(block, size);
}

EXPORTED void free(void *block)
{
    for (int i = 0; i < liveCount; ++i) {
        if (live[i] == block) {
            live[i] = live[--liveCount];
            break;
        }
    }
    __libc_free(block);
}

static void arm(long failing)
{
    calls = 0;
    failAt = failing;
    liveCount = 0;
    liveOverflow = 0;
    armed = 1;
}

static int failures;

static void check(int ok, const char *what, long detail)
{
    if (!ok) {
        ++failures;
        printf("FAILED: %s (%ld)\n", what, detail);
    }
}

/* Makes each allocation of one creation fail in turn, until a creation
 * succeeds: every failed one must return null having released all it took,
 * the successful one must be released whole by `destroy`. Returns how many
 * allocations a creation makes (-1 if none succeeded within `limit`). */
static long fail_each_allocation(void *(*create)(void *arg), void (*destroy)(void *obj), void *arg,
                                 long limit)
{
    for (long n = 0; n < limit; ++n) {
        arm(n);
        void *obj = create(arg);
        if (obj) {
            /* No failure was injected: n is the number of allocations. */
            check(calls == n, "every allocation call was seen", calls);
            destroy(obj);
            armed = 0;
            check(liveCount == 0 && !liveOverflow, "destroy releases everything", liveCount);
            return n;
        }
        armed = 0;
        check(calls == n + 1, "creation stops at the failed allocation", calls);
        check(liveCount == 0 && !liveOverflow, "failed creation leaves nothing allocated", n);
    }
    return -1;
}

#endif /* DRAVEL_NOMEM_HEAP_H */
