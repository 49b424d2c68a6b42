// The engine's channel processing against the plain frame-by-frame
// algorithm (test_engine_reference.h), bit for bit, on randomised scenarios:
// delay lengths from 64 to 65536, factors up to the clamps, bypass, factor
// changes between blocks (glides), resets, block sizes from 0 to three rings
// long, strides 0 to 5, interleaved, in place and overlapping buffers, NaN
// and infinite samples, write positions about to wrap at 2^32 and phases at
// the edges of their range. Every vector path this processor can run is
// compared, each on the same scenarios: outputs (the whole buffer, so that
// slots of other channels must stay untouched), rings, write positions,
// phases, smoothed factors, peaks and frame counts (NaN outputs: see
// same_samples).
//
// The program links the engine's core statically and sees its record, so
// that each path can be chosen and the channel state set directly.

#include "engine_internal.h"
#include "test_engine_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace dv_core;

namespace {

struct EngineDeleter {
    void operator()(dv_engine *e) const { dv_engine_destroy(e); }
};
using Engine = std::unique_ptr<dv_engine, EngineDeleter>;

struct NamedKernel {
    Kernel kernel;
    const char *name;
};

// The paths this build has and this processor runs.
std::vector<NamedKernel> kernels()
{
    std::vector<NamedKernel> k{{Kernel::Scalar, "scalar"}};
#if DV_ENGINE_SSE2
    k.push_back({Kernel::Sse2, "sse2"});
#endif
#if DV_ENGINE_AVX2
    if (__builtin_cpu_supports("avx2"))
        k.push_back({Kernel::Avx2, "avx2"});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        k.push_back({Kernel::Avx512, "avx512"});
    }
#endif
    return k;
}

uint32_t bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}
uint64_t bits(double v)
{
    return std::bit_cast<uint64_t>(v);
}

