// A small LV2 host on liblilv that loads the plugins from the build tree
// and drives them as a DAW would: blocks of changing size (0, 1, more than
// 512), ports reconnected per block, in place now and then, controls changed
// between blocks, the analysis thread running all the while.
#include <lilv/lilv.h>

#include <dravel_dsp.h>
#include <dravel_stretch.h>
#include <mess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

static const char *STEREO = "urn:dravel:retune:stereo";
static const char *MONO = "urn:dravel:retune:mono";

struct host {
    LilvWorld *world;
    const LilvPlugin *plugin;
    LilvInstance *instance;
    double rate;
    uint32_t channels;
    uint32_t ports;
    float control[16];
    int audioIn[2], audioOut[2];
    std::vector<float> inBuf[2], outBuf[2];
    std::mt19937 random;
};

static uint32_t port_index(const host &h, const char *symbol)
{
    LilvNode *s = lilv_new_string(h.world, symbol);
    const LilvPort *p = lilv_plugin_get_port_by_symbol(h.plugin, s);
    lilv_node_free(s);
    EXPECT_NE(p, nullptr) << symbol;
    return p ? lilv_port_get_index(h.plugin, p) : 0;
}

static float &ctl(host &h, const char *symbol)
{
    return h.control[port_index(h, symbol)];
}

// Loads the plugin and sets every control to its default. Returns false when
// the plugin refuses the rate (instantiate gives null).
static bool host_open(host &h, const char *uri, double rate, uint32_t seed = 1)
{
    setenv("LV2_PATH", DRAVEL_LV2_PATH, 1);
    h.world = lilv_world_new();
    lilv_world_load_all(h.world);
    LilvNode *u = lilv_new_uri(h.world, uri);
    h.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h.world), u);
    lilv_node_free(u);
    h.instance = nullptr;
    h.random.seed(seed);
    h.rate = rate;
    if (!h.plugin) {
        ADD_FAILURE() << "plugin not found: " << uri;
        return false;
    }
    h.ports = lilv_plugin_get_num_ports(h.plugin);
    EXPECT_LE(h.ports, 16u);
    float defaults[16];
    lilv_plugin_get_port_ranges_float(h.plugin, nullptr, nullptr, defaults);
    for (uint32_t i = 0; i < h.ports; ++i)
        h.control[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
    h.channels = std::string(uri) == STEREO ? 2 : 1;
    const char *ins[2] = {h.channels == 2 ? "in_l" : "in", "in_r"};
    const char *outs[2] = {h.channels == 2 ? "out_l" : "out", "out_r"};
    for (uint32_t c = 0; c < h.channels; ++c) {
        h.audioIn[c] = (int)port_index(h, ins[c]);
        h.audioOut[c] = (int)port_index(h, outs[c]);
    }
    h.instance = lilv_plugin_instantiate(h.plugin, rate, nullptr);
    if (!h.instance)
        return false;
    for (uint32_t i = 0; i < h.ports; ++i)
        lilv_instance_connect_port(h.instance, i, &h.control[i]);
    return true;
}

static void host_close(host &h)
{
    if (h.instance)
        lilv_instance_free(h.instance);
    lilv_world_free(h.world);
    h.instance = nullptr;
}

// Runs frames [at, at + n) of the per-channel signal `in` and writes the
// output to `out`. The audio ports get buffers of exactly n frames, the same
// buffer for input and output now and then.
static void host_run(host &h, const std::vector<float> *in, std::vector<float> *out, size_t at, uint32_t n)
{
    const bool inPlace = h.random() % 4 == 0;
    for (uint32_t c = 0; c < h.channels; ++c) {
        h.inBuf[c].assign(in[c].begin() + at, in[c].begin() + at + n);
        h.outBuf[c].assign(n, -7.0f);
        float *i = h.inBuf[c].data();
        float *o = inPlace ? i : h.outBuf[c].data();
        lilv_instance_connect_port(h.instance, h.audioIn[c], i);
        lilv_instance_connect_port(h.instance, h.audioOut[c], o);
    }
    lilv_instance_run(h.instance, n);
    for (uint32_t c = 0; c < h.channels; ++c) {
        const std::vector<float> &o = inPlace ? h.inBuf[c] : h.outBuf[c];
        std::copy(o.begin(), o.end(), out[c].begin() + at);
    }
}

