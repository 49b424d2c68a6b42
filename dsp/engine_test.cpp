// Tests of the delay-line engine through its public interface.

#include "dravel_dsp.h"
#include "engine_internal.h"  // kPi

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct EngineDeleter {
    void operator()(dv_engine *e) const { dv_engine_destroy(e); }
};
using Engine = std::unique_ptr<dv_engine, EngineDeleter>;

Engine make_engine(double rate = 48000.0, uint32_t delay = 2048)
{
    Engine e(dv_engine_create(rate, delay));
    EXPECT_NE(e, nullptr);
    return e;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double k432 = 432.0 / 440.0;

uint64_t bits_of(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint32_t bits_of(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Deterministic white noise in [-0.5, 0.5).
std::vector<float> noise(size_t n, uint32_t seed = 12345)
{
    std::vector<float> v(n);
    uint32_t x = seed;
    for (auto &s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

std::vector<float> sine(size_t n, double hz, double rate = 48000.0, double amp = 0.5)
{
    std::vector<float> v(n);
    const double w = 2.0 * dv_core::kPi * hz;
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amp * std::sin(static_cast<double>(i) * w / rate));
    return v;
}

// Mono processing in blocks, the way a host does it.
std::vector<float> run(dv_engine *e, const std::vector<float> &in, uint32_t channel = 0, uint32_t block = 512)
{
    std::vector<float> out(in.size());
    for (size_t s = 0; s < in.size(); s += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - s));
        dv_engine_process_channel(e, channel, in.data() + s, 1, out.data() + s, 1, n);
    }
    return out;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The strongest frequency of x[from..] between lo and hi, to 0.05 Hz: the
// Hann-windowed spectrum searched in 2 Hz steps, then finely around the best.
double peak_hz(const std::vector<float> &x, size_t from, double lo, double hi, double rate = 48000.0)
{
    const double twoPi = 2.0 * dv_core::kPi;
    const size_t n = x.size() - from;
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / n)) * x[from + i];
    auto magnitude = [&](double hz) {
        const double w = twoPi * hz / rate;
        const double cw = std::cos(w), sw = std::sin(w);
        double re = 0.0, im = 0.0, c = 1.0, s = 0.0;
        for (double v : windowed) {
            re += v * c;
            im -= v * s;
            const double c2 = c * cw - s * sw;
            s = s * cw + c * sw;
            c = c2;
        }
        return re * re + im * im;
    };
    double best = lo, bestMag = -1.0;
    for (double f = lo; f <= hi; f += 2.0) {
        const double m = magnitude(f);
        if (m > bestMag)
            bestMag = m, best = f;
    }
    const double centre = best;
    for (double f = centre - 2.0; f <= centre + 2.0; f += 0.05) {
        const double m = magnitude(f);
        if (m > bestMag)
            bestMag = m, best = f;
    }
    return best;
}

TEST(Engine, CreatesReadyToRun)
{
    Engine e = make_engine();
    EXPECT_EQ(bits_of(dv_engine_get_factor(e.get())), bits_of(1.0));
    EXPECT_EQ(dv_engine_get_bypass(e.get()), 0);
    EXPECT_EQ(dv_engine_latency_seconds(e.get()), 1024.0 / 48000.0);
    EXPECT_NEAR(dv_engine_latency_seconds(e.get()) * 1000.0, 21.3333, 0.001);
    EXPECT_EQ(dv_engine_underruns(e.get()), 0u);
    EXPECT_EQ(dv_engine_frames_processed(e.get()), 0u);
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);
}

