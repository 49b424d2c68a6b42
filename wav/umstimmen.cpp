// The retune command: dravel-wav ein.wav aus.wav [options]. Shifts the
// pitch of a file by a constant factor with the delay-line engine or the
// high-quality engine, compensates the engine's latency and writes a file of
// the input's length. The samples pass through in pieces (read, converted,
// processed, encoded, written) that stay in the processor's cache, so a long
// file is never held whole and no large buffer has to be paged in.
#include "umstimmen.h"

#include "mess.h"
#include "motor.h"
#include "nutzung.h"
#include "plattform.h"
#include "programm.h"
#include "wav_datei.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Both engines are fed blocks of this many frames; the last one is shorter.
static const uint32_t BLOCK_FRAMES = 512;
// The delay-line engine keeps state for channel slots 0 to 7.
static const uint32_t MAX_KANAELE = 8;
// Frames per piece: whole blocks, so the engines see the same blocks as
// over one buffer; 32768 frames of stereo are 256 KiB of floats.
static const uint32_t STUECK_FRAMES = 64 * BLOCK_FRAMES;

struct optionen {
    double hz;
    double von;
    double faktor;  // used when > 0, then --hz/--von do not count
    int delay;
    double crossfade;  // used when > 0
    int hq;
    int roh;
    int als_float;
};

// Everything one run holds, so every exit releases it in one place.
struct lauf {
    const char *ein, *aus;  // the paths
    optionen o;
    double faktor;  // as asked for
    wav_quelle quelle;
    wav_ziel ziel;
    bool ziel_offen;  // ziel must still be closed or given up
    motor mot;
    float *puffer_ein;  // one piece; an engine working in place writes it too
    float *puffer_aus;  // the output piece of an engine that does not
    FILE *bericht;      // where the report goes
    uint32_t komp;      // frames of latency compensated
    uint64_t gesamt;    // frames through the engine: the input's and komp
    int als_float;
};

static void freigeben(lauf *l)
{
    if (l->ziel_offen)
        wav_ziel_verwerfen(&l->ziel);
    l->ziel_offen = false;
    wav_quelle_schliessen(&l->quelle);
    motor_zerstoeren(&l->mot);
    std::free(l->puffer_aus);
    std::free(l->puffer_ein);
    l->puffer_aus = nullptr;
    l->puffer_ein = nullptr;
}

// A failure once the report may have begun: the report lines already printed
// come before the complaint even when both streams share one file or pipe.
static int abbruch(const char *text)
{
    std::fflush(stdout);
    std::fputs(text, stderr);
    return 1;
}

// Reads the options from the third argument on. Returns 0 when every
// argument was understood; 1 when one was not (*unbekannt names it); 2 when
// a value was no number (the complaint is printed). A value option counts
// only when a value follows it, so one standing last is unknown.
static int optionen_lesen(int argc, char **argv, optionen *o, const char **unbekannt)
{
    for (int i = 3; i < argc; ++i) {
        const char *a = argv[i];
        const bool hat_wert = i + 1 < argc;
        bool gelesen = true;
        if (hat_wert && std::strcmp(a, "--hz") == 0)
            gelesen = zahl_fuer(a, argv[++i], &o->hz);
        else if (hat_wert && std::strcmp(a, "--von") == 0)
            gelesen = zahl_fuer(a, argv[++i], &o->von);
        else if (hat_wert && std::strcmp(a, "--faktor") == 0)
            gelesen = zahl_fuer(a, argv[++i], &o->faktor);
        else if (hat_wert && std::strcmp(a, "--delay") == 0)
            gelesen = ganzzahl_fuer(a, argv[++i], &o->delay);
        else if (hat_wert && std::strcmp(a, "--crossfade") == 0)
            gelesen = zahl_fuer(a, argv[++i], &o->crossfade);
        else if (std::strcmp(a, "--hq") == 0)
            o->hq = 1;
        else if (std::strcmp(a, "--roh") == 0)
            o->roh = 1;
        else if (std::strcmp(a, "--float") == 0)
            o->als_float = 1;
        else {
            *unbekannt = a;
            return 1;
        }
        if (!gelesen)
            return 2;
    }
    return 0;
}

