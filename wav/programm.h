// Helpers both programs share: reading numbers from the command line, and
// the end of a program run.
#pragma once

// Reads the whole text as a finite decimal number: an optional sign, digits
// with an optional decimal point (at least one digit), an optional exponent
// ("e" or "E", an optional sign, digits). Nothing else is a number: no
// spaces, no decimal comma, no "inf", "nan" or hexadecimal, so the same
// texts are numbers on every system. 0: *wert holds the value (correctly
// rounded; a value too small for a double becomes 0 or a subnormal).
// 1: the text is no number. 2: its value is beyond the range of a double.
int zahl_lesen(const char *text, double *wert);

// The same for an integer: an optional sign and digits, within the range
// of int. 0, 1 (no integer) or 2 (out of range).
int ganzzahl_lesen(const char *text, int *wert);

// Reads a number for the command line; on a bad text prints the German
// complaint naming the option and the text to the standard error stream
// and returns false (the caller ends with exit code 2).
bool zahl_fuer(const char *option, const char *text, double *wert);
bool ganzzahl_fuer(const char *option, const char *text, int *wert);

// The end of every run: the standard output is flushed and closed, and a
// failure there (a full disk, a closed pipe, /dev/full) is reported on the
// standard error stream and turns the exit code 0 into 1. Returns the code
// the program ends with.
int programm_ende(int code);
