#include "frequenzmodell.h"

#include <cmath>

#include "mess.h"

frequenz_modell modell_rechnen(double rate, uint32_t laenge, double ton, double faktor, int bypass,
                               double ideal)
{
    frequenz_modell m = {};
    if (bypass) {
        // The engine glides back to factor 1.0: nothing is shifted, so there
        // is no pumping and no offset.
        m.ideal = ton;
        m.modell = ton;
        m.grenze_cent = 0.0;
        return m;
    }
    const double l = (double)laenge;
    m.ideal = ideal;
    m.pumprate = 2.0 * (1.0 - faktor) * rate / l;
    m.grenze = std::fabs(1.0 - faktor) * rate / l;

    // Phase (in cycles) that a jump of half the delay line makes in the tone,
    // folded so that exactly half a cycle stays +0.5.
    const double x = ton * (l / 2.0) / rate;
    double w = x - std::floor(x);
    if (w > 0.5)
        w -= 1.0;
    m.phasenschritt = w;

    m.modell = ideal + (1.0 - faktor) * (2.0 * w) * rate / l;
    m.grenze_cent = std::fabs(mess_cent(ideal + m.grenze, ideal));
    return m;
}

bool modell_getroffen(double gemessen, const frequenz_modell &m)
{
    return std::fabs(gemessen - m.modell) < 0.02;
}

bool unter_modellgrenze(double gemessen, const frequenz_modell &m)
{
    return std::fabs(gemessen - m.ideal) <= m.grenze + 0.000001;
}

bool schaetzer_einig(double cent_dft, double cent_null)
{
    return std::fabs(cent_dft - cent_null) < 3.0;
}

bool pegel_gehalten(double rms_ein, double rms_aus)
{
    return 0.7 * rms_ein < rms_aus && rms_aus < 1.3 * rms_ein;
}

bool innerhalb_schranke(double d, double schranke)
{
    return schranke >= std::fabs(d);
}
