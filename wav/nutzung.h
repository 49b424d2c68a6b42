// The usage text of dravel-wav, for the entry point and every command that
// refuses its command line with it.
#pragma once

// Prints the usage text on the standard output; returns 2, the exit code of
// a wrong command line.
int nutzung(void);
