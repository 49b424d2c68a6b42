// The WAV parser behind wav_lesen, on bytes already in memory: wav_lesen
// loads the file and hands it here, the fuzzer and the tests call it
// directly. Same contract as wav_lesen: 0 and a filled record, or 1, a
// cleared record and a constant error text. The bytes are only read.
#pragma once

#include "wav_datei.h"

#include <cstddef>

int wav_lesen_speicher(const unsigned char *bytes, size_t groesse,
                       wav_daten *wav, const char **fehler);

// The refusal for files whose size does not fit a signed 32-bit value.
extern const char *const WAV_FEHLER_ZU_GROSS;