// A block size as hosts hand them out: mostly up to 600 frames, sometimes
// 0, 1 or far more than the engines' 512.
static uint32_t random_block(host &h)
{
    switch (h.random() % 10) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 1024 + h.random() % 4096;
    default:
        return 1 + h.random() % 600;
    }
}

static std::vector<float> sine(double hz, double rate, size_t frames, float amplitude = 0.5f)
{
    std::vector<float> x(frames);
    for (size_t k = 0; k < frames; ++k)
        x[k] = amplitude * (float)std::sin(ZWEI_PI * hz * (double)k / rate);
    return x;
}

static float largest_step(const std::vector<float> &x, size_t from = 1)
{
    float m = 0.0f;
    for (size_t k = from < 1 ? 1 : from; k < x.size(); ++k)
        m = std::max(m, std::fabs(x[k] - x[k - 1]));
    return m;
}

static double rms(const std::vector<float> &x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t k = from; k < to; ++k)
        s += (double)x[k] * x[k];
    return std::sqrt(s / (double)(to - from));
}

static uint32_t low_latency_frames(double rate, uint32_t delay)
{
    dv_engine *e = dv_engine_create(rate, delay);
    const uint32_t f = (uint32_t)(rate * dv_engine_latency_seconds(e) + 0.5);
    dv_engine_destroy(e);
    return f;
}

static uint32_t high_quality_frames(double rate, int channels)
{
    dv_stretch *s = dv_stretch_create(rate, channels, 512, 0);
    const uint32_t f = (uint32_t)(rate * dv_stretch_latency_seconds(s) + 0.5);
    dv_stretch_destroy(s);
    return f;
}

// Runs the whole signal in random blocks. `before` is called before each
// block with the frame it starts at, to change controls; it returns the
// frame of its next change, where a block then ends.
template <typename F>
static void run_all(host &h, const std::vector<float> *in, std::vector<float> *out, F before)
{
    const size_t frames = in[0].size();
    for (uint32_t c = 0; c < h.channels; ++c)
        out[c].assign(frames, 0.0f);
    for (size_t at = 0; at < frames;) {
        uint32_t n = random_block(h);
        const size_t next = std::min(before(at), frames);
        if (n > next - at)
            n = (uint32_t)(next - at);
        host_run(h, in, out, at, n);
        at += n;
    }
}

static size_t no_change(size_t)
{
    return SIZE_MAX;
}

// ---------------------------------------------------------------------------

// The host's block sizes, zero-frame calls and in-place buffers leave the
// output unchanged: random blocks give the bits of steady blocks of 512.
// The pitch port once the analysis thread has published a value within
// 0.1 Hz of `hz`, or the last value after a minute. Empty runs let the
// plugin copy the published value to its port.
static float readout_near(host &h, float hz)
{
    float got = 0.0f;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::fabs(got - hz) >= 0.1f && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lilv_instance_run(h.instance, 0);
        got = ctl(h, "pitch");
    }
    return got;
}

TEST(lv2_host, output_does_not_depend_on_the_hosts_blocks)
{
    for (const char *uri : {STEREO, MONO}) {
        for (float engine : {0.0f, 1.0f}) {
            std::vector<float> in[2], steady[2], varied[2];
            for (int c = 0; c < 2; ++c)
                in[c] = sine(c ? 330.0 : 440.0, 48000.0, 48000);
            host h{};
            ASSERT_TRUE(host_open(h, uri, 48000.0));
            ctl(h, "engine") = engine;
            lilv_instance_activate(h.instance);
            for (uint32_t c = 0; c < h.channels; ++c)
                steady[c].assign(in[0].size(), 0.0f);
            for (size_t at = 0; at < in[0].size(); at += 512)
                host_run(h, in, steady, at, (uint32_t)std::min<size_t>(512, in[0].size() - at));
            // Deactivate and activate again: the instance starts afresh.
            lilv_instance_deactivate(h.instance);
            lilv_instance_activate(h.instance);
            run_all(h, in, varied, no_change);
            lilv_instance_deactivate(h.instance);
            host_close(h);
            for (uint32_t c = 0; c < h.channels; ++c) {
                EXPECT_EQ(steady[c], varied[c]) << uri << " engine " << engine;
                // The delay-line engine's crossfaded taps lower the level of
                // a sine by up to two thirds at times.
                EXPECT_GT(rms(steady[c], 24000, 48000), 0.1) << uri << " engine " << engine;
            }
        }
    }
}