// Rate and delay length are clamped; at factor 1.0 the output is the input
// delayed by exactly L/2 + 1 samples (L even), using the clamped L.
TEST(Engine, ClampsRateAndDelayAndDelaysExactly)
{
    struct Case {
        double rate;
        uint32_t delayFrames;
        double latency;
        size_t delay;  // of the output at factor 1.0
    };
    const Case cases[] = {
        {48000.0, 2048, 1024.0 / 48000.0, 1025},
        {48000.0, 0, 32.0 / 48000.0, 33},
        {48000.0, 63, 32.0 / 48000.0, 33},
        {48000.0, 64, 32.0 / 48000.0, 33},
        {48000.0, 1000, 500.0 / 48000.0, 501},
        {48000.0, 65536, 32768.0 / 48000.0, 32769},
        {48000.0, 65537, 32768.0 / 48000.0, 32769},
        {48000.0, UINT32_MAX, 32768.0 / 48000.0, 32769},
        {44100.0, 2048, 1024.0 / 44100.0, 1025},
        {0.0, 2048, 1024.0 / 48000.0, 1025},
        {-1.0, 2048, 1024.0 / 48000.0, 1025},
        {kNan, 2048, 1024.0 / 48000.0, 1025},
        {kInf, 2048, 1024.0 / 48000.0, 1025},
        {-kInf, 2048, 1024.0 / 48000.0, 1025},
        // One range of rates, 1000 to 768000 Hz; outside it the same fall-back.
        {1000.0, 2048, 1024.0 / 1000.0, 1025},
        {768000.0, 2048, 1024.0 / 768000.0, 1025},
        {999.999, 2048, 1024.0 / 48000.0, 1025},
        {768000.001, 2048, 1024.0 / 48000.0, 1025},
        {std::numeric_limits<double>::denorm_min(), 2048, 1024.0 / 48000.0, 1025},
        {1e-310, 2048, 1024.0 / 48000.0, 1025},
        {1e20, 2048, 1024.0 / 48000.0, 1025},
        {1e300, 2048, 1024.0 / 48000.0, 1025},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " delayFrames " << c.delayFrames);
        Engine e = make_engine(c.rate, c.delayFrames);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(dv_engine_latency_seconds(e.get()), c.latency);

        const std::vector<float> in = noise(c.delay + 3000);
        const std::vector<float> out = run(e.get(), in);
        size_t mismatches = 0;
        for (size_t k = 0; k < in.size(); ++k) {
            const float want = k < c.delay ? 0.0f : in[k - c.delay];
            if (bits_of(out[k]) != bits_of(want))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Prepare takes the same range of rates as create.
TEST(Engine, PrepareTakesTheSameRates)
{
    const double rates[] = {1000.0, 44100.0, 768000.0, 999.0, 768001.0, 1e-310, 1e20, kNan, -kInf};
    for (const double rate : rates) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        Engine e = make_engine(44100.0, 2048);
        ASSERT_NE(e, nullptr);
        dv_engine_prepare(e.get(), rate);
        const double used = rate >= 1000.0 && rate <= 768000.0 ? rate : 48000.0;
        EXPECT_EQ(dv_engine_latency_seconds(e.get()), 1024.0 / used);
    }
}

// A subnormal input sample is taken as a zero of its sign: the output for
// subnormal input equals the output for zeros, bit for bit, and every
// normal input passes unchanged (the golden hashes above pin that).
TEST(Engine, SubnormalInputIsTakenAsZero)
{
    const float tiny[] = {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          0x1.fffffcp-127f, -0x1.0p-140f};
    for (const uint32_t stride : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        const std::vector<float> base = noise(6000);
        std::vector<float> withSub(base.size() * stride, 0.0f), withZero(base.size() * stride, 0.0f);
        for (size_t k = 0; k < base.size(); ++k) {
            // Runs of subnormals among normal samples, so the vector and scalar
            // copies both meet them.
            const bool sub = (k / 7) % 3 == 0;
            const float t = tiny[k % 4];
            withSub[k * stride] = sub ? t : base[k];
            withZero[k * stride] = sub ? std::copysign(0.0f, t) : base[k];
        }
        std::vector<float> outSub(withSub.size(), 1.0f), outZero(withZero.size(), 1.0f);
        Engine a = make_engine(48000.0, 2048), b = make_engine(48000.0, 2048);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        dv_engine_set_factor(a.get(), k432);
        dv_engine_set_factor(b.get(), k432);
        dv_engine_reset(a.get());
        dv_engine_reset(b.get());
        const uint32_t n = static_cast<uint32_t>(base.size());
        dv_engine_process_channel(a.get(), 0, withSub.data(), stride, outSub.data(), stride, n);
        dv_engine_process_channel(b.get(), 0, withZero.data(), stride, outZero.data(), stride, n);
        size_t differ = 0, subOut = 0;
        for (size_t k = 0; k < base.size(); ++k) {
            if (bits_of(outSub[k * stride]) != bits_of(outZero[k * stride]))
                ++differ;
            if (std::fpclassify(outSub[k * stride]) == FP_SUBNORMAL)
                ++subOut;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(subOut, 0u);
    }
}

TEST(Engine, ClampsFactor)
{
    const double denormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        double set;
        double want;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {-3.0, 1.0},
        {-kInf, 1.0},
        {kNan, 1.0},
        {-kNan, 1.0},
        {kInf, 1.0},
        {99.0, 4.0},
        {std::numeric_limits<double>::max(), 4.0},
        {std::nextafter(4.0, 5.0), 4.0},
        {0.01, 0.25},
        {denormal, 0.25},
        {std::nextafter(0.25, 0.0), 0.25},
        {0.25, 0.25},
        {4.0, 4.0},
        {k432, k432},
        {std::nextafter(1.0, 2.0), std::nextafter(1.0, 2.0)},
    };
    Engine e = make_engine();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        dv_engine_set_factor(e.get(), 2.0);  // something else first
        dv_engine_set_factor(e.get(), c.set);
        EXPECT_EQ(bits_of(dv_engine_get_factor(e.get())), bits_of(c.want));
    }
    // 432/440 is stored in double precision: single precision would read back
    // 0.981818199157715.
    dv_engine_set_factor(e.get(), k432);
    EXPECT_EQ(bits_of(dv_engine_get_factor(e.get())), 0x3FEF6B0DF6B0DF6Bull);
}

