// Cost of the engine switcher: dv_switch_apply_fade per sample while a fade
// runs (the only per-sample work it ever does), the steady state, where it
// touches no sample, and dv_switch_begin_block per block.
#include "dravel_dsp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_SwitchFading(benchmark::State &state)
{
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    dv_switch *sw = dv_switch_create(48000.0);
    std::vector<float> buf(block, 0.5f);
    int32_t active = 0;
    for (auto _ : state) {
        // Always ask for another slot than the active one, so every block
        // fades (out toward the switch, or in right after it).
        dv_switch_select(sw, (active + 1) % 3);
        active = dv_switch_begin_block(sw, block, nullptr);
        dv_switch_apply_fade(sw, buf.data(), 1, block, 1);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    dv_switch_destroy(sw);
}
BENCHMARK(BM_SwitchFading)->ArgName("block")->Arg(64)->Arg(512)->Arg(4096);

void BM_SwitchSteady(benchmark::State &state)
{
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    dv_switch *sw = dv_switch_create(48000.0);
    std::vector<float> buf(block, 0.5f);
    for (auto _ : state) {
        dv_switch_begin_block(sw, block, nullptr);
        dv_switch_apply_fade(sw, buf.data(), 1, block, 1);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    dv_switch_destroy(sw);
}
BENCHMARK(BM_SwitchSteady)->ArgName("block")->Arg(512);

}  // namespace

BENCHMARK_MAIN();
