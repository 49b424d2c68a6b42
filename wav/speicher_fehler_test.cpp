// Every allocation dravel-wav makes, failed in turn (one per run, through a
// preloaded allocator): the run ends with exit code 0 and the right file, or
// with exit code 1 and "kein Speicher" (or, for the engine's own memory, its
// creation failure), never with a crash; an existing output file stays as it
// was and no temporary file is left behind. Sanitizers bring their own
// allocator, so this test carries the label nosan.
#include "test_programm_lauf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testlauf::lies_text;

bool endet_mit(const std::string &s, const std::string &e)
{
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

TEST(SpeicherFehler, JedeAllokationScheitertEinmal)
{
    const fs::path d = fs::path(testing::TempDir()) / ("speicher_fehler_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    const std::string programm = std::string("'") + DRAVEL_WAV_PROGRAMM + "'";
    const std::string im_ordner = "cd '" + d.string() + "' && ";
    ASSERT_EQ(std::system((im_ordner + programm + " --ton ton.wav 440 0.5 >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((im_ordner + programm + " ton.wav soll.wav >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((im_ordner + programm + " ton.wav soll_hq.wav --hq >/dev/null").c_str()), 0);
    const std::string soll = lies_text(d / "soll.wav"), soll_hq = lies_text(d / "soll_hq.wav");
    const std::string ton = lies_text(d / "ton.wav");

    struct Fall {
        const char *argumente, *ziel;
        const std::string *ergebnis;  // what the target holds after success
    } faelle[] = {
        {"ton.wav aus.wav", "aus.wav", &soll},   {"ton.wav aus.wav --hq", "aus.wav", &soll_hq},
        {"ton.wav /dev/null", nullptr, nullptr}, {"--ton neu.wav 440 0.5", "neu.wav", &ton},
        {"--miss ton.wav", nullptr, nullptr},
    };
    for (const Fall &f : faelle) {
        int n = 1;
        for (; n < 2000; ++n) {
            SCOPED_TRACE(std::string(f.argumente) + ", allocation " + std::to_string(n));
            if (f.ziel)
                std::ofstream(d / f.ziel, std::ios::binary) << "alt";
            fs::remove(d / "protokoll");
            const std::string befehl = im_ordner + "DRAVEL_MALLOC_FEHLER=" + std::to_string(n) +
                                       " DRAVEL_MALLOC_PROTOKOLL=protokoll LD_PRELOAD='" +
                                       DRAVEL_MALLOC_FEHLER + "' " + programm + " " + f.argumente +
                                       " >stdout.txt 2>stderr.txt";
            const int r = std::system(befehl.c_str());
            ASSERT_TRUE(WIFEXITED(r)) << r;
            const int code = WEXITSTATUS(r);
            const std::string fehler = lies_text(d / "stderr.txt");
            const bool gescheitert = fs::exists(d / "protokoll");
            ASSERT_TRUE(code == 0 || code == 1) << code << " " << fehler;
            if (code == 1) {
                EXPECT_TRUE(endet_mit(fehler, "kein Speicher\n") ||
                            fehler == "Engine liess sich nicht erzeugen\n" ||
                            fehler == "HQ-Engine liess sich nicht erzeugen\n")
                    << fehler;
                if (f.ziel) {
                    EXPECT_EQ(lies_text(d / f.ziel), "alt");
                }
            } else if (f.ziel) {
                EXPECT_TRUE(lies_text(d / f.ziel) == *f.ergebnis);
            }
            std::set<std::string> namen;
            for (const fs::directory_entry &e : fs::directory_iterator(d))
                namen.insert(e.path().filename().string());
            namen.erase("protokoll");
            std::set<std::string> erwartet = {"ton.wav", "soll.wav", "soll_hq.wav", "stdout.txt",
                                              "stderr.txt"};
            if (f.ziel)
                erwartet.insert(f.ziel);
            EXPECT_EQ(namen, erwartet);
            if (!gescheitert)
                break;  // the run made fewer than n allocations: all were tried
        }
        EXPECT_GT(n, 2) << f.argumente;
        std::printf("%s: %d allocations\n", f.argumente, n - 1);
        EXPECT_LT(n, 2000) << f.argumente;
        if (f.ziel)
            fs::remove(d / f.ziel);
    }
    fs::remove_all(d);
}

}  // namespace
