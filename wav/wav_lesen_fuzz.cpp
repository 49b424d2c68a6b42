// libFuzzer entry: any bytes through the WAV parser, twice. The in-memory
// reader (behind wav_lesen) must describe a buffer that really holds frames x
// channels samples (ASan checks the reads). The piecewise reader of the
// retune gets the same bytes as a file and must agree with it exactly: the
// same success or the same error text, the same format, and bit-identical
// samples whatever the size of the pieces it is asked for. Everything is
// released on every path.
#include "test_wav_datei.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

// The bytes as a file without touching the disk: an anonymous memory file,
// opened by the reader through its /proc path.
static int als_datei(const uint8_t *data, size_t size, char *pfad, size_t pfad_groesse)
{
    const int fd = memfd_create("wav", 0);
    if (fd < 0)
        return -1;
    for (size_t geschrieben = 0; geschrieben < size;) {
        const ssize_t n = write(fd, data + geschrieben, size - geschrieben);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        geschrieben += (size_t)n;
    }
    std::snprintf(pfad, pfad_groesse, "/proc/self/fd/%d", fd);
    return fd;
}

static void stueckweise_vergleichen(const uint8_t *data, size_t size, int rc_speicher, const wav_daten &wav,
                                    const char *fehler_speicher)
{
    char pfad[64];
    const int fd = als_datei(data, size, pfad, sizeof pfad);
    if (fd < 0)
        return;
    wav_quelle q;
    const char *fehler = "";
    const int rc = wav_quelle_oeffnen(pfad, &q, &fehler);
    if (rc != rc_speicher)
        std::abort();
    if (rc != 0) {
        if (std::strcmp(fehler, fehler_speicher) != 0)
            std::abort();
        close(fd);
        return;
    }
    const uint64_t werte = (uint64_t)wav.frames * wav.kanaele;
    if (q.info.frames != wav.frames || q.info.kanaele != wav.kanaele || q.info.rate != wav.rate ||
        q.info.ist_float != wav.ist_float || q.info.bits != wav.bits || q.rest != werte)
        std::abort();
    // Pieces of a size taken from the input, so odd splits get tried too.
    const uint64_t stueck = 1 + (size ? data[size / 2] % 97 : 0);
    float teil[97];
    for (uint64_t i = 0; i < werte;) {
        const uint64_t n = werte - i < stueck ? werte - i : stueck;
        if (wav_quelle_lesen(&q, teil, n, &fehler) != 0 ||
            std::memcmp(teil, wav.daten + i, n * sizeof(float)) != 0)
            std::abort();
        i += n;
    }
    wav_quelle_schliessen(&q);
    close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wav_daten wav;
    const char *fehler = "";
    const int rc = wav_lesen_speicher(data, size, &wav, &fehler);
    if (rc == 0) {
        if (wav.kanaele == 0 || wav.rate == 0.0 || !wav.daten)
            std::abort();
        volatile float summe = 0.0f;
        const size_t n = (size_t)wav.frames * wav.kanaele;
        for (size_t i = 0; i < n; ++i)
            summe = summe + wav.daten[i];
    } else if (wav.daten || !fehler || !*fehler) {
        std::abort();
    }
    stueckweise_vergleichen(data, size, rc, wav, fehler);
    std::free(wav.daten);
    return 0;
}
