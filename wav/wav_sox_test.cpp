// Interoperability with sox: files sox writes are read with the samples sox
// itself reports, and files wav_schreiben writes are read by sox with the
// same frames, channels, rate and samples.
#include "wav_datei.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool sox_da()
{
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

int laufen(const std::string &befehl)
{
    const int r = std::system(befehl.c_str());
    return r == -1 ? -1 : WEXITSTATUS(r);
}

std::vector<unsigned char> lies_bytes(const fs::path &pfad)
{
    std::ifstream f(pfad, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// The samples of a file as sox reports them: its raw 32-bit float dump,
// without dither (sox would otherwise add noise when it narrows).
std::vector<float> sox_werte(const fs::path &wav)
{
    const fs::path roh = wav.string() + ".f32";
    EXPECT_EQ(laufen("sox -V1 -D '" + wav.string() + "' -t f32 '" + roh.string() + "'"), 0);
    std::vector<unsigned char> b = lies_bytes(roh);
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    fs::remove(roh);
    return v;
}

std::string sox_info(const fs::path &wav, const char *schalter)
{
    const fs::path aus = wav.string() + ".info";
    laufen(std::string("sox --i -V1 ") + schalter + " '" + wav.string() + "' > '" + aus.string() + "'");
    std::ifstream f(aus);
    std::string s;
    std::getline(f, s);
    fs::remove(aus);
    return s;
}

fs::path tmp_ordner(const char *name)
{
    fs::path p =
        fs::path(testing::TempDir()) / (std::string("wav_sox_test_") + std::to_string(getpid()) + "_" + name);
    fs::create_directories(p);
    return p;
}

TEST(WavSox, LiestWasSoxSchreibt)
{
    if (!sox_da())
        GTEST_SKIP() << "sox is not installed";
    // sox writes integer PCM above 16 bits or above two channels in the
    // extensible format, and float with an 18-byte plain fmt chunk.
    struct Fall {
        const char *format;  // sox output options
        uint32_t kanaele, bits, ist_float, format_code;
        float toleranz;  // 0: bit-exact
    } faelle[] = {
        {"-b 16", 1, 16, 0, 0x0001, 0.0f},
        {"-b 16", 2, 16, 0, 0x0001, 0.0f},
        {"-b 16", 3, 16, 0, 0xFFFE, 0.0f},
        {"-b 24", 1, 24, 0, 0xFFFE, 0.0f},
        {"-b 24", 6, 24, 0, 0xFFFE, 0.0f},
        // sox's own float dump rounds 32-bit integers and float samples
        // through its 32-bit integer pipeline: a float ulp apart at most.
        {"-b 32", 2, 32, 0, 0xFFFE, 6e-8f},
        {"-b 32 -e floating-point", 1, 32, 1, 0x0003, 6e-8f},
        {"-b 32 -e floating-point", 4, 32, 1, 0x0003, 6e-8f},
    };
    const fs::path d = tmp_ordner("lesen");
    for (const Fall &f : faelle) {
        SCOPED_TRACE(std::string(f.format) + ", " + std::to_string(f.kanaele) + " channels");
        const fs::path p = d / "sox.wav";
        // A different tone in each channel, so a channel mix-up shows.
        std::string synth = " synth 0.05";
        for (uint32_t c = 0; c < f.kanaele; ++c)
            synth += " sine " + std::to_string(200 + 170 * c);
        ASSERT_EQ(laufen("sox -D -n -r 22050 -c " + std::to_string(f.kanaele) + " " + f.format + " '" +
                         p.string() + "'" + synth + " vol 0.9"),
                  0);
        const std::vector<unsigned char> roh = lies_bytes(p);
        ASSERT_GE(roh.size(), 22u);
        EXPECT_EQ((uint32_t)(roh[20] | roh[21] << 8), f.format_code);

        wav_daten wav;
        const char *fehler = "";
        ASSERT_EQ(wav_lesen(p.c_str(), &wav, &fehler), 0) << fehler;
        EXPECT_EQ(wav.kanaele, f.kanaele);
        EXPECT_EQ(wav.rate, 22050.0);
        EXPECT_EQ(wav.bits, f.bits);
        EXPECT_EQ(wav.ist_float, f.ist_float);
        EXPECT_EQ(wav.frames, 1103u);  // 0.05 s at 22050 Hz, rounded by sox
        const std::vector<float> soll = sox_werte(p);
        ASSERT_EQ(soll.size(), (size_t)wav.frames * wav.kanaele);
        size_t abweichend = 0;
        for (size_t i = 0; i < soll.size(); ++i) {
            const float diff = std::fabs(wav.daten[i] - soll[i]);
            if (f.toleranz == 0.0f ? std::memcmp(&wav.daten[i], &soll[i], 4) != 0 : !(diff <= f.toleranz))
                ++abweichend;
        }
        EXPECT_EQ(abweichend, 0u);
        std::free(wav.daten);
    }
    fs::remove_all(d);
}

TEST(WavSox, SoxLiestWasWirSchreiben)
{
    if (!sox_da())
        GTEST_SKIP() << "sox is not installed";
    const fs::path d = tmp_ordner("schreiben");
    struct Fall {
        uint32_t kanaele;
        double rate;
        int als_float;
        const char *rate_text;
    } faelle[] = {
        {1, 22050.0, 0, "22050"},
        {3, 44100.7, 0, "44100"},
        {2, 96000.0, 1, "96000"},
        {5, 8000.0, 1, "8000"},
    };
    for (const Fall &f : faelle) {
        SCOPED_TRACE(std::to_string(f.kanaele) + " channels, float " + std::to_string(f.als_float));
        const uint32_t frames = 777;
        std::vector<float> x((size_t)frames * f.kanaele);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float)(0.8 * std::sin(0.01 * i * (1 + i % f.kanaele)));
        x[0] = 1.0f;
        x[1] = -1.0f;
        const fs::path p = d / "wir.wav";
        ASSERT_EQ(wav_schreiben(p.c_str(), x.data(), frames, f.kanaele, f.rate, f.als_float), 0);
        EXPECT_EQ(sox_info(p, "-r"), f.rate_text);
        EXPECT_EQ(sox_info(p, "-c"), std::to_string(f.kanaele));
        EXPECT_EQ(sox_info(p, "-s"), std::to_string(frames));
        EXPECT_EQ(sox_info(p, "-b"), f.als_float ? "32" : "16");
        const std::vector<float> gelesen = sox_werte(p);
        ASSERT_EQ(gelesen.size(), x.size());
        size_t abweichend = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const float soll = f.als_float ? x[i] : (float)std::nearbyint(x[i] * 32767.0f) / 32768.0f;
            const float toleranz = f.als_float ? 6e-8f : 0.0f;
            if (!(std::fabs(gelesen[i] - soll) <= toleranz))
                ++abweichend;
        }
        EXPECT_EQ(abweichend, 0u);
    }
    fs::remove_all(d);
}

}  // namespace
