// The engine switcher's state machine on one thread: fade timing, cancel,
// requests during a pending switch, envelopes shared by the channels of a
// block, and bad input.
#include "dravel_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct SwitchPtr {
    dv_switch *s;
    explicit SwitchPtr(double rate) : s(dv_switch_create(rate)) {}
    ~SwitchPtr() { dv_switch_destroy(s); }
    SwitchPtr(const SwitchPtr &) = delete;
    SwitchPtr &operator=(const SwitchPtr &) = delete;
};

struct Block {
    int32_t slot;
    int32_t changed;
    std::vector<float> env;  // the multipliers applied to a block of ones
};

// One audio block as a host runs it: begin, then one storing fade call.
Block run_block(dv_switch *s, uint32_t frames)
{
    Block b;
    b.changed = -1;
    b.slot = dv_switch_begin_block(s, frames, &b.changed);
    b.env.assign(frames, 1.0f);
    dv_switch_apply_fade(s, b.env.data(), 1, frames, 1);
    return b;
}

const float kStep1200 = static_cast<float>(1.0 / 1200.0);

TEST(Switch, FreshSwitcherRunsSlotZeroUntouched)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    EXPECT_EQ(dv_switch_selected(sw.s), 0);
    const Block b = run_block(sw.s, 512);
    EXPECT_EQ(b.slot, 0);
    EXPECT_EQ(b.changed, 0);
    for (float m : b.env)
        ASSERT_EQ(m, 1.0f);
    EXPECT_EQ(dv_switch_frames(sw.s), 512u);
}

TEST(Switch, SelectionIsClampedToTheThreeSlots)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    const struct {
        int32_t index, slot;
    } cases[] = {{1, 1},
                 {2, 2},
                 {0, 0},
                 {-5, 0},
                 {7, 2},
                 {3, 2},
                 {-1, 0},
                 {std::numeric_limits<int32_t>::min(), 0},
                 {std::numeric_limits<int32_t>::max(), 2}};
    for (const auto &c : cases) {
        dv_switch_select(sw.s, c.index);
        EXPECT_EQ(dv_switch_selected(sw.s), c.slot) << "select " << c.index;
    }
}

TEST(Switch, SwitchAt48kHzInBlocksOf512)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    run_block(sw.s, 512);
    dv_switch_select(sw.s, 1);
    EXPECT_EQ(dv_switch_selected(sw.s), 1);

    // Blocks one to three fade out, still on slot 0. The gain falls by 1/1200
    // per frame from the first frame on and is 0 from overall frame 1200,
    // that is the 176th frame of block three.
    std::vector<float> fadeOut;
    for (int b = 1; b <= 3; ++b) {
        const Block blk = run_block(sw.s, 512);
        EXPECT_EQ(blk.slot, 0) << "block " << b;
        EXPECT_EQ(blk.changed, 0) << "block " << b;
        fadeOut.insert(fadeOut.end(), blk.env.begin(), blk.env.end());
    }
    EXPECT_EQ(fadeOut[0], static_cast<float>(1.0 - 1.0 / 1200.0));
    for (size_t i = 0; i < fadeOut.size(); ++i) {
        if (i < 1199) {
            ASSERT_GT(fadeOut[i], 0.0f) << "frame " << i + 1;
            ASSERT_NEAR(fadeOut[i], 1.0 - (i + 1) / 1200.0, 1e-6) << "frame " << i + 1;
        } else {
            ASSERT_EQ(fadeOut[i], 0.0f) << "frame " << i + 1;
        }
    }
    EXPECT_GT(fadeOut[1024 + 174], 0.0f);  // frame 175 of block three
    EXPECT_EQ(fadeOut[1024 + 175], 0.0f);  // frame 176 of block three

    // The fourth block reports the change, runs on slot 1 and fades in from
    // 1/1200.
    const Block b4 = run_block(sw.s, 512);
    EXPECT_EQ(b4.changed, 1);
    EXPECT_EQ(b4.slot, 1);
    EXPECT_EQ(b4.env[0], kStep1200);
    EXPECT_NEAR(b4.env[511], 512.0 / 1200.0, 1e-6);
    EXPECT_EQ(dv_switch_frames(sw.s), 2560u);

    // The fade-in ends after 1200 frames; from then on samples are untouched
    // and no further change is reported.
    std::vector<float> fadeIn(b4.env);
    for (int b = 5; b <= 8; ++b) {
        const Block blk = run_block(sw.s, 512);
        EXPECT_EQ(blk.slot, 1);
        EXPECT_EQ(blk.changed, 0);
        fadeIn.insert(fadeIn.end(), blk.env.begin(), blk.env.end());
    }
    EXPECT_LT(fadeIn[1198], 1.0f);
    for (size_t i = 1200; i < fadeIn.size(); ++i)
        ASSERT_EQ(fadeIn[i], 1.0f) << i;
}

