// The retune command of dravel-wav and the usage text it shares with the
// entry point.
#pragma once

// Prints the usage text on the standard output; returns 2, the exit code of
// a wrong command line.
int nutzung(void);

// "ein.wav aus.wav [optionen]": argv[1] is the input path, argv[2] the
// output path, the options follow. Returns the program's exit code: 0 on
// success, 1 when the run failed, 2 for a wrong command line.
int befehl_umstimmen(int argc, char **argv);
