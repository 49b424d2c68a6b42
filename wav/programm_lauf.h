// Running the built dravel-wav from a test: one folder per test, the
// command line run by the shell in that folder, its exit code, standard
// output and error stream collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace programm {

namespace fs = std::filesystem;

inline const char NUTZUNG[] =
    "\ndravel-wav \xE2\x80\x94 stimmt eine WAV-Datei um (KAVOLIN Varez, Windows)\n\n"
    "  dravel-wav.exe ein.wav aus.wav [--hz 432] [--von 440] [--faktor F]\n"
    "                                 [--delay 2048] [--crossfade 0.5]\n"
    "                                 [--hq] [--roh] [--float]\n"
    "  dravel-wav.exe --ton datei.wav <hz> <sekunden> [rate] [kanaele]\n"
    "  dravel-wav.exe --miss datei.wav [fmin] [fmax]\n\n"
    "  --hz/--von   Ziel- und Ausgangsfrequenz des Kammertons\n"
    "  --faktor     direkter Faktor statt --hz/--von\n"
    "  --hq         High-Quality-Engine (Signalsmith) statt Delay-Line\n"
    "  --roh        Latenz nicht ausgleichen\n"
    "  --float      Ausgabe als 32-bit Float statt 16-bit PCM\n\n"
    "  --miss nennt zwei Schaetzer. Die Nulldurchgaenge sind nur bei einem\n"
    "  einzelnen Sinus aussagekraeftig; bei echtem Material zaehlt die DFT.\n\n";

struct Lauf {
    int code; // the exit code; 128 + n when a signal ended the program
    std::string aus, fehler;
};

inline std::string lies_text(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class Ordner : public ::testing::Test {
protected:
    fs::path d;

    void SetUp() override
    {
        const testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        d = fs::path(testing::TempDir()) / (std::string(t->test_suite_name()) + "_" +
                                            std::to_string(getpid()) + "_" + t->name());
        fs::remove_all(d);
        fs::create_directories(d);
    }
    void TearDown() override { fs::remove_all(d); }

    // Runs dravel-wav with the arguments (a shell word list) in the test's
    // folder; `vorne` may put a pipe or shell settings in front. Standard
    // output and error go to files beside, so the program sees no terminal.
    Lauf lauf(const std::string &argumente, const std::string &vorne = "")
    {
        const std::string befehl = "cd '" + d.string() + "' && " + vorne + "'" +
                                   DRAVEL_WAV_PROGRAMM + "' " + argumente +
                                   " >../" + d.filename().string() + ".out 2>../" +
                                   d.filename().string() + ".err";
        const int r = std::system(befehl.c_str());
        Lauf l;
        l.code = r == -1 ? -1 : WEXITSTATUS(r);
        l.aus = lies_text(d.parent_path() / (d.filename().string() + ".out"));
        l.fehler = lies_text(d.parent_path() / (d.filename().string() + ".err"));
        fs::remove(d.parent_path() / (d.filename().string() + ".out"));
        fs::remove(d.parent_path() / (d.filename().string() + ".err"));
        return l;
    }

    std::string pfad(const char *name) const { return (d / name).string(); }
};

} // namespace programm
