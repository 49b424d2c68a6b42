// The interface contract of dravel_stretch: arguments, null handles, factor
// fall-backs and limits (these run against the fast-math build of the
// library), latency figures, channel bindings, the peak meter and the
// floating-point mode of the host.
#include "dravel_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
// Read before any test runs, so it reflects what loading the library did.
static const unsigned int mxcsr_at_start = _mm_getcsr();
#endif

// Builds a double from an exact bit pattern, so encodings that have no literal, such as negative
// and signalling NaNs, -0.0 and subnormals, reach the library unchanged.
static double from_bits(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The cases sit on both sides of each check: 1 and 8 channels pass while 0, 9 and -1 fail; block
// need only be at least 1 (1 and 4096 pass); config must be 0; 8000 and 192000 Hz pass while 999
// and 768001 Hz fail, as do zero, negative, infinite and NaN rates.
TEST(StretchContract, CreateAcceptsOnlyValidArguments)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = from_bits(0x7FF8000000000000ull);
    struct Case {
        double rate;
        int channels, block, config;
        bool valid;
    } cases[] = {
        {48000.0, 2, 512, 0, true},  {48000.0, 1, 512, 0, true},   {48000.0, 8, 512, 0, true},
        {44100.0, 2, 1, 0, true},    {8000.0, 2, 4096, 0, true},   {192000.0, 2, 512, 0, true},
        {48000.0, 0, 512, 0, false}, {48000.0, 9, 512, 0, false},  {48000.0, -1, 512, 0, false},
        {48000.0, 2, 0, 0, false},   {48000.0, 2, -512, 0, false}, {48000.0, 2, 512, 1, false},
        {0.0, 2, 512, 0, false},     {-48000.0, 2, 512, 0, false}, {inf, 2, 512, 0, false},
        {nan, 2, 512, 0, false},     {999.0, 2, 512, 0, false},    {768001.0, 2, 512, 0, false},
    };
    for (const Case &c : cases) {
        dv_stretch *s = dv_stretch_create(c.rate, c.channels, c.block, c.config);
        // Comparing the bool catches both a refused valid case and an accepted invalid one.
        EXPECT_EQ(s != nullptr, c.valid)
            << c.rate << " Hz, " << c.channels << " ch, block " << c.block << ", config " << c.config;
        if (s) {
            EXPECT_EQ(dv_stretch_channels(s), c.channels);
            // A new engine starts at factor 1, since create sets it before anything else.
            EXPECT_EQ(dv_stretch_get_factor(s), 1.0);
        }
        // Destroy is also reached with null for the refused cases, where it returns at once.
        dv_stretch_destroy(s);
    }
}

// Every entry point tests the handle first; buf keeping its values shows that set_channel and
// process with a null handle write nothing.
TEST(StretchContract, NullHandleDoesNothingAndGivesNeutralValues)
{
    float buf[4] = {1, 2, 3, 4};
    dv_stretch_destroy(nullptr);
    dv_stretch_set_factor(nullptr, 2.0);
    dv_stretch_reset(nullptr);
    dv_stretch_set_channel(nullptr, 0, buf, 1, buf, 1);
    dv_stretch_process(nullptr, 4);
    EXPECT_EQ(dv_stretch_get_factor(nullptr), 1.0);
    EXPECT_EQ(dv_stretch_latency_seconds(nullptr), 0.0);
    EXPECT_EQ(dv_stretch_block_frames(nullptr), 0u);
    EXPECT_EQ(dv_stretch_interval_frames(nullptr), 0u);
    EXPECT_EQ(dv_stretch_channels(nullptr), 0);
    EXPECT_EQ(dv_stretch_peak_reset(nullptr), 0.0f);
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_EQ(buf[3], 4.0f);
}

