// WAV files: reading 16/24/32-bit PCM and 32-bit float (plain or extensible
// format) into interleaved floats, writing 16-bit PCM or float; whole files
// in memory (wav_lesen, wav_schreiben) or a long file piece by piece through
// a few small buffers (wav_quelle, wav_ziel), the bytes read and written
// exactly as the whole-file functions read and write them.
#pragma once

#include "plattform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct wav_daten {
    float *daten;        // frames * kanaele interleaved samples; malloc'd, caller frees
    uint32_t frames;     // complete frames in the data chunk
    uint32_t kanaele;    // channel count (never 0 after a successful read)
    double rate;         // sample rate in Hz (never 0 after a successful read)
    uint32_t ist_float;  // 1 for IEEE float files, 0 for integer PCM
    uint32_t bits;       // 16, 24 or 32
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
int wav_schreiben(const char *pfad, const float *daten, uint32_t frames, uint32_t kanaele, double rate,
                  int als_float);

// ---------------------------------------------------------------------------
// Reading piece by piece

struct wav_quelle {
    FILE *datei;
    unsigned char *puffer;  // the chunk walk's window, then the raw samples
    uint64_t rest;          // sample values not yet handed out
    wav_daten info;         // as wav_lesen fills it, except daten, which stays null
};

// Opens the file and walks its chunks as wav_lesen does, with the same
// checks in the same order and the same error texts, but reads only the
// chunk headers and the format; the samples come with wav_quelle_lesen.
// 0 on success; 1 with *fehler set and nothing left open or allocated.
int wav_quelle_oeffnen(const char *pfad, wav_quelle *q, const char **fehler);

// The next `werte` sample values (werte <= q->rest), converted as wav_lesen
// converts them. 0 on success; 1 when the file ended early or could not be
// read ("unvollstaendig gelesen").
int wav_quelle_lesen(wav_quelle *q, float *ziel, uint64_t werte, const char **fehler);

// Closes the file and frees the buffer; the record may be all zeros.
void wav_quelle_schliessen(wav_quelle *q);

// ---------------------------------------------------------------------------
// Writing piece by piece

struct wav_ziel {
    plattform_ausgabe aus;  // the output file (or device, or descriptor)
    unsigned char *puffer;  // the piece of the file being assembled
    size_t belegt;          // bytes in puffer not written yet
    int als_float;
    int fehler;  // a step failed: the rest is skipped, closing reports it
};

// Starts a file of `frames` frames as wav_schreiben writes it: the same
// refusals, the same temporary file and replacement. The output is opened
// (and a temporary file created) here, so a target that cannot be written
// at all is known before any work is done. A target that is no regular
// file (a device, a pipe, a descriptor such as the standard output) gets
// its bytes as they come, a piece at a time; the standard output's buffer
// is flushed before each piece, so text printed in between keeps its place.
// 0: ready. 1: the output cannot be written (wav_ziel_schreiben does
// nothing, wav_ziel_schliessen says so). 2: no memory. Either way the
// record must be ended with wav_ziel_schliessen or wav_ziel_verwerfen.
int wav_ziel_oeffnen(wav_ziel *z, const char *pfad, uint32_t frames, uint32_t kanaele, double rate,
                     int als_float);

// Encodes and writes the next `werte` sample values. All calls together
// must hand over exactly frames * kanaele values.
void wav_ziel_schreiben(wav_ziel *z, const float *daten, size_t werte);

// Finishes the file: flush and close, then the temporary file takes the
// target's place. 0 on success; 1 when anything failed, the target then
// left as it was. Releases everything.
int wav_ziel_schliessen(wav_ziel *z);

// Gives up the file: closes it, removes the temporary file, releases
// everything. The target stays as it was.
void wav_ziel_verwerfen(wav_ziel *z);
