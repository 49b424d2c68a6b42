// The retune command end to end: the built dravel-wav run on small files,
// its report, exit code, error stream and output files checked.
#include "mess.h"
#include "test_programm_lauf.h"
#include "wav_datei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using testlauf::Lauf;
using testlauf::lies_text;

// A file read back whole; the samples copied out so nothing needs freeing.
struct Gelesen {
    bool ok;
    std::vector<float> x;
    uint32_t frames, kanaele, ist_float, bits;
    double rate;
};

Gelesen lies(const fs::path &p)
{
    wav_daten w;
    const char *fehler = "";
    Gelesen g{};
    g.ok = wav_lesen(p.string().c_str(), &w, &fehler) == 0;
    if (!g.ok)
        return g;
    g.x.assign(w.daten, w.daten + (size_t)w.frames * w.kanaele);
    g.frames = w.frames;
    g.kanaele = w.kanaele;
    g.ist_float = w.ist_float;
    g.bits = w.bits;
    g.rate = w.rate;
    std::free(w.daten);
    return g;
}

// Channel c of frame i: a sine of 220 + 110 c Hz with a slow wobble, so
// every channel and every frame carries its own values.
std::vector<float> klang(uint32_t frames, uint32_t kanaele, double rate)
{
    std::vector<float> x((size_t)frames * kanaele);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < kanaele; ++c) {
            const double t = i / rate;
            x[(size_t)i * kanaele + c] = (float)(0.4 * std::sin(ZWEI_PI * (220.0 + 110.0 * c) * t) *
                                                 (0.75 + 0.25 * std::sin(ZWEI_PI * 3.0 * t)));
        }
    return x;
}

std::vector<float> sinus(uint32_t frames, uint32_t kanaele, double hz, double rate)
{
    std::vector<float> x((size_t)frames * kanaele);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < kanaele; ++c)
            x[(size_t)i * kanaele + c] = (float)(0.5 * std::sin(ZWEI_PI * hz * i / rate));
    return x;
}

std::vector<std::string> zeilen(const std::string &text)
{
    std::vector<std::string> z;
    size_t a = 0;
    for (size_t e; (e = text.find('\n', a)) != std::string::npos; a = e + 1)
        z.push_back(text.substr(a, e + 1 - a));
    if (a < text.size())
        z.push_back(text.substr(a));
    return z;
}

// Report lines 11 and 12 carry processor times, which no test can know:
// their exact layout is checked by reading the numbers and printing them
// again, and the audio seconds must be `audio`.
void zeiten_pruefen(const std::string &z11, const std::string &z12, const char *audio)
{
    double e = -1, a = -1, fach = -1, kern = -1;
    ASSERT_EQ(std::sscanf(z11.c_str(), "  Rechenzeit %lf s fuer %lf s Audio = %lf-fach", &e, &a, &fach), 3)
        << z11;
    ASSERT_EQ(std::sscanf(z12.c_str(), "  entspricht %lf %%", &kern), 1) << z12;
    char b[256];
    std::snprintf(b, sizeof b, "  Rechenzeit     %.3f s fuer %s s Audio  =  %.0f-fach Echtzeit\n", e, audio,
                  fach);
    EXPECT_EQ(z11, b);
    std::snprintf(b, sizeof b, "  entspricht     %.3f %% eines Kerns\n", kern);
    EXPECT_EQ(z12, b);
    EXPECT_GE(e, 0.0);
    EXPECT_GE(fach, 0.0);
    EXPECT_GE(kern, 0.0);
}

class Umstimmen : public testlauf::Ordner {
protected:
    void schreibe(const char *name, const std::vector<float> &x, uint32_t kanaele, double rate, int als_float)
    {
        ASSERT_EQ(wav_schreiben(pfad(name).c_str(), x.data(), (uint32_t)(x.size() / kanaele), kanaele, rate,
                                als_float),
                  0);
    }
    std::set<std::string> dateien() const
    {
        std::set<std::string> s;
        for (const fs::directory_entry &e : fs::directory_iterator(d))
            s.insert(e.path().filename().string());
        return s;
    }
};