// Each case goes through the sanitizer. Values that are not positive normals fall back to 1.0,
// while positive normals are clamped to [0.25, 4]. So the smallest subnormal (zero exponent field)
// gives 1.0, but 1e-300, a normal, is clamped to 0.25.
TEST(StretchContract, FactorFallsBackOrIsLimited)
{
    struct Case {
        const char *what;
        double factor, expected;
    } cases[] = {
        {"+Inf", from_bits(0x7FF0000000000000ull), 1.0},
        {"-Inf", from_bits(0xFFF0000000000000ull), 1.0},
        {"quiet NaN", from_bits(0x7FF8000000000000ull), 1.0},
        {"negative NaN", from_bits(0xFFF8000000000000ull), 1.0},
        {"signalling NaN", from_bits(0x7FF0000000000001ull), 1.0},
        {"zero", 0.0, 1.0},
        {"-0.0", from_bits(0x8000000000000000ull), 1.0},
        {"-1", -1.0, 1.0},
        {"-432/440", -432.0 / 440.0, 1.0},
        {"smallest subnormal", from_bits(1), 1.0},
        {"tiny normal", 1e-300, 0.25},
        {"0.1", 0.1, 0.25},
        {"lower limit", 0.25, 0.25},
        {"432/440", 432.0 / 440.0, 432.0 / 440.0},
        {"528/440", 528.0 / 440.0, 528.0 / 440.0},
        {"upper limit", 4.0, 4.0},
        {"8", 8.0, 4.0},
        {"largest double", std::numeric_limits<double>::max(), 4.0},
    };
    dv_stretch *s = dv_stretch_create(48000.0, 2, 512, 0);
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        // From a factor other than 1, so "left unchanged" cannot pass as a
        // fall-back.
        dv_stretch_set_factor(s, 0.5);
        // ASSERT stops the loop if the reset to 0.5 failed, since every later case relies on
        // starting from it.
        ASSERT_EQ(dv_stretch_get_factor(s), 0.5);
        dv_stretch_set_factor(s, c.factor);
        EXPECT_EQ(dv_stretch_get_factor(s), c.expected) << c.what;
    }
    dv_stretch_destroy(s);
}

TEST(StretchContract, ResetKeepsTheFactor)
{
    dv_stretch *s = dv_stretch_create(48000.0, 1, 512, 0);
    ASSERT_NE(s, nullptr);
    dv_stretch_set_factor(s, 432.0 / 440.0);
    dv_stretch_reset(s);
    EXPECT_EQ(dv_stretch_get_factor(s), 432.0 / 440.0);
    dv_stretch_destroy(s);
}

TEST(StretchContract, LatencyIsAWholeWindowOfAboutAQuarterSecondAtEveryRate)
{
    const double rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (double rate : rates) {
        dv_stretch *s = dv_stretch_create(rate, 2, 512, 0);
        ASSERT_NE(s, nullptr) << rate;
        const double lat = dv_stretch_latency_seconds(s);
        EXPECT_GT(lat, 0.2) << rate;
        EXPECT_LT(lat, 0.3) << rate;
        // The compensation recipe rounds back to exactly the window.
        EXPECT_EQ((uint32_t)std::lround(rate * lat), dv_stretch_block_frames(s)) << rate;
        // Hop is frame / 8, and frame is always 16 times an integer, so the division is exact.
        EXPECT_EQ(dv_stretch_interval_frames(s) * 8, dv_stretch_block_frames(s)) << rate;
        dv_stretch_destroy(s);
    }
    dv_stretch *s = dv_stretch_create(48000.0, 2, 512, 0);
    ASSERT_NE(s, nullptr);
    // At 48000 Hz the target is 48000 * 0.24 = 11520 = 16 * 720, and 720 = 2^4 * 3^2 * 5 is
    // smooth, so the window hits it exactly: hop 1440, latency 0.24 s.
    EXPECT_EQ(dv_stretch_block_frames(s), 11520u);
    EXPECT_EQ(dv_stretch_interval_frames(s), 1440u);
    EXPECT_DOUBLE_EQ(dv_stretch_latency_seconds(s), 0.24);
    dv_stretch_destroy(s);
}

