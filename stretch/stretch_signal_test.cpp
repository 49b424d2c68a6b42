// What the engine does to signals: latency and alignment, independence of
// the block pattern, the factor-1 delay, pitch and stereo image of shifted
// sines, silence and broken input.
#include "dravel_stretch.h"
#include "mess.h"
#include "stretch_intern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

static const double RATE = 48000.0;

// Runs interleaved stereo through a fresh engine in calls of the given
// sizes (cycled); returns the output, same length as the input.
static std::vector<float> run(const std::vector<float> &in, double factor, const std::vector<int> &blocks,
                              double rate = RATE)
{
    const uint32_t frames = (uint32_t)(in.size() / 2);
    std::vector<float> out(in.size(), 0.0f);
    dv_stretch *s = dv_stretch_create(rate, 2, 512, 0);
    if (!s) {
        ADD_FAILURE() << "create failed";
        return out;
    }
    dv_stretch_set_factor(s, factor);
    dv_stretch_reset(s);
    size_t b = 0;
    for (uint32_t at = 0; at < frames;) {
        uint32_t n = (uint32_t)blocks[b++ % blocks.size()];
        if (n > frames - at)
            n = frames - at;
        dv_stretch_set_channel(s, 0, &in[2 * at], 2, &out[2 * at], 2);
        dv_stretch_set_channel(s, 1, &in[2 * at + 1], 2, &out[2 * at + 1], 2);
        dv_stretch_process(s, (int)n);
        at += n;
    }
    dv_stretch_destroy(s);
    return out;
}

static uint32_t latency_frames(double rate = RATE)
{
    dv_stretch *s = dv_stretch_create(rate, 2, 512, 0);
    const uint32_t l = (uint32_t)std::lround(rate * dv_stretch_latency_seconds(s));
    dv_stretch_destroy(s);
    return l;
}

// dravel-check's signal: 0.5 sin on the left, its negation on the right.
static std::vector<float> stereo_sine(double tone, uint32_t frames, double rate = RATE)
{
    std::vector<float> v(2 * (size_t)frames);
    mess_sinus_gegenphasig(v.data(), frames, tone, rate);
    return v;
}

static double db(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// Energy of the left channel 50 to 5 ms ahead of output frame `at` against
// the 50 ms from it, in dB.
static double pre_echo_db(const std::vector<float> &out, uint32_t at, uint32_t ms)
{
    double ahead = 0.0, after = 0.0;
    for (uint32_t j = at - 50 * ms; j < at - 5 * ms; ++j)
        ahead += (double)out[2 * j] * out[2 * j];
    for (uint32_t j = at; j < at + 50 * ms; ++j)
        after += (double)out[2 * j] * out[2 * j];
    return db(ahead / after);
}

// A single-sample click at frame k must leave at frame k + latency: exactly
// at factor 1, and within two frames as the loudest sample of the shifted
// click at 432/440.
TEST(StretchSignal, ClickLeavesAfterExactlyTheReportedLatency)
{
    const uint32_t lat = latency_frames();
    ASSERT_EQ(lat, 11520u);
    const uint32_t clicks[] = {3000, 40000};
    const uint32_t frames = 40000 + lat + 12000;
    std::vector<float> in(2 * (size_t)frames, 0.0f);
    for (uint32_t k : clicks)
        in[2 * k] = in[2 * k + 1] = 1.0f;

    struct Case {
        double factor;
        uint32_t tolerance;  // frames either side of k + latency
        float minPeak;
    } cases[] = {{1.0, 0, 0.999f}, {432.0 / 440.0, 2, 0.5f}};
    for (const Case &c : cases) {
        std::vector<float> out = run(in, c.factor, {512});
        for (uint32_t k : clicks) {
            // The loudest output sample in a second around the expected spot.
            uint32_t best = k + lat - 24000 / 2;
            for (uint32_t i = best; i < k + lat + 12000; ++i)
                if (std::fabs(out[2 * i]) > std::fabs(out[2 * best]))
                    best = i;
            EXPECT_LE((int64_t)best - (int64_t)(k + lat), (int64_t)c.tolerance) << c.factor;
            EXPECT_GE((int64_t)best - (int64_t)(k + lat), -(int64_t)c.tolerance) << c.factor;
            EXPECT_GT(std::fabs(out[2 * best]), c.minPeak) << c.factor;
        }
    }
}

// Calls of 512 frames, of random sizes 1..512, and a few long ones give the
// same samples: analyses happen at the same absolute frames.
TEST(StretchSignal, OutputDoesNotDependOnTheBlockPattern)
{
    const uint32_t frames = 48000 * 2;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> in(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float t = 0.3f * (float)std::sin(TWO_PI * 440.0 * i / RATE);
        in[2 * i] = t + noise(rng);
        in[2 * i + 1] = -0.5f * t + noise(rng);
    }
    std::vector<int> randomBlocks(4000);
    std::uniform_int_distribution<int> size(1, 512);
    for (int &b : randomBlocks)
        b = size(rng);
    for (double factor : {432.0 / 440.0, 1.0, 0.5}) {
        const std::vector<float> ref = run(in, factor, {512});
        const std::vector<std::vector<int>> patterns = {randomBlocks, {1, 17, 1439, 1440, 1441}, {9000}};
        for (const auto &pattern : patterns) {
            const std::vector<float> out = run(in, factor, pattern);
            double worst = 0.0;
            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max(worst, (double)std::fabs(out[i] - ref[i]));
            EXPECT_LE(worst, 1e-6) << "factor " << factor << ", pattern of " << pattern.size();
        }
    }
}

// At factor 1 the engine is a delay of the latency: noise and a tone come
// back within transform rounding.
TEST(StretchSignal, FactorOneIsAPureDelay)
{
    const uint32_t lat = latency_frames();
    const uint32_t frames = 48000 * 2 + lat;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        in[2 * i] = noise(rng);
        in[2 * i + 1] = 0.5f * (float)std::sin(TWO_PI * 1000.0 * i / RATE);
    }
    const std::vector<float> out = run(in, 1.0, {512});
    for (int c = 0; c < 2; ++c) {
        double sig = 0.0, err = 0.0;
        for (uint32_t k = 0; k + lat < frames; ++k) {
            const double x = in[2 * k + c], y = out[2 * (k + lat) + c];
            sig += x * x;
            err += (y - x) * (y - x);
        }
        EXPECT_LT(db(err / sig), -100.0) << "channel " << c;
    }
    for (uint32_t k = 0; k < lat; ++k)
        ASSERT_LT(std::fabs(out[2 * k]), 1e-6f) << "before the latency the output is silent";
}