// Only the two paths: 432/440 with the delay line of 2048 frames, the
// latency compensated, 16-bit output for 16-bit input.
TEST_F(Umstimmen, StandardlaufBei48kHz)
{
    schreibe("ein.wav", sinus(48000, 2, 440.0, 48000.0), 2, 48000.0, 0);
    Lauf l = lauf("ein.wav aus.wav");
    ASSERT_EQ(l.code, 0) << l.fehler;
    EXPECT_EQ(l.fehler, "");
    const std::vector<std::string> z = zeilen(l.aus);
    ASSERT_EQ(z.size(), 12u) << l.aus;  // lines 4 to 6 are one
    const char *erwartet[] = {
        "ein.wav  ->  aus.wav\n",
        "  2 Kanaele, 48000 Hz, 48000 Frames (1.000 s)\n",
        "  Engine         Low Latency (Delay-Line)\n",
        "  Faktor         0.981818182\n",
        "  entspricht     -31.77 Cent\n",
        "  Delay-Line     2048 Frames, Latenz 21.333 ms\n",
        "  Latenzausgleich an (1024 Frames)\n",
    };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(z[i], erwartet[i]);
    float spitze = -1;
    ASSERT_EQ(std::sscanf(z[7].c_str(), "  Spitzenpegel   %f", &spitze), 1) << z[7];
    EXPECT_NEAR(spitze, 0.5, 0.01);  // a sine of amplitude 0.5 keeps it
    zeiten_pruefen(z[8], z[9], "1.021");
    EXPECT_EQ(z[10], "  Frames         49024 verarbeitet, 0 Aussetzer\n");
    EXPECT_EQ(z[11], "  geschrieben    aus.wav (16 bit PCM)\n");

    const Gelesen g = lies(d / "aus.wav");
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.frames, 48000u);
    EXPECT_EQ(g.kanaele, 2u);
    EXPECT_EQ(g.rate, 48000.0);
    EXPECT_EQ(g.bits, 16u);
    // The delay line lands near 432 Hz (its taps' crossfade pulls it a
    // little); 31.77 cents away would be no retune at all.
    const double f = mess_dft(g.x.data() + 2 * 4800, 2, 43200, 48000.0, 50.0, 2000.0);
    EXPECT_LT(std::fabs(mess_cent(f, 432.0)), 3.0) << f;
    EXPECT_EQ(dateien(), (std::set<std::string>{"ein.wav", "aus.wav"}));
}

// Lines 3 to 9 and 13 for each option set, on 4800 mono float frames.
TEST_F(Umstimmen, BerichtFolgtDenOptionen)
{
    schreibe("ein.wav", klang(4800, 1, 48000.0), 1, 48000.0, 1);
    const char *dl = "  Engine         Low Latency (Delay-Line)\n";
    const char *hq = "  Engine         High Quality (Signalsmith Stretch)\n";
    const char *dl2048 = "  Delay-Line     2048 Frames, Latenz 21.333 ms\n";
    const char *hqblock = "  Blocklaenge    11520 Frames, Latenz 240.0 ms\n";
    struct Fall {
        const char *optionen, *engine, *faktor, *cent, *zeile8;
        uint32_t komp;
    } faelle[] = {
        {"", dl, "0.981818182", "-31.77", dl2048, 1024},
        {"--faktor 5", dl, "4.000000000  (begrenzt von 5.000000000)", "+2400.00", dl2048, 1024},
        {"--faktor 0.1", dl, "0.250000000  (begrenzt von 0.100000000)", "-2400.00", dl2048, 1024},
        {"--faktor 0.5 --hz 0", dl, "0.500000000", "-1200.00", dl2048, 1024},
        {"--faktor 2 --faktor 0.5", dl, "0.500000000", "-1200.00", dl2048, 1024},
        {"--faktor -2", dl, "0.981818182", "-31.77", dl2048, 1024},  // taken, not > 0
        {"--hz 864", dl, "1.963636364", "+1168.23", dl2048, 1024},
        {"--hz 442 --von 442", dl, "1.000000000", "+0.00", dl2048, 1024},
        {"--delay 10", dl, "0.981818182", "-31.77", "  Delay-Line     10 Frames, Latenz 0.667 ms\n", 32},
        {"--delay 4096", dl, "0.981818182", "-31.77", "  Delay-Line     4096 Frames, Latenz 42.667 ms\n",
         2048},
        {"--delay 100000", dl, "0.981818182", "-31.77", "  Delay-Line     100000 Frames, Latenz 682.667 ms\n",
         32768},
        {"--crossfade 0.1", dl, "0.981818182", "-31.77", dl2048, 1024},
        {"--roh", dl, "0.981818182", "-31.77", dl2048, 0},
        {"--hq", hq, "0.981818182", "-31.77", hqblock, 11520},
        {"--hq --delay 10 --crossfade 0.2", hq, "0.981818182", "-31.77", hqblock, 11520},
        {"--hq --faktor 5", hq, "4.000000000  (begrenzt von 5.000000000)", "+2400.00", hqblock, 11520},
        {"--roh --hq", hq, "0.981818182", "-31.77", hqblock, 0},
    };
    for (const Fall &f : faelle) {
        SCOPED_TRACE(f.optionen);
        Lauf l = lauf(std::string("ein.wav aus.wav ") + f.optionen);
        ASSERT_EQ(l.code, 0) << l.fehler;
        EXPECT_EQ(l.fehler, "");
        const bool mit_dl = f.engine == dl;
        const std::vector<std::string> z = zeilen(l.aus);
        ASSERT_EQ(z.size(), mit_dl ? 12u : 11u) << l.aus;
        EXPECT_EQ(z[0], "ein.wav  ->  aus.wav\n");
        EXPECT_EQ(z[1], "  1 Kanaele, 48000 Hz, 4800 Frames (0.100 s)\n");
        EXPECT_EQ(z[2], f.engine);
        EXPECT_EQ(z[3], std::string("  Faktor         ") + f.faktor + "\n");
        EXPECT_EQ(z[4], std::string("  entspricht     ") + f.cent + " Cent\n");
        EXPECT_EQ(z[5], f.zeile8);
        const bool roh = std::strstr(f.optionen, "--roh") != nullptr;
        EXPECT_EQ(z[6], std::string("  Latenzausgleich ") + (roh ? "aus" : "an") + " (" +
                            std::to_string(f.komp) + " Frames)\n");
        char audio[32];
        std::snprintf(audio, sizeof audio, "%.3f", (4800 + f.komp) / 48000.0);
        zeiten_pruefen(z[8], z[9], audio);
        if (mit_dl) {
            EXPECT_EQ(z[10],
                      "  Frames         " + std::to_string(4800 + f.komp) + " verarbeitet, 0 Aussetzer\n");
        }
        EXPECT_EQ(z.back(), "  geschrieben    aus.wav (32 bit float)\n");
        EXPECT_EQ(lies(d / "aus.wav").frames, 4800u);
    }
}

