// The FIFO under two real threads: a producer writes a counting sequence in
// blocks of varying size while a consumer reads with varying sizes and now and
// then falls behind far enough to be lapped. Every delivered sample must be
// the one its position promises, every gap in the sequence must be exactly the
// growth of the loss count, and at the end delivered + lost = written.
#include "dravel_dsp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

// Floats hold every integer below 2^24 exactly, so sample n carries n modulo
// 2^24 and the checks compare modulo 2^24 as well.
constexpr uint32_t kSeqMod = 1u << 24;

float seq_value(uint64_t n)
{
    return static_cast<float>(n % kSeqMod);
}

uint32_t seq_of(float v)
{
    return static_cast<uint32_t>(v);
}

struct LapCase {
    uint32_t minFrames;  // FIFO size asked for
    uint32_t maxBlock;   // producer blocks are 1..maxBlock samples (<= capacity)
    uint32_t maxRead;    // consumer reads ask for 1..maxRead samples
    // 0: the producer runs flat out. Otherwise it writes only while it is at
    // most this many samples ahead of the consumer (unless the consumer stalls
    // on purpose), like an audio clock that a keeping-up consumer follows;
    // just above the capacity it overwrites the oldest slots while they are
    // being read.
    uint32_t maxLead;
    // 0: never. Otherwise about one producer block in this many is larger
    // than the whole ring (capacity + 1 .. 2 * capacity samples).
    uint32_t oversizeEvery;
    uint64_t seed;
};

struct LapResult {
    uint64_t written = 0;
    uint64_t delivered = 0;
    uint64_t overflows = 0;
    uint64_t reads = 0;  // successful reads
    uint64_t emptyOrDiscarded = 0;
    uint64_t laps = 0;        // reads before which the loss count had grown
    uint64_t tornReads = 0;   // reads whose samples were not consecutive
    uint64_t wrongJumps = 0;  // reads whose first sample did not follow the
                              // previous one plus the loss growth
    uint64_t unseenLoss = 0;  // losses counted but never seen as a gap
};

// A run ends after kTargetLaps laps, or after kBudget once it has at least
// kMinLaps; a machine too busy for even that stops at kHardLimit (and fails
// the lap check). This keeps the test at a few seconds, also under
// ThreadSanitizer, while still lapping the consumer thousands of times.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define DV_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DV_TEST_SANITIZED 1
#endif
constexpr uint64_t kTargetLaps = 10000;
#ifdef DV_TEST_SANITIZED
constexpr uint64_t kMinLaps = 1000;  // each lap costs about ten times as much
#else
constexpr uint64_t kMinLaps = 2000;
#endif
constexpr auto kBudget = std::chrono::milliseconds(1000);
constexpr auto kHardLimit = std::chrono::seconds(10);