TEST(Engine, BypassIsAFlagAndKeepsTheFactor)
{
    Engine e = make_engine();
    dv_engine_set_factor(e.get(), k432);
    const int32_t settings[][2] = {{1, 1}, {0, 0}, {-7, 1}, {INT32_MIN, 1}, {0, 0}, {2, 1}};
    for (const auto &s : settings) {
        dv_engine_set_bypass(e.get(), s[0]);
        EXPECT_EQ(dv_engine_get_bypass(e.get()), s[1]) << "on = " << s[0];
        EXPECT_EQ(dv_engine_get_factor(e.get()), k432);
    }
}

TEST(Engine, NullHandleIsHarmless)
{
    float buf[4] = {1, 2, 3, 4};
    dv_engine_destroy(nullptr);
    dv_engine_prepare(nullptr, 44100.0);
    dv_engine_reset(nullptr);
    dv_engine_set_factor(nullptr, 2.0);
    dv_engine_set_bypass(nullptr, 0);
    dv_engine_note_underrun(nullptr);
    dv_engine_process_channel(nullptr, 0, buf, 1, buf, 1, 4);
    EXPECT_EQ(dv_engine_get_factor(nullptr), 1.0);
    EXPECT_EQ(dv_engine_get_bypass(nullptr), 1);
    EXPECT_EQ(dv_engine_underruns(nullptr), 0u);
    EXPECT_EQ(dv_engine_frames_processed(nullptr), 0u);
    EXPECT_EQ(dv_engine_peak_reset(nullptr), 0.0f);
    EXPECT_EQ(dv_engine_latency_seconds(nullptr), 0.0);
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_EQ(buf[3], 4.0f);
}

