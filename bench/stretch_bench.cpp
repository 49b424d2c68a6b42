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
static const double TWO_PI = 6.283185307179586;
static const int BLOCK = 512;

struct lauf {
    std::vector<float> aus;  // interleaved stereo, aligned with the input
    double sekunden;         // processor time of the block loop
    double latenz;           // seconds
    bool ok;
};

// Ours: the input followed by one latency of silence, in calls of 512 frames;
// the output from the latency on lines up with the input.
static lauf lauf_dravel(const std::vector<float> &ein, double faktor)
{
    lauf r{std::vector<float>(ein.size(), 0.0f), 0.0, 0.0, false};
    dv_stretch *s = dv_stretch_create(RATE, 2, BLOCK, 0);
    if (!s)
        return r;
    dv_stretch_set_factor(s, faktor);
    dv_stretch_reset(s);
    const uint32_t lat = (uint32_t)std::lround(RATE * dv_stretch_latency_seconds(s));
    const uint32_t n = (uint32_t)(ein.size() / 2), gesamt = n + lat;
    std::vector<float> e(2 * (size_t)gesamt, 0.0f), a(2 * (size_t)gesamt, 0.0f);
    std::memcpy(e.data(), ein.data(), sizeof(float) * ein.size());
    const clock_t t0 = clock();
    for (uint32_t at = 0; at < gesamt; at += BLOCK) {
        const uint32_t m = gesamt - at < (uint32_t)BLOCK ? gesamt - at : (uint32_t)BLOCK;
        dv_stretch_set_channel(s, 0, &e[2 * at], 2, &a[2 * at], 2);
        dv_stretch_set_channel(s, 1, &e[2 * at + 1], 2, &a[2 * at + 1], 2);
        dv_stretch_process(s, (int)m);
    }
    r.sekunden = (double)(clock() - t0) / CLOCKS_PER_SEC;
    r.latenz = dv_stretch_latency_seconds(s);
    dv_stretch_destroy(s);
    std::memcpy(r.aus.data(), &a[2 * (size_t)lat], sizeof(float) * ein.size());
    r.ok = true;
    return r;
}

#ifdef DRAVEL_HAVE_RUBBERBAND
static lauf lauf_rubberband(const std::vector<float> &ein, double faktor)
{
    using RubberBand::RubberBandStretcher;
    lauf r{std::vector<float>(ein.size(), 0.0f), 0.0, 0.0, false};
    RubberBandStretcher rb((size_t)RATE, 2,
                           RubberBandStretcher::OptionProcessRealTime |
                               RubberBandStretcher::OptionEngineFiner,
                           1.0, faktor);
    rb.setMaxProcessSize(BLOCK);
    const size_t pad = rb.getPreferredStartPad();
    const size_t delay = rb.getStartDelay();
    r.latenz = (double)delay / RATE;
    const size_t n = ein.size() / 2;
    // Pad, signal, and enough silence behind it to push the tail out.
    const size_t gesamt = pad + n + delay + 4 * BLOCK;
    std::vector<float> l(gesamt, 0.0f), rr(gesamt, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        l[pad + i] = ein[2 * i];
        rr[pad + i] = ein[2 * i + 1];
    }
    std::vector<float> ol(gesamt + 8 * BLOCK, 0.0f), orr(gesamt + 8 * BLOCK, 0.0f);
    size_t raus = 0;
    const clock_t t0 = clock();
    for (size_t at = 0; at < gesamt; at += BLOCK) {
        const size_t m = gesamt - at < (size_t)BLOCK ? gesamt - at : (size_t)BLOCK;
        const float *ptr[2] = {&l[at], &rr[at]};
        rb.process(ptr, m, false);
        int avail;
        while ((avail = rb.available()) > 0) {
            size_t want = (size_t)avail;
            if (raus + want > ol.size())
                want = ol.size() - raus;
            if (want == 0)
                break;
            float *optr[2] = {&ol[raus], &orr[raus]};
            raus += rb.retrieve(optr, want);
        }
    }
    r.sekunden = (double)(clock() - t0) / CLOCKS_PER_SEC;
    for (size_t i = 0; i < n && delay + i < raus; ++i) {
        r.aus[2 * i] = ol[delay + i];
        r.aus[2 * i + 1] = orr[delay + i];
    }
    r.ok = true;
    return r;
}
#endif

struct motor {
    const char *name;
    lauf (*run)(const std::vector<float> &, double);
};

static const motor motoren[] = {
    {"dravel_stretch", lauf_dravel},
#ifdef DRAVEL_HAVE_RUBBERBAND
    {"Rubber Band R3", lauf_rubberband},
#endif
};
static const int anzahl = (int)(sizeof motoren / sizeof motoren[0]);

static std::vector<float> stereo_sinus(double ton, uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin((double)i * (TWO_PI * ton) / RATE);
        v[2 * i] = (float)x;
        v[2 * i + 1] = (float)-x;
    }
    return v;
}

static const uint32_t FRAMES = 672000, FENSTER = 432000, ERSTER = FRAMES - 512 - FENSTER;

// -inf for an exact zero (printed as "-inf").
static double db(double v) { return v > 0.0 ? 10.0 * std::log10(v) : -INFINITY; }