// Progress on the standard error stream for long runs: only when that
// stream is a terminal, only once the block loop has run for a second, at
// most ten updates a second, erased when done. Wall time, because it is
// about the user's waiting; the report's processor time is taken apart.
struct fortschritt {
    bool terminal;
    bool gezeigt;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point zuletzt;
};

static const char FORTSCHRITT_LEER[] = "\r                    \r";

static void fortschritt_start(fortschritt *p)
{
    p->terminal = plattform_ist_terminal(stderr);
    p->gezeigt = false;
    p->start = std::chrono::steady_clock::now();
    p->zuletzt = p->start;
}

static void fortschritt_zeigen(fortschritt *p, uint64_t fertig, uint64_t gesamt)
{
    if (!p->terminal)
        return;
    const auto jetzt = std::chrono::steady_clock::now();
    if (jetzt - p->start < std::chrono::seconds(1) ||
        (p->gezeigt && jetzt - p->zuletzt < std::chrono::milliseconds(100)))
        return;
    p->gezeigt = true;
    p->zuletzt = jetzt;
    std::fprintf(stderr, "\r  umstimmen %3u %%", (unsigned)(fertig * 100 / gesamt));
    std::fflush(stderr);
}

static void fortschritt_ende(fortschritt *p)
{
    if (p->gezeigt) {
        std::fputs(FORTSCHRITT_LEER, stderr);
        std::fflush(stderr);
    }
}

// The options and the factor they ask for. Returns -1 when the run can go
// on, else the exit code (the complaint or the usage text is printed). The
// factor is settled before the file is opened: a command line that cannot
// work is refused without touching anything.
static int befehl_lesen(int argc, char **argv, optionen *o, double *faktor)
{
    *o = optionen{432.0, 440.0, 0.0, 2048, 0.0, 0, 0, 0};
    const char *unbekannt = nullptr;
    const int gelesen = optionen_lesen(argc, argv, o, &unbekannt);
    if (gelesen == 1) {
        std::fprintf(stderr, "unbekannte Option: %s\n", unbekannt);
        return nutzung();
    }
    if (gelesen == 2)
        return 2;
    if (o->faktor > 0.0)
        *faktor = o->faktor;
    else if (o->hz > 0.0 && o->von > 0.0)
        *faktor = o->hz / o->von;  // may overflow to Inf: the engines limit it
    else {
        std::fprintf(stderr, "--hz und --von muessen positiv sein\n");
        return 2;
    }
    return -1;
}

// Opens the input, checks what the engines can take and begins the output.
// 0, or 1 with the complaint printed.
static int dateien_oeffnen(lauf *l)
{
    const char *fehler = "";
    if (wav_quelle_oeffnen(l->ein, &l->quelle, &fehler) != 0) {
        std::fprintf(stderr, "%s: %s\n", l->ein, fehler);
        return 1;
    }
    const wav_daten &info = l->quelle.info;
    if (info.kanaele > MAX_KANAELE) {
        std::fprintf(stderr, "mehr als %d Kanaele werden nicht unterstuetzt\n", (int)MAX_KANAELE);
        return 1;
    }
    // Both engines take rates from 1000 to 768000 Hz. Outside that range the
    // delay line would run as at 48000 Hz and its latency would be
    // compensated by the wrong number of frames.
    if (!(info.rate >= 1000.0 && info.rate <= 768000.0)) {
        std::fprintf(stderr, "Abtastrate %.0f Hz wird nicht unterstuetzt (1000 bis 768000 Hz)\n", info.rate);
        return 1;
    }
    // Float stays float; integer PCM of any depth becomes 16-bit PCM.
    l->als_float = l->o.als_float || info.ist_float ? 1 : 0;

    // The output is begun before any work: a path that cannot be written (a
    // missing folder, a directory, a name too long) is known at once, and
    // a device or pipe then receives the file as it is made.
    const int begonnen =
        wav_ziel_oeffnen(&l->ziel, l->aus, info.frames, info.kanaele, info.rate, l->als_float);
    l->ziel_offen = true;
    if (begonnen != 0) {
        std::fputs(begonnen == 2 ? "kein Speicher\n" : "Schreiben fehlgeschlagen\n", stderr);
        return 1;
    }
    return 0;
}

