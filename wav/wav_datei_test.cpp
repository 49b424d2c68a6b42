#include "wav_datei.h"
#include "test_wav_datei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> lies_bytes(const fs::path &pfad)
{
    std::ifstream f(pfad, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

uint32_t bits_von(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float float_von(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

fs::path tmp_ordner()
{
    fs::path p =
        fs::path(testing::TempDir()) / ("wav_datei_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(p);
    return p;
}

const float K16 = 1.0f / 32768.0f;
const float K24 = 1.0f / 8388608.0f;

// What each crafted fixture in testdaten/ must read as (see erzeugen.py there).
struct Vorlage {
    const char *datei;
    const char *fehler;  // null: read successfully with the values below
    uint32_t frames, kanaele;
    double rate;
    uint32_t ist_float, bits;
    std::vector<float> werte;
};

const std::vector<Vorlage> &vorlagen()
{
    static const std::vector<Vorlage> f = {
        {"zu_klein_43_bytes.wav", "zu klein fuer WAV", 0, 0, 0, 0, 0, {}},
        {"leer_44_bytes.wav", nullptr, 0, 1, 48000, 0, 16, {}},
        {"kein_riff.wav", "kein RIFF/WAVE", 0, 0, 0, 0, 0, {}},
        {"kein_wave.wav", "kein RIFF/WAVE", 0, 0, 0, 0, 0, {}},
        {"riff_groesse_falsch.wav", nullptr, 2, 1, 48000, 0, 16, {1000 * K16, -1000 * K16}},
        {"ohne_data.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"ohne_fmt.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"fmt_zu_kurz.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"kanaele_null.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"rate_null.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"format_2_ohne_data.wav", "fmt/data fehlt", 0, 0, 0, 0, 0, {}},
        {"format_2.wav", "nur PCM oder IEEE-Float", 0, 0, 0, 0, 0, {}},
        {"extensible_18_bytes.wav", "nur PCM oder IEEE-Float", 0, 0, 0, 0, 0, {}},
        {"float_64_bit.wav", "Float nur mit 32 bit", 0, 0, 0, 0, 0, {}},
        {"pcm_8_bit.wav", "PCM nur mit 16/24/32 bit", 0, 0, 0, 0, 0, {}},
        {"pcm16_grenzen.wav", nullptr, 2, 2, 48000, 0, 16, {-1.0f, 0.999969482421875f, 0.0f, K16}},
        {"pcm24_grenzen.wav", nullptr, 4, 1, 48000, 0, 24, {-1.0f, 0.99999988079071044921875f, -K24, K24}},
        {"pcm32_grenzen.wav",
         nullptr,
         4,
         1,
         48000,
         0,
         32,
         {-1.0f, 1.0f, 4.656612873077393e-10f, -4.656612873077393e-10f}},
        {"float_bitgenau.wav",
         nullptr,
         4,
         1,
         48000,
         1,
         32,
         {2.5f, -std::numeric_limits<float>::infinity(), 1e-30f, float_von(0x7FC00001u)}},
        {"extensible_pcm24_stereo.wav", nullptr, 2, 2, 48000, 0, 24, {-1.0f, 0.5f, K24, -2 * K24}},
        {"extensible_float.wav", nullptr, 2, 1, 48000, 1, 32, {0.25f, -0.75f}},
        {"block_align_zu_klein.wav", nullptr, 2, 2, 48000, 0, 16, {K16, 2 * K16, 3 * K16, 4 * K16}},
        {"block_align_null.wav", nullptr, 2, 2, 48000, 0, 16, {K16, 2 * K16, 3 * K16, 4 * K16}},
        {"pcm24_block_align_2.wav", nullptr, 3, 1, 48000, 0, 24, {-1.0f, 5 * K24, 6 * K24}},
        {"extensible_gueltig_null.wav", nullptr, 1, 2, 48000, 0, 24, {K24, 2 * K24}},
        {"extensible_gueltig_zu_gross.wav", nullptr, 2, 1, 48000, 0, 24, {3 * K24, -3 * K24}},
        {"extensible_block_align_null.wav", nullptr, 2, 1, 48000, 0, 16, {9 * K16, -9 * K16}},
        {"extensible_ambisonisch.wav", nullptr, 2, 1, 48000, 1, 32, {0.5f, -0.5f}},
        {"extensible_guid_falsch.wav", "nur PCM oder IEEE-Float", 0, 0, 0, 0, 0, {}},
        {"extensible_guid_letztes_byte.wav", "nur PCM oder IEEE-Float", 0, 0, 0, 0, 0, {}},
        {"data_abgeschnitten.wav", nullptr, 1, 2, 48000, 0, 16, {100 * K16, 200 * K16}},
        {"frame_unvollstaendig.wav", nullptr, 1, 2, 48000, 0, 16, {7 * K16, 8 * K16}},
        {"ungerader_chunk.wav", nullptr, 2, 1, 48000, 0, 16, {1000 * K16, -1000 * K16}},
        {"data_vor_fmt.wav", nullptr, 2, 1, 22050, 0, 16, {1000 * K16, -1000 * K16}},
        {"zwei_data.wav", nullptr, 1, 1, 48000, 0, 16, {-5 * K16}},
        {"zwei_fmt.wav", nullptr, 2, 1, 11025, 0, 16, {1000 * K16, -1000 * K16}},
        {"kopf_am_ende.wav", nullptr, 2, 1, 48000, 0, 16, {1000 * K16, -1000 * K16}},
        {"fmt_am_ende_abgeschnitten.wav", nullptr, 2, 1, 48000, 0, 16, {1000 * K16, -1000 * K16}},
    };
    return f;
}

TEST(WavLesen, GebauteVorlagen)
{
    for (const Vorlage &f : vorlagen()) {
        SCOPED_TRACE(f.datei);
        const std::string pfad = std::string(WAV_TESTDATEN) + "/" + f.datei;
        ASSERT_TRUE(fs::exists(pfad));
        wav_daten wav;
        std::memset(&wav, 0x5A, sizeof wav);  // the reader must clear it itself
        const char *vorher = "unberuehrt";
        const char *fehler = vorher;
        const int r = wav_lesen(pfad.c_str(), &wav, &fehler);
        if (f.fehler) {
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(fehler, f.fehler);
            EXPECT_EQ(wav.daten, nullptr);
            EXPECT_EQ(wav.frames, 0u);
            EXPECT_EQ(wav.kanaele, 0u);
            EXPECT_EQ(wav.rate, 0.0);
            EXPECT_EQ(wav.ist_float, 0u);
            EXPECT_EQ(wav.bits, 0u);
            continue;
        }
        ASSERT_EQ(r, 0) << fehler;
        EXPECT_EQ(fehler, vorher);
        EXPECT_EQ(wav.frames, f.frames);
        EXPECT_EQ(wav.kanaele, f.kanaele);
        EXPECT_EQ(wav.rate, f.rate);
        EXPECT_EQ(wav.ist_float, f.ist_float);
        EXPECT_EQ(wav.bits, f.bits);
        ASSERT_NE(wav.daten, nullptr);
        ASSERT_EQ((size_t)wav.frames * wav.kanaele, f.werte.size());
        for (size_t i = 0; i < f.werte.size(); ++i)
            EXPECT_EQ(bits_von(wav.daten[i]), bits_von(f.werte[i]))
                << "sample " << i << ": " << wav.daten[i] << " vs " << f.werte[i];
        std::free(wav.daten);
    }
}

TEST(WavLesen, DateienDieNichtGehen)
{
    fs::path d = tmp_ordner();
    wav_daten wav;
    const char *fehler = "";
    EXPECT_EQ(wav_lesen((d / "gibt_es_nicht.wav").string().c_str(), &wav, &fehler), 1);
    EXPECT_STREQ(fehler, "Datei nicht lesbar");

    fehler = "";
    EXPECT_EQ(wav_lesen(d.string().c_str(), &wav, &fehler), 1);  // a directory
    EXPECT_STRNE(fehler, "");
    EXPECT_EQ(wav.daten, nullptr);

    // Sparse files: 2 GiB exactly, and 4 GiB + 44 bytes, whose size cut to
    // 32 bits would pass for a 44-byte file. Neither may be allocated.
    const uintmax_t groessen[] = {uintmax_t(1) << 31, (uintmax_t(1) << 32) + 44};
    for (uintmax_t g : groessen) {
        fs::path p = d / "gross.wav";
        {
            std::ofstream f(p, std::ios::binary);
            f << "RIFF\0\0\0\0WAVE";
        }
        std::error_code ec;
        fs::resize_file(p, g, ec);
        if (ec)
            GTEST_SKIP() << "no sparse file of " << g << " bytes here: " << ec.message();
        fehler = "";
        EXPECT_EQ(wav_lesen(p.string().c_str(), &wav, &fehler), 1) << g;
        EXPECT_STREQ(fehler, WAV_FEHLER_ZU_GROSS) << g;
        EXPECT_EQ(wav.daten, nullptr);
        fs::remove(p);
    }
    fs::remove_all(d);
}

// The in-memory parser refuses short buffers before touching a byte.
TEST(WavLesen, SpeicherleserGrenzen)
{
    std::vector<unsigned char> b = lies_bytes(std::string(WAV_TESTDATEN) + "/leer_44_bytes.wav");
    ASSERT_EQ(b.size(), 44u);
    wav_daten wav;
    const char *fehler = "";
    EXPECT_EQ(wav_lesen_speicher(b.data(), 43, &wav, &fehler), 1);
    EXPECT_STREQ(fehler, "zu klein fuer WAV");
    ASSERT_EQ(wav_lesen_speicher(b.data(), 44, &wav, &fehler), 0);
    EXPECT_EQ(wav.frames, 0u);
    std::free(wav.daten);
}

// ---------------------------------------------------------------------------
// Writing

TEST(WavSchreiben, KopfBytes)
{
    fs::path d = tmp_ordner();
    const float werte[] = {0.5f, -1.0f, 2.0f, -0.25f};

    // Float, stereo, a fractional rate truncated in the header.
    ASSERT_EQ(wav_schreiben((d / "f.wav").string().c_str(), werte, 2, 2, 44100.7, 1), 0);
    std::vector<unsigned char> f = lies_bytes(d / "f.wav");
    const unsigned char kopf_float[44] = {'R',  'I',  'F', 'F', 52,   0,    0,    0,   'W', 'A', 'V', 'E',
                                          'f',  'm',  't', ' ', 16,   0,    0,    0,   3,   0,   2,   0,
                                          0x44, 0xAC, 0,   0,   0x20, 0x62, 0x05, 0,  // 44100, 352800
                                          8,    0,    32,  0,   'd',  'a',  't',  'a', 16,  0,   0,   0};
    ASSERT_EQ(f.size(), 44u + 16u);
    EXPECT_EQ(0, std::memcmp(f.data(), kopf_float, 44));
    EXPECT_EQ(0, std::memcmp(f.data() + 44, werte, 16));  // little-endian host

    // 16-bit PCM, mono, 48000 Hz.
    ASSERT_EQ(wav_schreiben((d / "p.wav").string().c_str(), werte, 4, 1, 48000.0, 0), 0);
    std::vector<unsigned char> p = lies_bytes(d / "p.wav");
    const unsigned char erwartet[52] = {
        'R',  'I',  'F',  'F', 44,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',
        16,   0,    0,    0,   1,   0,   1,   0,   0x80, 0xBB, 0,   0,   0x00, 0x77, 0x01, 0,  // 48000, 96000
        2,    0,    16,   0,   'd', 'a', 't', 'a', 8,    0,    0,   0,   0x00, 0x40, 0x01, 0x80,
        0xFF, 0x7F, 0x00, 0xE0};  // 16384 -32767 32767 -8192
    ASSERT_EQ(p.size(), sizeof erwartet);
    EXPECT_EQ(0, std::memcmp(p.data(), erwartet, sizeof erwartet));

    // No frames: the header alone.
    ASSERT_EQ(wav_schreiben((d / "leer.wav").string().c_str(), werte, 0, 2, 48000.0, 0), 0);
    EXPECT_EQ(fs::file_size(d / "leer.wav"), 44u);
    fs::remove_all(d);
}

TEST(WavSchreiben, Pcm16Rundung)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Fall {
        float x;
        int16_t wert;
    } faelle[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {2.0f, 32767},
        {-2.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.25f, 8192},
        {0.0f, 0},
        {nan, -32768},
        {-nan, -32768},
        {inf, 32767},
        {-inf, -32767},
        {0.75f, 24575},
        {-0.0f, 0},
        {1e-30f, 0},
        // Products of exactly k + 0.5 with k even: ties go to the even side.
        {float_von(0x38A00140u), 2},      // 2.5
        {float_von(0xB8A00140u), -2},     // -2.5
        {float_von(0x3EFFFC00u), 16382},  // 16382.5
        {float_von(0x37800100u), 0},      // 0.5
    };
    // Samples are encoded eight at a time with a scalar tail: shifted by 0
    // to 8 leading zeros, every case passes through every lane and the tail.
    fs::path d = tmp_ordner();
    const size_t anzahl = sizeof faelle / sizeof faelle[0];
    for (size_t vorne = 0; vorne <= 8; ++vorne) {
        std::vector<float> x(vorne, 0.0f);
        for (const Fall &f : faelle)
            x.push_back(f.x);
        ASSERT_EQ(wav_schreiben((d / "r.wav").string().c_str(), x.data(), (uint32_t)x.size(), 1, 8000.0, 0),
                  0);
        std::vector<unsigned char> b = lies_bytes(d / "r.wav");
        ASSERT_EQ(b.size(), 44 + 2 * x.size());
        for (size_t i = 0; i < anzahl; ++i) {
            const size_t k = vorne + i;
            int16_t v = (int16_t)(b[44 + 2 * k] | b[45 + 2 * k] << 8);
            EXPECT_EQ(v, faelle[i].wert) << "sample " << k << " = " << faelle[i].x;
        }
    }
    fs::remove_all(d);
}

TEST(WavSchreiben, ZurueckgelesenGleicheWerte)
{
    fs::path d = tmp_ordner();
    std::vector<float> x;
    for (int i = 0; i < 3 * 700; ++i)
        x.push_back((float)std::sin(i * 0.37) * (i % 7 == 0 ? 1.0f : 0.93f));
    x[0] = 1.0f;
    x[1] = -1.0f;
    for (int als_float = 0; als_float < 2; ++als_float) {
        fs::path p = d / "rt.wav";
        ASSERT_EQ(wav_schreiben(p.string().c_str(), x.data(), 700, 3, 96000.0, als_float), 0);
        wav_daten wav;
        const char *fehler = "";
        ASSERT_EQ(wav_lesen(p.string().c_str(), &wav, &fehler), 0) << fehler;
        EXPECT_EQ(wav.frames, 700u);
        EXPECT_EQ(wav.kanaele, 3u);
        EXPECT_EQ(wav.rate, 96000.0);
        EXPECT_EQ(wav.ist_float, (uint32_t)als_float);
        EXPECT_EQ(wav.bits, als_float ? 32u : 16u);
        for (size_t i = 0; i < x.size(); ++i) {
            const float erwartet = als_float ? x[i] : (float)std::nearbyint(x[i] * 32767.0f) / 32768.0f;
            ASSERT_EQ(bits_von(wav.daten[i]), bits_von(erwartet)) << i << " float " << als_float;
        }
        std::free(wav.daten);
    }
    fs::remove_all(d);
}

TEST(WavSchreiben, FehlerWerdenGemeldet)
{
    fs::path d = tmp_ordner();
    const float x[4] = {};
    EXPECT_EQ(wav_schreiben((d / "fehlt" / "x.wav").string().c_str(), x, 1, 1, 48000.0, 0), 1);

    // Data of 4 GiB does not fit the header: refused before the file is made
    // (and before a sample is read, so the tiny buffer is enough here).
    EXPECT_EQ(wav_schreiben((d / "riesig.wav").string().c_str(), x, 1u << 30, 2, 48000.0, 0), 1);
    EXPECT_FALSE(fs::exists(d / "riesig.wav"));
    EXPECT_EQ(wav_schreiben((d / "nan.wav").string().c_str(), x, 1, 1, std::nan(""), 0), 1);

    // A full disk shows only at the flush: the write must still fail.
    if (fs::exists("/dev/full")) {
        std::vector<float> viel(4096, 0.25f);
        EXPECT_EQ(wav_schreiben("/dev/full", viel.data(), 4096, 1, 48000.0, 0), 1);
        EXPECT_EQ(wav_schreiben("/dev/full", x, 1, 1, 48000.0, 1), 1);
    }
    fs::remove_all(d);
}

// Files are replaced whole: written beside the target under a temporary
// name and renamed over it. What the target path points at decides where
// the new file lands; nothing temporary stays behind.
TEST(WavSchreiben, ErsetztDateienGanz)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links, FIFOs and fork are POSIX";
#else
    const fs::path d = tmp_ordner();
    const float x[2] = {0.25f, -0.5f};
    const std::vector<unsigned char> neu = [&] {
        EXPECT_EQ(wav_schreiben((d / "muster.wav").c_str(), x, 2, 1, 48000.0, 1), 0);
        std::vector<unsigned char> b = lies_bytes((d / "muster.wav").string());
        fs::remove(d / "muster.wav");
        return b;
    }();
    ASSERT_EQ(neu.size(), 52u);
    const auto inhalt = [&](const fs::path &p, const char *text) {
        std::ofstream(p, std::ios::binary) << text;
    };
    const auto namen = [&] {
        std::vector<std::string> v;
        for (const fs::directory_entry &e : fs::directory_iterator(d))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };

    // An existing file keeps its permissions.
    inhalt(d / "alt.wav", "alter Inhalt");
    fs::permissions(d / "alt.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(wav_schreiben((d / "alt.wav").c_str(), x, 2, 1, 48000.0, 1), 0);
    EXPECT_EQ(lies_bytes((d / "alt.wav").string()), neu);
    EXPECT_EQ(fs::status(d / "alt.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A link stays a link; the file it points to is replaced.
    fs::create_directory(d / "ziel");
    inhalt(d / "ziel" / "echt.wav", "alter Inhalt");
    fs::create_symlink("ziel/echt.wav", d / "link.wav");
    ASSERT_EQ(wav_schreiben((d / "link.wav").c_str(), x, 2, 1, 48000.0, 1), 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "link.wav")));
    EXPECT_EQ(lies_bytes((d / "ziel" / "echt.wav").string()), neu);

    // A link to a file not there yet creates that file.
    fs::create_symlink("ziel/spaeter.wav", d / "vorweg.wav");
    ASSERT_EQ(wav_schreiben((d / "vorweg.wav").c_str(), x, 2, 1, 48000.0, 1), 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "vorweg.wav")));
    EXPECT_EQ(lies_bytes((d / "ziel" / "spaeter.wav").string()), neu);

    // A file beside the target that looks like an old temporary name
    // (another run, or one that crashed) is left alone.
    inhalt(d / ".belegt.wav.0.tmp", "fremd");
    ASSERT_EQ(wav_schreiben((d / "belegt.wav").c_str(), x, 2, 1, 48000.0, 1), 0);
    EXPECT_EQ(lies_bytes((d / "belegt.wav").string()), neu);
    EXPECT_EQ(lies_bytes((d / ".belegt.wav.0.tmp").string()),
              std::vector<unsigned char>({'f', 'r', 'e', 'm', 'd'}));
    fs::remove(d / ".belegt.wav.0.tmp");

    // A pipe is written straight through and stays a pipe.
    ASSERT_EQ(mkfifo((d / "rohr").c_str(), 0600), 0);
    const int leser = open((d / "rohr").c_str(), O_RDWR | O_NONBLOCK);  // room for 52 bytes
    ASSERT_GE(leser, 0);
    EXPECT_EQ(wav_schreiben((d / "rohr").c_str(), x, 2, 1, 48000.0, 1), 0);
    std::vector<unsigned char> gelesen(100);
    const ssize_t n = read(leser, gelesen.data(), gelesen.size());
    close(leser);
    gelesen.resize(n > 0 ? (size_t)n : 0);
    EXPECT_EQ(gelesen, neu);
    EXPECT_TRUE(fs::is_fifo(fs::status(d / "rohr")));

    EXPECT_EQ(namen(),
              (std::vector<std::string>{"alt.wav", "belegt.wav", "link.wav", "rohr", "vorweg.wav", "ziel"}));
    EXPECT_EQ(fs::file_size(d / "ziel" / "echt.wav"), 52u);
    fs::remove_all(d);
#endif
}

// An existing file that may not be written is refused, not replaced behind
// its back, even where the folder would allow a rename over it. The
// superuser may write any file, so as such the write runs in a child
// process that has become an ordinary user.
TEST(WavSchreiben, SchreibgeschuetzteDateiAbgelehnt)
{
#ifdef _WIN32
    // The read-only attribute: the file is neither written nor replaced.
    const fs::path d = tmp_ordner();
    std::ofstream(d / "fest.wav", std::ios::binary) << "bleibt";
    fs::permissions(d / "fest.wav", fs::perms::owner_read);
    const float x[1] = {0.5f};
    EXPECT_EQ(wav_schreiben((d / "fest.wav").string().c_str(), x, 1, 1, 48000.0, 0), 1);
    std::ifstream f(d / "fest.wav", std::ios::binary);
    std::string inhalt((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(inhalt, "bleibt");
    f.close();
    fs::permissions(d / "fest.wav", fs::perms::owner_all);
    fs::remove_all(d);
#else
    const fs::path d = tmp_ordner();
    std::ofstream(d / "fest.wav", std::ios::binary) << "bleibt";
    fs::permissions(d / "fest.wav", fs::perms::owner_read);
    fs::permissions(d, fs::perms::all);  // anyone may create and rename here
    const float x[1] = {0.5f};
    int ergebnis = -1;
    if (geteuid() != 0) {
        ergebnis = wav_schreiben((d / "fest.wav").c_str(), x, 1, 1, 48000.0, 0);
    } else {
        const pid_t kind = fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
            const uid_t niemand = 65534;
            if (setgid(niemand) != 0 || setuid(niemand) != 0)
                _exit(99);
            _exit(wav_schreiben((d / "fest.wav").c_str(), x, 1, 1, 48000.0, 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(kind, &status, 0), kind);
        ASSERT_TRUE(WIFEXITED(status));
        ergebnis = WEXITSTATUS(status);
    }
    EXPECT_EQ(ergebnis, 1);
    EXPECT_EQ(lies_bytes((d / "fest.wav").string()),
              std::vector<unsigned char>({'b', 'l', 'e', 'i', 'b', 't'}));
    std::vector<std::string> namen;
    for (const fs::directory_entry &e : fs::directory_iterator(d))
        namen.push_back(e.path().filename().string());
    EXPECT_EQ(namen, std::vector<std::string>{"fest.wav"});
    fs::remove_all(d);
#endif
}

// ---------------------------------------------------------------------------
// Reading and writing piece by piece

// A RIFF chunk: id, little-endian size, body, the pad byte of an odd body.
std::vector<unsigned char> chunk(const char *id, const std::vector<unsigned char> &rumpf)
{
    std::vector<unsigned char> c(id, id + 4);
    for (int i = 0; i < 4; ++i)
        c.push_back((unsigned char)(rumpf.size() >> (8 * i)));
    c.insert(c.end(), rumpf.begin(), rumpf.end());
    if (rumpf.size() & 1)
        c.push_back(0);
    return c;
}

std::vector<unsigned char> fmt_rumpf(uint16_t format, uint16_t kanaele, uint32_t rate, uint16_t bits)
{
    const uint16_t block = (uint16_t)(kanaele * bits / 8);
    const uint32_t werte[] = {format, kanaele, rate, rate * block, block, bits};
    const int breite[] = {2, 2, 4, 4, 2, 2};
    std::vector<unsigned char> r;
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < breite[f]; ++i)
            r.push_back((unsigned char)(werte[f] >> (8 * i)));
    return r;
}

void datei_schreiben(const fs::path &p, const std::vector<std::vector<unsigned char>> &chunks)
{
    std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto &c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// The piecewise reader against wav_lesen: same result, same error text,
// the same samples bit for bit, handed out in uneven pieces. The crafted
// fixtures cover the chunk walk's cases; the files made here put chunks
// and samples far beyond the reader's 64 KiB window.
TEST(WavQuelle, LiestWasWavLesenLiest)
{
    const fs::path d = tmp_ordner();
    std::vector<std::string> dateien;
    for (const fs::directory_entry &e : fs::directory_iterator(WAV_TESTDATEN))
        if (e.path().extension() == ".wav")
            dateien.push_back(e.path().string());
    std::sort(dateien.begin(), dateien.end());

    std::vector<unsigned char> pcm24(3 * 2 * 30001), pcm16(2 * 40000), f32(4 * 3 * 9000);
    for (size_t i = 0; i < pcm24.size(); ++i)
        pcm24[i] = (unsigned char)(i * 7919 >> 3);
    for (size_t i = 0; i < pcm16.size(); ++i)
        pcm16[i] = (unsigned char)(i * 104729 >> 5);
    for (size_t i = 0; i < f32.size(); ++i)
        f32[i] = (unsigned char)(i * 31 + (i >> 9));
    const std::vector<unsigned char> viel(70001, 0xAB), mehr(100000, 0xCD);
    // A long junk chunk (odd, padded) before the format, another before the
    // samples, and a last one after them.
    datei_schreiben(d / "weit24.wav", {chunk("junk", viel), chunk("fmt ", fmt_rumpf(1, 2, 44100, 24)),
                                       chunk("LIST", mehr), chunk("data", pcm24), chunk("junk", {1, 2, 3})});
    // The samples first, the format 80 kB later.
    datei_schreiben(d / "data_weit_vorn.wav",
                    {chunk("data", pcm16), chunk("fmt ", fmt_rumpf(1, 1, 8000, 16))});
    // Float, three channels, the data chunk cut by the file's end.
    {
        std::vector<unsigned char> c = chunk("data", f32);
        c[4] = 0xFF;
        c[5] = 0xFF;
        c[6] = 0xFF;  // claims ~16 MB
        datei_schreiben(d / "float_abgeschnitten.wav", {chunk("fmt ", fmt_rumpf(3, 3, 96000, 32)), c});
    }
    // 32-bit PCM whose last frame is incomplete.
    {
        std::vector<unsigned char> p32(f32.begin(), f32.begin() + 4 * 2 * 5000 + 6);
        datei_schreiben(d / "pcm32.wav", {chunk("fmt ", fmt_rumpf(1, 2, 48000, 32)), chunk("data", p32)});
    }
    for (const char *n : {"weit24.wav", "data_weit_vorn.wav", "float_abgeschnitten.wav", "pcm32.wav"})
        dateien.push_back((d / n).string());

    for (const std::string &pfad : dateien) {
        SCOPED_TRACE(pfad);
        wav_daten wav;
        const char *fehler_ganz = "";
        const int r_ganz = wav_lesen(pfad.c_str(), &wav, &fehler_ganz);
        wav_quelle q;
        const char *fehler = "";
        const int r = wav_quelle_oeffnen(pfad.c_str(), &q, &fehler);
        ASSERT_EQ(r, r_ganz);
        if (r != 0) {
            EXPECT_STREQ(fehler, fehler_ganz);
            continue;
        }
        EXPECT_EQ(q.info.daten, nullptr);
        EXPECT_EQ(q.info.frames, wav.frames);
        EXPECT_EQ(q.info.kanaele, wav.kanaele);
        EXPECT_EQ(q.info.rate, wav.rate);
        EXPECT_EQ(q.info.ist_float, wav.ist_float);
        EXPECT_EQ(q.info.bits, wav.bits);
        const uint64_t werte = (uint64_t)wav.frames * wav.kanaele;
        ASSERT_EQ(q.rest, werte);
        std::vector<float> x(werte + 1);
        uint64_t gelesen = 0;
        for (uint64_t stueck = 1; gelesen < werte; stueck = stueck * 3 + 1) {
            const uint64_t n = std::min(stueck, werte - gelesen);
            ASSERT_EQ(wav_quelle_lesen(&q, x.data() + gelesen, n, &fehler), 0) << fehler;
            gelesen += n;
        }
        EXPECT_EQ(q.rest, 0u);
        // Past the data chunk's end nothing more is handed out.
        fehler = "";
        EXPECT_EQ(wav_quelle_lesen(&q, x.data(), 1, &fehler), 1);
        EXPECT_STREQ(fehler, "unvollstaendig gelesen");
        for (uint64_t i = 0; i < werte; ++i)
            ASSERT_EQ(bits_von(x[i]), bits_von(wav.daten[i])) << "sample " << i;
        wav_quelle_schliessen(&q);
        std::free(wav.daten);
    }
    EXPECT_GE(dateien.size(), 30u);  // the fixtures were found
    fs::remove_all(d);
}

// A file cut short after it was opened: the samples that are gone are
// reported, not made up.
TEST(WavQuelle, DateiBeimLesenGekuerzt)
{
    const fs::path d = tmp_ordner();
    std::vector<unsigned char> pcm16(2 * 50000, 0x11);
    datei_schreiben(d / "kurz.wav", {chunk("fmt ", fmt_rumpf(1, 1, 48000, 16)), chunk("data", pcm16)});
    wav_quelle q;
    const char *fehler = "";
    ASSERT_EQ(wav_quelle_oeffnen((d / "kurz.wav").string().c_str(), &q, &fehler), 0) << fehler;
    std::vector<float> x(50000);
    ASSERT_EQ(wav_quelle_lesen(&q, x.data(), 1000, &fehler), 0);
    fs::resize_file(d / "kurz.wav", 44 + 2 * 30000);
    EXPECT_EQ(wav_quelle_lesen(&q, x.data(), 49000, &fehler), 1);
    EXPECT_STREQ(fehler, "unvollstaendig gelesen");
    wav_quelle_schliessen(&q);
    fs::remove_all(d);
}

// The piecewise writer gives wav_schreiben's bytes whatever the pieces;
// the file appears only when closed, and a file given up leaves the target
// as it was and nothing beside it.
TEST(WavZiel, StueckeGebenDieselbeDatei)
{
    const fs::path d = tmp_ordner();
    std::vector<float> x(3 * 50001);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)std::sin((double)i * 0.0123) * 1.1f;
    for (int als_float = 0; als_float < 2; ++als_float) {
        ASSERT_EQ(wav_schreiben((d / "ganz.wav").string().c_str(), x.data(), 50001, 3, 44100.0, als_float),
                  0);
        wav_ziel z;
        ASSERT_EQ(wav_ziel_oeffnen(&z, (d / "stuecke.wav").string().c_str(), 50001, 3, 44100.0, als_float),
                  0);
        size_t fertig = 0;
        for (size_t stueck = 1; fertig < x.size(); stueck = stueck * 5 + 3) {
            const size_t n = std::min(stueck, x.size() - fertig);
            wav_ziel_schreiben(&z, x.data() + fertig, n);
            fertig += n;
        }
        EXPECT_FALSE(fs::exists(d / "stuecke.wav"));  // not before it is complete
        ASSERT_EQ(wav_ziel_schliessen(&z), 0);
        EXPECT_TRUE(lies_bytes(d / "stuecke.wav") == lies_bytes(d / "ganz.wav")) << als_float;
        fs::remove(d / "stuecke.wav");
    }

    std::ofstream(d / "alt.wav", std::ios::binary) << "alt";
    wav_ziel z;
    ASSERT_EQ(wav_ziel_oeffnen(&z, (d / "alt.wav").string().c_str(), 50001, 3, 44100.0, 0), 0);
    wav_ziel_schreiben(&z, x.data(), 1000);
    wav_ziel_verwerfen(&z);
    EXPECT_EQ(lies_bytes(d / "alt.wav"), std::vector<unsigned char>({'a', 'l', 't'}));
    std::vector<std::string> namen;
    for (const fs::directory_entry &e : fs::directory_iterator(d))
        namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{"alt.wav", "ganz.wav"}));
    fs::remove_all(d);
}

// A pipe gets the file as it is made, a piece at a time, not all of it at
// the end: a reader sees the first pieces while the rest is still being
// handed over.
TEST(WavZiel, RohrBekommtDieDateiWieSieEntsteht)
{
#ifdef _WIN32
    GTEST_SKIP() << "named pipes (mkfifo) are POSIX";
#else
    const fs::path d = tmp_ordner();
    const uint32_t frames = 400000;  // 1.6 MB of 16-bit stereo, many pieces
    std::vector<float> x((size_t)frames * 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)std::sin((double)i * 0.01) * 0.5f;
    ASSERT_EQ(wav_schreiben((d / "muster.wav").c_str(), x.data(), frames, 2, 48000.0, 0), 0);
    ASSERT_EQ(mkfifo((d / "rohr").c_str(), 0600), 0);
    std::atomic<size_t> gelesen{0};
    std::vector<unsigned char> b;
    std::thread leser([&] {
        const int fd = open((d / "rohr").c_str(), O_RDONLY);
        unsigned char puffer[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, puffer, sizeof puffer)) > 0;) {
            b.insert(b.end(), puffer, puffer + n);
            gelesen += (size_t)n;
        }
        if (fd >= 0)
            close(fd);
    });
    wav_ziel z;
    ASSERT_EQ(wav_ziel_oeffnen(&z, (d / "rohr").c_str(), frames, 2, 48000.0, 0), 0);
    wav_ziel_schreiben(&z, x.data(), x.size() / 2);
    // Half the file handed over: all but the last unfinished piece is out.
    for (int i = 0; i < 2000 && gelesen < 512 * 1024; ++i)
        usleep(1000);
    EXPECT_GE(gelesen.load(), (size_t)512 * 1024);
    wav_ziel_schreiben(&z, x.data() + x.size() / 2, x.size() / 2);
    ASSERT_EQ(wav_ziel_schliessen(&z), 0);
    leser.join();
    EXPECT_TRUE(b == lies_bytes(d / "muster.wav"));
    EXPECT_TRUE(fs::is_fifo(fs::status(d / "rohr")));
    fs::remove_all(d);
#endif
}

// The file being written is the user's alone; once complete it takes the
// old file's permissions (or those a new file gets), and as the superuser
// also the old file's owner and group. Where the owner cannot be kept, a
// setuid or setgid bit is not passed on.
TEST(WavZiel, RechteUndBesitzerDesErsatzes)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX modes, owners and umask; a Windows file takes its folder's ACL";
#else
    const fs::path d = tmp_ordner();
    const float x[2] = {0.25f, -0.25f};
    const auto modus = [](const fs::path &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
    };
    const auto temp_modus = [&](const char *name) {
        wav_ziel z;
        EXPECT_EQ(wav_ziel_oeffnen(&z, (d / name).c_str(), 2, 1, 48000.0, 0), 0);
        unsigned m = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(d))
            if (e.path().filename().string().rfind(".dravel-", 0) == 0)
                m = modus(e.path());
        wav_ziel_schreiben(&z, x, 2);
        EXPECT_EQ(wav_ziel_schliessen(&z), 0);
        return m;
    };
    const mode_t maske = umask(022);
    std::ofstream(d / "privat.wav") << "alt";
    chmod((d / "privat.wav").c_str(), 0600);
    EXPECT_EQ(temp_modus("privat.wav"), 0600u);
    EXPECT_EQ(modus(d / "privat.wav"), 0600u);
    EXPECT_EQ(temp_modus("neu.wav"), 0600u);
    EXPECT_EQ(modus(d / "neu.wav"), 0644u);  // as creating it would have made it
    std::ofstream(d / "gruppe.wav") << "alt";
    chmod((d / "gruppe.wav").c_str(), 0640);
    EXPECT_EQ(temp_modus("gruppe.wav"), 0600u);
    EXPECT_EQ(modus(d / "gruppe.wav"), 0640u);

    if (geteuid() == 0) {
        // The superuser over another user's files: owner, group and mode stay.
        const uid_t anderer = 65534;
        for (const char *name : {"fremd.wav", "suid.wav"}) {
            std::ofstream(d / name) << "alt";
            ASSERT_EQ(chown((d / name).c_str(), anderer, anderer), 0);
        }
        chmod((d / "fremd.wav").c_str(), 0640);
        chmod((d / "suid.wav").c_str(), 06755);
        for (const char *name : {"fremd.wav", "suid.wav"}) {
            ASSERT_EQ(wav_schreiben((d / name).c_str(), x, 2, 1, 48000.0, 0), 0);
            struct stat st;
            ASSERT_EQ(stat((d / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, anderer) << name;
            EXPECT_EQ(st.st_gid, anderer) << name;
        }
        EXPECT_EQ(modus(d / "fremd.wav"), 0640u);
        EXPECT_EQ(modus(d / "suid.wav"), 06755u);

        // An ordinary user over the superuser's setuid file in a folder open
        // to all: the result is that user's, without the setuid bit.
        std::ofstream(d / "root.wav") << "alt";
        chmod((d / "root.wav").c_str(), 06666);
        chmod(d.c_str(), 0777);
        const pid_t kind = fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
            if (setgid(anderer) != 0 || setuid(anderer) != 0)
                _exit(99);
            _exit(wav_schreiben((d / "root.wav").c_str(), x, 2, 1, 48000.0, 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(kind, &status, 0), kind);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        struct stat st;
        ASSERT_EQ(stat((d / "root.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, anderer);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }
    umask(maske);
    fs::remove_all(d);
#endif
}

TEST(WavPut, KleinesEndeUntereBits)
{
    fs::path d = tmp_ordner();
    FILE *f = std::fopen((d / "put").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(wav_put16(f, 0x12345678), 2u);
    EXPECT_EQ(wav_put16(f, -2), 2u);
    EXPECT_EQ(wav_put32(f, -0x7FFFFFFF - 1), 4u);
    EXPECT_EQ(wav_put32(f, 0x01020304), 4u);
    std::fclose(f);
    const std::vector<unsigned char> erwartet = {0x78, 0x56, 0xFE, 0xFF, 0, 0, 0, 0x80, 4, 3, 2, 1};
    EXPECT_EQ(lies_bytes(d / "put"), erwartet);
    fs::remove_all(d);
}

}  // namespace
