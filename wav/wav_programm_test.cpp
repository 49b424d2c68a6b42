// dravel-wav end to end: the built program run with real command lines,
// its standard output, error stream, exit code and files checked.
#include "mess.h"
#include "test_programm_lauf.h"
#include "wav_datei.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testlauf::Lauf;
using testlauf::lies_text;

class WavProgramm : public testlauf::Ordner {};

std::vector<int16_t> pcm16_werte(const fs::path &p)
{
    std::string b = lies_text(p);
    std::vector<int16_t> v;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        v.push_back((int16_t)((unsigned char)b[i] | (unsigned char)b[i + 1] << 8));
    return v;
}

// A report whose cent line shows a distance of zero; two estimates that
// agree to many digits may differ by a hair either way, printed as -0.000.
bool mit_null_cent(const std::string &aus, const std::string &kopf, const std::string &fuss)
{
    return aus == kopf + "  Abstand der beiden 0.000 Cent\n" + fuss ||
           aus == kopf + "  Abstand der beiden -0.000 Cent\n" + fuss;
}

TEST_F(WavProgramm, NutzungUndExitcode2)
{
    const std::string nutzung = lies_text(fs::path(WAV_TESTDATEN) / "nutzung.txt");
    ASSERT_FALSE(nutzung.empty());
    const char *zeilen[] = {
        "",                 // no argument
        "x.wav",            // one path alone
        "-x y.wav",         // an unknown first option: usage only, no complaint
        "--HZ 432",         // options are case-sensitive
        "--ton",            // tone without path, frequency and duration
        "--ton t.wav 440",  // one value short
        "--miss",           // measurement without a path
    };
    for (const char *z : zeilen) {
        Lauf l = lauf(z);
        EXPECT_EQ(l.code, 2) << z;
        EXPECT_EQ(l.aus, nutzung) << z;
        EXPECT_EQ(l.fehler, "") << z;
    }
    EXPECT_FALSE(fs::exists(d / "t.wav"));
}

TEST_F(WavProgramm, TonLehntUnsinnAb)
{
    const char *zeilen[] = {
        "t.wav 440 1 48000 0",
        "t.wav 440 1 48000 9",
        "t.wav 0 1",
        "t.wav 440 -1",
        "t.wav 440 0",
        "t.wav 440 1 0",
        "t.wav 440 100000 48000 1",     // 2^32 frames or more
        "t.wav 440 20000 48000 8",      // 16-bit data beyond the header's 4 GiB
        "t.wav 440 3 0.5",              // a rate the header would hold as 0
        "t.wav 440 1 4294967296",       // a rate the header cannot hold
        "t.wav 440 1000 2147483647 1",  // a byte rate beyond 32 bits
        "t.wav 1e308 3",                // the sine's argument would overflow
        "t.wav 440 11185 48000 2",      // 2 GiB or more: the reader refuses those
    };
    for (const char *z : zeilen) {
        Lauf l = lauf(std::string("--ton ") + z);
        EXPECT_EQ(l.code, 2) << z;
        EXPECT_EQ(l.aus, "") << z;
        EXPECT_EQ(l.fehler, "unsinnige Parameter\n") << z;
    }
    EXPECT_FALSE(fs::exists(d / "t.wav"));
}

// The default tone, then its measurement: the two commands meet in a file.
TEST_F(WavProgramm, TonGemessenBei440)
{
    Lauf t = lauf("--ton t.wav 440 2");
    ASSERT_EQ(t.code, 0) << t.fehler;
    EXPECT_EQ(t.aus, "t.wav: 2.00 s, 440 Hz, 2 Kanaele, 48000 Hz Abtastrate, 16 bit\n");
    EXPECT_EQ(t.fehler, "");

    wav_daten wav;
    const char *fehler = "";
    ASSERT_EQ(wav_lesen(pfad("t.wav").c_str(), &wav, &fehler), 0) << fehler;
    EXPECT_EQ(wav.frames, 96000u);
    EXPECT_EQ(wav.kanaele, 2u);
    EXPECT_EQ(wav.rate, 48000.0);
    EXPECT_EQ(wav.bits, 16u);
    for (uint32_t i = 0; i < wav.frames; ++i)
        ASSERT_EQ(wav.daten[2 * i], wav.daten[2 * i + 1]) << i;
    std::free(wav.daten);

    Lauf m = lauf("--miss t.wav");
    ASSERT_EQ(m.code, 0) << m.fehler;
    const std::string kopf = "t.wav\n"
                             "  2 Kanaele, 48000 Hz, 96000 Frames (2.000 s), 16 bit\n"
                             "  DFT-Maximum        440.0000 Hz\n"
                             "  Nulldurchgaenge    440.0000 Hz\n";
    EXPECT_TRUE(mit_null_cent(m.aus, kopf, "  RMS                0.35354\n")) << m.aus;
    EXPECT_EQ(m.fehler, "");
}