// dravel-check's cases: 14 s of the stereo sine in calls of 512 frames,
// measured over the 9 s that end 512 frames before the end. Our bound is far
// tighter than dravel-check's (1.2 and 2.5 cents).
struct SineCase {
    const char *name;
    double tone, factor, maxCents;
};

// Names the case in failure messages instead of dumping its bytes.
static void PrintTo(const SineCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShiftedSine : public ::testing::TestWithParam<SineCase> {};

TEST_P(ShiftedSine, LandsOnItsPitchWithLevelAndStereoImageKept)
{
    const SineCase c = GetParam();
    const uint32_t frames = 672000, window = 432000, first = frames - 512 - window;
    const std::vector<float> in = stereo_sine(c.tone, frames);
    const std::vector<float> out = run(in, c.factor, {512});
    const double ideal = c.tone * c.factor;
    const double got = mess_dft(&out[2 * (size_t)first], 2, window, RATE, 0.9 * ideal, 1.1 * ideal);
    EXPECT_LE(std::fabs(mess_cent(got, ideal)), c.maxCents) << got << " Hz for " << ideal << " Hz";

    double left = 0.0, sum = 0.0;
    for (uint32_t k = first; k < first + window; ++k) {
        const double l = out[2 * k], r = out[2 * k + 1];
        left += l * l;
        sum += (l + r) * (l + r);
    }
    ASSERT_GT(left, 0.0);
    // The inverted right channel stays inverted.
    EXPECT_LT(db((sum + 1e-300) / left), -100.0);
    // The level stays the input's (amplitude 0.5: mean square 1/8).
    EXPECT_NEAR(db(left / window / 0.125), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(DravelCheckCases, ShiftedSine,
                         ::testing::Values(SineCase{"t220_f432_440", 220.0, 432.0 / 440.0, 0.05},
                                           SineCase{"t440_f432_440", 440.0, 432.0 / 440.0, 0.05},
                                           SineCase{"t440_f444_440", 440.0, 444.0 / 440.0, 0.05},
                                           SineCase{"t440_f528_440", 440.0, 528.0 / 440.0, 0.05},
                                           SineCase{"t880_f432_440", 880.0, 432.0 / 440.0, 0.05},
                                           SineCase{"t440_octave_down", 440.0, 0.5, 0.05}),
                         [](const ::testing::TestParamInfo<SineCase> &i) {
                             return std::string(i.param.name);
                         });

// Another rate has another window; the shift must be as exact there.
TEST(StretchSignal, ShiftIsExactAtOtherRates)
{
    for (double rate : {44100.0, 96000.0}) {
        const uint32_t frames = (uint32_t)(rate * 2);
        const std::vector<float> in = stereo_sine(440.0, frames, rate);
        const std::vector<float> out = run(in, 432.0 / 440.0, {512}, rate);
        const uint32_t window = (uint32_t)rate;
        const double got = mess_dft(&out[2 * (size_t)(frames - window)], 2, window, rate, 400.0, 460.0);
        EXPECT_LE(std::fabs(mess_cent(got, 432.0)), 0.05) << rate << " Hz: " << got;
    }
}

// Every partial of a harmonic tone keeps its level: each region is moved
// whole, lobe included, also when a partial sits exactly on a bin (1100 and
// 2200 Hz here) and its region starts right at its lobe.
TEST(StretchSignal, PartialsOfAHarmonicToneKeepTheirLevel)
{
    const int harmonics = 12;
    const uint32_t frames = 3 * 48000, first = 2 * 48000 - 12000, len = 48000;
    std::vector<float> in(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            x += 0.3 / h * std::sin(TWO_PI * 220.0 * h * i / RATE + 0.7 * h * h);
        in[2 * i] = (float)x;
        in[2 * i + 1] = (float)x;
    }
    for (double factor : {432.0 / 440.0, 528.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        for (int h = 1; h <= harmonics; ++h) {
            // Amplitude at the ideal frequency, Hann-windowed over one second
            // (the neighbours, 216 Hz or more away, leak far below 0.01 dB).
            const double w = TWO_PI * 220.0 * h * factor / RATE;
            double re = 0.0, im = 0.0, wsum = 0.0;
            for (uint32_t k = 0; k < len; ++k) {
                const double win = 0.5 - 0.5 * std::cos(TWO_PI * k / len);
                const double y = out[2 * (size_t)(first + k)];
                re += y * win * std::cos(w * (first + k));
                im += y * win * std::sin(w * (first + k));
                wsum += win;
            }
            const double amp = 2.0 * std::sqrt(re * re + im * im) / wsum;
            EXPECT_NEAR(20.0 * std::log10(amp / (0.3 / h)), 0.0, 0.1) << "harmonic " << h << " x " << factor;
        }
    }
}

// The pitch of channel 0 every 10 ms (Hz), around the carrier f: the
// signal is brought down by f and weighted by a Hann window of 20 ms, and
// the phase advance from one such point to the next gives the frequency.
static std::vector<double> pitch_curve(const std::vector<float> &x, uint32_t from, uint32_t to, double f)
{
    const uint32_t hop = 480, len = 960;
    const double w = TWO_PI * f / RATE;
    std::vector<double> re, im, hz;
    for (uint32_t at = from; at + len <= to; at += hop) {
        double a = 0.0, b = 0.0;
        for (uint32_t k = 0; k < len; ++k) {
            const double win = 0.5 - 0.5 * std::cos(TWO_PI * k / len);
            const double y = x[2 * (size_t)(at + k)] * win;
            a += y * std::cos(w * (at + k));
            b -= y * std::sin(w * (at + k));
        }
        re.push_back(a);
        im.push_back(b);
    }
    for (size_t i = 0; i + 1 < re.size(); ++i) {
        const double turn =
            std::atan2(im[i + 1] * re[i] - re[i + 1] * im[i], re[i + 1] * re[i] + im[i + 1] * im[i]);
        hz.push_back(f + turn / TWO_PI * RATE / hop);
    }
    return hz;
}

// A tone with vibrato (three harmonics of 440 Hz, 5.5 Hz, +-30 cents; the
// right channel the left's negation) keeps its pitch curve: the output's
// follows the input's times the factor within 1 cent RMS, at small factors
// and at an octave either way, and the anti-phase image stays exact.
TEST(StretchSignal, VibratoKeepsItsPitchCurve)
{
    const uint32_t frames = 4 * 48000, from = 48000, to = 3 * 48000;
    std::vector<float> in(2 * (size_t)frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        phase += TWO_PI * 440.0 * std::pow(2.0, 30.0 / 1200.0 * std::sin(TWO_PI * 5.5 * t)) / RATE;
        const float x = (float)(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase + 1.0) +
                                0.1 * std::sin(3.0 * phase + 2.0));
        in[2 * i] = x;
        in[2 * i + 1] = -x;
    }
    const std::vector<double> want = pitch_curve(in, from, to, 440.0);
    const uint32_t lat = latency_frames();
    for (double factor : {432.0 / 440.0, 444.0 / 440.0, 0.5, 2.0}) {
        std::vector<float> padded(in);
        padded.resize(in.size() + 2 * (size_t)lat, 0.0f);
        const std::vector<float> out = run(padded, factor, {512});
        const std::vector<float> aligned(out.begin() + 2 * (size_t)lat, out.end());
        const std::vector<double> got = pitch_curve(aligned, from, to, 440.0 * factor);
        ASSERT_EQ(got.size(), want.size());
        double q = 0.0;
        for (size_t i = 0; i < got.size(); ++i) {
            const double d = 1200.0 * std::log2(got[i] / (want[i] * factor));
            q += d * d;
        }
        EXPECT_LT(std::sqrt(q / (double)got.size()), 1.0) << "factor " << factor;
        double sum = 0.0, left = 0.0;
        for (uint32_t k = from; k < to; ++k) {
            const double l = aligned[2 * (size_t)k], r = aligned[2 * (size_t)k + 1];
            sum += (l + r) * (l + r);
            left += l * l;
        }
        EXPECT_TRUE(sum == 0.0 || db(sum / left) < -100.0) << "factor " << factor;
    }
}

// A voice-like tone whose pitch slides up and down by a fifth four times a
// second, with a soft tick every 0.3 s that makes the windows around it
// windows with an attack: its level, in blocks of 10 ms, stays within a few
// dB of the input's. A peak that slid by more than a bin or two since the
// previous analysis must still go on with its phase; started anew, the
// windows before and after the change cancelled each other for tens of
// milliseconds.
TEST(StretchSignal, GlidingTonesKeepTheirLevel)
{
    const uint32_t lat = latency_frames(), frames = 3 * 48000;
    std::vector<float> in(2 * (size_t)(frames + lat), 0.0f);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE, slide = std::fabs(std::fmod(4.0 * t, 2.0) - 1.0);  // 0..1..0
        phase += TWO_PI * 140.0 * std::pow(1.5, slide) / RATE;
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += 0.25 / h * std::sin(h * phase + h);
        if (i % 14400 == 7200)
            x += 0.2;
        in[2 * i] = (float)x;
        in[2 * i + 1] = (float)(0.5 * x);
    }
    const uint32_t block = 480;
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        double worst = 0.0;
        for (uint32_t at = 24000; at + block < frames - 24000; at += block) {
            double a = 0.0, b = 0.0;
            for (uint32_t j = at; j < at + block; ++j) {
                a += (double)in[2 * j] * in[2 * j];
                b += (double)out[2 * (j + lat)] * out[2 * (j + lat)];
            }
            worst = std::min(worst, db(b / a));
        }
        EXPECT_GT(worst, -3.0) << "factor " << factor;
    }
}

// Decaying 1 kHz bursts at 432/440: the 50 ms before each onset stay far
// below the 50 ms after it (onsets at several positions within the hop).
TEST(StretchSignal, AttacksAreNotSmearedAhead)
{
    const uint32_t lat = latency_frames();
    const uint32_t onsets[] = {24000, 60537, 97111, 133629};
    const uint32_t frames = 133629 + 36000 + lat;
    std::vector<float> in(2 * (size_t)frames, 0.0f);
    for (uint32_t o : onsets)
        for (uint32_t i = 0; i < 28800; ++i) {
            const double t = i / RATE;
            const float x = (float)(0.5 * std::sin(TWO_PI * 1000.0 * t) * std::exp(-t / 0.033));
            in[2 * (o + i)] = x;
            in[2 * (o + i) + 1] = x;
        }
    const std::vector<float> out = run(in, 432.0 / 440.0, {512});
    const uint32_t w = 2400;
    for (uint32_t o : onsets) {
        double before = 0.0, after = 0.0;
        for (uint32_t i = 0; i < w; ++i) {
            before += (double)out[2 * (o + lat - w + i)] * out[2 * (o + lat - w + i)];
            after += (double)out[2 * (o + lat + i)] * out[2 * (o + lat + i)];
        }
        EXPECT_LT(db(before / after), -40.0) << "onset at " << o;
    }
}

// Short transients in digital silence have spectra without a local
// maximum (flat, or rising or falling across the whole band); they must
// still come out, near their input peak, at every factor.
TEST(StretchSignal, ShortTransientsInSilenceSurvive)
{
    const uint32_t lat = latency_frames();
    struct Case {
        const char *name;
        uint32_t at;
        std::vector<float> samples;
    } cases[] = {{"doublet", 22419, {0.5f, -0.5f}},
                 {"falling pair", 24000, {1.0f, 0.5f}},
                 {"triplet", 24000, {0.5f, 1.0f, 0.5f}},
                 {"single sample", 24000, {0.5f}},
                 {"single sample off the grid", 30017, {0.05f}}};
    for (const Case &c : cases) {
        const uint32_t frames = c.at + lat + 24000;
        std::vector<float> in(2 * (size_t)frames, 0.0f);
        float inPeak = 0.0f;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            in[2 * (c.at + i)] = in[2 * (c.at + i) + 1] = c.samples[i];
            inPeak = std::max(inPeak, std::fabs(c.samples[i]));
        }
        for (double factor : {432.0 / 440.0, 444.0 / 440.0, 0.5, 2.0}) {
            const std::vector<float> out = run(in, factor, {512});
            float outPeak = 0.0f;
            for (float v : out)
                outPeak = std::max(outPeak, std::fabs(v));
            EXPECT_GT(20.0 * std::log10(outPeak / inPeak + 1e-30), -20.0)
                << c.name << " at factor " << factor;
        }
    }
}

