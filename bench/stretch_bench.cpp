// dravel_stretch against Rubber Band R3 (real-time mode, the finer engine),
// both measured in the same run on the same synthesised signals:
//
//   pitch    stereo sines (0.5 sin, right inverted) of 220, 440, 880 Hz at
//            432/440, 444/440, 528/440 and 0.5, measured with mess_dft over
//            output frames 239488 to 671487 (dravel-check's 9 s window);
//            also the residual: what is left after removing the best-fitting
//            sine at the ideal pitch
//   stereo   left + right against left over the same window, in dB
//   unity    factor 1: output against the input delayed by the latency
//   preecho  1 kHz bursts (exponential decay, 33 ms) at 432/440: energy in
//            the 50 ms before each onset against the 50 ms after it
//   vibrato  12 harmonics of 220 Hz with a 5 Hz vibrato of +-5 cents and a
//            0.7 Hz tremolo, at 432/440, against the same synthesis at 216 Hz:
//            log-spectral distance (dB) and spectral convergence (dB) over
//            Hann-windowed frames of 4096, hop 1024, 60 dB range
//   speed    the 14 s stereo sine at 432/440, 14 s of a dense synthetic
//            mix (chords of piano-like tones, bass, a vibrato pad, drums),
//            14 s of stereo noise, and optionally a music file, in calls of
//            512 frames: multiple of real time on one core, median of five
//
//   stretch_bench [pitch|stereo|unity|preecho|vibrato|chord|attacks|speed ...] [FILE.wav]
//                 [real DIR]  (DIR: the recordings bench/real_material.sh makes)
//                 [real-each DIR]  (also each recording at each factor)
//                 (default: all; a stereo 48 kHz WAV file adds a speed row)
//
// Both engines are compensated for their own latency: ours by the reported
// latency, Rubber Band by its preferred start pad and start delay.
#include "dravel_stretch.h"
#include "mess.h"
#include "wav_datei.h"

#ifdef DRAVEL_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

static const double RATE = 48000.0;
static const int BLOCK = 512;

struct engine_run {
    std::vector<float> output;  // interleaved stereo, aligned with the input
    double seconds;             // processor time of the block loop
    double latency;             // seconds
    bool ok;
};

// Ours: the input followed by one latency of silence, in calls of 512 frames;
// the output from the latency on lines up with the input.
static engine_run run_dravel(const std::vector<float> &input, double factor)
{
    engine_run r{std::vector<float>(input.size(), 0.0f), 0.0, 0.0, false};
    dv_stretch *s = dv_stretch_create(RATE, 2, BLOCK, 0);
    if (!s)
        return r;
    dv_stretch_set_factor(s, factor);
    dv_stretch_reset(s);
    const uint32_t lat = (uint32_t)std::lround(RATE * dv_stretch_latency_seconds(s));
    const uint32_t n = (uint32_t)(input.size() / 2), total = n + lat;
    std::vector<float> e(2 * (size_t)total, 0.0f), a(2 * (size_t)total, 0.0f);
    std::memcpy(e.data(), input.data(), sizeof(float) * input.size());
    const clock_t t0 = clock();
    for (uint32_t at = 0; at < total; at += BLOCK) {
        const uint32_t m = total - at < (uint32_t)BLOCK ? total - at : (uint32_t)BLOCK;
        dv_stretch_set_channel(s, 0, &e[2 * at], 2, &a[2 * at], 2);
        dv_stretch_set_channel(s, 1, &e[2 * at + 1], 2, &a[2 * at + 1], 2);
        dv_stretch_process(s, (int)m);
    }
    r.seconds = (double)(clock() - t0) / CLOCKS_PER_SEC;
    r.latency = dv_stretch_latency_seconds(s);
    dv_stretch_destroy(s);
    std::memcpy(r.output.data(), &a[2 * (size_t)lat], sizeof(float) * input.size());
    r.ok = true;
    return r;
}

#ifdef DRAVEL_HAVE_RUBBERBAND
static engine_run run_rubberband(const std::vector<float> &input, double factor)
{
    using RubberBand::RubberBandStretcher;
    engine_run r{std::vector<float>(input.size(), 0.0f), 0.0, 0.0, false};
    RubberBandStretcher rb(
        (size_t)RATE, 2, RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner,
        1.0, factor);
    rb.setMaxProcessSize(BLOCK);
    const size_t pad = rb.getPreferredStartPad();
    const size_t delay = rb.getStartDelay();
    r.latency = (double)delay / RATE;
    const size_t n = input.size() / 2;
    // Pad, signal, and enough silence behind it to push the tail out.
    const size_t total = pad + n + delay + 4 * BLOCK;
    std::vector<float> l(total, 0.0f), rr(total, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        l[pad + i] = input[2 * i];
        rr[pad + i] = input[2 * i + 1];
    }
    std::vector<float> ol(total + 8 * BLOCK, 0.0f), orr(total + 8 * BLOCK, 0.0f);
    size_t retrieved = 0;
    const clock_t t0 = clock();
    for (size_t at = 0; at < total; at += BLOCK) {
        const size_t m = total - at < (size_t)BLOCK ? total - at : (size_t)BLOCK;
        const float *ptr[2] = {&l[at], &rr[at]};
        rb.process(ptr, m, false);
        int avail;
        while ((avail = rb.available()) > 0) {
            size_t want = (size_t)avail;
            if (retrieved + want > ol.size())
                want = ol.size() - retrieved;
            if (want == 0)
                break;
            float *optr[2] = {&ol[retrieved], &orr[retrieved]};
            retrieved += rb.retrieve(optr, want);
        }
    }
    r.seconds = (double)(clock() - t0) / CLOCKS_PER_SEC;
    for (size_t i = 0; i < n && delay + i < retrieved; ++i) {
        r.output[2 * i] = ol[delay + i];
        r.output[2 * i + 1] = orr[delay + i];
    }
    r.ok = true;
    return r;
}
#endif

struct engine {
    const char *name;
    engine_run (*run)(const std::vector<float> &, double);
};

static const engine engines[] = {
    {"dravel_stretch", run_dravel},
#ifdef DRAVEL_HAVE_RUBBERBAND
    {"Rubber Band R3", run_rubberband},
#endif
};
static const int count = (int)(sizeof engines / sizeof engines[0]);

// The self-check's signal: 0.5 sin on the left, its negation on the right.
static std::vector<float> stereo_sine(double tone, uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    mess_sinus_gegenphasig(v.data(), frames, tone, RATE);
    return v;
}