TEST_F(WavProgramm, TonWerteUndKopf)
{
    // 12000 Hz at 48000 Hz: a quarter period per sample; +-16383.5 rounds
    // to even, and the residue of sin(pi) rounds to 0.
    ASSERT_EQ(lauf("--ton q.wav 12000 0.01 48000 3").code, 0);
    std::vector<int16_t> v = pcm16_werte(d / "q.wav");
    ASSERT_EQ(v.size(), 480u * 3);
    const int16_t muster[4] = {0, 16384, 0, -16384};
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], muster[(i / 3) % 4]) << i;

    // A fractional rate: truncated in the header and the frame count,
    // rounded in the report.
    Lauf l = lauf("--ton r.wav 440 0.5 44100.7 1");
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.aus, "r.wav: 0.50 s, 440 Hz, 1 Kanaele, 44101 Hz Abtastrate, 16 bit\n");
    wav_daten wav;
    const char *fehler = "";
    ASSERT_EQ(wav_lesen(pfad("r.wav").c_str(), &wav, &fehler), 0) << fehler;
    EXPECT_EQ(wav.rate, 44100.0);
    EXPECT_EQ(wav.frames, 22050u);
    EXPECT_EQ(wav.kanaele, 1u);
    std::free(wav.daten);

    // Shorter than one sample period: the header alone, and the report.
    l = lauf("--ton k.wav 440 0.00001");
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.aus, "k.wav: 0.00 s, 440 Hz, 2 Kanaele, 48000 Hz Abtastrate, 16 bit\n");
    EXPECT_EQ(fs::file_size(d / "k.wav"), 44u);

    // To the standard output: the file alone there, the line on the
    // standard error, where it cannot land inside the file.
    l = lauf("--ton /dev/stdout 440 0.00001");
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.aus, lies_text(d / "k.wav"));
    EXPECT_EQ(l.fehler, "/dev/stdout: 0.00 s, 440 Hz, 2 Kanaele, 48000 Hz Abtastrate, 16 bit\n");
}

TEST_F(WavProgramm, SchreibfehlerIstExitcode1)
{
    const char *ziele[] = {"/dev/full", "fehlt/t.wav"};
    for (const char *z : ziele) {
        if (std::string(z) == "/dev/full" && !fs::exists(z))
            continue;
        Lauf l = lauf(std::string("--ton ") + z + " 440 0.5");
        EXPECT_EQ(l.code, 1) << z;
        EXPECT_EQ(l.aus, "") << z;
        EXPECT_EQ(l.fehler, "Schreiben fehlgeschlagen\n") << z;
    }
}