// A refused call writes nothing, counts nothing and leaves the channel as it
// was: the next real block equals that of an untouched engine.
TEST(Engine, RefusedCallsChangeNothing)
{
    const std::vector<float> in = noise(3000);
    for (int which = 0; which < 5; ++which) {
        SCOPED_TRACE(which);
        Engine e = make_engine();
        Engine ref = make_engine();
        dv_engine_set_factor(e.get(), k432);
        dv_engine_set_factor(ref.get(), k432);
        dv_engine_reset(e.get());
        dv_engine_reset(ref.get());
        const std::vector<float> first = run(e.get(), in);
        EXPECT_TRUE(same_bits(first, run(ref.get(), in)));
        dv_engine_peak_reset(e.get());
        dv_engine_peak_reset(ref.get());

        std::vector<float> out(in.size(), 7.0f);
        const uint32_t n = static_cast<uint32_t>(in.size());
        switch (which) {
        case 0:
            dv_engine_process_channel(e.get(), 8, in.data(), 1, out.data(), 1, n);
            break;
        case 1:
            dv_engine_process_channel(e.get(), UINT32_MAX, in.data(), 1, out.data(), 1, n);
            break;
        case 2:
            dv_engine_process_channel(e.get(), 0, nullptr, 1, out.data(), 1, n);
            break;
        case 3:
            dv_engine_process_channel(e.get(), 0, in.data(), 1, nullptr, 1, n);
            break;
        case 4:
            dv_engine_process_channel(e.get(), 0, in.data(), 1, out.data(), 1, 0);
            break;
        }
        for (float v : out)
            ASSERT_EQ(v, 7.0f);
        EXPECT_EQ(dv_engine_frames_processed(e.get()), in.size());
        EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);
        EXPECT_TRUE(same_bits(run(e.get(), in), run(ref.get(), in)));
    }
}

TEST(Engine, CountsFramesOncePerBlockOnChannelZero)
{
    Engine e = make_engine();
    std::vector<float> in(256, 0.25f), out(256);
    for (int b = 0; b < 10; ++b) {
        dv_engine_process_channel(e.get(), 0, in.data(), 1, out.data(), 1, 256);
        dv_engine_process_channel(e.get(), 1, in.data(), 1, out.data(), 1, 256);
    }
    EXPECT_EQ(dv_engine_frames_processed(e.get()), 2560u);
    // Blocks without channel 0 do not count.
    dv_engine_process_channel(e.get(), 1, in.data(), 1, out.data(), 1, 256);
    dv_engine_process_channel(e.get(), 7, in.data(), 1, out.data(), 1, 256);
    EXPECT_EQ(dv_engine_frames_processed(e.get()), 2560u);

    EXPECT_EQ(dv_engine_underruns(e.get()), 0u);
    dv_engine_note_underrun(e.get());
    dv_engine_note_underrun(e.get());
    EXPECT_EQ(dv_engine_underruns(e.get()), 2u);

    // Reset and prepare restart the audio, not the counters.
    dv_engine_reset(e.get());
    dv_engine_prepare(e.get(), 44100.0);
    EXPECT_EQ(dv_engine_underruns(e.get()), 2u);
    EXPECT_EQ(dv_engine_frames_processed(e.get()), 2560u);
}

TEST(Engine, PeakIsReadAndCleared)
{
    Engine e = make_engine();
    std::vector<float> in(256, 0.25f), out(256);
    for (int b = 0; b < 10; ++b) {
        dv_engine_process_channel(e.get(), 0, in.data(), 1, out.data(), 1, 256);
        dv_engine_process_channel(e.get(), 1, in.data(), 1, out.data(), 1, 256);
    }
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.25f);
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);

    // The peak is the largest magnitude of any channel; negative samples count.
    std::vector<float> neg(4096, -0.75f);
    run(e.get(), neg, 3);
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.75f);

    // Reset and prepare clear it.
    run(e.get(), neg, 3);
    dv_engine_reset(e.get());
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);
    run(e.get(), neg, 3);
    dv_engine_prepare(e.get(), 48000.0);
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);
}

TEST(Engine, PeakIgnoresNanAndTakesInfinity)
{
    Engine e = make_engine();
    run(e.get(), std::vector<float>(4096, 0.5f));
    run(e.get(), std::vector<float>(4096, kNanF));
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.5f);

    // The taps now see nothing but NaN: a block of NaN outputs only, which
    // leaves the peak where it was.
    run(e.get(), std::vector<float>(4096, 0.25f));
    run(e.get(), std::vector<float>(4096, kNanF));
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.25f);
    const std::vector<float> out = run(e.get(), std::vector<float>(2048, kNanF));
    for (float v : out)
        ASSERT_TRUE(std::isnan(v));
    EXPECT_EQ(dv_engine_peak_reset(e.get()), 0.0f);

    // Interpolating between +-FLT_MAX overflows to an infinite output, whose
    // magnitude becomes the peak.
    Engine f = make_engine();
    dv_engine_set_factor(f.get(), k432);
    dv_engine_reset(f.get());
    std::vector<float> big(8192);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (i & 1) ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    const std::vector<float> huge = run(f.get(), big);
    bool anyInf = false;
    for (float v : huge)
        anyInf = anyInf || std::isinf(v);
    ASSERT_TRUE(anyInf);
    EXPECT_EQ(dv_engine_peak_reset(f.get()), kInfF);
}

