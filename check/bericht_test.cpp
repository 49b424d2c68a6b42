// Runs the built dravel-check as a separate process and judges its report
// and exit code: once against the project's libraries, and against stand-in
// libraries (built only for these tests and found first through
// LD_LIBRARY_PATH, since the program carries a RUNPATH, not an RPATH) that
// fail creations or misbehave in chosen ways. Each case names the checks that
// must fail, exactly; every other check must pass.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <filesystem>
#include <process.h>
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct bericht {
    std::vector<std::string> zeilen;  // without their '\n'
    bool endet_mit_zeilenende = false;
    int exitcode = -1;
};

// Everything the program wrote, until it ends.
std::string ausgabe_lesen(FILE *p)
{
    std::string text;
    char puffer[4096];
    size_t n;
    while ((n = fread(puffer, 1, sizeof puffer, p)) > 0)
        text.append(puffer, n);
    return text;
}

bericht bericht_aus(const std::string &text, int exitcode)
{
    bericht b;
    b.exitcode = exitcode;
    b.endet_mit_zeilenende = !text.empty() && text.back() == '\n';
    std::istringstream s(text);
    std::string zeile;
    while (std::getline(s, zeile))
        b.zeilen.push_back(zeile);
    return b;
}

#ifdef _WIN32
namespace fs = std::filesystem;

