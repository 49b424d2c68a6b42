// Handles on different threads at once: creation, destruction and
// processing share nothing (each engine plans its own FFT).
// Every thread must get exactly the output a lone engine gives.
#include "dravel_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

static std::vector<float> shift(const std::vector<float> &in, double rate, int rounds)
{
    std::vector<float> out(in.size());
    for (int r = 0; r < rounds; ++r) {
        dv_stretch *s = dv_stretch_create(rate, 1, 512, 0);
        if (!s)
            return {};
        dv_stretch_set_factor(s, 432.0 / 440.0);
        for (size_t at = 0; at < in.size(); at += 512) {
            const int n = (int)std::min<size_t>(512, in.size() - at);
            dv_stretch_set_channel(s, 0, &in[at], 1, &out[at], 1);
            dv_stretch_process(s, n);
        }
        dv_stretch_destroy(s);
    }
    return out;
}

TEST(StretchConcurrency, EnginesOnSeveralThreadsMatchALoneEngine)
{
    // Different rates give different transform sizes, so the threads plan
    // different transforms at the same time.
    const double rates[] = {48000.0, 44100.0, 32000.0, 22050.0};
    const int threads = 4;
    std::vector<std::vector<float>> inputs, expected;
    for (int t = 0; t < threads; ++t) {
        std::vector<float> in(30000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * (float)std::sin(0.01 * (t + 3) * (double)i);
        expected.push_back(shift(in, rates[t], 1));
        inputs.push_back(std::move(in));
    }
    std::vector<std::vector<float>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { got[t] = shift(inputs[t], rates[t], 6); });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t].size(), expected[t].size()) << "thread " << t;
        EXPECT_TRUE(got[t] == expected[t]) << "thread " << t;
    }
}
