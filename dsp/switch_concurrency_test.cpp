// The switcher with a real control thread: requests arrive at random moments
// while the audio thread runs its blocks. Whatever the timing, the envelope
// may move by at most one fade step per frame, turns only at block
// boundaries, and the active slot changes only at a reported, silent boundary.
#include "dravel_dsp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kStep = 1.0 / (kRate * 0.025);
// Each multiplier is the gain rounded to float: two roundings of at most
// 2^-25 each, plus the drift of adding the step in doubles.
constexpr double kTolerance = 1e-6;

constexpr auto kBudget = std::chrono::milliseconds(1000);
constexpr uint64_t kMinChanges = 200;
constexpr auto kHardLimit = std::chrono::seconds(10);

TEST(SwitchConcurrency, EnvelopeNeverJumpsWhileRequestsArriveAtRandom)
{
    dv_switch *sw = dv_switch_create(kRate);
    ASSERT_NE(sw, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> requests{0};

    std::thread control([&] {
        std::mt19937 rng(7);
        uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Out-of-range requests too: they are clamped to 0 or 2.
            dv_switch_select(sw, static_cast<int32_t>(rng() % 5) - 1);
            ++n;
            switch (rng() % 4) {
            case 0:
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
                break;
            case 1:
                std::this_thread::yield();
                break;
            default:
                break;  // bursts of requests within one block
            }
        }
        requests.store(n, std::memory_order_relaxed);
    });

    std::mt19937 rng(11);
    std::vector<float> buf;
    float last = 1.0f;  // multiplier of the previous frame
    int32_t slot = 0;
    uint64_t frames = 0, blocks = 0, changes = 0, turns = 0;
    uint64_t jumps = 0, turnsInsideBlock = 0, loudChanges = 0, silentSlotChanges = 0;
    int lastDirection = 0;
    double worstJump = 0.0;

    auto run_block = [&](uint32_t n, uint32_t channels) {
        int32_t changed = -1;
        const int32_t s = dv_switch_begin_block(sw, n, &changed);
        ++blocks;
        frames += n;
        if (s < 0 || s > 2 || (changed != 0 && changed != 1))
            ++jumps;
        if (changed == 1) {
            ++changes;
            if (last != 0.0f)
                ++loudChanges;  // a change must come at silence
        } else if (s != slot) {
            ++silentSlotChanges;  // slot changed without being reported
        }
        slot = s;
        buf.assign(static_cast<size_t>(n) * channels, 1.0f);
        const uint32_t storing = rng() % channels;
        for (uint32_t ch = 0; ch < channels; ++ch)
            dv_switch_apply_fade(sw, buf.data() + ch, channels, n, ch == storing);
        int direction = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const float m = buf[static_cast<size_t>(i) * channels];
            for (uint32_t ch = 1; ch < channels; ++ch)
                if (buf[static_cast<size_t>(i) * channels + ch] != m)
                    ++jumps;
            const double d = static_cast<double>(m) - static_cast<double>(last);
            if (std::fabs(d) > worstJump)
                worstJump = std::fabs(d);
            if (std::fabs(d) > kStep + kTolerance)
                ++jumps;
            const int dir = d > 0 ? 1 : (d < 0 ? -1 : 0);
            if (dir != 0) {
                if (direction != 0 && dir != direction)
                    ++turnsInsideBlock;
                direction = dir;
                if (lastDirection != 0 && dir != lastDirection)
                    ++turns;
                lastDirection = dir;
            }
            last = m;
        }
    };

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent > kHardLimit || (spent > kBudget && changes >= kMinChanges))
            break;
        run_block(1 + rng() % 1024, 1 + rng() % 3);
        if (rng() % 32 == 0)
            std::this_thread::yield();
    }
    stop.store(true, std::memory_order_relaxed);
    control.join();

    // With the requests over, the switcher settles on the last one: silent
    // switch if needed, then a full fade-in and untouched samples.
    const int32_t finalRequest = dv_switch_selected(sw);
    for (int i = 0; i < 20; ++i)
        run_block(512, 2);
    EXPECT_EQ(slot, finalRequest);
    EXPECT_EQ(last, 1.0f);

    std::printf("blocks %llu, frames %llu, requests %llu, changes %llu, direction turns %llu, "
                "largest step %.9f (fade step %.9f)\n",
                (unsigned long long)blocks, (unsigned long long)frames, (unsigned long long)requests.load(),
                (unsigned long long)changes, (unsigned long long)turns, worstJump, kStep);
    EXPECT_EQ(jumps, 0u) << "envelope moved by more than one step, or channels differed";
    EXPECT_EQ(turnsInsideBlock, 0u) << "the fade turned inside a block";
    EXPECT_EQ(loudChanges, 0u) << "a change was reported while the output was not silent";
    EXPECT_EQ(silentSlotChanges, 0u) << "the slot changed without a report";
    EXPECT_EQ(dv_switch_frames(sw), frames);
    // Without switches and cancels the test would show nothing.
    EXPECT_GE(changes, kMinChanges);
    EXPECT_GT(turns, changes);
    dv_switch_destroy(sw);
}

}  // namespace