// Inf / Inf is no number: both engines fall back to 1.0, and the requested
// NaN is shown beside it (printf may write it with a sign).
TEST_F(Umstimmen, UeberlaufenderFaktorAlsBegrenztGezeigt)
{
    // Both values are finite numbers; their quotient is not. The engines
    // limit it, and the report says so.
    schreibe("ein.wav", klang(2400, 1, 48000.0), 1, 48000.0, 1);
    for (const char *engine : {"", " --hq"}) {
        Lauf l = lauf(std::string("ein.wav aus.wav --hz 1e300 --von 1e-300") + engine);
        ASSERT_EQ(l.code, 0) << engine;
        const std::vector<std::string> z = zeilen(l.aus);
        ASSERT_GT(z.size(), 4u);
        EXPECT_EQ(z[3].rfind("  Faktor         ", 0), 0u) << z[3];
        EXPECT_NE(z[3].find("  (begrenzt von inf)\n"), std::string::npos) << z[3];
    }
}

// A wrong command line is refused before the input is opened: the input
// named here does not exist, yet the exit code is 2, not 1.
TEST_F(Umstimmen, FehlerInDerBefehlszeile)
{
    const std::string unbekannt = "unbekannte Option: ";
    const std::string positiv = "--hz und --von muessen positiv sein\n";
    const std::string nutzung = lies_text(fs::path(WAV_TESTDATEN) / "nutzung.txt");
    ASSERT_FALSE(nutzung.empty());
    struct Fall {
        const char *optionen;
        std::string fehler;
        bool nutzung;
    } faelle[] = {
        {"--delay", unbekannt + "--delay\n", true},  // a value option standing last
        {"--hq --hz", unbekannt + "--hz\n", true},
        {"--faktor", unbekannt + "--faktor\n", true},
        {"--crossfade", unbekannt + "--crossfade\n", true},
        {"--HQ", unbekannt + "--HQ\n", true},  // matching is case-sensitive
        {"--Float", unbekannt + "--Float\n", true},
        {"-hq", unbekannt + "-hq\n", true},
        {"--hq=1", unbekannt + "--hq=1\n", true},
        {"x.wav", unbekannt + "x.wav\n", true},
        {"--roh --bogus --hq --wrong", unbekannt + "--bogus\n", true},
        {"--hz 0 --faktor 0", positiv, false},
        {"--von -440", positiv, false},
        {"--hz nan", "--hz: \"nan\" ist keine Zahl\n", false},
        {"--hz abc --faktor 0", "--hz: \"abc\" ist keine Zahl\n", false},
    };
    for (const Fall &f : faelle) {
        Lauf l = lauf(std::string("fehlt.wav aus.wav ") + f.optionen);
        EXPECT_EQ(l.code, 2) << f.optionen;
        EXPECT_EQ(l.fehler, f.fehler) << f.optionen;
        EXPECT_EQ(l.aus, f.nutzung ? nutzung : "") << f.optionen;
    }
    EXPECT_TRUE(dateien().empty());
}

