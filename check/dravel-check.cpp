// dravel-check: the self-check of the DSP library and the high-quality
// engine. Runs fixed inputs through dravel_dsp and dravel_stretch and writes
// a German report of passed and failed checks to standard output; the exit
// code is 0 when every check passed, else 1. Takes no arguments, reads no
// files and no environment, so two runs differ only in measured values and
// timings.
//
// The report's texts are fixed byte for byte (other tools compare them), so
// they stay as they are even where they name the original platform.

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "dravel_dsp.h"
#include "dravel_stretch.h"
#include "frequenzmodell.h"
#include "mess.h"
#include "plattform.h"
#include "programm.h"

// ---------------------------------------------------------------------------
// Harness: every check goes through pruefe, which prints it and counts it.
// ---------------------------------------------------------------------------

static int32_t gesamt = 0;    // checks made so far, passed or failed
static int32_t gefallen = 0;  // checks that failed

static const double abtastrate = 48000.0;
static const uint32_t delay_laenge = 2048;
static const uint32_t blockgroesse = 512;

static const char *const doppellinie =
    "=====================================================================";

// The compiler checks every check text against its arguments as it does for
// printf. MinGW names the printf its C++ runtime uses (its own or the
// system's) in a macro of its own.
#if defined(__MINGW32__)
#define PRUEF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__) || defined(__clang__)
#define PRUEF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define PRUEF_FORMAT(f, a)
#endif

// One check line: "[ok]" or "[FEHLER]", then the text formatted as printf
// formats it (a percent sign of the text itself is written "%%").
static void pruefe(int ok, const char *format, ...) PRUEF_FORMAT(2, 3);

static void pruefe(int ok, const char *format, ...)
{
    ++gesamt;
    if (!ok)
        ++gefallen;
    printf("%s", ok ? "  [ok]     " : "  [FEHLER] ");
    va_list argumente;
    va_start(argumente, format);
    vprintf(format, argumente);
    va_end(argumente);
    printf("\n");
}

// A run or an object that could not be made counts as one failed check in
// place of everything it would have checked.
static void fehlschlag_zaehlen()
{
    ++gesamt;
    ++gefallen;
}

// Counters of the libraries are 64-bit; "%llu" prints every digit on both
// LP64 and LLP64 platforms, where a plain unsigned long may be 32 bits.
static unsigned long long zaehler(uint64_t wert)
{
    return (unsigned long long)wert;
}

// Seconds between two readings of the processor clock.
static double sekunden_zwischen(clock_t start, clock_t ende)
{
    const int32_t ticks = (int32_t)(ende - start);
    return (double)ticks / (double)CLOCKS_PER_SEC;
}

