// Shared helpers of the programs (programm.h). Portable code only.
#include "programm.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Checks the grammar of a decimal number; the conversion is left to strtod,
// which every C library does correctly for exactly these texts.
static bool ist_dezimalzahl(const char *p)
{
    // An optional sign is skipped here; a sign alone leaves no digits and is refused below.
    if (*p == '+' || *p == '-')
        ++p;
    // ziffern counts digits on both sides of the point, so ".5" and "5." are numbers but "." alone
    // is not.
    int ziffern = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        ++ziffern;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p)
            ++ziffern;
    if (ziffern == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent needs at least one digit: "1e" and "1e+" are refused.
        if (!(*p >= '0' && *p <= '9'))
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    // Any trailing character, such as a space or the comma of "1,5", makes the text no number.
    return *p == '\0';
}

int zahl_lesen(const char *text, double *wert)
{
    if (!ist_dezimalzahl(text))
        return 1;
    char *ende = nullptr;
    const double v = std::strtod(text, &ende);
    if (*ende != '\0')
        return 1;
    // A text like "1e400" passes the grammar check, but strtod gives infinity, so the result is 2.
    if (!std::isfinite(v))
        return 2;
    *wert = v;
    return 0;
}

int ganzzahl_lesen(const char *text, int *wert)
{
    const char *p = text;
    const bool negativ = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!(*p >= '0' && *p <= '9'))
        return 1;
    long long v = 0;
    bool zu_gross = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits stop being added once v exceeds INT_MAX + 1, so v stays far inside long long. The
        // bound INT_MAX + 1 still lets "-2147483648" reach INT_MIN.
        if (v <= (long long)INT_MAX + 1)
            v = v * 10 + (*p - '0');
        else
            zu_gross = true;
    }
    if (*p != '\0')
        return 1;
    if (negativ)
        v = -v;
    if (zu_gross || v > INT_MAX || v < INT_MIN)
        return 2;
    *wert = (int)v;
    return 0;
}

bool zahl_fuer(const char *option, const char *text, double *wert)
{
    const int r = zahl_lesen(text, wert);
    if (r == 1)
        std::fprintf(stderr, "%s: \"%s\" ist keine Zahl\n", option, text);
    else if (r == 2)
        std::fprintf(stderr, "%s: \"%s\" ist zu gross\n", option, text);
    return r == 0;
}

bool ganzzahl_fuer(const char *option, const char *text, int *wert)
{
    const int r = ganzzahl_lesen(text, wert);
    if (r == 1)
        std::fprintf(stderr, "%s: \"%s\" ist keine ganze Zahl\n", option, text);
    else if (r == 2)
        std::fprintf(stderr, "%s: \"%s\" ist zu gross\n", option, text);
    return r == 0;
}

int programm_ende(int code)
{
    // ferror also reports a write that failed earlier, even when nothing is left to flush.
    bool fehler = std::fflush(stdout) != 0;
    fehler |= std::ferror(stdout) != 0;
    fehler |= std::fclose(stdout) != 0;
    if (fehler) {
        std::fputs("Schreibfehler auf der Standardausgabe\n", stderr);
        // A nonzero code the program already chose is kept as it is.
        if (code == 0)
            code = 1;
    }
    return code;
}
