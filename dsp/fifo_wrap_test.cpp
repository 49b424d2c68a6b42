// The FIFO with its indices just below 2^32: the fill level, the slot of each
// sample and the loss count must not notice the wrap. This program sees
// the FIFO's record so it can set the indices, which no public call can do
// without writing 2^32 samples first.
#include "dv_fifo_internal.h"
#include "test_fifo_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Places both sides at index `start`, as if that many samples had passed.
void place(dv_fifo *f, uint32_t start)
{
    f->writeIndex.store(start, std::memory_order_relaxed);
    f->writeClaim.store(start, std::memory_order_relaxed);
    f->readIndex.store(start, std::memory_order_relaxed);
}

// Starting points: the wrap falls inside the first write, at its end, inside a
// later one, and after a whole lap.
const uint32_t kStarts[] = {0xFFFFFFFFu, 0xFFFFFFFFu - 299, 0xFFFFFFFFu - 1023, 0xFFFFFFFFu - 4999,
                            0xFFFFFFFFu - 699};

TEST(FifoWrap, FillLevelAndSlotsStayRightAcrossTheWrap)
{
    for (uint32_t start : kStarts) {
        SCOPED_TRACE(start);
        dv_fifo *f = dv_fifo_create(1024);
        ASSERT_NE(f, nullptr);
        place(f, start);
        uint32_t n = start;
        for (int round = 0; round < 12; ++round) {
            put(f, n, 700);
            EXPECT_EQ(dv_fifo_available(f), 700u);
            // Sample number n lives in slot n AND mask, also past the wrap.
            for (uint32_t i = 0; i < 700; ++i)
                ASSERT_EQ(f->buffer[(n + i) & f->mask], sample(n + i)) << "sample " << n + i;
            EXPECT_TRUE(got(f, 300, 300, n));
            EXPECT_EQ(dv_fifo_available(f), 400u);
            EXPECT_TRUE(got(f, 1000, 400, n + 300));
            n += 700;
        }
        EXPECT_EQ(dv_fifo_overflows(f), 0u);
        dv_fifo_destroy(f);
    }
}

TEST(FifoWrap, LapAcrossTheWrapLosesExactlyTheOverwrittenSamples)
{
    for (uint32_t start : kStarts) {
        SCOPED_TRACE(start);
        dv_fifo *f = dv_fifo_create(1024);
        ASSERT_NE(f, nullptr);
        place(f, start);
        for (uint32_t b = 0; b < 8; ++b) {
            put(f, start + b * 512, 512);
            EXPECT_LE(dv_fifo_available(f), 1024u);
        }
        EXPECT_EQ(dv_fifo_overflows(f), 0u);
        EXPECT_TRUE(got(f, 512, 512, start + 3072));
        EXPECT_EQ(dv_fifo_overflows(f), 3072u);
        EXPECT_TRUE(got(f, 2000, 512, start + 3584));
        // An oversize block across the wrap: the producer counts the excess.
        std::vector<float> v(3000);
        for (uint32_t i = 0; i < 3000; ++i)
            v[i] = sample(start + 4096 + i);
        dv_fifo_write(f, v.data(), 0, 3000);
        EXPECT_EQ(dv_fifo_overflows(f), 3072u + 1976u);
        EXPECT_TRUE(got(f, 2000, 1024, start + 4096 + 1976));
        EXPECT_EQ(dv_fifo_available(f), 0u);
        dv_fifo_destroy(f);
    }
}

TEST(FifoWrap, CopyOverlappingAnAnnouncedWriteIsDiscardedAndTheSkipCounted)
{
    // A write that has announced its range but not yet published it: the
    // state a consumer meets when it copies while the producer is mid-block.
    // The copy must be thrown away and the loss must equal how far the read
    // index moves, here also across the wrap.
    for (uint32_t start : kStarts) {
        SCOPED_TRACE(start);
        dv_fifo *f = dv_fifo_create(1024);
        ASSERT_NE(f, nullptr);
        place(f, start);
        put(f, start, 1024);  // full, nothing lost yet
        // The producer announces 300 more: slots of start .. start + 299
        // are about to be overwritten.
        f->writeClaim.store(start + 1024 + 300, std::memory_order_relaxed);
        float dst[64];
        EXPECT_EQ(dv_fifo_read(f, dst, 64), 0u);
        EXPECT_EQ(dv_fifo_overflows(f), 300u);
        // The write completes; the consumer resumes at the oldest intact one.
        put(f, start + 1024, 300);
        EXPECT_TRUE(got(f, 2000, 1024, start + 300));
        EXPECT_EQ(dv_fifo_overflows(f), 300u);
        dv_fifo_destroy(f);
    }
}

}  // namespace
