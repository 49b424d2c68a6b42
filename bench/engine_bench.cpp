// dv_engine_process_channel against the plain frame-by-frame algorithm
// (dsp/test_engine_reference.h), measured in the same run, on interleaved stereo
// at 48 kHz in blocks of 512 frames, the way the retune command drives it.
// Reported per stereo frame: frames_per_second, and realtime_x, how many
// times faster than real time one core runs a stereo stream. At the end a
// table gives the medians and the ratio library / plain for each factor.
//
// Before timing, both run the same three seconds (a steady factor, a glide,
// bypass) and must agree in every output bit, else the program fails.

#include "dravel_dsp.h"
#include "mess.h"
#include "test_engine_reference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kFrames = 48000;  // one second, looped
constexpr uint32_t kDelay = 2048;
constexpr uint32_t kRingSize = 4096;  // smallest power of two >= 2 * kDelay

// The self-check's 440 Hz signal (a sine on the left, its negation on the
// right) scaled to the given amplitude. An amplitude of 1e-39 makes every
// sample subnormal: the engine's speed must not depend on that.
std::vector<float> stereo_sine(uint32_t frames, double amplitude = 0.5)
{
    std::vector<float> in(2 * static_cast<size_t>(frames));
    mess_sinus_gegenphasig(in.data(), frames, 440.0, kRate);
    const float scale = static_cast<float>(amplitude / 0.5);
    for (float &v : in)
        v *= scale;
    return in;
}

// The plain algorithm as a stereo engine: what the library would be without
// its chunked, vectorised processing.
struct PlainStereo {
    std::vector<float> table = std::vector<float>(4097);
    std::vector<float> rings[2];
    dv_reference::Channel ch[2];
    double factor = 1.0;
    int bypass = 0;
    double coeff = 1.0 - std::exp(-1.0 / (0.04 * kRate));

    explicit PlainStereo(double f) : factor(f)
    {
        dv_reference::fill_table(table.data(), 0.5);
        for (int c = 0; c < 2; ++c) {
            rings[c].assign(kRingSize, 0.0f);
            ch[c] = {rings[c].data(), kRingSize - 1, 0, 0.0, f};  // as after a reset
        }
    }

    float process(uint32_t c, const float *in, uint32_t inStride, float *out, uint32_t outStride,
                  uint32_t frames)
    {
        const dv_reference::Params p{kDelay, coeff, bypass ? 1.0 : factor, table.data()};
        return dv_reference::process(ch[c], p, in, inStride, out, outStride, frames);
    }
};

void count(benchmark::State &state, int64_t frames)
{
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void engine_stereo(benchmark::State &state, double factor, double amplitude)
{
    const std::vector<float> in = stereo_sine(kFrames, amplitude);
    std::vector<float> out(in.size());
    dv_engine *e = dv_engine_create(kRate, kDelay);
    if (!e) {
        state.SkipWithError("dv_engine_create failed");
        return;
    }
    dv_engine_set_factor(e, factor);
    dv_engine_reset(e);
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t s = 0; s < kFrames; s += kBlock) {
            const uint32_t n = kFrames - s < kBlock ? kFrames - s : kBlock;
            dv_engine_process_channel(e, 0, in.data() + 2 * s, 2, out.data() + 2 * s, 2, n);
            dv_engine_process_channel(e, 1, in.data() + 2 * s + 1, 2, out.data() + 2 * s + 1, 2, n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        frames += kFrames;
    }
    count(state, frames);
    dv_engine_destroy(e);
}

void plain_stereo(benchmark::State &state, double factor, double amplitude)
{
    const std::vector<float> in = stereo_sine(kFrames, amplitude);
    std::vector<float> out(in.size());
    PlainStereo e(factor);
    int64_t frames = 0;
    float peak = 0.0f;
    for (auto _ : state) {
        for (uint32_t s = 0; s < kFrames; s += kBlock) {
            const uint32_t n = kFrames - s < kBlock ? kFrames - s : kBlock;
            peak = std::fmax(peak, e.process(0, in.data() + 2 * s, 2, out.data() + 2 * s, 2, n));
            peak = std::fmax(peak, e.process(1, in.data() + 2 * s + 1, 2, out.data() + 2 * s + 1, 2, n));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
        frames += kFrames;
    }
    count(state, frames);
}

// Three seconds through both: 432/440 from the reset, a glide to 2.0, then
// bypass. True when every output bit and the peak agree.
bool same_output()
{
    const uint32_t frames = 3 * kFrames;
    const std::vector<float> in = stereo_sine(frames);
    std::vector<float> a(in.size()), b(in.size());
    dv_engine *e = dv_engine_create(kRate, kDelay);
    if (!e)
        return false;
    dv_engine_set_factor(e, 432.0 / 440.0);
    dv_engine_reset(e);
    PlainStereo plain(432.0 / 440.0);
    float peak = 0.0f;
    for (uint32_t s = 0; s < frames; s += kBlock) {
        if (s == kFrames)
            dv_engine_set_factor(e, plain.factor = 2.0);
        if (s == 2 * kFrames)
            dv_engine_set_bypass(e, plain.bypass = 1);
        const uint32_t n = frames - s < kBlock ? frames - s : kBlock;
        for (uint32_t c = 0; c < 2; ++c) {
            dv_engine_process_channel(e, c, in.data() + 2 * s + c, 2, a.data() + 2 * s + c, 2, n);
            peak = std::fmax(peak, plain.process(c, in.data() + 2 * s + c, 2, b.data() + 2 * s + c, 2, n));
        }
    }
    const float enginePeak = dv_engine_peak_reset(e);
    dv_engine_destroy(e);
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0 &&
           std::memcmp(&peak, &enginePeak, sizeof peak) == 0;
}

// Prints as usual and keeps the median frames per second of each benchmark
// (or its only run without repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> fps;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type == Run::RT_Aggregate)
                continue;
            const auto it = run.counters.find("frames_per_second");
            if (it == run.counters.end())
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (median || fps.find(name) == fps.end())
                fps[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK_CAPTURE(plain_stereo, factor_432_440, 432.0 / 440.0, 0.5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(engine_stereo, factor_432_440, 432.0 / 440.0, 0.5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(plain_stereo, factor_2, 2.0, 0.5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(engine_stereo, factor_2, 2.0, 0.5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// All input subnormal: the library's figure should match factor_432_440.
BENCHMARK_CAPTURE(plain_stereo, subnormal_432_440, 432.0 / 440.0, 1e-39)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(engine_stereo, subnormal_432_440, 432.0 / 440.0, 1e-39)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    if (!same_output()) {
        std::fprintf(stderr, "engine_bench: the library's output differs from the plain algorithm\n");
        return 1;
    }
    std::printf("output of the library and the plain algorithm: bit-identical\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-16s %14s %12s %14s %12s %8s\n", "stereo 48 kHz", "plain fr/s", "plain x RT",
                "library fr/s", "library x RT", "ratio");
    for (const auto &[name, fps] : reporter.fps) {
        if (name.rfind("engine_stereo", 0) != 0)
            continue;
        const std::string which = name.substr(std::strlen("engine_stereo"));
        const auto plain = reporter.fps.find("plain_stereo" + which);
        if (plain == reporter.fps.end())
            continue;
        std::printf("%-16s %13.1fM %12.0f %13.1fM %12.0f %7.2fx\n", which.c_str() + 1, plain->second / 1e6,
                    plain->second / kRate, fps / 1e6, fps / kRate, fps / plain->second);
    }
    return 0;
}