// A quiet NaN made from its bits, the same whatever the compiler's options.
static double nan_leise()
{
    const uint64_t bits = 0x7FF8000000000000ull;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// ---------------------------------------------------------------------------
// Section 1: the control interface of one delay-line engine.
// Returns 0 when the first engine could not be created: the program stops.
// ---------------------------------------------------------------------------

static int abschnitt_schnittstelle()
{
    printf("1. Schnittstelle\n");

    dv_engine *e = dv_engine_create(abtastrate, delay_laenge);
    pruefe(e != nullptr, "dv_engine_create(48000, 2048) liefert eine Engine");
    if (!e)
        return 0;

    const double faktor = 432.0 / 440.0;
    dv_engine_set_factor(e, faktor);
    const double gelesen = dv_engine_get_factor(e);
    printf("           gesetzt  %.15f\n", faktor);
    printf("           gelesen  %.15f\n", gelesen);
    pruefe(gelesen == faktor, "dv_engine_get_factor gibt den Faktor bitgenau zurueck");

    const double ms = 1000.0 * dv_engine_latency_seconds(e);
    printf("           Latenz   %.4f ms  (delayFrames/2 / Rate)\n", ms);
    pruefe(std::fabs(ms - 21.3333) < 0.001, "Latenz 21,333 ms wie in PORTING.md");

    struct grenzfall {
        double gesetzt;
        double erwartet;
        const char *text;
    };
    const grenzfall faelle[] = {
        {0.0, 1.0, "set_factor(0) faellt auf 1,0 zurueck"},
        {-3.0, 1.0, "set_factor(-3) faellt auf 1,0 zurueck"},
        {nan_leise(), 1.0, "set_factor(NaN) faellt auf 1,0 zurueck"},
        {std::numeric_limits<double>::infinity(), 1.0, "set_factor(Inf) faellt auf 1,0 zurueck"},
        {99.0, 4.0, "set_factor(99) wird auf 4,0 begrenzt"},
        {0.01, 0.25, "set_factor(0,01) wird auf 0,25 begrenzt"},
    };
    for (const grenzfall &f : faelle) {
        dv_engine_set_factor(e, f.gesetzt);
        pruefe(dv_engine_get_factor(e) == f.erwartet, "%s", f.text);
    }

    dv_engine_set_bypass(e, 1);
    pruefe(dv_engine_get_bypass(e) == 1, "Bypass laesst sich setzen und lesen");

    dv_engine_destroy(e);
    return 1;
}

// ---------------------------------------------------------------------------
// The two engines as the signal run drives them: blocks of interleaved
// stereo through a delay-line engine of dravel_dsp or through the
// high-quality engine of dravel_stretch.
// ---------------------------------------------------------------------------

struct engine_art {
    // A fresh engine, null when it cannot be had. `laenge` is the delay line
    // in frames; the high-quality engine has none and ignores it.
    void *(*erzeugen)(uint32_t laenge);
    // The factor (or, with `bypass`, the input left at its pitch), then the
    // engine reset to silence.
    void (*einstellen)(void *engine, double faktor, int bypass);
    // One block of at most `blockgroesse` interleaved stereo frames.
    void (*verarbeiten)(void *engine, const float *ein, float *aus, uint32_t frames);
    // The largest output sample since the previous call, then zero.
    float (*spitze)(void *engine);
    void (*zerstoeren)(void *engine);
};

static void *delay_erzeugen(uint32_t laenge)
{
    return dv_engine_create(abtastrate, laenge);
}

static void delay_einstellen(void *engine, double faktor, int bypass)
{
    dv_engine *e = (dv_engine *)engine;
    dv_engine_set_factor(e, faktor);
    dv_engine_set_bypass(e, bypass);
    dv_engine_reset(e);
}

static void delay_verarbeiten(void *engine, const float *ein, float *aus, uint32_t frames)
{
    dv_engine *e = (dv_engine *)engine;
    dv_engine_process_channel(e, 0, ein, 2, aus, 2, frames);
    dv_engine_process_channel(e, 1, ein + 1, 2, aus + 1, 2, frames);
}

static float delay_spitze(void *engine)
{
    return dv_engine_peak_reset((dv_engine *)engine);
}

static void delay_zerstoeren(void *engine)
{
    dv_engine_destroy((dv_engine *)engine);
}

static const engine_art delay_linie = {delay_erzeugen, delay_einstellen, delay_verarbeiten, delay_spitze,
                                       delay_zerstoeren};

static void *hq_erzeugen(uint32_t)
{
    return dv_stretch_create(abtastrate, 2, (int)blockgroesse, 0);
}

// The high-quality engine has no bypass of its own: factor 1.0 stands in.
static void hq_einstellen(void *engine, double faktor, int bypass)
{
    dv_stretch *s = (dv_stretch *)engine;
    dv_stretch_set_factor(s, bypass ? 1.0 : faktor);
    dv_stretch_reset(s);
}

static void hq_verarbeiten(void *engine, const float *ein, float *aus, uint32_t frames)
{
    dv_stretch *s = (dv_stretch *)engine;
    dv_stretch_set_channel(s, 0, ein, 2, aus, 2);
    dv_stretch_set_channel(s, 1, ein + 1, 2, aus + 1, 2);
    dv_stretch_process(s, (int)frames);
}

static float hq_spitze(void *engine)
{
    return dv_stretch_peak_reset((dv_stretch *)engine);
}

static void hq_zerstoeren(void *engine)
{
    dv_stretch_destroy((dv_stretch *)engine);
}

static const engine_art hochqualitaet = {hq_erzeugen, hq_einstellen, hq_verarbeiten, hq_spitze,
                                         hq_zerstoeren};

// ---------------------------------------------------------------------------
// The signal run: one stereo sine through a fresh engine of either kind,
// measured at the output.
// ---------------------------------------------------------------------------

struct lauf {
    uint32_t laenge;  // delay line in frames (delay-line engine only)
    double ton;       // Hz, the input sine
    double faktor;
    int bypass;
    double sekunden_gesamt;       // length of the signal
    double sekunden_ausgewertet;  // length of the measured window
    uint32_t abstand;             // frames between the window's end and the signal's end
};

struct ergebnis {
    double hz_dft;     // mess_dft of the output, -1 when it fails
    double hz_null;    // mess_null of the output, -1 when it fails
    double cent_dft;   // hz_dft against the expected frequency
    double cent_null;  // hz_null against the expected frequency
    double rms_ein;    // left input over the window
    double rms_aus;    // left output over the window
    double spitze;     // the engine's peak after the block loop
    double sekunden;   // processor time of the block loop
};

// All `n` frames in blocks of `blockgroesse`, the last one shorter; fills
// the time and the peak of *r.
static void bloecke_verarbeiten(const engine_art &art, void *e, const float *ein, float *aus, uint32_t n,
                                ergebnis *r)
{
    const clock_t start = clock();
    for (uint32_t j = 0; j < n; j += blockgroesse) {
        const uint32_t frames = (n - j < blockgroesse) ? n - j : blockgroesse;
        art.verarbeiten(e, ein + 2 * (size_t)j, aus + 2 * (size_t)j, frames);
    }
    const clock_t ende = clock();
    r->sekunden = sekunden_zwischen(start, ende);
    r->spitze = (double)art.spitze(e);
}

// The measurements of *r over the window. The window lies at the end of the
// signal, where the engine has long settled from the silence it started
// with.
static void auswerten(const float *ein, const float *aus, uint32_t n, const lauf &l, ergebnis *r)
{
    const uint32_t ende = n > l.abstand ? n - l.abstand : 0;
    uint32_t m = (uint32_t)(l.sekunden_ausgewertet * abtastrate);
    if (m > ende)
        m = ende;
    const size_t anfang = 2 * (size_t)(ende - m);

    // The engine is judged against the factor it was given, not against the
    // limits it may have applied.
    const double erwartet = l.bypass ? l.ton : l.ton * l.faktor;
    r->hz_dft = mess_dft(aus + anfang, 2, m, abtastrate, 0.9 * erwartet, 1.1 * erwartet);
    r->hz_null = mess_null(aus + anfang, 2, m, abtastrate);
    r->cent_dft = mess_cent(r->hz_dft, erwartet);
    r->cent_null = mess_cent(r->hz_null, erwartet);
    r->rms_ein = mess_rms(ein + anfang, 2, m);
    r->rms_aus = mess_rms(aus + anfang, 2, m);
}

// Returns 0 and fills *r when the run was made, 1 when its buffers or its
// engine could not be had (then *r is left alone).
static int signaltest(const engine_art &art, const lauf &l, ergebnis *r)
{
    const uint32_t n = (uint32_t)(l.sekunden_gesamt * abtastrate);
    float *ein = (float *)malloc((size_t)n * 2 * sizeof(float));
    float *aus = (float *)calloc((size_t)n * 2, sizeof(float));
    void *e = nullptr;
    if (ein && aus) {
        mess_sinus_gegenphasig(ein, n, l.ton, abtastrate);
        e = art.erzeugen(l.laenge);
    }
    const int gemacht = e != nullptr;
    if (gemacht) {
        art.einstellen(e, l.faktor, l.bypass);
        bloecke_verarbeiten(art, e, ein, aus, n, r);
        auswerten(ein, aus, n, l, r);
        art.zerstoeren(e);
    }
    free(ein);
    free(aus);
    return gemacht ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Sections 2, 2b and 2c: the signal-path series against the frequency model.
// ---------------------------------------------------------------------------

struct signalpfad_fall {
    const char *name;
    double faktor;
    int bypass;
};

// What section 2's closing lines sum up over its cases.
struct signalpfad_summe {
    double groesste_abweichung;  // cents of mess_dft from the ideal, absolute
    double spitze_min;
    double spitze_max;
    double zeit;  // processor seconds of the block loops
};

// One case of section 2: its two table lines and its four checks.
static void signalpfad_pruefen(const signalpfad_fall &f, signalpfad_summe *summe)
{
    const lauf l = {.laenge = delay_laenge,
                    .ton = 440.0,
                    .faktor = f.faktor,
                    .bypass = f.bypass,
                    .sekunden_gesamt = 14.0,
                    .sekunden_ausgewertet = 9.0,
                    .abstand = 0};
    ergebnis r = {};
    if (signaltest(delay_linie, l, &r) != 0) {
        printf("   %-30s  Durchlauf fehlgeschlagen\n", f.name);
        fehlschlag_zaehlen();
        return;
    }
    const frequenz_modell m =
        modell_rechnen(abtastrate, delay_laenge, 440.0, f.faktor, f.bypass, 440.0 * f.faktor);
    const double g = r.hz_dft;
    const double abweichung = mess_cent(g, m.ideal);
    printf("   %-30s %9.3f %9.3f %9.3f %8.2f %7.2f%s\n", f.name, m.ideal, m.modell, g, abweichung,
           m.grenze_cent, " ct");
    printf("   %-30s   Nulldurchgaenge %.3f Hz   RMS ein %.4f  aus %.4f  Spitze %.4f\n", "", r.hz_null,
           r.rms_ein, r.rms_aus, r.spitze);

    pruefe(modell_getroffen(g, m), "%s: gemessen deckt sich auf 0,02 Hz mit dem Modell (%.3f Hz)", f.name,
           m.modell);
    pruefe(unter_modellgrenze(g, m), "%s: Versatz bleibt unter der Modellgrenze %.3f Hz", f.name, m.grenze);
    pruefe(schaetzer_einig(r.cent_dft, r.cent_null), "%s: beide Schaetzer stimmen auf 3 Cent ueberein",
           f.name);
    pruefe(pegel_gehalten(r.rms_ein, r.rms_aus), "%s: Pegel bleibt zwischen 0,7 und 1,3 des Eingangs",
           f.name);

    if (std::fabs(r.cent_dft) > summe->groesste_abweichung)
        summe->groesste_abweichung = std::fabs(r.cent_dft);
    if (r.spitze < summe->spitze_min)
        summe->spitze_min = r.spitze;
    if (r.spitze > summe->spitze_max)
        summe->spitze_max = r.spitze;
    summe->zeit += r.sekunden;
}

static void abschnitt_signalpfad()
{
    printf("\n");
    printf("2. Signalpfad \xE2\x80\x94 440-Hz-Sinus hinein, Frequenz am Ausgang gemessen\n");
    printf("   14 s Signal, ausgewertet werden die letzten 9 s.\n\n");
    printf("   %-30s %9s %9s %9s %8s %8s\n", "Fall", "ideal Hz", "Modell Hz", "gemessen", "d Cent", "Grenze");
    printf("   ------------------------------------------------------------------------------\n");

    const signalpfad_fall faelle[] = {
        {"Bypass (Faktor 1,0 erzwungen)", 1.0, 1},      {"432 Hz  (Faktor 432/440)", 432.0 / 440.0, 0},
        {"444 Hz  (Faktor 444/440)", 444.0 / 440.0, 0}, {"528 Hz  (Faktor 528/440)", 528.0 / 440.0, 0},
        {"Oktave abwaerts (Faktor 0,5)", 0.5, 0},       {"Oktave aufwaerts (Faktor 2,0)", 2.0, 0},
    };
    // Starting values that any measured peak replaces; they show as they
    // are when no run could be made.
    signalpfad_summe summe = {0.0, 1.0, 0.0, 0.0};
    for (const signalpfad_fall &f : faelle)
        signalpfad_pruefen(f, &summe);

    // Six runs of 14 s, whether or not each could be made.
    const double audio = 84.0;
    const double zeit = summe.zeit;
    printf("\n   Groesste Abweichung vom Ideal ueber alle Faelle: %.2f Cent\n", summe.groesste_abweichung);
    printf("   Spitzenpegel (dv_engine_peak_reset): %.4f bis %.4f\n", summe.spitze_min, summe.spitze_max);
    printf("   Rechenzeit fuer %.0f s Stereo-Audio: %.3f s  =  %.0f-fach Echtzeit\n", audio, zeit,
           audio / (zeit > 0.0 ? zeit : 1e-9));
    printf("   entspricht %.3f %% eines Kerns bei Stereo/48 kHz\n\n", zeit * 100.0 / audio);
}

// A run of sections 2b and 2c: 10 s of a tone through a delay line of
// `laenge` frames at 432/440, its last 6 s measured. Returns 0 when it could
// not be made: it counts as one failed check, without a line.
static int lauf_432(uint32_t laenge, double ton, ergebnis *r)
{
    const lauf l = {.laenge = laenge,
                    .ton = ton,
                    .faktor = 432.0 / 440.0,
                    .bypass = 0,
                    .sekunden_gesamt = 10.0,
                    .sekunden_ausgewertet = 6.0,
                    .abstand = 0};
    if (signaltest(delay_linie, l, r) == 0)
        return 1;
    fehlschlag_zaehlen();
    return 0;
}

static void abschnitt_eingangstoene()
{
    const double faktor = 432.0 / 440.0;
    printf("2b. Derselbe Faktor 432/440, verschiedene Eingangstoene\n");
    printf("    Modellgrenze bei L=%u: %.4f Hz\n\n", delay_laenge,
           (1.0 - faktor) * abtastrate / (double)delay_laenge);
    printf("    %8s %10s %10s %10s %9s\n", "Ton [Hz]", "ideal", "Modell", "gemessen", "d Cent");
    printf("    --------------------------------------------------------\n");

    const double toene[] = {220.0, 330.0, 440.0, 441.0, 442.0, 445.0, 460.0, 880.0};
    double groesster_fehler = 0.0;
    for (double ton : toene) {
        ergebnis r = {};
        if (!lauf_432(delay_laenge, ton, &r))
            continue;
        const frequenz_modell m = modell_rechnen(abtastrate, delay_laenge, ton, faktor, 0, faktor * ton);
        const double g = r.hz_dft;
        const double d = mess_cent(g, m.ideal);
        printf("    %8.1f %10.3f %10.3f %10.3f %9.2f\n", ton, m.ideal, m.modell, g, d);
        if (std::fabs(d) > groesster_fehler)
            groesster_fehler = std::fabs(d);
        pruefe(modell_getroffen(g, m), "%.0f Hz: deckt sich auf 0,02 Hz mit dem Modell", ton);
    }
    printf("\n    Groesster Fehler in diesem Durchgang: %.2f Cent  (README nennt fuer L=2048 bis "
           "1,7 ct)\n\n",
           groesster_fehler);
}

static void abschnitt_delay_laenge()
{
    const double faktor = 432.0 / 440.0;
    printf("2c. Laenge der Delay-Line, 440 Hz auf 432 Hz\n\n");
    printf("    %8s %9s %11s %12s %10s\n", "L", "Latenz", "Pump-Rate", "max. Fehler", "gemessen");
    printf("    ------------------------------------------------------------\n");

    const uint32_t laengen[] = {512, 1024, 2048, 4096};
    for (uint32_t l : laengen) {
        ergebnis r = {};
        if (!lauf_432(l, 440.0, &r))
            continue;
        // The target of 440 Hz at 432/440 is 432 Hz, held as that constant.
        const frequenz_modell m = modell_rechnen(abtastrate, l, 440.0, faktor, 0, 432.0);
        const double g = r.hz_dft;
        printf("    %8u %7.1f ms %8.2f Hz %9.2f ct %8.2f ct\n", l, ((double)l / 2.0) / abtastrate * 1000.0,
               m.pumprate, m.grenze_cent, std::fabs(mess_cent(g, 432.0)));
        pruefe(modell_getroffen(g, m), "L=%u: deckt sich auf 0,02 Hz mit dem Modell", l);
    }
}

// ---------------------------------------------------------------------------
// Section 3: frame, underrun and peak counters of an engine.
// ---------------------------------------------------------------------------

static void abschnitt_zaehler()
{
    printf("\n");
    printf("3. Zaehler und Diagnose\n");

    dv_engine *e = dv_engine_create(abtastrate, delay_laenge);
    if (!e) {
        pruefe(0, "zweite Engine erzeugt");
        return;
    }

    float ein[256];
    float aus[256];
    for (float &x : ein)
        x = 0.25f;
    // Both channels read the same block and write the same block: the frame
    // counter must still count each block once, not once per channel.
    for (int block = 0; block < 10; ++block) {
        dv_engine_process_channel(e, 0, ein, 1, aus, 1, 256);
        dv_engine_process_channel(e, 1, ein, 1, aus, 1, 256);
    }

    const uint64_t frames = dv_engine_frames_processed(e);
    printf("           frames_processed nach 10 Bloecken a 256: %llu\n", zaehler(frames));
    pruefe(frames == 2560, "frames_processed zaehlt genau einmal pro Block, nicht pro Kanal");

    pruefe(dv_engine_underruns(e) == 0, "underruns steht auf 0");
    dv_engine_note_underrun(e);
    dv_engine_note_underrun(e);
    pruefe(dv_engine_underruns(e) == 2, "note_underrun zaehlt hoch");

    const float spitze1 = dv_engine_peak_reset(e);
    const float spitze2 = dv_engine_peak_reset(e);
    printf("           Spitze erster Abruf %.4f, zweiter %.4f\n", (double)spitze1, (double)spitze2);
    pruefe(spitze1 > 0.0f && spitze2 == 0.0f, "peak_reset liefert die Spitze und setzt zurueck");

    dv_engine_destroy(e);
}

// ---------------------------------------------------------------------------
// Section 4: the FIFO to the analysis thread, writer and reader taken in
// turn by this one thread.
// ---------------------------------------------------------------------------

static void abschnitt_fifo()
{
    printf("\n");
    printf("4. FIFO zum Analyse-Thread\n");

    dv_fifo *f = dv_fifo_create(1024);
    pruefe(f != nullptr, "dv_fifo_create(1024) liefert einen FIFO");
    if (!f)
        return;

    float quelle[512];
    float ziel[512];
    for (int i = 0; i < 512; ++i)
        quelle[i] = (float)i * 0.001f;

    dv_fifo_write(f, quelle, 1, 512);
    printf("           verfuegbar nach 512 geschriebenen: %llu\n", zaehler(dv_fifo_available(f)));
    pruefe(dv_fifo_available(f) == 512, "available meldet 512");

    const uint32_t gelesen = dv_fifo_read(f, ziel, 512);
    int gleich = gelesen == 512;
    for (int i = 0; gleich && i < 512; ++i)
        gleich = ziel[i] == quelle[i];
    pruefe(gleich, "512 Frames kommen unveraendert wieder heraus");
    pruefe(dv_fifo_overflows(f) == 0, "keine Ueberlaeufe");

    // 4096 frames into 1024 places with nobody reading: the writer must go
    // on without counting or waiting; only the reader may notice the loss.
    for (int i = 0; i < 8; ++i)
        dv_fifo_write(f, quelle, 1, 512);
    pruefe(dv_fifo_overflows(f) == 0, "der Erzeuger selbst zaehlt nichts \xE2\x80\x94 er darf nicht warten");

    const uint32_t danach = dv_fifo_read(f, ziel, 512);
    const uint64_t verloren = dv_fifo_overflows(f);
    printf("           4096 Frames in 1024 Plaetze geschrieben, dann gelesen\n");
    printf("           verlorene Frames laut Zaehler: %llu (erwartet 3072)\n", zaehler(verloren));
    pruefe(verloren == 3072, "der Verbraucher zaehlt genau die ueberschriebenen Frames");
    pruefe(danach == 512, "und liefert danach wieder gueltige Daten");

    dv_fifo_destroy(f);
}

// ---------------------------------------------------------------------------
// Section 5: the engine switcher, from engine 0 to engine 1.
// ---------------------------------------------------------------------------

static void abschnitt_umschalter()
{
    printf("\n");
    printf("5. Engine-Umschalter\n");

    dv_switch *s = dv_switch_create(abtastrate);
    pruefe(s != nullptr, "dv_switch_create liefert einen Umschalter");
    if (!s)
        return;

    int32_t gewechselt = -1;
    int32_t engine = dv_switch_begin_block(s, 512, &gewechselt);
    pruefe(engine == 0 && gewechselt == 0, "erster Block: Engine 0, kein Wechsel");

    dv_switch_select(s, 1);
    pruefe(dv_switch_selected(s) == 1, "Auswahl laesst sich lesen");

    float quelle[512];
    float block[512];
    for (float &x : quelle)
        x = 1.0f;
    float kleinste = 1.0f;
    int bloecke = 0;
    while (bloecke < 40) {
        engine = dv_switch_begin_block(s, 512, &gewechselt);
        ++bloecke;
        memcpy(block, quelle, sizeof block);
        // store = 1: this call moves the fade on, and the next begin_block
        // decides on the change from the envelope it reached.
        dv_switch_apply_fade(s, block, 1, 512, 1);
        for (float x : block)
            if (x < kleinste)
                kleinste = x;
        if (gewechselt != 0)
            break;
    }

    printf("           Wechsel gemeldet nach %d Bloecken a 512 (%.1f ms)\n", bloecke,
           (double)bloecke * 512.0 / 48000.0 * 1000.0);
    printf("           kleinste Huellkurve waehrend der Ausblendung: %.4f\n", (double)kleinste);
    pruefe(gewechselt != 0, "Wechsel wird gemeldet, damit die neue Engine zurueckgesetzt wird");
    pruefe(engine == 1, "danach ist Engine 1 aktiv");
    pruefe((double)kleinste < 0.05, "die Huellkurve blendet vor dem Wechsel praktisch aus");

    const uint64_t frames = dv_switch_frames(s);
    printf("           frames-Zaehler (Watchdog): %llu\n", zaehler(frames));
    // The first block and the blocks of the loop.
    pruefe(frames == (uint64_t)(bloecke + 1) * 512, "Watchdog-Zaehler laeuft mit");

    dv_switch_destroy(s);
}

// ---------------------------------------------------------------------------
// Section 6: the high-quality engine of dravel_stretch.
// ---------------------------------------------------------------------------

// The probe engine: what it says of itself, and its fall-backs for factors
// it cannot take. Returns 0 when it could not be created.
static int hq_sonde_pruefen()
{
    dv_stretch *sonde = dv_stretch_create(abtastrate, 2, 512, 0);
    pruefe(sonde != nullptr, "dv_stretch_create(48000, 2, 512, 0) liefert eine Engine");
    if (!sonde)
        return 0;

    printf("           Latenz          %.1f ms\n", 1000.0 * dv_stretch_latency_seconds(sonde));
    printf("           Blocklaenge     %llu Frames\n", zaehler(dv_stretch_block_frames(sonde)));
    printf("           Analyseintervall %llu Frames\n", zaehler(dv_stretch_interval_frames(sonde)));
    pruefe(dv_stretch_channels(sonde) == 2, "channels meldet 2");
    pruefe(dv_stretch_latency_seconds(sonde) > 0.2 && dv_stretch_latency_seconds(sonde) < 0.3,
           "Latenz liegt bei den 240 ms aus der README");

    // The library may be built with fast floating-point optimisation, where
    // isinf/isnan can be folded away; its fall-backs must hold all the same.
    dv_stretch_set_factor(sonde, std::numeric_limits<double>::infinity());
    double faktor = dv_stretch_get_factor(sonde);
    printf("           set_factor(Inf)  -> %.4f\n", faktor);
    pruefe(faktor == 1.0, "-ffast-math: die Inf-Abfrage in dv_stretch_set_factor greift auch hier");
    dv_stretch_set_factor(sonde, nan_leise());
    faktor = dv_stretch_get_factor(sonde);
    printf("           set_factor(NaN)  -> %.4f\n", faktor);
    pruefe(faktor == 1.0, "-ffast-math: die NaN-Abfrage greift auch hier");
    dv_stretch_set_factor(sonde, -1.0);
    pruefe(dv_stretch_get_factor(sonde) == 1.0, "negativer Faktor faellt auf 1,0 zurueck");
    dv_stretch_destroy(sonde);
    return 1;
}

struct hq_fall {
    const char *name;
    double ton;
    double faktor;
    double schranke;  // cents; not positive: shown for orientation only
};

// One case of section 6's table: its line and, with a bound, its check.
// Adds the audio it ran and the time it took to *audio and *zeit.
static void hq_pruefen(const hq_fall &f, double *audio, double *zeit)
{
    // 9 s measured out of 14; the window ends one block before the signal
    // does, where the bounds beside the cases were measured.
    const lauf l = {.laenge = 0,
                    .ton = f.ton,
                    .faktor = f.faktor,
                    .bypass = 0,
                    .sekunden_gesamt = 14.0,
                    .sekunden_ausgewertet = 9.0,
                    .abstand = blockgroesse};
    ergebnis r = {};
    if (signaltest(hochqualitaet, l, &r) != 0) {
        printf("   %-24s  Durchlauf fehlgeschlagen\n", f.name);
        fehlschlag_zaehlen();
        return;
    }
    const double ideal = f.ton * f.faktor;
    const double gemessen = r.hz_dft;
    const double d = r.cent_dft;
    if (f.schranke > 0.0) {
        printf("   %-24s %10.3f %10.3f %9.2f   (Schranke %.1f ct)\n", f.name, ideal, gemessen, d, f.schranke);
        pruefe(innerhalb_schranke(d, f.schranke), "%s: innerhalb %.1f Cent (README-Wert)", f.name,
               f.schranke);
    } else {
        printf("   %-24s %10.3f %10.3f %9.2f   (nur zur Einordnung)\n", f.name, ideal, gemessen, d);
    }
    *audio += l.sekunden_gesamt;
    *zeit += r.sekunden;
}

static void abschnitt_hochqualitaet()
{
    printf("\n");
    printf("6. High-Quality-Engine (Signalsmith Stretch)\n");
    if (!hq_sonde_pruefen())
        return;

    printf("\n   %-24s %10s %10s %9s\n", "Fall", "ideal Hz", "gemessen", "d Cent");
    printf("   ----------------------------------------------------------\n");
    const hq_fall faelle[] = {
        {"220 Hz auf 432/440", 220.0, 432.0 / 440.0, 2.5}, {"440 Hz auf 432/440", 440.0, 432.0 / 440.0, 1.2},
        {"440 Hz auf 444/440", 440.0, 444.0 / 440.0, 1.2}, {"440 Hz auf 528/440", 440.0, 528.0 / 440.0, 1.2},
        {"880 Hz auf 432/440", 880.0, 432.0 / 440.0, 1.2}, {"Oktave ab (ausserhalb)", 440.0, 0.5, 0.0},
    };
    double audio = 0.0;
    double zeit = 0.0;
    for (const hq_fall &f : faelle)
        hq_pruefen(f, &audio, &zeit);

    // With no case run there is no audio to relate the time to: 0 %, not NaN.
    printf("\n   Rechenzeit %.3f s fuer %.0f s Stereo  =  %.0f-fach Echtzeit  (%.2f %% eines "
           "Kerns)\n",
           zeit, audio, audio / (zeit > 0.0 ? zeit : 1e-9), audio > 0.0 ? 100.0 * zeit / audio : 0.0);
}

// ---------------------------------------------------------------------------

// The whole report; its exit code.
static int bericht(void)
{
    printf("\n");
    printf("%s\n", doppellinie);
    printf(" KAVOLIN Varez \xE2\x80\x94 Signalpfad auf Windows, nativ ausgefuehrt\n");
    printf(" dravel_dsp.dll, Abtastrate %.0f Hz, Delay-Line %u Frames,\n", abtastrate, delay_laenge);
    printf(" Blockgroesse %u Frames, Stereo verschachtelt (Stride 2)\n", blockgroesse);
    printf("%s\n\n", doppellinie);

    if (!abschnitt_schnittstelle())
        return 1;  // without the first engine nothing else can be judged

    abschnitt_signalpfad();
    abschnitt_eingangstoene();
    abschnitt_delay_laenge();
    abschnitt_zaehler();
    abschnitt_fifo();
    abschnitt_umschalter();
    abschnitt_hochqualitaet();

    printf("\n");
    printf("%s\n", doppellinie);
    printf(" %d Pruefungen, %d gefallen\n", gesamt, gefallen);
    printf("%s\n\n", doppellinie);
    return gefallen == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    (void)argc;  // arguments are accepted and ignored
    (void)argv;
    if (plattform_start() != 0)
        return 1;
    return programm_ende(bericht());
}
