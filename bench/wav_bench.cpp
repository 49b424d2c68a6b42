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

const std::vector<float> &ten_minutes()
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

std::string file_path(int as_float)
{
    return (std::filesystem::temp_directory_path() /
            (as_float ? "dravel_wav_bench_f32.wav" : "dravel_wav_bench_s16.wav"))
        .string();
}

void BM_wav_schreiben(benchmark::State &state)
{
    const int as_float = (int)state.range(0);
    const std::vector<float> &x = ten_minutes();
    const std::string path = file_path(as_float);
    for (auto _ : state) {
        if (wav_schreiben(path.c_str(), x.data(), FRAMES_10_MIN, 2, RATE, as_float) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (as_float ? 4 : 2)));
    state.SetLabel(as_float ? "float" : "16 bit");
}

void BM_wav_lesen(benchmark::State &state)
{
    const int as_float = (int)state.range(0);
    const std::string path = file_path(as_float);
    if (wav_schreiben(path.c_str(), ten_minutes().data(), FRAMES_10_MIN, 2, RATE, as_float) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        wav_daten wav;
        const char *error = "";
        if (wav_lesen(path.c_str(), &wav, &error) != 0) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(wav.daten);
        std::free(wav.daten);
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (as_float ? 4 : 2)));
    state.SetLabel(as_float ? "float" : "16 bit");
    std::remove(path.c_str());
}

// The retune's piece: 32768 frames of stereo.
const size_t PIECE_VALUES = 32768 * 2;

void BM_wav_ziel_pieces(benchmark::State &state)
{
    const int as_float = (int)state.range(0);
    const std::vector<float> &x = ten_minutes();
    const std::string path = file_path(as_float);
    std::vector<float> piece(PIECE_VALUES);
    for (auto _ : state) {
        wav_ziel z;
        if (wav_ziel_oeffnen(&z, path.c_str(), FRAMES_10_MIN, 2, RATE, as_float) != 0) {
            wav_ziel_verwerfen(&z);
            state.SkipWithError("open failed");
            break;
        }
        // Through a piece buffer as the retune hands them over.
        for (size_t i = 0; i < x.size(); i += PIECE_VALUES) {
            const size_t n = std::min(PIECE_VALUES, x.size() - i);
            std::copy(x.begin() + (std::ptrdiff_t)i, x.begin() + (std::ptrdiff_t)(i + n), piece.begin());
            wav_ziel_schreiben(&z, piece.data(), n);
        }
        if (wav_ziel_schliessen(&z) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (as_float ? 4 : 2)));
    state.SetLabel(as_float ? "float" : "16 bit");
}