// Failures of a run: exit code 1, the text on the error stream, and
// everything released (under LeakSanitizer a leak changes the exit code).
TEST_F(Umstimmen, GescheiterteLaeufe)
{
    schreibe("ein.wav", klang(6000, 2, 48000.0), 2, 48000.0, 0);
    schreibe("neun.wav", klang(100, 9, 48000.0), 9, 48000.0, 0);
    schreibe("r500.wav", klang(100, 1, 500.0), 1, 500.0, 0);
    schreibe("r768001.wav", klang(100, 1, 768001.0), 1, 768001.0, 0);
    const std::string acht = std::string(WAV_TESTDATEN) + "/pcm_8_bit.wav";
    const std::string kopf = "ein.wav  ->  ";
    struct Fall {
        std::string argumente, fehler, aus_beginn;
        size_t aus_zeilen;
    } faelle[] = {
        {"fehlt.wav aus.wav", "fehlt.wav: Datei nicht lesbar\n", "", 0},
        {"'" + acht + "' aus.wav", acht + ": PCM nur mit 16/24/32 bit\n", "", 0},
        {"neun.wav aus.wav", "mehr als 8 Kanaele werden nicht unterstuetzt\n", "", 0},
        {"neun.wav aus.wav --hq", "mehr als 8 Kanaele werden nicht unterstuetzt\n", "", 0},
        // Both engines take 1000 to 768000 Hz; the delay line would
        // otherwise compensate its latency as if at 48000 Hz.
        {"r500.wav aus.wav --hq", "Abtastrate 500 Hz wird nicht unterstuetzt (1000 bis 768000 Hz)\n", "", 0},
        {"r500.wav aus.wav", "Abtastrate 500 Hz wird nicht unterstuetzt (1000 bis 768000 Hz)\n", "", 0},
        {"r768001.wav aus.wav", "Abtastrate 768001 Hz wird nicht unterstuetzt (1000 bis 768000 Hz)\n", "", 0},
        // The report up to line 13 is out before the write fails.
        {"ein.wav /dev/full", "Schreiben fehlgeschlagen\n", kopf + "/dev/full\n", 11},
        {"ein.wav /dev/full --hq", "Schreiben fehlgeschlagen\n", kopf + "/dev/full\n", 10},
        // An output that cannot be written at all is known before any work
        // is done: no report, no processing.
        {"ein.wav fehlt/aus.wav", "Schreiben fehlgeschlagen\n", "", 0},
        {"ein.wav ordner", "Schreiben fehlgeschlagen\n", "", 0},
        {"ein.wav " + std::string(256, 'n'), "Schreiben fehlgeschlagen\n", "", 0},
        {"ein.wav schleife.wav", "Schreiben fehlgeschlagen\n", "", 0},
        {"ein.wav ein.wav/aus.wav", "Schreiben fehlgeschlagen\n", "", 0},
    };
    fs::create_directory(d / "ordner");
#ifdef _WIN32
    // No symbolic links there: an empty file stands in for the loop's name.
    std::ofstream(d / "schleife.wav").close();
#else
    fs::create_symlink("schleife.wav", d / "schleife.wav");
#endif
    for (const Fall &f : faelle) {
        if (f.argumente.find("/dev/full") != std::string::npos && !fs::exists("/dev/full"))
            continue;
#ifdef _WIN32
        if (f.argumente.find("schleife") != std::string::npos)
            continue;
#endif
        Lauf l = lauf(f.argumente);
        EXPECT_EQ(l.code, 1) << f.argumente;
        EXPECT_EQ(l.fehler, f.fehler) << f.argumente;
        EXPECT_EQ(zeilen(l.aus).size(), f.aus_zeilen) << f.argumente << "\n" << l.aus;
        EXPECT_EQ(l.aus.substr(0, f.aus_beginn.size()), f.aus_beginn) << f.argumente;
    }
    EXPECT_EQ(dateien(), (std::set<std::string>{"ein.wav", "neun.wav", "r500.wav", "r768001.wav", "ordner",
                                                "schleife.wav"}));
}

// Eight channels are processed, each on its own: channel c of the
// eight-channel result equals the result of channel c retuned alone.
TEST_F(Umstimmen, AchtKanaeleJederFuerSich)
{
    const uint32_t n = 9000;  // not a multiple of the block
    const std::vector<float> x = klang(n, 8, 44100.0);
    schreibe("acht.wav", x, 8, 44100.0, 1);
    Lauf l = lauf("acht.wav aus8.wav");
    ASSERT_EQ(l.code, 0) << l.fehler;
    EXPECT_NE(l.aus.find("  8 Kanaele, 44100 Hz, 9000 Frames (0.204 s)\n"), std::string::npos);
    const Gelesen acht = lies(d / "aus8.wav");
    ASSERT_TRUE(acht.ok);
    ASSERT_EQ(acht.kanaele, 8u);
    ASSERT_EQ(acht.frames, n);
    for (uint32_t c = 0; c < 8; ++c) {
        std::vector<float> mono(n);
        for (uint32_t i = 0; i < n; ++i)
            mono[i] = x[(size_t)i * 8 + c];
        schreibe("mono.wav", mono, 1, 44100.0, 1);
        ASSERT_EQ(lauf("mono.wav aus1.wav").code, 0);
        const Gelesen eins = lies(d / "aus1.wav");
        ASSERT_EQ(eins.frames, n);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(acht.x[(size_t)i * 8 + c], eins.x[i]) << "channel " << c << " frame " << i;
    }
}

// An empty file still pushes the compensation frames of silence through
// the engine and is written with 0 frames.
TEST_F(Umstimmen, NullFrames)
{
    const std::string leer = std::string("'") + WAV_TESTDATEN + "/leer_44_bytes.wav'";
    struct Fall {
        const char *optionen;
        uint32_t komp;
        const char *audio;
    } faelle[] = {{"", 1024, "0.021"}, {"--roh", 0, "0.000"}, {"--hq", 11520, "0.240"}};
    for (const Fall &f : faelle) {
        SCOPED_TRACE(f.optionen);
        Lauf l = lauf(leer + " aus.wav " + f.optionen);
        ASSERT_EQ(l.code, 0) << l.fehler;
        const std::vector<std::string> z = zeilen(l.aus);
        ASSERT_GE(z.size(), 11u);
        EXPECT_EQ(z[1], "  1 Kanaele, 48000 Hz, 0 Frames (0.000 s)\n");
        EXPECT_EQ(z[7], "  Spitzenpegel   0.0000\n");
        zeiten_pruefen(z[8], z[9], f.audio);
        if (f.komp == 0) {  // nothing processed, no time and no share of a core
            EXPECT_EQ(z[8], "  Rechenzeit     0.000 s fuer 0.000 s Audio  =  0-fach Echtzeit\n");
            EXPECT_EQ(z[9], "  entspricht     0.000 % eines Kerns\n");
        }
        if (std::strstr(f.optionen, "--hq") == nullptr) {
            EXPECT_EQ(z[10], "  Frames         " + std::to_string(f.komp) + " verarbeitet, 0 Aussetzer\n");
        }
        EXPECT_EQ(z.back(), "  geschrieben    aus.wav (16 bit PCM)\n");
        EXPECT_EQ(fs::file_size(d / "aus.wav"), 44u);
    }
}