// Each engine reports its own latency on the latency port, and the output
// really is that late: at factor 1 the delay-line engine gives the input
// delayed by the latency and one sample, the spectral engine the input
// delayed by exactly the latency.
TEST(lv2_host, latency_port_per_engine_matches_the_output)
{
    struct fall {
        const char *uri;
        double rate;
        float engine;
        float delay;
        uint32_t latency;
        uint32_t extra;
        float tolerance;
    };
    const fall faelle[] = {
        {STEREO, 48000.0, 0.0f, 2048.0f, 1024, 1, 0.0f},
        {MONO, 44100.0, 0.0f, 1000.0f, 500, 1, 0.0f},
        {STEREO, 48000.0, 1.0f, 2048.0f, high_quality_frames(48000.0, 2), 0, 1e-4f},
        {MONO, 44100.0, 1.0f, 2048.0f, high_quality_frames(44100.0, 1), 0, 1e-4f},
    };
    EXPECT_EQ(faelle[2].latency, 11520u);
    for (const fall &f : faelle) {
        host h{};
        ASSERT_TRUE(host_open(h, f.uri, f.rate));
        ctl(h, "engine") = f.engine;
        ctl(h, "delay") = f.delay;
        ctl(h, "target") = 440.0f;  // factor 1
        lilv_instance_activate(h.instance);
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c)
            in[c] = sine(c ? 523.25 : 261.63, f.rate, 40000);
        run_all(h, in, out, no_change);
        EXPECT_EQ(ctl(h, "latency"), (float)f.latency) << f.uri << " engine " << f.engine;
        const uint32_t d = f.latency + f.extra;
        float worst = 0.0f;
        for (uint32_t c = 0; c < h.channels; ++c)
            for (size_t k = d; k < in[c].size(); ++k)
                worst = std::max(worst, std::fabs(out[c][k] - in[c][k - d]));
        EXPECT_LE(worst, f.tolerance) << f.uri << " engine " << f.engine;
        lilv_instance_deactivate(h.instance);
        host_close(h);
    }
}

// Engine changes in both directions, and changes requested while a fade or
// the wait for the new engine's signal is under way: across all of them no
// sample-to-sample step exceeds the largest step of the input sine itself,
// and the requested engine ends up playing.
TEST(lv2_host, engine_changes_do_not_click)
{
    struct wechsel {
        double at;
        float engine;
    };
    const wechsel plan[] = {
        {0.20, 1.0f},   // low -> high ...
        {0.21, 0.0f},   // ... cancelled during the fade-out
        {0.40, 1.0f},   // low -> high
        {0.50, 0.0f},   // requested while the high-quality engine is muted
        {0.90, 1.0f},   // low -> high
        {1.30, 0.0f},   // high -> low
        {1.345, 1.0f},  // back while the low-latency engine fades in
        {1.80, 0.0f},   // high -> low
    };
    const double rate = 48000.0;
    for (const char *uri : {STEREO, MONO}) {
        host h{};
        ASSERT_TRUE(host_open(h, uri, rate, 7));
        lilv_instance_activate(h.instance);
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c)
            in[c] = sine(440.0, rate, (size_t)(2.4 * rate));
        const float sine_step = largest_step(in[0]);
        std::vector<float> latencies;
        size_t next = 0;
        const size_t steps = sizeof plan / sizeof plan[0];
        run_all(h, in, out, [&](size_t at) {
            if (at > 0)
                latencies.push_back(ctl(h, "latency"));
            while (next < steps && at >= (size_t)(plan[next].at * rate))
                ctl(h, "engine") = plan[next++].engine;
            return next < steps ? (size_t)(plan[next].at * rate) : SIZE_MAX;
        });
        for (uint32_t c = 0; c < h.channels; ++c) {
            EXPECT_LE(largest_step(out[c]), sine_step) << uri << " channel " << c;
            // The last engine plays at the end, not muted and not faded.
            EXPECT_GT(rms(out[c], (size_t)(2.3 * rate), (size_t)(2.4 * rate)), 0.1) << uri;
        }
        const float low = 1024.0f, high = (float)high_quality_frames(rate, (int)h.channels);
        EXPECT_NE(std::find(latencies.begin(), latencies.end(), high), latencies.end());
        EXPECT_EQ(ctl(h, "latency"), low);
        for (float l : latencies)
            EXPECT_TRUE(l == low || l == high) << l;
        lilv_instance_deactivate(h.instance);
        host_close(h);
    }
}