// Single-sample clicks at varied places within the hop and levels from
// 0.05 to 0.9: nothing of a click may leak ahead of it (a region moved with
// one rotation spreads a click over the whole window, a band cut off like a
// wall rings ahead of it some 37 dB down), and it must end within a few
// milliseconds.
TEST(StretchSignal, ClicksStayWhereTheyAre)
{
    const uint32_t lat = latency_frames();
    const uint32_t ms = 48;
    std::vector<uint32_t> at;
    std::vector<float> level;
    for (int i = 0; i < 9; ++i) {
        at.push_back(24000 + (uint32_t)i * 19211);
        level.push_back(0.05f * std::pow(18.0f, (float)i / 8.0f));
    }
    const uint32_t frames = at.back() + lat + 24000;
    std::vector<float> in(2 * (size_t)frames, 0.0f);
    for (size_t i = 0; i < at.size(); ++i)
        in[2 * at[i]] = in[2 * at[i] + 1] = level[i];
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        for (size_t i = 0; i < at.size(); ++i) {
            const uint32_t k = at[i] + lat;
            double ahead = 0.0, after = 0.0;
            for (uint32_t j = k - 50 * ms; j < k - 5 * ms; ++j)
                ahead += (double)out[2 * j] * out[2 * j];
            for (uint32_t j = k + 10 * ms; j < k + 60 * ms; ++j)
                after += (double)out[2 * j] * out[2 * j];
            const double click = (double)level[i] * level[i];
            EXPECT_LT(db(ahead / click), -47.0) << "click " << i << " at factor " << factor;
            EXPECT_LT(db(after / click), -20.0) << "click " << i << " at factor " << factor;
            // On its own sample, at its own level: not moved by a fraction
            // of a sample and spread over its neighbours.
            const double peak = (double)out[2 * (size_t)k] * out[2 * (size_t)k];
            EXPECT_GT(db(peak / click), -1.0) << "click " << i << " at factor " << factor;
        }
    }
}

