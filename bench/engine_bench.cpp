// dv_engine_process_channel on interleaved stereo at 48 kHz in blocks of 512
// frames, the way the retune command drives it. Reported per stereo frame:
// frames_per_second, and realtime_x, how many times faster than real time
// one core runs a stereo stream.

#include "dravel_dsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kFrames = 48000;  // one second, looped

void engine_stereo(benchmark::State &state, double factor) {
  std::vector<float> in(2 * kFrames), out(2 * kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const float s = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / kRate));
    in[2 * i] = s;
    in[2 * i + 1] = -s;
  }
  dv_engine *e = dv_engine_create(kRate, 2048);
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
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
  dv_engine_destroy(e);
}

}  // namespace

BENCHMARK_CAPTURE(engine_stereo, factor_432_440, 432.0 / 440.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine_stereo, factor_2, 2.0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
