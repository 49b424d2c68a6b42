// dravel-wav: retunes a WAV file, writes a sine test tone, or measures the
// pitch of a WAV file. Reports and the usage text go to the standard output,
// errors to the standard error stream; exit code 0 on success, 1 when a run
// failed, 2 for a wrong command line.
#include "mess.h"
#include "nutzung.h"
#include "plattform.h"
#include "programm.h"
#include "umstimmen.h"
#include "wav_datei.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>

// Frames per piece of the tone: the buffer stays small whatever its length.
static const uint32_t TON_STUECK = 4096;

// A tone as the command line asks for it.
struct ton {
    const char *pfad;
    double hz, sekunden, rate;
    int kanaele;
    uint32_t frames;
    double schritt;  // the sine's argument grows by schritt / rate per frame
};

static int unsinnig(void)
{
    std::fprintf(stderr, "unsinnige Parameter\n");
    return 2;
}

// Reads and checks the tone's arguments (arg[0] is the output path).
// Returns -1 when the tone can be written, else the exit code, the
// complaint or the usage text printed.
static int ton_lesen(int anzahl, char **arg, ton *t)
{
    if (anzahl < 3)
        return nutzung();
    *t = ton{arg[0], 0.0, 0.0, 48000.0, 2, 0, 0.0};
    if (!zahl_fuer("--ton <hz>", arg[1], &t->hz) || !zahl_fuer("--ton <sekunden>", arg[2], &t->sekunden) ||
        (anzahl > 3 && !zahl_fuer("--ton [rate]", arg[3], &t->rate)) ||
        (anzahl > 4 && !ganzzahl_fuer("--ton [kanaele]", arg[4], &t->kanaele)))
        return 2;
    if (!(t->hz > 0.0) || !(t->sekunden > 0.0) || !(t->rate > 0.0) || t->kanaele < 1 || t->kanaele > 8)
        return unsinnig();
    // Refused like any other impossible request, before anything is written:
    // a rate the header would hold as 0 or could not hold at all, a file of
    // 2 GiB or more (which the reader refuses), a frequency so high that
    // the sine's argument is no longer a finite number.
    const double frames_genau = t->sekunden * t->rate;
    const bool rate_passt = t->rate >= 1.0 && t->rate < 4294967296.0 &&
                            (uint64_t)(uint32_t)t->rate * (uint64_t)t->kanaele * 2u <= 0xFFFFFFFFu;
    if (!rate_passt || !(frames_genau < 4294967296.0) ||
        (uint64_t)frames_genau * (uint64_t)t->kanaele * 2u + 44u > (uint64_t)INT32_MAX)
        return unsinnig();
    t->frames = (uint32_t)frames_genau;  // truncated toward zero
    t->schritt = t->hz * ZWEI_PI;
    if (!std::isfinite(t->schritt * (double)(t->frames > 0 ? t->frames - 1 : 0)))
        return unsinnig();
    return -1;
}

// "--ton datei.wav <hz> <sekunden> [rate] [kanaele]": a sine of amplitude 0.5
// in every channel, written as 16-bit PCM. arg[0] is the output path.
static int befehl_ton(int anzahl, char **arg)
{
    ton t;
    const int gelesen = ton_lesen(anzahl, arg, &t);
    if (gelesen >= 0)
        return gelesen;
    const int ch = t.kanaele;
    float *stueck = static_cast<float *>(std::malloc(sizeof(float) * TON_STUECK * (size_t)ch));
    wav_ziel ziel;
    const int begonnen = stueck ? wav_ziel_oeffnen(&ziel, t.pfad, t.frames, (uint32_t)ch, t.rate, 0) : 2;
    if (begonnen != 0) {
        if (stueck)
            wav_ziel_verwerfen(&ziel);
        std::free(stueck);
        std::fprintf(stderr, begonnen == 2 ? "kein Speicher\n" : "Schreiben fehlgeschlagen\n");
        return 1;
    }
    for (uint32_t i0 = 0; i0 < t.frames; i0 += TON_STUECK) {
        const uint32_t n = t.frames - i0 < TON_STUECK ? t.frames - i0 : TON_STUECK;
        for (uint32_t k = 0; k < n; ++k) {
            const float v = (float)(0.5 * std::sin(t.schritt * (double)(i0 + k) / t.rate));
            for (int c = 0; c < ch; ++c)
                stueck[(size_t)k * ch + c] = v;
        }
        wav_ziel_schreiben(&ziel, stueck, (size_t)n * ch);
    }
    std::free(stueck);
    const bool ausgabe_stdout = plattform_ausgabe_ist_standardausgabe(&ziel.aus);
    if (wav_ziel_schliessen(&ziel) != 0) {
        std::fprintf(stderr, "Schreiben fehlgeschlagen\n");
        return 1;
    }
    // The line goes to the standard output, unless the file itself did.
    std::fprintf(ausgabe_stdout ? stderr : stdout,
                 "%s: %.2f s, %.0f Hz, %u Kanaele, %.0f Hz Abtastrate, 16 bit\n", t.pfad, t.sekunden, t.hz,
                 (unsigned)ch, t.rate);
    return 0;
}

// The first channel of a file for the estimators, from frame `ab` on, read
// piece by piece; each sweep of the estimators reads the file again.
struct miss_quelle {
    const char *pfad;
    wav_quelle q;
    bool frisch;     // q has just been opened, nothing read yet
    uint32_t ab;     // the first frame analysed
    wav_daten info;  // the file as first opened
    float *puffer;   // a piece of frames of all channels
    uint32_t puffer_frames;
    const char *fehler;
};

