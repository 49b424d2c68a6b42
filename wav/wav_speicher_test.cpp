// dravel-wav when memory runs out: run under a virtual-memory limit
// (ulimit -v), every allocation failure must end in "kein Speicher" and
// exit code 1, never a crash. Sanitizers reserve huge shadow mappings that
// such a limit forbids, so these tests carry the label nosan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Enough for the program itself, far below the buffers asked for below.
const char *const GRENZE_KB = "400000";

struct Lauf {
    int code;
    std::string aus, fehler;
};

std::string lies_text(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

Lauf lauf(const fs::path &d, const std::string &argumente)
{
    const std::string befehl = "cd '" + d.string() + "' && ulimit -v " + GRENZE_KB + " && '" +
                               DRAVEL_WAV_PROGRAMM + "' " + argumente +
                               " >stdout.txt 2>stderr.txt";
    const int r = std::system(befehl.c_str());
    return {r == -1 ? -1 : WEXITSTATUS(r), lies_text(d / "stdout.txt"), lies_text(d / "stderr.txt")};
}

// A sparse 16-bit mono file of `groesse` bytes: a valid header, then zeros.
void sparse_wav(const fs::path &p, uint32_t groesse)
{
    const uint32_t data = groesse - 44;
    const uint32_t riff = groesse - 8;
    unsigned char kopf[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                              0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0,
                              'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        kopf[4 + i] = (unsigned char)(riff >> (8 * i));
        kopf[40 + i] = (unsigned char)(data >> (8 * i));
    }
    {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(kopf), sizeof kopf);
    }
    fs::resize_file(p, groesse);
}

TEST(Speicher, EveryAllocationFailureIsReported)
{
    const fs::path d = fs::path(testing::TempDir()) / ("wav_speicher_test_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);

    // The tone's sample buffer: 8 channels x 1000 s x 48000 Hz of floats.
    Lauf t = lauf(d, "--ton t.wav 440 1000 48000 8");
    EXPECT_EQ(t.code, 1);
    EXPECT_EQ(t.aus, "");
    EXPECT_EQ(t.fehler, "kein Speicher\n");
    EXPECT_FALSE(fs::exists(d / "t.wav"));

    // The reader's file buffer (1.5 GB) ...
    sparse_wav(d / "gross.wav", 1500u * 1000 * 1000);
    Lauf g = lauf(d, "--miss gross.wav");
    EXPECT_EQ(g.code, 1);
    EXPECT_EQ(g.aus, "");
    EXPECT_EQ(g.fehler, "gross.wav: kein Speicher\n");
    fs::remove(d / "gross.wav");

    // ... and its float array: 150 MB of file fit, 300 MB of floats more do not.
    sparse_wav(d / "mittel.wav", 150u * 1000 * 1000);
    Lauf m = lauf(d, "--miss mittel.wav");
    EXPECT_EQ(m.code, 1);
    EXPECT_EQ(m.aus, "");
    EXPECT_EQ(m.fehler, "mittel.wav: kein Speicher\n");

    // The retune passes a file through in small pieces, but a target that
    // is no regular file (here a pipe on the standard output, which also
    // carries the report) gets its bytes only after the report and needs
    // them all in memory: 600 MB of 16-bit output do not fit. The report up
    // to its line 9 is out by then, nothing of the output file follows it.
    sparse_wav(d / "lang.wav", 600u * 1000 * 1000);
    const std::string befehl = "cd '" + d.string() + "' && ulimit -v " + GRENZE_KB + " && { '" +
                               DRAVEL_WAV_PROGRAMM + "' lang.wav /dev/stdout 2>stderr.txt; " +
                               "echo $? >code.txt; } | cat >stdout.txt";
    ASSERT_EQ(std::system(befehl.c_str()), 0);
    EXPECT_EQ(lies_text(d / "code.txt"), "1\n");
    EXPECT_EQ(lies_text(d / "stderr.txt"), "kein Speicher\n");
    const std::string aus = lies_text(d / "stdout.txt");
    const std::string anfang = aus.substr(0, 1000); // enough to show, should the test fail
    EXPECT_EQ(aus.rfind("lang.wav  ->  /dev/stdout\n", 0), 0u) << anfang;
    const std::string zeile9 = "  Latenzausgleich an (1024 Frames)\n";
    const size_t z9 = aus.find(zeile9);
    ASSERT_NE(z9, std::string::npos) << anfang;
    EXPECT_EQ(z9 + zeile9.size(), aus.size()) << anfang; // no further line, no RIFF bytes
    fs::remove_all(d);
}

} // namespace
