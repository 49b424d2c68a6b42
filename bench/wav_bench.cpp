// dravel-wav's costs: reading and writing ten minutes of stereo at 48 kHz
// (throughput in bytes of WAV file per second), whole (wav_lesen,
// wav_schreiben) and in the retune's pieces (wav_quelle, wav_ziel through
// one piece buffer), and mess_dft over nine seconds of signal, the call that
// dominates the self-check program, with the plain one-point loop against
// the vector kernel.
#include "mess.h"
#include "mess_intern.h"
#include "wav_datei.h"
#include "wav_datei_intern.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const uint32_t RATE = 48000;
const uint32_t FRAMES_10_MIN = 10 * 60 * RATE;

const std::vector<float> &zehn_minuten()
{
    static std::vector<float> x = [] {
        std::vector<float> v((size_t)FRAMES_10_MIN * 2);
        for (uint32_t i = 0; i < FRAMES_10_MIN; ++i) {
            v[2 * (size_t)i] = (float)(0.5 * std::sin(0.0575958 * i));
            v[2 * (size_t)i + 1] = (float)(0.3 * std::sin(0.0123 * i));
        }
        return v;
    }();
    return x;
}

std::string datei(int als_float)
{
    return (std::filesystem::temp_directory_path() /
            (als_float ? "dravel_wav_bench_f32.wav" : "dravel_wav_bench_s16.wav"))
        .string();
}

void BM_wav_schreiben(benchmark::State &state)
{
    const int als_float = (int)state.range(0);
    const std::vector<float> &x = zehn_minuten();
    const std::string pfad = datei(als_float);
    for (auto _ : state) {
        if (wav_schreiben(pfad.c_str(), x.data(), FRAMES_10_MIN, 2, RATE, als_float) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (als_float ? 4 : 2)));
    state.SetLabel(als_float ? "float" : "16 bit");
}

void BM_wav_lesen(benchmark::State &state)
{
    const int als_float = (int)state.range(0);
    const std::string pfad = datei(als_float);
    if (wav_schreiben(pfad.c_str(), zehn_minuten().data(), FRAMES_10_MIN, 2, RATE, als_float) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        wav_daten wav;
        const char *fehler = "";
        if (wav_lesen(pfad.c_str(), &wav, &fehler) != 0) {
            state.SkipWithError(fehler);
            break;
        }
        benchmark::DoNotOptimize(wav.daten);
        std::free(wav.daten);
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (als_float ? 4 : 2)));
    state.SetLabel(als_float ? "float" : "16 bit");
    std::remove(pfad.c_str());
}

// The retune's piece: 32768 frames of stereo.
const size_t STUECK_WERTE = 32768 * 2;

void BM_wav_ziel_stuecke(benchmark::State &state)
{
    const int als_float = (int)state.range(0);
    const std::vector<float> &x = zehn_minuten();
    const std::string pfad = datei(als_float);
    std::vector<float> stueck(STUECK_WERTE);
    for (auto _ : state) {
        wav_ziel z;
        if (wav_ziel_oeffnen(&z, pfad.c_str(), FRAMES_10_MIN, 2, RATE, als_float) != 0) {
            wav_ziel_verwerfen(&z);
            state.SkipWithError("open failed");
            break;
        }
        // Through a piece buffer as the retune hands them over.
        for (size_t i = 0; i < x.size(); i += STUECK_WERTE) {
            const size_t n = std::min(STUECK_WERTE, x.size() - i);
            std::copy(x.begin() + (std::ptrdiff_t)i, x.begin() + (std::ptrdiff_t)(i + n),
                      stueck.begin());
            wav_ziel_schreiben(&z, stueck.data(), n);
        }
        if (wav_ziel_schliessen(&z) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (als_float ? 4 : 2)));
    state.SetLabel(als_float ? "float" : "16 bit");
}

void BM_wav_quelle_stuecke(benchmark::State &state)
{
    const int als_float = (int)state.range(0);
    const std::string pfad = datei(als_float);
    if (wav_schreiben(pfad.c_str(), zehn_minuten().data(), FRAMES_10_MIN, 2, RATE, als_float) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<float> stueck(STUECK_WERTE);
    for (auto _ : state) {
        wav_quelle q;
        const char *fehler = "";
        if (wav_quelle_oeffnen(pfad.c_str(), &q, &fehler) != 0) {
            state.SkipWithError(fehler);
            break;
        }
        while (q.rest > 0) {
            const uint64_t n = std::min<uint64_t>(STUECK_WERTE, q.rest);
            if (wav_quelle_lesen(&q, stueck.data(), n, &fehler) != 0) {
                state.SkipWithError(fehler);
                break;
            }
            benchmark::DoNotOptimize(stueck.data());
        }
        wav_quelle_schliessen(&q);
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (als_float ? 4 : 2)));
    state.SetLabel(als_float ? "float" : "16 bit");
    std::remove(pfad.c_str());
}

// Nine seconds of stereo, estimated on the left channel as dravel-check does.
void BM_mess_dft_9s(benchmark::State &state)
{
    const bool einfach = state.range(0) == 0;
    const uint32_t n = 9 * RATE;
    std::vector<float> x(2 * (size_t)n);
    for (uint32_t i = 0; i < n; ++i)
        x[2 * (size_t)i] = (float)(0.5 * std::sin(432.0 * 6.283185307179586 * i / RATE));
    double f = 0.0;
    for (auto _ : state) {
        f = mess_dft_mit_kern(x.data(), 2, n, RATE, 50.0, 2000.0,
                              einfach ? mess_betraege_einfach : mess_betraege);
        benchmark::DoNotOptimize(f);
    }
    state.SetLabel(einfach ? "plain loop" : "vector kernel");
    state.counters["Hz"] = f;
}

} // namespace

BENCHMARK(BM_wav_schreiben)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_lesen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_ziel_stuecke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_quelle_stuecke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_mess_dft_9s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