// The readout of the output pitch reads a 432 Hz sine within 0.1 Hz once a
// second of audio has gone through: 440 Hz retuned to A = 432 Hz by the
// spectral engine, and 432 Hz through the delay-line engine at factor 1.
// (The delay-line engine's retuned output is no steady sine over half a
// second: its crossfaded taps wobble the phase, and the readout shows that.)
TEST(lv2_host, pitch_readout_after_one_second)
{
    struct fall {
        const char *uri;
        double rate;
        float engine;
        double hz;
        float target;
    };
    const fall faelle[] = {
        {STEREO, 48000.0, 1.0f, 440.0, 432.0f}, {MONO, 48000.0, 1.0f, 440.0, 432.0f},
        {STEREO, 8000.0, 1.0f, 440.0, 432.0f},  {MONO, 192000.0, 1.0f, 440.0, 432.0f},
        {STEREO, 48000.0, 0.0f, 432.0, 440.0f}, {MONO, 44100.0, 0.0f, 432.0, 440.0f},
        {STEREO, 8000.0, 0.0f, 432.0, 440.0f},
    };
    for (const fall &f : faelle) {
        host h{};
        ASSERT_TRUE(host_open(h, f.uri, f.rate));
        ctl(h, "engine") = f.engine;
        ctl(h, "target") = f.target;
        lilv_instance_activate(h.instance);
        lilv_instance_run(h.instance, 0);
        EXPECT_EQ(ctl(h, "pitch"), 0.0f);
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c)
            in[c] = sine(f.hz, f.rate, (size_t)f.rate);
        run_all(h, in, out, no_change);
        // The analysis thread catches up; zero-frame runs bring its value
        // to the output port.
        const float hz = readout_near(h, 432.0f);
        EXPECT_NEAR(hz, 432.0, 0.1) << f.uri << " " << f.rate << " Hz, engine " << f.engine;
        lilv_instance_deactivate(h.instance);
        host_close(h);
    }
}

// The same in real time: audio arrives block by block at its own pace while
// the analysis thread measures; after one second the readout is right.
TEST(lv2_host, pitch_readout_in_real_time)
{
    const double rate = 48000.0;
    host h{};
    ASSERT_TRUE(host_open(h, STEREO, rate));
    ctl(h, "engine") = 1.0f;
    lilv_instance_activate(h.instance);
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c)
        in[c] = sine(440.0, rate, (size_t)(1.5 * rate));
    for (int c = 0; c < 2; ++c)
        out[c].assign(in[0].size(), 0.0f);
    // Half a second beyond the first second leaves the thread time for its
    // measurement of the second half of that second even on a busy machine.
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + 256 <= in[0].size(); at += 256) {
        std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t)(at * 1e6 / rate)));
        host_run(h, in, out, at, 256);
    }
    EXPECT_NEAR(ctl(h, "pitch"), 432.0, 0.1);
    lilv_instance_deactivate(h.instance);
    host_close(h);
}