// Samples agree when their bits do, or when both are NaN: when both inputs
// of an addition or multiplication are NaN, the processor passes on the
// first, and which one comes first is the compiler's choice for any
// commutative operation, in the plain loop as much as in the vector code.
// Every other value, infinities and signed zeros included, must match bit
// for bit.
::testing::AssertionResult same_samples(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.size(); ++i) {
        if (bits(a[i]) != bits(b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << a[i] << " (0x" << std::hex << bits(a[i]) << ") instead of "
                   << b[i] << " (0x" << bits(b[i]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The plain model of a whole engine: eight rings and states, counters, peak.
struct Model {
    uint32_t delayFrames = 0;
    double coeff = 0.0;
    std::vector<float> table = std::vector<float>(4097);
    std::vector<float> rings[8];
    dv_reference::Channel ch[8];
    uint64_t framesProcessed = 0;
    uint32_t peakBits = 0;

    Model(double rate, uint32_t delay, double crossfade) : delayFrames(delay)
    {
        const double r = rate > 0.0 ? rate : 48000.0;
        coeff = 1.0 - std::exp(-1.0 / (0.04 * r));
        dv_reference::fill_table(table.data(), crossfade);
        uint32_t size = 1;
        while (size < 2 * delay)
            size *= 2;
        for (int c = 0; c < 8; ++c) {
            rings[c].assign(size, 0.0f);
            ch[c] = {rings[c].data(), size - 1, 0, 0.0, 1.0};
        }
    }

    void reset(double factor)
    {
        for (int c = 0; c < 8; ++c) {
            std::fill(rings[c].begin(), rings[c].end(), 0.0f);
            ch[c].writePos = 0;
            ch[c].phase = 0.0;
            ch[c].smoothedFactor = factor;
        }
        peakBits = 0;
    }

    void process(uint32_t c, double target, const float *in, uint32_t inStride, float *out,
                 uint32_t outStride, uint32_t frames)
    {
        const dv_reference::Params p{delayFrames, coeff, target, table.data()};
        const uint32_t peak = bits(dv_reference::process(ch[c], p, in, inStride, out, outStride, frames));
        if (c == 0)
            framesProcessed += frames;
        if (peak > peakBits)
            peakBits = peak;
    }
};

// Samples: mostly a noisy triangle, now and then NaN, infinities, huge, tiny or
// subnormal values.
float random_sample(std::mt19937 &rng, uint32_t i)
{
    const uint32_t pick = rng() % 1000;
    if (pick == 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (pick == 1)
        return std::numeric_limits<float>::infinity();
    if (pick == 2)
        return -std::numeric_limits<float>::infinity();
    if (pick == 3)
        return std::numeric_limits<float>::max();
    if (pick == 4)
        return std::numeric_limits<float>::denorm_min();
    if (pick == 5)
        return -0.0f;
    if (pick == 6)
        return -std::numeric_limits<float>::denorm_min();
    if (pick == 7)
        return 0x1.fffffcp-127f;  // the largest subnormal
    // A triangle wave plus noise: cheap, and with runs of similar values.
    const float noise = static_cast<float>(rng() % 2001) / 1000.0f - 1.0f;
    const float ramp = static_cast<float>(i % 200) / 100.0f - 1.0f;
    return 0.6f * (ramp < 0.0f ? -ramp : ramp) + 0.3f * noise - 0.3f;
}

// A factor for dv_engine_set_factor: in range, at and beyond the clamps,
// or no number at all.
double random_factor(std::mt19937 &rng)
{
    const double listed[] = {432.0 / 440.0,
                             440.0 / 432.0,
                             2.0,
                             0.5,
                             1.0,
                             0.25,
                             4.0,
                             0.1,
                             9.0,
                             3.999,
                             0.2500001,
                             std::numeric_limits<double>::quiet_NaN(),
                             -2.0,
                             1.0000000000000002,
                             0.9999999999999999};
    if (rng() % 3 == 0)
        return 0.25 + 3.75 * (static_cast<double>(rng()) / 4294967296.0);
    return listed[rng() % (sizeof listed / sizeof listed[0])];
}

// A block length: often short and odd, sometimes up to three rings long
// (long blocks are processed in several pieces; with the largest ring a
// little over one piece is enough to show that and keeps the test quick).
uint32_t random_frames(std::mt19937 &rng, uint32_t ringSize)
{
    switch (rng() % 8) {
    case 0:
        return rng() % 9;  // 0 .. 8
    case 1:
        return 1;
    case 2:
        return 512;
    case 3:
        return rng() % (ringSize > 16384 ? ringSize / 2 + 4096 : 3 * ringSize + 1);
    default:
        return rng() % 700;
    }
}

struct Layout {
    const char *what;
    uint32_t inStride, outStride;
    bool inPlace;     // out = in
    size_t outShift;  // out = in + outShift in the same buffer (0: separate buffers unless inPlace)
};

// How input and output of a block lie in memory.
Layout random_layout(std::mt19937 &rng)
{
    const Layout layouts[] = {
        {"mono", 1, 1, false, 0},
        {"interleaved stereo", 2, 2, false, 0},
        {"in place stereo", 2, 2, true, 0},
        {"in place mono", 1, 1, true, 0},
        {"stride 0", 0, 0, false, 0},
        {"in place stride 0", 0, 0, true, 0},
        {"strides 3 and 5", 3, 5, false, 0},
        {"stride 0 in, 2 out", 0, 2, false, 0},
        {"out one behind in", 1, 1, false, 1},
        {"out two ahead, strides 2", 2, 2, false, 2},
        {"out shifted, stride 3 and 1", 3, 1, false, 5},
        {"8 channels", 8, 8, false, 0},
    };
    return layouts[rng() % (sizeof layouts / sizeof layouts[0])];
}

// One scenario: an engine and its model, a few dozen blocks with control
// changes in between, every block compared right after it ran.
void run_scenario(uint32_t seed, Kernel kernel)
{
    std::mt19937 rng(seed);
    const uint32_t delays[] = {64, 65, 100, 127, 1000, 1024, 1025, 2048, 3001, 4096, 65536};
    const uint32_t delay =
        rng() % 4 == 0 ? 64 + rng() % 8000 : delays[rng() % (sizeof delays / sizeof delays[0])];
    const double rates[] = {48000.0, 44100.0, 8000.0, 96000.0, 1000.0};
    const double rate = rates[rng() % 5];
    const double crossfades[] = {0.5, 0.05, 0.2, 0.37, 0.0};
    const double crossfade = crossfades[rng() % 5];
    SCOPED_TRACE("delay " + std::to_string(delay) + ", rate " + std::to_string(rate) + ", crossfade " +
                 std::to_string(crossfade));

    Engine e(dv_engine_create_custom(rate, delay, crossfade));
    ASSERT_NE(e, nullptr);
    Model m(rate, delay, crossfade);
    ASSERT_EQ(0, std::memcmp(m.table.data(), e->crossfadeTable, sizeof e->crossfadeTable));
    const uint32_t ringSize = e->channels[0].ringSize;
    ASSERT_EQ(ringSize, static_cast<uint32_t>(m.rings[0].size()));

    uint32_t inputClock = 0;
    const int blocks = 12 + static_cast<int>(rng() % 30);
    for (int b = 0; b < blocks; ++b) {
        // Controls between blocks.
        const uint32_t action = rng() % 16;
        if (action < 4)
            dv_engine_set_factor(e.get(), random_factor(rng));
        if (action == 4)
            dv_engine_set_bypass(e.get(), static_cast<int32_t>(rng() % 2));
        if (action == 5) {
            dv_engine_reset(e.get());
            m.reset(dv_engine_get_factor(e.get()));
        }
        const uint32_t c = rng() % 8;
        dv_channel &ch = e->channels[c];
        if (action == 6) {
            // Just before the write position wraps at 2^32.
            ch.writePos = m.ch[c].writePos = 0xFFFFFFFFu - rng() % (2 * ringSize);
        }
        if (action == 7) {
            // Phases at the edges of their range (L itself arises when a step
            // below 0 rounds back up to L).
            const double L = static_cast<double>(delay);
            const double edges[] = {0.0,
                                    L,
                                    std::nextafter(L, 0.0),
                                    1e-300,
                                    0.5 * L,
                                    std::nextafter(0.5 * L, 0.0),
                                    L * (static_cast<double>(rng()) / 4294967296.0)};
            ch.phase = m.ch[c].phase = edges[rng() % 7];
        }
        const double target = dv_engine_get_bypass(e.get()) ? 1.0 : dv_engine_get_factor(e.get());

        const Layout layout = random_layout(rng);
        const uint32_t frames = random_frames(rng, ringSize);
        SCOPED_TRACE("block " + std::to_string(b) + ": channel " + std::to_string(c) + ", " + layout.what +
                     ", " + std::to_string(frames) + " frames");

        // One buffer holds input and output where they share memory, else two.
        const size_t inSpan = frames == 0 ? 1 : static_cast<size_t>(frames - 1) * layout.inStride + 1;
        const size_t outSpan = frames == 0 ? 1 : static_cast<size_t>(frames - 1) * layout.outStride + 1;
        const size_t offset = layout.inStride > 1 ? rng() % layout.inStride : 0;  // a channel's slot
        const size_t size = offset + std::max(inSpan, outSpan + layout.outShift) + 8;
        std::vector<float> inBuf(size), outBuf(size);
        for (float &s : inBuf)
            s = random_sample(rng, inputClock++);
        for (float &s : outBuf)
            s = random_sample(rng, 7 * inputClock++);
        const bool shared = layout.inPlace || layout.outShift != 0;
        if (shared)
            outBuf = inBuf;
        std::vector<float> inRef = inBuf, outRef = outBuf;

        const float *in = inBuf.data() + offset;
        float *out = shared ? inBuf.data() + offset + layout.outShift : outBuf.data() + offset;
        const float *inR = inRef.data() + offset;
        float *outR = shared ? inRef.data() + offset + layout.outShift : outRef.data() + offset;

        process_channel(e.get(), c, in, layout.inStride, out, layout.outStride, frames, kernel);
        m.process(c, target, inR, layout.inStride, outR, layout.outStride, frames);

        // Whole buffers: the block's output and everything around it.
        ASSERT_TRUE(same_samples(inBuf, inRef));
        ASSERT_TRUE(same_samples(outBuf, outRef));
        ASSERT_EQ(ch.writePos, m.ch[c].writePos);
        ASSERT_EQ(bits(ch.phase), bits(m.ch[c].phase));
        ASSERT_EQ(bits(ch.smoothedFactor), bits(m.ch[c].smoothedFactor));
        // Overlapping buffers feed outputs back in, so the ring may hold NaNs
        // of either sign as well.
        ASSERT_TRUE(same_samples(std::vector<float>(ch.ring, ch.ring + ringSize), m.rings[c]));
        ASSERT_EQ(e->peakBits.load(), m.peakBits);
        ASSERT_EQ(dv_engine_frames_processed(e.get()), m.framesProcessed);
    }
}

TEST(EngineDifferential, EveryPathGivesThePlainAlgorithmsBits)
{
    for (const NamedKernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            run_scenario(seed, k.kernel);
            if (HasFatalFailure())
                return;
        }
    }
}

// Long steady runs, the way the programs drive the engine: interleaved
// stereo in blocks of 512 for five seconds at a factor set before the reset,
// then a glide to another. Most frames go through the vector paths here,
// with many wraps of the taps, of the ring and of the table; the extreme
// factors on the shortest ring make the taps' reads spread widest.
TEST(EngineDifferential, SteadyStereoRunsMatch)
{
    struct Case {
        uint32_t delay;
        double factor, then;
    };
    const Case cases[] = {
        {2048, 432.0 / 440.0, 2.0}, {2048, 2.0, 432.0 / 440.0}, {64, 4.0, 0.25}, {1000, 0.25, 4.0}};
    const uint32_t frames = 5 * 48000;
    std::vector<float> in(2 * frames);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < 2 * frames; ++i)
        in[i] = random_sample(rng, i / 2);
    for (const NamedKernel &k : kernels()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(k.name) + ", delay " + std::to_string(c.delay) + ", factor " +
                         std::to_string(c.factor));
            Engine e(dv_engine_create(48000.0, c.delay));
            ASSERT_NE(e, nullptr);
            dv_engine_set_factor(e.get(), c.factor);
            dv_engine_reset(e.get());
            Model m(48000.0, c.delay, 0.5);
            m.reset(c.factor);
            std::vector<float> a(in.size()), b(in.size());
            double target = c.factor;
            for (uint32_t s = 0; s < frames; s += 512) {
                if (s == 4 * 48000) {
                    target = c.then;
                    dv_engine_set_factor(e.get(), target);
                }
                const uint32_t n = std::min<uint32_t>(512, frames - s);
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    process_channel(e.get(), ch, in.data() + 2 * s + ch, 2, a.data() + 2 * s + ch, 2, n,
                                    k.kernel);
                    m.process(ch, target, in.data() + 2 * s + ch, 2, b.data() + 2 * s + ch, 2, n);
                }
            }
            EXPECT_TRUE(same_samples(a, b));
            EXPECT_EQ(e->peakBits.load(), m.peakBits);
            for (uint32_t ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(bits(e->channels[ch].phase), bits(m.ch[ch].phase));
                EXPECT_EQ(bits(e->channels[ch].smoothedFactor), bits(m.ch[ch].smoothedFactor));
            }
        }
    }
}

}  // namespace