// The engine the options ask for, and the compensation of its latency.
static bool motor_starten(lauf *l)
{
    const wav_daten &info = l->quelle.info;
    const motor_wahl w = {l->o.hq ? MOTOR_HQ : MOTOR_DELAY_LINE,
                          info.rate,
                          info.kanaele,
                          BLOCK_FRAMES,
                          (uint32_t)l->o.delay,
                          l->o.crossfade,
                          l->faktor};
    if (!motor_erzeugen(&l->mot, &w))
        return false;
    // The engine output is late by its latency: feed that many frames of
    // silence after the input and drop as many from the start of the output.
    l->komp = l->o.roh ? 0u : (uint32_t)(info.rate * motor_latenz(&l->mot) + 0.5);
    l->gesamt = (uint64_t)info.frames + l->komp;
    return true;
}

static void bericht_kopf(lauf *l)
{
    const wav_daten &info = l->quelle.info;
    const motor_texte *t = motor_texte_von(l->mot.art);
    const double faktor = motor_faktor(&l->mot);
    // The report goes to the standard output, unless the file itself does.
    FILE *const b = plattform_ausgabe_ist_standardausgabe(&l->ziel.aus) ? stderr : stdout;
    l->bericht = b;
    std::fprintf(b, "%s  ->  %s\n", l->ein, l->aus);
    std::fprintf(b, "  %u Kanaele, %.0f Hz, %u Frames (%.3f s)\n", info.kanaele, info.rate, info.frames,
                 info.frames / info.rate);
    std::fprintf(b, "  Engine         %s\n", t->name);
    std::fprintf(b, "  Faktor         %.9f", faktor);
    // Written so that a NaN on either side also counts as a difference.
    if (!(l->faktor == faktor))
        std::fprintf(b, "  (begrenzt von %.9f)", l->faktor);
    std::fprintf(b, "\n");
    std::fprintf(b, "  entspricht     %+.2f Cent\n", mess_cent(faktor, 1.0));
    std::fprintf(b, "  %s %llu Frames, Latenz %.*f ms\n", t->block, (unsigned long long)motor_block(&l->mot),
                 t->latenz_stellen, motor_latenz(&l->mot) * 1000.0);
    std::fprintf(b, "  Latenzausgleich %s (%u Frames)\n", l->o.roh ? "aus" : "an", l->komp);
}

// The pieces' buffers; false when memory ran out.
static bool puffer_anlegen(lauf *l)
{
    const size_t bytes = (size_t)STUECK_FRAMES * l->mot.kanaele * sizeof(float);
    l->puffer_ein = static_cast<float *>(std::malloc(bytes));
    if (!l->puffer_ein)
        return false;
    if (motor_am_ort(&l->mot))
        return true;
    l->puffer_aus = static_cast<float *>(std::malloc(bytes));
    return l->puffer_aus != nullptr;
}

// Input frames s0 to s0 + stueck into puffer_ein: from the file up to its
// end, then silence (the compensation). 0, or 1 with the complaint printed.
static int stueck_lesen(lauf *l, uint64_t s0, uint32_t stueck)
{
    const uint32_t ch = l->mot.kanaele;
    const uint32_t frames = l->quelle.info.frames;
    const uint32_t aus_datei = s0 >= frames ? 0u : frames - s0 < stueck ? (uint32_t)(frames - s0) : stueck;
    const char *fehler = "";
    if (aus_datei > 0 &&
        wav_quelle_lesen(&l->quelle, l->puffer_ein, (uint64_t)aus_datei * ch, &fehler) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", l->ein, fehler);
        return 1;
    }
    std::memset(l->puffer_ein + (size_t)aus_datei * ch, 0, (size_t)(stueck - aus_datei) * ch * sizeof(float));
    return 0;
}