// The compensated output is the raw engine output moved earlier by the
// compensation frames, the end included: retuning X compensated gives the
// same samples as retuning X followed by that much silence raw, from frame
// komp on. Line 10's peak covers all of the engine output, the dropped
// head and the silent tail too.
TEST_F(Umstimmen, AusgleichZiehtDieRoheAusgabeVor)
{
    const uint32_t n = 20000;
    const std::vector<float> x = klang(n, 2, 48000.0);
    struct Fall {
        const char *engine;
        uint32_t komp;
    } faelle[] = {{"", 1024}, {"--hq", 11520}};
    for (const Fall &f : faelle) {
        SCOPED_TRACE(f.engine);
        std::vector<float> x_lang = x;
        x_lang.resize((size_t)(n + f.komp) * 2, 0.0f);
        schreibe("x.wav", x, 2, 48000.0, 1);
        schreibe("x_lang.wav", x_lang, 2, 48000.0, 1);
        const std::string e = std::string(" ") + f.engine;
        Lauf k = lauf("x.wav k.wav" + e);
        ASSERT_EQ(k.code, 0) << k.fehler;
        ASSERT_NE(k.aus.find("Latenzausgleich an (" + std::to_string(f.komp) + " Frames)"), std::string::npos)
            << k.aus;
        ASSERT_EQ(lauf("x.wav r.wav --roh" + e).code, 0);
        ASSERT_EQ(lauf("x_lang.wav r_lang.wav --roh" + e).code, 0);
        const Gelesen gk = lies(d / "k.wav"), gr = lies(d / "r.wav"), gl = lies(d / "r_lang.wav");
        ASSERT_EQ(gk.frames, n);
        ASSERT_EQ(gr.frames, n);
        ASSERT_EQ(gl.frames, n + f.komp);
        EXPECT_EQ(gk.ist_float, 1u);  // float in, float out
        for (size_t i = 0; i < (size_t)n * 2; ++i) {
            ASSERT_EQ(gk.x[i], gl.x[i + 2 * (size_t)f.komp]) << "sample " << i;
            ASSERT_EQ(gr.x[i], gl.x[i]) << "sample " << i;  // raw: the tail is cut
        }
        float spitze = 0.0f;
        for (float v : gl.x)
            spitze = std::max(spitze, std::fabs(v));
        char zeile[64];
        std::snprintf(zeile, sizeof zeile, "  Spitzenpegel   %.4f\n", spitze);
        EXPECT_NE(k.aus.find(zeile), std::string::npos) << zeile << k.aus;
        EXPECT_GT(spitze, 0.2f);
    }
}

// Float stays float, integer PCM of every depth becomes 16-bit PCM, and
// --float writes float whatever came in.
TEST_F(Umstimmen, AusgabeformatFolgtDerEingabe)
{
    struct Fall {
        const char *datei, *optionen;
        uint32_t format, bits;
        const char *text;
    } faelle[] = {
        {"pcm16_grenzen.wav", "", 1, 16, "16 bit PCM"},
        {"pcm24_grenzen.wav", "", 1, 16, "16 bit PCM"},
        {"extensible_pcm24_stereo.wav", "", 1, 16, "16 bit PCM"},
        {"pcm32_grenzen.wav", "", 1, 16, "16 bit PCM"},
        {"extensible_float.wav", "", 3, 32, "32 bit float"},
        {"float_bitgenau.wav", "--hq", 3, 32, "32 bit float"},
        {"pcm16_grenzen.wav", "--float", 3, 32, "32 bit float"},
        {"pcm24_grenzen.wav", "--float", 3, 32, "32 bit float"},
        {"extensible_float.wav", "--float", 3, 32, "32 bit float"},
    };
    for (const Fall &f : faelle) {
        SCOPED_TRACE(std::string(f.datei) + " " + f.optionen);
        const std::string ein = std::string(WAV_TESTDATEN) + "/" + f.datei;
        Lauf l = lauf("'" + ein + "' aus.wav " + f.optionen);
        ASSERT_EQ(l.code, 0) << l.fehler;
        EXPECT_EQ(zeilen(l.aus).back(), std::string("  geschrieben    aus.wav (") + f.text + ")\n");
        const std::string b = lies_text(d / "aus.wav");
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ((unsigned char)b[20] | (unsigned char)b[21] << 8, (int)f.format);
        EXPECT_EQ((unsigned char)b[34] | (unsigned char)b[35] << 8, (int)f.bits);
        const Gelesen ein_g = lies(ein), aus_g = lies(d / "aus.wav");
        EXPECT_EQ(aus_g.frames, ein_g.frames);
        EXPECT_EQ(aus_g.kanaele, ein_g.kanaele);
    }
}

