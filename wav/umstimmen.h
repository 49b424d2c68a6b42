// The retune command of dravel-wav.
#pragma once

// "ein.wav aus.wav [optionen]": argv[1] is the input path, argv[2] the
// output path, the options follow. Returns the program's exit code: 0 on
// success, 1 when the run failed, 2 for a wrong command line.
int befehl_umstimmen(int argc, char **argv);
