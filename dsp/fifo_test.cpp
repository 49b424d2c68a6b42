// The analysis FIFO on one thread: capacities, pass-through, the loss
// accounting (the consumer counts laps, the producer only oversize blocks),
// strides and bad input.
#include "dravel_dsp.h"
#include "test_fifo_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct FifoPtr {
    dv_fifo *f;
    explicit FifoPtr(uint32_t minFrames) : f(dv_fifo_create(minFrames)) {}
    ~FifoPtr() { dv_fifo_destroy(f); }
    FifoPtr(const FifoPtr &) = delete;
    FifoPtr &operator=(const FifoPtr &) = delete;
};

}  // namespace

TEST(Fifo, CapacityIsSmallestPowerOfTwoNotBelowRequestAndAtLeast1024)
{
    const struct {
        uint32_t minFrames, capacity;
    } cases[] = {{0, 1024},    {1, 1024},    {1000, 1024}, {1024, 1024},
                 {1025, 2048}, {4096, 4096}, {4097, 8192}, {100000, 131072}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minFrames);
        FifoPtr fifo(c.minFrames);
        ASSERT_NE(fifo.f, nullptr);
        // Exactly `capacity` samples fit without loss ...
        put(fifo.f, 0, c.capacity);
        EXPECT_EQ(dv_fifo_available(fifo.f), c.capacity);
        EXPECT_TRUE(got(fifo.f, c.capacity, c.capacity, 0));
        EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
        // ... one more in a single block loses exactly one.
        put(fifo.f, 0, c.capacity + 1);
        EXPECT_EQ(dv_fifo_overflows(fifo.f), 1u);
        EXPECT_EQ(dv_fifo_available(fifo.f), c.capacity);
    }
}

TEST(Fifo, RequestsNoRingCanHoldAreRefused)
{
    // 2^31 is the largest 32-bit power of two; anything above has no ring.
    for (uint32_t minFrames : {0x80000001u, 0xC0000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(minFrames);
        EXPECT_EQ(dv_fifo_create(minFrames), nullptr);
    }
}

TEST(Fifo, PassesSamplesThroughUnchanged)
{
    FifoPtr fifo(1024);
    ASSERT_NE(fifo.f, nullptr);
    put(fifo.f, 0, 512);
    EXPECT_EQ(dv_fifo_available(fifo.f), 512u);
    EXPECT_TRUE(got(fifo.f, 512, 512, 0));
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
    EXPECT_EQ(dv_fifo_available(fifo.f), 0u);

    // Blocks and reads of sizes that do not divide the ring walk the slots
    // across its end many times.
    uint32_t written = 512, read = 512;
    for (int round = 0; round < 40; ++round) {
        put(fifo.f, written, 700);
        written += 700;
        EXPECT_TRUE(got(fifo.f, 300, 300, read));
        EXPECT_TRUE(got(fifo.f, 1000, 400, read + 300));  // more asked than held
        read += 700;
    }
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
}

TEST(Fifo, ReadOfEmptyFifoReturnsZeroAndChangesNothing)
{
    FifoPtr fifo(1024);
    ASSERT_NE(fifo.f, nullptr);
    float dst[16];
    for (float &x : dst)
        x = -7.0f;
    EXPECT_EQ(dv_fifo_read(fifo.f, dst, 16), 0u);
    for (float x : dst)
        EXPECT_EQ(x, -7.0f);
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
    put(fifo.f, 0, 10);
    EXPECT_TRUE(got(fifo.f, 16, 10, 0));
    EXPECT_EQ(dv_fifo_read(fifo.f, dst, 16), 0u);
    EXPECT_EQ(dv_fifo_available(fifo.f), 0u);
}

TEST(Fifo, ConsumerAloneCountsTheSamplesItWasLappedBy)
{
    FifoPtr fifo(1024);
    ASSERT_NE(fifo.f, nullptr);
    put(fifo.f, 0, 512);
    ASSERT_TRUE(got(fifo.f, 512, 512, 0));
    // 4096 samples into 1024 places, no read in between: the producer never
    // looks at the consumer, so it counts nothing.
    for (uint32_t b = 0; b < 8; ++b) {
        put(fifo.f, 512 + b * 512, 512);
        EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
        EXPECT_LE(dv_fifo_available(fifo.f), 1024u);
    }
    EXPECT_EQ(dv_fifo_available(fifo.f), 1024u);
    // The next read counts the 3072 overwritten samples and delivers the
    // oldest 512 of the last 1024 written (stream 3584 ..).
    EXPECT_TRUE(got(fifo.f, 512, 512, 3584));
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 3072u);
    // Then it goes on without further loss.
    EXPECT_TRUE(got(fifo.f, 1024, 512, 4096));
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 3072u);
    EXPECT_EQ(dv_fifo_available(fifo.f), 0u);
}