// The high-quality engine: a 440 Hz tone comes out at 432 Hz within its
// bound (the engine aims at 0.05 cents). The right channel carries 660 Hz,
// which must come out at 648 Hz there, so no channel is mixed up.
TEST_F(Umstimmen, HochqualitaetTonBei432)
{
    std::vector<float> x = sinus(96000, 2, 440.0, 48000.0);
    for (uint32_t i = 0; i < 96000; ++i)
        x[2 * i + 1] = (float)(0.5 * std::sin(ZWEI_PI * 660.0 * i / 48000.0));
    schreibe("ton.wav", x, 2, 48000.0, 0);
    Lauf l = lauf("ton.wav hq.wav --hq");
    ASSERT_EQ(l.code, 0) << l.fehler;
    EXPECT_EQ(l.fehler, "");
    const Gelesen g = lies(d / "hq.wav");
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.frames, 96000u);
    EXPECT_EQ(g.bits, 16u);
    const double ziel[2] = {432.0, 648.0};
    for (uint32_t c = 0; c < 2; ++c) {
        const double f = mess_dft(g.x.data() + 24000 * 2 + c, 2, 72000, 48000.0, 50.0, 2000.0);
        EXPECT_LT(std::fabs(mess_cent(f, ziel[c])), 1.2) << "channel " << c << ": " << f << " Hz";
    }
}

// "--crossfade 0" creates the engine as if no crossfade was given, and
// 0.5 is the engine's own default; another crossfade changes the output.
TEST_F(Umstimmen, CrossfadeNullIstDieStandardEngine)
{
    schreibe("ein.wav", klang(12000, 2, 48000.0), 2, 48000.0, 1);
    ASSERT_EQ(lauf("ein.wav a.wav").code, 0);
    ASSERT_EQ(lauf("ein.wav b.wav --crossfade 0").code, 0);
    ASSERT_EQ(lauf("ein.wav c.wav --crossfade 0.5").code, 0);
    ASSERT_EQ(lauf("ein.wav e.wav --crossfade 0.1").code, 0);
    const std::string a = lies_text(d / "a.wav");
    EXPECT_TRUE(lies_text(d / "b.wav") == a);
    EXPECT_TRUE(lies_text(d / "c.wav") == a);
    EXPECT_FALSE(lies_text(d / "e.wav") == a);
}

// The compensation is exact: an impulse leaves the high-quality engine at
// the frame it went in, retuned or not. (Shifted further, its energy
// spreads and the largest sample may move a few frames either way.)
TEST_F(Umstimmen, HochqualitaetImpulsBehaeltSeinenFrame)
{
    const uint32_t bei = 20011;
    std::vector<float> x(48000, 0.0f);
    x[bei] = 0.8f;
    schreibe("impuls.wav", x, 1, 48000.0, 1);
    for (const char *faktor : {"", " --faktor 1"}) {
        SCOPED_TRACE(faktor);
        ASSERT_EQ(lauf(std::string("impuls.wav aus.wav --hq") + faktor).code, 0);
        const Gelesen g = lies(d / "aus.wav");
        ASSERT_EQ(g.frames, 48000u);
        size_t groesste = 0;
        for (size_t i = 0; i < g.x.size(); ++i)
            if (std::fabs(g.x[i]) > std::fabs(g.x[groesste]))
                groesste = i;
        EXPECT_EQ(groesste, bei) << g.x[groesste];
    }
}

// Retuning a file into itself works, and gives what a separate output
// file would; nothing is left beside it.
TEST_F(Umstimmen, AmOrt)
{
    schreibe("ein.wav", klang(30000, 2, 48000.0), 2, 48000.0, 0);
    fs::copy_file(d / "ein.wav", d / "a.wav");
    ASSERT_EQ(lauf("ein.wav getrennt.wav").code, 0);
    Lauf l = lauf("a.wav a.wav");
    ASSERT_EQ(l.code, 0) << l.fehler;
    EXPECT_TRUE(lies_text(d / "a.wav") == lies_text(d / "getrennt.wav"));
    EXPECT_FALSE(lies_text(d / "a.wav") == lies_text(d / "ein.wav"));
    EXPECT_EQ(dateien(), (std::set<std::string>{"ein.wav", "a.wav", "getrennt.wav"}));
}

