// The retune command: dravel-wav ein.wav aus.wav [options]. Shifts the
// pitch of a file by a constant factor with the delay-line engine or the
// high-quality engine, compensates the engine's latency and writes a file of
// the input's length. The samples pass through in pieces (read, converted,
// processed, encoded, written) that stay in the processor's cache, so a long
// file is never held whole and no large buffer has to be paged in.
#include "umstimmen.h"

#include "mess.h"
#include "plattform.h"
#include "programm.h"
#include "wav_datei.h"

#include <dravel_dsp.h>
#include <dravel_stretch.h>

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
    double faktor;    // used when > 0, then --hz/--von do not count
    int delay;
    double crossfade; // used when > 0
    int hq;
    int roh;
    int als_float;
};

// Everything one run holds, so every exit releases it in one place.
struct lauf_mittel {
    wav_quelle quelle;
    wav_ziel ziel;
    bool ziel_offen; // ziel must still be closed or given up
    dv_engine *engine;
    dv_stretch *hq;
    float *puffer_ein; // one piece; the delay line works in place in it
    float *puffer_aus; // the high-quality engine's output piece
};

static void freigeben(lauf_mittel *m)
{
    if (m->ziel_offen)
        wav_ziel_verwerfen(&m->ziel);
    m->ziel_offen = false;
    wav_quelle_schliessen(&m->quelle);
    dv_stretch_destroy(m->hq);
    dv_engine_destroy(m->engine);
    std::free(m->puffer_aus);
    std::free(m->puffer_ein);
    m->hq = nullptr;
    m->engine = nullptr;
    m->puffer_aus = nullptr;
    m->puffer_ein = nullptr;
}