TEST(Switch, FadeLengthFollowsTheRateAndInvalidRatesMean48kHz)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double rate, effective;
    } cases[] = {{48000.0, 48000.0},
                 {44100.0, 44100.0},
                 {96000.0, 96000.0},
                 {8000.0, 8000.0},
                 {0.0, 48000.0},
                 {-44100.0, 48000.0},
                 {std::nan(""), 48000.0},
                 {inf, 48000.0},
                 {-inf, 48000.0},
                 // One range of rates, 1000 to 768000 Hz, as for the engine.
                 {1000.0, 1000.0},
                 {768000.0, 768000.0},
                 {999.0, 48000.0},
                 {768001.0, 48000.0},
                 {1e-310, 48000.0},
                 {1e300, 48000.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        SwitchPtr sw(c.rate);
        ASSERT_NE(sw.s, nullptr);
        dv_switch_select(sw.s, 2);
        const double step = 1.0 / (c.effective * 0.025);
        const Block b = run_block(sw.s, 64);
        EXPECT_EQ(b.env[0], static_cast<float>(1.0 - step));
        // The fade-out takes 0.025 * rate frames; the switch comes at the
        // first block boundary after it.
        const uint32_t fadeFrames = static_cast<uint32_t>(std::ceil(c.effective * 0.025));
        uint64_t frames = 64;
        Block last = b;
        while (last.changed != 1 && frames < 100000) {
            last = run_block(sw.s, 64);
            frames += 64;
        }
        EXPECT_EQ(last.changed, 1);
        EXPECT_EQ(last.slot, 2);
        // Frames before the block that reports the change: the fade, rounded
        // up to whole blocks (one more block allowed for the rounding of the
        // gain near 0).
        EXPECT_GE(frames - 64, fadeFrames);
        EXPECT_LE(frames - 64, fadeFrames + 2 * 64);
    }
}

TEST(Switch, SelectingTheActiveSlotAgainCancelsTheFade)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    const Block b1 = run_block(sw.s, 512);
    EXPECT_EQ(b1.slot, 0);
    dv_switch_select(sw.s, 0);
    // The gain climbs back from where the fade-out left it.
    const Block b2 = run_block(sw.s, 512);
    EXPECT_EQ(b2.slot, 0);
    EXPECT_EQ(b2.changed, 0);
    EXPECT_NEAR(b2.env[0], b1.env[511] + 1.0 / 1200.0, 1e-6);
    EXPECT_GT(b2.env[0], b1.env[511]);
    // Back at 1 after as many frames as it went down, then steady.
    const Block b3 = run_block(sw.s, 512);
    EXPECT_EQ(b3.changed, 0);
    EXPECT_EQ(b3.env[0], 1.0f);
    for (float m : b3.env)
        ASSERT_EQ(m, 1.0f);
    EXPECT_EQ(b3.slot, 0);
}

TEST(Switch, RequestDuringAPendingSwitchWaitsForItToComplete)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    run_block(sw.s, 512);
    dv_switch_select(sw.s, 2);  // while fading out toward 1
    Block b;
    int blocks = 1;
    do {
        b = run_block(sw.s, 512);
        ++blocks;
    } while (b.changed == 0 && blocks < 20);
    // The switch completes to the slot requested first, on time.
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(b.slot, 1);
    EXPECT_EQ(blocks, 4);
    // The next block starts fading out again, toward the newer request.
    const Block next = run_block(sw.s, 512);
    EXPECT_EQ(next.slot, 1);
    EXPECT_EQ(next.changed, 0);
    EXPECT_LT(next.env[0], b.env[511]);
    float prevLast = next.env[511];
    for (blocks = 0; blocks < 20; ++blocks) {
        b = run_block(sw.s, 512);
        if (b.changed)
            break;
        prevLast = b.env[511];
    }
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(b.slot, 2);
    EXPECT_EQ(prevLast, 0.0f);  // the change happens only once silent
}