// Windows loads a program's DLLs from its own folder first: the program
// runs as a copy in a folder of its own, beside the real DLLs and then the
// stand-ins over them (`pfade`: folders with one DLL each, ":"-separated).
fs::path lauf_ordner(const std::string &pfade)
{
    const fs::path programm(DRAVEL_CHECK_PROGRAMM);
    const fs::path ordner =
        fs::path(testing::TempDir()) / ("check_lauf_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(ordner);
    fs::create_directories(ordner);
    fs::copy_file(programm, ordner / programm.filename());
    for (const char *dll : {"dravel_dsp.dll", "dravel_stretch.dll"})
        fs::copy_file(programm.parent_path() / dll, ordner / dll);
    std::stringstream liste(pfade);
    std::string attrappe;
    while (std::getline(liste, attrappe, ':'))
        for (const fs::directory_entry &e : fs::directory_iterator(attrappe))
            if (e.path().extension() == ".dll")
                fs::copy_file(e.path(), ordner / e.path().filename(), fs::copy_options::overwrite_existing);
    return ordner;
}

// The report is text: line ends of the Windows console, "\r\n", become '\n'.
std::string ohne_cr(const std::string &text)
{
    std::string ergebnis;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            ergebnis += text[i];
    return ergebnis;
}

// Runs the program with the stand-in folders `pfade` (":"-separated, may be
// empty) in front of the real libraries and the fault list `fehler` for the
// stand-ins.
bericht ausfuehren(const std::string &pfade, const std::string &fehler, const std::string &argumente)
{
    const fs::path ordner = lauf_ordner(pfade);
    _putenv_s("DRAVEL_ATTRAPPE", fehler.empty() ? "" : fehler.c_str());
    const fs::path programm = ordner / fs::path(DRAVEL_CHECK_PROGRAMM).filename();
    const std::string befehl = "\"\"" + programm.string() + "\" " + argumente + "\"";
    FILE *p = _popen(befehl.c_str(), "rb");
    if (!p) {
        fs::remove_all(ordner);
        return {};
    }
    const std::string text = ausgabe_lesen(p);
    const int exitcode = _pclose(p);
    fs::remove_all(ordner);
    return bericht_aus(ohne_cr(text), exitcode);
}
#else
// Runs the program with the stand-in folders `pfade` (":"-separated, may be
// empty) searched first and the fault list `fehler` for the stand-ins.
bericht ausfuehren(const std::string &pfade, const std::string &fehler, const std::string &argumente)
{
    if (pfade.empty())
        unsetenv("LD_LIBRARY_PATH");
    else
        setenv("LD_LIBRARY_PATH", pfade.c_str(), 1);
    setenv("DRAVEL_ATTRAPPE", fehler.c_str(), 1);

    const std::string befehl = std::string("'") + DRAVEL_CHECK_PROGRAMM + "' " + argumente;
    FILE *p = popen(befehl.c_str(), "r");
    if (!p)
        return {};
    const std::string text = ausgabe_lesen(p);
    const int status = pclose(p);
    return bericht_aus(text, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}
#endif

const char *const doppellinie = "=====================================================================";

const std::vector<std::string> kopf = {
    "",
    doppellinie,
    " KAVOLIN Varez \xE2\x80\x94 Signalpfad auf Windows, nativ ausgefuehrt",
    " dravel_dsp.dll, Abtastrate 48000 Hz, Delay-Line 2048 Frames,",
    " Blockgroesse 512 Frames, Stereo verschachtelt (Stride 2)",
    doppellinie,
    "",
};

// Section headings, in the order of the report.
const char *const ueberschriften[] = {
    "1. Schnittstelle",
    "2. Signalpfad \xE2\x80\x94 440-Hz-Sinus hinein, Frequenz am Ausgang gemessen",
    "2b. Derselbe Faktor 432/440, verschiedene Eingangstoene",
    "2c. Laenge der Delay-Line, 440 Hz auf 432 Hz",
    "3. Zaehler und Diagnose",
    "4. FIFO zum Analyse-Thread",
    "5. Engine-Umschalter",
    "6. High-Quality-Engine (Signalsmith Stretch)",
};
const int anzahl_abschnitte = 8;

// A line of an expected report is literal text, except that a run of k '#'
// stands for a measured number printed in a field k characters wide, and a
// '*' for a number of any width (timings, and what the high-quality engine
// chooses for itself): an optional minus, then digits and points.
bool passt_zur_vorlage(const std::string &zeile, const std::string &vorlage)
{
    const std::string zahlzeichen = "0123456789.";
    size_t j = 0;
    for (size_t i = 0; i < vorlage.size();) {
        const char c = vorlage[i];
        if (c == '#') {
            for (; i < vorlage.size() && vorlage[i] == '#'; ++i, ++j)
                if (j >= zeile.size() ||
                    (zeile[j] != ' ' && zeile[j] != '-' && zahlzeichen.find(zeile[j]) == std::string::npos))
                    return false;
            continue;
        }
        ++i;
        if (c == '*') {
            if (j < zeile.size() && zeile[j] == '-')
                ++j;
            const size_t anfang = j;
            while (j < zeile.size() && zahlzeichen.find(zeile[j]) != std::string::npos)
                ++j;
            if (j == anfang)
                return false;
            continue;
        }
        if (j >= zeile.size() || zeile[j] != c)
            return false;
        ++j;
    }
    return j == zeile.size();
}

std::vector<std::string> vorlage_lesen(const char *name)
{
    std::ifstream datei(std::string(DRAVEL_CHECK_TESTDATEN) + "/" + name);
    std::vector<std::string> zeilen;
    std::string zeile;
    while (std::getline(datei, zeile))
        zeilen.push_back(zeile);
    return zeilen;
}

bool beginnt(const std::string &s, const char *p)
{
    return s.rfind(p, 0) == 0;
}

struct fall {
    const char *name;
    const char *pfade;   // stand-in folders: "" (project libraries), "dsp", "dsp:stretch"
    const char *fehler;  // DRAVEL_ATTRAPPE
    const char *argumente;
    int exitcode;
    int gesamt;  // -1: the report ends after section 1's creation check
    int gefallen;
    int je_abschnitt[anzahl_abschnitte];          // check lines per section
    std::vector<std::string> fehlerzeilen;        // texts of the failed checks, in order
    std::vector<std::string> fehlschlaege;        // names of runs reported as failed
    const char *vorlage = nullptr;                // expected report, see passt_zur_vorlage
    std::vector<std::string> pflichtzeilen = {};  // lines that must appear as they are
};

const fall faelle[] = {
    {"Projektbibliotheken", "", "", "", 0, 75, 0, {10, 24, 8, 4, 4, 7, 7, 11}, {}, {}, "bericht.txt"},
    // Without the first engine nothing else can be judged.
    {"ErsteEngineFehlt",
     "dsp",
     "engine_null=1",
     "--egal 1 2",
     1,
     -1,
     -1,
     {1, 0, 0, 0, 0, 0, 0, 0},
     {"dv_engine_create(48000, 2048) liefert eine Engine"},
     {}},
    // The third engine is the 432/440 run of section 2: one failed check
    // instead of four.
    {"EinLaufInAbschnitt2Fehlt",
     "dsp:stretch",
     "engine_null=3",
     "--hilfe",
     1,
     72,
     1,
     {10, 20, 8, 4, 4, 7, 7, 11},
     {},
     {"432 Hz  (Faktor 432/440)"}},
    // Engines 9 and 17: a run of 2b and of 2c, which count one failed
    // check each without a line; engine 20 is section 3's; then neither
    // FIFO, switcher nor probe engine.
    {"ObjekteFehlen",
     "dsp:stretch",
     "engine_null=9,engine_null=17,engine_null=20,fifo_null,switch_null,stretch_null=1",
     "",
     1,
     50,
     6,
     {10, 24, 7, 3, 1, 1, 1, 1},
     {"zweite Engine erzeugt", "dv_fifo_create(1024) liefert einen FIFO",
      "dv_switch_create liefert einen Umschalter", "dv_stretch_create(48000, 2, 512, 0) liefert eine Engine"},
     {}},
    // No run at all in sections 2 and 6: their closing lines show the
    // starting values, and no division goes astray.
    {"KeineLaeufe",
     "dsp:stretch",
     "engine_null=2,engine_null=3,engine_null=4,engine_null=5,engine_null=6,engine_null=7,"
     "stretch_null=2,stretch_null=3,stretch_null=4,stretch_null=5,stretch_null=6,"
     "stretch_null=7",
     "",
     1,
     58,
     12,
     {10, 0, 8, 4, 4, 7, 7, 6},
     {},
     {"Bypass (Faktor 1,0 erzwungen)", "432 Hz  (Faktor 432/440)", "444 Hz  (Faktor 444/440)",
      "528 Hz  (Faktor 528/440)", "Oktave abwaerts (Faktor 0,5)", "Oktave aufwaerts (Faktor 2,0)",
      "220 Hz auf 432/440", "440 Hz auf 432/440", "440 Hz auf 444/440", "440 Hz auf 528/440",
      "880 Hz auf 432/440", "Oktave ab (ausserhalb)"},
     nullptr,
     {"   Groesste Abweichung vom Ideal ueber alle Faelle: 0.00 Cent",
      "   Spitzenpegel (dv_engine_peak_reset): 1.0000 bis 0.0000",
      "   Rechenzeit fuer 84 s Stereo-Audio: 0.000 s  =  84000000000-fach Echtzeit",
      "   entspricht 0.000 % eines Kerns bei Stereo/48 kHz",
      "   Bypass (Faktor 1,0 erzwungen)   Durchlauf fehlgeschlagen",
      "   Oktave ab (ausserhalb)    Durchlauf fehlgeschlagen",
      "   Rechenzeit 0.000 s fuer 0 s Stereo  =  0-fach Echtzeit  (0.00 % eines Kerns)"}},
    // Misbehaving libraries: every kind of check below fails once.
    {"FalscheWerte",
     "dsp:stretch",
     "faktor_float,latenz_falsch,pegel_halb,frames_je_kanal,spitze_bleibt,fifo_kippt,"
     "schreiber_zaehlt,kein_wechsel,keine_blende,"
     "latenz_200,kanaele_1,inf_bleibt,nan_bleibt,negativ_begrenzt,verstimmt_cent=2,"
     "stretch_null=3",
     "",
     1,
     75,
     25,
     {10, 24, 8, 4, 4, 7, 7, 10},
     {"dv_engine_get_factor gibt den Faktor bitgenau zurueck", "Latenz 21,333 ms wie in PORTING.md",
      "Bypass (Faktor 1,0 erzwungen): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "432 Hz  (Faktor 432/440): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "444 Hz  (Faktor 444/440): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "528 Hz  (Faktor 528/440): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "Oktave abwaerts (Faktor 0,5): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "Oktave aufwaerts (Faktor 2,0): Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
      "frames_processed zaehlt genau einmal pro Block, nicht pro Kanal",
      "peak_reset liefert die Spitze und setzt zurueck", "512 Frames kommen unveraendert wieder heraus",
      "der Erzeuger selbst zaehlt nichts \xE2\x80\x94 er darf nicht warten",
      "der Verbraucher zaehlt genau die ueberschriebenen Frames",
      "Wechsel wird gemeldet, damit die neue Engine zurueckgesetzt wird", "danach ist Engine 1 aktiv",
      "die Huellkurve blendet vor dem Wechsel praktisch aus", "channels meldet 2",
      "Latenz liegt bei den 240 ms aus der README",
      "-ffast-math: die Inf-Abfrage in dv_stretch_set_factor greift auch hier",
      "-ffast-math: die NaN-Abfrage greift auch hier", "negativer Faktor faellt auf 1,0 zurueck",
      // 2 cents off: within the 2.5 of 220 Hz, outside the 1.2 of the others.
      "440 Hz auf 444/440: innerhalb 1.2 Cent (README-Wert)",
      "440 Hz auf 528/440: innerhalb 1.2 Cent (README-Wert)",
      "880 Hz auf 432/440: innerhalb 1.2 Cent (README-Wert)"},
     {"440 Hz auf 432/440"}},
};

// The stand-in folders a case asks for.
std::string attrappen_pfade(const fall &f)
{
    std::string pfade;
    if (beginnt(f.pfade, "dsp"))
        pfade = DRAVEL_ATTRAPPE_DSP;
#ifdef DRAVEL_ATTRAPPE_STRETCH
    if (std::string(f.pfade).find("stretch") != std::string::npos)
        pfade += std::string(":") + DRAVEL_ATTRAPPE_STRETCH;
#endif
    return pfade;
}

// What the lines of a report show, section by section.
struct auszaehlung {
    int abschnitte = 0;                        // headings found, in order
    int je_abschnitt[anzahl_abschnitte] = {};  // check lines per section
    std::vector<std::string> gefallen;         // texts of the failed checks
    std::vector<std::string> fehlschlaege;     // names of runs reported as failed
    std::vector<std::string> ohne_abschnitt;   // check lines before the first heading
};

auszaehlung auszaehlen(const std::vector<std::string> &z)
{
    const std::string durchlauf = "  Durchlauf fehlgeschlagen";
    auszaehlung a;
    for (const std::string &zeile : z) {
        if (a.abschnitte < anzahl_abschnitte && zeile == ueberschriften[a.abschnitte]) {
            ++a.abschnitte;
            continue;
        }
        const bool ok = beginnt(zeile, "  [ok]     ");
        const bool fehler = beginnt(zeile, "  [FEHLER] ");
        if ((ok || fehler) && a.abschnitte == 0)
            a.ohne_abschnitt.push_back(zeile);
        else if (ok || fehler)
            ++a.je_abschnitt[a.abschnitte - 1];
        if (fehler)
            a.gefallen.push_back(zeile.substr(11));
        if (zeile.size() > durchlauf.size() &&
            zeile.compare(zeile.size() - durchlauf.size(), durchlauf.size(), durchlauf) == 0) {
            std::string name = zeile.substr(3, zeile.size() - 3 - durchlauf.size());
            name.erase(name.find_last_not_of(' ') + 1);
            a.fehlschlaege.push_back(name);
        }
    }
    return a;
}

// The report line by line against the expected one in the file `name`.
void vorlage_vergleichen(const std::vector<std::string> &z, const char *name)
{
    const std::vector<std::string> vorlage = vorlage_lesen(name);
    ASSERT_FALSE(vorlage.empty()) << name;
    EXPECT_EQ(z.size(), vorlage.size());
    for (size_t i = 0; i < z.size() && i < vorlage.size(); ++i)
        EXPECT_TRUE(passt_zur_vorlage(z[i], vorlage[i]))
            << "Zeile " << i + 1 << "\n  Bericht:  " << z[i] << "\n  erwartet: " << vorlage[i];
}

// The end of the report: the summary between two double lines, or, when the
// first engine was missing, the failed creation check and no summary.
void schluss_pruefen(const std::vector<std::string> &z, const fall &f)
{
    ASSERT_GE(z.size(), 5u);
    if (f.gesamt < 0) {
        EXPECT_EQ(z.back(), "  [FEHLER] dv_engine_create(48000, 2048) liefert eine Engine");
        for (const std::string &zeile : z)
            EXPECT_EQ(zeile.find("Pruefungen"), std::string::npos);
        return;
    }
    const size_t n = z.size();
    EXPECT_EQ(z[n - 5], "");
    EXPECT_EQ(z[n - 4], doppellinie);
    EXPECT_EQ(z[n - 3],
              " " + std::to_string(f.gesamt) + " Pruefungen, " + std::to_string(f.gefallen) + " gefallen");
    EXPECT_EQ(z[n - 2], doppellinie);
    EXPECT_EQ(z[n - 1], "");
}

class Bericht : public ::testing::TestWithParam<size_t> {};

TEST_P(Bericht, ZaehltUndMeldetWieErwartet)
{
    const fall &f = faelle[GetParam()];
#ifndef DRAVEL_ATTRAPPE_STRETCH
    if (std::string(f.pfade).find("stretch") != std::string::npos)
        GTEST_SKIP() << "dravel_stretch ist eingebunden, nicht gebaut: keine Attrappe gleichen "
                        "Namens";
#endif
    const bericht b = ausfuehren(attrappen_pfade(f), f.fehler, f.argumente);
    const std::vector<std::string> &z = b.zeilen;

    EXPECT_EQ(b.exitcode, f.exitcode);
    EXPECT_TRUE(b.endet_mit_zeilenende);
    ASSERT_GT(z.size(), kopf.size());
    for (size_t i = 0; i < kopf.size(); ++i)
        EXPECT_EQ(z[i], kopf[i]) << "Kopfzeile " << i;

    const auszaehlung a = auszaehlen(z);
    EXPECT_EQ(a.ohne_abschnitt, std::vector<std::string>{});
    EXPECT_EQ(a.abschnitte, f.gesamt < 0 ? 1 : anzahl_abschnitte) << "Abschnitte in Folge";
    for (int i = 0; i < anzahl_abschnitte; ++i)
        EXPECT_EQ(a.je_abschnitt[i], f.je_abschnitt[i]) << ueberschriften[i];
    EXPECT_EQ(a.gefallen, f.fehlerzeilen);
    EXPECT_EQ(a.fehlschlaege, f.fehlschlaege);

    if (f.vorlage)
        vorlage_vergleichen(z, f.vorlage);
    for (const std::string &pflicht : f.pflichtzeilen)
        EXPECT_NE(std::find(z.begin(), z.end(), pflicht), z.end()) << pflicht;
    schluss_pruefen(z, f);
}

std::string fallname(const ::testing::TestParamInfo<size_t> &info)
{
    return faelle[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Laeufe, Bericht, ::testing::Range<size_t>(0, std::size(faelle)), fallname);

// The report's own stream: a standard output that is closed is the null
// device (every check still runs, exit code 0, no complaint), one that
// cannot be written is a failure of the run (exit code 1, said on the
// standard error stream, the one text the program writes there).
TEST(BerichtAusgabe, StandardausgabeGeschlossenOderVoll)
{
#ifdef _WIN32
    GTEST_SKIP() << "geschlossene Deskriptoren und /dev/full brauchen eine POSIX-Shell";
#else
    unsetenv("LD_LIBRARY_PATH");
    const std::string programm = std::string("'") + DRAVEL_CHECK_PROGRAMM + "'";
    const std::string fehler = testing::TempDir() + "check_ausgabe_" + std::to_string(getpid());
    const auto lies = [&] {
        std::ifstream f(fehler);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    int r = std::system((programm + " >&- 2>'" + fehler + "'").c_str());
    EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 0) << r;
    EXPECT_EQ(lies(), "");
    if (std::FILE *voll = std::fopen("/dev/full", "w")) {
        std::fclose(voll);
        r = std::system((programm + " >/dev/full 2>'" + fehler + "'").c_str());
        EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 1) << r;
        EXPECT_EQ(lies(), "Schreibfehler auf der Standardausgabe\n");
    }
    std::remove(fehler.c_str());
#endif
}

}  // namespace