static int miss_lesen(void *kontext, uint32_t ab, uint32_t anzahl, float *ziel)
{
    miss_quelle *m = static_cast<miss_quelle *>(kontext);
    const uint32_t ch = m->info.kanaele;
    uint32_t weg = 0;  // frames to read past before the values asked for
    if (ab == 0) {
        if (!m->frisch) {
            wav_quelle_schliessen(&m->q);
            if (wav_quelle_oeffnen(m->pfad, &m->q, &m->fehler) != 0)
                return 1;
            // The file must still be the one the report describes.
            if (m->q.info.kanaele != ch || m->q.info.frames != m->info.frames ||
                m->q.info.bits != m->info.bits || m->q.info.ist_float != m->info.ist_float) {
                m->fehler = "unvollstaendig gelesen";
                return 1;
            }
        }
        m->frisch = false;
        weg = m->ab;
    }
    while (weg > 0 || anzahl > 0) {
        const uint32_t gewollt = weg > 0 ? weg : anzahl;
        const uint32_t n = gewollt < m->puffer_frames ? gewollt : m->puffer_frames;
        if (wav_quelle_lesen(&m->q, m->puffer, (uint64_t)n * ch, &m->fehler) != 0)
            return 1;
        if (weg > 0) {
            weg -= n;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
            ziel[i] = m->puffer[(size_t)i * ch];
        ziel += n;
        anzahl -= n;
    }
    return 0;
}

// The measurement's report on the standard output.
static void miss_bericht(const char *pfad, const wav_daten *info, const mess_werte *w)
{
    std::printf("%s\n", pfad);
    std::printf("  %u Kanaele, %.0f Hz, %u Frames (%.3f s), %d bit%s\n", info->kanaele, info->rate,
                info->frames, info->frames / info->rate, (int)info->bits, info->ist_float ? " float" : "");
    std::printf("  DFT-Maximum        %.4f Hz\n", w->dft);
    std::printf("  Nulldurchgaenge    %.4f Hz\n", w->null);
    std::printf("  Abstand der beiden %.3f Cent\n", mess_cent(w->dft, w->null));
    std::printf("  RMS                %.5f\n", w->rms);
}

// "--miss datei.wav [fmin] [fmax]": both estimators and the RMS on the first
// channel, from half a second on. arg[0] is the input path. The file is
// read in pieces, a few times over, so memory stays small for any length.
static int befehl_miss(int anzahl, char **arg)
{
    if (anzahl < 1)
        return nutzung();
    const char *pfad = arg[0];
    double lo = 50.0, hi = 2000.0;
    if ((anzahl > 1 && !zahl_fuer("--miss [fmin]", arg[1], &lo)) ||
        (anzahl > 2 && !zahl_fuer("--miss [fmax]", arg[2], &hi)))
        return 2;
    miss_quelle m = {};
    m.pfad = pfad;
    m.fehler = "";
    if (wav_quelle_oeffnen(pfad, &m.q, &m.fehler) != 0) {
        std::fprintf(stderr, "%s: %s\n", pfad, m.fehler);
        return 1;
    }
    m.frisch = true;
    m.info = m.q.info;
    const uint32_t ch = m.info.kanaele;
    m.puffer_frames = (1u << 16) / ch > 0 ? (1u << 16) / ch : 1u;
    m.puffer = static_cast<float *>(std::malloc(sizeof(float) * m.puffer_frames * (size_t)ch));

    // The first half second is skipped (a retuned file starts with the
    // engine's fade-in); a file of half a second or less is taken whole.
    uint32_t ab = (uint32_t)(m.info.rate * 0.5);
    if (ab >= m.info.frames)
        ab = 0;
    m.ab = ab;
    const uint32_t n = m.info.frames - ab;

    mess_werte w;
    const int r = m.puffer ? mess_stueckweise(miss_lesen, &m, n, m.info.rate, lo, hi, &w) : 2;
    wav_quelle_schliessen(&m.q);
    std::free(m.puffer);
    if (r == 1) {
        std::fprintf(stderr, "%s: %s\n", pfad, m.fehler);
        return 1;
    }
    if (r == 2) {
        std::fprintf(stderr, "kein Speicher\n");
        return 1;
    }

    miss_bericht(pfad, &m.info, &w);
    return 0;
}

static int befehl(int argc, char **argv)
{
    if (argc < 2)
        return nutzung();
    if (std::strcmp(argv[1], "--ton") == 0)
        return befehl_ton(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "--miss") == 0)
        return befehl_miss(argc - 2, argv + 2);
    // An unknown first option gets the usage text alone, without a complaint.
    if (argc < 3 || argv[1][0] == '-')
        return nutzung();
    return befehl_umstimmen(argc, argv);
}

#ifdef _WIN32
// Windows hands the arguments over in UTF-16: file names outside the ANSI
// code page arrive intact and are passed on as UTF-8.
int wmain(int argc, wchar_t **wargv)
{
    if (plattform_start() != 0)
        return 1;
    char **argv = plattform_argumente(argc, wargv);
    if (!argv) {
        std::fprintf(stderr, "kein Speicher\n");
        return 1;
    }
    return programm_ende(befehl(argc, argv));
}
#else
int main(int argc, char **argv)
{
    if (plattform_start() != 0)
        return 1;
    return programm_ende(befehl(argc, argv));
}
#endif