TEST(Switch, RequestBackOnlyAfterSilenceStillCompletesTheSwitch)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    for (int b = 0; b < 3; ++b)
        run_block(sw.s, 512);  // gain now 0
    dv_switch_select(sw.s, 0);
    const Block b4 = run_block(sw.s, 512);
    EXPECT_EQ(b4.changed, 1);
    EXPECT_EQ(b4.slot, 1);
    EXPECT_EQ(b4.env[0], kStep1200);
    // And fades out again toward slot 0 in the following block.
    const Block b5 = run_block(sw.s, 512);
    EXPECT_EQ(b5.slot, 1);
    EXPECT_EQ(b5.changed, 0);
    EXPECT_LT(b5.env[0], b4.env[511]);
}

TEST(Switch, AllFadeCallsOfABlockApplyTheSameEnvelope)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 2);
    for (int block = 0; block < 6; ++block) {
        int32_t changed = 0;
        dv_switch_begin_block(sw.s, 256, &changed);
        // Interleaved, three channels; the storing call is the first, the
        // middle or the last of the block in turn.
        std::vector<float> frames(3 * 256, 1.0f);
        for (uint32_t ch = 0; ch < 3; ++ch)
            dv_switch_apply_fade(sw.s, frames.data() + ch, 3, 256, ch == uint32_t(block % 3));
        for (uint32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(frames[3 * i], frames[3 * i + 1]) << "block " << block << " frame " << i;
            ASSERT_EQ(frames[3 * i], frames[3 * i + 2]) << "block " << block << " frame " << i;
        }
        if (block == 0) {
            EXPECT_LT(frames[3 * 255], 1.0f);  // it did fade
        }
    }
}

TEST(Switch, ABlockWithoutAStoringCallLeavesTheFadeWhereItWas)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    std::vector<float> first(512, 1.0f), second(512, 1.0f);
    dv_switch_begin_block(sw.s, 512, nullptr);
    dv_switch_apply_fade(sw.s, first.data(), 1, 512, 0);
    dv_switch_begin_block(sw.s, 512, nullptr);
    dv_switch_apply_fade(sw.s, second.data(), 1, 512, 1);
    EXPECT_EQ(first, second);
}

TEST(Switch, SteadyStateLeavesSamplesBitIdentical)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    const float special[] = {0.5f,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             -1e30f,
                             3.0f};
    std::vector<float> block(special, special + 7), before(block);
    dv_switch_begin_block(sw.s, 7, nullptr);
    dv_switch_apply_fade(sw.s, block.data(), 1, 7, 1);
    EXPECT_EQ(std::memcmp(block.data(), before.data(), sizeof(special)), 0);
}

TEST(Switch, FadeTouchesOnlyTheStridedSamples)
{
    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    dv_switch_begin_block(sw.s, 100, nullptr);
    std::vector<float> buf(300, 1.0f);
    dv_switch_apply_fade(sw.s, buf.data(), 3, 100, 1);
    for (uint32_t i = 0; i < 300; ++i) {
        if (i % 3 == 0)
            ASSERT_LT(buf[i], 1.0f) << i;
        else
            ASSERT_EQ(buf[i], 1.0f) << i;
    }
}

TEST(Switch, NullHandlesBuffersAndZeroCountsDoNothing)
{
    int32_t changed = -1;
    EXPECT_EQ(dv_switch_begin_block(nullptr, 512, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(dv_switch_begin_block(nullptr, 512, nullptr), 0);
    EXPECT_EQ(dv_switch_selected(nullptr), 0);
    EXPECT_EQ(dv_switch_frames(nullptr), 0u);
    dv_switch_select(nullptr, 1);
    float x = 1.0f;
    dv_switch_apply_fade(nullptr, &x, 1, 1, 1);
    EXPECT_EQ(x, 1.0f);
    dv_switch_destroy(nullptr);

    SwitchPtr sw(48000.0);
    ASSERT_NE(sw.s, nullptr);
    dv_switch_select(sw.s, 1);
    dv_switch_begin_block(sw.s, 512, nullptr);
    dv_switch_apply_fade(sw.s, nullptr, 1, 512, 1);  // does not store
    std::vector<float> first(512, 1.0f);
    dv_switch_apply_fade(sw.s, first.data(), 1, 512, 1);
    // A zero count stores nothing either: it must not take the fade back to
    // where the block started.
    dv_switch_apply_fade(sw.s, first.data(), 1, 0, 1);
    dv_switch_begin_block(sw.s, 512, nullptr);
    std::vector<float> second(512, 1.0f);
    dv_switch_apply_fade(sw.s, second.data(), 1, 512, 1);
    EXPECT_EQ(first[0], static_cast<float>(1.0 - 1.0 / 1200.0));
    EXPECT_NEAR(second[0], 1.0 - 513.0 / 1200.0, 1e-6);
}

}  // namespace