// Noise bursts (a snare without its body) over a noise floor 60 dB down:
// their energy must not be spread ahead of their onset, as moving noise's
// many small regions with one rotation each would do.
// Steady white noise keeps its level (within 1.2 dB over 4 s) at the small
// factors of a retune: regions of noise must add up in step from one
// window to the next. (At an octave either way the band itself changes.)
TEST(StretchSignal, SteadyNoiseKeepsItsLevel)
{
    const uint32_t frames = 6 * 48000, from = 48000, to = 5 * 48000;
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> in(2 * (size_t)frames);
    for (float &v : in)
        v = noise(rng);
    const uint32_t lat = latency_frames();
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        std::vector<float> padded(in);
        padded.resize(in.size() + 2 * (size_t)lat, 0.0f);
        const std::vector<float> out = run(padded, factor, {512});
        double e_in = 0.0, e_out = 0.0;
        for (uint32_t k = from; k < to; ++k)
            for (int c = 0; c < 2; ++c) {
                e_in += (double)in[2 * (size_t)k + c] * in[2 * (size_t)k + c];
                const double y = out[2 * ((size_t)k + lat) + c];
                e_out += y * y;
            }
        EXPECT_NEAR(db(e_out / e_in), 0.0, 1.2) << "factor " << factor;
    }
}