// A write that fails half-way (the file size limit is reached, its signal
// ignored so the write call itself fails) leaves an existing output file
// byte for byte as it was, also the input retuned in place, and leaves no
// temporary file behind.
TEST_F(Umstimmen, GescheitertesSchreibenBehaeltDieDatei)
{
#ifdef _WIN32
    GTEST_SKIP() << "the file-size limit (ulimit -f) is POSIX";
#else
    schreibe("ein.wav", klang(48000, 2, 48000.0), 2, 48000.0, 0);  // 192 kB, over the limit
    const std::string alt(5000, 'a');
    {
        std::FILE *f = std::fopen(pfad("alt.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(alt.data(), 1, alt.size(), f);
        std::fclose(f);
    }
    const std::string ein = lies_text(d / "ein.wav");
    // With the limit's signal ignored by the caller, or left to its default
    // (which the program turns into a failed write).
    for (const std::string grenze : {"trap '' XFSZ && ulimit -f 64 && ", "ulimit -f 64 && "}) {
        struct Fall {
            const char *argumente, *datei;
            std::string vorher;
        } faelle[] = {
            {"ein.wav alt.wav", "alt.wav", alt},
            {"ein.wav ein.wav", "ein.wav", ein},
            {"ein.wav neu.wav", "neu.wav", ""},  // a new file is not left half-written
            {"ein.wav alt.wav --hq --float", "alt.wav", alt},
        };
        for (const Fall &f : faelle) {
            SCOPED_TRACE(grenze);
            Lauf l = lauf(f.argumente, grenze);
            EXPECT_EQ(l.code, 1) << f.argumente;
            EXPECT_EQ(l.fehler, "Schreiben fehlgeschlagen\n") << f.argumente;
            if (f.vorher.empty()) {
                EXPECT_FALSE(fs::exists(d / f.datei)) << f.argumente;
            } else {
                EXPECT_TRUE(lies_text(d / f.datei) == f.vorher) << f.argumente;
            }
            EXPECT_EQ(dateien(), (std::set<std::string>{"ein.wav", "alt.wav"})) << f.argumente;
        }
    }
    // The same run without the limit succeeds.
    EXPECT_EQ(lauf("ein.wav alt.wav").code, 0);
    EXPECT_EQ(lies_text(d / "alt.wav").size(), ein.size());
#endif
}

// A path that names a descriptor is written through that descriptor: the
// file behind it is the caller's (here opened for appending), not replaced,
// and it gets the WAV file alone.
TEST_F(Umstimmen, PfadeDieEinenDeskriptorNennen)
{
#ifdef _WIN32
    GTEST_SKIP() << "/dev/fd/N and symbolic links are POSIX";
#else
    schreibe("ein.wav", klang(30000, 2, 48000.0), 2, 48000.0, 0);
    ASSERT_EQ(lauf("ein.wav soll.wav").code, 0);
    const std::string soll = lies_text(d / "soll.wav");
    struct Fall {
        const char *pfad;
        int fd;
    } faelle[] = {{"/dev/stdout", 1}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1},
                  {"/dev/stderr", 2}, {"/dev/fd/2", 2}, {"/proc/self/fd/2", 2}};
    for (const Fall &f : faelle) {
        std::ofstream(d / "lauf.log") << "keep\n";
        const std::string umleitung = f.fd == 1 ? " >>lauf.log 2>fehler.txt" : " 2>>lauf.log >bericht.txt";
        const std::string befehl =
            "cd '" + d.string() + "' && '" + DRAVEL_WAV_PROGRAMM + "' ein.wav " + f.pfad + umleitung;
        ASSERT_EQ(std::system(befehl.c_str()), 0) << f.pfad;
        const std::string log = lies_text(d / "lauf.log");
        EXPECT_EQ(log.rfind("keep\n", 0), 0u) << f.pfad;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "lauf.log"))) << f.pfad;
        const size_t wav = log.find(soll);
        ASSERT_NE(wav, std::string::npos) << f.pfad;
        // The file alone where the path leads; the report, whole, on the
        // other stream (when the file is the standard output, the report
        // goes to the standard error so that it cannot land inside it).
        EXPECT_EQ(log.size(), 5 + soll.size()) << f.pfad;
        const std::string bericht = lies_text(d / (f.fd == 1 ? "fehler.txt" : "bericht.txt"));
        EXPECT_EQ(bericht.rfind(std::string("ein.wav  ->  ") + f.pfad + "\n", 0), 0u) << bericht;
        EXPECT_EQ(zeilen(bericht).size(), 12u) << bericht;
        EXPECT_EQ(zeilen(bericht).back(), std::string("  geschrieben    ") + f.pfad + " (16 bit PCM)\n");
    }
    EXPECT_EQ(dateien(),
              (std::set<std::string>{"ein.wav", "soll.wav", "lauf.log", "fehler.txt", "bericht.txt"}));
#endif
}

// Names up to the folder's limit of 255 bytes: the temporary file beside
// them has a name of its own length, so a new file, a replaced file and a
// file retuned in place all work.
TEST_F(Umstimmen, LangeNamen)
{
    schreibe("ein.wav", klang(3000, 1, 48000.0), 1, 48000.0, 0);
    for (size_t laenge : {249u, 252u, 255u}) {
        const std::string name = std::string(laenge - 4, 'x') + ".wav";
        Lauf neu = lauf("ein.wav " + name);
        EXPECT_EQ(neu.code, 0) << laenge << neu.fehler;
        Lauf ersetzt = lauf("ein.wav " + name);
        EXPECT_EQ(ersetzt.code, 0) << laenge << ersetzt.fehler;
        Lauf vor_ort = lauf(name + " " + name);
        EXPECT_EQ(vor_ort.code, 0) << laenge << vor_ort.fehler;
        EXPECT_TRUE(lies(d / name).ok) << laenge;
        Lauf ton = lauf("--ton " + name + " 440 0.1");
        EXPECT_EQ(ton.code, 0) << laenge << ton.fehler;
        EXPECT_EQ(dateien(), (std::set<std::string>{"ein.wav", name}));
        fs::remove(d / name);
    }
}

