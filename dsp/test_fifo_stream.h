// A numbered test stream for the FIFO tests: writing a stretch of it, and
// reading it back with a check that the samples are the expected stretch.
#pragma once

#include "dravel_dsp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Sample n of the stream: distinct over any 2^20 consecutive numbers (so also
// across the indices' wrap), exactly representable, never 0 so that a
// zero-filled slot cannot pass for data.
inline float sample(uint32_t n)
{
    return static_cast<float>(n % (1u << 20)) + 1.0f;
}

inline std::vector<float> stream(uint32_t first, uint32_t count)
{
    std::vector<float> v(count);
    for (uint32_t i = 0; i < count; ++i)
        v[i] = sample(first + i);
    return v;
}

// Writes stream samples first .. first + count - 1 in one call.
inline void put(dv_fifo *f, uint32_t first, uint32_t count)
{
    const std::vector<float> v = stream(first, count);
    dv_fifo_write(f, v.data(), 1, count);
}

// Reads up to maxFrames and checks they are stream samples first, first + 1, ...
inline ::testing::AssertionResult got(dv_fifo *f, uint32_t maxFrames, uint32_t expectCount,
                                      uint32_t expectFirst)
{
    std::vector<float> dst(maxFrames, -1.0f);
    const uint32_t k = dv_fifo_read(f, dst.data(), maxFrames);
    if (k != expectCount)
        return ::testing::AssertionFailure() << "read returned " << k << ", expected " << expectCount;
    for (uint32_t i = 0; i < k; ++i)
        if (dst[i] != sample(expectFirst + i))
            return ::testing::AssertionFailure()
                   << "dst[" << i << "] = " << dst[i] << ", expected " << sample(expectFirst + i);
    return ::testing::AssertionSuccess();
}
