// WAV files in memory: reading 16/24/32-bit PCM and 32-bit float (plain or
// extensible format) into interleaved floats, writing 16-bit PCM or float.
#pragma once

#include <cstdint>
#include <cstdio>

struct wav_daten {
    float *daten;       // frames * kanaele interleaved samples; malloc'd, caller frees
    uint32_t frames;    // complete frames in the data chunk
    uint32_t kanaele;   // channel count (never 0 after a successful read)
    double rate;        // sample rate in Hz (never 0 after a successful read)
    uint32_t ist_float; // 1 for IEEE float files, 0 for integer PCM
    uint32_t bits;      // 16, 24 or 32
};

// Reads the whole file. 0 on success; 1 on failure with the record cleared
// and *fehler pointing at a constant German error text (never freed).
// On success *fehler is left as it was and daten is never null, even for a
// file of 0 frames. Files of 2 GiB or more are refused before anything is
// allocated ("Datei zu gross (ab 2 GiB nicht unterstuetzt)").
int wav_lesen(const char *pfad, wav_daten *wav, const char **fehler);

// Writes frames * kanaele interleaved samples with a 44-byte header as 16-bit
// PCM (als_float 0) or 32-bit float. 0 on success, 1 on failure. Failure
// includes a file the header's fields cannot describe (data of 4 GiB or
// more, a block alignment beyond 16 bits, a rate outside 0 to 2^32 or a
// byte rate beyond 32 bits, refused before the file is created) and a
// write, flush or close that failed (a full disk). A regular file (new or
// existing) is written under a temporary name of fixed length beside it,
// readable only by its user, and renamed over the target only when
// complete: a failed write leaves an existing file byte for byte as it was
// and no temporary file behind, so writing over the input file is safe. The
// replacement keeps the old file's permissions, and its owner and group
// where the process may set them (else without setuid/setgid bits); a path
// that is a symbolic link replaces the file the link points to. An existing
// file that may not be opened for writing is refused, not replaced. A path
// naming a descriptor (/dev/stdout, /dev/fd/N), a device or a pipe is
// written straight through.
int wav_schreiben(const char *pfad, const float *daten, uint32_t frames,
                  uint32_t kanaele, double rate, int als_float);

// Low 16 / 32 bits of v, little-endian, one write each; returns fwrite's count.
size_t wav_put16(FILE *f, int v);
size_t wav_put32(FILE *f, int v);
