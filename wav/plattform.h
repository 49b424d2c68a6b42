// What the programs need from the operating system, in one place:
// plattform_posix.cpp implements it for Linux and other POSIX systems,
// plattform_windows.cpp for Windows. Everything here reports failure by its
// result, never by an exception, and allocates only with malloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// First call of every program, before it opens anything: descriptors 0, 1
// and 2 are made open (to the null device where they were closed), so no
// file the program opens can take the place of a standard stream. Also sets
// up the signals: an interrupt, a hang-up, a termination or a broken pipe
// removes the temporary output file (see plattform_ausgabe) and ends the
// program as the signal would have; a file-size limit makes the write fail
// instead of killing the program. Returns 0, or 1 when the standard
// descriptors cannot be made open (the program should end with code 1).
int plattform_start(void);

// Opens a file for binary reading, as fopen(pfad, "rb") with a UTF-8 path.
FILE *plattform_lesen_oeffnen(const char *pfad);

#ifdef _WIN32
// The command line (UTF-16 on Windows, see wmain) as UTF-8, in memory kept
// until the program ends; null when memory runs out.
char **plattform_argumente(int argc, wchar_t **argv);
#endif

// The open file is a directory.
bool plattform_ist_ordner(FILE *f);

// The stream goes to a terminal (where a progress line makes sense).
bool plattform_ist_terminal(FILE *f);

// An output file being written. A regular file (new or existing, also at
// the end of a chain of symbolic links) is written under a temporary name
// in the same folder, private to the user while it is written, and takes
// the target's place only when complete, with the old file's permissions
// and, where the process may set them, its owner and group. A path that
// names a descriptor (/dev/stdout, /dev/fd/N, ...) is written through that
// descriptor; a device or a pipe is written directly.
struct plattform_ausgabe {
    int fd;                    // -1 when not open
    bool direkt;               // written straight through, nothing to replace
    bool stdaus;               // through the program's own standard output
    char *temp;                // the temporary file (malloc'd), null when direkt
    char *ziel;                // the file it replaces (malloc'd), null when direkt
    bool gibt_es;              // the target existed
    uint32_t modus;            // permissions to give the finished file
    int64_t besitzer, gruppe;  // the old file's owner and group, -1 if none
};

// For the platform files: a record with nothing open, and the release of
// its names once the descriptor is closed.
inline void plattform_ausgabe_leeren(plattform_ausgabe *a)
{
    a->fd = -1;
    a->direkt = false;
    a->stdaus = false;
    a->temp = nullptr;
    a->ziel = nullptr;
    a->gibt_es = false;
    a->modus = 0;
    a->besitzer = -1;
    a->gruppe = -1;
}

inline void plattform_ausgabe_freigeben(plattform_ausgabe *a)
{
    std::free(a->temp);
    std::free(a->ziel);
    a->temp = nullptr;
    a->ziel = nullptr;
    a->fd = -1;
}

// Opens the output. 0: ready. 1: the output cannot be written (a missing
// folder, a directory, a name too long, a link loop, a file that may not be
// written, a descriptor that is not open). 2: no memory. On failure nothing
// is left open or on disk.
int plattform_ausgabe_oeffnen(plattform_ausgabe *a, const char *pfad);

// Writes all n bytes; false when the write fell short (a full disk, the
// file-size limit, a broken pipe).
bool plattform_ausgabe_schreiben(plattform_ausgabe *a, const void *bytes, size_t n);

// The output is the program's own standard output (written through it, or
// through another descriptor of the same file or pipe): text meant for the
// standard output must then go elsewhere, or it would land inside the file.
bool plattform_ausgabe_ist_standardausgabe(const plattform_ausgabe *a);

// Closes the output; a temporary file then takes the target's place.
// 0 on success; 1 when anything failed, the target then as it was and the
// temporary file removed.
int plattform_ausgabe_abschliessen(plattform_ausgabe *a);

// Gives up: closes, removes the temporary file. The target stays as it was.
void plattform_ausgabe_verwerfen(plattform_ausgabe *a);
