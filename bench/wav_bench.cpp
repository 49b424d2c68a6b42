// dravel-wav's costs: reading and writing ten minutes of stereo at 48 kHz
// (throughput in bytes of WAV file per second), whole (wav_lesen,
// wav_schreiben) and in the retune's pieces (wav_quelle, wav_ziel through
// one piece buffer), and mess_dft over nine seconds of signal, the call that
// dominates the self-check program, with the plain one-point loop against
// the vector kernel, and the measurement command's three estimators over a
// whole file in memory against the file read in pieces.
#include "mess.h"
#include "mess_intern.h"
#include "wav_datei.h"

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

// dravel-wav --miss on a file of two minutes of stereo: the whole file and
// its floats in memory (wav_lesen, then the three estimators, as the
// measurement used to run) against the file read in pieces, once per sweep
// of the estimators (mess_stueckweise, as it runs now). Same digits; the
// counter "MB" is the memory each way holds for its samples.
struct bench_quelle {
    const char *pfad;
    wav_quelle q;
    bool frisch;
    uint32_t ab, kanaele;
    std::vector<float> stueck;
};

int bench_lesen(void *k, uint32_t ab, uint32_t anzahl, float *ziel)
{
    bench_quelle *b = static_cast<bench_quelle *>(k);
    const char *fehler = "";
    uint32_t weg = 0;
    if (ab == 0) {
        if (!b->frisch) {
            wav_quelle_schliessen(&b->q);
            if (wav_quelle_oeffnen(b->pfad, &b->q, &fehler) != 0)
                return 1;
        }
        b->frisch = false;
        weg = b->ab;
    }
    const uint32_t pro_stueck = (uint32_t)(b->stueck.size() / b->kanaele);
    while (weg > 0 || anzahl > 0) {
        const uint32_t gewollt = weg > 0 ? weg : anzahl;
        const uint32_t n = std::min(gewollt, pro_stueck);
        if (wav_quelle_lesen(&b->q, b->stueck.data(), (uint64_t)n * b->kanaele, &fehler) != 0)
            return 1;
        if (weg > 0) {
            weg -= n;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
            ziel[i] = b->stueck[(size_t)i * b->kanaele];
        ziel += n;
        anzahl -= n;
    }
    return 0;
}

void BM_miss_2min(benchmark::State &state)
{
    const bool stueckweise = state.range(0) == 1;
    const uint32_t frames = 2 * 60 * RATE;
    const std::string pfad =
        (std::filesystem::temp_directory_path() / "dravel_wav_bench_miss.wav").string();
    if (wav_schreiben(pfad.c_str(), zehn_minuten().data(), frames, 2, RATE, 0) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    const uint32_t ab = RATE / 2, n = frames - ab;
    double dft = 0.0, null = 0.0, rms = 0.0, mb = 0.0;
    for (auto _ : state) {
        const char *fehler = "";
        if (stueckweise) {
            bench_quelle b = {pfad.c_str(), {}, true, ab, 2, std::vector<float>(1 << 16)};
            if (wav_quelle_oeffnen(pfad.c_str(), &b.q, &fehler) != 0) {
                state.SkipWithError(fehler);
                break;
            }
            mess_werte w;
            if (mess_stueckweise(bench_lesen, &b, n, RATE, 50.0, 2000.0, &w) != 0)
                state.SkipWithError("read failed");
            wav_quelle_schliessen(&b.q);
            dft = w.dft;
            null = w.null;
            rms = w.rms;
            // Piece buffers: samples of all channels, the channel as floats
            // and windowed as doubles, the reader's window.
            mb = ((1 << 16) * 4.0 + 65536 * 12.0 + 65536) / 1e6;
        } else {
            wav_daten wav;
            if (wav_lesen(pfad.c_str(), &wav, &fehler) != 0) {
                state.SkipWithError(fehler);
                break;
            }
            const float *x = wav.daten + (size_t)ab * 2;
            dft = mess_dft(x, 2, n, RATE, 50.0, 2000.0);
            null = mess_null(x, 2, n, RATE);
            rms = mess_rms(x, 2, n);
            std::free(wav.daten);
            // The file, its floats, the windowed signal of the DFT.
            mb = (44 + frames * 4.0 + frames * 8.0 + n * 8.0) / 1e6;
        }
        benchmark::DoNotOptimize(dft);
    }
    state.SetLabel(stueckweise ? "in pieces" : "whole file");
    state.counters["Hz_dft"] = dft;
    state.counters["Hz_null"] = null;
    state.counters["rms"] = rms;
    state.counters["MB"] = mb;
    std::remove(pfad.c_str());
}

} // namespace

BENCHMARK(BM_wav_schreiben)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_lesen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_ziel_stuecke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_quelle_stuecke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_mess_dft_9s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_miss_2min)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
