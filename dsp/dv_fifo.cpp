// Analysis FIFO: one producer (the audio thread) writes blindly into a ring of
// floats, one consumer (the analysis thread) reads behind it, notices when it
// has been lapped, counts what it lost and goes on with intact samples.
//
// The indices run freely modulo 2^32 and are masked into the ring; because the
// capacity is a power of two it divides 2^32, so the fill level w - r stays
// right across the wrap.
#include "dravel_dsp.h"
#include "dv_fifo_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// ThreadSanitizer does not model standalone fences, and GCC says so for every
// one. Here that costs nothing: the fences below order only atomic accesses
// (every slot is an atomic word), so there is no plain data whose race the
// sanitizer could miss; what the fences guarantee is checked by the two-thread
// FIFO test instead.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wtsan"
#endif


static const uint32_t kMinCapacity = 1024;
static const uint32_t kMaxCapacity = 0x80000000u;  // the largest 32-bit power of two

// Ring slots are read by the consumer while the producer may be replacing
// them; whole-word relaxed atomics make that overlap well-defined, and the read
// throws away any copy it cannot vouch for.
static inline void slot_store(float *slot, float v)
{
    std::atomic_ref<float>(*slot).store(v, std::memory_order_relaxed);
}

static inline float slot_load(float *slot)
{
    return std::atomic_ref<float>(*slot).load(std::memory_order_relaxed);
}

extern "C" {

dv_fifo *dv_fifo_create(uint32_t minFrames)
{
    // No 32-bit power of two holds more than 2^31 samples: refuse rather than
    // hand out a FIFO smaller than asked for.
    if (minFrames > kMaxCapacity)
        return nullptr;
    const uint32_t want = minFrames < kMinCapacity ? kMinCapacity : minFrames;
    uint32_t capacity = 1;
    do {
        capacity <<= 1;
    } while (capacity < want);

    void *mem = std::calloc(1, sizeof(dv_fifo));
    if (!mem)
        return nullptr;
    float *buffer = static_cast<float *>(std::calloc(capacity, sizeof(float)));
    if (!buffer) {
        std::free(mem);
        return nullptr;
    }
    dv_fifo *fifo = new (mem) dv_fifo;
    fifo->buffer = buffer;
    fifo->capacity = capacity;
    fifo->mask = capacity - 1;
    fifo->writeIndex.store(0, std::memory_order_relaxed);
    fifo->writeClaim.store(0, std::memory_order_relaxed);
    fifo->readIndex.store(0, std::memory_order_relaxed);
    fifo->overflows.store(0, std::memory_order_relaxed);
    return fifo;
}

void dv_fifo_destroy(dv_fifo *fifo)
{
    if (!fifo)
        return;
    std::free(fifo->buffer);
    fifo->~dv_fifo();
    std::free(fifo);
}

void dv_fifo_reset(dv_fifo *fifo)
{
    if (!fifo)
        return;
    fifo->writeIndex.store(0, std::memory_order_relaxed);
    fifo->writeClaim.store(0, std::memory_order_relaxed);
    fifo->readIndex.store(0, std::memory_order_relaxed);
    fifo->overflows.store(0, std::memory_order_relaxed);
    // Neither side runs now, so no atomic view of a slot is alive.
    std::memset(fifo->buffer, 0, static_cast<size_t>(fifo->capacity) * sizeof(float));
}

void dv_fifo_write(dv_fifo *fifo, const float *src, uint32_t stride, uint32_t frames)
{
    if (!fifo || !src || frames == 0)
        return;
    if (stride == 0)
        stride = 1;
    const uint32_t capacity = fifo->capacity;
    if (frames > capacity) {
        // Not even an empty ring holds this block: keep its newest samples.
        // This is the only loss the producer counts itself.
        const uint32_t dropped = frames - capacity;
        fifo->overflows.fetch_add(dropped, std::memory_order_relaxed);
        src += static_cast<size_t>(dropped) * stride;
        frames = capacity;
    }
    const uint32_t w = fifo->writeIndex.load(std::memory_order_relaxed);
    const uint32_t end = w + frames;
    // The writer half of a sequence lock: announce the range, then (release
    // fence) overwrite it, then publish it. A consumer that copies any sample
    // stored after the fence is guaranteed to see this announcement when it
    // checks its copy.
    fifo->writeClaim.store(end, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const uint32_t mask = fifo->mask;
    float *const buffer = fifo->buffer;
    for (uint32_t i = 0; i < frames; ++i)
        slot_store(&buffer[(w + i) & mask], src[static_cast<size_t>(i) * stride]);
    fifo->writeIndex.store(end, std::memory_order_release);
}

uint32_t dv_fifo_available(const dv_fifo *fifo)
{
    if (!fifo)
        return 0;
    const uint32_t w = fifo->writeIndex.load(std::memory_order_acquire);
    const uint32_t r = fifo->readIndex.load(std::memory_order_relaxed);
    const uint32_t n = w - r;
    return n < fifo->capacity ? n : fifo->capacity;
}

uint32_t dv_fifo_read(dv_fifo *fifo, float *dst, uint32_t maxFrames)
{
    if (!fifo || !dst || maxFrames == 0)
        return 0;
    const uint32_t capacity = fifo->capacity;
    const uint32_t mask = fifo->mask;
    float *const buffer = fifo->buffer;

    uint32_t r = fifo->readIndex.load(std::memory_order_relaxed);
    const uint32_t w = fifo->writeIndex.load(std::memory_order_acquire);
    uint32_t n = w - r;
    if (n > capacity) {
        // Lapped before reading: only the newest `capacity` samples survive.
        fifo->overflows.fetch_add(n - capacity, std::memory_order_relaxed);
        r = w - capacity;
        n = capacity;
    }
    if (n == 0)
        return 0;

    const uint32_t k = maxFrames < n ? maxFrames : n;
    for (uint32_t i = 0; i < k; ++i)
        dst[i] = slot_load(&buffer[(r + i) & mask]);

    // The reader half of the sequence lock: after the copy (acquire fence),
    // look at how far the producer has announced overwriting. Its writes run
    // oldest slot first, so the copy is intact exactly when even the first
    // copied sample r lies outside that range: claim - r <= capacity.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint32_t claim = fifo->writeClaim.load(std::memory_order_relaxed);
    if (claim - r > capacity) {
        // Throw the copy away and resume at the oldest sample that will still
        // be intact once the write under way is done. What is lost is what
        // the read index skips, not what happened to be copied.
        const uint32_t resume = claim - capacity;
        fifo->overflows.fetch_add(resume - r, std::memory_order_relaxed);
        fifo->readIndex.store(resume, std::memory_order_release);
        return 0;
    }
    fifo->readIndex.store(r + k, std::memory_order_release);
    return k;
}

uint64_t dv_fifo_overflows(const dv_fifo *fifo)
{
    if (!fifo)
        return 0;
    return fifo->overflows.load(std::memory_order_relaxed);
}

}  // extern "C"
