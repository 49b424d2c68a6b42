// Everything but create and destroy is real-time safe, and creation fails
// cleanly when memory runs out: this program replaces the heap functions
// (the library's calls resolve to these), counts every call made while the
// engine processes, and can make any one allocation of a creation fail.
// glibc only.
#include "dravel_stretch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

static std::atomic<bool> counting{false};
static std::atomic<long> heap_calls{0};

static inline void note()
{
    if (counting.load(std::memory_order_relaxed))
        heap_calls.fetch_add(1, std::memory_order_relaxed);
}

// While armed (one thread only): allocation calls are numbered, the one
// numbered failAt returns null, and the blocks handed out and not yet
// freed are kept in a small table.
static bool armed = false;
static long allocations = 0;
static long failAt = -1;
static const int MAX_LIVE = 64;
static void *live[MAX_LIVE];
static int liveCount = 0;
static bool liveOverflow = false;

static inline bool refuse()
{
    return armed && allocations++ == failAt;
}

static inline void *keep(void *p)
{
    if (armed && p) {
        if (liveCount < MAX_LIVE)
            live[liveCount++] = p;
        else
            liveOverflow = true;
    }
    return p;
}

static inline void release(void *p)
{
    for (int i = 0; i < liveCount; ++i)
        if (live[i] == p) {
            live[i] = live[--liveCount];
            break;
        }
}

// Exported explicitly: the build hides symbols by default, and a hidden
// malloc in the program would not replace the library's.
#define VISIBLE __attribute__((visibility("default")))

extern "C" {
VISIBLE void *malloc(size_t n)
{
    note();
    return refuse() ? nullptr : keep(__libc_malloc(n));
}
VISIBLE void *calloc(size_t a, size_t b)
{
    note();
    return refuse() ? nullptr : keep(__libc_calloc(a, b));
}
VISIBLE void *realloc(void *p, size_t n)
{
    note();
    if (refuse())
        return nullptr;
    release(p);
    return keep(__libc_realloc(p, n));
}
VISIBLE void free(void *p)
{
    if (p)
        note();
    release(p);
    __libc_free(p);
}
VISIBLE void *memalign(size_t a, size_t n)
{
    note();
    return refuse() ? nullptr : keep(__libc_memalign(a, n));
}
VISIBLE void *aligned_alloc(size_t a, size_t n)
{
    note();
    return refuse() ? nullptr : keep(__libc_memalign(a, n));
}
VISIBLE int posix_memalign(void **out, size_t a, size_t n)
{
    note();
    void *p = refuse() ? nullptr : keep(__libc_memalign(a, n));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

VISIBLE void *operator new(size_t n)
{
    note();
    void *p = refuse() ? nullptr : keep(__libc_malloc(n ? n : 1));
    if (!p)
        throw std::bad_alloc();
    return p;
}
VISIBLE void *operator new[](size_t n)
{
    return operator new(n);
}
VISIBLE void operator delete(void *p) noexcept
{
    free(p);
}
VISIBLE void operator delete[](void *p) noexcept
{
    free(p);
}
VISIBLE void operator delete(void *p, size_t) noexcept
{
    free(p);
}
VISIBLE void operator delete[](void *p, size_t) noexcept
{
    free(p);
}

TEST(StretchRealtime, ProcessingNeverTouchesTheHeap)
{
    // The counter itself must see the library's calls, or a zero below
    // would prove nothing.
    counting = true;
    dv_stretch *s = dv_stretch_create(48000.0, 2, 512, 0);
    counting = false;
    ASSERT_NE(s, nullptr);
    EXPECT_GT(heap_calls.load(), 0) << "the replacement heap functions are not in use";

    const int frames = 48000 * 3;
    std::vector<float> in(2 * (size_t)frames), out(2 * (size_t)frames);
    for (int i = 0; i < frames; ++i) {
        // A tone, a burst of noise-like content and silence: every branch.
        const float t = i < frames / 3       ? 0.5f * (float)std::sin(0.0575 * i)
                        : i < 2 * frames / 3 ? (float)((i * 7919) % 2001 - 1000) / 2000.0f
                                             : 0.0f;
        in[2 * i] = t;
        in[2 * i + 1] = -t;
    }

    heap_calls = 0;
    counting = true;
    const double factors[] = {432.0 / 440.0, 1.0, 1.5, 0.5, std::nan("")};
    int at = 0, k = 0;
    dv_stretch_reset(s);
    while (at < frames) {
        if (k % 50 == 0)
            dv_stretch_set_factor(s, factors[(k / 50) % 5]);
        const int n = std::min(1 + (k * 97) % 700, frames - at);
        dv_stretch_set_channel(s, 0, &in[2 * at], 2, &out[2 * at], 2);
        dv_stretch_set_channel(s, 1, &in[2 * at + 1], 2, &out[2 * at + 1], 2);
        dv_stretch_process(s, n);
        (void)dv_stretch_peak_reset(s);
        (void)dv_stretch_get_factor(s);
        (void)dv_stretch_latency_seconds(s);
        at += n;
        ++k;
    }
    dv_stretch_reset(s);
    counting = false;
    EXPECT_EQ(heap_calls.load(), 0);

    // And create/destroy pair up with nothing left over.
    dv_stretch_destroy(s);
}

// Each allocation of a creation fails in turn, for several rates and
// channel counts (window lengths and therefore FFT plans differ): every
// failed creation returns null having given back all it took, and the
// creation that finally succeeds is given back whole by destroy.
TEST(StretchMemory, EachFailedAllocationOfCreateGivesNullAndLeavesNothing)
{
    struct Case {
        double rate;
        int channels;
    } cases[] = {{48000.0, 2}, {44100.0, 1}, {8000.0, 8}, {192000.0, 2}};
    for (const Case &c : cases) {
        long total = -1;
        for (long n = 0; n < 100 && total < 0; ++n) {
            liveCount = 0;
            liveOverflow = false;
            allocations = 0;
            failAt = n;
            armed = true;
            dv_stretch *s = dv_stretch_create(c.rate, c.channels, 512, 0);
            armed = false;
            if (s) {
                // Nothing failed: n is how many allocations a creation makes.
                EXPECT_EQ(allocations, n) << c.rate;
                armed = true;
                dv_stretch_destroy(s);
                armed = false;
                total = n;
            } else {
                EXPECT_EQ(allocations, n + 1) << c.rate << ": creation went on after the failure";
            }
            EXPECT_EQ(liveCount, 0) << c.rate << " Hz, allocation " << n << " failing";
            EXPECT_FALSE(liveOverflow);
        }
        // The loop must have failed every allocation there is, at least the
        // engine's own and the FFT's.
        EXPECT_GE(total, 3) << c.rate;
    }
    failAt = -1;
}
