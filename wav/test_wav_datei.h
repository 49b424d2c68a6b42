// What the tests and the fuzzer reach beyond the WAV header: the reader's
// in-memory parser and its size refusal (both defined in wav_lesen.cpp,
// which includes this header so declaration and definition cannot part),
// and two byte writers for crafting files by hand.
#pragma once

#include "wav_datei.h"

#include <cstddef>
#include <cstdio>

// The in-memory parser: wav_lesen loads the file and hands it here. Same
// contract as wav_lesen: 0 and a filled record, or 1, a cleared record and
// a constant error text. The bytes are only read.
int wav_lesen_speicher(const unsigned char *bytes, size_t groesse, wav_daten *wav, const char **fehler);

// The refusal for files whose size does not fit a signed 32-bit value.
extern const char *const WAV_FEHLER_ZU_GROSS;

// Low 16 / 32 bits of v, little-endian, one write each; returns fwrite's count.
inline size_t wav_put16(FILE *f, int v)
{
    const unsigned u = (unsigned)v;
    const unsigned char b[2] = {(unsigned char)(u & 0xFF), (unsigned char)(u >> 8 & 0xFF)};
    return std::fwrite(b, 1, 2, f);
}

inline size_t wav_put32(FILE *f, int v)
{
    const unsigned u = (unsigned)v;
    const unsigned char b[4] = {(unsigned char)(u & 0xFF), (unsigned char)(u >> 8 & 0xFF),
                                (unsigned char)(u >> 16 & 0xFF), (unsigned char)(u >> 24 & 0xFF)};
    return std::fwrite(b, 1, 4, f);
}