// NaN and infinite input leave the ring after ringSize samples: the state
// that carries from sample to sample (phase, factor) is never poisoned.
TEST(Engine, RecoversFromNanAndInfiniteInput)
{
    Engine e = make_engine();
    dv_engine_set_factor(e.get(), 1.5);
    dv_engine_reset(e.get());
    std::vector<float> bad(3000);
    for (size_t i = 0; i < bad.size(); ++i)
        bad[i] = (i % 3 == 0) ? kNanF : (i % 3 == 1 ? kInfF : -kInfF);
    run(e.get(), bad);
    run(e.get(), std::vector<float>(4096, 0.0f));  // ringSize
    const std::vector<float> in = sine(48000, 440.0);
    const std::vector<float> out = run(e.get(), in);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    // 440 Hz at 1.5: see ShiftsPitchByTheFactor for the tolerance.
    EXPECT_NEAR(peak_hz(out, 24000, 600.0, 720.0), 660.0, 0.5 * 48000.0 / 2048.0);
}

// With L = 2048 and factor 2.0 from the reset, phase is 0 at frame 0, 2047
// after it and then falls by one per frame; so tap 1 reads input 2k - 2049
// (then 2k - 4097, ...) and tap 2 half a delay length later: the past is
// replayed at two samples per output sample. With a crossfade of 0.05 the
// weight of tap 1 is exactly 1 for phase/L in [0.275, 0.725) and exactly 0
// below 0.225 and from 0.775, so a ramp input shows which sample each tap
// reads. That phase moves from the first sample also shows that a factor set
// before the reset applies at once, without a glide.
TEST(Engine, PhaseSweepsAtFactorTwo)
{
    Engine e(dv_engine_create_custom(48000.0, 2048, 0.05));
    ASSERT_NE(e, nullptr);
    dv_engine_set_factor(e.get(), 2.0);
    dv_engine_reset(e.get());
    std::vector<float> ramp(4 * 2048);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    const std::vector<float> out = run(e.get(), ramp);

    auto input_at = [](int64_t p) { return p < 0 ? 0.0f : static_cast<float>(p); };
    int checked1 = 0, checked2 = 0;
    for (int64_t k = 0; k < static_cast<int64_t>(ramp.size()); ++k) {
        const int64_t phase = (2048 - k % 2048) % 2048;
        const int64_t phase2 = (phase + 1024) % 2048;
        const double x = phase / 2048.0;
        SCOPED_TRACE(testing::Message() << "frame " << k << " phase " << phase);
        if (x >= 0.28 && x < 0.72) {
            ASSERT_EQ(out[k], input_at(k - phase - 1));
            ++checked1;
        } else if (x < 0.22 || x >= 0.78) {
            ASSERT_EQ(out[k], input_at(k - phase2 - 1));
            ++checked2;
        }
    }
    EXPECT_GT(checked1, 3000);
    EXPECT_GT(checked2, 3000);
}

// The pitch of a sine moves by the factor; in bypass it stays. Each tap
// replays the sine at exactly factor x its frequency, but the crossfade
// cycle, which repeats every L / |1 - factor| samples, modulates it: the
// output's spectrum has lines at inHz + k * r, r = |1 - factor| * rate / L,
// and the strongest lies within r of the shifted frequency (the nearest line
// to 2000 Hz for a 1000 Hz input doubled is 1984.4 Hz).
TEST(Engine, ShiftsPitchByTheFactor)
{
    struct Case {
        double factor;
        int32_t bypass;
        double inHz;
        double outHz;
    };
    const Case cases[] = {
        {k432, 0, 440.0, 432.0}, {2.0, 0, 1000.0, 2000.0}, {0.5, 0, 1000.0, 500.0},
        {4.0, 0, 500.0, 2000.0}, {1.0, 0, 440.0, 440.0},   {2.0, 1, 1000.0, 1000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " bypass " << c.bypass);
        Engine e = make_engine();
        dv_engine_set_factor(e.get(), c.factor);
        dv_engine_set_bypass(e.get(), c.bypass);
        dv_engine_reset(e.get());
        const std::vector<float> out = run(e.get(), sine(72000, c.inHz));
        const double applied = c.bypass ? 1.0 : c.factor;
        const double r = std::fabs(1.0 - applied) * 48000.0 / 2048.0;
        // The last half second, after any glide.
        EXPECT_NEAR(peak_hz(out, 48000, c.outHz * 0.9, c.outHz * 1.1), c.outHz, std::max(r, 0.2));
    }
}