// A drum loop's noise: hits of decaying noise every 130 ms over a steady
// noise floor 40 dB down. Its level envelope in 10 ms blocks must follow
// the input's (within 4.5 dB RMS; 3.7 and 4.2 now): regions of noise in a
// hit's windows and after them keep one common turn, not a turn of their
// own each, which would spread every hit into the gaps between the hits
// (and ahead of the next). Turns continued from before the hit in its own
// windows, or soon after it, left 5.0 and 4.7 dB.
TEST(StretchSignal, NoiseAmongHitsKeepsItsEnvelope)
{
    const uint32_t lat = latency_frames(), block = 480, hit = 6240;
    const uint32_t frames = 4 * 48000;
    std::mt19937 rng(23);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> in(2 * (size_t)(frames + lat), 0.0f);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t t = i % hit;
        const float level = 0.2f * (float)std::exp(-(double)t / (0.02 * RATE)) + 0.002f;
        in[2 * i] = level * g(rng);
        in[2 * i + 1] = level * g(rng);
    }
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        double sum = 0.0;
        uint32_t count = 0;
        for (uint32_t b = 48000 / block; b + 1 < (frames - 24000) / block; ++b) {
            double ei = 0.0, eo = 0.0;
            for (uint32_t i = b * block; i < (b + 1) * block; ++i)
                for (int c = 0; c < 2; ++c) {
                    ei += (double)in[2 * (size_t)i + c] * in[2 * (size_t)i + c];
                    const double y = out[2 * ((size_t)i + lat) + c];
                    eo += y * y;
                }
            const double d = db(eo / ei);
            sum += d * d;
            ++count;
        }
        const double rms = std::sqrt(sum / count);
        EXPECT_LT(rms, 4.5) << "factor " << factor;
    }
}

