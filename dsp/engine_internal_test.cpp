// Tests that look inside the engine record: ring sizes, the crossfade table,
// the smoother and the write position. The program links the engine's core
// statically and sees its record, which the library keeps opaque.

#include "engine_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct EngineDeleter {
    void operator()(dv_engine *e) const { dv_engine_destroy(e); }
};
using Engine = std::unique_ptr<dv_engine, EngineDeleter>;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EngineRecord, CreationSizesEveryRingFromTheClampedDelay)
{
    struct Case {
        uint32_t delayFrames, delay, ringSize;
    };
    const Case cases[] = {{0, 64, 128},           {63, 64, 128},
                          {64, 64, 128},          {1000, 1000, 2048},
                          {1024, 1024, 2048},     {1025, 1025, 4096},
                          {2048, 2048, 4096},     {65536, 65536, 131072},
                          {65537, 65536, 131072}, {UINT32_MAX, 65536, 131072}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delayFrames);
        Engine e(dv_engine_create(48000.0, c.delayFrames));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->delayFrames, c.delay);
        for (const dv_channel &ch : e->channels) {
            ASSERT_NE(ch.ring, nullptr);
            EXPECT_EQ(ch.ringSize, c.ringSize);
            EXPECT_EQ(ch.ringMask, c.ringSize - 1);
            EXPECT_EQ(ch.writePos, 0u);
            EXPECT_EQ(ch.phase, 0.0);
            EXPECT_EQ(ch.smoothedFactor, 1.0);
            for (uint32_t i = 0; i < ch.ringSize; ++i)
                ASSERT_EQ(ch.ring[i], 0.0f);
        }
    }
}

// Rates that are not a positive finite number behave as 48000 Hz, +Inf
// included: it would otherwise give a coefficient of 0, so a new factor
// would never be approached.
TEST(EngineRecord, SmoothingCoefficientFollowsTheRate)
{
    const double at48k = 1.0 - std::exp(-1.0 / 1920.0);
    EXPECT_NEAR(at48k, 0.00052070, 1e-8);
    struct Case {
        double rate, sampleRate;
    };
    const Case cases[] = {{48000.0, 48000.0}, {44100.0, 44100.0}, {0.0, 48000.0},  {-1.0, 48000.0},
                          {kNan, 48000.0},    {kInf, 48000.0},    {-kInf, 48000.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        Engine e(dv_engine_create(c.rate, 2048));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->sampleRate, c.sampleRate);
        EXPECT_EQ(e->smoothingCoeff, 1.0 - std::exp(-1.0 / (0.04 * c.sampleRate)));
        EXPECT_GT(e->smoothingCoeff, 0.0);
        Engine p(dv_engine_create(96000.0, 2048));
        dv_engine_prepare(p.get(), c.rate);
        EXPECT_EQ(p->sampleRate, c.sampleRate);
        EXPECT_EQ(p->smoothingCoeff, e->smoothingCoeff);
    }
}

std::vector<float> table_of(double crossfade)
{
    Engine e(dv_engine_create_custom(48000.0, 2048, crossfade));
    EXPECT_NE(e, nullptr);
    return std::vector<float>(e->crossfadeTable, e->crossfadeTable + 4097);
}

TEST(EngineRecord, CrossfadeTable)
{
    // Widths outside 0.05..0.5 are clamped; NaN takes the default.
    const std::vector<float> narrow = table_of(0.05), full = table_of(0.5);
    EXPECT_EQ(table_of(0.01), narrow);
    EXPECT_EQ(table_of(-kInf), narrow);
    EXPECT_EQ(table_of(2.0), full);
    EXPECT_EQ(table_of(kInf), full);
    EXPECT_EQ(table_of(kNan), full);
    EXPECT_NE(narrow, full);

    // The default is (1 - cos(2 pi x)) / 2 over the whole cycle.
    EXPECT_EQ(full[0], 0.0f);
    EXPECT_EQ(full[1024], 0.5f);
    EXPECT_EQ(full[2048], 1.0f);
    EXPECT_EQ(full[3072], 0.5f);
    EXPECT_EQ(full[4096], 0.0f);
    for (int i = 0; i <= 4096; i += 64) {
        const double x = i / 4096.0;
        EXPECT_NEAR(full[i], (1.0 - std::cos(2.0 * dv_core::kPi * x)) / 2.0, 1e-7) << i;
    }

    // Width 0.05: 0 below x = 0.225, a rise to 1 by 0.275, 1 below 0.725, a
    // fall to 0 by 0.775, 0 after; the rise and fall are centred on 0.25 and
    // 0.75 whatever the width.
    for (int i = 0; i <= 4096; ++i) {
        const double x = i / 4096.0;
        SCOPED_TRACE(i);
        if (x < 0.225 || x >= 0.775) {
            ASSERT_EQ(narrow[i], 0.0f);
        } else if (x >= 0.275 && x < 0.725) {
            ASSERT_EQ(narrow[i], 1.0f);
        } else if (x < 0.5) {
            ASSERT_GE(narrow[i], narrow[i - 1]);
        } else {
            ASSERT_LE(narrow[i], narrow[i - 1]);
        }
    }
    for (double w : {0.05, 0.2, 0.5}) {
        const std::vector<float> t = table_of(w);
        EXPECT_EQ(t[1024], 0.5f) << w;
        EXPECT_EQ(t[3072], 0.5f) << w;
    }
}