// Bypass (the host's enable switch): off from the start gives the input
// delayed by the reported latency, bit for bit; switched while playing it
// crossfades without a click and then passes the input exactly.
TEST(lv2_host, bypass_passes_the_input_at_the_reported_latency)
{
    const double rate = 48000.0;
    for (float engine : {0.0f, 1.0f}) {
        for (const char *uri : {STEREO, MONO}) {
            host h{};
            ASSERT_TRUE(host_open(h, uri, rate, 3));
            ctl(h, "engine") = engine;
            ctl(h, "enabled") = 0.0f;
            lilv_instance_activate(h.instance);
            std::vector<float> in[2], out[2];
            for (int c = 0; c < 2; ++c)
                in[c] = sine(c ? 330.0 : 440.0, rate, (size_t)(1.5 * rate));
            const size_t on = (size_t)(0.5 * rate), off = (size_t)(1.0 * rate);
            run_all(h, in, out, [&](size_t at) {
                ctl(h, "enabled") = at >= on && at < off ? 1.0f : 0.0f;
                return at < on ? on : at < off ? off : SIZE_MAX;
            });
            const uint32_t d = (uint32_t)ctl(h, "latency");
            const size_t fade = (size_t)(0.025 * rate) + 1;
            for (uint32_t c = 0; c < h.channels; ++c) {
                // Bypassed: exact, before the switch on and after the way back.
                for (size_t k = d; k < on; ++k)
                    ASSERT_EQ(out[c][k], in[c][k - d]) << uri << " " << k;
                for (size_t k = off + fade; k < in[c].size(); ++k)
                    ASSERT_EQ(out[c][k], in[c][k - d]) << uri << " " << k;
                // The crossfades: the sine's own step and the fade's step
                // between two signals of at most 0.5 each.
                EXPECT_LE(largest_step(out[c]), largest_step(in[c]) + 1.0f / (0.025f * 48000.0f))
                    << uri << " engine " << engine;
                // Enabled in between: the retuned signal, not the input.
                float differs = 0.0f;
                for (size_t k = on + fade; k < off; ++k)
                    differs = std::max(differs, std::fabs(out[c][k] - in[c][k - d]));
                EXPECT_GT(differs, 0.05f) << uri;
            }
            lilv_instance_deactivate(h.instance);
            host_close(h);
        }
    }
}

// Rates: the plugins run from 8 to 192 kHz and beyond, up to the spectral
// engine's limits of 1000 and 768000 Hz; outside those they refuse to load.
TEST(lv2_host, rate_edges)
{
    for (double rate : {999.0, 768001.0, 0.0, -48000.0}) {
        host h{};
        EXPECT_FALSE(host_open(h, STEREO, rate)) << rate;
        host_close(h);
    }
    for (double rate : {1000.0, 8000.0, 22050.0, 96000.0, 192000.0}) {
        for (float engine : {0.0f, 1.0f}) {
            host h{};
            ASSERT_TRUE(host_open(h, STEREO, rate)) << rate;
            ctl(h, "engine") = engine;
            lilv_instance_activate(h.instance);
            const uint32_t expected =
                engine == 0.0f ? low_latency_frames(rate, 2048) : high_quality_frames(rate, 2);
            const size_t frames = expected + (size_t)(0.3 * rate);
            std::vector<float> in[2], out[2];
            for (int c = 0; c < 2; ++c)
                in[c] = sine(rate / 40.0, rate, frames);
            run_all(h, in, out, no_change);
            EXPECT_EQ(ctl(h, "latency"), (float)expected) << rate;
            for (uint32_t c = 0; c < 2; ++c) {
                for (float v : out[c])
                    ASSERT_TRUE(std::isfinite(v)) << rate;
                EXPECT_GT(rms(out[c], frames - (size_t)(0.1 * rate), frames), 0.1) << rate;
            }
            // The peak port: the largest output sample of the last cycle.
            host_run(h, in, out, frames - 200, 200);
            float peak = 0.0f;
            for (uint32_t c = 0; c < 2; ++c)
                for (size_t k = frames - 200; k < frames; ++k)
                    peak = std::max(peak, std::fabs(out[c][k]));
            EXPECT_GT(peak, 0.1f);
            EXPECT_EQ(ctl(h, "peak"), peak) << rate;
            lilv_instance_deactivate(h.instance);
            host_close(h);
        }
    }
}