// A run ended by a signal removes its temporary file, leaves the existing
// output as it was, and ends as the signal would have ended it.
// File names in UTF-8 beyond Latin-1 (on Windows outside every ANSI code
// page) are read, written, measured and named in the report as given.
TEST_F(Umstimmen, NamenJenseitsVonLatin1)
{
    const std::string ein = "T\xCE\xA9n \xC5\x82.wav";        // "TΩn ł.wav"
    const std::string aus = "Aus \xE2\x80\x94 \xCE\xA9.wav";  // "Aus — Ω.wav"
    const std::string ordner = d.string() + "/";
    const std::vector<float> x = klang(4800, 1, 48000.0);
    ASSERT_EQ(wav_schreiben((ordner + ein).c_str(), x.data(), 4800, 1, 48000.0, 0), 0);
    Lauf l = lauf("'" + ein + "' '" + aus + "'");
    EXPECT_EQ(l.code, 0) << l.fehler;
    EXPECT_EQ(l.aus.substr(0, ein.size() + aus.size() + 7), ein + "  ->  " + aus + "\n");
    wav_daten w;
    const char *fehler = "";
    ASSERT_EQ(wav_lesen((ordner + aus).c_str(), &w, &fehler), 0) << fehler;
    EXPECT_EQ(w.frames, 4800u);
    std::free(w.daten);
    Lauf m = lauf("--miss '" + aus + "'");
    EXPECT_EQ(m.code, 0) << m.fehler;
    EXPECT_EQ(m.aus.substr(0, aus.size() + 1), aus + "\n");
    EXPECT_EQ(dateien().size(), 2u);  // no temporary file left
}

// A WAV on the standard output arrives byte for byte (no line-end
// translation); Windows' null device is written directly, without a
// temporary file beside it.
TEST_F(Umstimmen, StandardausgabeUndNullgeraet)
{
    ASSERT_EQ(lauf("--ton t.wav 440 0.05").code, 0);
    const std::string datei = lies_text(d / "t.wav");
    ASSERT_NE(datei.find('\n'), std::string::npos);  // a byte 10 to translate
    Lauf s = lauf("--ton /dev/stdout 440 0.05");
    EXPECT_EQ(s.code, 0) << s.fehler;
    EXPECT_TRUE(s.aus == datei);
#ifdef _WIN32
    for (const char *geraet : {"NUL", "nul"}) {
        Lauf n = lauf(std::string("t.wav ") + geraet);
        EXPECT_EQ(n.code, 0) << geraet << ": " << n.fehler;
        Lauf h = lauf(std::string("t.wav ") + geraet + " --hq");
        EXPECT_EQ(h.code, 0) << geraet << ": " << h.fehler;
        EXPECT_EQ(lauf(std::string("--ton ") + geraet + " 440 0.1").code, 0) << geraet;
    }
    EXPECT_EQ(dateien(), (std::set<std::string>{"t.wav"}));
#endif
}

TEST_F(Umstimmen, SignaleEntfernenDieTemporaereDatei)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; the console control handler cannot be driven from a test under Wine";
#else
    ASSERT_EQ(lauf("--ton lang.wav 440 300 48000 1").code, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(sig);
        std::ofstream(d / "alt.wav") << "alt";
        const pid_t kind = fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
            // As a user's shell would start it: every signal at its default.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
                signal(s, SIG_DFL);
            sigset_t keine;
            sigemptyset(&keine);
            sigprocmask(SIG_SETMASK, &keine, nullptr);
            struct rlimit kein_kern = {0, 0};
            setrlimit(RLIMIT_CORE, &kein_kern);
            const int null = open("/dev/null", O_WRONLY);
            if (chdir(d.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
                _exit(99);
            execl(DRAVEL_WAV_PROGRAMM, DRAVEL_WAV_PROGRAMM, "lang.wav", "alt.wav", "--hq", (char *)nullptr);
            _exit(98);
        }
        // Signalled once the temporary file is there, while the run goes on.
        bool gesehen = false;
        for (int i = 0; i < 20000 && !gesehen; ++i) {
            for (const std::string &n : dateien())
                gesehen |= n.rfind(".dravel-", 0) == 0;
            if (!gesehen)
                usleep(500);
        }
        EXPECT_TRUE(gesehen);
        kill(kind, sig);
        int status = 0;
        ASSERT_EQ(waitpid(kind, &status, 0), kind);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_EQ(lies_text(d / "alt.wav"), "alt");
        EXPECT_EQ(dateien(), (std::set<std::string>{"lang.wav", "alt.wav"}));
    }
#endif
}

}  // namespace