std::vector<float> interleaved_sine(size_t frames, double hz)
{
    const std::vector<float> m = sine(frames, hz);
    std::vector<float> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = m[i];
        v[2 * i + 1] = -m[i];
    }
    return v;
}

void run_stereo(dv_engine *e, const float *in, float *out, size_t frames)
{
    for (size_t s = 0; s < frames; s += 512) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(512, frames - s));
        dv_engine_process_channel(e, 0, in + 2 * s, 2, out + 2 * s, 2, n);
        dv_engine_process_channel(e, 1, in + 2 * s + 1, 2, out + 2 * s + 1, 2, n);
    }
}

TEST(Engine, InPlaceEqualsSeparateBuffers)
{
    const size_t frames = 20000;
    const std::vector<float> in = interleaved_sine(frames, 440.0);
    Engine a = make_engine(), b = make_engine();
    for (dv_engine *e : {a.get(), b.get()}) {
        dv_engine_set_factor(e, k432);
        dv_engine_reset(e);
    }
    std::vector<float> separate(in.size());
    run_stereo(a.get(), in.data(), separate.data(), frames);
    std::vector<float> inPlace = in;
    run_stereo(b.get(), inPlace.data(), inPlace.data(), frames);
    EXPECT_TRUE(same_bits(separate, inPlace));
}

// Strides are used unchanged, 0 included: a channel read and written at any
// stride produces what the same samples give contiguously, and channels do
// not disturb each other.
TEST(Engine, HonoursStridesAndKeepsChannelsApart)
{
    const uint32_t frames = 3000;
    const std::vector<float> mono = noise(frames, 99);
    Engine ref = make_engine();
    dv_engine_set_factor(ref.get(), 1.25);
    dv_engine_reset(ref.get());
    const std::vector<float> want = run(ref.get(), mono);
    // Stride 0 reads one sample for every frame.
    Engine ref0 = make_engine();
    dv_engine_set_factor(ref0.get(), 1.25);
    dv_engine_reset(ref0.get());
    const std::vector<float> want0 = run(ref0.get(), std::vector<float>(frames, mono[0]));

    struct Case {
        uint32_t inStride, outStride, channel;
    };
    const Case cases[] = {{1, 1, 5}, {2, 3, 0}, {3, 2, 7}, {0, 1, 1}, {1, 0, 2}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "inStride " << c.inStride << " outStride " << c.outStride);
        Engine e = make_engine();
        dv_engine_set_factor(e.get(), 1.25);
        dv_engine_reset(e.get());
        std::vector<float> in(static_cast<size_t>(frames) * std::max(c.inStride, 1u), -9.0f);
        if (c.inStride == 0) {
            in[0] = mono[0];
        } else {
            for (uint32_t k = 0; k < frames; ++k)
                in[static_cast<size_t>(k) * c.inStride] = mono[k];
        }
        std::vector<float> out(static_cast<size_t>(frames) * std::max(c.outStride, 1u) + 1, 42.0f);
        std::vector<float> other = noise(frames, 7), otherOut(frames);
        for (uint32_t s = 0; s < frames; s += 512) {
            const uint32_t n = std::min(512u, frames - s);
            // Another channel of the same engine, processed in between.
            const uint32_t otherChannel = (c.channel + 1) % 8;
            dv_engine_process_channel(e.get(), otherChannel, other.data() + s, 1, otherOut.data() + s, 1, n);
            dv_engine_process_channel(e.get(), c.channel, in.data() + static_cast<size_t>(s) * c.inStride,
                                      c.inStride, out.data() + static_cast<size_t>(s) * c.outStride,
                                      c.outStride, n);
        }
        const std::vector<float> &expect = c.inStride == 0 ? want0 : want;
        if (c.outStride == 0) {
            EXPECT_EQ(bits_of(out[0]), bits_of(expect.back()));
            EXPECT_EQ(out[1], 42.0f);
        } else {
            size_t mismatches = 0;
            for (uint32_t k = 0; k < frames; ++k)
                if (bits_of(out[static_cast<size_t>(k) * c.outStride]) != bits_of(expect[k]))
                    ++mismatches;
            EXPECT_EQ(mismatches, 0u);
            // Slots between the strided ones stay untouched.
            if (c.outStride > 1) {
                EXPECT_EQ(out[1], 42.0f);
            }
            EXPECT_EQ(out.back(), 42.0f);
        }
    }
}