static const uint32_t FRAMES = 672000, WINDOW = 432000, FIRST = FRAMES - 512 - WINDOW;

// -inf for an exact zero (printed as "-inf").
static double db(double v)
{
    return v > 0.0 ? 10.0 * std::log10(v) : -INFINITY;
}

// Energy left after removing the best-fitting sine of frequency f from the
// left channel of the window, relative to the window's energy: whatever is
// not the pure shifted tone (ripple, sidebands, noise).
static double residual_after_sine(const std::vector<float> &output, double f)
{
    const double w = ZWEI_PI * f / RATE;
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0, yy = 0.0;
    for (uint32_t k = FIRST; k < FIRST + WINDOW; ++k) {
        const double c = std::cos(w * k), s = std::sin(w * k), y = output[2 * (size_t)k];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y * c;
        ys += y * s;
        yy += y * y;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double residual = 0.0;
    for (uint32_t k = FIRST; k < FIRST + WINDOW; ++k) {
        const double e = output[2 * (size_t)k] - a * std::cos(w * k) - b * std::sin(w * k);
        residual += e * e;
    }
    return residual / yy;
}

static void header(const char *title, const char *column)
{
    std::printf("\n%s\n  %-26s", title, "");
    for (int m = 0; m < count; ++m)
        std::printf(" %20s", engines[m].name);
    std::printf("\n  %-26s", column);
    for (int m = 0; m < count; ++m)
        std::printf(" %20s", "");
    std::printf("\n");
}

static void pitch_and_stereo(bool pitch, bool stereo)
{
    const double tones[] = {220.0, 440.0, 880.0};
    const struct {
        const char *name;
        double f;
    } factors[] = {
        {"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0}, {"528/440", 528.0 / 440.0}, {"0.5", 0.5}};
    double worst[2][4] = {{0.0, -INFINITY, -INFINITY}, {0.0, -INFINITY, -INFINITY}};
    std::vector<std::string> lines;
    if (pitch)
        header("Pitch: deviation from tone x factor (cents), mess_dft over 9 s;\n"
               "  residual: what is not the ideal sine (dB)",
               "case: cents / residual");
    for (double tone : tones)
        for (const auto &f : factors) {
            // One second more than dravel-check's 14 s: the outputs here are
            // aligned with the input, and the window must not reach the
            // abrupt end of the tone, which every engine smears.
            const std::vector<float> input = stereo_sine(tone, FRAMES + 48000);
            char label[64];
            std::snprintf(label, sizeof label, "%4.0f Hz x %s", tone, f.name);
            std::string line = "  " + std::string(label) + std::string(26 - std::strlen(label), ' ');
            for (int m = 0; m < count; ++m) {
                const engine_run r = engines[m].run(input, f.f);
                const double ideal = tone * f.f;
                const double got =
                    mess_dft(&r.output[2 * (size_t)FIRST], 2, WINDOW, RATE, 0.9 * ideal, 1.1 * ideal);
                const double ct = mess_cent(got, ideal);
                double left = 0.0, sum = 0.0;
                for (uint32_t k = FIRST; k < FIRST + WINDOW; ++k) {
                    const double a = r.output[2 * k], b = r.output[2 * k + 1];
                    left += a * a;
                    sum += (a + b) * (a + b);
                }
                const double st = db(sum / left);
                const double residual = db(residual_after_sine(r.output, ideal));
                if (std::fabs(ct) > worst[m][0])
                    worst[m][0] = std::fabs(ct);
                if (st > worst[m][1])
                    worst[m][1] = st;
                if (residual > worst[m][2])
                    worst[m][2] = residual;
                char value[48], cell[64];
                std::snprintf(value, sizeof value, "%+.4f / %.1f", ct, residual);
                std::snprintf(cell, sizeof cell, " %20s", value);
                line += cell;
            }
            if (pitch)
                std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    if (pitch) {
        std::printf("  %-26s", "worst");
        for (int m = 0; m < count; ++m) {
            char value[48];
            std::snprintf(value, sizeof value, "%.4f / %.1f", worst[m][0], worst[m][2]);
            std::printf(" %20s", value);
        }
        std::printf("\n");
    }
    if (stereo) {
        header("Stereo: left + right against left (dB), worst of the 12 cases (-inf: exact)", "");
        std::printf("  %-26s", "L+R / L");
        for (int m = 0; m < count; ++m)
            std::printf(" %20.1f", worst[m][1]);
        std::printf("\n");
    }
}

static void unity()
{
    header("Unity: factor 1, output against the input delayed by the latency (dB)", "");
    const uint32_t frames = 48000 * 6;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> input(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float t = 0.4f * (float)std::sin(ZWEI_PI * 440.0 * i / RATE);
        input[2 * i] = t + noise(rng);
        input[2 * i + 1] = -t + noise(rng);
    }
    std::printf("  %-26s", "at own latency / best lag");
    for (int m = 0; m < count; ++m) {
        const engine_run r = engines[m].run(input, 1.0);
        // Also at the lag (within +-600 frames) where the output fits best,
        // so a latency misreported by a few frames is not counted as damage.
        double own = 0.0, best = INFINITY;
        for (int lag = -600; lag <= 600; ++lag) {
            double sig = 0.0, diff = 0.0;
            for (size_t k = 2 * 48000; k < frames - 2 * 48000; ++k)
                for (int c = 0; c < 2; ++c) {
                    const double x = input[2 * k + c], y = r.output[2 * (k + lag) + c];
                    sig += x * x;
                    diff += (y - x) * (y - x);
                }
            const double d = db(diff / sig);
            if (lag == 0)
                own = d;
            if (d < best)
                best = d;
        }
        char value[48];
        std::snprintf(value, sizeof value, "%.1f / %.1f", own, best);
        std::printf(" %20s", value);
    }
    std::printf("\n");
}

static void pre_echo()
{
    header("Pre-echo: 1 kHz bursts at 432/440, 50 ms before vs after onset (dB)", "");
    const double tau = 0.033, spacing = 0.75;
    const int bursts = 12;
    const uint32_t frames = (uint32_t)((0.5 + spacing * bursts + 0.5) * RATE);
    std::vector<float> input(2 * (size_t)frames, 0.0f);
    std::vector<uint32_t> onsets;
    for (int b = 0; b < bursts; ++b) {
        // Onsets fall at varied positions within the engine's hop.
        const uint32_t o = (uint32_t)((0.5 + spacing * b) * RATE) + (uint32_t)(b * 137);
        onsets.push_back(o);
        for (uint32_t i = 0; i < (uint32_t)(0.6 * RATE); ++i) {
            const double t = i / RATE;
            const float x = (float)(0.5 * std::sin(ZWEI_PI * 1000.0 * t) * std::exp(-t / tau));
            input[2 * (o + i)] = x;
            input[2 * (o + i) + 1] = x;
        }
    }
    const uint32_t w = (uint32_t)(0.05 * RATE);
    std::printf("  %-26s", "mean (energy) / worst");
    for (int m = 0; m < count; ++m) {
        const engine_run r = engines[m].run(input, 432.0 / 440.0);
        double before = 0.0, after = 0.0, worst = -1e9;
        for (uint32_t o : onsets) {
            double v = 0.0, n = 0.0;
            for (uint32_t i = 0; i < w; ++i) {
                v += (double)r.output[2 * (o - w + i)] * r.output[2 * (o - w + i)];
                n += (double)r.output[2 * (o + i)] * r.output[2 * (o + i)];
            }
            before += v;
            after += n;
            if (db(v / n) > worst)
                worst = db(v / n);
        }
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.1f / %.1f", db(before / after), worst);
        std::printf(" %20s", cell);
    }
    std::printf("\n");
}

static std::vector<float> vibrato_tone(double fundamental, uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        const double f = fundamental * std::pow(2.0, 5.0 / 1200.0 * std::sin(ZWEI_PI * 5.0 * t));
        const double am = 1.0 + 0.3 * std::sin(ZWEI_PI * 0.7 * t);
        double x = 0.0;
        for (int h = 1; h <= 12; ++h)
            x += 0.3 / h * am * std::sin(h * phase + 0.5 * h * h);
        phase += ZWEI_PI * f / RATE;
        v[2 * i] = (float)x;
        v[2 * i + 1] = (float)x;
    }
    return v;
}

// Magnitude spectra (left channel) of Hann frames of 4096, hop 1024, from
// frame `from` for `frame_count` frames.
static std::vector<double> stft_magnitudes(const std::vector<float> &x, uint32_t from, int frames)
{
    const int n = 4096, hop = 1024, bins = n / 2 + 1;
    std::vector<double> out((size_t)frames * bins);
    double *in = fftw_alloc_real(n);
    fftw_complex *sp = fftw_alloc_complex(bins);
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in, sp, FFTW_ESTIMATE);
    for (int m = 0; m < frames; ++m) {
        for (int i = 0; i < n; ++i)
            in[i] = x[2 * ((size_t)from + (size_t)m * hop + i)] * (0.5 - 0.5 * std::cos(ZWEI_PI * i / n));
        fftw_execute(p);
        for (int k = 0; k < bins; ++k)
            out[(size_t)m * bins + k] = std::hypot(sp[k][0], sp[k][1]);
    }
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(sp);
    return out;
}

static void vibrato()
{
    header("Vibrato tone at 432/440 against the ideal 216 Hz synthesis: LSD / SC (dB)", "");
    const uint32_t frames = 48000 * 8;
    const std::vector<float> input = vibrato_tone(220.0, frames);
    const std::vector<float> ideal = vibrato_tone(216.0, frames);
    const int n = 4096, bins = n / 2 + 1, frame_count = (48000 * 5 - n) / 1024;
    const std::vector<double> ref = stft_magnitudes(ideal, 2 * 48000, frame_count);
    double limit = 0.0;
    for (double v : ref)
        limit = std::max(limit, v);
    limit *= 1e-3;  // 60 dB below the largest magnitude
    std::printf("  %-26s", "LSD / SC");
    for (int m = 0; m < count; ++m) {
        const engine_run r = engines[m].run(input, 432.0 / 440.0);
        const std::vector<double> got = stft_magnitudes(r.output, 2 * 48000, frame_count);
        double lsd = 0.0, diff = 0.0, norm = 0.0;
        for (int f = 0; f < frame_count; ++f) {
            double sum = 0.0;
            for (int k = 0; k < bins; ++k) {
                const size_t i = (size_t)f * bins + k;
                const double a = 20.0 * std::log10(std::max(got[i], limit));
                const double b = 20.0 * std::log10(std::max(ref[i], limit));
                sum += (a - b) * (a - b);
                diff += (got[i] - ref[i]) * (got[i] - ref[i]);
                norm += ref[i] * ref[i];
            }
            lsd += std::sqrt(sum / bins);
        }
        char value[48];
        std::snprintf(value, sizeof value, "%.2f / %.1f", lsd / frame_count, db(diff / norm));
        std::printf(" %20s", value);
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Attacks and moving tones, per factor.
//
//   clicks     49 single-sample clicks (both channels) at random positions,
//              levels 0.05 to 0.9 (log-uniform), at least 0.35 s apart:
//              pre-echo  output energy 5 to 50 ms before the click against
//                        the click's energy (dB, median)
//              decay     from the output's largest sample near the click to
//                        the end of the last 0.5 ms block (blocks counted
//                        from that sample) within 20 dB of the loudest
//                        block (ms, median)
//              peak      the smallest of the clicks' largest output samples
//                        near the click, against the click (dB, worst)
//   silence    a doublet (+0.5, -0.5), [1, 0.5], [0.5, 1, 0.5] and a single
//              0.5 at frames 22419 / 24000 in silence: the output peak
//              against the input's (dB, worst of the four)
//   snare      23 snare-like bursts (noise and a 190 Hz body, 50 ms decay,
//              levels 0.1 to 0.8) over a steady noise floor 60 dB below
//              0.5: pre-echo (energy 5 to 50 ms before against 50 ms after
//              the onset, dB, median) and attack contrast lost (the energy
//              per frame of the 5 ms after the onset against the 20 ms
//              ending 5 ms before it, input minus output, dB, median)
//   vibrato    440 Hz with a 5.5 Hz vibrato of +-30 cents: the output's
//              pitch curve against the input's times the factor (RMS of the
//              difference in cents, both curves from the phase of the
//              analytic signal over 10 ms)

struct click_figures {
    double pre_echo, decay, peak, offset;
};

static std::vector<float> click_signal(std::vector<uint32_t> *positions, std::vector<double> *levels)
{
    std::mt19937 rng(49);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    uint32_t at = (uint32_t)(0.5 * RATE);
    for (int i = 0; i < 49; ++i) {
        at += (uint32_t)((0.35 + 0.15 * u(rng)) * RATE);
        positions->push_back(at);
        levels->push_back(0.05 * std::pow(18.0, u(rng)));
    }
    std::vector<float> v(2 * (size_t)(at + RATE), 0.0f);
    for (size_t i = 0; i < positions->size(); ++i)
        v[2 * (size_t)(*positions)[i]] = v[2 * (size_t)(*positions)[i] + 1] = (float)(*levels)[i];
    return v;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

static click_figures measure_clicks(const std::vector<float> &output, const std::vector<uint32_t> &positions,
                                    const std::vector<double> &levels)
{
    std::vector<double> before, decays, offset;
    double peak = INFINITY;
    const uint32_t ms = (uint32_t)(RATE / 1000.0), block = ms / 2;
    for (size_t i = 0; i < positions.size(); ++i) {
        const uint32_t o = positions[i];
        const double a = levels[i];
        double e = 0.0;
        for (uint32_t k = o - 50 * ms; k < o - 5 * ms; ++k)
            e += (double)output[2 * k] * output[2 * k];
        before.push_back(db(e / (a * a)));
        uint32_t top = o - 10 * ms;
        for (uint32_t k = o - 10 * ms; k < o + 10 * ms; ++k)
            if (std::fabs(output[2 * k]) > std::fabs(output[2 * top]))
                top = k;
        peak = std::min(peak, 20.0 * std::log10(std::fabs(output[2 * top]) / a + 1e-300));
        offset.push_back(((double)top - (double)o) / ms);
        // Envelope in 0.5 ms blocks from 50 ms before to 150 ms after the
        // output's largest sample, the grid starting on that sample: on a
        // grid fixed to the input's click, a click that landed in the middle
        // of a block would seem to decay in half the time of one that
        // landed on its own sample.
        const uint32_t b0 = top - 50 * ms, nb = 400;
        std::vector<double> env(nb, 0.0);
        for (uint32_t b = 0; b < nb; ++b)
            for (uint32_t k = 0; k < block; ++k) {
                const double x = output[2 * (size_t)(b0 + b * block + k)];
                env[b] += x * x;
            }
        const double loud = *std::max_element(env.begin(), env.end());
        uint32_t last = 0;
        for (uint32_t b = 0; b < nb; ++b)
            if (env[b] >= loud * 0.01)
                last = b;
        const double stop = (double)(b0 + (last + 1) * block);
        decays.push_back(std::max(0.0, (stop - (double)top) / ms));
    }
    return {median(before), median(decays), peak, median(offset)};
}

static double transients_in_silence(const engine &m, double factor)
{
    struct transient_case {
        uint32_t at;
        std::vector<float> values;
    } cases[] = {{22419, {0.5f, -0.5f}}, {24000, {1.0f, 0.5f}}, {24000, {0.5f, 1.0f, 0.5f}}, {24000, {0.5f}}};
    double worst = INFINITY;
    for (const transient_case &f : cases) {
        std::vector<float> input(2 * 96000, 0.0f);
        float input_peak = 0.0f;
        for (size_t i = 0; i < f.values.size(); ++i) {
            input[2 * (f.at + i)] = input[2 * (f.at + i) + 1] = f.values[i];
            input_peak = std::max(input_peak, std::fabs(f.values[i]));
        }
        const engine_run r = m.run(input, factor);
        float peak = 0.0f;
        for (float v : r.output)
            peak = std::max(peak, std::fabs(v));
        worst = std::min(worst, 20.0 * std::log10(peak / input_peak + 1e-300));
    }
    return worst;
}

static std::vector<float> snare_signal(std::vector<uint32_t> *onsets)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0), z(-1.0, 1.0);
    const uint32_t frames = (uint32_t)(0.5 * RATE) + 23 * (uint32_t)(0.5 * RATE) + (uint32_t)RATE;
    std::vector<float> v(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i)  // floor 60 dB below 0.5 (RMS)
        v[2 * i] = v[2 * i + 1] = (float)(0.5e-3 * 1.7320508 * z(rng));
    double high = 0.0;
    for (int b = 0; b < 23; ++b) {
        const uint32_t o = (uint32_t)(0.5 * RATE) + b * (uint32_t)(0.5 * RATE) + (uint32_t)(u(rng) * 1440);
        onsets->push_back(o);
        const double levels = 0.1 * std::pow(8.0, u(rng));
        for (uint32_t i = 0; i < (uint32_t)(0.4 * RATE); ++i) {
            const double t = i / RATE, r = z(rng);
            high = 0.5 * high + 0.5 * r;
            const double x = levels * ((0.8 * r + 0.4 * (r - high)) * std::exp(-t / 0.05) +
                                       0.5 * std::sin(ZWEI_PI * 190.0 * t) * std::exp(-t / 0.03));
            v[2 * (o + i)] += (float)x;
            v[2 * (o + i) + 1] += (float)x;
        }
    }
    return v;
}

static void measure_snare(const std::vector<float> &output, const std::vector<float> &input,
                          const std::vector<uint32_t> &onsets, double *pre_echo, double *loss)
{
    const uint32_t ms = (uint32_t)(RATE / 1000.0);
    auto energy = [&](const std::vector<float> &x, uint32_t from, uint32_t to) {
        double e = 0.0;
        for (uint32_t k = from; k < to; ++k)
            e += (double)x[2 * k] * x[2 * k];
        return e;
    };
    std::vector<double> before, lost;
    for (uint32_t o : onsets) {
        before.push_back(db(energy(output, o - 50 * ms, o - 5 * ms) / energy(output, o, o + 50 * ms)));
        auto contrast = [&](const std::vector<float> &x) {
            return db((energy(x, o, o + 5 * ms) / 5.0) / (energy(x, o - 25 * ms, o - 5 * ms) / 20.0));
        };
        lost.push_back(contrast(input) - contrast(output));
    }
    *pre_echo = median(before);
    *loss = median(lost);
}

// Pitch curve in cents (against 440 Hz) every 10 ms from the analytic
// signal's phase advance over 10 ms, left channel.
static std::vector<double> pitch_curve(const std::vector<float> &x, uint32_t from, uint32_t to,
                                       double fundamental)
{
    const int n = (int)(x.size() / 2);
    fftw_complex *a = fftw_alloc_complex(n);
    fftw_plan forward = fftw_plan_dft_1d(n, a, a, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_1d(n, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) {
        a[i][0] = x[2 * (size_t)i];
        a[i][1] = 0.0;
    }
    fftw_execute(forward);
    for (int k = n / 2 + 1; k < n; ++k)
        a[k][0] = a[k][1] = 0.0;
    fftw_execute(backward);
    std::vector<double> cents;
    const uint32_t w = (uint32_t)(0.01 * RATE);
    for (uint32_t k = from; k + w < to; k += w) {
        const double re = a[k + w][0] * a[k][0] + a[k + w][1] * a[k][1];
        const double im = a[k + w][1] * a[k][0] - a[k + w][0] * a[k][1];
        double d = std::atan2(im, re);
        // The advance over 10 ms is several turns: add the turns a tone
        // near the expected pitch (within 50 Hz) makes.
        const double expected = ZWEI_PI * fundamental * w / RATE;
        d += ZWEI_PI * std::round((expected - d) / ZWEI_PI);
        const double f = d / ZWEI_PI * RATE / w;
        cents.push_back(1200.0 * std::log2(f / 440.0));
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(a);
    return cents;
}

static std::vector<float> vibrato_sine(uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        phase += ZWEI_PI * 440.0 * std::pow(2.0, 30.0 / 1200.0 * std::sin(ZWEI_PI * 5.5 * t)) / RATE;
        v[2 * i] = v[2 * i + 1] = (float)(0.5 * std::sin(phase));
    }
    return v;
}

static void attacks()
{
    const struct {
        const char *name;
        double f;
    } factors[] = {{"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0}, {"0.5", 0.5}, {"2", 2.0}};
    std::vector<uint32_t> positions, onsets;
    std::vector<double> levels;
    const std::vector<float> klicks = click_signal(&positions, &levels);
    const std::vector<float> snare = snare_signal(&onsets);
    const uint32_t vframes = (uint32_t)(4 * RATE);
    const std::vector<float> vib = vibrato_sine(vframes);
    const std::vector<double> vib_in = pitch_curve(vib, (uint32_t)RATE, (uint32_t)(3 * RATE), 440.0);
    for (const auto &f : factors) {
        char title[128];
        std::snprintf(title, sizeof title, "Attacks and moving tones at %s", f.name);
        header(title, "");
        double values[8][2] = {};
        for (int m = 0; m < count; ++m) {
            // An engine whose output arrives earlier or later than its
            // reported delay (Rubber Band at some factors) is measured where
            // its clicks really are: every output of this engine at this
            // factor is moved by the median offset of the click peaks.
            const std::vector<float> raw = engines[m].run(klicks, f.f).output;
            const double ms_offset = measure_clicks(raw, positions, levels).offset;
            const long shift = std::lround(ms_offset * RATE / 1000.0);
            auto aligned = [&](std::vector<float> v) {
                std::vector<float> r(v.size(), 0.0f);
                const long n = (long)(v.size() / 2);
                for (long i = 0; i < n; ++i)
                    if (i + shift >= 0 && i + shift < n) {
                        r[2 * i] = v[2 * (i + shift)];
                        r[2 * i + 1] = v[2 * (i + shift) + 1];
                    }
                return r;
            };
            const click_figures k = measure_clicks(aligned(raw), positions, levels);
            values[0][m] = k.pre_echo;
            values[1][m] = k.decay;
            values[2][m] = k.peak;
            values[7][m] = ms_offset;
            values[3][m] = transients_in_silence(engines[m], f.f);
            measure_snare(aligned(engines[m].run(snare, f.f).output), snare, onsets, &values[4][m],
                          &values[5][m]);
            const std::vector<double> output = pitch_curve(engines[m].run(vib, f.f).output, (uint32_t)RATE,
                                                           (uint32_t)(3 * RATE), 440.0 * f.f);
            const double target = 1200.0 * std::log2(f.f);
            double q = 0.0;
            for (size_t i = 0; i < output.size(); ++i)
                q += (output[i] - vib_in[i] - target) * (output[i] - vib_in[i] - target);
            values[6][m] = std::sqrt(q / (double)output.size());
        }
        const char *lines[] = {"click pre-echo (dB)",       "click decay -20 dB (ms)",
                               "click worst peak (dB)",     "transients in silence (dB)",
                               "snare pre-echo (dB)",       "snare contrast lost (dB)",
                               "vibrato tracking (ct RMS)", "click offset, corrected (ms)"};
        for (int z = 0; z < 8; ++z) {
            std::printf("  %-26s", lines[z]);
            for (int m = 0; m < count; ++m)
                std::printf(" %20.2f", values[z][m]);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
}

// A steady chord (220, 277.18, 329.63 and 440 Hz, 0.15 each, stereo) at
// 432/440: energy of the output farther than 5 Hz from every shifted
// partial, against the whole, over 2^19 frames from 2 s on (Hann window).
static void chord_purity()
{
    header("Steady chord at 432/440: energy outside the partials (dB)", "");
    const double tones[] = {220.0, 277.18, 329.63, 440.0};
    const uint32_t frames = 48000 * 14, n = 1u << 19, from = 2 * 48000;
    std::vector<float> input(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double x = 0.0;
        for (double f : tones)
            x += 0.15 * std::sin(ZWEI_PI * f * i / RATE + f);
        input[2 * i] = input[2 * i + 1] = (float)x;
    }
    std::printf("  %-26s", "outside +-5 Hz");
    for (int m = 0; m < count; ++m) {
        const engine_run r = engines[m].run(input, 432.0 / 440.0);
        double *in = fftw_alloc_real(n);
        fftw_complex *sp = fftw_alloc_complex(n / 2 + 1);
        fftw_plan p = fftw_plan_dft_r2c_1d((int)n, in, sp, FFTW_ESTIMATE);
        for (uint32_t i = 0; i < n; ++i)
            in[i] = r.output[2 * ((size_t)from + i)] * (0.5 - 0.5 * std::cos(ZWEI_PI * i / n));
        fftw_execute(p);
        double all = 0.0, outside = 0.0;
        for (uint32_t k = 1; k <= n / 2; ++k) {
            const double e = sp[k][0] * sp[k][0] + sp[k][1] * sp[k][1];
            const double hz = k * RATE / n;
            bool near = false;
            for (double f : tones)
                near = near || std::fabs(hz - f * 432.0 / 440.0) <= 5.0;
            all += e;
            outside += near ? 0.0 : e;
        }
        fftw_destroy_plan(p);
        fftw_free(in);
        fftw_free(sp);
        std::printf(" %20.1f", db(outside / all));
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Real recordings: every 48 kHz stereo WAV file of a folder (made by
// bench/real_material.sh from Debian packages), each padded with 0.5 s of
// silence on both sides. Log-spectral distance between the output's
// magnitude spectrogram and the input's moved by the factor (the input's
// magnitude read at bin k / factor, linearly interpolated on a grid four
// times as fine as the bins, times 1 / sqrt(factor)): Hann frames of 4096,
// hop 1024, both channels, magnitudes floored 60 dB under the loudest of
// the file's reference; per frame the RMS of the dB differences
// over the bins (fine) or over octave bands (62.5 Hz to 16 kHz, band
// energies), mean over the frames that are not silent, then over the
// files. Round trip: 432/440, then 440/432, against the input itself.

struct spectrogram {
    std::vector<double> mag;  // frames x bins
    int frames;
};

// Hann frames of 4096, hop 1024, transformed with `pad` times as many
// points (the frame zero-padded): pad 4 gives the magnitude between the
// bins of 4096 as well, for reading it at k / factor.
static spectrogram channel_spectrogram(const std::vector<float> &x, int channel, int pad = 1)
{
    const int n = 4096, hop = 1024, size = n * pad, bins = size / 2 + 1;
    const int length = (int)(x.size() / 2);
    spectrogram r{{}, length >= n ? (length - n) / hop + 1 : 0};
    r.mag.resize((size_t)r.frames * bins);
    double *in = fftw_alloc_real(size);
    fftw_complex *sp = fftw_alloc_complex(bins);
    fftw_plan p = fftw_plan_dft_r2c_1d(size, in, sp, FFTW_ESTIMATE);
    for (int i = n; i < size; ++i)
        in[i] = 0.0;
    for (int m = 0; m < r.frames; ++m) {
        for (int i = 0; i < n; ++i)
            in[i] = x[2 * ((size_t)m * hop + i) + channel] * (0.5 - 0.5 * std::cos(ZWEI_PI * i / n));
        fftw_execute(p);
        for (int k = 0; k < bins; ++k)
            r.mag[(size_t)m * bins + k] = std::hypot(sp[k][0], sp[k][1]);
    }
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(sp);
    return r;
}

// Fine and octave-band distance of `output` from `input` moved by `factor`.
static void distance(const std::vector<float> &input, const std::vector<float> &output, double factor,
                     double *fine, double *octaves, double *bias = nullptr)
{
    const int bins = 2049;
    double fine_sum = 0.0, octave_sum = 0.0, bias_sum = 0.0;
    int counted = 0;
    for (int channel = 0; channel < 2; ++channel) {
        // The input's magnitude at k / factor, read on a grid four times as
        // fine as the bins: read between the bins of 4096 alone, a partial's
        // peak would come out up to 0.8 dB low, and an exact shift would seem
        // too loud.
        //
        // Moved by the factor, a spectral density is also scaled by
        // 1 / factor: an octave down, a band's energy comes from twice as
        // many bins, and a tone keeps its window's width, not half of it. Read
        // without it, the exact shift of a steady chord or of noise seemed
        // 3 dB too loud at 0.5 and too quiet at 2.
        const double density = 1.0 / std::sqrt(factor);
        const int pad = 4, fineBins = 4096 * pad / 2 + 1;
        const spectrogram e = channel_spectrogram(input, channel, pad),
                          a = channel_spectrogram(output, channel);
        std::vector<double> ref((size_t)e.frames * bins, 0.0);
        for (int m = 0; m < e.frames; ++m)
            for (int k = 0; k < bins; ++k) {
                const double from = pad * k / factor;
                const int j = (int)from;
                if (j + 1 >= fineBins || from > pad * (bins - 1))
                    continue;
                const double f = from - j;
                const double *z = &e.mag[(size_t)m * fineBins];
                ref[(size_t)m * bins + k] = density * (z[j] * (1.0 - f) + z[j + 1] * f);
            }
        const double limit = *std::max_element(ref.begin(), ref.end()) * 1e-3;
        // Octave bands: bin 4096 / 48000 * 62.5 = 5.33 ... up to 16 kHz.
        const int bands = 9;
        for (int m = 0; m < e.frames; ++m) {
            const double *r = &ref[(size_t)m * bins], *o = &a.mag[(size_t)m * bins];
            if (*std::max_element(r, r + bins) < limit)
                continue;  // silent frame
            double q = 0.0;
            for (int k = 1; k < bins; ++k) {
                const double d = 20.0 * std::log10(std::max(o[k], limit) / std::max(r[k], limit));
                q += d * d;
            }
            fine_sum += std::sqrt(q / (bins - 1));
            double qo = 0.0;
            for (int b = 0; b < bands; ++b) {
                const int k0 = (int)(62.5 * std::pow(2.0, b) * 4096 / RATE);
                const int k1 = (int)(62.5 * std::pow(2.0, b + 1) * 4096 / RATE);
                double er = 0.0, eo = 0.0;
                for (int k = k0; k < k1 && k < bins; ++k) {
                    er += r[k] * r[k];
                    eo += o[k] * o[k];
                }
                const double floor_energy = limit * limit * (k1 - k0);
                const double d = 10.0 * std::log10(std::max(eo, floor_energy) / std::max(er, floor_energy));
                qo += d * d;
                bias_sum += d / bands;
            }
            octave_sum += std::sqrt(qo / bands);
            ++counted;
        }
    }
    *fine = counted ? fine_sum / counted : NAN;
    *octaves = counted ? octave_sum / counted : NAN;
    if (bias)
        *bias = counted ? bias_sum / counted : NAN;
}

// Prints one cell: the mean distance over the files, fine / octave bands, of
// the engine's output at `factor` to the ideal shift; with a `back` factor,
// of the round trip there and back to the input itself.
static void print_mean_distance(const engine &e, const std::vector<std::vector<float>> &files, double factor,
                                double back)
{
    double fine = 0.0, oct = 0.0;
    for (const auto &d : files) {
        double a, b;
        const engine_run there = e.run(d, factor);
        if (back > 0.0)
            distance(d, e.run(there.output, back).output, 1.0, &a, &b);
        else
            distance(d, there.output, factor, &a, &b);
        fine += a;
        oct += b;
    }
    char value[48];
    std::snprintf(value, sizeof value, "%.2f / %.2f", fine / files.size(), oct / files.size());
    std::printf(" %20s", value);
}

// Steady noise of equal-level components 20 Hz to 11 kHz with random
// phases, one period of 2^18 frames, stereo; the components sit on bins of
// that period that a factor num / den moves onto bins again (bin den * q to
// bin num * q), so the noise at the shifted pitch is synthesised exactly.
static std::vector<float> steady_noise(int num, int den, bool shifted)
{
    const int n = 1 << 18;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> phase(0.0, ZWEI_PI);
    double *out = fftw_alloc_real(n);
    fftw_complex *sp = fftw_alloc_complex(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        sp[k][0] = sp[k][1] = 0.0;
    for (int q = 1; den * q * (double)RATE / n < 11000.0; ++q) {
        const double a = phase(rng);
        if (den * q * (double)RATE / n < 20.0)
            continue;
        const int k = shifted ? num * q : den * q;
        sp[k][0] = std::cos(a);
        sp[k][1] = std::sin(a);
    }
    fftw_plan p = fftw_plan_dft_c2r_1d(n, sp, out, FFTW_ESTIMATE);
    fftw_execute(p);
    std::vector<float> x(2 * (size_t)n);
    for (int i = 0; i < n; ++i)
        x[2 * i] = x[2 * i + 1] = (float)(out[i] * 0.002);
    fftw_destroy_plan(p);
    fftw_free(out);
    fftw_free(sp);
    return x;
}

static void real_material(const char *dir, bool each)
{
    std::vector<std::string> names;
    std::vector<std::vector<float>> files;
    std::string command = std::string("ls ") + dir + "/*.wav 2>/dev/null";
    if (FILE *ls = popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, ls)) {
            line[std::strcspn(line, "\n")] = 0;
            wav_daten w{};
            const char *error = "";
            if (wav_lesen(line, &w, &error) != 0 || w.kanaele != 2 || w.rate != RATE) {
                std::printf("  %s: left out (%s)\n", line, error);
                std::free(w.daten);
                continue;
            }
            const size_t pad = (size_t)(0.5 * RATE);
            std::vector<float> v(2 * (pad + w.frames + pad), 0.0f);
            std::memcpy(&v[2 * pad], w.daten, sizeof(float) * 2 * w.frames);
            std::free(w.daten);
            files.push_back(v);
            names.push_back(line);
        }
        pclose(ls);
    }
    if (files.empty()) {
        std::printf("\nReal recordings: no 48 kHz stereo WAV files in %s "
                    "(make them with bench/real_material.sh)\n",
                    dir);
        return;
    }
    char title[160];
    std::snprintf(title, sizeof title,
                  "Real recordings (%zu files): log-spectral distance to the ideal shift, "
                  "fine / octave bands (dB, mean)",
                  files.size());
    header(title, "");
    const struct {
        const char *name;
        double f;
    } factors[] = {{"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0}, {"0.5", 0.5}, {"2", 2.0}};
    // The measure itself: the exact shift of steady noise keeps its level.
    const int ratios[][2] = {{54, 55}, {111, 110}, {1, 2}, {2, 1}};
    std::printf("  exact shift of steady noise, mean octave-band level (dB): ");
    for (int f = 0; f < 4; ++f) {
        double a, b, c;
        distance(steady_noise(ratios[f][0], ratios[f][1], false),
                 steady_noise(ratios[f][0], ratios[f][1], true), factors[f].f, &a, &b, &c);
        std::printf("%s %+.2f", f ? " /" : "", c);
    }
    std::printf("\n");
    for (const auto &f : factors) {
        std::printf("  %-26s", f.name);
        for (int m = 0; m < count; ++m)
            print_mean_distance(engines[m], files, f.f, 0.0);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("  %-26s", "round trip 432/440, back");
    for (int m = 0; m < count; ++m)
        print_mean_distance(engines[m], files, 432.0 / 440.0, 440.0 / 432.0);
    std::printf("\n");
    if (!each)
        return;
    header("Each recording: fine / octave bands / mean octave-band level (dB)", "");
    for (const auto &f : factors) {
        std::printf("  %s\n", f.name);
        for (size_t i = 0; i < files.size(); ++i) {
            const size_t slash = names[i].find_last_of('/');
            std::printf("    %-24s", names[i].c_str() + (slash == std::string::npos ? 0 : slash + 1));
            for (int m = 0; m < count; ++m) {
                double a, b, c;
                distance(files[i], engines[m].run(files[i], f.f).output, f.f, &a, &b, &c);
                char value[48];
                std::snprintf(value, sizeof value, "%.2f / %.2f / %+.2f", a, b, c);
                std::printf(" %20s", value);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

// A dense stand-in for music: every 1.5 s a new chord of six piano-like
// tones (16 slightly stretched harmonics each, decaying), a bass line, a
// string pad with vibrato, and drums (kick, snare, hi-hat) on a 120 bpm
// grid; the voices sit at different places in the stereo image.
static std::vector<float> dense_mix(uint32_t frames)
{
    std::vector<double> l(frames, 0.0), r(frames, 0.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const int chords[4][6] = {{48, 55, 60, 64, 67, 72},
                              {45, 52, 57, 60, 64, 69},
                              {41, 48, 57, 60, 65, 69},
                              {43, 50, 59, 62, 67, 71}};
    auto hz = [](double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); };
    const uint32_t bar = (uint32_t)(1.5 * RATE);
    for (uint32_t t0 = 0, n = 0; t0 < frames; t0 += bar, ++n) {
        const int *chord = chords[n % 4];
        for (int v = 0; v < 6; ++v) {
            const double f = hz(chord[v]), pan = 0.15 + 0.14 * v;
            const double phase0 = 0.7 * v + 0.3 * n;
            for (uint32_t i = 0; i < bar && t0 + i < frames; ++i) {
                const double t = i / RATE, env = std::exp(-t * 1.8) * std::min(1.0, t * 400.0);
                double x = 0.0;
                for (int h = 1; h <= 16; ++h) {
                    const double fh = f * h * std::sqrt(1.0 + 0.0004 * h * h);
                    if (fh > 0.45 * RATE)
                        break;
                    x += std::sin(ZWEI_PI * fh * t + phase0 * h) * std::exp(-t * 0.4 * h) / h;
                }
                x *= 0.05 * env;
                l[t0 + i] += x * (1.0 - pan);
                r[t0 + i] += x * pan;
            }
        }
        // Bass: root two octaves down, two notes per chord.
        for (int half = 0; half < 2; ++half) {
            const double f = hz(chord[0] - 12 + 7 * half);
            const uint32_t s0 = t0 + half * bar / 2;
            for (uint32_t i = 0; i < bar / 2 && s0 + i < frames; ++i) {
                const double t = i / RATE, env = std::exp(-t * 3.0) * std::min(1.0, t * 200.0);
                double x = 0.0;
                for (int h = 1; h <= 10; ++h)
                    x += std::sin(ZWEI_PI * f * h * t) / (h * h);
                l[s0 + i] += 0.12 * env * x;
                r[s0 + i] += 0.12 * env * x;
            }
        }
    }
    // Pad: the chord's upper three tones an octave down, 5 Hz vibrato.
    double phase[3] = {0.0, 1.0, 2.0};
    for (uint32_t i = 0; i < frames; ++i) {
        const int *chord = chords[(i / bar) % 4];
        const double t = i / RATE, vib = std::pow(2.0, 8.0 / 1200.0 * std::sin(ZWEI_PI * 5.0 * t));
        for (int v = 0; v < 3; ++v) {
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(h * phase[v]) / h;
            phase[v] += ZWEI_PI * hz(chord[3 + v] - 12) * vib / RATE;
            l[i] += 0.012 * x * (v == 0 ? 1.0 : 0.5);
            r[i] += 0.012 * x * (v == 2 ? 1.0 : 0.5);
        }
    }
    // Drums on eighth notes at 120 bpm.
    const uint32_t eighth = (uint32_t)(0.25 * RATE);
    for (uint32_t s0 = 0, n = 0; s0 < frames; s0 += eighth, ++n) {
        double low = 0.0, high = 0.0;
        for (uint32_t i = 0; i < eighth && s0 + i < frames; ++i) {
            const double t = i / RATE, noise = uniform(rng);
            high = 0.3 * high + 0.7 * noise;
            low = 0.9 * low + 0.1 * noise;
            double x = 0.08 * (noise - high) * std::exp(-t * 60.0);  // hi-hat
            if (n % 4 == 0)                                          // kick
                x += 0.5 * std::sin(ZWEI_PI * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) *
                     std::exp(-t * 12.0);
            if (n % 4 == 2)  // snare
                x += (0.25 * noise + 0.15 * std::sin(ZWEI_PI * 190.0 * t)) * std::exp(-t * 25.0);
            l[s0 + i] += 0.9 * x;
            r[s0 + i] += 0.9 * x + 0.02 * low;
        }
    }
    std::vector<float> v(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        v[2 * i] = (float)l[i];
        v[2 * i + 1] = (float)r[i];
    }
    return v;
}

static void speed(const char *file)
{
    header("Speed: stereo in calls of 512 frames, x real time on one core (median of 5)", "");
    const std::vector<float> sine = stereo_sine(440.0, FRAMES);
    const std::vector<float> mix = dense_mix(FRAMES);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> white(2 * (size_t)FRAMES);
    for (float &v : white)
        v = noise(rng);
    std::vector<float> music;
    std::string music_name;
    if (file) {
        wav_daten w{};
        const char *error = "";
        if (wav_lesen(file, &w, &error) != 0)
            std::printf("  %s: %s\n", file, error);
        else if (w.kanaele != 2 || w.rate != RATE)
            std::printf("  %s: not stereo at 48000 Hz, left out\n", file);
        else {
            music.assign(w.daten, w.daten + 2 * (size_t)w.frames);
            const char *slash = std::strrchr(file, '/');
            music_name = std::string(slash ? slash + 1 : file);
            if (music_name.size() > 20)
                music_name.resize(20);
            music_name += " (file)";
        }
        std::free(w.daten);
    }
    struct signal {
        std::string name;
        const std::vector<float> *sig;
    };
    std::vector<signal> signals = {{"sine 440 Hz at 432/440", &sine},
                                   {"dense mix at 432/440", &mix},
                                   {"white noise at 432/440", &white}};
    if (!music.empty())
        signals.push_back({music_name, &music});
    // Each engine through all signals before the next engine starts: what
    // one engine leaves in the process (a heap grown and split by its
    // allocations) must not weigh on the other's figures. Median of five:
    // the machine is shared.
    std::vector<double> times(signals.size() * count);
    for (int m = 0; m < count; ++m)
        for (size_t k = 0; k < signals.size(); ++k) {
            double timings[5];
            for (double &z : timings)
                z = engines[m].run(*signals[k].sig, 432.0 / 440.0).seconds;
            std::sort(timings, timings + 5);
            const double duration = (double)(signals[k].sig->size() / 2) / RATE;
            times[k * count + m] = duration / (timings[2] > 1e-9 ? timings[2] : 1e-9);
        }
    for (size_t k = 0; k < signals.size(); ++k) {
        std::printf("  %-26s", signals[k].name.c_str());
        for (int m = 0; m < count; ++m)
            std::printf(" %20.1f", times[k * count + m]);
        std::printf("\n");
    }
    std::printf("  %-26s", "latency at 432/440 (ms)");
    for (int m = 0; m < count; ++m) {
        const engine_run r = engines[m].run(std::vector<float>(2 * 4096, 0.0f), 432.0 / 440.0);
        std::printf(" %20.1f", 1000.0 * r.latency);
    }
    std::printf("\n");
}

int main(int argc, char **argv)
{
    const char *file = nullptr;
    int parts = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t len = std::strlen(argv[i]);
        if (len > 4 && std::strcmp(argv[i] + len - 4, ".wav") == 0)
            file = argv[i];
        else
            ++parts;
    }
    const bool everything = parts == 0;
    auto wants = [&](const char *name) {
        if (everything)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return true;
        return false;
    };
    std::printf("dravel_stretch against its peers, stereo at 48000 Hz, calls of %d frames\n", BLOCK);
    if (wants("pitch") || wants("stereo"))
        pitch_and_stereo(wants("pitch"), wants("stereo"));
    if (wants("unity"))
        unity();
    if (wants("preecho"))
        pre_echo();
    if (wants("vibrato"))
        vibrato();
    if (wants("chord"))
        chord_purity();
    if (wants("attacks"))
        attacks();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "real") == 0 || std::strcmp(argv[i], "real-each") == 0)
            real_material(argv[i + 1], std::strcmp(argv[i], "real-each") == 0);
    if (wants("speed"))
        speed(file);
    return 0;
}