TEST(Fifo, AvailableNeverExceedsCapacity)
{
    FifoPtr fifo(2048);
    ASSERT_NE(fifo.f, nullptr);
    const struct {
        uint32_t write, available;
    } steps[] = {{1, 1}, {2046, 2047}, {1, 2048}, {1, 2048}, {5000, 2048}, {100000, 2048}};
    uint32_t n = 0;
    for (const auto &s : steps) {
        put(fifo.f, n, s.write);
        n += s.write;
        EXPECT_EQ(dv_fifo_available(fifo.f), s.available) << "after " << n << " written";
    }
}

TEST(Fifo, OversizeBlockKeepsItsNewestSamplesAndCountsTheRest)
{
    const struct {
        uint32_t stride;  // as passed; 0 reads like 1
    } cases[] = {{1}, {3}, {0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stride);
        FifoPtr fifo(1024);
        ASSERT_NE(fifo.f, nullptr);
        const uint32_t step = c.stride ? c.stride : 1;
        std::vector<float> src(3000 * step, -1.0f);
        for (uint32_t i = 0; i < 3000; ++i)
            src[i * step] = sample(i);
        dv_fifo_write(fifo.f, src.data(), c.stride, 3000);
        EXPECT_EQ(dv_fifo_overflows(fifo.f), 1976u);
        EXPECT_EQ(dv_fifo_available(fifo.f), 1024u);
        // The write index moved by 1024 only: exactly the last 1024 samples of
        // the block are there and nothing behind them.
        EXPECT_TRUE(got(fifo.f, 2000, 1024, 1976));
        EXPECT_EQ(dv_fifo_available(fifo.f), 0u);
        put(fifo.f, 5000, 1);
        EXPECT_TRUE(got(fifo.f, 8, 1, 5000));
        EXPECT_EQ(dv_fifo_overflows(fifo.f), 1976u);
    }
}

TEST(Fifo, StrideSelectsOneSampleOfEachFrame)
{
    const struct {
        uint32_t stride, step;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stride);
        FifoPtr fifo(1024);
        ASSERT_NE(fifo.f, nullptr);
        std::vector<float> src(100 * c.step, -1.0f);
        for (uint32_t i = 0; i < 100; ++i)
            src[i * c.step] = sample(i);
        dv_fifo_write(fifo.f, src.data(), c.stride, 100);
        EXPECT_TRUE(got(fifo.f, 100, 100, 0));
    }
}

TEST(Fifo, ResetEmptiesAndClearsTheLossCount)
{
    FifoPtr fifo(1024);
    ASSERT_NE(fifo.f, nullptr);
    put(fifo.f, 0, 5000);
    ASSERT_GT(dv_fifo_overflows(fifo.f), 0u);
    dv_fifo_reset(fifo.f);
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
    EXPECT_EQ(dv_fifo_available(fifo.f), 0u);
    float dst[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(dv_fifo_read(fifo.f, dst, 4), 0u);
    put(fifo.f, 7, 3);
    EXPECT_TRUE(got(fifo.f, 8, 3, 7));
}

TEST(Fifo, NullHandlesBuffersAndZeroCountsDoNothing)
{
    float buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dv_fifo_write(nullptr, buf, 1, 8);
    EXPECT_EQ(dv_fifo_read(nullptr, buf, 8), 0u);
    EXPECT_EQ(dv_fifo_available(nullptr), 0u);
    EXPECT_EQ(dv_fifo_overflows(nullptr), 0u);
    dv_fifo_reset(nullptr);
    dv_fifo_destroy(nullptr);

    FifoPtr fifo(1024);
    ASSERT_NE(fifo.f, nullptr);
    dv_fifo_write(fifo.f, nullptr, 1, 8);
    dv_fifo_write(fifo.f, buf, 1, 0);
    EXPECT_EQ(dv_fifo_available(fifo.f), 0u);
    // Lapped by 1024, so a read would count that loss ...
    put(fifo.f, 0, 1024);
    put(fifo.f, 1024, 1024);
    EXPECT_EQ(dv_fifo_read(fifo.f, nullptr, 8), 0u);
    EXPECT_EQ(dv_fifo_read(fifo.f, buf, 0), 0u);
    // ... but neither a null buffer nor a zero count reads anything.
    EXPECT_EQ(dv_fifo_available(fifo.f), 1024u);
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 0u);
    EXPECT_TRUE(got(fifo.f, 8, 8, 1024));
    EXPECT_EQ(dv_fifo_overflows(fifo.f), 1024u);
}