// Reset and prepare restart every channel from silence at the stored factor:
// afterwards the engine behaves like a fresh one (at prepare's rate), glide
// included.
TEST(Engine, ResetAndPrepareRestartLikeAFreshEngine)
{
    struct Case {
        double prepareRate;  // 0: reset only
        double freshRate;
    };
    const Case cases[] = {{0.0, 48000.0},  {44100.0, 44100.0}, {96000.0, 96000.0},
                          {kInf, 48000.0}, {kNan, 48000.0},    {-5.0, 48000.0}};
    const std::vector<float> in = noise(20000, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "prepare " << c.prepareRate);
        Engine used = make_engine(48000.0, 1500);
        Engine fresh = make_engine(c.freshRate, 1500);
        dv_engine_set_factor(used.get(), 0.5);
        dv_engine_set_bypass(used.get(), 1);
        run(used.get(), in, 0);
        run(used.get(), in, 6);
        dv_engine_set_bypass(used.get(), 0);
        dv_engine_set_factor(used.get(), 1.0);
        if (c.prepareRate == 0.0) {
            dv_engine_reset(used.get());
        } else {
            dv_engine_prepare(used.get(), c.prepareRate);
        }
        EXPECT_EQ(dv_engine_latency_seconds(used.get()), dv_engine_latency_seconds(fresh.get()));
        EXPECT_EQ(dv_engine_get_factor(used.get()), 1.0);
        // A factor set after the reset glides; the glide speed follows the rate.
        dv_engine_set_factor(used.get(), 1.5);
        dv_engine_set_factor(fresh.get(), 1.5);
        for (uint32_t ch : {0u, 6u})
            EXPECT_TRUE(same_bits(run(used.get(), in, ch), run(fresh.get(), in, ch)));
    }
}

