// dravel-wav under a virtual-memory limit (ulimit -v): the tone, the
// measurement and the retune, to a file or a pipe, take a few MB whatever
// the length of the file. Sanitizers reserve huge shadow mappings that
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

std::string lies_text(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A sparse 16-bit mono file of `groesse` bytes: a valid header, then zeros.
void duenne_wav(const fs::path &p, uint32_t groesse)
{
    const uint32_t data = groesse - 44;
    const uint32_t riff = groesse - 8;
    unsigned char kopf[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                              ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0xBB, 0,   0,   0,   0x77,
                              1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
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

TEST(WavSpeicher, LangeDateienInWenigSpeicher)
{
    const fs::path d = fs::path(testing::TempDir()) / ("wav_speicher_test_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);

    // The tone is written in pieces: 60 s of 8 channels (46 MB of file,
    // twice that as floats) under a limit of 30 MB.
    const std::string ton = "cd '" + d.string() + "' && ulimit -v 30000 && '" + DRAVEL_WAV_PROGRAMM +
                            "' --ton t.wav 440 60 48000 8 >stdout.txt 2>stderr.txt";
    EXPECT_EQ(std::system(ton.c_str()), 0);
    EXPECT_EQ(lies_text(d / "stderr.txt"), "");
    EXPECT_EQ(fs::file_size(d / "t.wav"), 44u + 60u * 48000u * 8u * 2u);
    fs::remove(d / "t.wav");

    // --miss reads its file in pieces too: 20 MB of file (40 MB as floats,
    // 80 MB as the windowed signal) under a limit of 30 MB.
    duenne_wav(d / "mittel.wav", 20u * 1000 * 1000);
    const std::string miss = "cd '" + d.string() + "' && ulimit -v 30000 && '" + DRAVEL_WAV_PROGRAMM +
                             "' --miss mittel.wav >stdout.txt 2>stderr.txt";
    EXPECT_EQ(std::system(miss.c_str()), 0);
    EXPECT_EQ(lies_text(d / "stderr.txt"), "");
    EXPECT_EQ(lies_text(d / "stdout.txt").rfind("mittel.wav\n  1 Kanaele, 48000 Hz, 9999978 Frames", 0), 0u)
        << lies_text(d / "stdout.txt");
    fs::remove(d / "mittel.wav");

    // The retune passes a file through in small pieces, also to a target
    // that is no regular file (here a pipe on the standard output; the
    // report then goes to the standard error): 100 MB of output under a
    // limit of 60 MB.
    duenne_wav(d / "lang.wav", 100u * 1000 * 1000);
    const std::string befehl = "cd '" + d.string() + "' && ulimit -v 60000 && { '" + DRAVEL_WAV_PROGRAMM +
                               "' lang.wav /dev/stdout 2>stderr.txt; " +
                               "echo $? >code.txt; } | { head -c 2000 >anfang.txt; cat >/dev/null; }";
    ASSERT_EQ(std::system(befehl.c_str()), 0);
    EXPECT_EQ(lies_text(d / "code.txt"), "0\n");
    const std::string bericht = lies_text(d / "stderr.txt");
    EXPECT_EQ(bericht.rfind("lang.wav  ->  /dev/stdout\n", 0), 0u) << bericht;
    EXPECT_NE(bericht.find("  geschrieben    /dev/stdout (16 bit PCM)\n"), std::string::npos) << bericht;
    // The pipe carries the file alone, from its header on.
    EXPECT_EQ(lies_text(d / "anfang.txt").substr(0, 4), "RIFF");
    fs::remove_all(d);
}

}  // namespace
