// What the LV2 plugin costs beside the engines it wraps: one second of
// stereo audio at 48 kHz in blocks of 512 frames, through each engine
// called directly as the retune command calls it, and through the plugin
// loaded by liblilv as a host loads it. The CPU column is the calling
// thread's time, i.e. the audio thread's; the plugin's analysis thread runs
// on its own and is measured apart (BM_readout_window: one measurement of
// the pitch readout, made twice per second of audio).
#include <lilv/lilv.h>

#include <dravel_dsp.h>
#include <dravel_stretch.h>

#include "mess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

static const double RATE = 48000.0;
static const uint32_t BLOCK = 512;
static const uint32_t SECOND = 48000;

// One second of a chord, left and right as separate buffers and interleaved.
struct audio {
    std::vector<float> left, right, interleaved, out;
};

static audio make_audio()
{
    audio a;
    a.left.resize(SECOND);
    a.right.resize(SECOND);
    a.interleaved.resize(2 * SECOND);
    a.out.resize(2 * SECOND);
    for (uint32_t k = 0; k < SECOND; ++k) {
        const double t = k / RATE;
        a.left[k] = (float)(0.3 * std::sin(ZWEI_PI * 440.0 * t) + 0.2 * std::sin(ZWEI_PI * 660.0 * t));
        a.right[k] = (float)(0.3 * std::sin(ZWEI_PI * 330.0 * t) + 0.2 * std::sin(ZWEI_PI * 550.0 * t));
        a.interleaved[2 * k] = a.left[k];
        a.interleaved[2 * k + 1] = a.right[k];
    }
    return a;
}

static void BM_direct_low_latency(benchmark::State &state)
{
    audio a = make_audio();
    dv_engine *e = dv_engine_create(RATE, 2048);
    dv_engine_set_factor(e, 432.0 / 440.0);
    dv_engine_reset(e);
    for (auto _ : state) {
        for (uint32_t b = 0; b < SECOND; b += BLOCK) {
            const uint32_t n = SECOND - b < BLOCK ? SECOND - b : BLOCK;
            for (uint32_t c = 0; c < 2; ++c)
                dv_engine_process_channel(e, c, a.interleaved.data() + 2 * b + c, 2, a.out.data() + 2 * b + c,
                                          2, n);
        }
        benchmark::DoNotOptimize(a.out.data());
    }
    dv_engine_destroy(e);
}

static void BM_direct_high_quality(benchmark::State &state)
{
    audio a = make_audio();
    dv_stretch *s = dv_stretch_create(RATE, 2, (int)BLOCK, 0);
    dv_stretch_set_factor(s, 432.0 / 440.0);
    dv_stretch_reset(s);
    for (auto _ : state) {
        for (uint32_t b = 0; b < SECOND; b += BLOCK) {
            const uint32_t n = SECOND - b < BLOCK ? SECOND - b : BLOCK;
            for (int c = 0; c < 2; ++c)
                dv_stretch_set_channel(s, c, a.interleaved.data() + 2 * b + c, 2, a.out.data() + 2 * b + c,
                                       2);
            dv_stretch_process(s, (int)n);
        }
        benchmark::DoNotOptimize(a.out.data());
    }
    dv_stretch_destroy(s);
}

// The stereo plugin as a host runs it: separate channel buffers, controls
// at their defaults apart from the engine.
static void plugin_run(benchmark::State &state, float engine)
{
    setenv("LV2_PATH", DRAVEL_LV2_PATH, 1);
    LilvWorld *world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode *uri = lilv_new_uri(world, "urn:dravel:retune:stereo");
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (!plugin) {
        state.SkipWithError("plugin not found");
        lilv_world_free(world);
        return;
    }
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> control(ports);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, control.data());
    LilvNode *sym = lilv_new_string(world, "engine");
    control[lilv_port_get_index(plugin, lilv_plugin_get_port_by_symbol(plugin, sym))] = engine;
    lilv_node_free(sym);
    LilvInstance *inst = lilv_plugin_instantiate(plugin, RATE, nullptr);
    audio a = make_audio();
    std::vector<float> outL(SECOND), outR(SECOND);
    // Ports 0 to 8 are the controls, 9 to 12 the audio.
    for (uint32_t p = 0; p < 9; ++p)
        lilv_instance_connect_port(inst, p, &control[p]);
    lilv_instance_activate(inst);
    for (auto _ : state) {
        for (uint32_t b = 0; b < SECOND; b += BLOCK) {
            const uint32_t n = SECOND - b < BLOCK ? SECOND - b : BLOCK;
            lilv_instance_connect_port(inst, 9, a.left.data() + b);
            lilv_instance_connect_port(inst, 10, a.right.data() + b);
            lilv_instance_connect_port(inst, 11, outL.data() + b);
            lilv_instance_connect_port(inst, 12, outR.data() + b);
            lilv_instance_run(inst, n);
        }
        benchmark::DoNotOptimize(outL.data());
    }
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
    lilv_world_free(world);
}

static void BM_plugin_low_latency(benchmark::State &state)
{
    plugin_run(state, 0.0f);
}

static void BM_plugin_high_quality(benchmark::State &state)
{
    plugin_run(state, 1.0f);
}

// One measurement of the pitch readout: the estimators over half a second.
static void BM_readout_window(benchmark::State &state)
{
    audio a = make_audio();
    for (auto _ : state)
        benchmark::DoNotOptimize(mess_dft(a.left.data(), 1, SECOND / 2, RATE, 50.0, 2000.0));
}

BENCHMARK(BM_direct_low_latency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plugin_low_latency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_high_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plugin_high_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readout_window)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
