// Throughput of the analysis FIFO in samples per second: the producer's write
// (contiguous and one channel of interleaved stereo), the consumer's read, a
// plain memcpy of the same block as the floor any copy pays, and a real
// producer thread feeding a reader.
#include "dravel_dsp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRing = 65536;

std::vector<float> ramp(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i % 1000) * 0.001f;
    return v;
}

void BM_FifoWrite(benchmark::State &state)
{
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    const uint32_t stride = static_cast<uint32_t>(state.range(1));
    dv_fifo *fifo = dv_fifo_create(kRing);
    const std::vector<float> src = ramp(static_cast<size_t>(block) * stride);
    // No reader: the producer never looks at the consumer, so laps cost it
    // nothing and the figure is the write alone.
    for (auto _ : state) {
        dv_fifo_write(fifo, src.data(), stride, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    dv_fifo_destroy(fifo);
}
BENCHMARK(BM_FifoWrite)
    ->ArgNames({"block", "stride"})
    ->Args({64, 1})
    ->Args({512, 1})
    ->Args({4096, 1})
    ->Args({512, 2});

void BM_FifoRead(benchmark::State &state)
{
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    dv_fifo *fifo = dv_fifo_create(kRing);
    const std::vector<float> src = ramp(kRing);
    std::vector<float> dst(block);
    uint64_t delivered = 0;
    for (auto _ : state) {
        if (dv_fifo_available(fifo) < block) {
            // Refill a whole ring untimed: one pause per kRing samples.
            state.PauseTiming();
            dv_fifo_write(fifo, src.data(), 1, kRing);
            state.ResumeTiming();
        }
        delivered += dv_fifo_read(fifo, dst.data(), block);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
    dv_fifo_destroy(fifo);
}
BENCHMARK(BM_FifoRead)->ArgName("block")->Arg(512)->Arg(4096)->Arg(16384);

// The floor: copying the same block with memcpy.
void BM_MemcpyBlock(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    const std::vector<float> src = ramp(block);
    std::vector<float> dst(block);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), block * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}
BENCHMARK(BM_MemcpyBlock)->ArgName("block")->Arg(512)->Arg(4096);

// A producer thread writes blocks of 512 as fast as it can while this thread
// reads; items are the samples delivered, "lost" the share overwritten.
void BM_FifoTwoThreads(benchmark::State &state)
{
    const uint32_t readBlock = static_cast<uint32_t>(state.range(0));
    dv_fifo *fifo = dv_fifo_create(kRing);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const std::vector<float> src = ramp(512);
        while (!stop.load(std::memory_order_relaxed))
            dv_fifo_write(fifo, src.data(), 1, 512);
    });
    std::vector<float> dst(readBlock);
    uint64_t delivered = 0;
    for (auto _ : state) {
        delivered += dv_fifo_read(fifo, dst.data(), readBlock);
        benchmark::DoNotOptimize(dst.data());
    }
    stop.store(true, std::memory_order_relaxed);
    producer.join();
    const double lost = static_cast<double>(dv_fifo_overflows(fifo));
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
    state.counters["lost"] = lost / (lost + static_cast<double>(delivered));
    dv_fifo_destroy(fifo);
}
BENCHMARK(BM_FifoTwoThreads)->ArgName("read")->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