// A failure after the report has begun: the report lines already printed
// come before the complaint even when both streams share one file or pipe.
static int abbruch(lauf_mittel *m, const char *text)
{
    std::fflush(stdout);
    std::fputs(text, stderr);
    freigeben(m);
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

int befehl_umstimmen(int argc, char **argv)
{
    const char *ein = argv[1];
    const char *aus = argv[2];

    optionen o = {432.0, 440.0, 0.0, 2048, 0.0, 0, 0, 0};
    const char *unbekannt = nullptr;
    const int gelesen = optionen_lesen(argc, argv, &o, &unbekannt);
    if (gelesen == 1) {
        std::fprintf(stderr, "unbekannte Option: %s\n", unbekannt);
        return nutzung();
    }
    if (gelesen == 2)
        return 2;

    // The factor is settled before the file is opened: a command line that
    // cannot work is refused without touching anything.
    double faktor;
    if (o.faktor > 0.0)
        faktor = o.faktor;
    else if (o.hz > 0.0 && o.von > 0.0)
        faktor = o.hz / o.von; // may overflow to Inf: the engines limit it
    else {
        std::fprintf(stderr, "--hz und --von muessen positiv sein\n");
        return 2;
    }

    lauf_mittel m = {};
    const char *fehler = "";
    if (wav_quelle_oeffnen(ein, &m.quelle, &fehler) != 0) {
        std::fprintf(stderr, "%s: %s\n", ein, fehler);
        return 1;
    }
    const uint32_t ch = m.quelle.info.kanaele;
    const uint32_t frames = m.quelle.info.frames;
    const double rate = m.quelle.info.rate;
    if (ch > MAX_KANAELE) {
        std::fprintf(stderr, "mehr als %d Kanaele werden nicht unterstuetzt\n", (int)MAX_KANAELE);
        freigeben(&m);
        return 1;
    }
    // Both engines take rates from 1000 to 768000 Hz. Outside that range the
    // delay line would run as at 48000 Hz and its latency would be
    // compensated by the wrong number of frames.
    if (!(rate >= 1000.0 && rate <= 768000.0)) {
        std::fprintf(stderr, "Abtastrate %.0f Hz wird nicht unterstuetzt (1000 bis 768000 Hz)\n",
                     rate);
        freigeben(&m);
        return 1;
    }
    // Float stays float; integer PCM of any depth becomes 16-bit PCM.
    const int als_float = o.als_float || m.quelle.info.ist_float ? 1 : 0;

    // The output is begun before any work: a path that cannot be written (a
    // missing folder, a directory, a name too long) is known at once, and
    // a device or pipe then receives the file as it is made.
    const int begonnen = wav_ziel_oeffnen(&m.ziel, aus, frames, ch, rate, als_float);
    m.ziel_offen = true;
    if (begonnen != 0) {
        std::fputs(begonnen == 2 ? "kein Speicher\n" : "Schreiben fehlgeschlagen\n", stderr);
        freigeben(&m);
        return 1;
    }

    double latenz;
    if (o.hq) {
        m.hq = dv_stretch_create(rate, (int)ch, (int)BLOCK_FRAMES, 0);
        if (!m.hq)
            return abbruch(&m, "HQ-Engine liess sich nicht erzeugen\n");
        dv_stretch_set_factor(m.hq, faktor);
        dv_stretch_reset(m.hq);
        latenz = dv_stretch_latency_seconds(m.hq);
    } else {
        m.engine = o.crossfade > 0.0
                       ? dv_engine_create_custom(rate, (uint32_t)o.delay, o.crossfade)
                       : dv_engine_create(rate, (uint32_t)o.delay);
        if (!m.engine)
            return abbruch(&m, "Engine liess sich nicht erzeugen\n");
        dv_engine_set_factor(m.engine, faktor);
        dv_engine_reset(m.engine);
        latenz = dv_engine_latency_seconds(m.engine);
    }

    // The engine output is late by its latency: feed that many frames of
    // silence after the input and drop as many from the start of the output.
    const uint32_t komp = o.roh ? 0u : (uint32_t)(rate * latenz + 0.5);
    const uint64_t gesamt = (uint64_t)frames + komp;
    const double faktor_engine = o.hq ? dv_stretch_get_factor(m.hq) : dv_engine_get_factor(m.engine);

    // The report goes to the standard output, unless the file itself does.
    FILE *const bericht = plattform_ausgabe_ist_standardausgabe(&m.ziel.aus) ? stderr : stdout;
    std::fprintf(bericht, "%s  ->  %s\n", ein, aus);
    std::fprintf(bericht, "  %u Kanaele, %.0f Hz, %u Frames (%.3f s)\n", ch, rate, frames, frames / rate);
    std::fprintf(bericht, "  Engine         %s\n",
                o.hq ? "High Quality (Signalsmith Stretch)" : "Low Latency (Delay-Line)");
    std::fprintf(bericht, "  Faktor         %.9f", faktor_engine);
    // Written so that a NaN on either side also counts as a difference.
    if (!(faktor == faktor_engine))
        std::fprintf(bericht, "  (begrenzt von %.9f)", faktor);
    std::fprintf(bericht, "\n");
    std::fprintf(bericht, "  entspricht     %+.2f Cent\n", mess_cent(faktor_engine, 1.0));
    if (o.hq)
        std::fprintf(bericht, "  Blocklaenge    %llu Frames, Latenz %.1f ms\n",
                    (unsigned long long)dv_stretch_block_frames(m.hq), latenz * 1000.0);
    else // the requested length, not the one the engine settled on
        std::fprintf(bericht, "  Delay-Line     %u Frames, Latenz %.3f ms\n", (unsigned)o.delay,
                    latenz * 1000.0);
    std::fprintf(bericht, "  Latenzausgleich %s (%u Frames)\n", o.roh ? "aus" : "an", komp);

    // The pieces' buffers.
    m.puffer_ein = static_cast<float *>(std::malloc((size_t)STUECK_FRAMES * ch * sizeof(float)));
    if (m.puffer_ein && o.hq)
        m.puffer_aus = static_cast<float *>(std::malloc((size_t)STUECK_FRAMES * ch * sizeof(float)));
    if (!m.puffer_ein || (o.hq && !m.puffer_aus))
        return abbruch(&m, "kein Speicher\n");
    std::fflush(bericht); // the report so far is out before a progress line can appear

    fortschritt p;
    fortschritt_start(&p);
    std::clock_t takte = 0; // processor time inside the engines only
    for (uint64_t s0 = 0; s0 < gesamt; s0 += STUECK_FRAMES) {
        const uint32_t stueck = gesamt - s0 < STUECK_FRAMES ? (uint32_t)(gesamt - s0) : STUECK_FRAMES;
        // Input frames up to the file's end, then silence: the compensation.
        const uint32_t aus_datei = s0 >= frames ? 0u
                                   : frames - s0 < stueck ? (uint32_t)(frames - s0)
                                                          : stueck;
        if (aus_datei > 0 &&
            wav_quelle_lesen(&m.quelle, m.puffer_ein, (uint64_t)aus_datei * ch, &fehler) != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", ein, fehler);
            freigeben(&m);
            return 1;
        }
        std::memset(m.puffer_ein + (size_t)aus_datei * ch, 0,
                    (size_t)(stueck - aus_datei) * ch * sizeof(float));

        float *const ergebnis = o.hq ? m.puffer_aus : m.puffer_ein;
        const std::clock_t t0 = std::clock();
        for (uint32_t b = 0; b < stueck; b += BLOCK_FRAMES) {
            const uint32_t n = stueck - b < BLOCK_FRAMES ? stueck - b : BLOCK_FRAMES;
            const float *in = m.puffer_ein + (size_t)b * ch;
            float *out = ergebnis + (size_t)b * ch;
            if (o.hq) {
                for (uint32_t c = 0; c < ch; ++c)
                    dv_stretch_set_channel(m.hq, (int)c, in + c, (int)ch, out + c, (int)ch);
                dv_stretch_process(m.hq, (int)n);
            } else {
                for (uint32_t c = 0; c < ch; ++c)
                    dv_engine_process_channel(m.engine, c, in + c, ch, out + c, ch, n);
            }
            const uint64_t s = s0 + b;
            if ((s / BLOCK_FRAMES) % 16 == 15)
                fortschritt_zeigen(&p, s + n, gesamt);
        }
        takte += std::clock() - t0;

        // Output frame i is engine frame i + komp: the latency is dropped
        // and the file has the input's length.
        const uint32_t weg = s0 >= komp ? 0u : komp - s0 < stueck ? (uint32_t)(komp - s0) : stueck;
        wav_ziel_schreiben(&m.ziel, ergebnis + (size_t)weg * ch, (size_t)(stueck - weg) * ch);
    }
    fortschritt_ende(&p);
    wav_quelle_schliessen(&m.quelle); // before the output may replace it

    const double sekunden = (double)takte / CLOCKS_PER_SEC;
    const double audio = (double)gesamt / rate;
    const float spitze = o.hq ? dv_stretch_peak_reset(m.hq) : dv_engine_peak_reset(m.engine);
    std::fprintf(bericht, "  Spitzenpegel   %.4f\n", spitze);
    std::fprintf(bericht, "  Rechenzeit     %.3f s fuer %.3f s Audio  =  %.0f-fach Echtzeit\n", sekunden,
                audio, sekunden > 0.0 ? audio / sekunden : 0.0);
    // No audio at all (an empty file with --roh) is no share of a core
    // either, however the clock ticked.
    std::fprintf(bericht, "  entspricht     %.3f %% eines Kerns\n",
                sekunden > 0.0 && audio > 0.0 ? sekunden * 100.0 / audio : 0.0);
    if (!o.hq)
        std::fprintf(bericht, "  Frames         %llu verarbeitet, %llu Aussetzer\n",
                    (unsigned long long)dv_engine_frames_processed(m.engine),
                    (unsigned long long)dv_engine_underruns(m.engine));
    dv_stretch_destroy(m.hq);
    dv_engine_destroy(m.engine);
    m.hq = nullptr;
    m.engine = nullptr;

    // The report goes out before the file is finished, in case the output
    // path is the standard output itself.
    std::fflush(stdout);
    m.ziel_offen = false;
    if (wav_ziel_schliessen(&m.ziel) != 0)
        return abbruch(&m, "Schreiben fehlgeschlagen\n");
    freigeben(&m);
    std::fprintf(bericht, "  geschrieben    %s (%s)\n", aus, als_float ? "32 bit float" : "16 bit PCM");
    return 0;
}
