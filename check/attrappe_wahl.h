// How the test's stand-in libraries learn which fault to show: the test sets
// DRAVEL_ATTRAPPE to a comma-separated list of words, some with a number
// ("engine_null=3,faktor_float"). Only these stand-ins read it; the program
// itself reads no environment.
#pragma once

#include <cstdlib>
#include <cstring>

// True when `wort` stands in the list as a whole entry.
static inline bool attrappe_hat(const char *liste, const char *wort)
{
    const size_t n = std::strlen(wort);
    for (const char *p = liste; (p = std::strstr(p, wort)) != nullptr; p += n) {
        const bool anfang = p == liste || p[-1] == ',';
        const bool ende = p[n] == '\0' || p[n] == ',';
        if (anfang && ende)
            return true;
    }
    return false;
}

// The numbers of every "name=N" entry, at most `max` of them; returns how
// many were found.
static inline int attrappe_zahlen(const char *liste, const char *name, int *zahlen, int max)
{
    const size_t n = std::strlen(name);
    int anzahl = 0;
    for (const char *p = liste; (p = std::strstr(p, name)) != nullptr; ++p)
        if (p[n] == '=' && anzahl < max)
            zahlen[anzahl++] = std::atoi(p + n + 1);
    return anzahl;
}

// True when the `aufruf`-th call (counted from 1) is among the `anzahl`
// numbers in `zahlen`: the "name=N" entries that make the N-th creation fail.
static inline bool attrappe_aufruf_dabei(const int *zahlen, int anzahl, int aufruf)
{
    for (int i = 0; i < anzahl; ++i)
        if (zahlen[i] == aufruf)
            return true;
    return false;
}