// Energy left after removing the best-fitting sine of frequency f from the
// left channel of the window, relative to the window's energy: whatever is
// not the pure shifted tone (ripple, sidebands, noise).
static double rest_nach_sinus(const std::vector<float> &aus, double f)
{
    const double w = TWO_PI * f / RATE;
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0, yy = 0.0;
    for (uint32_t k = ERSTER; k < ERSTER + FENSTER; ++k) {
        const double c = std::cos(w * k), s = std::sin(w * k), y = aus[2 * (size_t)k];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y * c;
        ys += y * s;
        yy += y * y;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double rest = 0.0;
    for (uint32_t k = ERSTER; k < ERSTER + FENSTER; ++k) {
        const double e = aus[2 * (size_t)k] - a * std::cos(w * k) - b * std::sin(w * k);
        rest += e * e;
    }
    return rest / yy;
}

static void kopf(const char *titel, const char *spalte)
{
    std::printf("\n%s\n  %-26s", titel, "");
    for (int m = 0; m < anzahl; ++m)
        std::printf(" %20s", motoren[m].name);
    std::printf("\n  %-26s", spalte);
    for (int m = 0; m < anzahl; ++m)
        std::printf(" %20s", "");
    std::printf("\n");
}

static void pitch_und_stereo(bool pitch, bool stereo)
{
    const double toene[] = {220.0, 440.0, 880.0};
    const struct {
        const char *name;
        double f;
    } faktoren[] = {{"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0},
                    {"528/440", 528.0 / 440.0}, {"0.5", 0.5}};
    double schlimmst[2][4] = {{0.0, -INFINITY, -INFINITY}, {0.0, -INFINITY, -INFINITY}};
    std::vector<std::string> zeilen;
    if (pitch)
        kopf("Pitch: deviation from tone x factor (cents), mess_dft over 9 s;\n"
             "  residual: what is not the ideal sine (dB)", "case: cents / residual");
    for (double ton : toene)
        for (const auto &f : faktoren) {
            // One second more than dravel-check's 14 s: the outputs here are
            // aligned with the input, and the window must not reach the
            // abrupt end of the tone, which every engine smears.
            const std::vector<float> ein = stereo_sinus(ton, FRAMES + 48000);
            char label[64];
            std::snprintf(label, sizeof label, "%4.0f Hz x %s", ton, f.name);
            std::string zeile = "  " + std::string(label) + std::string(26 - std::strlen(label), ' ');
            for (int m = 0; m < anzahl; ++m) {
                const lauf r = motoren[m].run(ein, f.f);
                const double ideal = ton * f.f;
                const double got = mess_dft(&r.aus[2 * (size_t)ERSTER], 2, FENSTER, RATE, 0.9 * ideal,
                                            1.1 * ideal);
                const double ct = mess_cent(got, ideal);
                double links = 0.0, summe = 0.0;
                for (uint32_t k = ERSTER; k < ERSTER + FENSTER; ++k) {
                    const double a = r.aus[2 * k], b = r.aus[2 * k + 1];
                    links += a * a;
                    summe += (a + b) * (a + b);
                }
                const double st = db(summe / links);
                const double rest = db(rest_nach_sinus(r.aus, ideal));
                if (std::fabs(ct) > schlimmst[m][0])
                    schlimmst[m][0] = std::fabs(ct);
                if (st > schlimmst[m][1])
                    schlimmst[m][1] = st;
                if (rest > schlimmst[m][2])
                    schlimmst[m][2] = rest;
                char wert[48], zelle[64];
                std::snprintf(wert, sizeof wert, "%+.4f / %.1f", ct, rest);
                std::snprintf(zelle, sizeof zelle, " %20s", wert);
                zeile += zelle;
            }
            if (pitch)
                std::printf("%s\n", zeile.c_str());
            std::fflush(stdout);
        }
    if (pitch) {
        std::printf("  %-26s", "worst");
        for (int m = 0; m < anzahl; ++m) {
            char wert[48];
            std::snprintf(wert, sizeof wert, "%.4f / %.1f", schlimmst[m][0], schlimmst[m][2]);
            std::printf(" %20s", wert);
        }
        std::printf("\n");
    }
    if (stereo) {
        kopf("Stereo: left + right against left (dB), worst of the 12 cases (-inf: exact)", "");
        std::printf("  %-26s", "L+R / L");
        for (int m = 0; m < anzahl; ++m)
            std::printf(" %20.1f", schlimmst[m][1]);
        std::printf("\n");
    }
}

static void einheit()
{
    kopf("Unity: factor 1, output against the input delayed by the latency (dB)", "");
    const uint32_t frames = 48000 * 6;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> rauschen(-0.25f, 0.25f);
    std::vector<float> ein(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float t = 0.4f * (float)std::sin(TWO_PI * 440.0 * i / RATE);
        ein[2 * i] = t + rauschen(rng);
        ein[2 * i + 1] = -t + rauschen(rng);
    }
    std::printf("  %-26s", "at own latency / best lag");
    for (int m = 0; m < anzahl; ++m) {
        const lauf r = motoren[m].run(ein, 1.0);
        // Also at the lag (within +-600 frames) where the output fits best,
        // so a latency misreported by a few frames is not counted as damage.
        double eigen = 0.0, best = INFINITY;
        for (int lag = -600; lag <= 600; ++lag) {
            double sig = 0.0, diff = 0.0;
            for (size_t k = 2 * 48000; k < frames - 2 * 48000; ++k)
                for (int c = 0; c < 2; ++c) {
                    const double x = ein[2 * k + c], y = r.aus[2 * (k + lag) + c];
                    sig += x * x;
                    diff += (y - x) * (y - x);
                }
            const double d = db(diff / sig);
            if (lag == 0)
                eigen = d;
            if (d < best)
                best = d;
        }
        char wert[48];
        std::snprintf(wert, sizeof wert, "%.1f / %.1f", eigen, best);
        std::printf(" %20s", wert);
    }
    std::printf("\n");
}

static void vorecho()
{
    kopf("Pre-echo: 1 kHz bursts at 432/440, 50 ms before vs after onset (dB)", "");
    const double tau = 0.033, abstand = 0.75;
    const int bursts = 12;
    const uint32_t frames = (uint32_t)((0.5 + abstand * bursts + 0.5) * RATE);
    std::vector<float> ein(2 * (size_t)frames, 0.0f);
    std::vector<uint32_t> onsets;
    for (int b = 0; b < bursts; ++b) {
        // Onsets fall at varied positions within the engine's hop.
        const uint32_t o = (uint32_t)((0.5 + abstand * b) * RATE) + (uint32_t)(b * 137);
        onsets.push_back(o);
        for (uint32_t i = 0; i < (uint32_t)(0.6 * RATE); ++i) {
            const double t = i / RATE;
            const float x = (float)(0.5 * std::sin(TWO_PI * 1000.0 * t) * std::exp(-t / tau));
            ein[2 * (o + i)] = x;
            ein[2 * (o + i) + 1] = x;
        }
    }
    const uint32_t w = (uint32_t)(0.05 * RATE);
    std::printf("  %-26s", "mean (energy) / worst");
    for (int m = 0; m < anzahl; ++m) {
        const lauf r = motoren[m].run(ein, 432.0 / 440.0);
        double vor = 0.0, nach = 0.0, worst = -1e9;
        for (uint32_t o : onsets) {
            double v = 0.0, n = 0.0;
            for (uint32_t i = 0; i < w; ++i) {
                v += (double)r.aus[2 * (o - w + i)] * r.aus[2 * (o - w + i)];
                n += (double)r.aus[2 * (o + i)] * r.aus[2 * (o + i)];
            }
            vor += v;
            nach += n;
            if (db(v / n) > worst)
                worst = db(v / n);
        }
        char zelle[64];
        std::snprintf(zelle, sizeof zelle, "%.1f / %.1f", db(vor / nach), worst);
        std::printf(" %20s", zelle);
    }
    std::printf("\n");
}

static std::vector<float> vibrato_ton(double grund, uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        const double f = grund * std::pow(2.0, 5.0 / 1200.0 * std::sin(TWO_PI * 5.0 * t));
        const double am = 1.0 + 0.3 * std::sin(TWO_PI * 0.7 * t);
        double x = 0.0;
        for (int h = 1; h <= 12; ++h)
            x += 0.3 / h * am * std::sin(h * phase + 0.5 * h * h);
        phase += TWO_PI * f / RATE;
        v[2 * i] = (float)x;
        v[2 * i + 1] = (float)x;
    }
    return v;
}

// Magnitude spectra (left channel) of Hann frames of 4096, hop 1024, from
// frame `von` for `anzahl_frames` frames.
static std::vector<double> stft_betraege(const std::vector<float> &x, uint32_t von, int frames)
{
    const int n = 4096, hop = 1024, bins = n / 2 + 1;
    std::vector<double> out((size_t)frames * bins);
    double *in = fftw_alloc_real(n);
    fftw_complex *sp = fftw_alloc_complex(bins);
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in, sp, FFTW_ESTIMATE);
    for (int m = 0; m < frames; ++m) {
        for (int i = 0; i < n; ++i)
            in[i] = x[2 * ((size_t)von + (size_t)m * hop + i)] * (0.5 - 0.5 * std::cos(TWO_PI * i / n));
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
    kopf("Vibrato tone at 432/440 against the ideal 216 Hz synthesis: LSD / SC (dB)", "");
    const uint32_t frames = 48000 * 8;
    const std::vector<float> ein = vibrato_ton(220.0, frames);
    const std::vector<float> ideal = vibrato_ton(216.0, frames);
    const int n = 4096, bins = n / 2 + 1, anzahl_frames = (48000 * 5 - n) / 1024;
    const std::vector<double> ref = stft_betraege(ideal, 2 * 48000, anzahl_frames);
    double grenze = 0.0;
    for (double v : ref)
        grenze = std::max(grenze, v);
    grenze *= 1e-3;  // 60 dB below the largest magnitude
    std::printf("  %-26s", "LSD / SC");
    for (int m = 0; m < anzahl; ++m) {
        const lauf r = motoren[m].run(ein, 432.0 / 440.0);
        const std::vector<double> got = stft_betraege(r.aus, 2 * 48000, anzahl_frames);
        double lsd = 0.0, diff = 0.0, norm = 0.0;
        for (int f = 0; f < anzahl_frames; ++f) {
            double sum = 0.0;
            for (int k = 0; k < bins; ++k) {
                const size_t i = (size_t)f * bins + k;
                const double a = 20.0 * std::log10(std::max(got[i], grenze));
                const double b = 20.0 * std::log10(std::max(ref[i], grenze));
                sum += (a - b) * (a - b);
                diff += (got[i] - ref[i]) * (got[i] - ref[i]);
                norm += ref[i] * ref[i];
            }
            lsd += std::sqrt(sum / bins);
        }
        char wert[48];
        std::snprintf(wert, sizeof wert, "%.2f / %.1f", lsd / anzahl_frames, db(diff / norm));
        std::printf(" %20s", wert);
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
//                        the last 0.5 ms block within 20 dB of the loudest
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

struct klick_werte {
    double vorecho, abklingen, spitze, versatz;
};

static std::vector<float> klick_signal(std::vector<uint32_t> *orte, std::vector<double> *pegel)
{
    std::mt19937 rng(49);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    uint32_t at = (uint32_t)(0.5 * RATE);
    for (int i = 0; i < 49; ++i) {
        at += (uint32_t)((0.35 + 0.15 * u(rng)) * RATE);
        orte->push_back(at);
        pegel->push_back(0.05 * std::pow(18.0, u(rng)));
    }
    std::vector<float> v(2 * (size_t)(at + RATE), 0.0f);
    for (size_t i = 0; i < orte->size(); ++i)
        v[2 * (size_t)(*orte)[i]] = v[2 * (size_t)(*orte)[i] + 1] = (float)(*pegel)[i];
    return v;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

static klick_werte klicks_messen(const std::vector<float> &aus, const std::vector<uint32_t> &orte,
                                 const std::vector<double> &pegel)
{
    std::vector<double> vor, abkl, versatz;
    double spitze = INFINITY;
    const uint32_t ms = (uint32_t)(RATE / 1000.0), block = ms / 2;
    for (size_t i = 0; i < orte.size(); ++i) {
        const uint32_t o = orte[i];
        const double a = pegel[i];
        double e = 0.0;
        for (uint32_t k = o - 50 * ms; k < o - 5 * ms; ++k)
            e += (double)aus[2 * k] * aus[2 * k];
        vor.push_back(db(e / (a * a)));
        uint32_t top = o - 10 * ms;
        for (uint32_t k = o - 10 * ms; k < o + 10 * ms; ++k)
            if (std::fabs(aus[2 * k]) > std::fabs(aus[2 * top]))
                top = k;
        spitze = std::min(spitze, 20.0 * std::log10(std::fabs(aus[2 * top]) / a + 1e-300));
        versatz.push_back(((double)top - (double)o) / ms);
        // Envelope in 0.5 ms blocks from 50 ms before to 150 ms after.
        const uint32_t b0 = o - 50 * ms, nb = 400;
        std::vector<double> env(nb, 0.0);
        for (uint32_t b = 0; b < nb; ++b)
            for (uint32_t k = 0; k < block; ++k) {
                const double x = aus[2 * (size_t)(b0 + b * block + k)];
                env[b] += x * x;
            }
        const double loud = *std::max_element(env.begin(), env.end());
        uint32_t last = 0;
        for (uint32_t b = 0; b < nb; ++b)
            if (env[b] >= loud * 0.01)
                last = b;
        const double ende = (double)(b0 + (last + 1) * block);
        abkl.push_back(std::max(0.0, (ende - (double)top) / ms));
    }
    return {median(vor), median(abkl), spitze, median(versatz)};
}

static double stille_transienten(const motor &m, double faktor)
{
    struct fall {
        uint32_t at;
        std::vector<float> werte;
    } faelle[] = {{22419, {0.5f, -0.5f}}, {24000, {1.0f, 0.5f}}, {24000, {0.5f, 1.0f, 0.5f}},
                  {24000, {0.5f}}};
    double schlimmst = INFINITY;
    for (const fall &f : faelle) {
        std::vector<float> ein(2 * 96000, 0.0f);
        float spitze_ein = 0.0f;
        for (size_t i = 0; i < f.werte.size(); ++i) {
            ein[2 * (f.at + i)] = ein[2 * (f.at + i) + 1] = f.werte[i];
            spitze_ein = std::max(spitze_ein, std::fabs(f.werte[i]));
        }
        const lauf r = m.run(ein, faktor);
        float spitze = 0.0f;
        for (float v : r.aus)
            spitze = std::max(spitze, std::fabs(v));
        schlimmst = std::min(schlimmst, 20.0 * std::log10(spitze / spitze_ein + 1e-300));
    }
    return schlimmst;
}

static std::vector<float> snare_signal(std::vector<uint32_t> *onsets)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0), z(-1.0, 1.0);
    const uint32_t frames = (uint32_t)(0.5 * RATE) + 23 * (uint32_t)(0.5 * RATE) + (uint32_t)RATE;
    std::vector<float> v(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i)  // floor 60 dB below 0.5 (RMS)
        v[2 * i] = v[2 * i + 1] = (float)(0.5e-3 * 1.7320508 * z(rng));
    double hoch = 0.0;
    for (int b = 0; b < 23; ++b) {
        const uint32_t o = (uint32_t)(0.5 * RATE) + b * (uint32_t)(0.5 * RATE) + (uint32_t)(u(rng) * 1440);
        onsets->push_back(o);
        const double pegel = 0.1 * std::pow(8.0, u(rng));
        for (uint32_t i = 0; i < (uint32_t)(0.4 * RATE); ++i) {
            const double t = i / RATE, r = z(rng);
            hoch = 0.5 * hoch + 0.5 * r;
            const double x = pegel * ((0.8 * r + 0.4 * (r - hoch)) * std::exp(-t / 0.05) +
                                      0.5 * std::sin(TWO_PI * 190.0 * t) * std::exp(-t / 0.03));
            v[2 * (o + i)] += (float)x;
            v[2 * (o + i) + 1] += (float)x;
        }
    }
    return v;
}

static void snare_messen(const std::vector<float> &aus, const std::vector<float> &ein,
                         const std::vector<uint32_t> &onsets, double *vorecho, double *verlust)
{
    const uint32_t ms = (uint32_t)(RATE / 1000.0);
    auto energie = [&](const std::vector<float> &x, uint32_t von, uint32_t bis) {
        double e = 0.0;
        for (uint32_t k = von; k < bis; ++k)
            e += (double)x[2 * k] * x[2 * k];
        return e;
    };
    std::vector<double> vor, los;
    for (uint32_t o : onsets) {
        vor.push_back(db(energie(aus, o - 50 * ms, o - 5 * ms) / energie(aus, o, o + 50 * ms)));
        auto kontrast = [&](const std::vector<float> &x) {
            return db((energie(x, o, o + 5 * ms) / 5.0) / (energie(x, o - 25 * ms, o - 5 * ms) / 20.0));
        };
        los.push_back(kontrast(ein) - kontrast(aus));
    }
    *vorecho = median(vor);
    *verlust = median(los);
}

// Pitch curve in cents (against 440 Hz) every 10 ms from the analytic
// signal's phase advance over 10 ms, left channel.
static std::vector<double> tonhoehe(const std::vector<float> &x, uint32_t von, uint32_t bis,
                                    double grund)
{
    const int n = (int)(x.size() / 2);
    fftw_complex *a = fftw_alloc_complex(n);
    fftw_plan hin = fftw_plan_dft_1d(n, a, a, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_plan her = fftw_plan_dft_1d(n, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) {
        a[i][0] = x[2 * (size_t)i];
        a[i][1] = 0.0;
    }
    fftw_execute(hin);
    for (int k = n / 2 + 1; k < n; ++k)
        a[k][0] = a[k][1] = 0.0;
    fftw_execute(her);
    std::vector<double> cents;
    const uint32_t w = (uint32_t)(0.01 * RATE);
    for (uint32_t k = von; k + w < bis; k += w) {
        const double re = a[k + w][0] * a[k][0] + a[k + w][1] * a[k][1];
        const double im = a[k + w][1] * a[k][0] - a[k + w][0] * a[k][1];
        double d = std::atan2(im, re);
        // The advance over 10 ms is several turns: add the turns a tone
        // near the expected pitch (within 50 Hz) makes.
        const double erwartet = TWO_PI * grund * w / RATE;
        d += TWO_PI * std::round((erwartet - d) / TWO_PI);
        const double f = d / TWO_PI * RATE / w;
        cents.push_back(1200.0 * std::log2(f / 440.0));
    }
    fftw_destroy_plan(hin);
    fftw_destroy_plan(her);
    fftw_free(a);
    return cents;
}

static std::vector<float> vibrato_sinus(uint32_t frames)
{
    std::vector<float> v(2 * (size_t)frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        phase += TWO_PI * 440.0 * std::pow(2.0, 30.0 / 1200.0 * std::sin(TWO_PI * 5.5 * t)) / RATE;
        v[2 * i] = v[2 * i + 1] = (float)(0.5 * std::sin(phase));
    }
    return v;
}

static void attacken()
{
    const struct {
        const char *name;
        double f;
    } faktoren[] = {{"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0}, {"0.5", 0.5}, {"2", 2.0}};
    std::vector<uint32_t> orte, onsets;
    std::vector<double> pegel;
    const std::vector<float> klicks = klick_signal(&orte, &pegel);
    const std::vector<float> snare = snare_signal(&onsets);
    const uint32_t vframes = (uint32_t)(4 * RATE);
    const std::vector<float> vib = vibrato_sinus(vframes);
    const std::vector<double> vib_ein = tonhoehe(vib, (uint32_t)RATE, (uint32_t)(3 * RATE), 440.0);
    for (const auto &f : faktoren) {
        char titel[128];
        std::snprintf(titel, sizeof titel, "Attacks and moving tones at %s", f.name);
        kopf(titel, "");
        double werte[8][2] = {};
        for (int m = 0; m < anzahl; ++m) {
            // An engine whose output arrives earlier or later than its
            // reported delay (Rubber Band at some factors) is measured where
            // its clicks really are: every output of this engine at this
            // factor is moved by the median offset of the click peaks.
            const std::vector<float> roh = motoren[m].run(klicks, f.f).aus;
            const double ms_versatz = klicks_messen(roh, orte, pegel).versatz;
            const long schieben = std::lround(ms_versatz * RATE / 1000.0);
            auto ausgerichtet = [&](std::vector<float> v) {
                std::vector<float> r(v.size(), 0.0f);
                const long n = (long)(v.size() / 2);
                for (long i = 0; i < n; ++i)
                    if (i + schieben >= 0 && i + schieben < n) {
                        r[2 * i] = v[2 * (i + schieben)];
                        r[2 * i + 1] = v[2 * (i + schieben) + 1];
                    }
                return r;
            };
            const klick_werte k = klicks_messen(ausgerichtet(roh), orte, pegel);
            werte[0][m] = k.vorecho;
            werte[1][m] = k.abklingen;
            werte[2][m] = k.spitze;
            werte[7][m] = ms_versatz;
            werte[3][m] = stille_transienten(motoren[m], f.f);
            snare_messen(ausgerichtet(motoren[m].run(snare, f.f).aus), snare, onsets, &werte[4][m],
                         &werte[5][m]);
            const std::vector<double> aus = tonhoehe(motoren[m].run(vib, f.f).aus, (uint32_t)RATE,
                                                     (uint32_t)(3 * RATE), 440.0 * f.f);
            const double soll = 1200.0 * std::log2(f.f);
            double q = 0.0;
            for (size_t i = 0; i < aus.size(); ++i)
                q += (aus[i] - vib_ein[i] - soll) * (aus[i] - vib_ein[i] - soll);
            werte[6][m] = std::sqrt(q / (double)aus.size());
        }
        const char *zeilen[] = {"click pre-echo (dB)",       "click decay -20 dB (ms)",
                                "click worst peak (dB)",     "transients in silence (dB)",
                                "snare pre-echo (dB)",       "snare contrast lost (dB)",
                                "vibrato tracking (ct RMS)", "click offset, corrected (ms)"};
        for (int z = 0; z < 8; ++z) {
            std::printf("  %-26s", zeilen[z]);
            for (int m = 0; m < anzahl; ++m)
                std::printf(" %20.2f", werte[z][m]);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
}

// A steady chord (220, 277.18, 329.63 and 440 Hz, 0.15 each, stereo) at
// 432/440: energy of the output farther than 5 Hz from every shifted
// partial, against the whole, over 2^19 frames from 2 s on (Hann window).
static void akkord_reinheit()
{
    kopf("Steady chord at 432/440: energy outside the partials (dB)", "");
    const double toene[] = {220.0, 277.18, 329.63, 440.0};
    const uint32_t frames = 48000 * 14, n = 1u << 19, von = 2 * 48000;
    std::vector<float> ein(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double x = 0.0;
        for (double f : toene)
            x += 0.15 * std::sin(TWO_PI * f * i / RATE + f);
        ein[2 * i] = ein[2 * i + 1] = (float)x;
    }
    std::printf("  %-26s", "outside +-5 Hz");
    for (int m = 0; m < anzahl; ++m) {
        const lauf r = motoren[m].run(ein, 432.0 / 440.0);
        double *in = fftw_alloc_real(n);
        fftw_complex *sp = fftw_alloc_complex(n / 2 + 1);
        fftw_plan p = fftw_plan_dft_r2c_1d((int)n, in, sp, FFTW_ESTIMATE);
        for (uint32_t i = 0; i < n; ++i)
            in[i] = r.aus[2 * ((size_t)von + i)] * (0.5 - 0.5 * std::cos(TWO_PI * i / n));
        fftw_execute(p);
        double alles = 0.0, draussen = 0.0;
        for (uint32_t k = 1; k <= n / 2; ++k) {
            const double e = sp[k][0] * sp[k][0] + sp[k][1] * sp[k][1];
            const double hz = k * RATE / n;
            bool nah = false;
            for (double f : toene)
                nah = nah || std::fabs(hz - f * 432.0 / 440.0) <= 5.0;
            alles += e;
            draussen += nah ? 0.0 : e;
        }
        fftw_destroy_plan(p);
        fftw_free(in);
        fftw_free(sp);
        std::printf(" %20.1f", db(draussen / alles));
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Real recordings: every 48 kHz stereo WAV file of a folder (made by
// bench/real_material.sh from Debian packages), each padded with 0.5 s of
// silence on both sides. Log-spectral distance between the output's
// magnitude spectrogram and the input's moved by the factor (the input's
// magnitude read at bin k / factor, linearly interpolated): Hann frames of
// 4096, hop 1024, both channels, magnitudes floored 60 dB under the
// loudest of the file's reference; per frame the RMS of the dB differences
// over the bins (fine) or over octave bands (62.5 Hz to 16 kHz, band
// energies), mean over the frames that are not silent, then over the
// files. Round trip: 432/440, then 440/432, against the input itself.

struct spektrogramm {
    std::vector<double> betrag;  // frames x bins
    int frames;
};

static spektrogramm spektrum_kanal(const std::vector<float> &x, int kanal)
{
    const int n = 4096, hop = 1024, bins = n / 2 + 1;
    const int laenge = (int)(x.size() / 2);
    spektrogramm r{{}, laenge >= n ? (laenge - n) / hop + 1 : 0};
    r.betrag.resize((size_t)r.frames * bins);
    double *in = fftw_alloc_real(n);
    fftw_complex *sp = fftw_alloc_complex(bins);
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in, sp, FFTW_ESTIMATE);
    for (int m = 0; m < r.frames; ++m) {
        for (int i = 0; i < n; ++i)
            in[i] = x[2 * ((size_t)m * hop + i) + kanal] * (0.5 - 0.5 * std::cos(TWO_PI * i / n));
        fftw_execute(p);
        for (int k = 0; k < bins; ++k)
            r.betrag[(size_t)m * bins + k] = std::hypot(sp[k][0], sp[k][1]);
    }
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(sp);
    return r;
}

// Fine and octave-band distance of `aus` from `ein` moved by `faktor`.
static void abstand(const std::vector<float> &ein, const std::vector<float> &aus, double faktor,
                    double *fein, double *oktaven)
{
    const int bins = 2049;
    double summe_fein = 0.0, summe_okt = 0.0;
    int gezaehlt = 0;
    for (int kanal = 0; kanal < 2; ++kanal) {
        const spektrogramm e = spektrum_kanal(ein, kanal), a = spektrum_kanal(aus, kanal);
        std::vector<double> ref(e.betrag.size(), 0.0);
        for (int m = 0; m < e.frames; ++m)
            for (int k = 0; k < bins; ++k) {
                const double von = k / faktor;
                const int j = (int)von;
                if (j + 1 >= bins)
                    continue;
                const double f = von - j;
                const double *z = &e.betrag[(size_t)m * bins];
                ref[(size_t)m * bins + k] = z[j] * (1.0 - f) + z[j + 1] * f;
            }
        const double grenze = *std::max_element(ref.begin(), ref.end()) * 1e-3;
        // Octave bands: bin 4096 / 48000 * 62.5 = 5.33 ... up to 16 kHz.
        const int baender = 9;
        for (int m = 0; m < e.frames; ++m) {
            const double *r = &ref[(size_t)m * bins], *o = &a.betrag[(size_t)m * bins];
            if (*std::max_element(r, r + bins) < grenze)
                continue;  // silent frame
            double q = 0.0;
            for (int k = 1; k < bins; ++k) {
                const double d = 20.0 * std::log10(std::max(o[k], grenze) / std::max(r[k], grenze));
                q += d * d;
            }
            summe_fein += std::sqrt(q / (bins - 1));
            double qo = 0.0;
            for (int b = 0; b < baender; ++b) {
                const int k0 = (int)(62.5 * std::pow(2.0, b) * 4096 / RATE);
                const int k1 = (int)(62.5 * std::pow(2.0, b + 1) * 4096 / RATE);
                double er = 0.0, eo = 0.0;
                for (int k = k0; k < k1 && k < bins; ++k) {
                    er += r[k] * r[k];
                    eo += o[k] * o[k];
                }
                const double boden = grenze * grenze * (k1 - k0);
                const double d = 10.0 * std::log10(std::max(eo, boden) / std::max(er, boden));
                qo += d * d;
            }
            summe_okt += std::sqrt(qo / baender);
            ++gezaehlt;
        }
    }
    *fein = gezaehlt ? summe_fein / gezaehlt : NAN;
    *oktaven = gezaehlt ? summe_okt / gezaehlt : NAN;
}

static void echtes_material(const char *ordner)
{
    std::vector<std::string> namen;
    std::vector<std::vector<float>> dateien;
    std::string befehl = std::string("ls ") + ordner + "/*.wav 2>/dev/null";
    if (FILE *ls = popen(befehl.c_str(), "r")) {
        char zeile[4096];
        while (std::fgets(zeile, sizeof zeile, ls)) {
            zeile[std::strcspn(zeile, "\n")] = 0;
            wav_daten w{};
            const char *fehler = "";
            if (wav_lesen(zeile, &w, &fehler) != 0 || w.kanaele != 2 || w.rate != RATE) {
                std::printf("  %s: left out (%s)\n", zeile, fehler);
                std::free(w.daten);
                continue;
            }
            const size_t pad = (size_t)(0.5 * RATE);
            std::vector<float> v(2 * (pad + w.frames + pad), 0.0f);
            std::memcpy(&v[2 * pad], w.daten, sizeof(float) * 2 * w.frames);
            std::free(w.daten);
            dateien.push_back(v);
            namen.push_back(zeile);
        }
        pclose(ls);
    }
    if (dateien.empty()) {
        std::printf("\nReal recordings: no 48 kHz stereo WAV files in %s "
                    "(make them with bench/real_material.sh)\n", ordner);
        return;
    }
    char titel[160];
    std::snprintf(titel, sizeof titel,
                  "Real recordings (%zu files): log-spectral distance to the ideal shift, "
                  "fine / octave bands (dB, mean)", dateien.size());
    kopf(titel, "");
    const struct {
        const char *name;
        double f;
    } faktoren[] = {{"432/440", 432.0 / 440.0}, {"444/440", 444.0 / 440.0}, {"0.5", 0.5}, {"2", 2.0}};
    for (const auto &f : faktoren) {
        std::printf("  %-26s", f.name);
        for (int m = 0; m < anzahl; ++m) {
            double fein = 0.0, okt = 0.0;
            for (const auto &d : dateien) {
                double a, b;
                abstand(d, motoren[m].run(d, f.f).aus, f.f, &a, &b);
                fein += a;
                okt += b;
            }
            char wert[48];
            std::snprintf(wert, sizeof wert, "%.2f / %.2f", fein / dateien.size(), okt / dateien.size());
            std::printf(" %20s", wert);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("  %-26s", "round trip 432/440, back");
    for (int m = 0; m < anzahl; ++m) {
        double fein = 0.0, okt = 0.0;
        for (const auto &d : dateien) {
            double a, b;
            const lauf hin = motoren[m].run(d, 432.0 / 440.0);
            abstand(d, motoren[m].run(hin.aus, 440.0 / 432.0).aus, 1.0, &a, &b);
            fein += a;
            okt += b;
        }
        char wert[48];
        std::snprintf(wert, sizeof wert, "%.2f / %.2f", fein / dateien.size(), okt / dateien.size());
        std::printf(" %20s", wert);
    }
    std::printf("\n");
}

// A dense stand-in for music: every 1.5 s a new chord of six piano-like
// tones (16 slightly stretched harmonics each, decaying), a bass line, a
// string pad with vibrato, and drums (kick, snare, hi-hat) on a 120 bpm
// grid; the voices sit at different places in the stereo image.
static std::vector<float> mischung(uint32_t frames)
{
    std::vector<double> l(frames, 0.0), r(frames, 0.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> zufall(-1.0, 1.0);
    const int akkorde[4][6] = {{48, 55, 60, 64, 67, 72}, {45, 52, 57, 60, 64, 69},
                               {41, 48, 57, 60, 65, 69}, {43, 50, 59, 62, 67, 71}};
    auto hz = [](double taste) { return 440.0 * std::pow(2.0, (taste - 69.0) / 12.0); };
    const uint32_t takt = (uint32_t)(1.5 * RATE);
    for (uint32_t t0 = 0, n = 0; t0 < frames; t0 += takt, ++n) {
        const int *akkord = akkorde[n % 4];
        for (int v = 0; v < 6; ++v) {
            const double f = hz(akkord[v]), pan = 0.15 + 0.14 * v;
            const double phase0 = 0.7 * v + 0.3 * n;
            for (uint32_t i = 0; i < takt && t0 + i < frames; ++i) {
                const double t = i / RATE, env = std::exp(-t * 1.8) * std::min(1.0, t * 400.0);
                double x = 0.0;
                for (int h = 1; h <= 16; ++h) {
                    const double fh = f * h * std::sqrt(1.0 + 0.0004 * h * h);
                    if (fh > 0.45 * RATE)
                        break;
                    x += std::sin(TWO_PI * fh * t + phase0 * h) * std::exp(-t * 0.4 * h) / h;
                }
                x *= 0.05 * env;
                l[t0 + i] += x * (1.0 - pan);
                r[t0 + i] += x * pan;
            }
        }
        // Bass: root two octaves down, two notes per chord.
        for (int half = 0; half < 2; ++half) {
            const double f = hz(akkord[0] - 12 + 7 * half);
            const uint32_t s0 = t0 + half * takt / 2;
            for (uint32_t i = 0; i < takt / 2 && s0 + i < frames; ++i) {
                const double t = i / RATE, env = std::exp(-t * 3.0) * std::min(1.0, t * 200.0);
                double x = 0.0;
                for (int h = 1; h <= 10; ++h)
                    x += std::sin(TWO_PI * f * h * t) / (h * h);
                l[s0 + i] += 0.12 * env * x;
                r[s0 + i] += 0.12 * env * x;
            }
        }
    }
    // Pad: the chord's upper three tones an octave down, 5 Hz vibrato.
    double phase[3] = {0.0, 1.0, 2.0};
    for (uint32_t i = 0; i < frames; ++i) {
        const int *akkord = akkorde[(i / takt) % 4];
        const double t = i / RATE, vib = std::pow(2.0, 8.0 / 1200.0 * std::sin(TWO_PI * 5.0 * t));
        for (int v = 0; v < 3; ++v) {
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(h * phase[v]) / h;
            phase[v] += TWO_PI * hz(akkord[3 + v] - 12) * vib / RATE;
            l[i] += 0.012 * x * (v == 0 ? 1.0 : 0.5);
            r[i] += 0.012 * x * (v == 2 ? 1.0 : 0.5);
        }
    }
    // Drums on eighth notes at 120 bpm.
    const uint32_t achtel = (uint32_t)(0.25 * RATE);
    for (uint32_t s0 = 0, n = 0; s0 < frames; s0 += achtel, ++n) {
        double tief = 0.0, hoch = 0.0;
        for (uint32_t i = 0; i < achtel && s0 + i < frames; ++i) {
            const double t = i / RATE, rauschen = zufall(rng);
            hoch = 0.3 * hoch + 0.7 * rauschen;
            tief = 0.9 * tief + 0.1 * rauschen;
            double x = 0.08 * (rauschen - hoch) * std::exp(-t * 60.0);  // hi-hat
            if (n % 4 == 0)                                           // kick
                x += 0.5 * std::sin(TWO_PI * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) *
                     std::exp(-t * 12.0);
            if (n % 4 == 2)                                           // snare
                x += (0.25 * rauschen + 0.15 * std::sin(TWO_PI * 190.0 * t)) * std::exp(-t * 25.0);
            l[s0 + i] += 0.9 * x;
            r[s0 + i] += 0.9 * x + 0.02 * tief;
        }
    }
    std::vector<float> v(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; ++i) {
        v[2 * i] = (float)l[i];
        v[2 * i + 1] = (float)r[i];
    }
    return v;
}

static void tempo(const char *datei)
{
    kopf("Speed: stereo in calls of 512 frames, x real time on one core (median of 5)", "");
    const std::vector<float> sinus = stereo_sinus(440.0, FRAMES);
    const std::vector<float> mix = mischung(FRAMES);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> rauschen(-0.5f, 0.5f);
    std::vector<float> weiss(2 * (size_t)FRAMES);
    for (float &v : weiss)
        v = rauschen(rng);
    std::vector<float> musik;
    std::string musikname;
    if (datei) {
        wav_daten w{};
        const char *fehler = "";
        if (wav_lesen(datei, &w, &fehler) != 0)
            std::printf("  %s: %s\n", datei, fehler);
        else if (w.kanaele != 2 || w.rate != RATE)
            std::printf("  %s: not stereo at 48000 Hz, left out\n", datei);
        else {
            musik.assign(w.daten, w.daten + 2 * (size_t)w.frames);
            const char *slash = std::strrchr(datei, '/');
            musikname = std::string(slash ? slash + 1 : datei);
            if (musikname.size() > 20)
                musikname.resize(20);
            musikname += " (file)";
        }
        std::free(w.daten);
    }
    struct signal {
        std::string name;
        const std::vector<float> *sig;
    };
    std::vector<signal> signale = {{"sine 440 Hz at 432/440", &sinus},
                                   {"dense mix at 432/440", &mix},
                                   {"white noise at 432/440", &weiss}};
    if (!musik.empty())
        signale.push_back({musikname, &musik});
    // Each engine through all signals before the next engine starts: what
    // one engine leaves in the process (a heap grown and split by its
    // allocations) must not weigh on the other's figures. Median of five:
    // the machine is shared.
    std::vector<double> fach(signale.size() * anzahl);
    for (int m = 0; m < anzahl; ++m)
        for (size_t k = 0; k < signale.size(); ++k) {
            double zeiten[5];
            for (double &z : zeiten)
                z = motoren[m].run(*signale[k].sig, 432.0 / 440.0).sekunden;
            std::sort(zeiten, zeiten + 5);
            const double dauer = (double)(signale[k].sig->size() / 2) / RATE;
            fach[k * anzahl + m] = dauer / (zeiten[2] > 1e-9 ? zeiten[2] : 1e-9);
        }
    for (size_t k = 0; k < signale.size(); ++k) {
        std::printf("  %-26s", signale[k].name.c_str());
        for (int m = 0; m < anzahl; ++m)
            std::printf(" %20.1f", fach[k * anzahl + m]);
        std::printf("\n");
    }
    std::printf("  %-26s", "latency at 432/440 (ms)");
    for (int m = 0; m < anzahl; ++m) {
        const lauf r = motoren[m].run(std::vector<float>(2 * 4096, 0.0f), 432.0 / 440.0);
        std::printf(" %20.1f", 1000.0 * r.latenz);
    }
    std::printf("\n");
}

int main(int argc, char **argv)
{
    const char *datei = nullptr;
    int teile = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t len = std::strlen(argv[i]);
        if (len > 4 && std::strcmp(argv[i] + len - 4, ".wav") == 0)
            datei = argv[i];
        else
            ++teile;
    }
    const bool alle = teile == 0;
    auto will = [&](const char *name) {
        if (alle)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return true;
        return false;
    };
    std::printf("dravel_stretch against its peers, stereo at 48000 Hz, calls of %d frames\n", BLOCK);
    if (will("pitch") || will("stereo"))
        pitch_und_stereo(will("pitch"), will("stereo"));
    if (will("unity"))
        einheit();
    if (will("preecho"))
        vorecho();
    if (will("vibrato"))
        vibrato();
    if (will("chord"))
        akkord_reinheit();
    if (will("attacks"))
        attacken();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "real") == 0)
            echtes_material(argv[i + 1]);
    if (will("speed"))
        tempo(datei);
    return 0;
}