// FNV-1a 64 over the bit patterns of the output floats.
uint64_t fnv1a(const std::vector<float> &v)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (float f : v) {
        uint32_t b = bits_of(f);
        for (int i = 0; i < 4; ++i) {
            h ^= (b >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

// Golden output. These hashes pin every output bit of the engine for a
// stereo 440 Hz sine (left +, right - , amplitude 0.5) at 48 kHz in blocks of
// 512: the precision of each operation, the order of the multiplies and adds,
// the rounding of tap and table positions, the smoother. An optimisation
// that keeps them has changed nothing audible or otherwise. The input sine
// and the crossfade table come from the C library's sin and cos; another C
// library may round a few of those differently and then needs new values.
// Both values were cross-checked against a separate, slow model of the
// algorithm that rounds every float operation explicitly.
TEST(Engine, GoldenOutput)
{
    struct Case {
        const char *what;
        double crossfade;
        bool glide;
        uint64_t hash;
    };
    const Case cases[] = {
        // 432/440 from the reset, 3 s.
        {"steady 432/440", 0.5, false, 0x0bd2fb3a73f6d2edull},
        // 432/440 from the reset for 1 s, then a glide to 2.0 for 1 s, then
        // bypass (a glide back to 1.0) for 1 s; crossfade 0.2.
        {"glide and bypass", 0.2, true, 0x630ddcad5fd251e9ull},
    };
    const size_t frames = 3 * 48000;
    const std::vector<float> in = interleaved_sine(frames, 440.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(dv_engine_create_custom(48000.0, 2048, c.crossfade));
        ASSERT_NE(e, nullptr);
        dv_engine_set_factor(e.get(), k432);
        dv_engine_reset(e.get());
        std::vector<float> out(in.size());
        for (size_t s = 0; s < frames; s += 512) {
            if (c.glide && s >= 48000 && s < 48000 + 512)
                dv_engine_set_factor(e.get(), 2.0);
            if (c.glide && s >= 96000 && s < 96000 + 512)
                dv_engine_set_bypass(e.get(), 1);
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(512, frames - s));
            dv_engine_process_channel(e.get(), 0, in.data() + 2 * s, 2, out.data() + 2 * s, 2, n);
            dv_engine_process_channel(e.get(), 1, in.data() + 2 * s + 1, 2, out.data() + 2 * s + 1, 2, n);
        }
        EXPECT_EQ(fnv1a(out), c.hash) << std::hex << "0x" << fnv1a(out);
    }
}

// Hostile use: NaN and infinite samples, rates, factors and crossfades,
// channels beyond 7, in any order. Nothing may crash, and the controls must
// stay within their documented ranges throughout.
TEST(Engine, SurvivesHostileInput)
{
    const double rates[] = {kNan, -kNan, kInf,   -kInf,
                            0.0,  -0.0,  -1.0,   std::numeric_limits<double>::denorm_min(),
                            1.0,  1e300, 48000.0};
    const double factors[] = {kNan, kInf, -kInf, 0.0, -1.0, 1e-310, 1e300, 0.25, 4.0, k432, 3.999};
    const double crossfades[] = {kNan, kInf, -kInf, 0.0, -1.0, 1e300, 0.05, 0.3};
    const float samples[] = {kNanF,
                             -kNanF,
                             kInfF,
                             -kInfF,
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(),
                             0.0f,
                             1.0f,
                             -1.0f};
    uint32_t x = 2024;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    std::vector<float> in(3 * 4096), out(3 * 4096 + 1);
    for (int round = 0; round < 24; ++round) {
        Engine e(dv_engine_create_custom(rates[next(11)], next(3) == 0 ? UINT32_MAX : next(5000),
                                         crossfades[next(8)]));
        ASSERT_NE(e, nullptr);
        uint64_t counted = 0;
        for (int step = 0; step < 40; ++step) {
            switch (next(6)) {
            case 0:
                dv_engine_set_factor(e.get(), factors[next(11)]);
                break;
            case 1:
                dv_engine_set_bypass(e.get(), static_cast<int32_t>(next(3)) - 1);
                break;
            case 2:
                dv_engine_prepare(e.get(), rates[next(11)]);
                break;
            case 3:
                dv_engine_reset(e.get());
                break;
            default: {
                for (float &s : in)
                    s = next(4) == 0 ? samples[next(10)] : static_cast<float>(next(2000)) / 1000.0f - 1.0f;
                const uint32_t channel = next(10);
                const uint32_t inStride = next(4), outStride = next(4);
                const uint32_t frames = next(4097);
                dv_engine_process_channel(e.get(), channel, in.data(), inStride, out.data(), outStride,
                                          frames);
                if (channel == 0)
                    counted += frames;
            }
            }
            const double f = dv_engine_get_factor(e.get());
            ASSERT_TRUE(f >= 0.25 && f <= 4.0) << f;
            const int32_t b = dv_engine_get_bypass(e.get());
            ASSERT_TRUE(b == 0 || b == 1);
            ASSERT_TRUE(dv_engine_latency_seconds(e.get()) > 0.0);  // +Inf allowed for a subnormal rate
            ASSERT_FALSE(std::isnan(dv_engine_peak_reset(e.get())));
            ASSERT_EQ(dv_engine_frames_processed(e.get()), counted);
        }
        // After a reset, silence in gives silence out on every channel.
        dv_engine_reset(e.get());
        std::vector<float> silent(9000, 0.0f);
        for (uint32_t ch = 0; ch < 8; ++ch)
            for (float v : run(e.get(), silent, ch))
                ASSERT_EQ(v, 0.0f);
    }
}

}  // namespace