TEST_F(WavProgramm, MessenAbgelehnteDateien)
{
    const std::string acht = std::string(WAV_TESTDATEN) + "/pcm_8_bit.wav";
    struct Fall {
        std::string argumente, vorne, fehler;
    } faelle[] = {
        {"--miss fehlt.wav", "", "fehlt.wav: Datei nicht lesbar\n"},
        {"--miss '" + acht + "'", "", acht + ": PCM nur mit 16/24/32 bit\n"},
        {"--miss /dev/stdin", "echo RIFF | ", "/dev/stdin: fseek\n"},  // a pipe cannot seek
        {"--miss ordner", "mkdir ordner && ", "ordner: ist ein Ordner, keine Datei\n"},
        {"ordner aus.wav", "", "ordner: ist ein Ordner, keine Datei\n"},
    };
    for (const Fall &f : faelle) {
#ifdef _WIN32
        // A pipe into the program needs a POSIX shell; the folder is made here.
        if (!f.vorne.empty()) {
            fs::create_directories(d / "ordner");
            continue;
        }
#endif
        Lauf l = lauf(f.argumente, f.vorne);
        EXPECT_EQ(l.code, 1) << f.argumente;
        EXPECT_EQ(l.aus, "") << f.argumente;
        EXPECT_EQ(l.fehler, f.fehler) << f.argumente;
    }
}

// Half a second is skipped unless the file is no longer than that.
TEST_F(WavProgramm, MessenUeberspringtEineHalbeSekunde)
{
    std::vector<float> x(24001);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)(0.5 * std::sin(440.0 * ZWEI_PI * (double)i / 48000.0));
    ASSERT_EQ(wav_schreiben(pfad("a.wav").c_str(), x.data(), 24000, 1, 48000.0, 1), 0);
    ASSERT_EQ(wav_schreiben(pfad("b.wav").c_str(), x.data(), 24001, 1, 48000.0, 1), 0);

    Lauf a = lauf("--miss a.wav");
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(mit_null_cent(a.aus,
                              "a.wav\n"
                              "  1 Kanaele, 48000 Hz, 24000 Frames (0.500 s), 32 bit float\n"
                              "  DFT-Maximum        440.0000 Hz\n"
                              "  Nulldurchgaenge    440.0000 Hz\n",
                              "  RMS                0.35355\n"))
        << a.aus;

    char rms[64];
    std::snprintf(rms, sizeof rms, "  RMS                %.5f\n", std::fabs((double)x[24000]));
    Lauf b = lauf("--miss b.wav");
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(b.aus, std::string("b.wav\n"
                                 "  1 Kanaele, 48000 Hz, 24001 Frames (0.500 s), 32 bit float\n"
                                 "  DFT-Maximum        -1.0000 Hz\n"
                                 "  Nulldurchgaenge    -1.0000 Hz\n"
                                 "  Abstand der beiden 0.000 Cent\n") +
                         rms);
}

// The first channel is measured: silent left, tone right reads as silence.
TEST_F(WavProgramm, MessenErsterKanalUndBereich)
{
    std::vector<float> x(2 * 96000, 0.0f);
    for (size_t i = 0; i < 96000; ++i)
        x[2 * i + 1] = (float)(0.5 * std::sin(440.0 * ZWEI_PI * (double)i / 48000.0));
    ASSERT_EQ(wav_schreiben(pfad("s.wav").c_str(), x.data(), 96000, 2, 48000.0, 0), 0);
    const char *rest = "  Nulldurchgaenge    -1.0000 Hz\n"
                       "  Abstand der beiden 0.000 Cent\n"
                       "  RMS                0.00000\n";
    struct Fall {
        const char *bereich, *dft;
    } faelle[] = {
        {"", "40.0511"},          // default 50..2000: silence ends below the bound
        {"100", "90.3062"},       // 100..2000
        {"100 1000", "95.4082"},  // 100..1000
    };
    for (const Fall &f : faelle) {
        Lauf l = lauf(std::string("--miss s.wav ") + f.bereich);
        ASSERT_EQ(l.code, 0);
        EXPECT_EQ(l.aus, std::string("s.wav\n"
                                     "  2 Kanaele, 48000 Hz, 96000 Frames (2.000 s), 16 bit\n"
                                     "  DFT-Maximum        ") +
                             f.dft + " Hz\n" + rest)
            << f.bereich;
    }
}