// Plays from frame `at` in random blocks, a millisecond apart so that the
// analysis thread gets its turns, until `done` holds after a block (or ten
// seconds have passed); returns the frame reached.
template <typename F>
static size_t play_until(host &h, const std::vector<float> *in, std::vector<float> *out, size_t at, F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (at < in[0].size() && std::chrono::steady_clock::now() < end) {
        const uint32_t n = (uint32_t)std::min<size_t>(random_block(h), in[0].size() - at);
        host_run(h, in, out, at, n);
        at += n;
        if (done(at))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return at;
}

// The delay length and crossfade width change while the plugin plays: a new
// delay-line engine is built off the audio thread and the switcher fades
// over to it without a click, also while the other engine is the active
// one; the latency port follows, and the new engine's output is exact.
TEST(lv2_host, delay_line_changes_while_playing)
{
    const double rate = 48000.0;
    for (const char *uri : {STEREO, MONO}) {
        host h{};
        ASSERT_TRUE(host_open(h, uri, rate, 11));
        ctl(h, "target") = 440.0f;  // factor 1: the output is the input, delayed
        lilv_instance_activate(h.instance);
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c] = sine(440.0, rate, (size_t)(30 * rate));
            out[c].assign(in[c].size(), 0.0f);
        }
        size_t at = play_until(h, in, out, 0, [](size_t a) { return a >= 14400; });
        EXPECT_EQ(ctl(h, "latency"), 1024.0f);

        // While it plays: 2048 -> 1000 frames, narrow crossfade.
        ctl(h, "delay") = 1000.0f;
        ctl(h, "crossfade") = 0.1f;
        at = play_until(h, in, out, at, [&](size_t) { return ctl(h, "latency") == 500.0f; });
        EXPECT_EQ(ctl(h, "latency"), 500.0f) << uri;
        const size_t settled = play_until(h, in, out, at, [&](size_t a) { return a >= at + 9600; });
        for (uint32_t c = 0; c < h.channels; ++c)
            for (size_t k = at + 4800; k < settled; ++k)
                ASSERT_EQ(out[c][k], in[c][k - 501]) << uri << " " << k;
        at = settled;

        // While the spectral engine plays: the idle delay line is replaced,
        // and the way back to it brings the new length.
        ctl(h, "engine") = 1.0f;
        at = play_until(h, in, out, at, [&](size_t) { return ctl(h, "latency") > 10000.0f; });
        ctl(h, "delay") = 4096.0f;
        at = play_until(h, in, out, at, [&](size_t a) { return a >= at + 4800; });
        ctl(h, "engine") = 0.0f;
        at = play_until(h, in, out, at, [&](size_t) { return ctl(h, "latency") == 2048.0f; });
        EXPECT_EQ(ctl(h, "latency"), 2048.0f) << uri;
        at = play_until(h, in, out, at, [&](size_t a) { return a >= at + 9600; });

        for (uint32_t c = 0; c < h.channels; ++c) {
            out[c].resize(at);
            EXPECT_LE(largest_step(out[c]), largest_step(in[c])) << uri;
            EXPECT_GT(rms(out[c], at - 4800, at), 0.3) << uri;
        }
        lilv_instance_deactivate(h.instance);
        host_close(h);
    }
}

// The analysis thread falls behind: five seconds arrive at once, far more
// than the FIFO holds. The samples it misses are skipped, never waited for,
// and the readout comes from the latest audio: a 300 Hz stretch followed by
// a second of 432 Hz reads 432 Hz.
TEST(lv2_host, readout_after_the_analysis_fell_behind)
{
    const double rate = 48000.0;
    host h{};
    ASSERT_TRUE(host_open(h, MONO, rate));
    ctl(h, "target") = 440.0f;  // factor 1
    lilv_instance_activate(h.instance);
    std::vector<float> in[2], out[2];
    in[0] = sine(300.0, rate, (size_t)(4 * rate));
    const std::vector<float> last = sine(432.0, rate, (size_t)rate);
    in[0].insert(in[0].end(), last.begin(), last.end());
    out[0].assign(in[0].size(), 0.0f);
    for (size_t at = 0; at < in[0].size(); at += 4096)
        host_run(h, in, out, at, (uint32_t)std::min<size_t>(4096, in[0].size() - at));
    const float hz = readout_near(h, 432.0f);
    EXPECT_NEAR(hz, 432.0, 0.1);
    lilv_instance_deactivate(h.instance);
    host_close(h);
}