// Every piece read, through the engine block by block, and written. The
// processor time inside the engine is added to *takte. 0, or 1 with the
// complaint printed.
static int verarbeiten(lauf *l, std::clock_t *takte)
{
    const uint32_t ch = l->mot.kanaele;
    float *const ergebnis = motor_am_ort(&l->mot) ? l->puffer_ein : l->puffer_aus;
    fortschritt p;
    fortschritt_start(&p);
    for (uint64_t s0 = 0; s0 < l->gesamt; s0 += STUECK_FRAMES) {
        const uint32_t stueck = l->gesamt - s0 < STUECK_FRAMES ? (uint32_t)(l->gesamt - s0) : STUECK_FRAMES;
        if (stueck_lesen(l, s0, stueck) != 0)
            return 1;
        const std::clock_t t0 = std::clock();
        for (uint32_t b = 0; b < stueck; b += BLOCK_FRAMES) {
            const uint32_t n = stueck - b < BLOCK_FRAMES ? stueck - b : BLOCK_FRAMES;
            motor_verarbeiten(&l->mot, l->puffer_ein + (size_t)b * ch, ergebnis + (size_t)b * ch, n);
            const uint64_t s = s0 + b;
            if ((s / BLOCK_FRAMES) % 16 == 15)
                fortschritt_zeigen(&p, s + n, l->gesamt);
        }
        *takte += std::clock() - t0;

        // Output frame i is engine frame i + komp: the latency is dropped
        // and the file has the input's length.
        const uint32_t komp = l->komp;
        const uint32_t weg = s0 >= komp ? 0u : komp - s0 < stueck ? (uint32_t)(komp - s0) : stueck;
        wav_ziel_schreiben(&l->ziel, ergebnis + (size_t)weg * ch, (size_t)(stueck - weg) * ch);
    }
    fortschritt_ende(&p);
    return 0;
}

static void bericht_ende(lauf *l, std::clock_t takte)
{
    FILE *const b = l->bericht;
    const double sekunden = (double)takte / CLOCKS_PER_SEC;
    const double audio = (double)l->gesamt / l->quelle.info.rate;
    std::fprintf(b, "  Spitzenpegel   %.4f\n", motor_spitze(&l->mot));
    std::fprintf(b, "  Rechenzeit     %.3f s fuer %.3f s Audio  =  %.0f-fach Echtzeit\n", sekunden, audio,
                 sekunden > 0.0 ? audio / sekunden : 0.0);
    // No audio at all (an empty file with --roh) is no share of a core
    // either, however the clock ticked.
    std::fprintf(b, "  entspricht     %.3f %% eines Kerns\n",
                 sekunden > 0.0 && audio > 0.0 ? sekunden * 100.0 / audio : 0.0);
    uint64_t frames = 0, aussetzer = 0;
    if (motor_zaehler(&l->mot, &frames, &aussetzer))
        std::fprintf(b, "  Frames         %llu verarbeitet, %llu Aussetzer\n", (unsigned long long)frames,
                     (unsigned long long)aussetzer);
}

// The run after the command line was read: 0, or 1 with the complaint
// printed. What it holds is released by the caller.
static int umstimmen(lauf *l)
{
    if (dateien_oeffnen(l) != 0)
        return 1;
    if (!motor_starten(l))
        return abbruch(motor_texte_von(l->mot.art)->nicht_erzeugt);
    bericht_kopf(l);
    if (!puffer_anlegen(l))
        return abbruch("kein Speicher\n");
    std::fflush(l->bericht);  // the report so far is out before a progress line can appear

    std::clock_t takte = 0;
    if (verarbeiten(l, &takte) != 0)
        return 1;
    wav_quelle_schliessen(&l->quelle);  // before the output may replace it
    bericht_ende(l, takte);
    motor_zerstoeren(&l->mot);

    // The report goes out before the file is finished, in case the output
    // path is the standard output itself.
    std::fflush(stdout);
    l->ziel_offen = false;
    if (wav_ziel_schliessen(&l->ziel) != 0)
        return abbruch("Schreiben fehlgeschlagen\n");
    std::fprintf(l->bericht, "  geschrieben    %s (%s)\n", l->aus,
                 l->als_float ? "32 bit float" : "16 bit PCM");
    return 0;
}

int befehl_umstimmen(int argc, char **argv)
{
    lauf l = {};
    l.ein = argv[1];
    l.aus = argv[2];
    const int gelesen = befehl_lesen(argc, argv, &l.o, &l.faktor);
    if (gelesen >= 0)
        return gelesen;
    const int code = umstimmen(&l);
    freigeben(&l);
    return code;
}