// Line two names the stored format; tiny files leave both estimators empty.
TEST_F(WavProgramm, MessenFormatzeile)
{
    struct Fall {
        const char *datei, *zeile2, *rms;
    } faelle[] = {
        {"extensible_float.wav", "  1 Kanaele, 48000 Hz, 2 Frames (0.000 s), 32 bit float\n", "0.55902"},
        {"pcm24_grenzen.wav", "  1 Kanaele, 48000 Hz, 4 Frames (0.000 s), 24 bit\n", "0.70711"},
        {"pcm16_grenzen.wav", "  2 Kanaele, 48000 Hz, 2 Frames (0.000 s), 16 bit\n", "0.70711"},
    };
    for (const Fall &f : faelle) {
        const std::string p = std::string(WAV_TESTDATEN) + "/" + f.datei;
        Lauf l = lauf("--miss '" + p + "'");
        ASSERT_EQ(l.code, 0) << f.datei;
        EXPECT_EQ(l.aus, p + "\n" + f.zeile2 +
                             "  DFT-Maximum        -1.0000 Hz\n"
                             "  Nulldurchgaenge    -1.0000 Hz\n"
                             "  Abstand der beiden 0.000 Cent\n"
                             "  RMS                " +
                             f.rms + "\n");
    }
}

// A value that is not wholly a finite number is refused in every command,
// naming the option and the text, with exit code 2 and nothing written;
// valid numbers keep their meaning.
TEST_F(WavProgramm, WerteDieKeineZahlenSind)
{
    ASSERT_EQ(lauf("--ton ton.wav 440 0.2").code, 0);
    struct Fall {
        const char *argumente, *fehler;
    } faelle[] = {
        {"ton.wav aus.wav --faktor abc", "--faktor: \"abc\" ist keine Zahl\n"},
        {"ton.wav aus.wav --faktor 0,98", "--faktor: \"0,98\" ist keine Zahl\n"},
        {"ton.wav aus.wav --hz 432abc", "--hz: \"432abc\" ist keine Zahl\n"},
        {"ton.wav aus.wav --von ''", "--von: \"\" ist keine Zahl\n"},
        {"ton.wav aus.wav --von ' 440'", "--von: \" 440\" ist keine Zahl\n"},
        {"ton.wav aus.wav --delay abc", "--delay: \"abc\" ist keine ganze Zahl\n"},
        {"ton.wav aus.wav --delay 1.5", "--delay: \"1.5\" ist keine ganze Zahl\n"},
        {"ton.wav aus.wav --delay 99999999999", "--delay: \"99999999999\" ist zu gross\n"},
        {"ton.wav aus.wav --crossfade nan", "--crossfade: \"nan\" ist keine Zahl\n"},
        {"ton.wav aus.wav --faktor inf", "--faktor: \"inf\" ist keine Zahl\n"},
        {"ton.wav aus.wav --faktor 0x1p-1", "--faktor: \"0x1p-1\" ist keine Zahl\n"},
        {"ton.wav aus.wav --faktor 1e999", "--faktor: \"1e999\" ist zu gross\n"},
        {"ton.wav aus.wav --hz inf --von inf", "--hz: \"inf\" ist keine Zahl\n"},
        {"ton.wav aus.wav --roh --faktor 1e --hq", "--faktor: \"1e\" ist keine Zahl\n"},
        {"--ton t.wav abc 1", "--ton <hz>: \"abc\" ist keine Zahl\n"},
        {"--ton t.wav 440 2s", "--ton <sekunden>: \"2s\" ist keine Zahl\n"},
        {"--ton t.wav 440 1 abc", "--ton [rate]: \"abc\" ist keine Zahl\n"},
        {"--ton t.wav 440 1 48000 2.0", "--ton [kanaele]: \"2.0\" ist keine ganze Zahl\n"},
        {"--ton t.wav NaN 1", "--ton <hz>: \"NaN\" ist keine Zahl\n"},
        {"--miss ton.wav 100Hz", "--miss [fmin]: \"100Hz\" ist keine Zahl\n"},
        {"--miss ton.wav 100 -inf", "--miss [fmax]: \"-inf\" ist keine Zahl\n"},
        {"--miss fehlt.wav abc", "--miss [fmin]: \"abc\" ist keine Zahl\n"},
    };
    for (const Fall &f : faelle) {
        Lauf l = lauf(f.argumente);
        EXPECT_EQ(l.code, 2) << f.argumente;
        EXPECT_EQ(l.fehler, f.fehler) << f.argumente;
        EXPECT_EQ(l.aus, "") << f.argumente;
        EXPECT_FALSE(fs::exists(d / "aus.wav")) << f.argumente;
        EXPECT_FALSE(fs::exists(d / "t.wav")) << f.argumente;
    }
    // Written the ways a number may be written, the values still count.
    for (const char *gut : {"--faktor +0.5", "--faktor .5", "--faktor 5e-1", "--faktor 5E-1", "--delay +2048",
                            "--delay -0", "--hz 432.", "--crossfade 1e-300"}) {
        Lauf l = lauf(std::string("ton.wav aus.wav ") + gut);
        EXPECT_EQ(l.code, 0) << gut << l.fehler;
        if (std::strstr(gut, "--faktor")) {
            EXPECT_NE(l.aus.find("  Faktor         0.500000000\n"), std::string::npos) << gut;
        }
    }
    EXPECT_EQ(lauf("--ton t.wav +440 .1 4.41e4 +1").code, 0);
    EXPECT_EQ(lauf("--miss t.wav 1e2 2E3").code, 0);
}

