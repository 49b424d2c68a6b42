// The retune's progress line, seen from a terminal: the error stream of a
// long high-quality run is a pseudo-terminal (script from util-linux), its
// standard output a file. The run takes a few seconds of processor time,
// so this test is kept out of the sanitizer stage (label nosan).
#include "test_programm_lauf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using testlauf::Lauf;
using testlauf::lies_text;

class UmstimmenTerminal : public testlauf::Ordner {};

// What a terminal line shows after the text was written to it: a carriage
// return goes back to the first column, later characters overwrite.
std::string sichtbar(const std::string &text)
{
    std::string zeile;
    size_t spalte = 0;
    for (char z : text) {
        if (z == '\r') {
            spalte = 0;
        } else if (z == '\n') {
            zeile.clear();
            spalte = 0;
        } else {
            if (spalte < zeile.size())
                zeile[spalte] = z;
            else
                zeile.push_back(z);
            ++spalte;
        }
    }
    return zeile;
}

TEST_F(UmstimmenTerminal, FortschrittNurDortUndGeloescht)
{
#ifdef _WIN32
    GTEST_SKIP() << "no pseudo-terminal to run the program in on Windows";
#endif
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    // Eight and a half minutes of mono audio: long enough for the
    // high-quality engine to pass its first second on common machines.
    Lauf t = lauf("--ton lang.wav 440 510 48000 1");
    ASSERT_EQ(t.code, 0) << t.fehler;

    const std::string befehl = "cd '" + d.string() + "' && script -qec \"'" + DRAVEL_WAV_PROGRAMM +
                               "' lang.wav aus.wav --hq >bericht.txt\" /dev/null "
                               "</dev/null >terminal.txt 2>&1";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system(befehl.c_str()), 0);
    const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The standard output is the plain report, untouched by the progress.
    const std::string bericht = lies_text(d / "bericht.txt");
    EXPECT_EQ(bericht.rfind("lang.wav  ->  aus.wav\n", 0), 0u) << bericht;
    EXPECT_NE(bericht.find("  geschrieben    aus.wav (16 bit PCM)\n"), std::string::npos) << bericht;
    EXPECT_EQ(bericht.find("umstimmen"), std::string::npos) << bericht;

    // The terminal saw the progress (when the run was long enough for it)
    // and nothing of it stays visible.
    const std::string terminal = lies_text(d / "terminal.txt");
    if (sekunden > 1.5) {
        EXPECT_NE(terminal.find("\r  umstimmen "), std::string::npos) << sekunden << " s";
    }
    EXPECT_EQ(sichtbar(terminal).find_first_not_of(' '), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
}

}  // namespace
