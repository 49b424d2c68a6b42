// libFuzzer entry: any bytes through the WAV parser. A successful read must
// describe a buffer that really holds frames x channels samples (ASan checks
// the reads), and everything is released.
#include "wav_datei_intern.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wav_daten wav;
    const char *fehler = "";
    if (wav_lesen_speicher(data, size, &wav, &fehler) == 0) {
        if (wav.kanaele == 0 || wav.rate == 0.0 || !wav.daten)
            std::abort();
        volatile float summe = 0.0f;
        const size_t n = (size_t)wav.frames * wav.kanaele;
        for (size_t i = 0; i < n; ++i)
            summe = summe + wav.daten[i];
        std::free(wav.daten);
    } else if (wav.daten || !fehler || !*fehler) {
        std::abort();
    }
    return 0;
}