// Closed standard descriptors: nothing the program opens may take their
// place, so the report never lands in the output file.
TEST_F(WavProgramm, GeschlosseneStandardkanaele)
{
#ifdef _WIN32
    GTEST_SKIP() << "closing standard descriptors needs a POSIX shell";
#else
    ASSERT_EQ(lauf("--ton ton.wav 440 0.5").code, 0);
    ASSERT_EQ(lauf("ton.wav soll.wav").code, 0);
    const std::string soll = lies_text(d / "soll.wav");
    for (const char *zu : {"<&- >&-", ">&-", "<&- >&- 2>&-", ">&- 2>&-"}) {
        std::FILE *f = std::fopen(pfad("aus.wav").c_str(), "wb");  // a file to replace
        ASSERT_NE(f, nullptr);
        std::fputs("alt", f);
        std::fclose(f);
        const std::string befehl =
            "cd '" + d.string() + "' && '" + DRAVEL_WAV_PROGRAMM + "' ton.wav aus.wav " + zu;
        EXPECT_EQ(std::system(befehl.c_str()), 0) << zu;
        EXPECT_TRUE(lies_text(d / "aus.wav") == soll) << zu;
        const std::string ton =
            "cd '" + d.string() + "' && '" + DRAVEL_WAV_PROGRAMM + "' --ton neu.wav 440 0.5 " + zu;
        EXPECT_EQ(std::system(ton.c_str()), 0) << zu;
        EXPECT_TRUE(lies_text(d / "neu.wav") == lies_text(d / "ton.wav")) << zu;
        const std::string miss =
            "cd '" + d.string() + "' && '" + DRAVEL_WAV_PROGRAMM + "' --miss ton.wav " + zu;
        EXPECT_EQ(std::system(miss.c_str()), 0) << zu;
    }
#endif
}

// A standard output that cannot be written is an error: exit code 1 and a
// message on the standard error stream, whatever the command.
TEST_F(WavProgramm, SchreibfehlerAufDerStandardausgabe)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#else
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(lauf("--ton ton.wav 440 0.5").code, 0);
    const std::string meldung = "Schreibfehler auf der Standardausgabe\n";
    struct Fall {
        const char *argumente;
        int code;
    } faelle[] = {
        {"--miss ton.wav", 1},
        {"ton.wav aus.wav", 1},
        {"--ton neu.wav 440 0.5", 1},
        {"", 2},  // the usage text: still a wrong command line
    };
    for (const Fall &f : faelle) {
        const std::string befehl = "cd '" + d.string() + "' && '" + DRAVEL_WAV_PROGRAMM + "' " + f.argumente +
                                   " >/dev/full 2>fehler.txt";
        const int r = std::system(befehl.c_str());
        EXPECT_EQ(WEXITSTATUS(r), f.code) << f.argumente;
        EXPECT_EQ(lies_text(d / "fehler.txt"), meldung) << f.argumente;
    }
#endif
}

}  // namespace
