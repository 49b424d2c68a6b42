// The engine under the threads a host runs: two audio threads on different
// channels, a control thread moving factor and bypass, and monitoring
// threads reading and clearing the peak and counting underruns. Run under
// ThreadSanitizer this also shows the shared fields are properly atomic.

#include "dravel_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// No peak may be lost while peak_reset clears it concurrently: the largest
// of all values the monitor read equals the largest output the audio
// threads wrote.
TEST(EngineConcurrency, NoPeakOrCountIsLost)
{
    dv_engine *e = dv_engine_create(48000.0, 256);
    ASSERT_NE(e, nullptr);
    constexpr uint32_t kBlock = 128;
    constexpr int kBlocks = 6000;
    std::atomic<int> audioRunning{2};
    float audioPeak[2] = {0.0f, 0.0f};

    auto audio = [&](uint32_t channel) {
        std::vector<float> in(kBlock), out(kBlock);
        uint32_t x = 77u + channel;
        for (int b = 0; b < kBlocks; ++b) {
            // Each block gets its own loudness so the running peak keeps rising.
            const float amp = static_cast<float>(b + 1) / kBlocks;
            for (float &s : in) {
                x = x * 1664525u + 1013904223u;
                s = amp * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
            }
            dv_engine_process_channel(e, channel, in.data(), 1, out.data(), 1, kBlock);
            for (float y : out)
                if (std::fabs(y) > audioPeak[channel])
                    audioPeak[channel] = std::fabs(y);
        }
        audioRunning.fetch_sub(1);
    };

    float seenPeak = 0.0f;  // read after the monitor is joined
    uint64_t monitorNotes = 0;
    auto monitor = [&] {
        while (audioRunning.load() > 0) {
            seenPeak = std::max(seenPeak, dv_engine_peak_reset(e));
            dv_engine_note_underrun(e);
            ++monitorNotes;
            (void)dv_engine_frames_processed(e);
            (void)dv_engine_underruns(e);
        }
    };
    std::atomic<uint64_t> otherUnderruns{0};
    auto counter = [&] {
        while (audioRunning.load() > 0) {
            dv_engine_note_underrun(e);
            otherUnderruns.fetch_add(1);
        }
    };
    auto control = [&] {
        const double factors[] = {432.0 / 440.0, 2.0, 0.5, 1.0, 3.5};
        for (int i = 0; audioRunning.load() > 0; ++i) {
            dv_engine_set_factor(e, factors[i % 5]);
            dv_engine_set_bypass(e, i & 1);
            (void)dv_engine_get_factor(e);
            (void)dv_engine_get_bypass(e);
            (void)dv_engine_latency_seconds(e);
            std::this_thread::yield();
        }
    };

    std::thread ctl(control), cnt(counter), mon(monitor), a0(audio, 0u), a1(audio, 1u);
    a0.join();
    a1.join();
    mon.join();
    cnt.join();
    ctl.join();
    seenPeak = std::max(seenPeak, dv_engine_peak_reset(e));

    EXPECT_GT(audioPeak[0], 0.5f);
    EXPECT_EQ(seenPeak, std::max(audioPeak[0], audioPeak[1]));
    EXPECT_EQ(dv_engine_frames_processed(e), static_cast<uint64_t>(kBlocks) * kBlock);
    EXPECT_EQ(dv_engine_underruns(e), monitorNotes + otherUnderruns.load());
    const double f = dv_engine_get_factor(e);
    EXPECT_TRUE(f >= 0.25 && f <= 4.0);
    dv_engine_destroy(e);
}

}  // namespace