// Hits every 0.45 s over a steady noise 20 dB below them: in the 100 ms
// ahead of each hit (the tail of the one before and the noise) the level
// stays within 1.2 dB of the input's (1.0 to 1.1 dB down now). The windows
// holding the next hit must not move that part about the new hit: scaled
// about the wrong instant, it cancelled partly against the windows before
// (1.3 dB down).
TEST(StretchSignal, TailsAheadOfAHitKeepTheirLevel)
{
    const uint32_t lat = latency_frames(), hit = 21600, frames = 9 * hit;
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> in(2 * (size_t)(frames + lat), 0.0f);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t t = i % hit;
        const float level = 0.5f * (float)std::exp(-(double)t / (0.08 * RATE));
        in[2 * i] = level * g(rng) + 0.05f * g(rng);
        in[2 * i + 1] = level * g(rng) + 0.05f * g(rng);
    }
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        double sum = 0.0;
        int count = 0;
        for (uint32_t at = 2 * hit; at < frames; at += hit) {
            double ei = 0.0, eo = 0.0;
            for (uint32_t i = at - 7200; i < at - 2400; ++i)
                for (int c = 0; c < 2; ++c) {
                    ei += (double)in[2 * (size_t)i + c] * in[2 * (size_t)i + c];
                    const double y = out[2 * ((size_t)i + lat) + c];
                    eo += y * y;
                }
            sum += db(eo / ei);
            ++count;
        }
        EXPECT_GT(sum / count, -1.2) << "factor " << factor;
    }
}

// Drum hits (a 190 Hz body and noise starting together, decaying within
// 50 ms) over silence or a faint noise floor, moved by an octave either
// way: the body that starts with the hit must not ring ahead of it (moved
// through its region it rang some 30 dB down ahead of the hit). A loud body
// stands out as a partial born with the hit; under louder noise (a snare)
// it stands out less, and was moved as a steady partial (34 dB down).
TEST(StretchSignal, DrumBodiesStartWithTheirHit)
{
    const struct {
        double body, noise, floor, bound;
    } drums[] = {{0.4, 0.1, 0.0, -33.0}, {0.2, 0.4, 5.0e-4, -36.0}};
    const uint32_t lat = latency_frames(), ms = 48;
    for (const auto &d : drums) {
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<uint32_t> onsets;
        const uint32_t frames = 24000 + 6 * 21113 + lat + 24000;
        std::vector<float> in(2 * (size_t)frames, 0.0f);
        for (uint32_t i = 0; d.floor > 0.0 && i < frames; ++i)
            in[2 * i] = in[2 * i + 1] = (float)d.floor * u(rng);
        for (uint32_t b = 0; b < 6; ++b) {
            const uint32_t o = 24000 + b * 21113;
            onsets.push_back(o);
            for (uint32_t i = 0; i < 14400; ++i) {
                const double t = i / RATE, decay = std::exp(-t / 0.05);
                const float x = (float)((d.body * std::sin(TWO_PI * 190.0 * t) + d.noise * u(rng)) * decay);
                in[2 * (o + i)] += x;
                in[2 * (o + i) + 1] += x;
            }
        }
        for (double factor : {0.5, 2.0}) {
            const std::vector<float> out = run(in, factor, {512});
            std::vector<double> ratio;
            for (uint32_t o : onsets) {
                ratio.push_back(pre_echo_db(out, o + lat, ms));
            }
            // The median hit.
            std::sort(ratio.begin(), ratio.end());
            EXPECT_LT(ratio[ratio.size() / 2], d.bound) << "body " << d.body << ", factor " << factor;
        }
    }
}