void process_mono(dv_engine *e, uint32_t channel, const std::vector<float> &in, std::vector<float> *out)
{
    out->resize(in.size());
    dv_engine_process_channel(e, channel, in.data(), 1, out->data(), 1, static_cast<uint32_t>(in.size()));
}

// A factor set while processing glides with a 40 ms time constant: after
// 0.04 x rate samples 63.2 % of the step is done.
TEST(EngineRecord, FactorGlidesWithA40msTimeConstant)
{
    for (double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        Engine e(dv_engine_create(rate, 2048));
        dv_engine_set_factor(e.get(), 2.0);
        std::vector<float> out;
        process_mono(e.get(), 0, std::vector<float>(static_cast<size_t>(0.04 * rate), 0.1f), &out);
        EXPECT_NEAR(e->channels[0].smoothedFactor - 1.0, 1.0 - std::exp(-1.0), 1e-3);
        EXPECT_EQ(e->channels[1].smoothedFactor, 1.0);  // untouched channel
    }
}

// In bypass the factor glides to 1.0 and the phase then stands; the stored
// factor stays, and a reset in bypass starts from it.
TEST(EngineRecord, BypassGlidesToUnityAndFreezesThePhase)
{
    Engine e(dv_engine_create(48000.0, 2048));
    dv_engine_set_factor(e.get(), 2.0);
    dv_engine_set_bypass(e.get(), 1);
    dv_engine_reset(e.get());
    EXPECT_EQ(e->channels[3].smoothedFactor, 2.0);
    std::vector<float> out;
    process_mono(e.get(), 3, std::vector<float>(48000, 0.1f), &out);
    // One second is 25 time constants: e^-25 of the step is left.
    EXPECT_NEAR(e->channels[3].smoothedFactor, 1.0, 1e-10);
    // Over the next 0.1 s the phase moves by less than a millionth of a
    // sample, where factor 2.0 would move it by 4800.
    const double phase = e->channels[3].phase;
    process_mono(e.get(), 3, std::vector<float>(4800, 0.1f), &out);
    EXPECT_NEAR(e->channels[3].phase, phase, 1e-6);
    EXPECT_EQ(dv_engine_get_factor(e.get()), 2.0);
}

TEST(EngineRecord, PhaseAtFactorTwoStartsAt2047AndFalls)
{
    Engine e(dv_engine_create(48000.0, 2048));
    dv_engine_set_factor(e.get(), 2.0);
    dv_engine_reset(e.get());
    float in = 0.0f, out = 0.0f;
    const double expected[] = {2047.0, 2046.0, 2045.0};
    for (double phase : expected) {
        dv_engine_process_channel(e.get(), 0, &in, 1, &out, 1, 1);
        EXPECT_EQ(e->channels[0].phase, phase);
    }
    std::vector<float> block;
    process_mono(e.get(), 0, std::vector<float>(2045, 0.0f), &block);
    EXPECT_EQ(e->channels[0].phase, 0.0);
    dv_engine_process_channel(e.get(), 0, &in, 1, &out, 1, 1);
    EXPECT_EQ(e->channels[0].phase, 2047.0);
}

// writePos wraps at 2^32; tap positions then turn negative and must wrap to
// the end of the ring (floor, not truncation). An engine whose write
// position starts just below 2^32 must sound like one that starts at 0:
// exactly at factor 1.0, and at 432/440 up to the rounding of positions near
// 2^32 in double (steps of 2^-20 samples).
TEST(EngineRecord, WritePositionWrapsSeamlessly)
{
    struct Case {
        double factor;
        float tolerance;
    };
    const Case cases[] = {{1.0, 0.0f}, {432.0 / 440.0, 1e-6f}, {2.0, 1e-6f}, {0.5, 1e-6f}};
    const uint32_t start = 0xFFFFFFFFu - 2999u;
    std::vector<float> in(12000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.5 * std::sin(i * 0.0577));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        Engine fresh(dv_engine_create(48000.0, 2048)), late(dv_engine_create(48000.0, 2048));
        for (dv_engine *e : {fresh.get(), late.get()}) {
            dv_engine_set_factor(e, c.factor);
            dv_engine_reset(e);
        }
        late->channels[2].writePos = start;
        std::vector<float> a(in.size()), b(in.size());
        for (size_t s = 0; s < in.size(); s += 500) {
            dv_engine_process_channel(fresh.get(), 2, in.data() + s, 1, a.data() + s, 1, 500);
            dv_engine_process_channel(late.get(), 2, in.data() + s, 1, b.data() + s, 1, 500);
        }
        EXPECT_EQ(late->channels[2].writePos, static_cast<uint32_t>(start + in.size()));
        float worst = 0.0f;
        for (size_t k = 0; k < in.size(); ++k)
            worst = std::max(worst, std::fabs(a[k] - b[k]));
        EXPECT_LE(worst, c.tolerance);
    }
}

}  // namespace