LapResult run_lapping(const LapCase &c)
{
    LapResult res;
    dv_fifo *fifo = dv_fifo_create(c.minFrames);
    if (!fifo) {
        ADD_FAILURE() << "no FIFO for " << c.minFrames;
        return res;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    // The consumer's position (delivered + lost) and whether it is stalling
    // on purpose: the harness's own flow control, not the FIFO's.
    std::atomic<uint64_t> consumerPos{0};
    std::atomic<bool> stalling{false};

    std::thread producer([&] {
        std::mt19937_64 rng(c.seed);
        std::vector<float> block(c.oversizeEvery ? 2 * c.minFrames : c.maxBlock);
        uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (c.maxLead && !stalling.load(std::memory_order_relaxed) &&
                n - consumerPos.load(std::memory_order_relaxed) > c.maxLead) {
                std::this_thread::yield();
                continue;
            }
            uint32_t size = 1 + static_cast<uint32_t>(rng() % c.maxBlock);
            if (c.oversizeEvery && rng() % c.oversizeEvery == 0)
                size = c.minFrames + 1 + static_cast<uint32_t>(rng() % c.minFrames);
            for (uint32_t i = 0; i < size; ++i)
                block[i] = seq_value(n + i);
            dv_fifo_write(fifo, block.data(), 1, size);
            n += size;
            written.store(n, std::memory_order_release);
            if (rng() % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::mt19937_64 rng(c.seed ^ 0x5eedu);
    std::vector<float> dst(c.maxRead);
    // The sample before the first one is number -1, i.e. 2^24 - 1.
    uint32_t prev = kSeqMod - 1;
    uint64_t lossAtPrev = 0;
    uint64_t gaps = 0;  // sum of all gaps seen in the delivered sequence

    auto check_read = [&](uint32_t k) {
        const uint64_t loss = dv_fifo_overflows(fifo);
        if (k == 0)
            return;
        ++res.reads;
        if (loss != lossAtPrev)
            ++res.laps;
        // Every gap must already be counted when it shows: by the consumer in
        // the read that skips it, or by the producer before it publishes an
        // oversize block. Losses counted but not yet seen as gaps can only be
        // oversize excess whose block has not been read yet, so without
        // oversize blocks each gap equals the growth of the count exactly.
        const uint32_t gapMod = (seq_of(dst[0]) + kSeqMod - prev - 1) % kSeqMod;
        const uint64_t unseen = loss - gaps;
        if (unseen < gapMod) {
            ++res.wrongJumps;  // a gap that no count covers
        } else {
            // The sequence only tells the gap modulo 2^24; take the largest
            // gap the count allows (exact unless 2^24 counted samples are
            // still unseen).
            gaps += gapMod + (unseen - gapMod) / kSeqMod * kSeqMod;
            if (!c.oversizeEvery && gaps != loss) {
                ++res.wrongJumps;
                gaps = loss;  // count each wrong read once, not all after it
            }
        }
        for (uint32_t i = 1; i < k; ++i) {
            if (seq_of(dst[i]) != (seq_of(dst[i - 1]) + 1) % kSeqMod) {
                ++res.tornReads;
                break;
            }
        }
        prev = seq_of(dst[k - 1]);
        lossAtPrev = loss;
        res.delivered += k;
    };
    auto publish_position = [&] {
        consumerPos.store(res.delivered + dv_fifo_overflows(fifo), std::memory_order_relaxed);
    };

    const auto start = std::chrono::steady_clock::now();
    auto out_of_time = [&] {
        const auto spent = std::chrono::steady_clock::now() - start;
        return spent > kHardLimit || (spent > kBudget && res.laps >= kMinLaps);
    };
    while (res.laps < kTargetLaps && !out_of_time()) {
        switch (rng() % 16) {
        case 0:
        case 1: {
            // Fall behind until the producer is certainly a lap ahead,
            // yielding so that on a busy machine the producer gets the core.
            stalling.store(true, std::memory_order_relaxed);
            const uint64_t target = written.load(std::memory_order_acquire) + 2 * c.minFrames;
            while (written.load(std::memory_order_acquire) < target && !out_of_time())
                std::this_thread::yield();
            stalling.store(false, std::memory_order_relaxed);
            break;
        }
        case 2:
            stalling.store(true, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            stalling.store(false, std::memory_order_relaxed);
            break;
        case 3:
        case 4:
            std::this_thread::yield();
            break;
        default:
            break;  // read at once, often right behind or inside the writes
        }
        const uint32_t ask = 1 + static_cast<uint32_t>(rng() % c.maxRead);
        const uint32_t k = dv_fifo_read(fifo, dst.data(), ask);
        if (k == 0)
            ++res.emptyOrDiscarded;
        check_read(k);
        publish_position();
    }
    stop.store(true, std::memory_order_relaxed);
    producer.join();
    res.written = written.load(std::memory_order_relaxed);

    // Drain what the producer left behind; nothing writes any more.
    for (;;) {
        const uint32_t k = dv_fifo_read(fifo, dst.data(), c.maxRead);
        if (k == 0)
            break;
        check_read(k);
    }
    EXPECT_EQ(dv_fifo_available(fifo), 0u);
    res.overflows = dv_fifo_overflows(fifo);
    res.unseenLoss = res.overflows - gaps;
    dv_fifo_destroy(fifo);
    return res;
}

TEST(FifoConcurrency, LappedConsumerGetsOnlyIntactSamplesAndExactLossCount)
{
    const LapCase cases[] = {
        // Small ring, producer blocks up to the whole ring: most laps happen
        // while a long write is still under way.
        {1024, 1024, 1024, 0, 0, 1},
        // Larger ring, short audio-like blocks that the consumer follows,
        // reads up to more than the ring; the producer may run up to half a
        // block past the oldest unread sample.
        {4096, 256, 6000, 4096 + 128, 0, 2},
        // As before, with now and then a block larger than the ring, whose
        // excess the producer counts.
        {2048, 512, 3000, 2048 + 256, 16, 3},
    };
    for (const LapCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.minFrames << ", blocks up to " << c.maxBlock
                                        << ", reads up to " << c.maxRead);
        const LapResult r = run_lapping(c);
        std::printf("capacity %u: written %llu, delivered %llu, lost %llu, reads %llu, "
                    "empty/discarded %llu, laps %llu, torn reads %llu, wrong jumps %llu\n",
                    c.minFrames, (unsigned long long)r.written, (unsigned long long)r.delivered,
                    (unsigned long long)r.overflows, (unsigned long long)r.reads,
                    (unsigned long long)r.emptyOrDiscarded, (unsigned long long)r.laps,
                    (unsigned long long)r.tornReads, (unsigned long long)r.wrongJumps);
        EXPECT_EQ(r.tornReads, 0u) << "reads delivered samples overwritten during the copy";
        EXPECT_EQ(r.wrongJumps, 0u) << "gaps in the sequence differ from the loss count";
        EXPECT_EQ(r.delivered + r.overflows, r.written);
        EXPECT_EQ(r.unseenLoss, 0u) << "losses counted that never showed as gaps";
        // Without laps the test would prove nothing about overwriting.
        EXPECT_GE(r.laps, kMinLaps);
        EXPECT_GT(r.delivered, 0u);
    }
}

}  // namespace
