// The usage text (nutzung.h). The same text on every system; the tests
// compare it with testdaten/nutzung.txt.
#include "nutzung.h"

#include <cstdio>

// Continuation lines are padded with spaces so their options line up under the first option of the
// line above. The text starts and ends with a blank line.
static const char NUTZUNG[] =
    "\ndravel-wav \xE2\x80\x94 stimmt eine WAV-Datei um (KAVOLIN Varez, Windows)\n\n"
    "  dravel-wav.exe ein.wav aus.wav [--hz 432] [--von 440] [--faktor F]\n"
    "                                 [--delay 2048] [--crossfade 0.5]\n"
    "                                 [--hq] [--roh] [--float]\n"
    "  dravel-wav.exe --ton datei.wav <hz> <sekunden> [rate] [kanaele]\n"
    "  dravel-wav.exe --miss datei.wav [fmin] [fmax]\n\n"
    "  --hz/--von   Ziel- und Ausgangsfrequenz des Kammertons\n"
    "  --faktor     direkter Faktor statt --hz/--von\n"
    "  --hq         High-Quality-Engine (Signalsmith) statt Delay-Line\n"
    "  --roh        Latenz nicht ausgleichen\n"
    "  --float      Ausgabe als 32-bit Float statt 16-bit PCM\n\n"
    "  --miss nennt zwei Schaetzer. Die Nulldurchgaenge sind nur bei einem\n"
    "  einzelnen Sinus aussagekraeftig; bei echtem Material zaehlt die DFT.\n\n";

int nutzung(void)
{
    // The text goes through "%s" rather than being the format, so it is printed as it stands.
    std::printf("%s", NUTZUNG);
    // The printf result is not checked, so 2 comes back even when the output failed.
    return 2;
}
