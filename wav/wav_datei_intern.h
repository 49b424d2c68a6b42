// The WAV parser behind wav_lesen, on bytes already in memory, and the
// piecewise reader and writer of the retune: a long file passes through a
// few small buffers instead of being held whole, with the bytes read and
// written exactly as wav_lesen and wav_schreiben read and write them.
#pragma once

#include "plattform.h"
#include "wav_datei.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The in-memory parser: wav_lesen loads the file and hands it here, the
// fuzzer and the tests call it directly. Same contract as wav_lesen: 0 and a
// filled record, or 1, a cleared record and a constant error text. The
// bytes are only read.
int wav_lesen_speicher(const unsigned char *bytes, size_t groesse,
                       wav_daten *wav, const char **fehler);

// The refusal for files whose size does not fit a signed 32-bit value.
extern const char *const WAV_FEHLER_ZU_GROSS;

// ---------------------------------------------------------------------------
// Reading piece by piece

struct wav_quelle {
    FILE *datei;
    unsigned char *puffer; // the chunk walk's window, then the raw samples
    uint64_t rest;         // sample values not yet handed out
    wav_daten info;        // as wav_lesen fills it, except daten, which stays null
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
    plattform_ausgabe aus; // the output file (or device, or descriptor)
    unsigned char *puffer; // the piece of the file being assembled
    size_t belegt;         // bytes in puffer not written yet
    int als_float;
    int fehler;            // a step failed: the rest is skipped, closing reports it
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
int wav_ziel_oeffnen(wav_ziel *z, const char *pfad, uint32_t frames, uint32_t kanaele,
                     double rate, int als_float);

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