void BM_wav_quelle_pieces(benchmark::State &state)
{
    const int as_float = (int)state.range(0);
    const std::string path = file_path(as_float);
    if (wav_schreiben(path.c_str(), ten_minutes().data(), FRAMES_10_MIN, 2, RATE, as_float) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<float> piece(PIECE_VALUES);
    for (auto _ : state) {
        wav_quelle q;
        const char *error = "";
        if (wav_quelle_oeffnen(path.c_str(), &q, &error) != 0) {
            state.SkipWithError(error);
            break;
        }
        while (q.rest > 0) {
            const uint64_t n = std::min<uint64_t>(PIECE_VALUES, q.rest);
            if (wav_quelle_lesen(&q, piece.data(), n, &error) != 0) {
                state.SkipWithError(error);
                break;
            }
            benchmark::DoNotOptimize(piece.data());
        }
        wav_quelle_schliessen(&q);
    }
    state.SetBytesProcessed((int64_t)state.iterations() *
                            (44 + (int64_t)FRAMES_10_MIN * 2 * (as_float ? 4 : 2)));
    state.SetLabel(as_float ? "float" : "16 bit");
    std::remove(path.c_str());
}

// Nine seconds of stereo, estimated on the left channel as dravel-check does.
void BM_mess_dft_9s(benchmark::State &state)
{
    const bool plain = state.range(0) == 0;
    const uint32_t n = 9 * RATE;
    std::vector<float> x(2 * (size_t)n);
    for (uint32_t i = 0; i < n; ++i)
        x[2 * (size_t)i] = (float)(0.5 * std::sin(432.0 * ZWEI_PI * i / RATE));
    double f = 0.0;
    for (auto _ : state) {
        f = mess_dft_mit_kern(x.data(), 2, n, RATE, 50.0, 2000.0,
                              plain ? mess_betraege_einfach : mess_betraege);
        benchmark::DoNotOptimize(f);
    }
    state.SetLabel(plain ? "plain loop" : "vector kernel");
    state.counters["Hz"] = f;
}

// dravel-wav --miss on a file of two minutes of stereo: the whole file and
// its floats in memory (wav_lesen, then the three estimators, as the
// measurement used to run) against the file read in pieces, once per sweep
// of the estimators (mess_stueckweise, as it runs now). Same digits; the
// counter "MB" is the memory each way holds for its samples.
struct piecewise_source {
    const char *path;
    wav_quelle q;
    bool fresh;
    uint32_t skip, channels;
    std::vector<float> piece;
};

int read_piecewise(void *k, uint32_t from, uint32_t count, float *out)
{
    piecewise_source *b = static_cast<piecewise_source *>(k);
    const char *error = "";
    uint32_t to_skip = 0;
    if (from == 0) {
        if (!b->fresh) {
            wav_quelle_schliessen(&b->q);
            if (wav_quelle_oeffnen(b->path, &b->q, &error) != 0)
                return 1;
        }
        b->fresh = false;
        to_skip = b->skip;
    }
    const uint32_t per_piece = (uint32_t)(b->piece.size() / b->channels);
    while (to_skip > 0 || count > 0) {
        const uint32_t wanted = to_skip > 0 ? to_skip : count;
        const uint32_t n = std::min(wanted, per_piece);
        if (wav_quelle_lesen(&b->q, b->piece.data(), (uint64_t)n * b->channels, &error) != 0)
            return 1;
        if (to_skip > 0) {
            to_skip -= n;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
            out[i] = b->piece[(size_t)i * b->channels];
        out += n;
        count -= n;
    }
    return 0;
}

void BM_miss_2min(benchmark::State &state)
{
    const bool in_pieces = state.range(0) == 1;
    const uint32_t frames = 2 * 60 * RATE;
    const std::string path = (std::filesystem::temp_directory_path() / "dravel_wav_bench_miss.wav").string();
    if (wav_schreiben(path.c_str(), ten_minutes().data(), frames, 2, RATE, 0) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    const uint32_t skip = RATE / 2, n = frames - skip;
    double dft = 0.0, null = 0.0, rms = 0.0, mb = 0.0;
    for (auto _ : state) {
        const char *error = "";
        if (in_pieces) {
            piecewise_source b = {path.c_str(), {}, true, skip, 2, std::vector<float>(1 << 16)};
            if (wav_quelle_oeffnen(path.c_str(), &b.q, &error) != 0) {
                state.SkipWithError(error);
                break;
            }
            mess_werte w;
            if (mess_stueckweise(read_piecewise, &b, n, RATE, 50.0, 2000.0, &w) != 0)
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
            if (wav_lesen(path.c_str(), &wav, &error) != 0) {
                state.SkipWithError(error);
                break;
            }
            const float *x = wav.daten + (size_t)skip * 2;
            dft = mess_dft(x, 2, n, RATE, 50.0, 2000.0);
            null = mess_null(x, 2, n, RATE);
            rms = mess_rms(x, 2, n);
            std::free(wav.daten);
            // The file, its floats, the windowed signal of the DFT.
            mb = (44 + frames * 4.0 + frames * 8.0 + n * 8.0) / 1e6;
        }
        benchmark::DoNotOptimize(dft);
    }
    state.SetLabel(in_pieces ? "in pieces" : "whole file");
    state.counters["Hz_dft"] = dft;
    state.counters["Hz_null"] = null;
    state.counters["rms"] = rms;
    state.counters["MB"] = mb;
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_wav_schreiben)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_lesen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_ziel_pieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_wav_quelle_pieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_mess_dft_9s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_miss_2min)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