// A bound channel's binding lasts one process call; unbound channels read
// silence and are not written; out-of-range channels are ignored.
TEST(StretchContract, BindingsHoldForOneCallOnly)
{
    const int n = 512;
    const float sentinel = 7.0f;
    dv_stretch *s = dv_stretch_create(48000.0, 2, n, 0);
    ASSERT_NE(s, nullptr);
    const uint32_t lat = dv_stretch_block_frames(s);
    std::vector<float> in(n, 0.25f), out0(n), out1(n);
    uint32_t pos = 0;
    bool wroteUnbound = false, readOther = false;
    // The loop runs past one window of latency plus four blocks, so the delayed input has reached
    // the output before it stops.
    while (pos < lat + 4 * n) {
        std::fill(out0.begin(), out0.end(), sentinel);
        std::fill(out1.begin(), out1.end(), sentinel);
        // Channel 1 only gets an output: its input reads as silence.
        dv_stretch_set_channel(s, 0, in.data(), 1, out0.data(), 1);
        // A null input makes process fill this channel's history with zeros, so its output should
        // stay 0 while out1 is still written.
        dv_stretch_set_channel(s, 1, nullptr, 1, out1.data(), 1);
        // Channel 2 is out of range for two channels and -1 is negative; set_channel returns early
        // for both, so out1 never receives the constant.
        dv_stretch_set_channel(s, 2, in.data(), 1, out1.data(), 1);
        dv_stretch_set_channel(s, -1, in.data(), 1, out1.data(), 1);
        dv_stretch_process(s, n);
        for (int i = 0; i < n; ++i)
            readOther = readOther || out1[i] != 0.0f;
        // Nothing bound: the previous call's buffers must stay untouched.
        std::fill(out0.begin(), out0.end(), sentinel);
        // process unbinds every channel when it returns, so this call reads silence for channel 0
        // and writes nowhere. That silence is what leaves every second block of the output empty.
        dv_stretch_process(s, n);
        for (int i = 0; i < n; ++i)
            wroteUnbound = wroteUnbound || out0[i] != sentinel;
        // Two process calls of n frames each go by per iteration.
        pos += 2 * n;
    }
    EXPECT_FALSE(readOther);
    EXPECT_FALSE(wroteUnbound);
    // Channel 0 did carry the signal (at factor 1, the delayed constant with
    // every second block silent).
    EXPECT_GT(dv_stretch_peak_reset(s), 0.2f);
    dv_stretch_destroy(s);
}

TEST(StretchContract, PeakMeterReportsTheLargestOutputThenZero)
{
    dv_stretch *s = dv_stretch_create(48000.0, 2, 512, 0);
    ASSERT_NE(s, nullptr);
    // One window plus 8192 frames, so the output holds more than 8192 frames that come after the
    // latency.
    const uint32_t total = dv_stretch_block_frames(s) + 8192;
    std::vector<float> in(2 * total), out(2 * total);
    for (uint32_t i = 0; i < total; ++i) {
        in[2 * i] = 0.3f * (float)std::sin(0.05 * i);
        in[2 * i + 1] = 0.6f * (float)std::sin(0.031 * i);
    }
    dv_stretch_set_factor(s, 432.0 / 440.0);
    for (uint32_t at = 0; at < total; at += 512) {
        dv_stretch_set_channel(s, 0, &in[2 * at], 2, &out[2 * at], 2);
        dv_stretch_set_channel(s, 1, &in[2 * at + 1], 2, &out[2 * at + 1], 2);
        dv_stretch_process(s, (int)std::min<uint32_t>(512, total - at));
    }
    float largest = 0.0f;
    for (float v : out)
        largest = std::max(largest, std::fabs(v));
    // Channel 1 has amplitude 0.6, so its shifted tone should rise above 0.5.
    EXPECT_GT(largest, 0.5f);
    // Exact equality holds because the meter takes the absolute values of the same floats that
    // process copies to the outputs, and all of them were bound on every call.
    EXPECT_EQ(dv_stretch_peak_reset(s), largest);
    // peak_reset zeroes the meter after reading it, so a second read with no processing in between
    // gives 0.
    EXPECT_EQ(dv_stretch_peak_reset(s), 0.0f);
    dv_stretch_destroy(s);
}

#if defined(__SSE__)
// Linking fast-math code can install start-up code that sets flush-to-zero
// for the whole process; and process itself switches it on only while it
// runs.
TEST(StretchContract, HostFloatingPointModeIsLeftAlone)
{
    // The flush-to-zero and denormals-are-zero bits that process ORs into MXCSR while it runs.
    const unsigned int ftzDaz = 0x8040u;
    EXPECT_EQ(mxcsr_at_start & ftzDaz, 0u);
    dv_stretch *s = dv_stretch_create(48000.0, 1, 512, 0);
    ASSERT_NE(s, nullptr);
    std::vector<float> buf(4096, 0.1f);
    const unsigned int before = _mm_getcsr();
    dv_stretch_set_factor(s, 432.0 / 440.0);
    // The same buffer serves as input and output. Within each step, process copies a channel's
    // input into its history before it writes that channel's output.
    dv_stretch_set_channel(s, 0, buf.data(), 1, buf.data(), 1);
    dv_stretch_process(s, 4096);
    EXPECT_EQ(_mm_getcsr() & ~0x3fu, before & ~0x3fu);  // the exception flags may differ
    dv_stretch_destroy(s);
}
#endif