TEST(StretchSignal, NoiseBurstsKeepTheirAttack)
{
    const uint32_t lat = latency_frames();
    const uint32_t ms = 48;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const uint32_t frames = 30000 + 5 * 24000 + lat + 24000;
    std::vector<float> in(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = 0.9e-3f * u(rng);
    std::vector<uint32_t> onsets;
    for (uint32_t b = 0; b < 5; ++b) {
        const uint32_t o = 30000 + b * 24000 + b * 311;
        onsets.push_back(o);
        for (uint32_t i = 0; i < 19200; ++i) {
            const float x = 0.4f * u(rng) * (float)std::exp(-(double)i / (0.05 * RATE));
            in[2 * (o + i)] += x;
            in[2 * (o + i) + 1] += x;
        }
    }
    for (double factor : {432.0 / 440.0, 444.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        for (uint32_t o : onsets) {
            EXPECT_LT(pre_echo_db(out, o + lat, ms), -32.0) << "burst at " << o << ", factor " << factor;
        }
    }
}

// Hits of noise decaying with a 30 ms time constant over a faint floor: the
// decay keeps its length at every factor. The energy 30 to 90 ms after each
// hit against the 30 ms from it is the input's within 2 dB. Read around the
// attack whole, the decay came out scaled in time by 1 / factor (an octave
// down 4.6 dB too loud late in the decay, an octave up 12 dB too faint; now
// within 1.3 dB).
TEST(StretchSignal, DecaysAfterAHitKeepTheirLength)
{
    const uint32_t lat = latency_frames(), ms = 48, hit = 21121;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const uint32_t frames = 24000 + 6 * hit + lat;
    std::vector<float> in(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        in[2 * i] = 1.0e-3f * u(rng);
        in[2 * i + 1] = 1.0e-3f * u(rng);
    }
    std::vector<uint32_t> onsets;
    for (uint32_t b = 0; b < 6; ++b) {
        const uint32_t o = 24000 + b * hit;
        onsets.push_back(o);
        for (uint32_t i = 0; i < 14400; ++i) {
            const float level = 0.4f * (float)std::exp(-(double)i / (0.03 * RATE));
            in[2 * (o + i)] += level * u(rng);
            in[2 * (o + i) + 1] += level * u(rng);
        }
    }
    // Energy 30 to 90 ms after frame `at` against the 30 ms from it (dB).
    auto late = [ms](const std::vector<float> &x, uint32_t at) {
        double early = 0.0, later = 0.0;
        for (uint32_t j = at; j < at + 90 * ms; ++j)
            (j < at + 30 * ms ? early : later) +=
                (double)x[2 * j] * x[2 * j] + (double)x[2 * j + 1] * x[2 * j + 1];
        return db(later / early);
    };
    for (double factor : {0.5, 2.0, 432.0 / 440.0}) {
        const std::vector<float> out = run(in, factor, {512});
        for (uint32_t o : onsets) {
            const double want = late(in, o), got = late(out, o + lat);
            EXPECT_NEAR(got, want, 2.0) << "hit at " << o << ", factor " << factor;
        }
    }
}

// The attack detector: a 0.5 ms block 13 dB above the mean of the eight
// before it, at any level. Steady noise at -60 dB that steps up by 10 dB
// holds no attack, nor does a click of 0.003 on it; a step of 20 dB does
// (the step falls inside a block, which the blocks after it then share in
// their mean), as do clicks of 0.05 and 0.9. Watched through the engine's
// own record, one analysis per hop (the window is eight hops long).
TEST(StretchSignal, AttacksAreRisesOfThirteenDecibels)
{
    const struct {
        float step, click;
        bool attack;
    } cases[] = {{3.16f, 0.0f, false}, {10.0f, 0.0f, true}, {1.0f, 0.003f, false},
                 {1.0f, 0.05f, true},  {1.0f, 0.9f, true},  {1.0f, 0.0f, false}};
    for (const auto &t : cases) {
        dv_stretch *s = dv_stretch_create(RATE, 2, 4096, 0);
        ASSERT_NE(s, nullptr);
        dv_stretch_set_factor(s, 432.0 / 440.0);
        dv_stretch_reset(s);
        const uint32_t hop = s->hop, frames = 40 * hop, at = 20 * hop + 333;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> in(2 * (size_t)frames), out(2 * (size_t)frames);
        for (uint32_t i = 0; i < frames; ++i)
            in[2 * i] = in[2 * i + 1] = 1.0e-3f * u(rng) * (i >= at ? t.step : 1.0f);
        in[2 * at] += t.click;
        in[2 * at + 1] += t.click;
        bool seen = false;
        for (uint32_t h = 0; h < frames / hop; ++h) {
            dv_stretch_set_channel(s, 0, &in[2 * h * hop], 2, &out[2 * h * hop], 2);
            dv_stretch_set_channel(s, 1, &in[2 * h * hop + 1], 2, &out[2 * h * hop + 1], 2);
            dv_stretch_process(s, (int)hop);
            // The noise's own start out of silence is an attack while it is
            // in the window (eight hops); after that, none until the step or
            // the click has reached the window.
            if (h < 8)
                continue;
            if (h * hop + hop <= at) {
                EXPECT_EQ(s->attack, 0) << "analysis " << h;
            }
            seen = seen || s->attack != 0;
        }
        EXPECT_EQ(seen, t.attack) << "step " << t.step << ", click " << t.click;
        dv_stretch_destroy(s);
    }
}

// Silence stays exactly silent; Inf and NaN in the input are read as silence
// and leave no trace once they have passed.
TEST(StretchSignal, SilenceAndBrokenInput)
{
    const uint32_t lat = latency_frames();
    const uint32_t frames = 4 * lat;
    std::vector<float> in(2 * (size_t)frames, 0.0f);
    std::vector<float> out = run(in, 432.0 / 440.0, {512});
    for (float v : out)
        ASSERT_EQ(v, 0.0f);

    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (uint32_t i = 0; i < 300; ++i)
        in[2 * (1000 + i)] = in[2 * (1000 + i) + 1] = bad[i % 3];
    // Then a tone: it must come out whole.
    for (uint32_t i = 2 * lat; i < frames; ++i) {
        const float x = 0.5f * (float)std::sin(TWO_PI * 440.0 * i / RATE);
        in[2 * i] = x;
        in[2 * i + 1] = -x;
    }
    out = run(in, 432.0 / 440.0, {512});
    double energy = 0.0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        energy += (double)v * v;
    }
    // The NaN stretch read as silence: nothing before the tone arrives.
    for (uint32_t k = 0; k <= 2 * lat; ++k)
        ASSERT_EQ(out[2 * k], 0.0f) << k;
    EXPECT_GT(energy, 0.0);
}

// After a reset in mid-stream (the hop half filled, attacks and phases
// behind it) the engine gives exactly what a new one gives: no history,
// pending output, phase or attack energy survives.
TEST(StretchSignal, ResetMidStreamStartsAfresh)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    const uint32_t frames = 48000 + 700;  // not a whole number of hops
    std::vector<float> first(2 * (size_t)frames), second(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        // Bursts every 0.1 s in the first signal, a chord in the second.
        const float burst = (i % 4800) < 480 ? noise(rng) : 0.0f;
        first[2 * i] = burst;
        first[2 * i + 1] = -burst;
        const double t = i / RATE;
        const float chord = (float)(0.2 * std::sin(TWO_PI * 220.0 * t) + 0.2 * std::sin(TWO_PI * 277.2 * t));
        second[2 * i] = chord;
        second[2 * i + 1] = 0.5f * chord;
    }
    for (double factor : {432.0 / 440.0, 1.0}) {
        const std::vector<float> fresh = run(second, factor, {512});
        dv_stretch *s = dv_stretch_create(RATE, 2, 512, 0);
        ASSERT_NE(s, nullptr);
        dv_stretch_set_factor(s, factor);
        dv_stretch_reset(s);
        std::vector<float> out(second.size());
        for (uint32_t at = 0; at < frames; at += 512) {
            const int n = (int)std::min<uint32_t>(512, frames - at);
            dv_stretch_set_channel(s, 0, &first[2 * at], 2, &out[2 * at], 2);
            dv_stretch_set_channel(s, 1, &first[2 * at + 1], 2, &out[2 * at + 1], 2);
            dv_stretch_process(s, n);
        }
        dv_stretch_reset(s);
        for (uint32_t at = 0; at < frames; at += 512) {
            const int n = (int)std::min<uint32_t>(512, frames - at);
            dv_stretch_set_channel(s, 0, &second[2 * at], 2, &out[2 * at], 2);
            dv_stretch_set_channel(s, 1, &second[2 * at + 1], 2, &out[2 * at + 1], 2);
            dv_stretch_process(s, n);
        }
        dv_stretch_destroy(s);
        size_t differing = 0;
        for (size_t i = 0; i < out.size(); ++i)
            differing += out[i] != fresh[i];
        EXPECT_EQ(differing, 0u) << "factor " << factor;
    }
}

// Samples beyond +-1e6 are read as +-1e6 with their sign: at factor 1 they
// come back, one latency later, as exactly that limit (to rounding).
TEST(StretchSignal, HugeSamplesAreLimitedWithTheirSign)
{
    const uint32_t lat = latency_frames();
    const uint32_t frames = 3 * lat;
    std::vector<float> in(2 * (size_t)frames, 0.0f);
    const float huge[] = {
        1e30f, -1e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 3e6f, -2e6f};
    const float limit[] = {1e6f, -1e6f, 1e6f, -1e6f, 1e6f, -1e6f};
    for (int i = 0; i < 6; ++i) {
        in[2 * (1000 + 1500 * i)] = huge[i];
        in[2 * (1000 + 1500 * i) + 1] = -huge[i];
    }
    const std::vector<float> out = run(in, 1.0, {512});
    for (int i = 0; i < 6; ++i) {
        const size_t k = 1000 + 1500 * (size_t)i + lat;
        EXPECT_NEAR(out[2 * k], limit[i], 1.0) << "sample " << i;
        EXPECT_NEAR(out[2 * k + 1], -limit[i], 1.0) << "sample " << i;
    }
}
